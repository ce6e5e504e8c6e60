// COFF executables.
#include "target/coffload.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "sim/cosim.h"
#include "sim/dbprofile.h"
#include "sim/hostlink.h"
#include "sim/loaderops.h"
#include "sim/simexec.h"
#include "sim/simfaults.h"
#include "sim/simstate.h"
#include "sim/simsupport.h"
#include "target/loader.h"
#include "target/objtable.h"
#include "target/pagestore.h"
#include "target/simmemory.h"

// Parses the headers of the current object file, copies its sections into simulated memory and
// answers name and address queries from its symbol table. ReadCoffHeader has to come first: it
// settles the byte order, fills the process-wide headers and object_summary, and keeps the header
// size from which loadtdb locates the section headers. loadtdb then chooses an address for each
// section, copies it page by page and passes what special sections mean on to sim_state and
// sim_loader. LoadCoffSymbols needs only the table positions left in object_summary; the lookups
// scan its array from the front, so the first match wins.
CoffFileHeader coff_file_header;
CoffOptionalHeader coff_optional_header;
CoffSymbol *coff_symbols = nullptr;
// Counts the filled entries of coff_symbols, which can be fewer than were allocated, because
// auxiliary records and symbols without a usable name take no entry.
int32_t coff_symbol_count = 0;

namespace {

constexpr uint16_t kArmCoffMagic = 0x0069;
constexpr uint32_t kFileHeaderBytes = 20;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kSymbolBytes = 18;
// Written to object_summary.magic by ReadCoffHeaders and tested by LoadedFileIsCoff, so both must
// use this constant.
constexpr uint32_t kCoffSummaryMagic = 332;

// The header size of the last header read.
uint32_t coff_header_size = 0;

// With n = 8 this compares the whole field and needs no terminator; with a smaller n it is a
// prefix test, so ".bss" with n = 4 also accepts ".bss2".
bool NameIs(const char *field, const char *name, size_t n)
{
    return std::strncmp(field, name, n) == 0;
}

// The 8-byte name field as text.
void NameText(const char field[8], char out[9])
{
    std::memcpy(out, field, 8);
    out[8] = '\0';
}

const char *TargetName(void)
{
    return sim_state.target_name ? sim_state.target_name : "";
}

[[noreturn]] void BadMagic(void)
{
    char text[128];
    std::snprintf(text, sizeof text, "SIM-%s: bad magic number in object file\n", TargetName());
    if (sim_state.debugger_connected) {
        DbservMessage(text);
        DbservExit();
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    gen_exit_hook(1);
    std::exit(1);
}

// Adds the bytes read to *got, so a caller can read a run of fields and check the total once. A
// read that stores nothing yields 0.
uint32_t U32(int64_t offset, int32_t *got)
{
    uint32_t v = 0;
    *got += ReadObjectU32At(current_object_file, &v, offset);
    return v;
}

uint16_t U16(int64_t offset, int32_t *got)
{
    uint16_t v = 0;
    *got += ReadObjectU16At(current_object_file, &v, offset);
    return v;
}

void PrintFileHeader(const CoffFileHeader &f)
{
    std::fprintf(stderr, "File header information:\n");
    std::fprintf(stderr, "\tf_magic  : 0x%04x\n", f.f_magic);
    std::fprintf(stderr, "\tf_nscns  : %d\n", f.f_nscns);
    std::fprintf(stderr, "\tf_timdat : %ld\n", static_cast<long>(f.f_timdat));
    std::fprintf(stderr, "\tf_symptr : 0x%08lx\n", static_cast<unsigned long>(f.f_symptr));
    std::fprintf(stderr, "\tf_nsyms  : %ld\n", static_cast<long>(f.f_nsyms));
    std::fprintf(stderr, "\tf_opthdr : %d\n", f.f_opthdr);
    std::fprintf(stderr, "\tf_flags  : 0x%08x\n", f.f_flags);
}

void PrintOptionalHeader(const CoffOptionalHeader &o, bool long_form)
{
    auto line = [](const char *label, uint32_t v) {
        std::fprintf(stderr, "\t%-11s: 0x%08lx\n", label, static_cast<unsigned long>(v));
    };
    std::fprintf(stderr, "Optional header information:\n");
    std::fprintf(stderr, "\tmagic      : 0%03o\n", o.magic);
    std::fprintf(stderr, "\tvstamp     : 0x%08x\n", o.vstamp);
    line("tsize", o.tsize);
    line("dsize", o.dsize);
    line("bsize", o.bsize);
    line("entry", o.entry);
    line("text_start", o.text_start);
    line("data_start", o.data_start);
    if (!long_form)
        return;
    line("bss_start", o.bss_start);
    line("gprmask", o.gprmask);
    for (int32_t i = 0; i < 4; ++i) {
        char label[24];
        std::snprintf(label, sizeof label, "cprmask[%d]", i);
        line(label, o.cprmask[i]);
    }
    line("gp_value", o.gp_value);
}

void PrintSectionHeader(uint32_t index, const CoffSectionHeader &h)
{
    char name[9];
    NameText(h.s_name, name);
    std::fprintf(stderr, "section #%d\n", static_cast<int32_t>(index));
    std::fprintf(stderr, "\tsection  name: %8s\n", name);
    std::fprintf(stderr, "\tVirtual  addr: 0x%08lx\n", static_cast<unsigned long>(h.s_vaddr));
    std::fprintf(stderr, "\tPhysical addr: 0x%08lx\n", static_cast<unsigned long>(h.s_paddr));
    std::fprintf(stderr, "\tsection  size: 0x%08lx\n", static_cast<unsigned long>(h.s_size));
    std::fprintf(stderr, "\tsection   ptr: 0x%08lx\n", static_cast<unsigned long>(h.s_scnptr));
    std::fprintf(stderr, "\tsection flags: 0x%08lx\n", static_cast<unsigned long>(h.s_flags));
}

bool RomMode(void)
{
    // "-rom", "-romboot", "-rom2", "-rom_use_entry" and kernel images.
    return sim_state.reset_start || DebugFlag(67);
}

// The PIC and PID bases build on s_paddr even outside ROM mode, and the sum is cut to 32 bits:
// base 0x10000 and s_paddr 0x8000 give 0x18000. The PID test comes last, so it decides for a
// section that counts as both text and data.
uint32_t CoffLoadAddress(const CoffSectionHeader &h)
{
    uint32_t addr = RomMode() ? h.s_paddr : h.s_vaddr;
    if (PicBaseApplies() && IsCoffTextSection(h))
        addr = static_cast<uint32_t>(sim_loader.pic_base) + h.s_paddr;
    if (PidBaseApplies() && IsCoffDataSection(h) && !(h.s_flags & COFF_STYP_ABSOLUTE))
        addr = static_cast<uint32_t>(sim_loader.pid_base) + h.s_paddr;
    return addr;
}

// Copies (or clears) one section page by page; false when co-simulation
// refused it. *end is where the copy ended.
bool CopyCoffSection(uint32_t index, const CoffSectionHeader &h, uint32_t addr, uint32_t *end)
{
    const uint64_t page = static_cast<uint32_t>(GetPageSize());
    FILE *f = ObjectFileStream(current_object_file);
    char name[9];
    NameText(h.s_name, name);
    // A zero s_scnptr means the section has no bytes in the file and is cleared instead, so only
    // sections with contents are held against the file's length.
    if (h.s_scnptr != 0 && h.s_size > ObjectFileBytesAfter(current_object_file, h.s_scnptr))
        SimInternalError("section #%d (%s) extends past the end of the file",
                         static_cast<int32_t>(index), gen_excerpt(name).c_str());
    // The sum is formed in 64 bits because it would wrap in 32. A section may end exactly at 4
    // GiB, in which case *end wraps to 0.
    if (uint64_t{addr} + h.s_size > 0x100000000ull)
        SimInternalError("section #%d (%s) does not fit the 32-bit address space",
                         static_cast<int32_t>(index), gen_excerpt(name).c_str());
    uint64_t at = addr;
    uint64_t position = h.s_scnptr;
    uint64_t remaining = h.s_size;
    while (remaining > 0) {
        // Only page-aligned whole pages take this path. With 4 KiB pages, 0x3000 bytes at 0x1800
        // clear 0x800 bytes by memset up to 0x2000, two whole pages here, and the last 0x800 bytes
        // by memset again.
        if (h.s_scnptr == 0 && at % page == 0 && remaining >= page) {
            // As the ELF loader does for .bss: the size is the file's claim,
            // and a page is made only when the program touches it.
            const uint64_t whole = remaining / page * page;
            ZeroFillWholePages(static_cast<uint32_t>(at), whole, 0);
            at += whole;
            remaining -= whole;
            continue;
        }
        // A chunk stops at the page boundary because the pointer from GetOrAllocatePage is used
        // for one page only; the next page is looked up afresh.
        const uint64_t in_page = at % page;
        const uint64_t chunk = remaining < page - in_page ? remaining : page - in_page;
        uint8_t *data = GetOrAllocatePage(static_cast<uint32_t>(at));
        if (!data)
            SysPanic("text read error (loadtdb())");
        if (h.s_scnptr == 0) {
            std::memset(data + in_page, 0, chunk);
            MarkPageWritten(data);
        } else if (!sim_state.opts.cosim_active) {
            // The seek is repeated for each chunk, so the copy does not depend on where the stream
            // was left.
            if (gen_fseek64(f, static_cast<int64_t>(position), SEEK_SET) != 0 ||
                std::fread(data + in_page, 1, chunk, f) != chunk)
                SysPanic("text read error (loadtdb())");
            MarkPageWritten(data);
        } else {
            // Under co-simulation the bytes go to CosimLoadSection through a buffer and are not
            // written to the page here. Sections without file contents do not come this way; they
            // are cleared locally above.
            uint8_t *staging = static_cast<uint8_t *>(std::malloc(chunk));
            if (!staging || gen_fseek64(f, static_cast<int64_t>(position), SEEK_SET) != 0 ||
                std::fread(staging, 1, chunk, f) != chunk)
                SysPanic("text read error (loadtdb())");
            const int32_t accepted =
                CosimLoadSection(at, staging, static_cast<uint32_t>(chunk));
            // Freed before the answer is tested, so a refusal does not leak the buffer. Chunks
            // accepted earlier are not undone.
            std::free(staging);
            if (accepted != 1)
                return false;
        }
        at += chunk;
        position += chunk;
        remaining -= chunk;
    }
    *end = static_cast<uint32_t>(at);
    return true;
}

// Runs after the copy because .bss needs the end address: the break starts where the section
// stopped. The tests are prefix matches, and when several sections match, the last one loaded sets
// the values.
void SpecialCoffSection(const CoffSectionHeader &h, uint32_t addr, uint32_t end)
{
    const char *n = h.s_name;
    if (NameIs(n, ".bss", 4)) {
        sim_loader.break_start = end;
    } else if (NameIs(n, ".syscall", 8)) {
        sim_state.syscall_entry = addr;
        // The flag tells an entry at address 0 from no entry at all.
        sim_state.syscall_entry_present = true;
        addbreakpoint(addr);
    } else if (NameIs(n, ".stack", 6)) {
        const uint64_t pid = (h.s_flags & COFF_STYP_ABSOLUTE) ? 0 : sim_loader.pid_base;
        sim_state.stack_low = addr + pid;
        sim_state.stack_high = addr + uint64_t{h.s_size} + pid;
        SetStackReadBounds(sim_state.stack_low, sim_state.stack_high);
        sim_loader.stack_present = true;
    } else if (NameIs(n, ".sdabase", 8)) {
        sim_loader.sdabase = addr;
        sim_loader.sdabase_present = true;
    }
    // ".heap", ".picbase", ".pidbase", ".rosdata" and ".robase" mean
    // nothing more to this loader.
}

// A copy of the name at offset in the string table, or null when it does
// not lie, terminated, inside the table.
char *TableName(const char *table, uint32_t table_size, uint32_t offset)
{
    // Offsets below 4 would point into the size word, so the first possible name is at 4. A null
    // table, left by a failed readstrings, ends here too.
    if (!table || offset < 4 || offset >= table_size)
        return nullptr;
    const char *name = table + offset;
    // The search is bounded by the rest of the table, so an unterminated last name is refused
    // instead of being read past the block.
    const void *nul = std::memchr(name, 0, table_size - offset);
    if (!nul)
        return nullptr;
    return gen_strndup(name, static_cast<size_t>(static_cast<const char *>(nul) - name));
}

// Copies up to n characters or the first NUL. The limit matters for an inline name that fills all
// 8 bytes and has no terminator.
char *sstore(const char *text, size_t n)
{
    size_t len = 0;
    while (len < n && text[len])
        ++len;
    return gen_strndup(text, len);
}

// The string table: its size word counts itself, so offsets index the
// block directly. Null (reported) when it does not fit the file.
char *readstrings(uint32_t *size_out)
{
    const int32_t file = current_object_file;
    const uint64_t at = object_summary.string_table_pos;
    uint32_t size = 0;
    // A size below 4 could not even cover its own word, and size - 4 below would wrap round.
    if (ReadObjectU32At(file, &size, static_cast<int64_t>(at)) != 4 || size < 4)
        SimFatal("no string table");
    // Checked before the allocation, so a false size in the file cannot ask for a huge block.
    if (size > ObjectFileBytesAfter(file, at)) {
        gen_error("%s: COFF string table extends past the end of the file",
                  gen_excerpt(ObjectFileName(file)).c_str());
        return nullptr;
    }
    char *block = static_cast<char *>(SimMalloc(size, "readstrings"));
    // The size word is not stored in the block; its four bytes are only cleared to keep file
    // offsets usable as indexes.
    std::memset(block, 0, 4);
    if (ReadObjectAt(file, block + 4, size - 4, static_cast<int64_t>(at + 4)) != size - 4) {
        std::free(block);
        return nullptr;
    }
    *size_out = size;
    return block;
}

// Walks the 18-byte records and appends one entry for each primary record with a usable name. It
// appends at coff_symbol_count and overwrites coff_symbols, so the table must be empty on entry;
// LoadCoffSymbols sees to that.
void readsymbols(void)
{
    const int32_t file = current_object_file;
    const uint64_t bytes = object_summary.symbol_table_size;
    if (bytes == 0)
        return;
    if (bytes % kSymbolBytes != 0)
        SysPanic("sym size error\n");
    if (bytes > ObjectFileBytesAfter(file, object_summary.symbol_table_pos)) {
        gen_error("%s: COFF symbol table extends past the end of the file",
                  gen_excerpt(ObjectFileName(file)).c_str());
        return;
    }
    const uint32_t count = static_cast<uint32_t>(bytes / kSymbolBytes);
    // Sized for every record, auxiliary ones included, so the appends below cannot run past the
    // end.
    coff_symbols = static_cast<CoffSymbol *>(SimMalloc(sizeof(CoffSymbol) * count, "readsymbols"));
    char *strings = nullptr;
    uint32_t strings_size = 0;
    bool strings_tried = false;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t at = object_summary.symbol_table_pos + int64_t{i} * kSymbolBytes;
        uint8_t raw[18];
        // A short read ends the walk but keeps the symbols gathered so far.
        if (ReadObjectAt(file, raw, sizeof raw, at) != sizeof raw)
            break;
        int32_t got = 0;
        char *name = nullptr;
        // Four zero bytes mark a long name, whose string table offset is in the next four;
        // otherwise the eight bytes are the name itself. Testing for zero works in either byte
        // order.
        if (raw[0] == 0 && raw[1] == 0 && raw[2] == 0 && raw[3] == 0) {
            const uint32_t offset = U32(at + 4, &got);
            // The string table is read at the first long name and tried only once. If that fails,
            // strings stays null and the long names are dropped while short ones are still kept.
            if (!strings_tried) {
                strings = readstrings(&strings_size);
                strings_tried = true;
            }
            name = TableName(strings, strings_size, offset);
        } else {
            name = sstore(reinterpret_cast<const char *>(raw), 8);
        }
        const uint32_t value = U32(at + 8, &got);
        const uint16_t scnum = U16(at + 12, &got);
        // The storage class and auxiliary count are single bytes, so they come straight from raw,
        // while the wider fields go through U32 and U16 for the byte order.
        const uint8_t sclass = raw[16];
        const uint8_t numaux = raw[17];
        if (name) {
            uint8_t kind = 0;
            // Only class 2, external, gets a kind, and section numbers 1, 2 and 3 are taken as
            // text, data and bss. An external symbol in section 4 gets 0, so address queries pass
            // over it.
            if (sclass == 2)
                kind = scnum == 1 ? 4 : scnum == 2 ? 6 : scnum == 3 ? 8 : 0;
            coff_symbols[coff_symbol_count++] = {name, kind, value};
        }
        // Steps over the auxiliary records, which do not have the symbol layout: with i = 5 and
        // two of them, i becomes 7 and the loop goes on at 8.
        i += numaux;
    }
    // The entries hold their own copies of the names, so the string block can go.
    std::free(strings);
}

bool LoadedFileIsCoff(void)
{
    return object_summary.magic == kCoffSummaryMagic;
}

} // namespace

// A fixed byte order wins without looking at the file. Otherwise the magic decides, and one that
// is not listed, such as the ARM 0x0069, or a short read leaves working_byte_order as it was. It
// has to run before any other field is read.
void check_endian(void)
{
    if (sim_state.byte_order_fixed) {
        working_byte_order = sim_state.byte_order;
        return;
    }
    uint16_t magic = 0;
    if (ReadObjectU16At(current_object_file, &magic, 0) == 2) {
        switch (magic) {
        case 0x0162: case 0x0166: case 0x6201: case 0x6601: case 0x71C3: case 0xC371:
            working_byte_order = 0;
            break;
        case 0x0165: case 0x01C0: case 0x01C1: case 0x01C2: case 0x02DF: case 0x0301:
        case 0x3311: case 0x6501: case 0x71C2: case 0xC001: case 0xC101: case 0xC201:
        case 0xC271:
            working_byte_order = 1;
            break;
        default:
            break;
        }
    }
    if (DebugFlag(1))
        std::fprintf(stderr, "check_endian() big = %d\n", working_byte_order);
}

int32_t ReadCoffHeaders(void)
{
    int32_t got = 0;
    CoffFileHeader &f = coff_file_header;
    f = CoffFileHeader{};
    // The magic is judged before the other fields are read, so a file too short to hold one is
    // also reported as a bad magic number.
    f.f_magic = U16(0, &got);
    if (got < 2 || f.f_magic != kArmCoffMagic)
        BadMagic();
    f.f_nscns = U16(2, &got);
    f.f_timdat = U32(4, &got);
    f.f_symptr = U32(8, &got);
    f.f_nsyms = U32(12, &got);
    f.f_opthdr = U16(16, &got);
    f.f_flags = U16(18, &got);
    if (DebugFlag(11)) {
        PrintFileHeader(f);
        if (got < static_cast<int32_t>(kFileHeaderBytes))
            std::fprintf(stderr, "\tBad FILHSZ (%d)??\n", static_cast<int32_t>(kFileHeaderBytes));
    }
    // The fields above add up to 20 bytes (2 + 2 + 4 + 4 + 4 + 2 + 2), so a smaller total means
    // the header was cut. Returning here leaves object_summary untouched.
    if (got < static_cast<int32_t>(kFileHeaderBytes))
        return 0;

    CoffOptionalHeader &o = coff_optional_header;
    o = CoffOptionalHeader{};
    if (f.f_opthdr != 0) {
        int32_t n = 0;
        o.magic = U16(20, &n);
        o.vstamp = U16(22, &n);
        uint32_t *words[] = {&o.tsize, &o.dsize, &o.bsize, &o.entry, &o.text_start, &o.data_start};
        int64_t at = 24;
        for (uint32_t *w : words) {
            *w = U32(at, &n);
            at += 4;
        }
        // The long form is the two half-words, the six words above and seven more: 4 + 24 + 28 =
        // 56 bytes. For other sizes the extra fields stay zero.
        const bool long_form = f.f_opthdr == 56;
        if (long_form) {
            uint32_t *more[] = {&o.bss_start,  &o.gprmask,    &o.cprmask[0], &o.cprmask[1],
                                &o.cprmask[2], &o.cprmask[3], &o.gp_value};
            for (uint32_t *w : more) {
                *w = U32(at, &n);
                at += 4;
            }
        }
        if (DebugFlag(11))
            PrintOptionalHeader(o, long_form);
        // The entry is sign-extended to 64 bits, so 0x80000000 becomes 0xFFFFFFFF80000000, while
        // the two start addresses are zero-extended. Without an optional header all three keep
        // their former values.
        object_summary.entry = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(o.entry)));
        object_summary.text_start = o.text_start;
        object_summary.data_start = o.data_start;
    }
    if (DebugFlag(11))
        std::fprintf(stderr, "\toptional header size: 0x%08x (%d)\n", f.f_opthdr, f.f_opthdr);

    const uint32_t header_size = kFileHeaderBytes + f.f_opthdr;
    object_summary.magic = kCoffSummaryMagic;
    object_summary.symbol_table_size = uint64_t{kSymbolBytes} * f.f_nsyms;
    object_summary.symbol_table_pos = f.f_symptr;
    // The string table follows the last symbol record directly. The product is formed in 64 bits
    // because 18 times a large f_nsyms would overflow 32.
    object_summary.string_table_pos = uint64_t{f.f_symptr} + uint64_t{kSymbolBytes} * f.f_nsyms;
    // With a 28-byte optional header and 3 sections, the headers end at 48 + 120 = 168.
    object_summary.sections_end = header_size + kSectionHeaderBytes * f.f_nscns;
    object_summary.header_size = header_size;
    return static_cast<int32_t>(header_size);
}

int32_t ReadCoffHeader(void)
{
    check_endian();
    coff_header_size = static_cast<uint32_t>(ReadCoffHeaders());
    if (coff_header_size == 0) {
        // The section count of a cut header means nothing.
        gen_error("%s: COFF file header is incomplete",
                  gen_excerpt(ObjectFileName(current_object_file)).c_str());
        return 0;
    }
    return 1;
}

// *out is written only on success, so a failed call leaves the caller's header unchanged.
int32_t ReadCoffSectionHeader(CoffSectionHeader *out, uint32_t header_size, uint32_t index)
{
    if (index >= coff_file_header.f_nscns)
        return 0;
    const int64_t at = int64_t{header_size} + int64_t{kSectionHeaderBytes} * index;
    if (ObjectFileBytesAfter(current_object_file, static_cast<uint64_t>(at)) < kSectionHeaderBytes)
        return 0;
    CoffSectionHeader h{};
    int32_t got = 0;
    // The name is read as plain bytes, since byte order applies only to the numeric fields after
    // it.
    ReadObjectAt(current_object_file, h.s_name, 8, at);
    uint32_t *words[] = {&h.s_paddr, &h.s_vaddr, &h.s_size, &h.s_scnptr, &h.s_relptr, &h.s_lnnoptr};
    int64_t field = at + 8;
    for (uint32_t *w : words) {
        *w = U32(field, &got);
        field += 4;
    }
    h.s_nreloc = U16(at + 32, &got);
    h.s_nlnno = U16(at + 34, &got);
    h.s_flags = U32(at + 36, &got);
    *out = h;
    return 1;
}

// Compares at most 8 characters, so a longer name matches on its first eight. The scan ends at the
// first header that cannot be read, and *out is then left alone.
int32_t FindCoffSectionByName(CoffSectionHeader *out, uint32_t header_size, const char *name)
{
    CoffSectionHeader h;
    for (uint32_t i = 0; ReadCoffSectionHeader(&h, header_size, i); ++i) {
        if (std::strncmp(h.s_name, name, 8) == 0) {
            *out = h;
            return 1;
        }
    }
    return 0;
}

bool IsCoffTextSection(const CoffSectionHeader &h)
{
    return NameIs(h.s_name, ".text", 8) || NameIs(h.s_name, ".init", 8) ||
           (h.s_flags & COFF_STYP_TEXT) != 0;
}

// Either a listed name or a flag is enough, so a section called ".data" counts even when its flags
// do not say so.
bool IsCoffDataSection(const CoffSectionHeader &h)
{
    static const char *const kNames[] = {".sdata", ".rdata", ".data", ".lit4",
                                         ".lit8",  ".sbss",  ".bss"};
    for (const char *n : kNames) {
        if (NameIs(h.s_name, n, 8))
            return true;
    }
    return (h.s_flags & (COFF_STYP_DATA | COFF_STYP_BSS)) != 0;
}

// Loads the sections in header order. A refused section ends the load before it is recorded, but
// the sections loaded before it stay in memory and in the image list.
int32_t loadtdb(void)
{
    for (uint32_t i = 0; i < coff_file_header.f_nscns; ++i) {
        CoffSectionHeader h;
        if (!ReadCoffSectionHeader(&h, coff_header_size, i))
            SimInternalError("section #%d lies past the end of the file",
                             static_cast<int32_t>(i));
        if (DebugFlag(11))
            PrintSectionHeader(i, h);
        const uint32_t addr = CoffLoadAddress(h);
        // Goes by the flag alone, so a section that is text only by its name adds no region to the
        // profile.
        if (DBPActive() && (h.s_flags & COFF_STYP_TEXT))
            DBPAddRegion(addr, h.s_size);
        uint32_t end = addr;
        if (!CopyCoffSection(i, h, addr, &end))
            return 0;
        // Stack sections are copied like the others but kept out of the image list. The last
        // argument is true for sections that are not text.
        if (!NameIs(h.s_name, ".stack", 8) && !NameIs(h.s_name, ".istack", 8))
            AddImageSection(addr, h.s_size, !IsCoffTextSection(h));
        SpecialCoffSection(h, addr, end);
    }
    return 1;
}

// The names and the array are released by different functions, matching how each was allocated.
// Resetting the pointer and count makes a second call harmless.
void FreeCoffSymbols(void)
{
    for (int32_t i = 0; i < coff_symbol_count; ++i)
        gen_free_hook(coff_symbols[i].name);
    std::free(coff_symbols);
    coff_symbols = nullptr;
    coff_symbol_count = 0;
}

// The old table is dropped first in all cases, so a file without symbols leaves an empty table and
// not the previous file's.
void LoadCoffSymbols(void)
{
    FreeCoffSymbols();
    if (object_summary.symbol_table_size != 0)
        readsymbols();
}

int32_t FindCoffSymbol(const char *name, uint32_t *value)
{
    // A null name ends the loop at once and gives 0; *value is written only on a match.
    for (int32_t i = 0; name && i < coff_symbol_count; ++i) {
        if (std::strcmp(coff_symbols[i].name, name) == 0) {
            *value = coff_symbols[i].value;
            return 1;
        }
    }
    return 0;
}

const char *CoffSymbolAt(uint32_t address, const char *fallback)
{
    for (int32_t i = 0; i < coff_symbol_count; ++i) {
        // The returned name belongs to the table and is valid only until FreeCoffSymbols or the
        // next LoadCoffSymbols.
        if (coff_symbols[i].kind == 4 && coff_symbols[i].value == address)
            return coff_symbols[i].name;
    }
    return fallback;
}

const char *CoffSymbolAtOrEnd(uint32_t address, const char *fallback)
{
    for (int32_t i = 0; i < coff_symbol_count; ++i) {
        const CoffSymbol &s = coff_symbols[i];
        if ((s.kind == 4 && s.value == address) || s.kind == 8)
            return s.name;
    }
    return fallback;
}

int32_t SymbolValueLookup(const char *name, uint32_t *value)
{
    return LoadedFileIsCoff() ? FindCoffSymbol(name, value) : 0;
}

int64_t SymbolValue(const char *name)
{
    uint32_t value = 0;
    // The 64-bit result keeps a symbol worth 0xFFFFFFFF, returned as 4294967295, apart from the -1
    // for no symbol.
    return SymbolValueLookup(name, &value) ? int64_t{value} : -1;
}

const char *SymbolAtAddress(uint32_t address, const char *fallback)
{
    return LoadedFileIsCoff() ? CoffSymbolAt(address, fallback) : nullptr;
}

const char *SymbolAtAddressOrEnd(uint32_t address, const char *fallback)
{
    return LoadedFileIsCoff() ? CoffSymbolAtOrEnd(address, fallback) : nullptr;
}
