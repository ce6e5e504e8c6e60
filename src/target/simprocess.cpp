// The simulated process record and the program's start-up stack image.
#include "target/simprocess.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <optional>

#include "base/genalloc.h"
#include "base/genargword.h"
#include "sim/armcore.h"
#include "sim/simerror.h"
#include "sim/simsupport.h"
#include "target/pagestore.h"
#include "target/simmemory.h"
#include "target/stacklayout.h"

namespace {

constexpr int32_t kFlagWidePointers = 113;
constexpr const char *kOverrun = "Arguments to program overran allowed limit!";

uint32_t pointer_width(void)
{
    return (sim_state.cpu.in64mode && sim_state.debugflags[kFlagWidePointers]) ? 8 : 4;
}

// One memory unit of process 17 the way the stack image is written: the
// 64-bit address form in 64-bit mode, else the 32-bit unit write.
bool write_unit(uint64_t address, uint32_t value, uint8_t size)
{
    MemAccessUnit unit = {value, size};
    return sim_state.cpu.in64mode
               ? WriteMemoryUnitByMode(SIM_PROCESS_ID, address, &unit) != 0
               : WriteMemoryUnitSmp(SIM_PROCESS_ID, static_cast<uint32_t>(address), &unit) != 0;
}

// The one line for a block the stack pointer has no room for: what it is
// and the option that gives the program another.
void report_too_low(uint64_t sp, uint64_t size)
{
    SimError(false,
             "%s The initial stack pointer 0x%llx is too low for the program's %llu bytes of "
             "arguments and environment; -sp <address> sets a higher one",
             kOverrun, static_cast<unsigned long long>(sp), static_cast<unsigned long long>(size));
}

// The one line for a block that would land in the program's image: its
// code and constants, which the block would overwrite, or its data and
// .bss, which the program's start-up overwrites with the block still
// unread and its stack running through them.
void report_in_image(uint64_t address, uint64_t sp, const ImageSection &met)
{
    SimError(false,
             "The program's arguments cannot be written at 0x%llx: below the initial stack "
             "pointer 0x%llx they reach into the program's %s; -sp <address> sets a stack "
             "pointer outside it",
             static_cast<unsigned long long>(address), static_cast<unsigned long long>(sp),
             met.writable ? "writable data" : "read-only image");
}

// The one line for a block that memory refused to take (none there, with
// -noallocmem, say).
void report_refused(uint64_t address, uint64_t sp)
{
    SimError(false,
             "The program's arguments cannot be written at 0x%llx, below the initial stack "
             "pointer 0x%llx: the memory there refused them; -sp <address> sets another stack "
             "pointer",
             static_cast<unsigned long long>(address), static_cast<unsigned long long>(sp));
}

// The address of the byte memory refused, or none when it took them all.
std::optional<uint64_t> write_string(uint64_t address, const char *text)
{
    size_t n = std::strlen(text);
    for (size_t i = 0; i <= n; ++i) {
        if (!write_unit(address + i, static_cast<uint8_t>(text[i]), 1))
            return address + i;
    }
    return std::nullopt;
}

void free_page_table64(void)
{
    if (sim_process.page_table64 == nullptr)
        return;
    for (uint32_t i = 0; i < sim_process.page_count64; ++i)
        std::free(reinterpret_cast<void *>(
            static_cast<uintptr_t>(sim_process.page_table64[4 * i + 3])));
    std::free(sim_process.page_table64);
    sim_process.page_table64 = nullptr;
}

char *sim_strdup(const char *text, const char *tag)
{
    size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(SimMalloc(n, tag));
    std::memcpy(copy, text, n);
    return copy;
}

enum class VectorOutcome { kWritten, kRefused, kNoRoom };

struct VectorWrite {
    VectorOutcome outcome;
    uint64_t refused_at;  // with kRefused: the address memory refused
};

// Pointer table and strings of one vector (argv or envp). Strings go
// downward from *top; the table grows upward at *cursor. check_last: the
// overrun test also follows the closing null pointer. kRefused: memory
// refused a write; kNoRoom: the table met the strings.
VectorWrite write_vector(char **vec, uint64_t *cursor, uint64_t *top, bool check_last)
{
    const uint32_t p = pointer_width();
    for (size_t i = 0; vec && vec[i]; ++i) {
        *top -= std::strlen(vec[i]) + 1;
        const uint64_t at = *cursor;
        if (!WriteTargetPointer(cursor, *top, true))
            return {VectorOutcome::kRefused, at};
        if (*cursor >= *top)
            return {VectorOutcome::kNoRoom, 0};
        if (const std::optional<uint64_t> refused_at = write_string(*top, vec[i]))
            return {VectorOutcome::kRefused, *refused_at};
    }
    const uint64_t at = *cursor;
    if (!WriteTargetPointer(cursor, 0, false))
        return {VectorOutcome::kRefused, at};
    *cursor += p;
    if (check_last && *cursor >= *top)
        return {VectorOutcome::kNoRoom, 0};
    return {VectorOutcome::kWritten, 0};
}

}  // namespace

int32_t AllocateProcess(int32_t pid)
{
    if (pid == sim_process.pid)
        return 0;
    sim_process.program_name = nullptr;
    sim_process.load_args = nullptr;
    sim_process.runmode_partner_info = nullptr;
    sim_process.page_count32 = 0;
    sim_process.page_count64 = 0;
    sim_process.alt_read = nullptr;
    sim_process.alt_write = nullptr;
    DeletePageHash(&sim_process.page_hash);
    sim_process.page_hash = CreatePageHash();
    free_page_table64();
    // Room for one entry of four 64-bit words.
    sim_process.page_table64 = static_cast<uint64_t *>(SimMalloc(32, "AllocateProcess"));
    std::memset(sim_process.page_table64, 0, 32);
    ResetPageLookaside();
    sim_process.pid = pid;
    sim_process.status = StatNoProcess;
    return 0;
}

void FreeProcess(int32_t)
{
    gen_free_and_clear(&sim_process.program_name);
    gen_free_and_clear(&sim_process.load_args);
    DeletePageHash(&sim_process.page_hash);
    free_page_table64();
    // "-shm" pages are ordinary host pages here: nothing more to release.
    ResetPageLookaside();
    sim_process.page_count32 = 0;
    sim_process.page_count64 = 0;
    sim_process.alt_read = nullptr;
    sim_process.alt_write = nullptr;
    sim_process.pid = -1;
    gen_free_and_clear(&sim_process.runmode_partner_info);
}

bool WriteTargetPointer(uint64_t *cursor, uint64_t value, bool advance)
{
    const uint32_t p = pointer_width();
    const uint64_t at = *cursor;
    const uint32_t low = static_cast<uint32_t>(value);
    bool ok;
    if (p == 8) {
        const uint32_t high = static_cast<uint32_t>(value >> 32);
        const bool big = working_byte_order != 0;
        MemAccessUnit first = {big ? high : low, 4};
        MemAccessUnit second = {big ? low : high, 4};
        ok = WriteMemoryUnitByMode(SIM_PROCESS_ID, at, &first) != 0;
        ok = (WriteMemoryUnitByMode(SIM_PROCESS_ID, at + 4, &second) != 0) && ok;
    } else {
        ok = write_unit(at, low, 4);
    }
    if (advance)
        *cursor += p;
    return ok;
}

bool SetupProgramStack(int32_t argc, char **argv, char **envp)
{
    if (sim_state.cpu.stack_align == -1) {
        SimError(false, "%s", "cpu.stack_align not set!");
        return false;
    }
    if (sim_state.cpu.ArgType == 0) {
        SimError(false, "%s", "cpu.ArgType not set!  You need to pick a style.");
        return false;
    }
    const uint32_t p = pointer_width();
    const bool in64 = sim_state.cpu.in64mode;

    uint64_t size = 5ull * p;
    for (char **v : {argv, envp}) {
        for (size_t i = 0; v && v[i]; ++i)
            size += std::strlen(v[i]) + 1 + p;
    }

    uint64_t top = 0;
    if (in64 && sim_state.get_sp64) {
        if (!sim_state.get_sp64(SIM_PROCESS_ID, &top))
            return false;
    } else {
        uint32_t sp32 = 0;
        if (!arm_core.GetStackPointer(SIM_PROCESS_ID, &sp32))
            return false;
        top = sp32;
    }

    const uint64_t mask = ~static_cast<uint64_t>(
        static_cast<uint32_t>(sim_state.cpu.stack_align - 1));
    const uint64_t new_sp = (top - size) & mask;
    int32_t set_ok = (in64 && sim_state.set_sp64)
                         ? sim_state.set_sp64(SIM_PROCESS_ID, new_sp)
                         : arm_core.SetStackPointer(SIM_PROCESS_ID, new_sp);
    if (!set_ok)
        return false;
    const uint64_t sp = top;
    if (new_sp >= top) {
        report_too_low(sp, size);
        return false;
    }

    // The block must stay out of every part of the program's image: memory
    // refuses the program's writes to its code and constants but takes
    // those of a debugger's load, which would overwrite the code; its data
    // and .bss take the block, which the program's start-up then overwrites.
    if (const ImageSection *met = ImageSectionMet(new_sp, top - new_sp)) {
        report_in_image(new_sp, sp, *met);
        return false;
    }
    // Nor may the C library's start-up run its stacks into the image, nor
    // leave its heap nothing (target/stacklayout.h).
    if (!CheckStackRoom(sp))
        return false;

    uint64_t cursor = new_sp;
    if (in64 && p == 4)
        cursor += 4;
    const uint64_t argv_addr = cursor;
    VectorWrite written = write_vector(argv, &cursor, &top, true);
    const uint64_t envp_addr = cursor;
    if (written.outcome == VectorOutcome::kWritten)
        written = write_vector(envp, &cursor, &top, false);
    if (written.outcome == VectorOutcome::kNoRoom) {
        report_too_low(sp, size);
        return false;
    }
    if (written.outcome == VectorOutcome::kRefused) {
        report_refused(written.refused_at, sp);
        return false;
    }

    if (in64 && sim_state.set_args64) {
        sim_state.set_args64(static_cast<uint64_t>(static_cast<int64_t>(argc)), argv_addr,
                             envp_addr);
    } else {
        arm_core.SetArgRegisters(static_cast<uint32_t>(argc), static_cast<uint32_t>(argv_addr),
                                 static_cast<uint32_t>(envp_addr));
    }
    return true;
}

int32_t ArgvizeArgs(const char *program_name, const char *args, char ***argv_out)
{
    auto **vec = static_cast<char **>(SimMalloc(2 * sizeof(char *), "ArgvizeArgs"));
    vec[0] = nullptr;
    vec[1] = nullptr;
    if (args == nullptr) {
        *argv_out = vec;
        return 0;
    }
    vec[0] = sim_strdup(program_name ? program_name : "", "ArgvizeArgs");
    int32_t argc = 1;
    char *work = sim_strdup(args, "ArgvizeArgs");
    char *cursor = work;
    while (char *word = NextArgWord(&cursor)) {
        ++argc;
        vec = static_cast<char **>(
            SimRealloc(vec, static_cast<size_t>(argc) * sizeof(char *), "ArgvizeArgs"));
        vec[argc - 1] = sim_strdup(word, "ArgvizeArgs");
    }
    vec = static_cast<char **>(
        SimRealloc(vec, static_cast<size_t>(argc + 1) * sizeof(char *), "ArgvizeArgs"));
    vec[argc] = nullptr;
    std::free(work);
    *argv_out = vec;
    return argc;
}

void FreeArgvizedArgs(char **argv)
{
    if (argv == nullptr)
        return;
    for (size_t i = 0; argv[i]; ++i)
        std::free(argv[i]);
    std::free(argv);
}

std::string JoinProgramArgs(char **argv)
{
    std::string line;
    for (size_t i = 0; argv && argv[i]; ++i) {
        line += argv[i];
        line += ' ';
    }
    return line;
}
