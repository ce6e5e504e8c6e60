// The system-call dispatcher.
#include "target/syscall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genoutfile.h"
#include "base/gensys.h"
#include "objfile/volcheck.h"
#include "platform/plattargetio.h"
#include "sim/armcore.h"
#include "sim/dtvhooks.h"
#include "sim/hostlink.h"
#include "sim/loaderops.h"
#include "sim/neighbours.h"
#include "sim/sessionguard.h"
#include "sim/simblock.h"
#include "sim/simerror.h"
#include "sim/simexec.h"
#include "sim/simfaults.h"
#include "sim/simmain.h"
#include "sim/simstate.h"
#include "target/hostio.h"
#include "target/loader.h"
#include "target/pagestore.h"

uint32_t status_before_syscall = StatNoProcess;
uint64_t syscall_return_pc = 0;
int32_t resumed_process_marker = 0;
void (*pending_call_completion)(int64_t result, bool error) = nullptr;

namespace {

const uint32_t kMaxQueryText = 255;
const uint32_t kSpaceData = 64;

// The argument words of the pending call, reused from call to call.
std::vector<uint64_t> syscall_words;
bool host_io_ready = false;

TCS_ID ProcessThread(void)
{
    return TcsIdFromPid(SIM_PROCESS_ID);
}

uint64_t ReadPc(void)
{
    if (sim_state.cpu.in64mode && sim_state.get_pc64) {
        uint64_t pc = 0;
        sim_state.get_pc64(SIM_PROCESS_ID, &pc);
        return pc;
    }
    uint32_t pc = 0;
    arm_core.GetPc(SIM_PROCESS_ID, &pc);
    return pc;
}

void WritePc(uint64_t pc)
{
    if (sim_state.cpu.in64mode && sim_state.set_pc64)
        sim_state.set_pc64(SIM_PROCESS_ID, pc);
    else
        arm_core.SetPc(SIM_PROCESS_ID, (uint32_t)pc);
}

// Argument n (1 = r0) sign-extended.
int64_t Arg(int32_t n)
{
    return arm_core.GetSyscallArg(n);
}

// Descriptors the program left open go with the process; the placeholder
// files of directory descriptors must be removed explicitly.
void ReleaseHostContextAtExit(void)
{
    if (host_io_ready)
        DestroyHostIoContext(SimHostIoContext());
    host_io_ready = false;
}

HostIoContext *HostContext(void)
{
    static bool exit_handler_registered = false;
    HostIoContext *ctx = SimHostIoContext();
    if (!host_io_ready) {
        InitHostIoContext(ctx, nullptr, sim_state.byte_order, 1, sim_state.cpu.in64mode ? 8 : 4);
        host_io_ready = true;
        if (!exit_handler_registered) {
            std::atexit(ReleaseHostContextAtExit);
            exit_handler_registered = true;
        }
    }
    return ctx;
}

void ReportIgnoredCompletion(void)
{
    DbservMessage("(ignored completion of an interrupted system call)");
}

// Standalone a failed check ends the run with its report; under a debugger
// the report goes to the debugger and the program stops there with
// StatException, as at a simulation error, while the session goes on.
bool CoverageCheckAtExitPassed(void)
{
    if (!(sim_state.opts.coverageval || sim_state.opts.kovalit_cov_val) ||
        !coverage_ops.CoveragevalFinish)
        return true;
    auto check = [] {
        coverage_ops.CoveragevalFinish();
        return 1;
    };
    return (sim_state.debugger_connected ? RunGuarded(check) : check()) != 0;
}

void ProgramExit(void)
{
    if (DebugFlag(18)) {
        std::fflush(stdout);
        std::fputs("syscall to exit()\n", stderr);
    }
    // The debugger's instruction probe in a program that has ended: it
    // ended once, with its own status, reports and counter files.
    if (sim_state.probing_ended_process)
        return;
    // A job that validates the stack use fails on what the validator
    // reported, and any run on a fault reported or a file not written, although
    // the program itself ended well.
    sim_state.exit_code = RunExitStatus((int32_t)Arg(2));
    SetExceptionStatus(3);
    // The coverage check comes before the exit is visible: a debugger that
    // asks while the check reports must not see the program exited.
    if (!CoverageCheckAtExitPassed()) {
        sim_process.status = StatException;
        sim_state.exit_code = 1;  // ostrix's own status when the debugger quits
        return;
    }
    sim_process.status = StatExited;
    ArmExitNotice();
    // The program the loader read, whether the command line or a debugger
    // named it: its counters are dumped beside it.
    const char *loaded = sim_process.program_name ? sim_process.program_name : sim_state.program_name;
    if (sim_state.opts.mcdc && loaded) {
        // A counter file that could not be written may hold another run's
        // counters, or be another file altogether: no report from it.
        const uint32_t failed_before = gen_output_failures();
        if (coverage_ops.McdcDumpSections)
            coverage_ops.McdcDumpSections(loaded);
        if (gen_output_failures() == failed_before)
            WriteMcdcReportAtExit(loaded);
    }
    barriertest_flush();
    // A file given up here (the MC/DC counters) is part of this program's
    // run: the status it shows, to a debugger as well, counts it.
    sim_state.exit_code = RunExitStatus(sim_state.exit_code);
    gen_free_and_clear(&sim_process.runmode_partner_info);
}

void Brk(void)
{
    if (DebugFlag(18)) {
        std::fflush(stdout);
        std::fputs("syscall to brk()\n", stderr);
    }
    if (sim_state.reset_start)
        return;
    const uint32_t page = (uint32_t)GetPageSize();
    const uint32_t first = sim_state.data_address ? (uint32_t)sim_state.data_address
                                                   : sim_loader.image_end;
    const uint32_t last = (uint32_t)Arg(2) & ~(page - 1);
    for (uint64_t address = first & ~(page - 1); address <= last; address += page)
        GetOrAllocatePage((uint32_t)address);
}

// The text of the stack-validation query: at most 255 characters.
bool ReadQueryText(uint64_t address, std::string &text)
{
    if (ReadCStringAt64(ProcessThread(), kSpaceData, (uint32_t)address, kMaxQueryText, text))
        return true;
    return errno == ENAMETOOLONG;
}

// Calls whose code has 0 in its upper half.
void SimpleCall(int32_t code)
{
    const int32_t kNoError = -1;
    int32_t error = kNoError;
    int64_t value = 0;
    bool write = true;
    bool dtrace = true;
    switch (code) {
    case 2:
        ProgramExit();
        write = false;
        dtrace = false;
        break;
    case 13:
        value = -1;
        break;
    case 14:
        errno = 0;
        value = gen_time(nullptr);
        if (value == -1) {
            const int e = errno;
            if (DebugFlag(0))
                SimError(false, "time failed, errno=%d", e);
            error = PlatTargetErrno(e > 0 ? e : EIO);
        }
        break;
    case 15:
        Brk();
        value = 0;
        break;
    case 16:
        value = 1;
        dtrace = false;
        break;
    case 20:
        value = 0;
        dtrace = false;
        break;
    case 30:
        value = (int32_t)(uint32_t)arm_core.TotalCycles();
        if (value == -1 && DebugFlag(0))
            SimError(false, "time failed, errno=%d", errno);
        break;
    case 31: {
        std::string text;
        if (ReadQueryText((uint64_t)Arg(2), text))
            value = dremixval_query && dremixval_query(text.c_str()) == 1 ? 1 : -1;
        else
            error = TARGET_EFAULT;
        break;
    }
    default:
        // No such call: an error the target can tell from a result.
        error = TARGET_EINVAL;
        dtrace = false;
        break;
    }
    if (write) {
        if (error == kNoError)
            arm_core.SetSyscallResult(value, false);
        else
            arm_core.SetSyscallResult(error, true);
    }
    if (dtrace)
        DtvAfterSystemCall();
}

void LynxUnimplemented(int32_t number, uint32_t p1)
{
    char text[128];
    std::snprintf(text, sizeof text, "sim:: unimplemented LynxOS system call: 0x%x, 0x%x\n",
                  (uint32_t)number, p1);
    if (sim_state.debugger_connected) {
        DbservMessage(text);
    } else {
        std::fflush(stdout);
        std::fputs(text, stderr);
    }
    arm_core.SetSyscallResult(0xFFFFFFFFll, false);
}

// The answer of a LynxOS call: the value, or -1 (no carry in this
// numbering) where its block could not be written, one that runs past the
// top of the address space included, which is never written on at
// address 0.
void LynxAnswerWritten(uint64_t address, const uint8_t *bytes, uint32_t count, int64_t value)
{
    const bool written = BlockWithinAddressSpace(address, count) &&
                         WriteBlock(ProcessThread(), kSpaceData, address, count, 1, bytes) == 1;
    arm_core.SetSyscallResult(written ? value : 0xFFFFFFFFll, false);
}

} // namespace

int32_t SoftwareInterruptSyscall(void)
{
    const int32_t code = (int32_t)Arg(1);
    if (sim_state.opts.lynxos)
        LynxOsSystemCall(code);
    else
        SystemCall(code);
    return 1;
}

int32_t SystemCall(int32_t code)
{
    // Under an "ivex" name calls are served only when asked for.
    if (DebugFlag(67)) {
        if (!DebugFlag(80) && !DebugFlag(83))
            return 1;
        if (code == 0x3000f || code == 0x40016)
            return 1;
    }
    if (((uint32_t)code >> 16) == 0) {
        SimpleCall(code);
        return 1;
    }

    int32_t count = code >> 16;
    if (count < 1)
        count = 1;
    uint64_t word0 = (uint64_t)(int64_t)code;
    if (count > 4) {
        count = 4;
        word0 = (uint64_t)(int64_t)(int32_t)((code & 0xFFFF) | 0x40000);
    }
    pending_call_completion = nullptr;
    syscall_words.assign((size_t)count, 0);
    syscall_words[0] = word0;
    for (int32_t i = 1; i < count; ++i)
        syscall_words[(size_t)i] = (uint64_t)Arg(i + 1);
    status_before_syscall = sim_process.status;
    sim_process.status = StatSysCall;
    sim_process.syscall_args = syscall_words.data();

    // While the call is pending the PC stands on the trapping instruction.
    syscall_return_pc = ReadPc();
    WritePc(syscall_return_pc - (uint64_t)(int64_t)arm_core.CurrentInstructionSize());

    const uint32_t call = (uint32_t)word0;
    const bool always_local = (call == 0x1000e || call == 0x40020) && !DebugFlag(36);
    if (sim_state.debugger_connected && !always_local)
        return 1;

    HostIoContext *ctx = HostContext();
    const TCS_ID thread = ProcessThread();
    // A blocked socket call answers 0; each repetition runs one service pass.
    while (HostIoCall(ctx, thread, syscall_words.data(), (uint32_t)count) == 0) {
    }
    return 1;
}

int32_t LynxOsSystemCall(int32_t code)
{
    const uint32_t p1 = (uint32_t)Arg(2);
    const uint32_t p2 = (uint32_t)Arg(3);
    const uint32_t p3 = (uint32_t)Arg(4);
    switch (code) {
    case 4: {
        uint32_t *brk = object_summary.lynx_break;
        if (!brk[1]) {
            brk[0] = sim_loader.break_start;
            brk[1] = 1;
        }
        const uint32_t old = brk[0];
        brk[0] += p1;
        AllocateRange(old, (int32_t)p1);
        arm_core.SetSyscallResult(old, false);
        return 1;
    }
    case 9:
        return SystemCall(2);
    case 24:
        if (p1 == 1 && p2 == 0x5401) {
            static const uint8_t kTermios[20] = {0x05, 0x06, 0x00, 0x05, 0x00, 0xBD, 0x01,
                                                 0x13, 0x00, 0x03, 0x1C, 0x08, 0x15, 0x04,
                                                 0xFF, 0x11, 0x1A, 0x13, 0x00, 0x4D};
            LynxAnswerWritten(p3, kTermios, sizeof kTermios, 0);
        } else {
            LynxUnimplemented(code, p1);
        }
        return 1;
    case 25:
        return SystemCall(0x40007);
    case 26:
        return SystemCall(0x40001);
    case 27:
        return SystemCall(0x20005);
    case 28:
        return SystemCall(0x30004);
    case 73:
        if (p1 == 24)
            arm_core.SetSyscallResult(4, false);
        else if (p1 == 26)
            arm_core.SetSyscallResult(64, false);
        else
            LynxUnimplemented(code, p1);
        return 1;
    case 144:
        arm_core.SetSyscallResult(SIM_PROCESS_ID, false);
        return 1;
    case 194:
    case 195:
    case 196:
        arm_core.SetSyscallResult(0, false);
        return 1;
    case 208: {
        const uint32_t c = (uint32_t)arm_core.TotalCycles() >> 16;
        uint8_t block[16] = {};
        block[0] = (uint8_t)c;
        block[1] = (uint8_t)(c >> 8);
        block[2] = (uint8_t)(c >> 16);
        block[3] = (uint8_t)(c >> 24);
        LynxAnswerWritten(p1, block, sizeof block, c);
        return 1;
    }
    case 226: {
        AllocateRange(0x40001000, 0x1000);
        MemAccessUnit unit = {0xB01CB260u, 4};
        WriteMemoryUnit(SIM_PROCESS_ID, kSpaceData, 0x400010C0, &unit);
        arm_core.SetSyscallResult(0x40001000, false);
        return 1;
    }
    default:
        LynxUnimplemented(code, p1);
        return 1;
    }
}

void SimHostDidSysCall(const TCS_ID &thread, int64_t result, bool error)
{
    if (sim_process.status != StatSysCall) {
        ReportIgnoredCompletion();
        return;
    }
    if (pending_call_completion) {
        void (*complete)(int64_t, bool) = pending_call_completion;
        pending_call_completion = nullptr;
        const uint32_t before = status_before_syscall;
        const uint64_t pc = ReadPc();
        complete(result, error);
        if (pending_call_completion) {
            // The completion made a further call of its own, left to the
            // debugger too: the program waits on where it waited.
            status_before_syscall = before;
            sim_process.status = StatSysCall;
            WritePc(pc);
            return;
        }
    } else {
        arm_core.SetSyscallResult(result, error);
    }
    sim_process.status = status_before_syscall;
    WritePc(syscall_return_pc);
    DtvAfterSystemCall();
    if (sim_process.status == StatRunning)
        resumed_process_marker = (int32_t)thread.num;
}

void CompleteInterruptedSysCall(int32_t /*pid*/)
{
    if (sim_process.status != StatSysCall) {
        ReportIgnoredCompletion();
        return;
    }
    pending_call_completion = nullptr;
    sim_process.status = status_before_syscall;
    WritePc(syscall_return_pc);
}

bool SystemCallPending(void)
{
    return sim_process.status == StatSysCall;
}

void ResetSystemCallState(void)
{
    if (host_io_ready)
        DestroyHostIoContext(SimHostIoContext());
    host_io_ready = false;
    syscall_words.clear();
    pending_call_completion = nullptr;
    status_before_syscall = StatNoProcess;
    syscall_return_pc = 0;
    resumed_process_marker = 0;
}
