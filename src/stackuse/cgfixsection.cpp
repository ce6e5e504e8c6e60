// The linker's fix records (".dremixfix" sections of an ELF executable)
// and the label lookups by address and name that they and the run-time
// validator use.
//
// The section is read whole into memory after its place in the file has
// been checked, and every record is taken from that copy: a record or name
// that claims more than the section holds ends where the section does.
#include "stackuse/cgfixsection.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/gensafefile.h"
#include "base/genstr.h"
#include "objfile/genelf.h"
#include "objfile/objkind.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stsearch.h"
#include "target/records/gadr.h"

namespace {

enum : uint8_t { LLC_DATA = 1, LLC_PROCEDURE = 2, LABEL_VENEER = 1 };

// Each record starts with a 4-byte type, and the type decides what follows. Types 0 and 3 carry an
// address; 1, 2 and 5 an address and a 4-byte size; 4 and 8 an address, a 4-byte length and a name
// padded to a multiple of four; 6 and 7 two addresses.
enum : uint32_t {
    FIX_WRAP = 0,
    FIX_VENEER_CALLER = 1,
    FIX_EXTRA = 2,
    FIX_CTOR = 3,
    FIX_SUBST = 4,
    FIX_VENEER_CALLEE = 5,
    FIX_DELETED_ARC = 6,
    FIX_ADDED_ARC = 7,
    FIX_TRIVIAL_JMP = 8,
};

// Fields of the section copy in the file's byte order.
class SectionCursor {
public:
    SectionCursor(const std::vector<uint8_t> &bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian), at_(0) {}

    // The position must not pass the end, or this unsigned subtraction would wrap to a huge count.
    // The reading methods do not check that themselves, so test Remaining() before calling them.
    uint64_t Remaining() const { return bytes_.size() - at_; }
    uint64_t Field(uint32_t n)
    {
        uint64_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Bytes are taken from the most significant down, which for a little-endian file means
            // from the last to the first: 34 12 00 00 gives 0x1234. The result holds at most 8
            // bytes.
            const uint8_t b = bytes_[at_ + (big_ ? i : n - 1 - i)];
            v = v << 8 | b;
        }
        at_ += n;
        return v;
    }
    std::string Text(uint64_t n)
    {
        std::string s(reinterpret_cast<const char *>(bytes_.data() + at_), size_t(n));
        at_ += n;
        return s;
    }
    uint8_t Byte() { return bytes_[at_++]; }

private:
    // A reference and not a copy, so the bytes must outlive the cursor.
    const std::vector<uint8_t> &bytes_;
    bool big_;
    uint64_t at_;
};

// Puts the file position back where it was. A failed ftell gives 0, and then InsideFile rejects
// any range that is not empty.
uint64_t FileSize(FILE *f)
{
    const long here = ftell(f);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, here, SEEK_SET);
    return size < 0 ? 0 : uint64_t(size);
}

// Whether [offset, offset + size) lies inside a file of fileSize bytes.
bool InsideFile(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Subtracting after the first comparison avoids offset + size, which could wrap. For offset 90
    // and size 20 in a file of 100 bytes the test is 20 <= 10, which fails.
    return offset <= fileSize && size <= fileSize - offset;
}

// The bytes of [offset, offset + size) of a file of fileSize bytes; empty
// when the range is empty, outside the file, or cannot be read.
std::vector<uint8_t> ReadRange(FILE *f, uint64_t offset, uint64_t size, uint64_t fileSize)
{
    std::vector<uint8_t> out;
    // Checked before the buffer is allocated, so a false size cannot ask for more memory than the
    // file is long.
    if (size == 0 || !InsideFile(offset, size, fileSize))
        return out;
    out.resize(size);
    // A short read is treated as a failure, so callers get either the full range or nothing.
    if (fseeko(f, off_t(offset), SEEK_SET) != 0 || fread(out.data(), 1, out.size(), f) != out.size())
        out.clear();
    return out;
}

} // namespace

// The end is exclusive: a label at 0x1000 of size 0x40 gives 0x1000 and 0x1040. The constant 1
// lets the callers pass the result on as "found", against their own 0 for "not found".
int32_t LinkLabelRange(const ST_LinkLabel *label, uint64_t *start, uint64_t *end)
{
    gadr last;
    gadr_offset_u64(last, label->address, uint64_t(label->size));
    *start = gadr_to_u64(label->address);
    *end = gadr_to_u64(last);
    return 1;
}

ST_LinkLabel *CallGraphAnalyzer::LabelAtAdr(uint64_t address, int32_t matchMode)
{
    gadr a;
    gadr_from_u64(a, address);
    return ST_LinkLabelFromAdr(symTab, &scope, a, matchMode);
}

// The address is both input and output: once the second lookup is tried it holds the linked
// address. Callers that still need the original must pass a copy.
ST_LinkLabel *CallGraphAnalyzer::FunctionLabelAtAdr(uint64_t *address, int32_t matchMode)
{
    ST_LinkLabel *label = LabelAtAdr(*address, matchMode);
    if (label)
        return label;
    gadr a, linked;
    gadr_from_u64(a, *address);
    if (!ST_LinkedSectionAdrFromAdr(symTab, &scope, a, 1, &linked))
        return nullptr;
    *address = gadr_to_u64(linked);
    return LabelAtAdr(*address, matchMode);
}

bool CallGraphAnalyzer::CodeAtAdr(uint64_t address)
{
    // The storage classes of code, and of data placed among it.
    constexpr int32_t kText = 1, kDataInText = 16;
    gadr a;
    gadr_from_u64(a, address);
    const int32_t sc = ST_SectionClassFromAdr(symTab, &scope, a, 1);
    return sc == kText || sc == kDataInText;
}

ST_LinkLabel *CallGraphAnalyzer::LabelFromName(const char *name)
{
    return ST_LinkLabelFromUseName(symTab, &scope, name, LLC_PROCEDURE);
}

// On a result of 0 neither start nor end has been written.
int32_t CallGraphAnalyzer::FunctionRangeAtAdr(uint64_t address, uint64_t *start, uint64_t *end)
{
    const ST_LinkLabel *label = FunctionLabelAtAdr(&address, 1);
    return label ? LinkLabelRange(label, start, end) : 0;
}

int32_t CallGraphAnalyzer::FunctionRangeFromName(const char *name, uint64_t *start, uint64_t *end)
{
    const ST_LinkLabel *label = LabelFromName(name);
    return label ? LinkLabelRange(label, start, end) : 0;
}

const char *CallGraphAnalyzer::FunctionNameOfAdr(uint64_t address)
{
    const ST_LinkLabel *label = FunctionLabelAtAdr(&address, 1);
    return label ? ST_UseNameFromLinkLabel(label) : nullptr;
}

// Null means that the record is to be skipped. Address 0 is skipped without a message. quiet
// silences only the message about a function that is not found; a veneer is still reported, and
// its node is returned all the same.
STX_CallNode *CallGraphAnalyzer::FixTargetNode(uint64_t address, const char *fileName, int32_t kind, bool allowData,
                                               bool checkVeneer, bool quiet)
{
    STX_CallNode *node = NodeAtAddress(address);
    if (!node) {
        if (address == 0)
            return nullptr;
        if (allowData) {
            // A copy, because the lookup may change it and the message below must show the address
            // as the record gave it.
            uint64_t at = address;
            const ST_LinkLabel *label = FunctionLabelAtAdr(&at, 1);
            if (label && label->llc == LLC_DATA)
                return nullptr;
        }
        if (!quiet)
            Error(false, "unable to find func at addr 0x%I64x referenced by %s fix in \"%s\"\n", address,
                  FixKindName(kind), fileName);
        return nullptr;
    }
    const ST_LinkLabel *label = node->value.label;
    if (checkVeneer && !Option(CGA_OPT_NO_DREMIXFIX_VENEER_ERROR) && label && (label->flagsC & LABEL_VENEER))
        Error(false, "func at addr 0x%I64x referenced by %s fix in \"%s\" is a veneer\n", address, FixKindName(kind),
              fileName);
    return node;
}

// Works inwards, checking the file kind, the header, the section table and the name table before
// it takes any record. A file that is not ELF or has no sections is left without a message; a
// damaged one is an error. The file is closed on each way out.
void CallGraphAnalyzer::ReadFixSection(const char *fileName, CgaFixMaps &maps)
{
    FILE *f = gen_safe_fopen(fileName, nullptr, "rb");
    if (!f) {
        Error(true, "unable to open input file \"%s\"\n", fileName);
        return;
    }
    const FileKindRecord *kind = IdentifyObjectFile(f, fileName);
    if (!kind) {
        fclose(f);
        Error(true, "unable to read magic for input file \"%s\"\n", fileName);
        return;
    }
    if (kind->kind != OBJ_KIND_ELF) {
        fclose(f);
        return;
    }
    const uint64_t fileSize = FileSize(f);
    // The ELF reader's failures come back here instead of ending the run.
    int32_t *previousStatus = genelf_get_error_status();
    // The reader is given the address of this local variable, so the earlier pointer has to be put
    // back before the function returns; otherwise the reader would keep a pointer to a dead
    // variable.
    int32_t status = 0;
    genelf_set_error_status(&status);

    const int32_t elfClass = GetElfClass(f, 0, fileName);
    ElfXHeader header;
    fseeko(f, 0, SEEK_SET);
    const bool haveHeader = (elfClass == 32 || elfClass == 64) && genelf_readXheader(f, 0, &header, elfClass) &&
                            status == 0;
    if (!haveHeader || header.e_shnum == 0) {
        genelf_set_error_status(previousStatus);
        fclose(f);
        return;
    }
    // Byte 5 of the ELF identification gives the data encoding, where 2 means most significant
    // byte first.
    const bool bigEndian = header.e_ident[5] == 2;
    // When the header gives no entry size, the standard size of a section header is used: 40 bytes
    // in a 32-bit file and 64 in a 64-bit one.
    const uint64_t entrySize = header.e_shentsize ? header.e_shentsize : (elfClass == 32 ? 40 : 64);
    std::vector<Elf64_Shdr> sections;
    // The order matters. The entry size is first shown to be at least the standard one, the count
    // is then held to what the file could contain, and only after that is their product formed,
    // which therefore cannot overflow. The table is allocated once all of this holds.
    bool sound = entrySize >= (elfClass == 32 ? 40u : 64u) && header.e_shnum <= fileSize / entrySize &&
                 InsideFile(header.e_shoff, header.e_shnum * entrySize, fileSize) && header.e_shstrndx < header.e_shnum;
    if (sound) {
        sections.resize(header.e_shnum);
        sound = genelf_readsectionheaders(f, sections.data(), header.e_shnum, header.e_shoff,
                                          uint32_t(header.e_shentsize), elfClass) &&
                status == 0;
    }
    genelf_set_error_status(previousStatus);
    if (!sound) {
        fclose(f);
        Error(true, "malformed ELF section headers in \"%s\"\n", fileName);
        return;
    }
    const Elf64_Shdr &nameSection = sections[header.e_shstrndx];
    if (nameSection.sh_size == 0) {
        fclose(f);
        Error(true, "string table empty for input file \"%s\"\n", fileName);
        return;
    }
    const std::vector<uint8_t> names = ReadRange(f, nameSection.sh_offset, nameSection.sh_size, fileSize);
    if (names.empty()) {
        fclose(f);
        Error(true, "malformed ELF section names in \"%s\"\n", fileName);
        return;
    }
    // Addresses in the records are as wide as those of the file: 4 bytes in a 32-bit file, 8 in a
    // 64-bit one.
    const uint32_t a = elfClass == 32 ? 4 : 8;
    static const char fixName[] = ".dremixfix";
    // ELF reserves section index 0, so the search starts at 1.
    for (uint32_t i = 1; i < header.e_shnum; ++i) {
        const Elf64_Shdr &s = sections[i];
        // The name must lie inside the name table, terminator included.
        if (s.sh_size == 0 || s.sh_name >= names.size() || names.size() - s.sh_name < sizeof fixName)
            continue;
        // The test above left at least 11 bytes, the ten characters and the terminator of fixName,
        // so the comparison ends inside the name table.
        if (gen_strcasecmp(reinterpret_cast<const char *>(names.data() + s.sh_name), fixName) != 0)
            continue;
        const std::vector<uint8_t> bytes = ReadRange(f, s.sh_offset, s.sh_size, fileSize);
        if (bytes.empty()) {
            fclose(f);
            Error(true, "malformed dremixfix section (%d) in \"%s\"\n", int32_t(i), fileName);
            return;
        }
        SectionCursor c(bytes, bigEndian);
        // A record needs more than its type, so the last four bytes or fewer are not read as one.
        // Four closing zero bytes would otherwise look like a record of type 0.
        while (c.Remaining() > 4) {
            const uint32_t type = uint32_t(c.Field(4));
            switch (type) {
            case FIX_WRAP:
            case FIX_CTOR: {
                if (c.Remaining() < a)
                    break;
                STX_CallNode *node = FixTargetNode(c.Field(a), fileName, int32_t(type), false, true, false);
                if (!node)
                    break;
                if (type == FIX_CTOR) {
                    maps.ctors.insert(node);
                } else {
                    const char *link = STX_NodeLinkName(node);
                    // The map is keyed by the name a call would use: "__wrap_foo" is stored under
                    // "foo", and a plain "foo" under "__real_foo".
                    if (strncmp(link, "__wrap_", 7) == 0)
                        maps.wrap[link + 7] = node;
                    else
                        maps.wrap[std::string("__real_") + link] = node;
                }
                break;
            }
            case FIX_VENEER_CALLER:
            case FIX_EXTRA:
            case FIX_VENEER_CALLEE: {
                if (c.Remaining() < a + 4)
                    break;
                const uint64_t address = c.Field(a);
                const int32_t size = int32_t(uint32_t(c.Field(4)));
                STX_CallNode *node =
                    FixTargetNode(address, fileName, int32_t(type), false, true, type != FIX_VENEER_CALLEE);
                if (!node)
                    break;
                FunctionStackInfo *info = Info(node);
                if (type == FIX_VENEER_CALLER) {
                    // The largest of several records wins: 16, 48 and 32 leave 48. NodeMaxStack
                    // weighs veneerStack against the callees and keeps its result, so the section
                    // has to be read before the computation.
                    if (size > info->veneerStack)
                        info->veneerStack = size;
                } else if (type == FIX_EXTRA) {
                    if (size > info->extraStack)
                        info->extraStack = size;
                } else {
                    // Looked up first so that the first size is stored whatever it is; after that
                    // only a larger one replaces it.
                    auto it = maps.veneerCallees.find(node);
                    if (it == maps.veneerCallees.end())
                        maps.veneerCallees[node] = size;
                    else if (size > it->second)
                        it->second = size;
                }
                break;
            }
            case FIX_SUBST:
            case FIX_TRIVIAL_JMP: {
                if (c.Remaining() < a + 4)
                    break;
                const uint64_t address = c.Field(a);
                const uint64_t length = c.Field(4);
                if (length > c.Remaining())
                    break;
                const std::string name = c.Text(length);
                // The padding after the name is skipped up to a multiple of four: a length of 6
                // skips two bytes. This comes before the lookup, so that a record whose function
                // is not found still leaves the cursor at the next one.
                for (uint64_t n = length; n % 4 != 0 && c.Remaining() > 0; ++n)
                    c.Byte();
                STX_CallNode *node = FixTargetNode(address, fileName, int32_t(type), true, true, false);
                if (!node)
                    break;
                // Substitutions share the map with the wrap records, so a later record for the
                // same name replaces the earlier one. Trivial jumps collect a set of functions for
                // each name.
                if (type == FIX_SUBST)
                    maps.wrap[name] = node;
                else
                    maps.trivialJumps[name].insert(node);
                break;
            }
            case FIX_DELETED_ARC:
            case FIX_ADDED_ARC: {
                if (c.Remaining() < 2 * uint64_t(a))
                    break;
                const uint64_t from = c.Field(a);
                const uint64_t to = c.Field(a);
                const bool added = type == FIX_ADDED_ARC;
                STX_CallNode *caller = FixTargetNode(from, fileName, int32_t(type), false, added, true);
                // Both ends are looked up before either is tested, so an unknown callee is
                // reported even when the caller is unknown too. Veneers are checked only for added
                // calls.
                STX_CallNode *callee = FixTargetNode(to, fileName, int32_t(type), false, added, false);
                if (!caller || !callee)
                    break;
                // Added calls go into the graph at once, while deleted ones are only collected in
                // the maps.
                if (added)
                    add_edge(caller, callee);
                else
                    maps.deletedArcs[caller].insert(callee);
                break;
            }
            default:
                // The length of a record follows from its type, so after an unknown type there is
                // no way to find the next record and reading has to stop.
                fclose(f);
                Error(true, "unrecognized dremixfix type %d in section (%d) of \"%s\"\n", int32_t(type), int32_t(i),
                      fileName);
                return;
            }
        }
        // What is left is too short for a record and is accepted only as zero padding.
        while (c.Remaining() > 0) {
            if (c.Byte() != 0) {
                fclose(f);
                Error(true, "malformed dremixfix section (%d) in \"%s\"\n", int32_t(i), fileName);
                return;
            }
        }
    }
    fclose(f);
}

// Picks the table whose name, after its prefix q, is the longest beginning of the function's name
// after p, then passes the table's callers on to the function. For a rest of "Foo_bar", a table
// "Foo_b" (5) beats a table "Foo" (3).
void CallGraphAnalyzer::LinkTableEdges(const char *name, STX_CallNode *x, bool direct, const STX_CallNodeSet &tables,
                                       const char *p, size_t lp, const char *q, size_t lq)
{
    enum : int32_t { CHECK_TABLE_PREFIX = 20140909 };
    InternalCheck(name && strncmp(name, p, lp) == 0, CHECK_TABLE_PREFIX);
    STX_CallNode *chosen = nullptr;
    size_t chosenLength = 0;
    for (auto *e = tables.first(); e != tables.end(); e = e->next) {
        STX_CallNode *t = e->key;
        const char *tableName = t->value.isByName() ? t->value.name : STX_NodeLinkName(t);
        InternalCheck(tableName && strncmp(tableName, q, lq) == 0, CHECK_TABLE_PREFIX);
        const size_t k = strlen(tableName + lq);
        if (strncmp(name + lp, tableName + lq, k) != 0)
            continue;
        // The test for null lets a table whose name is only the prefix match with length 0; any
        // longer match then replaces it. Of equal lengths the first is kept.
        if (!chosen || k > chosenLength) {
            chosen = t;
            chosenLength = k;
        }
    }
    if (!chosen)
        return;
    for (auto *c = chosen->predecessors.first(); c != chosen->predecessors.end(); c = c->next) {
        if (direct) {
            add_edge(c->key, x);
            continue;
        }
        // Without direct the callers are linked to what x calls and x itself is left out. The test
        // keeps a caller that is also one of these callees from getting a call to itself, which
        // would look like recursion.
        for (auto *y = x->successors.first(); y != x->successors.end(); y = y->next)
            if (y->key != c->key)
                add_edge(c->key, y->key);
    }
}
