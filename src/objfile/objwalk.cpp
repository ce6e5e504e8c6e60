// The object walker: files and archive members handed to the readers
// registered for their kinds.
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/gensafefile.h"
#include "objfile/ar_member.h"
#include "objfile/objkind.h"

namespace {

// Opens a file on two streams, has it identified, and dispatches it through this process-wide
// table of reader callbacks, indexed by slot. A plain file goes straight to its slot. An archive
// is walked member by member, and each identified member goes the same way with the context
// refilled. Readers must be registered before a walk starts, or the files and members they should
// handle find empty slots. The identification record is shared and overwritten by each member, so
// nothing from it may be relied on across members.
ObjReaderFn slots[OBJ_SLOT_COUNT];

ObjReaderSlot SlotOf(uint32_t kind)
{
    switch (kind) {
    case OBJ_KIND_AOUT:
        return OBJ_SLOT_AOUT;
    case OBJ_KIND_COFF:
    case OBJ_KIND_I960_COFF:
    case OBJ_KIND_XCOFF:
    case OBJ_KIND_PE:
        return OBJ_SLOT_COFF;
    case OBJ_KIND_ELF:
        return OBJ_SLOT_ELF;
    case OBJ_KIND_TOOL_DATA:
        return OBJ_SLOT_DATA;
    case OBJ_KIND_IMPORT:
        return OBJ_SLOT_IMPORT;
    case OBJ_KIND_PROFILE:
        // Only profiles fall back when their slot is empty; the other named kinds keep their own
        // slot and leave Hand to report the gap.
        return slots[OBJ_SLOT_PROFILE] ? OBJ_SLOT_PROFILE : OBJ_SLOT_DEFAULT;
    case OBJ_KIND_RESOURCE:
        return OBJ_SLOT_RESOURCE;
    default:
        return OBJ_SLOT_DEFAULT;
    }
}

// Hands one file or member to its slot.
int32_t Hand(FILE *f, FILE *second, ObjWalkContext *context)
{
    ObjReaderSlot slot = SlotOf(context->kind->kind);
    if (!slots[slot]) {
        // An archive may well hold members nobody reads, so an unclaimed kind there counts as 0. A
        // member of a named kind with an empty slot, such as ELF, still gives -1.
        if (context->in_archive &&
            (context->kind->kind == OBJ_KIND_PROFILE || slot == OBJ_SLOT_DEFAULT))
            return 0;
        return -1;
    }
    return slots[slot](f, second, context);
}

void CallIfSet(ObjReaderSlot slot, FILE *f, FILE *second, ObjWalkContext *context)
{
    if (slots[slot])
        slots[slot](f, second, context);
}

// One member at position: identified and handed to its reader. True when
// it was identified (the result then counts).
bool Member(FILE *f, FILE *second, ObjWalkContext *context, const std::string &archive,
            const char *member_name, int64_t position, int32_t *result)
{
    // The context points into this local string, so a reader that wants to keep the name must copy
    // it.
    std::string display = archive + "(" + member_name + ")";
    context->display_name = display.c_str();
    context->object_name = member_name;
    context->member_position = position;
    gen_fseek64(f, position, SEEK_SET);
    FileKindRecord *kind = IdentifyObjectFile(f, display.c_str());
    if (!kind)
        return false;
    context->kind = kind;
    // Identification leaves f at the member's start; second has its own position and needs its own
    // seek.
    gen_fseek64(second, position, SEEK_SET);
    *result = Hand(f, second, context);
    return true;
}

int32_t WalkAr(FILE *f, FILE *second, ObjWalkContext *context, const std::string &archive,
               uint32_t kind)
{
    ar_reset();
    ar_set_forms(kind == OBJ_KIND_ELF_ARCHIVE, kind == OBJ_KIND_ARCHIVE64);
    // Skips the magic string: 8 bytes for "!<arch>\n", 10 for "!<arch64>\n".
    gen_fseek64(f, kind == OBJ_KIND_ARCHIVE64 ? 10 : 8, SEEK_SET);
    int32_t result = 0;
    while (ar_member *m = ar_next_member(f, archive.c_str())) {
        const int64_t position = gen_ftell64(f);
        const int64_t size = m->size;
        // A negative size would seek backwards for ever.
        if (size < 0)
            break;
        context->member = m;
        // The symbol table is not identified, its reader's result is dropped, and second is not
        // moved for it.
        if (m->symbol_table) {
            std::string display = archive + "(table of contents)";
            context->display_name = display.c_str();
            context->object_name = m->name;
            context->member_position = position;
            CallIfSet(OBJ_SLOT_TABLE_OF_CONTENTS, f, second, context);
        } else {
            std::string name = m->name;
            Member(f, second, context, archive, name.c_str(), position, &result);
        }
        // Contents are padded to an even length, so size 5 advances by 6. Counting from the saved
        // position lets readers leave f anywhere.
        const int64_t next = position + ((size + 1) & ~int64_t(1));
        if (next < position || gen_fseek64(f, next, SEEK_SET) != 0)
            break;
    }
    ar_reset();
    return result;
}

int32_t WalkAix(FILE *f, FILE *second, ObjWalkContext *context, const std::string &archive)
{
    aix_file_header header;
    gen_fseek64(f, 0, SEEK_SET);
    if (!aix_read_file_header(f, &header)) {
        gen_fatal(1, "failed reading the header of AIX format library '%s'", archive.c_str());
        return -1;
    }
    aix_member_header member;
    int32_t result = 0;
    // Below any real position, so the first member always passes the progress test.
    int64_t last = -1;
    for (char *name = aix_first_member(f, &header, &member); name;
         name = aix_next_member(f, &header, &member)) {
        const int64_t position = gen_ftell64(f);
        // A chain that does not move forward would walk for ever.
        if (position <= last) {
            gen_free_hook(name);
            break;
        }
        last = position;
        context->member = nullptr;
        Member(f, second, context, archive, name, position, &result);
        // Each returned name is owned here and must be freed on every way out of the loop body.
        gen_free_hook(name);
    }
    return result;
}

}  // namespace

void objfile_set_reader(ObjReaderSlot slot, ObjReaderFn reader)
{
    // An out-of-range slot is ignored. The table is read at each hand-over, so a change takes
    // effect even in the middle of a walk.
    if (slot >= 0 && slot < OBJ_SLOT_COUNT)
        slots[slot] = reader;
}

int32_t objfile_process(const char *name, const char *mode)
{
    FILE *f = gen_fopen(name, mode);
    FILE *second = f ? gen_fopen(name, mode) : nullptr;
    if (!f || !second) {
        if (f)
            gen_fclose(f);
        gen_fatal(1, "unable to open input file '%s'", gen_excerpt(name).c_str());
        return -1;
    }
    ObjWalkContext context = {};
    int32_t result = -1;
    if (FileKindRecord *kind = IdentifyObjectFile(f, name)) {
        // Copied out because identifying the members overwrites the record that kind points to.
        const uint32_t k = kind->kind;
        const std::string archive = name;
        context.archive_name = name;
        if (k == OBJ_KIND_ARCHIVE || k == OBJ_KIND_ELF_ARCHIVE || k == OBJ_KIND_ARCHIVE64 ||
            k == OBJ_KIND_BIG_ARCHIVE) {
            context.kind = kind;
            context.display_name = name;
            CallIfSet(OBJ_SLOT_ARCHIVE_START, f, second, &context);
            context.in_archive = true;
            if (k == OBJ_KIND_BIG_ARCHIVE)
                result = WalkAix(f, second, &context, archive);
            else
                result = WalkAr(f, second, &context, archive, k);
            context.in_archive = false;
            // The last member's display string is gone by now, so the archive's own name is put
            // back before the end reader runs.
            context.display_name = name;
            CallIfSet(OBJ_SLOT_ARCHIVE_END, f, second, &context);
        } else {
            context.display_name = name;
            context.object_name = name;
            context.kind = kind;
            result = Hand(f, second, &context);
        }
    }
    gen_fclose(second);
    gen_fclose(f);
    return result;
}

int32_t objfile_process_read(const char *name)
{
    return objfile_process(name, "rb");
}

int32_t objfile_process_update(const char *name)
{
    return objfile_process(name, "rb+");
}
