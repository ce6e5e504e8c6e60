// Debugger-facing simulator operations.
#include "sim/simdebug.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "base/genalloc.h"
#include "base/genout.h"
#include "sim/armcore.h"
#include "sim/dbprofile.h"
#include "sim/hostlink.h"
#include "sim/simblock.h"
#include "sim/simexec.h"
#include "sim/simsupport.h"

namespace {

// The decoder writes at most this much text (its DISASM_TEXT_CAPACITY).
const uint32_t kDisasmTextRoom = 1024;
const uint32_t kCStringChunk = 32;

bool NoReadDebugRegister(uint32_t, uint32_t, uint32_t *value)
{
    *value = 0;
    return false;
}
void NoCompleteInterruptedSysCall(int32_t) {}
void NoFreeProcess(int32_t) {}
void NoResetTaskContextInfo(void) {}
void NoCpuVariantStepHook(void) {}

const SimDebugOps kNoDebugOps = {NoReadDebugRegister, NoCompleteInterruptedSysCall,
                                 NoFreeProcess, NoResetTaskContextInfo, NoCpuVariantStepHook};

// "name(pid=%d, addr=0x%s)" style trace lines of debug flag 16.
void TraceAddress(const char *format, uint32_t pid, uint64_t address)
{
    if (!DebugFlag(16))
        return;
    char digits[32];
    gen_str64(digits, (int64_t)address, 'x');
    std::fprintf(stderr, format, (int32_t)pid, digits);
}

void SetPcForDebugger(uint64_t address)
{
    if (address == 1)
        return;
    if (sim_state.cpu.in64mode && sim_state.set_pc64)
        sim_state.set_pc64(SIM_PROCESS_ID, address);
    else
        arm_core.SetPc(SIM_PROCESS_ID, (uint32_t)address);
}

void StepForDebugger(uint32_t pid)
{
    if (DebugFlag(107))
        sim_debug_ops.CpuVariantStepHook();
    else
        StepOne(pid);
}

// A program that has exited, or a process the debugger terminated, does
// not run again: its exit call would run anew and put another status in
// place of the program's own. A step, a resume or a halt leaves it as it
// is, and the debugger sees the same status again (a front-end's Continue
// after the exit is no failure).
bool ProcessEnded(void)
{
    return sim_process.status == StatExited || sim_process.status == StatTerminated;
}

// No program was loaded, or the last load failed: there is nothing to run,
// and whatever the registers hold (a PC of 0, or one a half-done load left)
// is no program's. A step answers StatNoProcess, a resume and a halt fail.
bool NoProgram(void)
{
    return sim_process.status == StatNoProcess;
}

// One instruction at address (1: at the PC) as the debugger's step runs it.
void StepAt(uint32_t pid, uint64_t address)
{
    SetPcForDebugger(address);
    sim_process.status = StatStepped;
    StepForDebugger(pid);
    if (sim_state.stop_hook)
        sim_state.stop_hook();
}

// While the instruction probe executes in a process that runs no program:
// the status, the exit code and the end of the run the simulator noted are
// put back afterwards, so that the status report and ostrix's own status
// show the program's end as before.
class EndKept {
public:
    EndKept()
        : status_(sim_process.status), exit_code_(sim_state.exit_code),
          exception_status_(sim_state.exception_status)
    {
        sim_state.probing_ended_process = true;
    }
    ~EndKept()
    {
        sim_state.probing_ended_process = false;
        sim_process.status = status_;
        sim_state.exit_code = exit_code_;
        sim_state.exception_status = exception_status_;
    }
    EndKept(const EndKept &) = delete;
    EndKept &operator=(const EndKept &) = delete;

private:
    uint32_t status_;
    int32_t exit_code_;
    int32_t exception_status_;
};

const char *StatusName(uint32_t status)
{
    switch (status) {
    case StatRunning:
        return "StatRunning\n";
    case StatExecBreak:
        return "StatExecBreak\n";
    case StatStepped:
        return "StatStepped\n";
    case StatException:
        return "StatException\n";
    case StatHalted:
        return "StatHalted\n";
    case StatExited:
        return "StatExited\n";
    case StatTerminated:
        return "StatTerminated\n";
    case StatNoProcess:
        return "StatNoProcess\n";
    case StatHardBreak:
        return "StatHardBreak\n";
    case StatSysCall:
        return "StatSysCall\n";
    default:
        return "";
    }
}

} // namespace

SimDebugOps sim_debug_ops = kNoDebugOps;

void ResetSimDebugOps(void)
{
    sim_debug_ops = kNoDebugOps;
}

int32_t DoSingleStep(uint32_t pid, uint64_t address, SimStatusDetail *detail, uint8_t /*flag*/)
{
    TraceAddress("DoSingleStep(pid=%d, addr=0x%s)\n", pid, address);
    if (!ProcessEnded() && !NoProgram())
        StepAt(pid, address);
    return (int32_t)CheckStatus(pid, detail);
}

int32_t ProbeSingleStep(uint32_t pid, uint64_t address)
{
    TraceAddress("DoSingleStep(pid=%d, addr=0x%s)\n", pid, address);
    {
        std::optional<EndKept> kept;
        if (ProcessEnded() || NoProgram())
            kept.emplace();
        StepAt(pid, address);
    }
    return (int32_t)CheckStatus(pid, nullptr);
}

int32_t Resume(uint32_t pid, uint64_t address, uint8_t /*flag1*/, uint8_t /*flag2*/)
{
    TraceAddress("Resume(pid=%d, addr=0x%s)\n", pid, address);
    if (sim_state.opts.from_traceserv || NoProgram())
        return 0;
    if (ProcessEnded())
        return 1;
    sim_process.status = StatRunning;
    SetPcForDebugger(address);
    StepForDebugger(pid);
    return 1;
}

int32_t HaltProcess(uint32_t pid, uint8_t /*flag*/)
{
    if (DebugFlag(16))
        std::fprintf(stderr, "HaltProcess(pid = %d)\n", (int32_t)pid);
    if (sim_state.opts.from_traceserv || NoProgram())
        return 0;
    if (ProcessEnded())
        return 1;
    if (sim_state.stop_hook)
        sim_state.stop_hook();
    if (sim_process.status == StatSysCall && sim_state.syscall_entry_present) {
        sim_debug_ops.CompleteInterruptedSysCall((int32_t)pid);
        skip_breakpoint_once = 0;
    }
    sim_process.status = StatHalted;
    return 1;
}

int32_t SetBreakpoint(uint32_t pid, uint32_t /*value*/, uint64_t address, uint8_t /*flag*/)
{
    TraceAddress("SetBreakpoint(pid = %d, 0x%s)\n", pid, address);
    addbreakpoint(address);
    return 1;
}

int32_t RemoveBreakpoint(uint32_t pid, uint32_t /*value*/, uint64_t address, uint8_t /*flag*/)
{
    TraceAddress("RemoveBreakpoint(pid = %d, 0x%s)\n", pid, address);
    DeleteBreakpoint(address);
    return 1;
}

uint32_t CheckStatus(uint32_t pid, SimStatusDetail *detail)
{
    SimStatusDetail local;
    if (!detail)
        detail = &local;
    const uint32_t status = sim_process.status;
    if (DebugFlag(14)) {
        std::printf("CheckStatus(%d): %s", (int32_t)pid, StatusName(status));
        std::fflush(stdout);
    }
    switch (status) {
    case StatException:
        detail->words.first = 0xFFFFFFFFu;
        break;
    case StatExited:
        detail->words.first = (uint32_t)sim_state.exit_code;
        FinishProfileFiles();
        break;
    case StatHardBreak:
        detail->words.first = sim_state.hwbreak_id;
        detail->words.second = sim_state.hwbreak_access;
        break;
    case StatSysCall:
        detail->wide = (uint64_t)(uintptr_t)sim_process.syscall_args;
        detail->arg_count =
            sim_process.syscall_args ? (uint16_t)(sim_process.syscall_args[0] >> 16) : 0;
        break;
    default:
        break;
    }
    if (status > 31) {
        DbservMessage("\nStatus unknown!!!");
        return StatException;
    }
    return status;
}

int32_t SimProcessTerminate(uint32_t pid)
{
    sim_process.status = StatTerminated;
    sim_debug_ops.FreeProcess((int32_t)pid);
    if (DebugFlag(67))
        sim_debug_ops.ResetTaskContextInfo();
    return 1;
}

int32_t ReadRegisterUnit(uint32_t pid, uint16_t reg, MemAccessUnit *unit)
{
    if (sim_state.opts.from_traceserv)
        return 0;
    if (sim_state.cpu.in64mode && sim_state.target.read_register64) {
        uint64_t value = 0;
        if (sim_state.target.read_register64(pid, reg, &value) != 1)
            return 0;
        unit->value = value;
        unit->size = 8;
        return 1;
    }
    uint32_t value = 0;
    if (!sim_debug_ops.ReadDebugRegister(pid, reg, &value))
        return 0;
    unit->value = value;
    unit->size = 4;
    return 1;
}

int32_t SimReadCString(const TCS_ID &thread, uint32_t space, uint64_t address, char **buffer,
                       uint32_t *out_length)
{
    uint32_t total = 0;
    for (;;) {
        *buffer = static_cast<char *>(gen_realloc_hook(*buffer, total + kCStringChunk + 1));
        char *chunk = *buffer + total;
        const uint64_t at = address + total;
        bool read = false;
        if (!ByteWiseReadNeeded())
            read = ReadBlock(thread, space, at, kCStringChunk, 1, chunk) == 1;
        if (!read) {
            for (uint32_t i = 0; i < kCStringChunk; ++i) {
                if (ReadBlock(thread, space, at + i, 1, 1, chunk + i) != 1)
                    return 0;
                if (chunk[i] == '\0')
                    break;
            }
        }
        chunk[kCStringChunk] = '\0';
        const uint32_t length = (uint32_t)std::strlen(chunk);
        total += length;
        if (length != kCStringChunk)
            break;
    }
    if (out_length)
        *out_length = total;
    return 1;
}

int32_t GetDisassem(uint32_t pid, uint32_t start, int32_t count, uint32_t *next, char *text,
                    uint32_t capacity)
{
    if (DebugFlag(16))
        std::fprintf(stderr, "GetDisassem(pid=%d, start_adr=0x%08x, count=%d, ...)\n",
                     (int32_t)pid, start, count);
    uint32_t address = start;
    uint32_t used = 0;
    int32_t result = 1;
    char line[kDisasmTextRoom];
    for (int32_t i = 0; i < count; ++i) {
        line[0] = '\0';
        const int32_t decoded =
            sim_state.target.decode32 ? sim_state.target.decode32(address, line) : -100;
        // An unreadable instruction has no text; the debugger hears of it
        // rather than the simulator ending.
        if (decoded == -100) {
            result = 0;
            break;
        }
        if (decoded < 0)
            line[0] = '\0';
        const uint32_t length = (uint32_t)std::strlen(line) + 1;
        if (!text || capacity - used < length) {
            result = 0;
            break;
        }
        std::memcpy(text + used, line, length);
        used += length;
        int32_t size = decoded > 0 ? decoded : arm_core.CurrentInstructionSize();
        if (size <= 0)
            size = 4;
        address += (uint32_t)size;
    }
    if (next)
        *next = address;
    return result;
}
