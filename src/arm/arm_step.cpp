// The single step (ArmStep): one instruction the full way, with every
// optional per-instruction hook (printing, trace, stack usage, volatile
// tags, coverage, PC samples), and the per-step state that both step loops
// keep. The batch step (arm_batch.cpp) runs instructions as this does while
// every hook is off; what the two share is in arm_step_internal.h.
#include "arm/arm_step.h"

#include <cstdio>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_step_internal.h"
#include "base/genexit.h"
#include "disasm/arm_ids.h"
#include "sim/dbprofile.h"
#include "sim/decodecache.h"
#include "sim/simexec.h"
#include "sim/simobject.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"

using namespace arm_step_internal;

uint32_t ArmCurrentPc;
uint32_t ArmFetchAddress;
uint32_t ArmLastPc = 0xFFFFFFFF;
uint32_t ArmPcWritten;
uint32_t ArmInInstruction;
uint32_t FetchInProgress;
bool ArmFetchFailed;
uint32_t ArmInstructionCount;
uint64_t ArmInstructionsRun;
uint64_t ArmInstructionsTranslated;
uint32_t ArmInterruptAtInstruction;
uint64_t ArmCycleCounters[4];
uint32_t ArmInterruptPending[2];
int32_t *ArmInterruptTimer;
int32_t ArmTraceBudget;
uint8_t ArmTraceSuspended;
uint32_t ArmUndefinedRaised;
uint32_t ArmLastStepId = ARM_ID_UNDEFINED;

namespace arm_step_internal {

uint32_t undefined_entry_pc;
uint32_t undefined_entry_cpsr;

uint32_t StepExtras(void)
{
    const uint8_t *flags = sim_state.debugflags;
    uint32_t extras = 0;
    if (flags[0] | flags[7])
        extras |= EXTRA_PRINT;
    if (SimTraceCapturing())
        extras |= EXTRA_TRACE;
    if (flags[DF_instrumented_insts] && arm_services.stack_usage_step)
        extras |= EXTRA_STACK_USAGE;
    if (flags[DF_show_voltag_contents] && arm_services.voltag_print)
        extras |= EXTRA_VOLTAG;
    if (sim_state.opts.coverageval || sim_state.opts.kovalit_cov_val)
        extras |= EXTRA_COVERAGE;
    if (arm_services.pc_sample && pc_sampling_on)
        extras |= EXTRA_SAMPLE;
    return extras;
}

} // namespace arm_step_internal

namespace {

int32_t timer_record[4];

bool IsThumb32Prefix(uint32_t halfword)
{
    return (halfword & 0xF800) >= 0xE800;
}

// The raw instruction for the trace: a halfword, or two for a 32-bit Thumb
// instruction, or a word.
uint32_t TraceWord(bool thumb, int32_t *size)
{
    MemAccessUnit unit = {0, (uint8_t)(thumb ? 2 : 4)};
    *size = unit.size;
    if (!sim_state.target.read_unit32 ||
        !sim_state.target.read_unit32(SIM_PROCESS_ID, ArmFetchAddress, &unit))
        return 0;
    uint32_t word = (uint32_t)unit.value;
    if (thumb && IsThumb32Prefix(word)) {
        MemAccessUnit second = {0, 2};
        sim_state.target.read_unit32(SIM_PROCESS_ID, ArmFetchAddress + 2, &second);
        word = (word << 16) | (uint32_t)(second.value & 0xFFFF);
        *size = 4;
    }
    return word;
}

bool IsSimulatorBreakpoint(uint32_t word, int32_t size, bool thumb)
{
    if (!thumb)
        return word == 0xE7F000F0u;
    return size == 2 ? word == 0xDE00u : word == 0xF7F0A000u;
}

// Returns true when the trace hook ended the step by writing the PC.
bool TraceInstruction(const ArmDecodedInstruction *inst, const char *text, bool executed)
{
    int32_t size = 0;
    const uint32_t word = TraceWord(inst->thumb != 0, &size);
    if (ArmTraceSuspended || !arm_services.trace_executed)
        return false;
    // Under a kernel image the simulator's own breakpoint instructions are
    // not part of the program's trace.
    if (DebugFlag(67) && IsSimulatorBreakpoint(word, size, inst->thumb != 0))
        return false;
    if (inst->id == ARM_ID_CBZ)
        executed = (ArmGetReg((uint32_t)inst->op1) == 0) == (inst->op3 == 0);
    arm_services.trace_executed(ArmCurrentPc, text, inst->thumb, word, size, executed ? 1 : 0);
    return ArmPcWritten != 0;
}

// The data-access limit guards the capture; the trace log alone never
// suspends instruction lines.
bool TraceBudgetModelOn(void)
{
    return SimTraceCaptureRunning() && DebugFlag(95);
}

// The decoded record of the instruction at the PC through the fetch service
// (decode cache or decoder): the service's record.
ArmDecodedInstruction *ServiceFetch(uint32_t address, int32_t want_text, char *text)
{
    arm_services.fetch(address, want_text, text);
    return &ArmCurrentInstruction;
}

} // namespace

namespace arm_step_internal {

// A miss of the batch step's look-up: the fetch service decodes (and keeps
// the record in the decode cache), reading memory as a fetch.
__attribute__((noinline)) ArmDecodedInstruction *FetchMiss(uint32_t address)
{
    char text[1024];
    text[0] = '\0';
    FetchInProgress = 1;
    ArmDecodedInstruction *inst = ServiceFetch(address, 0, text);
    FetchInProgress = 0;
    return inst;
}

} // namespace arm_step_internal

void ArmNoteUndefinedEntry(void)
{
    ArmUndefinedRaised = 1;
    undefined_entry_pc = ArmRegisterFile[ARM_REG_PC];
    undefined_entry_cpsr = ArmRegisterFile[ARM_REG_CPSR];
}

void ArmSetInterruptTimer(int32_t irq_period, int32_t fiq_period)
{
    timer_record[0] = irq_period;
    timer_record[1] = irq_period;
    timer_record[2] = fiq_period;
    timer_record[3] = fiq_period;
    ArmInterruptTimer = timer_record;
}

void ArmTraceBudgetChargeCapturing(int32_t n)
{
    if (ArmTraceSuspended || !TraceBudgetModelOn())
        return;
    ArmTraceBudget += n;
    if (ArmTraceBudget > 10) {
        ArmTraceSuspended = 1;
        sim_trace_ops.SimTraceEmitEvent(2);
    }
}

bool ArmAdvanceItState(const ArmDecodedInstruction *inst, uint32_t *keep_flags,
                       uint32_t *it_continues)
{
    return AdvanceItState(inst, keep_flags, it_continues);
}

void ArmExecNop(ArmDecodedInstruction *) {}

void ArmExecUndefined(ArmDecodedInstruction *)
{
    ArmUndefinedInstruction();
}

namespace {

// Steps 3 to 23 of one instruction at ArmCurrentPc, after the interrupt
// test.
void StepInstruction(uint32_t extras)
{
    ArmPcWritten = 0;
    ArmUndefinedRaised = 0;
    ArmInstructionCount++;
    StackReadMark = ArmGetReg(ARM_REG_SP);
    instruction_executing = true;
    ArmInInstruction = 1;
    FetchInProgress = 1;
    ArmFetchAddress = ArmCurrentPc;

    const int32_t want_text =
        (extras & EXTRA_PRINT) || ((extras & EXTRA_TRACE) && arm_services.trace_wants_text);
    char text[1024];
    text[0] = '\0';
    ArmDecodedInstruction *inst = ServiceFetch(ArmFetchAddress, want_text, text);
    ArmLastStepId = inst->id;

    // A hardware breakpoint on the fetch, or a fetch that failed: nothing
    // runs.
    if (sim_process.status == StatHardBreak || ArmFetchFailed) {
        ArmFetchFailed = false;
        FetchInProgress = 0;
        ArmInInstruction = 0;
        instruction_executing = false;
        return;
    }

    const uint32_t id = inst->id;
    const uint32_t cond = inst->cond;
    const uint32_t length = (uint32_t)inst->length;

    uint32_t keep_flags = 0;
    uint32_t it_continues = 0;
    bool it_fails = false;
    if (ArmReadCpsr() & ARM_CPSR_IT_ACTIVE)
        it_fails = ArmAdvanceItState(inst, &keep_flags, &it_continues);
    const bool passes = (cond == 14 || ArmConditionHolds(cond, ArmReadCpsr())) && !it_fails;

    if (extras) {
        if ((extras & EXTRA_TRACE) && TraceInstruction(inst, text, passes)) {
            FetchInProgress = 0;
            ArmInInstruction = 0;
            instruction_executing = false;
            return;
        }
        if (extras & EXTRA_STACK_USAGE)
            arm_services.stack_usage_step(ArmCurrentPc, ArmGetReg(ARM_REG_SP), ArmGetReg(1),
                                          (int32_t)length);
    }
    FetchInProgress = 0;
    ArmInInstruction = 0;
    if (extras & EXTRA_PRINT)
        std::printf("%s\n", text);

    const uint64_t cycles_before = CycleTotal();
    ArmInInstruction = 1;

    // An unknown encoding raises the undefined-instruction exception whatever
    // its condition, and so does every word in ARM state on a processor that
    // has none. Condition NV with "-trap_never" raises it instead of
    // executing.
    const bool lacked = ArmStateLacked(ArmFeatNoArmState != 0, ArmInThumbState());
    bool execute = passes || id == ARM_ID_UNDEFINED || lacked;
    if (cond == 15 && ArmTrapNeverFlag) {
        ArmUndefinedInstruction();
        execute = false;
    }

    ASSERT(id < ARM_ID_COUNT && instattrs[id].ip_check == id, "instattrs[ip].ip_check == ip",
           "src/sim/armmex", __LINE__, 0);
    const ArmInstAttr &row = instattrs[id < ARM_ID_COUNT ? id : ARM_ID_UNDEFINED];

    if (execute) {
        const uint32_t saved_cpsr = ArmReadCpsr();
        if (extras & EXTRA_VOLTAG)
            arm_services.voltag_print(ArmFetchAddress);
        if (lacked)
            ArmUndefinedInstruction();
        else
            row.handler(inst);
        AfterHandler(saved_cpsr, keep_flags);
    } else if (ArmNoCondFlag && id != ARM_ID_B) {
        std::printf("SIM executed conditional instruction at 0x%x\n", inst->address);
    }

    // Cycles are charged here and only here: the row's costs plus whatever
    // the handler added.
    const uint64_t charged = ChargeRow(row) - cycles_before;
    const uint32_t cost = (uint32_t)charged;
    if (sim_state.simulator)
        sim_state.simulator->cycles += charged;

    if (extras & EXTRA_COVERAGE) {
        if (arm_services.coverage_instruction)
            arm_services.coverage_instruction(ArmCurrentPc, (int32_t)length);
        if (sim_state.opts.kovalit_cov_val && arm_services.coverage_branch)
            arm_services.coverage_branch(ArmCurrentPc, ArmPcWritten == 1 ? ArmReadPc()
                                                                        : ArmCurrentPc + length);
    }
    if (extras & EXTRA_SAMPLE)
        arm_services.pc_sample(ArmCurrentPc, cost);

    ArmInInstruction = 0;
    ArmTraceBudgetDrain(1);
    ArmLastPc = ArmCurrentPc;

    // A branch inside an IT block that is not its last instruction is
    // undefined. An exception entry has cleared the IT state and is no such
    // branch.
    if (!ArmPcWritten)
        ArmWritePc(ArmReadPc() + length);
    else if (it_continues && ArmInItBlock())
        ArmUndefinedInstruction();

    if (ArmInterruptTimer)
        RunTimers(cost);
    instruction_executing = false;
}

// A taken interrupt consumes the step; its handler runs on the next one.
inline bool TakeInterrupt(void)
{
    return (ArmInterruptPending[1] && ArmRaiseInterrupt(1)) ||
           (ArmInterruptPending[0] && ArmRaiseInterrupt(0));
}

} // namespace

int32_t ArmStep(uint32_t *pc)
{
    ArmCurrentPc = pc ? *pc : ArmReadPc();
    ++ArmInstructionsRun;
    if (!TakeInterrupt())
        StepInstruction(StepExtras());
    if (pc)
        *pc = ArmReadPc();
    return 0;
}

int32_t ArmLastInstructionUnit(void)
{
    return ArmLastStepId < ARM_ID_COUNT ? kUnits.unit[ArmLastStepId] : 0;
}
