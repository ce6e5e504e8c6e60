// The section names through which a target executable tells the simulator
// where its system-call entry, stack, small-data base, trace buffer and
// validation data live.
#include <cstdlib>
#include <cstring>

#include "base/genexit.h"
#include "objfile/volcheck.h"
#include "sim/loaderops.h"
#include "sim/simexec.h"
#include "sim/simsupport.h"
#include "target/loader.h"
#include "target/objtable.h"
#include "target/simmemory.h"

namespace {

// Recognises sections of the target executable by name and records what they tell the simulator.
// HandleSpecialSection takes one section at a time and stores its addresses in sim_state and
// sim_loader, sets breakpoints at system-call entries, or hands the section to the validation
// code. Sections of volatile data have their contents read from the current object file into a
// temporary buffer, parsed, and freed again. Trouble there ends in SysPanic. Which base is added
// to an address depends on the section, so each branch does its own relocation.
constexpr uint64_t kAbsolute = 0x400;
// Compared without its terminating zero, over 15 characters, so that names with a suffix match
// too.
constexpr char kBarrierPrefix[] = ".qvxbarriertest";

// The whole contents of a section of the current file; the loader checked
// that the file holds them.
uint8_t *ReadContents(const Elf64_Shdr &s, const char *alloc_failure, const char *short_read)
{
    // An empty section asks for 1 byte, because malloc(0) may return null and would look like a
    // failure. The caller frees the buffer. The code after SysPanic uses the data, so SysPanic
    // must not return.
    uint8_t *data = static_cast<uint8_t *>(std::malloc(s.sh_size ? s.sh_size : 1));
    if (!data)
        SysPanic(alloc_failure);
    if (ReadObjectAt(current_object_file, data, s.sh_size, static_cast<int64_t>(s.sh_offset)) !=
        s.sh_size)
        SysPanic(short_read);
    return data;
}

void ReadVolatileTags(const Elf64_Shdr &s)
{
    const bool verbose = DebugFlag(DF_show_voltag_contents);
    const char *failure = nullptr;
    // A size that is zero or no multiple of 4 is passed on with a null buffer, so nothing is read
    // from the file and the wording of the failure is left to the parser.
    if (s.sh_size % 4 != 0 || s.sh_size == 0) {
        failure = voltag_read_section(nullptr, s.sh_size, working_byte_order == 1,
                                      sim_loader.pic_base, verbose);
    } else {
        uint8_t *data = ReadContents(s, "Failed to allocate buffer for volatile tags.",
                                     "Short read from .qvxvoltag section.");
        failure = voltag_read_section(data, s.sh_size, working_byte_order == 1,
                                      sim_loader.pic_base, verbose);
        // The message is used after this, so the parser must not return one that points into the
        // buffer.
        std::free(data);
    }
    if (failure)
        SysPanic(failure);
}

void ReadVolatileInfo(const Elf64_Shdr &s)
{
    const char *failure = nullptr;
    // Sizes are handled as for the volatile tags; the parser also gets the data base, as well as
    // the code base.
    if (s.sh_size == 0 || s.sh_size % 4 != 0) {
        failure = volinfo_read_section(nullptr, s.sh_size, working_byte_order == 1,
                                       sim_loader.pic_base, sim_loader.pid_base);
    } else {
        uint8_t *data = ReadContents(s, "Could not allocate buffer for volatile info.",
                                     "Short read from .qvxvolinfo section.");
        failure = volinfo_read_section(data, s.sh_size, working_byte_order == 1,
                                       sim_loader.pic_base, sim_loader.pid_base);
        std::free(data);
    }
    if (failure)
        SysPanic(failure);
}

} // namespace

void HandleSpecialSection(const char *name, const Elf64_Shdr &s, uint64_t load_end)
{
    if (!name)
        return;
    // Used for .stack and the barrier tests: with a pid_base of 0x10000, a section at 0x2000 lies
    // at 0x12000, or stays at 0x2000 when it is flagged absolute.
    const bool absolute = (s.sh_flags & kAbsolute) != 0;
    const uint64_t pid = absolute ? 0 : sim_loader.pid_base;

    // With "-syscalls_off" the loader records no system-call entry: the
    // program's calls there run as its own code and reach nothing on the
    // host.
    if (std::strcmp(name, ".syscall") == 0) {
        if (s.sh_size > 0 && !sim_state.opts.syscalls_off) {
            sim_state.syscall_entry = sim_loader.pic_base + s.sh_addr;
            sim_state.syscall_entry_present = true;
            // With debug flag 88 the entry is still recorded, but no breakpoint is set.
            if (!DebugFlag(88))
                addbreakpoint(sim_state.syscall_entry);
        }
    } else if (std::strcmp(name, ".ROM.syscall") == 0) {
        if (s.sh_size > 0 && !sim_state.opts.syscalls_off) {
            // Taken as linked, without pic_base, and kept apart from the other entry so that a
            // program may have both.
            sim_state.rom_syscall_entry = s.sh_addr;
            sim_state.rom_syscall_entry_present = true;
            if (!DebugFlag(88))
                addbreakpoint(sim_state.rom_syscall_entry);
        }
    } else if (std::strcmp(name, ".stack") == 0) {
        sim_state.stack_low = s.sh_addr + pid;
        // One past the last byte. An empty .stack still sets stack_present, but the stack layout
        // ignores it because its low and high ends are then equal.
        sim_state.stack_high = s.sh_addr + s.sh_size + pid;
        SetStackReadBounds(sim_state.stack_low, sim_state.stack_high);
        sim_loader.stack_present = true;
    } else if (std::strcmp(name, ".istack") == 0) {
        sim_loader.istack_present = true;
    } else if (std::strcmp(name, ".sdabase") == 0) {
        sim_loader.sdabase = s.sh_addr;
        // A separate flag, since 0 could be a real base address.
        sim_loader.sdabase_present = true;
    } else if (std::strcmp(name, ".qvxvoltag") == 0) {
        voltags_present = true;
        ReadVolatileTags(s);
    } else if (std::strcmp(name, ".qvxvolinfo") == 0) {
        volregions_present = true;
        ReadVolatileInfo(s);
    } else if (std::strncmp(name, kBarrierPrefix, sizeof kBarrierPrefix - 1) == 0) {
        uint64_t start = s.sh_addr + pid;
        barriertests_present = true;
        barriertest_add(start, start + s.sh_size, name);
    } else if (std::strcmp(name, ".opd") == 0) {
        if (s.sh_size > 0)
            sim_loader.opd_present = true;
    } else if (std::strcmp(name, ".tracebuf") == 0) {
        // The middle is rounded down to a multiple of 8: a buffer at 0x1000 of 0x64 bytes has its
        // middle at 0x1032, which becomes 0x1030. Both mid fields get this value, so the two
        // halves meet without a gap.
        uint64_t middle = s.sh_addr + s.sh_size / 2;
        middle -= middle % 8;
        sim_loader.tracebuf_start = s.sh_addr;
        sim_loader.tracebuf_mid1 = middle;
        sim_loader.tracebuf_mid2 = middle;
        sim_loader.tracebuf_end = s.sh_addr + s.sh_size;
    } else if (std::strcmp(name, ".traceconfigspace") == 0) {
        sim_loader.traceconfigspace = s.sh_addr;
        sim_loader.traceconfigspace_size = s.sh_size;
    } else if (std::strcmp(name, ".qvdcz") == 0 || std::strcmp(name, ".qvmcdcz") == 0) {
        // The hook is optional; without it the section is passed over.
        if (loader_neighbours.mcdc_save_sec_info)
            loader_neighbours.mcdc_save_sec_info(name, s.sh_addr, s.sh_size);
    }

    // The heap's start comes from the caller's load_end, not from the section's own address and
    // size. The stack layout reads break_start as the end of .bss and takes 0 to mean that there
    // is none. The value is kept in 32 bits.
    if (std::strcmp(name, ".bss") == 0 && (s.sh_flags & SHF_ALLOC) && s.sh_type != SHT_NULL)
        sim_loader.break_start = static_cast<uint32_t>(load_end);
}
