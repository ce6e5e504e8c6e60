// Object-file kind detection: what a file is (a.out, COFF and its
// relatives, ELF, PE, archives, data and profile files of the debugger's
// tools, Windows resource files), the processor it is built for, its byte
// orders, word width and object type; with the kind-name lookup, a query of
// the ELF machine table, two byte-order-explicit field readers, the check
// whether an archive's first member is ELF, and the object walker that
// hands files and archive members to registered readers.
//
// The result is one process-wide record, overwritten (and cleared first) by
// every call; callers that need two results copy the first.
#pragma once

#include <cstdint>
#include <cstdio>

// File kinds (FileKindRecord::kind).
enum : uint32_t {
    OBJ_KIND_AOUT = 1,
    OBJ_KIND_COFF = 2,
    OBJ_KIND_ELF = 3,
    OBJ_KIND_I960_COFF = 4,
    OBJ_KIND_XCOFF = 5,
    OBJ_KIND_PE = 6,
    OBJ_KIND_SOM10 = 7,
    OBJ_KIND_ARCHIVE = 8,
    OBJ_KIND_TOOL_DATA = 9,
    OBJ_KIND_02X = 10,
    OBJ_KIND_IMPORT = 11,
    OBJ_KIND_BIG_ARCHIVE = 12,
    OBJ_KIND_PROFILE = 13,
    OBJ_KIND_RESOURCE = 14,
    OBJ_KIND_SOM11 = 15,
    OBJ_KIND_ELF_ARCHIVE = 16,
    OBJ_KIND_ARCHIVE64 = 17,
    OBJ_KIND_UNKNOWN = 18,
};

struct FileKindRecord {
    uint8_t magic0;
    uint8_t magic1;
    uint32_t machine;
    uint32_t kind_name;
    uint8_t code_big_endian;
    uint8_t data_big_endian;
    uint8_t table_flag1;
    uint8_t table_flag2;
    uint32_t family;
    const char *short_name;
    uint32_t family2;
    int32_t variant;
    uint32_t note_flags;
    uint32_t kind;
    uint32_t symbol_entry_size;
    uint32_t flags;
    uint32_t bits;
    uint32_t object_type;
};

// Identifies the file at the stream's current position (kept), or the
// named file when f is null. Null when the file cannot be opened or a PE
// stub leads to no PE signature. The name also decides archive reports and
// the profile suffixes.
FileKindRecord *IdentifyObjectFile(FILE *f, const char *name);

// Four or two bytes in the byte order given (non-zero: big-endian),
// whatever the ELF library's order; missing bytes read as 0xFF.
uint32_t objfile_read_u32(FILE *f, int32_t big_endian);
uint16_t objfile_read_u16(FILE *f, int32_t big_endian);

// The text of a kind-name key ("unknown machine type" for an unknown one).
const char *objfile_kind_name(uint32_t key);
bool objfile_is_coff(const char *name);
bool objfile_is_object(FILE *f, const char *name);

// A query of the ELF machine table: any field left at its "any" value
// (null, 0xFFFFFFFF variant, 0 machine, 0 flags) matches every row.
struct ObjMachineQuery {
    const char *short_name;
    uint32_t variant;
    uint32_t e_machine;
    uint32_t flags;
};
struct ObjMachineNode {
    const char *short_name;
    uint32_t e_machine;
    uint32_t family2;
    int32_t variant;
    ObjMachineNode *next;
};
// A new list (nodes from gen_calloc_hook, released by the caller node by
// node) of the rows that match, in table order; null unless a name or a
// machine is given.
ObjMachineNode *objfile_list_elf_machines(const ObjMachineQuery *query);

// Whether the first real member of an archive ("!<arch>\n" or
// "!<arch64>\n") is an ELF file. A given stream is put back where it was.
bool genelf_archive_is_elf(FILE *f, const char *name);
// Decimal conversion; no digits or a value out of range end the process
// ("Invalid argument %s").
int64_t genelf_parse_decimal(const char *text);

// ---------------------------------------------------------------------------
// Object walker.

struct ar_member;

// What a reader slot is told about the file or member it is handed.
struct ObjWalkContext {
    const char *display_name;  // "lib.a(member.o)" in an archive
    const char *archive_name;
    const char *object_name;
    FileKindRecord *kind;
    bool in_archive;
    int64_t member_position;
    ar_member *member;
};
typedef int32_t (*ObjReaderFn)(FILE *f, FILE *second, ObjWalkContext *context);

enum ObjReaderSlot : int32_t {
    OBJ_SLOT_ARCHIVE_START,
    OBJ_SLOT_ARCHIVE_END,
    OBJ_SLOT_TABLE_OF_CONTENTS,
    OBJ_SLOT_AOUT,      // kind 1
    OBJ_SLOT_COFF,      // kinds 2, 4, 5, 6
    OBJ_SLOT_ELF,       // kind 3
    OBJ_SLOT_DATA,      // kind 9
    OBJ_SLOT_IMPORT,    // kind 11
    OBJ_SLOT_PROFILE,   // kind 13 (the default slot when empty)
    OBJ_SLOT_RESOURCE,  // kind 14
    OBJ_SLOT_DEFAULT,   // every other kind
    OBJ_SLOT_COUNT,
};
// Installs (or with null empties) a reader slot.
void objfile_set_reader(ObjReaderSlot slot, ObjReaderFn reader);
// Opens name twice in mode ("unable to open input file '%s'", fatal),
// identifies it and hands the file, or each member of an archive, to its
// kind's slot. The last reader's result; -1 when the file is not
// identified or its slot is empty.
int32_t objfile_process(const char *name, const char *mode);
int32_t objfile_process_read(const char *name);
int32_t objfile_process_update(const char *name);
