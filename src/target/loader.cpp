// The program loader.
#include "target/loader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "objfile/volcheck.h"
#include "sim/blockcov.h"
#include "sim/cosim.h"
#include "sim/dbprofile.h"
#include "sim/decodecache.h"
#include "sim/hostlink.h"
#include "sim/loaderops.h"
#include "sim/simerror.h"
#include "sim/simexec.h"
#include "sim/simfaults.h"
#include "sim/simstate.h"
#include "sim/simsupport.h"
#include "target/coffload.h"
#include "target/kernelimage.h"
#include "target/objtable.h"
#include "target/pagestore.h"
#include "target/simmemory.h"

ObjectSummary object_summary;
ElfLoadHeader elf_load_header;
ArmProcessorSettings arm_processor_settings = {-1, 0, 0, 0};
LoaderProcessorOps loader_processor_ops = {};
ExecutableRange *executable_ranges = nullptr;
int32_t executable_range_count = 0;
DemandLoadEntry *demand_load_entries = nullptr;
int32_t demand_load_count = 0;
int32_t current_object_file = -1;

namespace {

constexpr uint64_t kAbsolute = 0x400;
constexpr uint32_t kLoadableSegment = 1;  // PT_LOAD
constexpr uint32_t kThreadLocalSegment = 7;  // PT_TLS
int32_t executable_range_capacity = 0;
int32_t demand_load_capacity = 0;

bool IsAbsolute(const Elf64_Shdr &s)
{
    return (s.sh_flags & kAbsolute) != 0;
}

// Sections whose bytes come from the file: every allocated one that has
// contents (code, data, constructor tables, unwind tables, notes).
bool HasFileContents(const Elf64_Shdr &s)
{
    return s.sh_type != SHT_NULL && s.sh_type != SHT_NOBITS;
}

bool IsLoadable(const Elf64_Shdr &s)
{
    return (s.sh_flags & SHF_ALLOC) != 0 && s.sh_type != SHT_NULL;
}

// A path that exists and names no regular file: a named pipe would block
// the simulator on opening until someone writes to it, a directory or a
// device reads as nonsense. Such a path is refused as one that cannot be
// opened.
bool IsNotRegularFile(const char *path)
{
    gen_statbuf st;
    return gen_vp_stat(path, &st) == 0 && (st.mode & S_IFMT) != S_IFREG;
}

// Why the program file cannot be opened, and what to give instead.
void HintForOpenFailure(const char *path)
{
    gen_statbuf st;
    const std::string shown = gen_excerpt(path);
    const char *named = shown.c_str();
    if (gen_vp_stat(path, &st) != 0) {
        const int failure = errno;
        if (!*path)
            SimHint("no file was named: give the path of the program's ELF file");
        else if (failure != ENOENT)
            SimHint("%s: %s", named, std::strerror(failure));
        else if (path[0] == '/')
            SimHint("there is no file %s: give the path of the program's ELF file", named);
        else
            SimHint("there is no file %s in %s: give the path of the program's ELF file", named,
                    gen_getcwd());
    } else if ((st.mode & S_IFMT) == S_IFDIR) {
        SimHint("%s is a directory: give the path of the program's ELF file in it", named);
    } else if ((st.mode & S_IFMT) != S_IFREG) {
        SimHint("%s is not a regular file: give the path of the program's ELF file", named);
    } else if (access(path, R_OK) != 0) {
        SimHint("%s: %s", named, std::strerror(errno));
    }
}

void ReportOpenFailure(const char *path)
{
    const std::string text = "sim:: error opening file: " + gen_excerpt(path) + "\n";
    if (sim_state.debugger_connected)
        DbservMessage(text.c_str());
    else
        std::fputs(text.c_str(), stderr);
    HintForOpenFailure(path ? path : "");
}

// The address a section is loaded at, after the PIC and PID bases.
uint64_t LoadAddress(const Elf64_Shdr &s)
{
    uint64_t addr = s.sh_addr;
    const bool write = (s.sh_flags & SHF_WRITE) != 0;
    const bool exec = (s.sh_flags & SHF_EXECINSTR) != 0;
    if (PicBaseApplies() && !IsAbsolute(s) && (exec || !write))
        addr = sim_loader.pic_base + s.sh_addr;
    if (PidBaseApplies() && !IsAbsolute(s) && !exec && write)
        addr = sim_loader.pid_base + s.sh_addr;
    return addr;
}

// Every section the load will read, checked against the file and the
// address space before anything is copied.
void CheckSectionsFit(const SectionNameTable &names, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        Elf64_Shdr s;
        if (!GetElfSectionHeader(i, &s)) {
            std::fprintf(stderr, "Unreadable section #%d in file\n", static_cast<int32_t>(i));
            gen_exit_hook(1);
            std::exit(1);
        }
        const char *name = names.at(s.sh_name);
        if (!name)
            SimInternalError("section #%d has no name in the section name table",
                             static_cast<int32_t>(i));
        const bool read_here = (IsLoadable(s) && HasFileContents(s)) ||
                               std::strcmp(name, ".qvxvoltag") == 0 ||
                               std::strcmp(name, ".qvxvolinfo") == 0;
        if (read_here && s.sh_size > ObjectFileBytesAfter(current_object_file, s.sh_offset))
            SimInternalError("section #%d (%s) extends past the end of the file",
                             static_cast<int32_t>(i), gen_excerpt(name).c_str());
        if (IsLoadable(s)) {
            uint64_t addr = LoadAddress(s);
            if (addr > 0xFFFFFFFFull || s.sh_size > 0x100000000ull - addr)
                SimInternalError("section #%d (%s) does not fit the 32-bit address space",
                                 static_cast<int32_t>(i), gen_excerpt(name).c_str());
        }
    }
}

void AppendDemandEntry(uint64_t start, uint64_t size, uint64_t offset)
{
    if (demand_load_count == demand_load_capacity) {
        int32_t grown = demand_load_capacity ? demand_load_capacity * 2 : 64;
        demand_load_entries = static_cast<DemandLoadEntry *>(SimRealloc(
            demand_load_entries, sizeof(DemandLoadEntry) * static_cast<size_t>(grown),
            "loadELFsections"));
        demand_load_capacity = grown;
    }
    const char *name = ObjectFileName(current_object_file);
    demand_load_entries[demand_load_count++] = {gen_strdup(name ? name : ""), start, size, offset};
    page_store_devices.DemandLoadPage = DemandLoadPage;
}

// A new program's pages load from its own file: the entries of the program
// loaded before it, and of its modules, go.
void ClearDemandEntries(void)
{
    for (int32_t i = 0; i < demand_load_count; ++i)
        gen_free_hook(demand_load_entries[i].file_name);
    demand_load_count = 0;
}

// Copies (or clears) one section into simulated memory; returns where the
// load ended, or all ones when co-simulation refused it.
uint64_t CopySection(const Elf64_Shdr &s, uint64_t addr, bool skip_inner_pages)
{
    const uint64_t page = static_cast<uint32_t>(GetPageSize());
    uint64_t remaining = s.sh_size;
    uint64_t position = s.sh_offset;
    FILE *f = ObjectFileStream(current_object_file);
    const uint8_t fill = DebugFlag(136) ? 0xBF : 0;
    while (remaining > 0) {
        if (s.sh_type == SHT_NOBITS && !DebugFlag(142) && addr % page == 0 && remaining >= page) {
            // Whole pages of a zero-filled section come into being when
            // touched: a huge .bss costs nothing until the program uses it.
            const uint64_t whole = remaining / page * page;
            ZeroFillWholePages(static_cast<uint32_t>(addr), whole, fill);
            addr += whole;
            remaining -= whole;
            continue;
        }
        uint8_t *data = DebugFlag(114) ? GetOrAllocatePage(static_cast<uint32_t>(addr))
                                       : AllocatePage(addr);
        uint64_t in_page = addr % page;
        uint64_t chunk = page - in_page;
        if (chunk > remaining)
            chunk = remaining;
        if (s.sh_type == SHT_NOBITS && DebugFlag(142))
            break;
        if (!data)
            SysPanic("section read error loadELFsections()");
        if (s.sh_type != SHT_NOBITS && !sim_state.opts.cosim_active) {
            if (gen_fseek64(f, static_cast<int64_t>(position), SEEK_SET) != 0 ||
                std::fread(data + in_page, 1, chunk, f) != chunk)
                SysPanic("section read error loadELFsections()");
            MarkPageWritten(data);
        } else if (s.sh_type != SHT_NOBITS) {
            uint8_t *buffer = static_cast<uint8_t *>(std::malloc(chunk));
            if (!buffer || gen_fseek64(f, static_cast<int64_t>(position), SEEK_SET) != 0 ||
                std::fread(buffer, 1, chunk, f) != chunk)
                SysPanic("section read error (loadELFsections())");
            int32_t accepted = CosimLoadSection(addr, buffer, static_cast<uint32_t>(chunk));
            std::free(buffer);
            if (accepted != 1)
                return ~0ull;
        } else {
            std::memset(data + in_page, fill, chunk);
        }
        addr += chunk;
        position += chunk;
        remaining -= chunk;
        if (skip_inner_pages) {
            uint64_t whole = remaining / page;
            addr += whole * page;
            position += whole * page;
            remaining -= whole * page;
        }
    }
    return addr;
}

// Debug flag 11: the file header as read.
void PrintElfHeader(const Elf64_Ehdr &h)
{
    char entry[32], phoff[32], shoff[32];
    gen_str64(entry, static_cast<int64_t>(h.e_entry), 'x');
    gen_str64(phoff, static_cast<int64_t>(h.e_phoff), 'x');
    gen_str64(shoff, static_cast<int64_t>(h.e_shoff), 'x');
    std::fprintf(stderr, "ELF File header information:\n");
    std::fprintf(stderr, "\te_ident     : \"");
    for (uint32_t i = 0; i < EI_NIDENT; ++i) {
        unsigned char c = h.e_ident[i];
        std::fputc(c >= 0x20 && c < 0x7F ? c : '.', stderr);
    }
    std::fprintf(stderr, "\"\n");
    std::fprintf(stderr, "\te_type      : %d\n", h.e_type);
    std::fprintf(stderr, "\te_machine   : 0x%x\n", h.e_machine);
    std::fprintf(stderr, "\te_version   : 0x%08x\n", h.e_version);
    std::fprintf(stderr, "\te_entry     : 0x%s\n", entry);
    std::fprintf(stderr, "\te_phoff     : 0x%s\n", phoff);
    std::fprintf(stderr, "\te_shoff     : 0x%s\n", shoff);
    std::fprintf(stderr, "\te_flags     : 0x%08x\n", h.e_flags);
    std::fprintf(stderr, "\te_ehsize    : 0x%08x\n", h.e_ehsize);
    std::fprintf(stderr, "\te_phentsize : 0x%08x\n", h.e_phentsize);
    std::fprintf(stderr, "\te_phnum     : 0x%08x\n", h.e_phnum);
    std::fprintf(stderr, "\te_shentsize : 0x%08x\n", h.e_shentsize);
    std::fprintf(stderr, "\te_shnum     : 0x%08x\n", h.e_shnum);
    std::fprintf(stderr, "\te_shstrndx  : 0x%08x\n", h.e_shstrndx);
}

template <typename T>
void SetSetting(T *slot, T value)
{
    if (*slot != value) {
        *slot = value;
        sim_loader.variant_changed = true;
    }
}

void ApplyArmFlags(uint32_t flags)
{
    ArmProcessorSettings &p = arm_processor_settings;
    const bool eabi = (flags & 0xFF000000u) != 0;
    const int32_t architecture = eabi ? -1 : static_cast<int32_t>((flags >> 8) & 0xFF) - 1;
    SetSetting(&p.architecture, architecture);
    if (eabi || architecture != -1) {
        SetSetting<uint8_t>(&p.be8, (flags >> 22) & 1);
        if (flags & 0x400000)
            SetSetting<uint32_t>(&p.feature_mask, p.feature_mask | 2);
        SetSetting<uint32_t>(&p.flag_word, flags & 0x0FFF0000u);
    }
}

// After the sections: arm barrier testing at the program's main.
void ArmBarrierTests(const Elf64_Shdr *symtab)
{
    const char *wanted = sim_loader.opd_present ? ".main" : "main";
    bool armed = false;
    Elf64_Shdr strings;
    if (symtab && GetElfSectionHeader(symtab->sh_link, &strings)) {
        FILE *f = ObjectFileStream(current_object_file);
        const int32_t cls = elf_load_header.elf_class;
        const uint64_t entsize = symtab->sh_entsize ? symtab->sh_entsize : (cls == 64 ? 24 : 16);
        const uint64_t count = symtab->sh_size / entsize;
        Elf64_Sym *syms =
            count ? genelf_readsymbols(f, nullptr, count, symtab->sh_offset, entsize, cls) : nullptr;
        char *text = nullptr;
        if (syms && strings.sh_size &&
            strings.sh_size <= ObjectFileBytesAfter(current_object_file, strings.sh_offset)) {
            gen_fseek64(f, static_cast<int64_t>(strings.sh_offset), SEEK_SET);
            text = static_cast<char *>(genelf_read_block(f, nullptr, strings.sh_size));
        }
        SectionNameTable table{text, text ? strings.sh_size : 0};
        for (uint64_t i = 0; text && i < count && !armed; ++i) {
            const char *name = table.at(syms[i].st_name);
            if (name && gen_strequal(name, wanted)) {
                barriertest_set_start(sim_loader.pic_base + syms[i].st_value, 0);
                armed = true;
            }
        }
        gen_free_hook(syms);
        gen_free_hook(text);
    }
    if (!armed)
        gen_error("couldn't find address of main; disabling barriertest\n");
}

// newlib's semihosting start-up (the crt0 of rdimon.specs, in every
// multilib) asks SYS_HEAPINFO for its stack before it sets any and defines
// both its entry _mainCRTStartup and __stack_base__, the word of the
// answer's block that it takes the stack from. newlib's other start-ups
// define the entry alone and take no stack from the simulator.
constexpr const char *kNewlibStartupSymbols[] = {"_mainCRTStartup", "__stack_base__"};

// A field of a symbol table entry in the file's byte order.
uint64_t EntryField(const uint8_t *entry, uint32_t at, uint32_t bytes)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t from = working_byte_order == 1 ? i : bytes - 1 - i;
        value = value << 8 | entry[at + from];
    }
    return value;
}

// What the symbol table shows of the program's start-up: newlib's
// semihosting start-up where it defines both of its symbols, else one of
// the program's own. The table and its names are read within the file
// (the names whole, the entries a slice at a time); one that does not fit
// in the file, or whose entries are too short, shows a start-up of the
// program's own.
ProgramStartup StartupInSymbols(const Elf64_Shdr &symtab)
{
    const bool wide = elf_load_header.elf_class == 64;
    const uint64_t least = wide ? 24 : 16;
    const uint64_t entsize = symtab.sh_entsize ? symtab.sh_entsize : least;
    Elf64_Shdr strings;
    if (entsize < least || !GetElfSectionHeader(symtab.sh_link, &strings) ||
        symtab.sh_size > ObjectFileBytesAfter(current_object_file, symtab.sh_offset) ||
        strings.sh_size > ObjectFileBytesAfter(current_object_file, strings.sh_offset) ||
        symtab.sh_offset > INT64_MAX || strings.sh_offset > INT64_MAX)
        return ProgramStartup::kOwn;
    std::vector<char> text(strings.sh_size);
    if (ReadObjectAt(current_object_file, text.data(), text.size(),
                     static_cast<int64_t>(strings.sh_offset)) != text.size())
        return ProgramStartup::kOwn;
    const SectionNameTable names{text.data(), text.size()};
    const uint32_t index_at = wide ? 6 : 14;  // st_shndx
    const uint64_t count = symtab.sh_size / entsize;
    const uint64_t slice = std::max<uint64_t>(1, (64u << 10) / entsize);
    std::vector<uint8_t> entries;
    bool found[std::size(kNewlibStartupSymbols)] = {};
    for (uint64_t first = 0; first < count; first += slice) {
        const uint64_t n = std::min(slice, count - first);
        entries.resize(n * entsize);
        if (ReadObjectAt(current_object_file, entries.data(), entries.size(),
                         static_cast<int64_t>(symtab.sh_offset + first * entsize)) !=
            entries.size())
            return ProgramStartup::kOwn;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t *entry = entries.data() + i * entsize;
            if (EntryField(entry, index_at, 2) == 0)  // undefined
                continue;
            const char *name = names.at(static_cast<uint32_t>(EntryField(entry, 0, 4)));
            for (size_t k = 0; name && k < std::size(kNewlibStartupSymbols); ++k)
                found[k] = found[k] || std::strcmp(name, kNewlibStartupSymbols[k]) == 0;
        }
    }
    for (bool f : found) {
        if (!f)
            return ProgramStartup::kOwn;
    }
    return ProgramStartup::kNewlibSemihosting;
}

// Where a segment's bytes go besides its virtual address. A loadable
// segment whose physical address differs from its virtual one is stored
// there on a board: a ROM image's initialised data, or its code that runs
// from RAM, lies in flash at its load address, and the image's start-up
// copies it to RAM. Its file bytes (the memory size beyond them is .bss,
// which flash does not hold) go to the physical address too, moved as far
// as the PIC base moves the code they lie with, unless that range would
// overwrite part of the image or of another segment: then the copy is left
// out with one line, which fails nothing. A copy is part of the image for what must stay out of it,
// and under ROM protection it is read-only, as flash is. The sections of
// such a segment, code included, are what the start-up writes: RAM, which
// no ROM protection covers.
class PhysicalCopies {
public:
    // earlier: how many of ImageSections() were there before this file's
    // load (a module's program).
    PhysicalCopies(const SectionNameTable &names, size_t earlier)
        : names_(names), earlier_(earlier)
    {
    }

    // Reads the segment table, before the sections are loaded, so that
    // their protection can ask RunsFromACopy.
    void ReadTable()
    {
        if (elf_load_header.header.e_phnum == 0 || !ReadSegments())
            return;
        // A toolchain that has no physical addresses to give leaves them 0
        // in every segment: nothing is stored anywhere else.
        for (const Elf64_Phdr &p : segments_)
            any_physical_ = any_physical_ || (p.p_type == kLoadableSegment && p.p_paddr != 0);
    }

    // Whether the bytes of section s (one with file contents) are a copy
    // that the start-up makes from the segment's physical address.
    // Only a copy that is written counts (Plan): where it is left out, the
    // section's bytes are only where they run.
    bool RunsFromACopy(const Elf64_Shdr &s) const
    {
        for (uint32_t i = 0; i < planned_.size(); ++i) {
            const Elf64_Phdr &p = segments_[i];
            if (planned_[i] && s.sh_addr >= p.p_vaddr && s.sh_size <= p.p_filesz &&
                s.sh_addr - p.p_vaddr <= p.p_filesz - s.sh_size)
                return true;
        }
        return false;
    }

    // Decides, before the sections are loaded, which segments' copies are
    // written (RunsFromACopy asks), and says why each other one is left
    // out.
    void Plan()
    {
        if (!any_physical_)
            return;
        // An executable has a handful of segments; a table of thousands is
        // a damaged or hostile file, and each copy is checked against every
        // range of the image.
        if (segments_.size() > kMostSegments) {
            SimPrintError(("sim:: warning: the program header table holds " +
                           std::to_string(segments_.size()) + " entries, more than the " +
                           std::to_string(kMostSegments) +
                           " of an executable, so no segment is also written at its physical "
                           "address; the file is damaged\n")
                              .c_str());
            return;
        }
        NoteSections();
        NoteTakenRanges();
        planned_.assign(segments_.size(), false);
        for (uint32_t i = 0; i < segments_.size(); ++i) {
            const Elf64_Phdr &p = segments_[i];
            if (!Copied(p))
                continue;
            if (p.p_filesz > ObjectFileBytesAfter(current_object_file, p.p_offset)) {
                Leave(i, "its " + Hex(p.p_filesz) + " file bytes at offset " + Hex(p.p_offset) +
                             " run past the end of the file, which is damaged");
                continue;
            }
            const uint64_t at = p.p_paddr + CopyOffset();
            if (at > 0xFFFFFFFFull || p.p_filesz > 0x100000000ull - at) {
                Leave(i, "its " + Hex(p.p_filesz) + " file bytes from " + Hex(at) +
                             " do not fit the 32-bit address space");
                continue;
            }
            if (const Taken *taken = Overlap(i)) {
                Leave(i, "that range overlaps " + taken->what + " at " +
                             Range(taken->start, taken->end));
                continue;
            }
            planned_[i] = true;
        }
        CountLeftOut();
    }

    // Writes the copies Plan decided on. False when co-simulation refused
    // one.
    bool Place()
    {
        for (uint32_t i = 0; i < planned_.size(); ++i) {
            if (!planned_[i])
                continue;
            const Elf64_Phdr &p = segments_[i];
            const uint64_t at = p.p_paddr + CopyOffset();
            Elf64_Shdr bytes = {};
            bytes.sh_type = SHT_PROGBITS;
            bytes.sh_offset = p.p_offset;
            bytes.sh_size = p.p_filesz;
            const bool skip_inner = DebugFlag(DF_demand_alloc_data);
            if (skip_inner)
                AppendDemandEntry(at, p.p_filesz, p.p_offset);
            if (CopySection(bytes, at, skip_inner) == ~0ull)
                return false;
            // The bytes are the program's as the board stores them: no
            // argument block below the initial stack pointer may overwrite
            // them before the start-up copies them, nor the heap begin
            // under them, nor a store of the program change them.
            AddImageSection(at, p.p_filesz, false);
            if (DebugFlag(75))
                AddRomRegion(static_cast<uint32_t>(elf_load_header.elf_class), at, p.p_filesz);
        }
        return true;
    }

private:
    struct Taken {
        uint64_t start;
        uint64_t end;  // one past the last byte
        std::string what;
        int64_t segment;  // the segment whose range it is, -1 for a section
        bool physical;    // the segment's physical range, not its virtual one
    };
    // A section that takes memory: its link-time range and how far the
    // bases move it.
    struct Placed {
        uint64_t start;
        uint64_t end;
        uint64_t offset;
        std::string what;
    };
    // How far a segment's sections move, where they all move alike
    // (together).
    struct Move {
        bool together = true;
        uint64_t offset = 0;
    };

    static std::string Hex(uint64_t value)
    {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
        return text;
    }
    static std::string Range(uint64_t start, uint64_t end) { return Hex(start) + "-" + Hex(end); }
    // One past the last byte of size bytes from start; a 64-bit file's
    // range that would wrap ends at the top.
    static uint64_t End(uint64_t start, uint64_t size)
    {
        return size > ~0ull - start ? ~0ull : start + size;
    }

    // The copies lie in flash with the program's code and constants, and a
    // start-up finds them from its code: they move as far as the PIC base
    // moves the code, whatever base moves the sections they are copied to.
    static uint64_t CopyOffset()
    {
        return PicBaseApplies() ? sim_loader.pic_base : 0;
    }

    static bool Copied(const Elf64_Phdr &p)
    {
        return p.p_type == kLoadableSegment && p.p_filesz != 0 && p.p_paddr != p.p_vaddr;
    }

    bool ReadSegments()
    {
        const Elf64_Ehdr &h = elf_load_header.header;
        const uint32_t entry = elf_load_header.elf_class == 64 ? 56 : 32;
        const uint64_t table = uint64_t(h.e_phnum) * h.e_phentsize;
        if (h.e_phentsize != entry ||
            table > ObjectFileBytesAfter(current_object_file, h.e_phoff)) {
            SimPrintError(("sim:: warning: the program header table (" +
                           std::to_string(h.e_phnum) + " entries of " +
                           std::to_string(h.e_phentsize) + " bytes at offset " + Hex(h.e_phoff) +
                           ") cannot be read, so no segment is also written at its physical "
                           "address; the file is damaged\n")
                              .c_str());
            return false;
        }
        segments_.resize(h.e_phnum);
        if (!genelf_readprogheaders(ObjectFileStream(current_object_file), segments_.data(),
                                    h.e_phnum, h.e_phoff, h.e_phentsize,
                                    elf_load_header.elf_class)) {
            segments_.clear();
            return false;
        }
        return true;
    }

    // A thread-local .bss (zero-filled, within the thread-local segment)
    // takes no memory of its own: its address only places it in each
    // thread's block, and what the linker puts after the template (in
    // flash, the load address of .data) lies at that address too.
    bool TakesNoMemory(const Elf64_Shdr &s) const
    {
        if (s.sh_type != SHT_NOBITS)
            return false;
        for (const Elf64_Phdr &p : segments_) {
            if (p.p_type == kThreadLocalSegment && s.sh_addr >= p.p_vaddr &&
                s.sh_size <= p.p_memsz && s.sh_addr - p.p_vaddr <= p.p_memsz - s.sh_size)
                return true;
        }
        return false;
    }

    // The sections that take memory, and how far the bases move each
    // segment's.
    void NoteSections()
    {
        const Elf64_Ehdr &h = elf_load_header.header;
        for (uint32_t i = 0; i < h.e_shnum; ++i) {
            Elf64_Shdr s;
            if (!GetElfSectionHeader(i, &s) || !IsLoadable(s) || s.sh_size == 0 ||
                TakesNoMemory(s))
                continue;
            const char *name = names_.at(s.sh_name);
            placed_.push_back({s.sh_addr, End(s.sh_addr, s.sh_size), LoadAddress(s) - s.sh_addr,
                               "section #" + std::to_string(i) + " (" +
                                   gen_excerpt(name ? name : "") + ")"});
        }
        moves_.resize(segments_.size());
        for (uint32_t i = 0; i < segments_.size(); ++i) {
            const Elf64_Phdr &p = segments_[i];
            if (p.p_type != kLoadableSegment)
                continue;
            const Placed *first = nullptr;
            for (const Placed &s : placed_) {
                if (s.start < p.p_vaddr || s.end > End(p.p_vaddr, p.p_memsz))
                    continue;
                if (!first) {
                    first = &s;
                    moves_[i].offset = s.offset;
                } else if (s.offset != first->offset) {
                    moves_[i].together = false;
                    break;
                }
            }
        }
    }

    // What a copy must stay out of: the image's sections as loaded (and,
    // for a module, the program's), each segment's virtual range as the
    // bases move it (a segment whose sections move apart has only theirs)
    // and every other copy's physical one.
    void NoteTakenRanges()
    {
        for (const Placed &s : placed_)
            taken_.push_back({s.start + s.offset, End(s.start + s.offset, s.end - s.start),
                              s.what, -1, false});
        for (const ImageSection &s : ImageSections().first(earlier_))
            taken_.push_back({s.start, s.end, "a section of the program", -1, false});
        for (uint32_t i = 0; i < segments_.size(); ++i) {
            const Elf64_Phdr &p = segments_[i];
            if (p.p_type != kLoadableSegment)
                continue;
            const std::string segment = "segment #" + std::to_string(i);
            const uint64_t offset = moves_[i].offset;
            if (p.p_memsz != 0 && moves_[i].together)
                taken_.push_back({p.p_vaddr + offset, End(p.p_vaddr + offset, p.p_memsz), segment,
                                  i, false});
            if (Copied(p))
                taken_.push_back({p.p_paddr + CopyOffset(), End(p.p_paddr + CopyOffset(), p.p_filesz),
                                  "the physical address of " + segment, i, true});
        }
    }

    const Taken *Overlap(uint32_t index) const
    {
        const Elf64_Phdr &p = segments_[index];
        const uint64_t at = p.p_paddr + CopyOffset();
        const uint64_t start = at, end = End(at, p.p_filesz);
        for (const Taken &t : taken_) {
            const bool own_copy = t.physical && t.segment == index;
            if (!own_copy && t.start < end && start < t.end)
                return &t;
        }
        return nullptr;
    }

    void Leave(uint32_t index, const std::string &why,
               const char *remedy = "a load address outside the program's sections and "
                                    "segments gives its bytes a place there")
    {
        // A damaged file may leave out every copy: the first few say why,
        // one more line counts the rest.
        if (++left_out_ > kMostLeftOutLines)
            return;
        const Elf64_Phdr &p = segments_[index];
        // Where the bases move the segment, the ranges they move it to.
        const uint64_t offset = moves_[index].together ? moves_[index].offset : 0;
        const uint64_t virt = p.p_vaddr + offset, phys = p.p_paddr + CopyOffset();
        SimPrintError(("sim:: warning: segment #" + std::to_string(index) + " (" +
                       Range(virt, End(virt, p.p_memsz)) +
                       ") is not also written at its physical address " +
                       Range(phys, End(phys, p.p_filesz)) + ": " + why + "; " +
                       remedy + "\n")
                          .c_str());
    }

    void CountLeftOut() const
    {
        if (left_out_ > kMostLeftOutLines)
            SimPrintError(("sim:: warning: " + std::to_string(left_out_ - kMostLeftOutLines) +
                           " more segments are not also written at their physical addresses\n")
                              .c_str());
    }

    static constexpr uint32_t kMostSegments = 1024;
    static constexpr uint32_t kMostLeftOutLines = 8;
    const SectionNameTable &names_;
    const size_t earlier_;
    std::vector<Elf64_Phdr> segments_;
    bool any_physical_ = false;
    // Which segments' copies are written (Plan).
    std::vector<bool> planned_;
    std::vector<Placed> placed_;
    std::vector<Move> moves_;
    std::vector<Taken> taken_;
    uint32_t left_out_ = 0;
};

} // namespace

const char *ElfMachineKindName(uint32_t machine)
{
    static const struct {
        uint32_t machine;
        const char *name;
    } kNames[] = {
        {2, "SPARC"},          {3, "Intel x86"},   {4, "MC68000"},     {6, "Intel 486"},
        {8, "MIPS R2000/R3000"}, {20, "Power PC"}, {21, "Power PC 64"}, {40, "ARM"},
        {42, "SH"},            {43, "SPARC"},      {50, "IA-64"},      {62, "AMD x86_64"},
        {183, "ARM64"},        {243, "RISC-V"},
    };
    for (const auto &k : kNames) {
        if (k.machine == machine)
            return k.name;
    }
    return "";
}

uint32_t ProgramStartAddress(bool *thumb)
{
    const uint64_t entry = object_summary.entry + sim_loader.pic_base;
    if (thumb)
        *thumb = (entry & 1) != 0;
    return static_cast<uint32_t>(entry & ~1ull);
}

namespace {

bool InExecutableRange(uint64_t address)
{
    for (int32_t i = 0; i < executable_range_count; ++i) {
        const ExecutableRange &r = executable_ranges[i];
        if (address >= r.start && address - r.start < r.size)
            return true;
    }
    return false;
}

// Code or constants of the image: what no stack pointer points into.
bool InReadOnlyImage(uint64_t address)
{
    if (InExecutableRange(address))
        return true;
    for (const ImageSection &s : ImageSections()) {
        if (!s.writable && address >= s.start && address < s.end)
            return true;
    }
    return false;
}

// Whether the first words of memory at address 0 (bytes) are those of a
// microcontroller's vector table: an initial stack pointer outside the
// image's code and constants, then a Thumb address in its code.
bool IsVectorAddressTable(const uint8_t *bytes, uint32_t *sp, uint32_t *reset)
{
    *sp = static_cast<uint32_t>(EntryField(bytes, 0, 4));
    *reset = static_cast<uint32_t>(EntryField(bytes, 4, 4));
    return *sp != 0 && *sp % 4 == 0 && !InReadOnlyImage(*sp) && (*reset & 1) != 0 &&
           InExecutableRange(*reset & ~1u);
}

}  // namespace

uint32_t CopyLoadedVectorAddressTable(uint8_t *bytes, uint32_t size)
{
    uint32_t sp = 0, reset = 0;
    if (size < 8)
        return 0;
    const uint32_t copied = CopyFromPresentPages(0, bytes, size);
    return copied >= 8 && IsVectorAddressTable(bytes, &sp, &reset) ? copied : 0;
}

void WarnOfVectorTableRunAsCode(const char *model)
{
    // Only the ROM options start at 0 without the entry; -cosim and kernel
    // images set that start of their own.
    const char *option = sim_state.opts.second_rom_entry ? "-rom2"
                         : sim_state.opts.romboot_mode   ? "-romboot"
                                                         : "-rom";
    if (!sim_state.reset_start || sim_state.use_entry || sim_state.opts.cosim_requested ||
        DebugFlag(67))
        return;
    uint8_t bytes[8];
    if (CopyFromPresentPages(0, bytes, sizeof bytes) != sizeof bytes)
        return;
    uint32_t sp = 0, reset = 0;
    if (!IsVectorAddressTable(bytes, &sp, &reset))
        return;
    bool thumb = false;
    const uint32_t entry = ProgramStartAddress(&thumb);
    char line[512];
    std::snprintf(line, sizeof line,
                  "sim:: warning: %s runs the vector table at address 0 as code: the %s model "
                  "takes exceptions as the other ARM models do, not an initial stack pointer "
                  "(0x%x) and a reset address (0x%x) from the table; -rom_use_entry starts the "
                  "program at its entry (0x%x) instead\n",
                  option, model ? model : "", sp, reset, entry | (thumb ? 1u : 0u));
    SimPrintError(line);
}

void MarkNoObjectFileOpen(void)
{
    if (current_object_file >= 0)
        CloseObjectFile(current_object_file);
    current_object_file = -1;
}

void EndianMismatchPanic(const char *path)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "SIMULATOR error - Endian of target does not match that of new module (%s)\n",
                  gen_excerpt(path).c_str());
    SysPanic(text);
}

void RecordExecutableRange(uint64_t start, uint32_t size, bool add_to_profile)
{
    if (add_to_profile)
        DBPAddRegion(start, size);
    DBPNoteLoadedRange(start, size);
    if (executable_ranges && executable_range_count < executable_range_capacity)
        executable_ranges[executable_range_count++] = {start, size};
}

// A section chosen with "-cov" gets its bounds and its bytes as loaded, for
// the executed-word record and the verification file.
static void NoteCoverageSection(const char *name, const Elf64_Shdr &s, uint64_t addr)
{
    if (!IsCoverageSection(name) || s.sh_size > 0xFFFFFFFFull ||
        (s.sh_type != SHT_NOBITS &&
         s.sh_size > ObjectFileBytesAfter(current_object_file, s.sh_offset)))
        return;
    const uint32_t size = static_cast<uint32_t>(s.sh_size);
    uint8_t *bytes = static_cast<uint8_t *>(std::calloc(size ? size : 1, 1));
    if (!bytes)
        return;
    if (s.sh_type != SHT_NOBITS) {
        FILE *f = ObjectFileStream(current_object_file);
        if (!f || gen_fseek64(f, static_cast<int64_t>(s.sh_offset), SEEK_SET) != 0 ||
            std::fread(bytes, 1, size, f) != size)
            std::memset(bytes, 0, size);
    }
    SetCoverageRegionBounds(name, static_cast<uint32_t>(addr), size, bytes);
    std::free(bytes);
}

void DemandLoadPage(uint8_t *page, uint64_t page_base)
{
    for (int32_t i = 0; i < demand_load_count; ++i) {
        const DemandLoadEntry &e = demand_load_entries[i];
        if (page_base < e.start || page_base - e.start >= e.size)
            continue;
        FILE *f = gen_fopen(e.file_name, "rb");
        if (!f)
            return;
        // A file that has changed or shrunk since leaves the page zero where
        // it has nothing.
        if (gen_fseek64(f, static_cast<int64_t>(page_base - e.start + e.file_offset), SEEK_SET) ==
            0) {
            size_t got = std::fread(page, 1, static_cast<size_t>(GetPageSize()), f);
            (void)got;
        }
        MarkPageWritten(page);
        gen_fclose(f);
        return;
    }
}

int32_t ReadObjectHeader(void)
{
    object_summary = ObjectSummary{};
    sim_loader.variant_changed = false;
    uint32_t word = 0;
    if (ReadObjectU32At(current_object_file, &word, 0) == 4 &&
        (word == 0x7F454C46u || word == 0x464C457Fu))
        return ReadElfHeader();
    return ReadCoffHeader();
}

int32_t ReadElfHeader(void)
{
    FILE *f = ObjectFileStream(current_object_file);
    const char *path = ObjectFileName(current_object_file);
    gen_fseek64(f, 0, SEEK_SET);
    const int32_t cls = GetElfClass(f, 0, path);
    uint8_t ident[EI_NIDENT] = {};
    if (std::fread(ident, 1, EI_NIDENT, f) != EI_NIDENT || ident[0] != 0x7F || ident[1] != 'E' ||
        ident[2] != 'L' || ident[3] != 'F') {
        gen_error("bad ELF magic number");
        return 0;
    }
    if (sim_state.byte_order_fixed) {
        working_byte_order = sim_state.byte_order;
    } else if (ident[EI_DATA] == ELFDATA2MSB) {
        working_byte_order = 1;
    } else if (ident[EI_DATA] == ELFDATA2LSB) {
        working_byte_order = 0;
    } else if (ident[EI_DATA] == 0) {
        SimInternalError("invalid data encoding");
    }
    gen_fseek64(f, 0, SEEK_SET);
    Elf64_Ehdr &h = elf_load_header.header;
    elf_load_header.elf_class = cls;
    if ((cls != 32 && cls != 64) || !genelf_readheader(f, &h, cls) ||
        h.e_ehsize != (cls == 64 ? 64 : 52)) {
        gen_error("bad ELF header");
        return 0;
    }
    object_summary.entry = h.e_entry;
    if (DebugFlag(11))
        PrintElfHeader(h);
    if (h.e_machine != 40) {
        gen_error("%s CPU family doesn't match %s executable image.",
                  sim_state.target_name ? sim_state.target_name : "",
                  ElfMachineKindName(h.e_machine));
        return 0;
    }
    ApplyArmFlags(h.e_flags);
    return 1;
}

namespace {

// Section header entries of another size than the class's end the run.
void CheckSectionEntrySize(void)
{
    const uint32_t want = elf_load_header.elf_class == 64 ? 64 : 40;
    if (elf_load_header.header.e_shentsize == want)
        return;
    if (sim_state.debugger_connected) {
        DbservMessage("Invalid ELF File\n");
        DbservExit();
    }
    std::printf("Invalid ELF File\n");
    std::fflush(stdout);
    gen_exit_hook(1);
    std::exit(1);
}

} // namespace

int32_t GetElfSectionHeader(uint32_t index, Elf64_Shdr *out)
{
    const Elf64_Ehdr &h = elf_load_header.header;
    if (h.e_shoff == 0 || index >= h.e_shnum)
        return 0;
    CheckSectionEntrySize();
    const uint32_t want = h.e_shentsize;
    uint64_t at = h.e_shoff + uint64_t(index) * h.e_shentsize;
    if (at < h.e_shoff || ObjectFileBytesAfter(current_object_file, at) < want)
        return 0;
    return genelf_readsectionheaders(ObjectFileStream(current_object_file), out, 1, at,
                                     h.e_shentsize, elf_load_header.elf_class)
               ? 1
               : 0;
}

int32_t loadELFsections(ProgramStartup *startup)
{
    const Elf64_Ehdr &h = elf_load_header.header;
    if (h.e_phoff == 0)
        SimInternalError("file is not executable");
    if (h.e_shoff == 0)
        SimInternalError("file lacks section header");

    CheckSectionEntrySize();
    const uint64_t table_bytes = uint64_t(h.e_shnum) * h.e_shentsize;
    if (table_bytes > ObjectFileBytesAfter(current_object_file, h.e_shoff))
        SimInternalError("section header table extends past the end of the file");

    Elf64_Shdr name_header;
    if (!GetElfSectionHeader(h.e_shstrndx, &name_header))
        SimInternalError("file has no section name table");
    if (name_header.sh_size > ObjectFileBytesAfter(current_object_file, name_header.sh_offset))
        ReadFailed("read_bytes");
    char *name_data = static_cast<char *>(SimMalloc(name_header.sh_size, "loadELFsections"));
    SectionNameTable names{name_data, name_header.sh_size};
    SeekObject(current_object_file, static_cast<int64_t>(name_header.sh_offset));
    read_bytes(current_object_file, names.size, name_data);

    ClearRomRegions();
    ResetFlaggedCodeCache();
    sim_loader.istack_present = false;
    std::free(executable_ranges);
    executable_range_capacity = h.e_shnum > 2 ? h.e_shnum : 2;
    executable_ranges = static_cast<ExecutableRange *>(
        std::calloc(static_cast<size_t>(executable_range_capacity), sizeof(ExecutableRange)));
    executable_range_count = 0;
    DBPForgetLoadedRanges();

    CheckSectionsFit(names, h.e_shnum);
    if (startup)
        *startup = ProgramStartup::kOwn;
    if (DebugFlag(67)) {
        const int32_t laid_out = LoadKernelSections(names);
        std::free(name_data);
        return laid_out;
    }
    barriertest_clear();
    const size_t earlier_sections = ImageSections().size();
    PhysicalCopies copies(names, earlier_sections);
    copies.ReadTable();
    copies.Plan();
    bool data_start_set = false;
    bool have_symtab = false;
    Elf64_Shdr symtab = {};
    for (uint32_t i = 0; i < h.e_shnum; ++i) {
        Elf64_Shdr s;
        GetElfSectionHeader(i, &s);
        const char *name = names.at(s.sh_name);
        if (s.sh_type == SHT_SYMTAB) {
            symtab = s;
            have_symtab = true;
        }
        uint64_t addr = s.sh_addr;
        if (IsLoadable(s)) {
            if ((s.sh_flags & SHF_WRITE) && !data_start_set) {
                object_summary.data_start = static_cast<uint32_t>(s.sh_addr);
                data_start_set = true;
            }
            addr = LoadAddress(s);
            bool skip_inner = false;
            if (s.sh_flags & SHF_EXECINSTR) {
                RecordExecutableRange(addr, static_cast<uint32_t>(s.sh_size), DBPActive());
                if (addr < sim_loader.decode_cache_base)
                    sim_loader.decode_cache_base = addr;
                if (addr + s.sh_size > sim_loader.decode_cache_end)
                    sim_loader.decode_cache_end = addr + s.sh_size;
            } else if (DebugFlag(DF_demand_alloc_data) && HasFileContents(s)) {
                AppendDemandEntry(addr, s.sh_size, s.sh_offset);
                skip_inner = true;
            }
            NoteCoverageSection(name, s, addr);
            addr = CopySection(s, addr, skip_inner);
            if (addr == ~0ull) {
                std::free(name_data);
                return 0;
            }
            const uint64_t end = LoadAddress(s) + s.sh_size;
            if (end > sim_loader.image_end)
                sim_loader.image_end = static_cast<uint32_t>(end);
            if (std::strcmp(name, ".stack") != 0 && std::strcmp(name, ".istack") != 0)
                AddImageSection(LoadAddress(s), s.sh_size,
                                (s.sh_flags & SHF_WRITE) != 0 || copies.RunsFromACopy(s));
        }
        HandleSpecialSection(name, s, addr);
        if (sim_state.section_load_hook)
            sim_state.section_load_hook(name, static_cast<uint32_t>(s.sh_flags & SHF_EXECINSTR),
                                        IsAbsolute(s) ? 1 : 0, static_cast<uint32_t>(s.sh_addr),
                                        static_cast<uint32_t>(s.sh_addr + s.sh_size));
        // Code and constants at the address they were loaded to; a section
        // that the start-up copies from its load address is RAM.
        if (DebugFlag(75) && !(s.sh_flags & SHF_WRITE) && (s.sh_flags & SHF_ALLOC) &&
            s.sh_type != SHT_NOBITS && s.sh_size > 0 && !copies.RunsFromACopy(s)) {
            uint64_t start = s.sh_addr;
            if (PicBaseApplies() && !IsAbsolute(s))
                start += sim_loader.pic_base;
            AddRomRegion(static_cast<uint32_t>(elf_load_header.elf_class), start, s.sh_size);
        }
    }
    if (!copies.Place()) {
        std::free(name_data);
        return 0;
    }
    if (barriertests_present)
        ArmBarrierTests(have_symtab ? &symtab : nullptr);
    if (startup)
        *startup = have_symtab ? StartupInSymbols(symtab) : ProgramStartup::kUnknown;
    std::free(name_data);
    return 1;
}

int32_t LoadProgram(const char *path, int32_t is_module, int32_t /*flags*/)
{
    const char *file = is_module ? path : sim_process.program_name;
    if (!file)
        file = path;
    working_byte_order = sim_state.byte_order;
    MarkNoObjectFileOpen();
    if (file && IsNotRegularFile(file)) {
        ReportOpenFailure(file);
        return 0;
    }
    if (sim_state.pre_load_hook)
        sim_state.pre_load_hook();
    if ((sim_state.opts.coverageval || sim_state.opts.kovalit_cov_val) &&
        loader_neighbours.coverageval_init)
        loader_neighbours.coverageval_init(path, sim_loader.pic_base, sim_loader.pid_base);

    current_object_file = file ? OpenObjectFile(file, 0) : -1;
    if (current_object_file < 0) {
        ReportOpenFailure(file);
        return 0;
    }
    if (!ReadObjectHeader())
        return 0;
    if (working_byte_order != sim_state.byte_order || sim_loader.variant_changed) {
        if (is_module)
            EndianMismatchPanic(path);
        sim_state.byte_order = static_cast<uint8_t>(working_byte_order);
        if (sim_state.debugger_connected)
            DbservInfoChanged();
    }
    if (!is_module) {
        sim_state.exit_code = 0;
        sim_state.exception_status = 0;
        sim_state.syscall_entry_present = false;
        sim_loader.stack_present = false;
        // Nor is an earlier program's .stack section this one's stack.
        SetStackReadBounds(0, 0);
        // The heap's base lies behind this program's image, not behind the
        // largest one loaded before it.
        sim_loader.image_end = 0;
        sim_loader.break_start = 0;
        // A module's sections join the program's; a new program's replace
        // them.
        ClearImageSections();
        ClearDemandEntries();
        // A program without these sections must not inherit the previous
        // program's ranges: dtrace validation writes into them.
        sim_loader.tracebuf_start = sim_loader.tracebuf_mid1 = 0;
        sim_loader.tracebuf_mid2 = sim_loader.tracebuf_end = 0;
        sim_loader.traceconfigspace = sim_loader.traceconfigspace_size = 0;
    }
    ProgramStartup startup = ProgramStartup::kOwn;
    if (object_summary.magic == 0) {
        if (!loadELFsections(is_module ? nullptr : &startup))
            return 0;
        if (!DebugFlag(67))
            JitDisasmCacheReset();
    } else {
        // COFF code is decoded afresh at every step.
        sim_state.opts.decode_cache_on = false;
        JitDisasmCacheReset();
        if (!loadtdb())
            return 0;
    }

    int32_t result = 1;
    if (!is_module) {
        if (object_summary.magic != 0)
            startup = object_summary.symbol_table_size != 0 ? ProgramStartup::kOwn
                                                            : ProgramStartup::kUnknown;
        sim_loader.startup = startup;
        if (sim_loader.pid_base == 0 && sim_loader.sdabase_present)
            sim_loader.pid_base = sim_loader.sdabase;
        if (loader_processor_ops.SelectProcessorType)
            loader_processor_ops.SelectProcessorType();
        ResetStackLowWater();
        // An earlier program's violations hold back no hint of this one's,
        // nor do its failures fail this one's status.
        sim_state.memory_violations = 0;
        StartProgramCounts();
        if (sim_state.opts.cosim_requested && CosimReset() != 1) {
            gen_error("BIM Failed to reset");
            result = 0;
        }
    }
    MarkNoObjectFileOpen();

    if (DebugFlag(67) && sim_state.debugger_connected && !sim_state.opts.flag83_from_cmdline &&
        !DebugFlag(80) && loader_neighbours.DbservGetSymbolAddress) {
        auto missing = [](uint64_t a) { return a == 0 || a == ~0ull; };
        bool none = missing(loader_neighbours.DbservGetSymbolAddress("RTOS_Initialize")) &&
                    missing(loader_neighbours.DbservGetSymbolAddress("db_OutputByte"));
        SetDebugFlag(83, none);
    }
    if (DebugFlag(99) && loader_processor_ops.CpuVariantLoadHook)
        loader_processor_ops.CpuVariantLoadHook();
    return result;
}

bool FindExecutableSectionAt(uint64_t offset, uint64_t *low, uint64_t *high, uint64_t *flags)
{
    if (!sim_process.program_name)
        return false;
    FILE *f = gen_fopen(sim_process.program_name, "rb");
    if (!f)
        return false;
    int32_t *saved_cell = genelf_get_error_status();
    int32_t cell = 0;
    genelf_set_error_status(&cell);
    bool found = false;
    int32_t cls = GetElfClass(f, 0, sim_process.program_name);
    ElfXHeader x;
    if ((cls == 32 || cls == 64) && genelf_readXheader(f, 0, &x, cls) && x.e_shoff && x.e_shnum) {
        if (Elf64_Shdr *s = genelf_readsectionheaders(f, nullptr, x.e_shnum, x.e_shoff,
                                                      x.e_shentsize, cls)) {
            for (uint32_t i = 0; i < x.e_shnum && !found; ++i) {
                if ((s[i].sh_flags & SHF_EXECINSTR) && offset >= s[i].sh_addr &&
                    offset - s[i].sh_addr < s[i].sh_size) {
                    *low = s[i].sh_addr;
                    *high = s[i].sh_addr + s[i].sh_size;
                    *flags = s[i].sh_flags;
                    found = true;
                }
            }
            gen_free_hook(s);
        }
    }
    genelf_set_error_status(saved_cell);
    gen_fclose(f);
    return found;
}
