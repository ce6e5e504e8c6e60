// Execution control: step loops, standalone run, debugger slices, software
// breakpoints, exception status and the per-instruction stack checks.
#include "sim/simexec.h"

#include <cstdio>
#include <cstdlib>

#include "base/genoutfile.h"
#include "objfile/volcheck.h"
#include "platform/platclock.h"
#include "sim/armcore.h"
#include "sim/dtvhooks.h"
#include "sim/extperiph.h"
#include "sim/hwbreak.h"
#include "sim/neighbours.h"
#include "sim/simerror.h"
#include "sim/simsupport.h"
#include "sim/tracehooks.h"
#include "sim/tracepoints.h"
#include "utility/ut_idle.h"

uint32_t skip_breakpoint_once = 0;
bool stop_on_status = false;
uint64_t sim_breakpoint_filter[4];
uint32_t sim_step_check_demands = 0;

namespace {

const int32_t kStandaloneBatch = 1000;
const int32_t kSliceLength = 50;
// Set while RunStandalone hands batches to StepInstructions32.
bool standalone_batches = false;
// A stack pointer that moves further than this below the lowest touched
// address is taken for a stray value, not for stack growth.
const uint64_t kStackExtendLimit = 0x200000;
const uint32_t kStackPageStep = 4096;
const uint32_t kAccessExecute = 4;

int32_t NoSyscall(void) { return 1; }
uint8_t *NoPage(uint32_t) { return nullptr; }

// A run that the "-T" limit ended: no code of the table, so nothing more is
// reported.
constexpr int32_t kTimeLimitStatus = 12;
uint32_t run_time_limit;

const SimExecTargetOps kNoTargetOps = {NoSyscall, NoPage, nullptr};

// The -X8 report counts what ran, by the unit that executed it.
inline void CountExecuted(void)
{
    switch (arm_core.LastInstructionUnit()) {
    case 1:
        ++sim_state.insts_fpu;
        break;
    case 2:
        ++sim_state.insts_vpu;
        break;
    default:
        ++sim_state.insts_cpu;
        break;
    }
}

// The per-instruction stack checks that follow every executed instruction.
inline void StackChecks(void)
{
    if (DebugFlag(90)) {
        StackReadCheckStep();
        if (DebugFlag(91))
            StackPoisonStep();
    }
}

// Execute hardware breakpoints at the PC; true when one stopped the program.
inline bool HardwareBreakAt(uint64_t pc)
{
    if (!sim_state.hwbp_list)
        return false;
    access_kind_filter = 4;
    CheckHardwareBreak(pc, kAccessExecute, 1);
    access_kind_filter = 3;
    return sim_process.status == StatHardBreak;
}

void StopAtBreakpoint(void)
{
    sim_process.status = StatExecBreak;
    if (sim_state.stop_hook)
        sim_state.stop_hook();
}

void EmitStopEvent(void)
{
    if (sim_process.status != StatRunning && sim_trace_ops.SimTraceEmitEvent)
        sim_trace_ops.SimTraceEmitEvent(3);
}

} // namespace

SimExecTargetOps sim_exec_target_ops = kNoTargetOps;

void ResetSimExecTargetOps(void)
{
    sim_exec_target_ops = kNoTargetOps;
}

// ---------------------------------------------------------------------------
// Software breakpoints.

int32_t addbreakpoint(uint64_t address)
{
    SwBreakpoint **link = &sim_state.swbp_list;
    for (; *link; link = &(*link)->next) {
        if ((*link)->address == address)
            return 0;
    }
    SwBreakpoint *node = static_cast<SwBreakpoint *>(SimMalloc(sizeof(SwBreakpoint), "addbreakpoint"));
    node->address = address;
    node->next = nullptr;
    *link = node;
    return 1;
}

int32_t DeleteBreakpoint(uint64_t address)
{
    for (SwBreakpoint **link = &sim_state.swbp_list; *link; link = &(*link)->next) {
        if ((*link)->address == address) {
            SwBreakpoint *node = *link;
            *link = node->next;
            std::free(node);
            return 1;
        }
    }
    return 0;
}

bool IsBreakpointAt64(uint64_t address)
{
    for (const SwBreakpoint *b = sim_state.swbp_list; b; b = b->next) {
        if (b->address == address)
            return true;
    }
    return false;
}

bool IsBreakpointAt32(uint32_t address)
{
    return IsBreakpointAt64(address);
}

void ClearBreakpointList(void)
{
    SwBreakpoint *b = sim_state.swbp_list;
    sim_state.swbp_list = nullptr;
    while (b) {
        SwBreakpoint *next = b->next;
        std::free(b);
        b = next;
    }
}

void ResetBreakpointList(void)
{
    ClearBreakpointList();
    if (sim_state.syscall_entry_present)
        addbreakpoint(sim_state.syscall_entry);
    if (sim_state.rom_syscall_entry_present)
        addbreakpoint(sim_state.rom_syscall_entry);
}

void RefreshBreakpointFilter(void)
{
    uint64_t filter[4] = {0, 0, 0, 0};
    for (const SwBreakpoint *b = sim_state.swbp_list; b; b = b->next) {
        const uint32_t bit = (uint32_t)(b->address >> 1) & 255;
        filter[bit >> 6] |= 1ull << (bit & 63);
    }
    for (int i = 0; i < 4; ++i)
        sim_breakpoint_filter[i] = filter[i];
}

uint32_t SimStepChecks(void)
{
    uint32_t checks = 0;
    if (skip_breakpoint_once)
        checks |= SIM_STEP_CHECK_SKIP_BREAKPOINT;
    if (SimTraceOptions.dtrace_validate || sim_dtv_step_checks)
        checks |= SIM_STEP_CHECK_DTRACE;
    if (TracepointsEnabled())
        checks |= SIM_STEP_CHECK_TRACEPOINTS;
    if (sim_state.hwbp_list)
        checks |= SIM_STEP_CHECK_HW_BREAKS;
    if (volregions_present || barriertests_present)
        checks |= SIM_STEP_CHECK_VOLATILE;
    if (sim_step_check_demands || sim_state.opts.cosim_active || ep_poll_wanted)
        checks |= SIM_STEP_CHECK_DEMANDED;
    return checks;
}

// ---------------------------------------------------------------------------
// System-call entries.

int32_t SyscallEntryAtPc32(uint32_t pc)
{
    if ((sim_state.syscall_entry_present && (uint32_t)sim_state.syscall_entry == pc) ||
        (sim_state.rom_syscall_entry_present && (uint32_t)sim_state.rom_syscall_entry == pc)) {
        sim_exec_target_ops.SoftwareInterruptSyscall();
        return 1;
    }
    return 0;
}

int32_t SyscallEntryAtPc64(uint64_t pc)
{
    if ((sim_state.syscall_entry_present && sim_state.syscall_entry == pc) ||
        (sim_state.rom_syscall_entry_present && sim_state.rom_syscall_entry == pc)) {
        sim_exec_target_ops.SoftwareInterruptSyscall();
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Step loops.
//
// Every instruction of a batch is executed: the processor variant's step
// hook, which does nothing in this program, never stands in for one.

int32_t StepInstructions32(uint32_t /*pid*/, int32_t count)
{
    // While the loop has nothing to do around an instruction, the processor
    // model runs the instructions itself; the loop steps the ones at a
    // possible breakpoint (and the one after a system call at an entry).
    const bool batch = count > 0 && (SimStepChecks() & ~SIM_STEP_CHECK_SKIP_BREAKPOINT) == 0;
    if (batch)
        RefreshBreakpointFilter();
    for (;;) {
        if (batch && count > 0 && !skip_breakpoint_once) {
            const int32_t ran = arm_core.StepBatch(count, stop_on_status);
            count -= ran;
            if (ran > 0 && ((stop_on_status && sim_process.status != StatRunning) ||
                            count <= 0 || sim_state.exception_status != 0))
                return count;
        }
        --count;
        uint32_t pc = 0;
        bool execute = true;
        if (sim_state.target.get_pc && sim_state.target.get_pc(SIM_PROCESS_ID, &pc) == 1) {
            if (skip_breakpoint_once) {
                skip_breakpoint_once = 0;
            } else if (IsBreakpointAt32(pc) || DtvStopRequested()) {
                if (sim_state.target.syscall_entry32 && sim_state.target.syscall_entry32(pc)) {
                    skip_breakpoint_once = 1;
                    if (sim_process.status != StatRunning)
                        return count;
                    execute = false;
                } else {
                    StopAtBreakpoint();
                    return count;
                }
            } else if (TracepointsEnabled() && TracepointHit(pc)) {
                if (sim_process.status != StatRunning)
                    return count;
                execute = false;
            }
            if (execute && HardwareBreakAt(pc))
                return count;
        }
        if (execute) {
            uint32_t here = 0;
            arm_core.GetPc(SIM_PROCESS_ID, &here);
            CheckVolatileAtPc(here);
            sim_state.last_pc = here;
            arm_core.Step(&here);
            CountExecuted();
            DtvInstructionHook(sim_state.last_pc);
            StackChecks();
            if (ep_poll_wanted)
                EpPollConnections();
            if (stop_on_status && sim_process.status != StatRunning)
                return count;
        }
        if (count <= 0 || sim_state.exception_status != 0)
            return count;
    }
}

int32_t StepInstructions64(uint32_t /*pid*/, int32_t count)
{
    for (;;) {
        --count;
        uint64_t pc = 0;
        if (sim_state.target.get_pc64) {
            sim_state.target.get_pc64(SIM_PROCESS_ID, &pc);
        } else if (sim_state.target.get_pc) {
            uint32_t pc32 = 0;
            sim_state.target.get_pc(SIM_PROCESS_ID, &pc32);
            pc = pc32;
        }
        bool execute = true;
        if (skip_breakpoint_once) {
            skip_breakpoint_once = 0;
        } else if (IsBreakpointAt64(pc) || DtvStopRequested()) {
            if (sim_state.target.syscall_entry64 && sim_state.target.syscall_entry64(pc)) {
                skip_breakpoint_once = 1;
                if (sim_process.status != StatRunning)
                    return count;
                execute = false;
            } else {
                StopAtBreakpoint();
                return count;
            }
        } else if (TracepointsEnabled() && TracepointHit(pc)) {
            if (sim_process.status != StatRunning)
                return count;
            execute = false;
        }
        if (execute && HardwareBreakAt(pc))
            return count;
        if (execute) {
            uint64_t here = 0;
            if (sim_state.get_pc64) {
                sim_state.get_pc64(SIM_PROCESS_ID, &here);
            } else {
                uint32_t here32 = 0;
                arm_core.GetPc(SIM_PROCESS_ID, &here32);
                here = here32;
            }
            CheckVolatileAtPc(here);
            sim_state.last_pc = here;
            if (sim_state.step64) {
                sim_state.step64(&here);
            } else {
                uint32_t here32 = (uint32_t)here;
                arm_core.Step(&here32);
            }
            CountExecuted();
            StackChecks();
            if (ep_poll_wanted)
                EpPollConnections();
            if (stop_on_status && sim_process.status != StatRunning)
                return count;
        }
        if (count <= 0 || sim_state.exception_status != 0)
            return count;
    }
}

int32_t SimNextBatchAtOnce(bool again)
{
    // The turn of RunStandalone's loop and the start of StepInstructions32,
    // as they would go with nothing to do.
    if (!standalone_batches || sim_state.exception_status != 0 || plat_run_alarm_expired())
        return 0;
    // What notifyTimers(true) would fire: a ready timer due now.
    if (IdleNotifier *idle = IdleNotifier::instance()) {
        if (idle->timeToNextTimer(true) == 0)
            return 0;
    }
    if (!again) {
        if (skip_breakpoint_once || SimStepChecks() != 0)
            return 0;
        RefreshBreakpointFilter();
    }
    return kStandaloneBatch;
}

int32_t StepInstructionsBare(uint32_t /*pid*/, int32_t count)
{
    while (count > 0 && sim_state.exception_status == 0) {
        uint32_t pc = 0;
        arm_core.GetPc(SIM_PROCESS_ID, &pc);
        arm_core.Step(&pc);
        CountExecuted();
        --count;
    }
    return 0;
}

void StepOne(uint32_t pid)
{
    if (sim_state.cpu.in64mode)
        StepInstructions64(pid, 1);
    else
        StepInstructions32(pid, 1);
    EmitStopEvent();
}

// ---------------------------------------------------------------------------
// Runs.

void SetRunTimeLimit(uint32_t seconds)
{
    run_time_limit = seconds;
    char message[96];
    std::snprintf(message, sizeof message,
                  "sim:: Time limit of %u seconds reached; the run did not stop.\n", seconds);
    plat_set_run_alarm(seconds, 5, message);
}

int32_t RunStandalone(int32_t start_pc)
{
    sim_state.exception_status = 0;
    if (start_pc != 1 && start_pc != -1)
        arm_core.SetPc(SIM_PROCESS_ID, (uint32_t)start_pc);

    int32_t (*loop)(uint32_t, int32_t) = StepInstructions32;
    if (DebugFlag(67) && !DebugFlag(102) && DebugFlag(83))
        loop = StepInstructionsBare;
    else if (sim_state.cpu.in64mode)
        loop = StepInstructions64;

    // A batch that ends where the turn below would do nothing may go on
    // into the next (SimNextBatchAtOnce).
    standalone_batches = loop == StepInstructions32;
    do {
        if (IdleNotifier *idle = IdleNotifier::instance())
            idle->notifyTimers(true);
        loop(SIM_PROCESS_ID, kStandaloneBatch);
        if (sim_state.exception_status == 0 && plat_run_alarm_expired()) {
            SimError(false, "sim:: Time limit of %u seconds reached.\n", run_time_limit);
            sim_state.exception_status = kTimeLimitStatus;
        }
    } while (sim_state.exception_status == 0);
    standalone_batches = false;

    // Only the program's own exit ends a run normally; a breakpoint
    // exception or a memory fault must not look like success to whoever
    // started the simulator. The exit call asks the validators what they
    // found; a run that ends otherwise (the time limit, a fault) asks here,
    // so that what they hold back until a later call or return is said.
    if (sim_state.exception_status != 3) {
        ProgramRunFailed();
        if (sim_state.exit_code == 0)
            sim_state.exit_code = 1;
    }
    return 0;
}

// A test runner that looks only at the status must never take such a run
// as passed: a program may go on after any fault the run reported (a
// faulting store, an unaligned access) and return 0, and a file the
// simulator writes may have failed. Only the program's own run counts: a
// debugger may have loaded and run others before it.
bool ProgramRunFailed(void)
{
    const bool validator_failed = dremixval_reported_errors && dremixval_reported_errors();
    return sim_state.reported_faults != 0 || validator_failed ||
           gen_output_failures() > sim_state.output_failures_at_load;
}

// Runs at every program load, before anything of the new program can go
// wrong, and again where its counts start: what went wrong meanwhile, in
// the earlier program's run or in the load itself, is kept.
void NoteProgramReplaced(void)
{
    if (ProgramRunFailed() || sim_process.status == StatException)
        sim_state.earlier_program_failed = true;
}

void StartProgramCounts(void)
{
    NoteProgramReplaced();
    sim_state.reported_faults = 0;
    sim_state.output_failures_at_load = gen_output_failures();
}

// Both ask whether the run failed whatever the program's own status: the
// stack-usage validator says then what it found at the run's end.
int32_t RunExitStatus(int32_t program_status)
{
    const bool failed = ProgramRunFailed();
    if (program_status != 0)
        return program_status;
    return failed ? 1 : 0;
}

int32_t DebuggedRunExitStatus(int32_t program_status)
{
    const bool failed = ProgramRunFailed();
    if (program_status != 0)
        return program_status;
    return sim_process.status == StatException || sim_state.earlier_program_failed || failed ||
                   gen_output_failures() != 0
               ? 1
               : 0;
}

int32_t RunSlice(void)
{
    if (sim_process.status != StatRunning)
        return 0;
    sim_state.exception_status = 0;
    stop_on_status = true;
    const int32_t slice = sim_state.opts.cosim_requested ? 1 : kSliceLength;
    const int32_t left = sim_state.cpu.in64mode ? StepInstructions64(0, slice)
                                                : StepInstructions32(0, slice);
    stop_on_status = false;
    EmitStopEvent();
    return left == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Exception status.

void SetExceptionStatus(int32_t code)
{
    if (code == 1)
        code = 5;
    sim_state.exception_status = code;
    switch (code) {
    case 5:
        SimError(false, "Breakpoint exception.\n");
        break;
    case 10:
        SimError(false, "sim:: Bus error.\n");
        break;
    case 11:
        SimError(false, "sim:: Segmentation violation.\n");
        break;
    default:
        break;
    }
}

bool IsMemoryFaultStatus(int32_t code)
{
    return code == 10 || code == 11;
}

bool SimInterruptsMayComeFromOutside(void)
{
    return sim_state.debugger_connected || sim_state.opts.cosim_active || ep_poll_wanted ||
           SimTraceOptions.dtv_interrupts;
}

// ---------------------------------------------------------------------------
// Stack checks.

void StackReadCheckStep(void)
{
    StackReadMark = 0;
    if (StackReadPending != 0) {
        const uint64_t address = StackReadPending;
        StackReadPending = 0;
        if (sim_check_stack_read_hook)
            sim_check_stack_read_hook(address, false);
    }
}

void StackPoisonStep(void)
{
    const int32_t saved_depth = DebuggerAccessDepth;
    DebuggerAccessDepth = 1;
    uint64_t sp = 0;
    bool have_sp = false;
    if (sim_state.cpu.in64mode && sim_state.get_sp64) {
        have_sp = sim_state.get_sp64(SIM_PROCESS_ID, &sp) == 1;
    } else {
        uint32_t sp32 = 0;
        have_sp = arm_core.GetStackPointer(SIM_PROCESS_ID, &sp32) != 0;
        sp = sp32;
    }
    if (have_sp) {
        for (uint64_t offset = 4; offset <= 16 && offset <= sp; offset += 4) {
            const uint64_t address = sp - offset;
            if (address < sim_state.stack_low)
                break;
            MemAccessUnit unit = {0xdeadbeefu, 4};
            if (sim_state.target.write_unit64)
                sim_state.target.write_unit64(SIM_PROCESS_ID, address, &unit);
            else if (sim_state.target.write_unit32)
                sim_state.target.write_unit32(SIM_PROCESS_ID, (uint32_t)address, &unit);
        }
    }
    DebuggerAccessDepth = saved_depth;
}

int32_t ExtendStackPages(uint32_t new_sp)
{
    if (DebugFlag(79))
        return 1;
    // Unsigned on purpose: a stack pointer above the mark counts as too far.
    if (sim_state.lowest_stack - new_sp > kStackExtendLimit)
        return 1;
    for (uint64_t address = new_sp; address < sim_state.lowest_stack && address <= 0xFFFFFFFFu;
         address += kStackPageStep)
        sim_exec_target_ops.GetOrAllocatePage((uint32_t)address);
    sim_state.lowest_stack = new_sp;
    return 1;
}

void ResetStackLowWater(void)
{
    sim_state.lowest_stack = arm_core.InitialStackPointer();
    sim_state.stack_floor = sim_state.lowest_stack;
    sim_state.stack_area_bottom = 0;
    sim_state.heap_base = 0;
    sim_state.heap_limit = 0;
    sim_state.stack_area_top = 0;
    sim_state.stack_room_bottom = 0;
    sim_state.stack_room_top = 0;
    sim_state.stack_room_checked = false;
}
