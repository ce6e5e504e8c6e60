// Kernel images laid out in flat RAM and ROM areas.
#include "target/kernelimage.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "sim/blockcov.h"
#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/simexec.h"
#include "sim/simstate.h"
#include "target/loader.h"
#include "target/objtable.h"

namespace {

// Lays a kernel's ELF sections out in two host memory blocks, one for RAM and one for ROM, and
// serves target reads and writes from them. Marker sections, whose addresses and not their
// contents matter, first fix the bounds of both areas. Then the blocks are allocated, and a pass
// over the sections copies contents and picks up special sections such as the simulator data
// record. The result lives in one global image, and each load starts by resetting it. Layout
// errors end the run and are not returned.
constexpr uint32_t kRomDefault = 0xFE000000u;
// The end of RAM when the markers give none: 2 MB.
constexpr uint32_t kDefaultRamLimit = 0x200000u;
constexpr uint32_t kMipsRamBase = 0x80000000u;

// Equal start and limit make an empty ROM, so an image without ROM markers gets no ROM block.
KernelImage Blank(void)
{
    KernelImage k{};
    k.rom_start = kRomDefault;
    k.rom_limit = kRomDefault;
    return k;
}

struct Section {
    Elf64_Shdr h;
    // Points into the section name table, so the list must not outlive that table. It is null when
    // the name offset is bad, and Named then matches nothing.
    const char *name;
};

bool Named(const Section &s, const char *name)
{
    return s.name && std::strcmp(s.name, name) == 0;
}

bool Allocated(const Elf64_Shdr &h)
{
    return (h.sh_flags & SHF_ALLOC) != 0;
}

// Other allocated types get no place in RAM or ROM and are not copied.
bool Loadable(const Elf64_Shdr &h)
{
    return Allocated(h) && (h.sh_type == SHT_PROGBITS || h.sh_type == SHT_NOBITS);
}

// Text beyond 511 characters is cut. The final exit keeps the noreturn promise should the exit
// hook come back.
[[noreturn]] void EndLoad(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    gen_error("%s", text);
    gen_exit_hook(1);
    std::exit(1);
}

[[noreturn]] void NotAKernel(void)
{
    gen_fatal(1, "Executable is not an VARKOTHEN kernel");
    std::exit(1);
}

// Keeps the order of the section header table, which matters later: several scans stop at the
// first marker they find.
std::vector<Section> ReadSections(const SectionNameTable &names)
{
    std::vector<Section> out;
    const uint32_t count = elf_load_header.header.e_shnum;
    for (uint32_t i = 0; i < count; ++i) {
        Section s{};
        if (!GetElfSectionHeader(i, &s.h))
            EndLoad("Unreadable section #%d in file", static_cast<int32_t>(i));
        s.name = names.at(s.h.sh_name);
        out.push_back(s);
    }
    return out;
}

// A block of n zero bytes for an area (null for an empty one).
uint8_t *NewArea(uint32_t n)
{
    if (n == 0)
        return nullptr;
    // Zeroed memory means that sections without file contents, and the gaps between sections, need
    // no further work.
    uint8_t *p = static_cast<uint8_t *>(std::calloc(n, 1));
    if (!p)
        EndLoad("Unable to allocate 0x%x bytes for the kernel image", n);
    return p;
}

// The MIPS-style layout: RAM from 0x80000000 up to ".ramlimit".
void MipsLayout(const std::vector<Section> &sections)
{
    KernelImage &k = kernel_image;
    bool found = false;
    for (const Section &s : sections) {
        const uint32_t addr = static_cast<uint32_t>(s.h.sh_addr);
        if (Named(s, ".ramstart")) {
            k.ram_start = addr;
            found = true;
        } else if (Named(s, ".ramlimit")) {
            k.ram_limit = addr;
        } else if (Named(s, ".ramend")) {
            k.ram_end = addr;
        }
    }
    if (!found)
        NotAKernel();
    k.ram_base = kMipsRamBase;
}

// The layout of every other machine: RAM and ROM areas from the markers.
void AreaLayout(const std::vector<Section> &sections, uint32_t machine)
{
    KernelImage &k = kernel_image;
    k.fastsim = false;
    bool found = false;
    for (const Section &s : sections) {
        const uint32_t addr = static_cast<uint32_t>(s.h.sh_addr);
        if (Named(s, ".ramstart")) {
            k.ram_start = addr;
            found = true;
            // Low RAM means a start below 32 MB: 0x01FF0000 has none of the masked bits set,
            // 0x02000000 has one.
            if (machine == 40)
                k.low_ram = (addr & 0xFE000000u) == 0;
        } else if (Named(s, ".ramlimit")) {
            // A ".ramstart" after this one in the table is not seen.
            k.ram_limit = addr;
            break;
        }
    }
    if (!found)
        NotAKernel();

    for (const Section &s : sections) {
        if (Named(s, ".romstart")) {
            // Setting both bounds keeps the ROM empty until one of the branches below finds its
            // end.
            k.rom_start = k.rom_limit = static_cast<uint32_t>(s.h.sh_addr);
            break;
        }
    }
    if (k.rom_start > k.ram_start) {
        // ROM above RAM ends where its highest section does.
        for (const Section &s : sections) {
            if (Named(s, ".rtext"))
                k.has_rtext = true;
            // The end is worked out in 64 bits and capped, so a section reaching the top of the
            // address space does not wrap to a small limit.
            const uint64_t end = s.h.sh_addr + s.h.sh_size;
            if (s.h.sh_addr >= k.rom_start && end > k.rom_limit)
                k.rom_limit = end > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
        }
    } else {
        for (const Section &s : sections) {
            if (Named(s, ".rtext"))
                k.has_rtext = true;
            // ROM below RAM ends at its own marker. The scan stops there, so a ".rtext" later in
            // the table is not noticed.
            if (Named(s, ".romlimit")) {
                k.rom_limit = static_cast<uint32_t>(s.h.sh_addr);
                break;
            }
        }
    }
    if (machine != 20) {
        for (const Section &s : sections) {
            if (Named(s, ".memregs"))
                k.memregs = static_cast<uint32_t>(s.h.sh_addr);
            else if (Named(s, ".fastsim"))
                k.fastsim = true;
        }
    }
    if (k.ram_limit == 0)
        k.ram_limit = kDefaultRamLimit;
    // Without a separate end marker in this layout, RAM ends at its limit.
    k.ram_end = k.ram_limit;
    if (machine == 40)
        k.ram_base = k.low_ram ? 0 : k.ram_start;
    // RAM reaching higher than ROM means ROM lies below it, so ROM is taken to begin at address 0
    // and RAM at its marker. This comes last because it overrides the base chosen for machine 40.
    if (k.ram_limit > k.rom_limit) {
        k.ram_base = k.ram_start;
        k.rom_start = 0;
    }
}

// ".simdataver" and ".rtosver".
void ReadVersions(const std::vector<Section> &sections)
{
    KernelImage &k = kernel_image;
    const int32_t file = current_object_file;
    for (const Section &s : sections) {
        if (Named(s, ".simdataver") && s.h.sh_size >= 4) {
            uint32_t v = 0;
            if (ReadObjectU32At(file, &v, static_cast<int64_t>(s.h.sh_offset)) == 4)
                k.simdata_version = v;
        } else if (Named(s, ".rtosver") && s.h.sh_size >= 1 && s.h.sh_type != SHT_NOBITS) {
            // The version is one signed byte, so stored values from 0x80 up are negative and fail
            // the test for 10.
            int8_t version = 0;
            if (ReadObjectAt(file, &version, 1, static_cast<int64_t>(s.h.sh_offset)) == 1 &&
                version >= 10 && !sim_state.opts.syscalls_off) {
                // The kernel has no system-call layer of its own: the
                // simulator serves the calls, and no later look at its
                // symbols undoes that.
                SetDebugFlag(83, true);
                sim_state.opts.flag83_from_cmdline = true;
            }
        }
    }
}

void AllocateAreas(void)
{
    KernelImage &k = kernel_image;
    // Both orders are checked before the sizes are formed: the unsigned subtraction would
    // otherwise turn a small negative size into one near 4 GB.
    if (k.ram_limit < k.ram_base)
        EndLoad("RAM limit 0x%x lies below the RAM base 0x%x", k.ram_limit, k.ram_base);
    if (k.rom_limit < k.rom_start)
        EndLoad("ROM limit 0x%x lies below the ROM start 0x%x", k.rom_limit, k.rom_start);
    sim_loader.decode_cache_base = 0;
    JitDisasmCacheReset();
    k.ram = NewArea(k.ram_limit - k.ram_base);
    k.rom = NewArea(k.rom_limit - k.rom_start);
}

// The area block a section of [addr, addr + size) is copied into, or an end
// of the run when it does not lie wholly inside its area.
uint8_t *AreaFor(const Elf64_Shdr &h, uint32_t machine)
{
    KernelImage &k = kernel_image;
    uint32_t ram_base = k.ram_base, ram_limit = k.ram_limit;
    // For this machine RAM is addressed with the top bit set, so both bounds get that bit before
    // they are compared with section addresses.
    if (machine == 8) {
        ram_base |= 0x80000000u;
        ram_limit |= 0x80000000u;
    }
    const uint64_t addr = h.sh_addr;
    // Which side counts as ROM depends on the layout: at or above the ROM start when ROM is on
    // top, below the RAM base when it is underneath. With ROM at 0 and RAM at 0x80000, a section
    // at 0x1000 goes to ROM.
    const bool rom = (ram_base < k.rom_start && k.rom_start <= addr) ||
                     (k.rom_start < ram_base && addr < ram_base);
    const uint64_t base = rom ? k.rom_start : ram_base;
    const uint64_t limit = rom ? k.rom_limit : ram_limit;
    uint8_t *block = rom ? k.rom : k.ram;
    // Below the area too: such a section would land before the block.
    if (addr < base || addr + h.sh_size > limit)
        EndLoad("Image larger than RAM/ROM");
    // Only an empty section at the bound of an empty area gets this far without a block. The
    // caller takes null as nothing to copy.
    if (!block)
        return nullptr;
    return block + (addr - base);
}

// Where each word of the simulator data record lies in its 32- and 64-bit
// forms, and from which version and record size it counts. The 64-bit form
// has no address lists.
struct SimdataWord {
    uint32_t offset32, version32, size32;
    int32_t offset64;  // -1: not in the 64-bit form
    uint32_t version64, size64;
};
// Row 7, for example, lies at byte 28 of the 32-bit form and counts from version 102 in a record
// of at least 36 bytes. Rows that share a size are taken or left together, as rows 1 and 2 are at
// 12 bytes.
constexpr SimdataWord kSimdataWords[9] = {
    {0, 0, 4, 0, 0, 8},         {4, 0, 12, 8, 0, 24},       {8, 0, 12, 16, 0, 24},
    {12, 0, 16, 24, 0, 32},     {16, 100, 20, 32, 100, 40}, {20, 101, 28, -1, 0, 0},
    {24, 101, 28, -1, 0, 0},    {28, 102, 36, 56, 102, 72}, {32, 102, 36, 64, 102, 72},
};

// A word whose version, size or read test fails keeps the value LoadKernelSections put there: 0
// for word 0, all ones for the rest.
void ReadSimdataRecord(const Elf64_Shdr &h)
{
    KernelImage &k = kernel_image;
    const int32_t file = current_object_file;
    const bool wide = elf_load_header.elf_class == 64;
    for (uint32_t i = 0; i < 9; ++i) {
        const SimdataWord &w = kSimdataWords[i];
        const int64_t at = static_cast<int64_t>(h.sh_offset);
        if (!wide) {
            uint32_t v = 0;
            if (k.simdata_version >= w.version32 && h.sh_size >= w.size32 &&
                ReadObjectU32At(file, &v, at + w.offset32) == 4)
                k.simdata[i] = v;
        } else if (w.offset64 >= 0) {
            uint64_t v = 0;
            if (k.simdata_version >= w.version64 && h.sh_size >= w.size64 &&
                ReadObjectU64At(file, &v, at + w.offset64) == 8)
                // The task-context address is kept relative to RAM.
                k.simdata[i] = static_cast<uint32_t>(i == 4 ? v - k.ram_base : v);
        }
    }
}

// The two trace-address lists the record points at: runs of words inside a
// loaded section, each ended by a 0 word or the end of the file.
void ReadTraceAddressLists(const std::vector<Section> &sections)
{
    if (elf_load_header.elf_class == 64)
        return;
    for (int32_t list = 0; list < 2; ++list) {
        // Words 5 and 6 hold the list addresses. One the record did not supply is still all ones,
        // not 0, so it is the search for a covering section that turns it away.
        const uint32_t at = kernel_image.simdata[5 + list];
        if (at == 0)
            continue;
        const Section *home = nullptr;
        for (const Section &s : sections) {
            if (Allocated(s.h) && at >= s.h.sh_addr && at - s.h.sh_addr < s.h.sh_size) {
                home = &s;
                break;
            }
        }
        // Only a section with file contents holds the list's words.
        if (!home || home->h.sh_type == SHT_NOBITS)
            continue;
        // Turns the target address into a file offset, as the words are read from the file and not
        // from the area blocks.
        uint64_t offset = home->h.sh_offset + (at - home->h.sh_addr);
        bool first = true;
        uint32_t value = 0;
        while (ReadObjectU32At(current_object_file, &value, static_cast<int64_t>(offset)) == 4 &&
               value != 0) {
            // The hook may be absent. Its last argument is 1 for the first address of each list,
            // and the middle one tells list 0 from list 1.
            if (loader_neighbours.SimTraceAddSimdataAddress)
                loader_neighbours.SimTraceAddSimdataAddress(value, list == 0 ? 1 : 0,
                                                            first ? 1 : 0);
            first = false;
            offset += 4;
        }
    }
}

// One pass in table order, run after the areas exist. The data record's words depend on the
// version, the RAM base and has_rtext, all settled beforehand.
void PlaceSections(const std::vector<Section> &sections, uint32_t machine)
{
    KernelImage &k = kernel_image;
    const int32_t file = current_object_file;
    for (const Section &s : sections) {
        const Elf64_Shdr &h = s.h;
        const char *name = s.name ? s.name : "";
        if (DebugFlag(102) && Named(s, ".sdabase")) {
            sim_loader.sdabase = h.sh_addr;
            sim_loader.sdabase_present = true;
        }
        if (Allocated(h) && h.sh_size == 0) {
            // Two empty sections mark the flash range, and its size is the distance between them:
            // 0xFF800000 to 0xFFC00000 gives 0x400000. The base marker must come first in the
            // table, as a base of 0 counts as not yet seen.
            if (Named(s, ".flashdevchipbase")) {
                k.flash_chip_base = static_cast<uint32_t>(h.sh_addr);
            } else if (Named(s, ".flashdevend") && k.flash_chip_base != 0) {
                k.flash_size = static_cast<uint32_t>(h.sh_addr) - k.flash_chip_base;
                k.flash_reinit = true;
            }
        }
        if (Loadable(h)) {
            // Called for sections without contents as well, so that one too large for its area
            // ends the run even though nothing is copied.
            uint8_t *dest = AreaFor(h, machine);
            if (h.sh_type == SHT_PROGBITS && dest && h.sh_size > 0 &&
                ReadObjectAt(file, dest, h.sh_size, static_cast<int64_t>(h.sh_offset)) !=
                    h.sh_size)
                EndLoad("section %s extends past the end of the file", gen_excerpt(name).c_str());
            // Code ranges are handed to coverage together with their host bytes, or with null when
            // the file holds none.
            if (h.sh_flags & SHF_EXECINSTR)
                SetCoverageRegionBounds(name, static_cast<uint32_t>(h.sh_addr),
                                        static_cast<uint32_t>(h.sh_size),
                                        h.sh_type == SHT_PROGBITS ? dest : nullptr);
        }
        if (Named(s, ".syscall")) {
            if (h.sh_size > 0) {
                sim_state.syscall_entry = h.sh_addr;
                sim_state.syscall_entry_present = true;
                if (sim_state.debugger_connected && !DebugFlag(88))
                    addbreakpoint(sim_state.syscall_entry);
            }
        } else if (Named(s, ".download") || Named(s, ".mr_rwe__download")) {
            k.download = static_cast<uint32_t>(h.sh_addr);
        } else if (Named(s, ".stack")) {
            HandleSpecialSection(name, h, 0);
        } else if (Named(s, k.has_rtext ? ".rsimdata" : ".simdata") &&
                   h.sh_type != SHT_NOBITS) {
            ReadSimdataRecord(h);
            ReadTraceAddressLists(sections);
        }
    }
}

inline bool BigEndianTarget(void)
{
    return working_byte_order != 0;
}

// The host bytes of [address, address + size) when they lie in one area.
uint8_t *AreaBytes(uint32_t address, uint32_t size)
{
    const KernelImage &k = kernel_image;
    if (k.ram && address >= k.ram_base) {
        const uint32_t span = k.ram_limit - k.ram_base;
        const uint32_t at = address - k.ram_base;
        // Testing the size against what is left avoids adding it to the address, which could wrap.
        // An access that straddles the end of an area is refused whole.
        if (at < span && size <= span - at)
            return k.ram + at;
    }
    if (k.rom && address >= k.rom_start) {
        const uint32_t span = k.rom_limit - k.rom_start;
        const uint32_t at = address - k.rom_start;
        if (at < span && size <= span - at)
            return k.rom + at;
    }
    return nullptr;
}

} // namespace

KernelImage kernel_image = Blank();

const char *SectionNameTable::at(uint32_t offset) const
{
    if (!data || offset >= size)
        return nullptr;
    const char *name = data + offset;
    // The name must end inside the table, or string comparisons would run past it.
    return std::memchr(name, 0, size - offset) ? name : nullptr;
}

void ResetKernelImage(void)
{
    std::free(kernel_image.ram);
    std::free(kernel_image.rom);
    const uint32_t ram_base = kernel_image.ram_base;
    kernel_image = Blank();
    // A machine that does not say where RAM is addressed keeps the last
    // load's base.
    kernel_image.ram_base = ram_base;
    // The hooks are taken out only if they are the ones from here; a different handler stays
    // installed.
    if (sim_process.alt_read == KernelImageRead)
        sim_process.alt_read = nullptr;
    if (sim_process.alt_write == KernelImageWrite)
        sim_process.alt_write = nullptr;
}

// The order of steps matters: bounds come from the layout, blocks from the bounds, contents after
// the blocks. The access hooks go in last, so no target access is served from a half-filled image.
// A failure on the way does not return, and the result is always 1.
int32_t LoadKernelSections(const SectionNameTable &names)
{
    ResetKernelImage();
    // All ones marks a record word as not supplied; word 0 alone defaults to 0.
    std::memset(kernel_image.simdata, 0xFF, sizeof kernel_image.simdata);
    kernel_image.simdata[0] = 0;
    const uint32_t machine = sim_state.expected_machine;
    const std::vector<Section> sections = ReadSections(names);

    if (machine == 8)
        MipsLayout(sections);
    ReadVersions(sections);
    if (machine != 8)
        AreaLayout(sections, machine);
    AllocateAreas();
    PlaceSections(sections, machine);

    const KernelImage &k = kernel_image;
    RecordExecutableRange(k.rom_start, k.rom_limit - k.rom_start, true);
    RecordExecutableRange(k.ram_base, k.ram_limit - k.ram_base, true);
    sim_process.alt_read = KernelImageRead;
    sim_process.alt_write = KernelImageWrite;
    return 1;
}

// Returns -1 and leaves the unit alone when the size is outside 1 to 8 or the bytes do not lie in
// one area. Bytes 12 34 (hex) give 0x1234 on a big-endian target and 0x3412 on a little-endian
// one.
int32_t KernelImageRead(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    const uint32_t size = unit->size;
    const uint8_t *p = size >= 1 && size <= 8 ? AreaBytes(address, size) : nullptr;
    if (!p)
        return -1;
    const bool big = BigEndianTarget();
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; ++i)
        value |= uint64_t{p[i]} << (big ? 8 * (size - 1 - i) : 8 * i);
    unit->value = value;
    return 1;
}

// The mirror of KernelImageRead, with the same refusals. ROM is written like RAM, as no check
// tells the two apart.
int32_t KernelImageWrite(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    const uint32_t size = unit->size;
    uint8_t *p = size >= 1 && size <= 8 ? AreaBytes(address, size) : nullptr;
    if (!p)
        return -1;
    const bool big = BigEndianTarget();
    for (uint32_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(unit->value >> (big ? 8 * (size - 1 - i) : 8 * i));
    // Code in RAM may be rewritten: its decoded form must go.
    JitDisasmCacheInvalidate(address, size);
    return 1;
}
