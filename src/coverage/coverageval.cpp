/*
 * Checks the block execution counters that an instrumented program keeps against the counts the
 * simulator makes while running it. Initialization reads the program's line tables and ELF file
 * and builds one CoverageValidator, held in a global, with a block table for each of the three
 * counter widths. While the program runs, each reported instruction is counted under its link-time
 * address. At the end the counters are read back from simulated memory and compared block by
 * block, and the first disagreement is reported through gen_fatal. Initialization must come before
 * counting, and the final check uses up the validator.
 */
#include "coverage/coverageval.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "objfile/elf_reader.h"
#include "sim/simblock.h"
#include "sim/simerror.h"
#include "stackuse/pepatch.h"
#include "stackuse/symfilecheck.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stlinestab.h"
#include "symtab/files/strecords.h"
#include "target/records/gadr.h"

// Null outside a run that is being checked. An init function replaces the object, and
// coverageval_finish takes it over and destroys it.
CoverageValidator *coverageval_validator = nullptr;
// Used for counter reads when coverageval_finish is given no readers of its own. A replacement
// stays in force for later runs too.
CoverageReadFn coverage_read_hook = ReadMemoryUnit;

namespace {

enum : uint16_t {
    EM_386 = 3,
    EM_486 = 6,
    EM_MIPS = 8,
    EM_IA_64 = 50,
    EM_X86_64 = 62,
    EM_ARM = 40,
    EM_PATCHED_OTHER = 0xF00C,
};
enum : uint64_t { SHF_WRITE_ = 1, SHF_ALLOC_ = 2, SHF_EXECINSTR_ = 4 };
enum : uint8_t { STT_FUNC_ = 2 };
enum : int32_t { LCK_DATA = 16, DBG_CONFIG_COVERAGE = 15 };

// One address section and its counter section, matched by index: entry i of the first is the start
// of the block that entry i of the second counts. The width is that of one counter in bits; the
// width of an address depends on the ELF class instead.
struct CoverageKind {
    const char *addresses;
    const char *counters;
    int32_t width;
};
// The index into this array is the kind number used throughout. check_block depends on the order:
// kind 0 holds a mere executed flag, kind 1 a count cut to 32 bits, kind 2 the full count.
const CoverageKind coverage_kinds[3] = {
    {".qvcovfa", ".qvcovfz", 8},
    {".qvcovca", ".qvcovcz", 32},
    {".qvcovda", ".qvcovdz", 64},
};

const char *const setjmp_names[] = {"setjmp",           ".setjmp",           "_setjmp",
                                    "__qvxINTERAsetjmp", "__qvxINTERTsetjmp", "setjmp$fastcc"};
// These prefixes alone do not make a name a setjmp; the rest of the name must also contain
// "setjmp".
const char *const setjmp_prefixes[] = {"__qvxcallpatch_", "__qvxAfar_", "__qvxTfar_",
                                       "__qvx_ifcc_"};
const char *const excluded_names[] = {"_start",
                                      "._start",
                                      "__qvx_log_fee_p",
                                      "__qvx_log_fee_e",
                                      "__qvx_log_fee_ps",
                                      "__qvx_log_fee_es",
                                      "__qvx_log_fee_r11_live",
                                      "__qvx_ind_crt0"};
const char *const patch_prefixes[] = {"__qvxcallpatch_", "__qvxAfar_", "__qvxTfar_"};

bool StartsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool EndsWith(const char *s, const char *suffix)
{
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    // The length test must come first, or s + n - m would point in front of a string shorter than
    // the suffix.
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// Accepts an exact name from the list, or a listed prefix with "setjmp" anywhere behind it. So
// "__qvxAfar__setjmp" matches through the second loop, while "mysetjmp" matches neither.
bool IsSetjmpName(const char *name)
{
    for (const char *n : setjmp_names)
        if (std::strcmp(name, n) == 0)
            return true;
    for (const char *p : setjmp_prefixes)
        if (StartsWith(name, p) && std::strstr(name + std::strlen(p), "setjmp"))
            return true;
    return false;
}

// The symbol's name, or null when its name offset or terminator lies
// outside the string table.
const char *SymbolName(const elf_symbol_table *table, const ElfXSym &sym)
{
    if (!table->string_table || sym.st_name >= table->string_table_size)
        return nullptr;
    const char *name = table->string_table + sym.st_name;
    // The search for the terminator is limited to what is left of the table: at offset 90 of a
    // 100-byte table it looks at 10 bytes, so an unterminated last name gives null and is not read
    // past the end.
    const size_t room = static_cast<size_t>(table->string_table_size - sym.st_name);
    return std::memchr(name, 0, room) ? name : nullptr;
}

void AddRange(CoverageRangeSet &set, uint64_t start, uint64_t end)
{
    set.emplace(start, end);  // a range already at start stays
}

uint64_t FileSize(FILE *stream)
{
    struct stat st;
    // A failure gives 0, which makes the size test in coverageval_read_block_table refuse any
    // non-empty address section.
    if (!stream || fstat(fileno(stream), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Takes the most significant byte first in either byte order. The little-endian bytes 34 12 are
// read from the end, 0x12 and then 0x34, giving 0x1234; a big-endian file holds 12 34 for the same
// value.
uint64_t Decode(const uint8_t *p, int32_t n, bool big_endian)
{
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i)
        v = v << 8 | p[big_endian ? i : n - 1 - i];
    return v;
}

// The map goes from start address to size. upper_bound finds the first function that starts beyond
// the address, so the one before it is the only candidate. With a function at 0x100 of size 0x40,
// 0x13F is found and 0x140 is not.
std::map<uint64_t, uint64_t>::const_iterator FindFunction(const std::map<uint64_t, uint64_t> &functions,
                                                          uint64_t address)
{
    auto it = functions.upper_bound(address);
    if (it == functions.begin())
        return functions.end();
    --it;
    return address - it->first < it->second ? it : functions.end();
}

} // namespace

uint64_t coverageval_normalize_address(uint64_t address, int32_t width, uint16_t machine)
{
    const uint64_t ones = width == 64 ? ~0ull : 0xFFFFFFFFull;
    // All ones marks a deleted block and must pass unchanged: clearing bit 0 would turn it into an
    // ordinary-looking address that the test for deleted blocks no longer recognizes.
    if (address == ones)
        return address;
    // On these machines bit 0 of a code address selects the instruction set and is not part of the
    // location.
    if (machine == EM_ARM || machine == EM_MIPS)
        return address & ~1ull;
    return address;
}

// Records the procedure's size and turns its stabs into data-in-text regions, each running from a
// data stab to the next stab. With begin 0x1000 and stabs at 0 (text), 16 (data) and 24 (text),
// the result is one region at 0x1010 of 8 bytes. Offsets are relative to begin. A procedure
// without stabs is left out altogether, so its blocks later count as outside any function.
void CoverageAddProcedure(CoverageDebugInfo *info, uint64_t begin, uint64_t end,
                          std::vector<CoverageLineStab> stabs)
{
    if (stabs.empty() || begin == end)
        return;
    info->functions[begin] = end - begin;
    // The sort is stable so that among stabs at one offset the last one given decides whether data
    // starts there.
    std::stable_sort(stabs.begin(), stabs.end(),
                     [](const CoverageLineStab &a, const CoverageLineStab &b) { return a.dadr < b.dadr; });
    bool open = false;
    int32_t at = 0;
    for (const CoverageLineStab &s : stabs) {
        if (open) {
            // Two stabs at the same offset would make a region of length 0, so none is written.
            if (at < s.dadr)
                info->data_regions[begin + static_cast<uint32_t>(at)] = {s.dadr - at, 0, ik_data};
            open = false;
        }
        if (s.data) {
            open = true;
            at = s.dadr;
        }
    }
    const uint32_t length = static_cast<uint32_t>(end - begin);
    // A data stab with no successor runs to the end of the procedure. The unsigned comparison
    // drops a start at or past the end, and also a negative offset, which becomes a very large
    // number.
    if (open && static_cast<uint32_t>(at) < length)
        info->data_regions[begin + static_cast<uint32_t>(at)] = {
            static_cast<int32_t>(length - static_cast<uint32_t>(at)), 0, ik_data};
}

namespace {

// The symbol-table library's own errors while the debug information loads:
// kept back, since the validator says in one line which file failed. Fatal
// ones still go out.
gen_message_fn outer_message_hook = nullptr;

void QuietLibraryMessage(uint32_t code, const char *format, va_list ap)
{
    // A code above GEN_MSG_ERRNO is a level with that offset added. Taking it off lets both forms
    // be compared with the same two levels.
    const uint32_t level = code > GEN_MSG_ERRNO ? code - GEN_MSG_ERRNO : code;
    if (level == GEN_MSG_FATAL || level == GEN_MSG_DISASTER)
        outer_message_hook(code, format, ap);
}

// Swaps the message hook for the life of the object, so every way out of the enclosing function
// restores it. Instances must not be nested: the outer hook is kept in a single global, and an
// inner instance would save QuietLibraryMessage as the hook to forward to, making it call itself.
struct QuietLibrary {
    QuietLibrary()
    {
        outer_message_hook = gen_message_hook;
        gen_message_hook = QuietLibraryMessage;
    }
    ~QuietLibrary() { gen_message_hook = outer_message_hook; }
};

// The first object module of the .dnm whose debug file could not be read,
// or null.
const ST_DloFile *FailedModule(const STDnm *dnm)
{
    for (int32_t i = 0; dnm && i < dnm->dloFilesCount; ++i)
        if (dnm->dloFiles[i].status & ST_DLO_LOAD_FAILED)
            return &dnm->dloFiles[i];
    return nullptr;
}

} // namespace

// Returns false in three cases that the caller tells apart by the strings: both empty when the
// .dnm did not load, stale filled when the symbol files do not fit the program, failed_file filled
// when one module could not be read. In the last case info already holds the procedures of the
// other modules. Either string pointer may be null; without stale the fit is not checked at all.
bool CoverageLoadDebugInfo(const char *executable_path, CoverageDebugInfo *info, std::string *failed_file,
                           std::string *stale)
{
    ST_SymTab *st = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    GEN_ASSERT(st != nullptr, "%s", "st != (0L)");
    ST_SetAddressModeFromDnms(st, 1);
    QuietLibrary quiet;
    STDnm *dnm = ST_LoadDnmFile(st, executable_path, nullptr, 0, 0);
    if (!dnm) {
        ST_FreeSymTab(st);
        return false;
    }
    // Another build's procedures would place the blocks where that build
    // had them.
    if (stale && !(*stale = StaleSymbolFiles(dnm, executable_path)).empty()) {
        ST_FreeSymTab(st);
        return false;
    }
    ST_DnmIter it;
    ST_DbgIterInit(&it, st, nullptr, DBG_CONFIG_COVERAGE, 1);
    while (STDbg *dbg = ST_DbgIterNext(&it)) {
        for (int32_t i = 0; i < dbg->procsCount; ++i) {
            const ST_Proc *proc = STDbg_ProcFromIProc(dbg, i);
            // An empty stab range gives no text or data boundaries to work with.
            if (!proc || proc->iLineStab >= proc->iLineStabMax)
                continue;
            std::vector<CoverageLineStab> stabs;
            // The procedure's own limit is not enough: the index must also stay below the number
            // of lines the debug file holds.
            for (int32_t k = proc->iLineStab; k < proc->iLineStabMax && k < dbg->linesCount; ++k) {
                const ST_LineStab *s = STDbg_LineStabFromILineStab(dbg, k);
                if (!s)
                    break;
                // Either sign of data is sufficient, the stab's location kind or its not-text
                // mark.
                stabs.push_back({s->dadr, ST_LineStabLck(s) == LCK_DATA || ST_LineStabIsNotText(s) == 1});
            }
            CoverageAddProcedure(info, gadr_to_u64(proc->begin), gadr_to_u64(proc->end), std::move(stabs));
        }
    }
    ST_DbgIterFinish(&it);
    // A module whose procedures are unknown would leave its blocks
    // uncompared: the comparison would prove nothing.
    const ST_DloFile *failed = FailedModule(dnm);
    if (failed && failed_file) {
        // Gives the usual archive form, such as "app.dla(main.o)". The text is built before
        // ST_FreeSymTab; after that, failed is only tested and no longer followed.
        const char *module = ST_StringFromTableIss(dnm, failed->baseName);
        *failed_file = std::string(dnm->dlaName ? dnm->dlaName : "") + "(" + (module ? module : "") + ")";
    }
    ST_FreeSymTab(st);
    return !failed;
}

// Pairs the address and counter sections of one kind and gives each block a type and a size. The
// caller owns the result. The functions and bof addresses must be complete beforehand, since they
// decide which blocks are compared.
CoverageBlockTable *coverageval_read_block_table(elf_reader *reader,
                                                 const std::map<uint64_t, uint64_t> &functions,
                                                 const std::set<uint64_t> &bof, int32_t kind)
{
    const CoverageKind &k = coverage_kinds[kind];
    const int32_t width = reader->elf_class == 64 ? 64 : 32;
    const uint16_t machine = reader->header ? reader->header->e_machine : 0;
    int32_t address_index = -1, counter_index = -1;
    const Elf64_Shdr *addresses = reader->find_section(k.addresses, &address_index);
    const Elf64_Shdr *counters = reader->find_section(k.counters, &counter_index);
    const uint32_t na = addresses ? static_cast<uint32_t>(addresses->sh_size * 8 / width) : 0;
    uint32_t nc = counters ? static_cast<uint32_t>(counters->sh_size * 8 / k.width) : 0;
    uint64_t header = 0;
    // The counters may sit behind a 16-byte header. With four addresses and a 32-byte section of
    // 32-bit counters, the plain count is 8; without the header it is (32 - 16) * 8 / 32 = 4,
    // which matches. The size test keeps the subtraction from wrapping.
    if (na != nc && counters && counters->sh_size >= 16) {
        const uint32_t with_header = static_cast<uint32_t>((counters->sh_size - 16) * 8 / k.width);
        if (with_header == na) {
            header = 16;
            nc = with_header;
        }
    }
    if (na != nc)
        gen_fatal(1, "coverageval: error: counts of coverage entries disagree: %d(%s) != %d(%s)",
                  static_cast<int32_t>(na), k.addresses, static_cast<int32_t>(nc), k.counters);
    auto table = std::make_unique<CoverageBlockTable>();
    table->counter_width = k.width;
    // Either section may be absent here, so this return must stay ahead of the uses of both
    // pointers. Past it, equal non-zero counts prove that both exist.
    if (na == 0)
        return table.release();

    // The addresses come from the file: a header that claims more than the
    // file holds is refused before anything is allocated for it.
    const uint64_t bytes = static_cast<uint64_t>(na) * static_cast<uint64_t>(width / 8);
    const uint64_t file_size = FileSize(reader->stream);
    // Section type 8 is SHT_NOBITS in ELF, a section with no bytes in the file. The offset is
    // tested before it is subtracted, and the sum of offset and length is never formed, so huge
    // header values cannot wrap around and pass.
    if (addresses->sh_type == 8 || addresses->sh_offset > file_size ||
        bytes > file_size - addresses->sh_offset || !reader->seek_to_position(address_index, 0))
        gen_fatal(1, "coverageval: error: could not read coverage addresses of %s", k.addresses);
    std::vector<uint8_t> raw(bytes);
    if (reader->read_bytes(bytes, raw.data()) != bytes)
        gen_fatal(1, "coverageval: error: could not read coverage addresses of %s", k.addresses);

    table->counter_address = counters->sh_addr + header;
    table->count = static_cast<int32_t>(na);
    table->blocks.resize(na);
    const uint64_t ones = width == 64 ? ~0ull : 0xFFFFFFFFull;
    std::set<uint64_t> seen;
    // The last block that was not deleted. The pointer stays valid because the vector got its full
    // size before the loop.
    CoverageBlock *previous = nullptr;
    for (uint32_t i = 0; i < na; ++i) {
        CoverageBlock &b = table->blocks[i];
        b.address = coverageval_normalize_address(Decode(&raw[i * (width / 8)], width / 8, reader->big_endian),
                                                  width, machine);
        // Deleted blocks skip the rest of the loop: they are not entered in seen, so many may
        // share one address, and they never become the predecessor of an interior block.
        if (b.address == ones || (b.address == 0 && machine == EM_ARM) || bof.count(b.address)) {
            b.type = bt_deleted;
            b.size = 0;
            continue;
        }
        if (!seen.insert(b.address).second)
            gen_fatal(1, "coverageval: error: duplicate coverage address 0x%I64x", b.address);
        auto f = FindFunction(functions, b.address);
        if (f == functions.end()) {
            // No size can be given without a function; check_block does not compare such a block.
            b.type = bt_outside;
            b.size = 0;
        } else if (f->first == b.address) {
            // The block first gets the whole function, and a following interior block cuts it
            // short. For a function at 0x100 of size 0x40 with blocks at 0x100 and 0x120, the
            // first starts with size 0x40 and is cut to 0x20; the second gets 0x100 + 0x40 - 0x120
            // = 0x20.
            b.type = bt_normal;
            b.size = f->second;
        } else {
            if (!previous)
                gen_fatal(1, "coverageval: error: interior block 0x%I64x is first block in section", b.address);
            // Cutting the predecessor makes sense only inside one function, so an interior block
            // whose predecessor lies elsewhere, or outside all functions, is refused.
            if (previous->address < f->first || previous->address - f->first >= f->second)
                gen_fatal(1, "coverageval: error: interior block 0x%I64x follows block 0x%I64x from different function",
                          b.address, previous->address);
            // Equal addresses were already refused as duplicates, so after this test the cut size
            // is above zero.
            if (b.address < previous->address)
                gen_fatal(1, "coverageval: error: blocks out-of-order; interior block 0x%I64x is before block 0x%I64x",
                          b.address, previous->address);
            previous->size = b.address - previous->address;
            b.type = bt_normal;
            b.size = f->first + f->second - b.address;
        }
        previous = &b;
    }
    return table.release();
}

// The order of the steps matters: the symbols supply the bof addresses that the block tables need
// at the end. The reader and info are used only during construction, and coverageval_init frees
// both on return.
CoverageValidator::CoverageValidator(elf_reader *reader, const char *executable_path,
                                     const CoverageDebugInfo &info, uint64_t text_offset,
                                     uint64_t data_offset)
    : address_width(reader->elf_class == 64 ? 64 : 32),
      big_endian(reader->big_endian),
      machine(reader->header ? reader->header->e_machine : 0),
      text_offset(text_offset),
      data_offset(data_offset),
      patch_table(nullptr, PatchTableFree)
{
    std::set<uint64_t> bof;
    if (const elf_symbol_table *symbols = reader->symbol_table) {
        const uint32_t section_count = reader->header ? reader->header->e_shnum : 0;
        for (int32_t i = 0; i < symbols->symbol_count; ++i) {
            const ElfXSym &sym = symbols->symbols[i];
            // Drops symbols whose index names no section header, among them ELF's reserved indices
            // such as the one for absolute symbols.
            if (sym.st_shndx >= section_count)
                continue;
            const Elf64_Shdr *section = reader->section(static_cast<int32_t>(sym.st_shndx));
            if (!section || (section->sh_flags & (SHF_ALLOC_ | SHF_EXECINSTR_)) != (SHF_ALLOC_ | SHF_EXECINSTR_))
                continue;
            const char *name = SymbolName(symbols, sym);
            if ((sym.st_info & 0xF) == STT_FUNC_ && name) {
                if (IsSetjmpName(name))
                    setjmp_entries.insert(normalize_address(sym.st_value));
                classify_symbol(name, sym.st_value, sym.st_size);
            }
            // Unlike the setjmp names, these may belong to symbols of any type. The address is
            // normalized because it is looked up with normalized block addresses.
            if (name && StartsWith(name, "..bof"))
                bof.insert(normalize_address(sym.st_value));
        }
    }
    // Data regions are entered before the run with a count of 0, so check_block can step over one
    // as a unit and can notice if its start was executed.
    for (const auto &region : info.data_regions)
        instr_map[region.first] = region.second;
    patch_table.reset(PatchTableRead(executable_path));
    // On these machines an instruction may be seen with a different size during the run, provided
    // the patch table lists its address.
    patch_tolerant = machine == EM_ARM || machine == EM_386 || machine == EM_486 || machine == EM_X86_64 ||
                     machine == EM_PATCHED_OTHER || machine == EM_IA_64;
    for (int32_t k = 0; k < 3; ++k)
        tables[k].reset(coverageval_read_block_table(reader, info.functions, bof, k));
}

CoverageValidator::~CoverageValidator() = default;

uint64_t CoverageValidator::normalize_address(uint64_t address) const
{
    return coverageval_normalize_address(address, address_width, machine);
}

// Puts a symbol into at most one range set; the first rule that fits wins. A patch prefix followed
// by text containing an excluded name counts like the name itself, so "__qvxAfar__start" is
// treated as "_start".
void CoverageValidator::classify_symbol(const char *name, uint64_t value, uint64_t size)
{
    const uint64_t end = value + size;
    for (const char *n : excluded_names) {
        if (std::strcmp(name, n) == 0) {
            AddRange(pro_excluded_ranges, value, end);
            return;
        }
        for (const char *p : patch_prefixes) {
            if (StartsWith(name, p) && std::strstr(name + std::strlen(p), n)) {
                AddRange(pro_excluded_ranges, value, end);
                return;
            }
        }
    }
    if (StartsWith(name, "__qvx_call_indirect")) {
        AddRange(call_indirect_ranges, value, end);
        return;
    }
    if (StartsWith(name, "__qvxfaraddr")) {
        AddRange(far_address_ranges, value, end);
        return;
    }
    if (std::strcmp(name, "__qvx_ifc_check") == 0) {
        AddRange(call_indirect_ranges, value, end);
        return;
    }
    // Here the name must end with the check's name; containing it somewhere is not enough.
    for (const char *p : patch_prefixes) {
        if (StartsWith(name, p) && EndsWith(name, "__qvx_ifc_check")) {
            AddRange(call_indirect_ranges, value, end);
            return;
        }
    }
}

// The end is exclusive. Only the range with the nearest start at or below the address is looked
// at, which relies on the ranges of a set not overlapping.
bool CoverageValidator::in_ranges(uint64_t address, const CoverageRangeSet &set)
{
    auto it = set.upper_bound(address);
    if (it == set.begin())
        return false;
    --it;
    return address < it->second;
}

uint64_t CoverageValidator::key(uint64_t address) const
{
    // On 32-bit programs an address minus an offset may wrap in 64 bits: 0x1000 - 0x2000 gives
    // 0xFFFFFFFFFFFFF000, which is cut to 0xFFFFF000, the value 32-bit arithmetic would give.
    return address_width == 32 ? address & 0xFFFFFFFFull : address;
}

void CoverageValidator::count_instruction(uint64_t pc, int32_t size)
{
    // Taking off the text offset turns the run-time address into the one used in the ELF file, so
    // it can be matched with symbols, data regions and blocks.
    const uint64_t a = key(pc - text_offset);
    // Leaving early also keeps last_pc as it was. If setjmp is reached through one of these
    // helpers, the mark therefore goes to the instruction that entered the helper.
    if (in_ranges(a, call_indirect_ranges) || in_ranges(a, far_address_ranges))
        return;
    auto it = instr_map.find(a);
    if (it == instr_map.end()) {
        instr_map.emplace(a, InstrRecord{size, 1, ik_normal});
    } else {
        InstrRecord &r = it->second;
        // The size of a data entry is the length of its region, so it is not compared with an
        // instruction's. Where a patch excuses a change, the record keeps the size seen first.
        if (r.kind != ik_data && r.size != size && !(patch_tolerant && PatchTableFind(patch_table.get(), a)))
            gen_fatal(1, "coverageval: error: size of instruction 0x%I64x changed from %d to %d", a, r.size, size);
        ++r.count;
    }
    // Arriving at a setjmp entry marks the instruction counted just before as the call.
    // check_block needs the mark, because the code after such a call can run more often than the
    // call.
    if (setjmp_entries.count(a)) {
        auto last = instr_map.find(last_pc);
        if (last != instr_map.end())
            last->second.kind = ik_setjmp_call;
    }
    last_pc = a;
}

void CoverageValidator::count_branch(uint64_t pc, uint64_t next_pc)
{
    ++branch_destinations[key(pc)][key(next_pc)];
}

uint64_t CoverageValidator::simulated_count(uint64_t address) const
{
    auto it = instr_map.find(address);
    return it == instr_map.end() ? 0 : it->second.count;
}

// An address without a record counts as one byte long, so the walk in check_block moves on through
// code that never ran.
int32_t CoverageValidator::instruction_size(uint64_t address) const
{
    auto it = instr_map.find(address);
    return it == instr_map.end() ? 1 : it->second.size;
}

uint32_t CoverageValidator::instruction_kind(uint64_t address) const
{
    auto it = instr_map.find(address);
    return it == instr_map.end() ? ik_normal : it->second.kind;
}

// The word at the lower address is the high half on a big-endian machine. The words 1 and 2 give
// 0x100000002 there and 0x200000001 on a little-endian one.
uint64_t CoverageValidator::read_counter64(uint64_t address, uint32_t (*read32)(uint64_t)) const
{
    const uint64_t first = read32(address), second = read32(address + 4);
    return big_endian ? first << 32 | second : second << 32 | first;
}

// Makes two tests: the counter must equal the simulated count of the block's first instruction,
// and no later instruction of the block may have run more often than that one. A lower count is
// accepted, since control can leave a block early, for example in a call that does not return.
void CoverageValidator::check_block(int32_t kind, int32_t index, uint8_t (*read8)(uint64_t),
                                    uint32_t (*read32)(uint64_t))
{
    const CoverageBlockTable &t = *tables[kind];
    const CoverageBlock &b = t.blocks[static_cast<size_t>(index)];
    // Counters lie side by side, so index 3 of a 32-bit table is 12 bytes past the first one. The
    // data offset turns the ELF address into the run-time one.
    const uint64_t at = data_offset + t.counter_address + static_cast<uint64_t>(index) * (t.counter_width / 8);
    const uint64_t counter = t.counter_width == 8    ? read8(at)
                             : t.counter_width == 32 ? read32(at)
                                                     : read_counter64(at, read32);
    if (b.type == bt_outside)
        return;
    if (b.type == bt_deleted) {
        if (counter != 0)
            gen_fatal(1, "coverageval: error: deleted coverage block (index %d) has non-zero count %I64u", index,
                      counter);
        return;
    }
    uint64_t s = simulated_count(b.address);
    // The simulated count is reduced to what the counter can hold. After 500 runs, kind 0 expects
    // 1; kind 1 wraps, so 0x100000005 runs are expected as 5.
    if (kind == 0)
        s = s != 0 ? 1 : 0;
    else if (kind == 1)
        s &= 0xFFFFFFFFull;
    if (counter != s)
        gen_fatal(1, "coverageval: error: execution count mismatch on block 0x%I64x, instrumented=0x%I64x, simulated=0x%I64x",
                  b.address, counter, s);
    // Starts again from the full count, not the reduced one: with kind 0 and 500 runs, a reference
    // of 1 would report an increase at the block's first instruction.
    uint64_t reference = simulated_count(b.address);
    uint64_t pc = b.address;
    while (pc < b.address + b.size) {
        const uint32_t k = instruction_kind(pc);
        if (k == ik_data) {
            if (simulated_count(pc) != 0)
                gen_fatal(1, "coverageval: error: data-in-text region at 0x%I64x executed", pc);
        } else if (simulated_count(pc) > reference) {
            gen_fatal(1, "coverageval: error: execution count increased at PC 0x%I64x", pc);
        }
        const int32_t size = instruction_size(pc);
        // A recorded size of zero or less still moves on by one byte, or the loop would not end.
        pc += size > 0 ? static_cast<uint64_t>(size) : 1;
        // The pc has already moved on, so the new reference is the count of the instruction after
        // the setjmp call. If the call ran once and longjmp came back twice, that instruction ran
        // 3 times, and without this step 3 > 1 would be reported.
        if (k == ik_setjmp_call)
            reference = simulated_count(pc);
    }
}

void CoverageValidator::check_all_blocks(uint8_t (*read8)(uint64_t), uint32_t (*read32)(uint64_t))
{
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t i = 0; i < tables[k]->count; ++i)
            check_block(k, i, read8, read32);
}

void coverageval_init_from(elf_reader *reader, const char *path, const CoverageDebugInfo &info,
                           uint64_t text_offset, uint64_t data_offset)
{
    delete coverageval_validator;
    // Cleared before the constructor runs, because a fatal error in there may unwind under a
    // debugger and would leave the global pointing at the deleted object.
    coverageval_validator = nullptr;
    coverageval_validator = new CoverageValidator(reader, path, info, text_offset, data_offset);
}

namespace {

// Only sends the message. Ending the run is left to the caller, so a hint can still be printed in
// between.
void FatalReport(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_FATAL, format, ap);
    va_end(ap);
}

// The program's symbol files cannot be used: the report, what to try (the
// test kit's st_mkdla writes both files from the program), the end of the
// run.
void DebugInfoFailure(const char *path, const std::string &failed_file)
{
    const std::string shown_path = gen_excerpt(path);
    if (failed_file.empty())
        FatalReport("coverageval: error: could not load debug info for %s\n", shown_path.c_str());
    else
        FatalReport("coverageval: error: could not load debug info for %s: %s is missing, empty or damaged",
                    shown_path.c_str(), gen_excerpt(failed_file).c_str());
    // Both strings must be given back with gen_free_hook, so the texts shown are copied from them
    // first.
    char *stem = gen_replace_suffix(path, nullptr);
    char *dnm = gen_replace_suffix(path, ".dnm");
    const std::string shown_stem = gen_excerpt(stem), shown_dnm = gen_excerpt(dnm);
    struct stat st;
    // When a module is named, the report has already given the reason and the hint starts directly
    // with what to do. Otherwise stat separates a .dnm that does not exist from one that is there
    // but cannot be used.
    const std::string why = !failed_file.empty() ? ""
                            : stat(dnm, &st) != 0 ? "there is no " + shown_dnm + ": "
                                                  : shown_dnm + " cannot be read: ";
    SimHint("%swrite %s and %s.dla from the program with the test kit's st_mkdla "
            "(tests/symtab/dlakit/st_mkdla in the build): st_mkdla %s %s",
            why.c_str(), shown_dnm.c_str(), shown_stem.c_str(), shown_path.c_str(), shown_stem.c_str());
    gen_free_hook(dnm);
    gen_free_hook(stem);
    gen_exit_hook(1);
}

} // namespace

void coverageval_init(const char *path, uint64_t text_offset, uint64_t data_offset)
{
    delete coverageval_validator;
    coverageval_validator = nullptr;
    int32_t error = 0;
    // A null path leaves the reader null and ends in the same error as a file that cannot be
    // opened.
    std::unique_ptr<elf_reader> reader(path ? elf_reader_open(path, &error) : nullptr);
    if (!reader)
        gen_fatal(1, "coverageval: Could not open ELF file %s", gen_excerpt(path).c_str());
    CoverageDebugInfo info;
    std::string failed_file, stale;
    if (!CoverageLoadDebugInfo(path, &info, &failed_file, &stale)) {
        // Symbol files from another build get their own message, without the general hint. In both
        // branches the run ends before a validator is built.
        if (!stale.empty()) {
            FatalReport("coverageval: error: %s", stale.c_str());
            gen_exit_hook(1);
        } else {
            DebugInfoFailure(path, failed_file);
        }
    }
    coverageval_init_from(reader.get(), path, info, text_offset, data_offset);
}

void coverageval_init_with_reader(const char *path, uint64_t text_offset, uint64_t data_offset,
                                  CoverageReadFn read)
{
    // Null keeps the reader that is already set; it does not bring back the default.
    if (read)
        coverage_read_hook = read;
    coverageval_init(path, text_offset, data_offset);
}

void coverageval_count_instruction(uint64_t pc, int32_t size)
{
    // Without a validator the call does nothing, so the simulator need not ask whether coverage is
    // being checked.
    if (coverageval_validator)
        coverageval_validator->count_instruction(pc, size);
}

void coverageval_count_branch(uint64_t pc, uint64_t next_pc)
{
    if (coverageval_validator)
        coverageval_validator->count_branch(pc, next_pc);
}

namespace {

uint64_t ReadCounterUnit(uint64_t address, uint8_t size)
{
    // The unit starts zeroed, so the bytes above a 1- or 4-byte read hold no leftovers when the
    // callers cut the value to their own width.
    MemAccessUnit unit = {};
    unit.size = size;
    if (!coverage_read_hook(SIM_PROCESS_ID, 95, address, &unit))
        gen_fatal(1, "coverageval: error reading coverage data from bss-like section");
    return unit.value;
}

} // namespace

uint8_t coverageval_read_counter8(uint64_t address)
{
    return static_cast<uint8_t>(ReadCounterUnit(address, 1));
}

uint32_t coverageval_read_counter32(uint64_t address)
{
    return static_cast<uint32_t>(ReadCounterUnit(address, 4));
}

void coverageval_finish(uint8_t (*read8)(uint64_t), uint32_t (*read32)(uint64_t))
{
    if (!coverageval_validator)
        return;
    // The simulator's own reads: neither traced nor checked against the
    // stack pointer.
    struct AccessDepth {
        AccessDepth() { ++DebuggerAccessDepth; }
        ~AccessDepth() { --DebuggerAccessDepth; }
    } depth;
    // Ended by the check, passed or not: under a debugger a failed check
    // unwinds through here and the session goes on.
    const std::unique_ptr<CoverageValidator> validator(coverageval_validator);
    // Cleared before the check begins, so the global never points at the object that the local
    // owner is about to destroy.
    coverageval_validator = nullptr;
    // Each missing reader is replaced separately by the one that goes through coverage_read_hook.
    validator->check_all_blocks(read8 ? read8 : coverageval_read_counter8,
                                read32 ? read32 : coverageval_read_counter32);
}
