// The instruction step and the per-step state.
#include "arm/arm_step.h"

#include <cstdio>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "base/genexit.h"
#include "disasm/arm_ids.h"
#include "sim/simobject.h"
#include "sim/simstate.h"
#include "sim/stubs_pending.h"
#include "sim/tracehooks.h"

uint32_t ArmCurrentPc;
uint32_t ArmFetchAddress;
uint32_t ArmLastPc = 0xFFFFFFFF;
uint32_t ArmPcWritten;
uint32_t ArmInInstruction;
uint32_t FetchInProgress;
uint32_t ArmInstructionCount;
uint32_t ArmInterruptAtInstruction;
uint64_t ArmCycleCounters[4];
uint32_t ArmInterruptPending[2];
int32_t *ArmInterruptTimer;
int32_t ArmTraceBudget;
uint8_t ArmTraceSuspended;
uint32_t ArmUndefinedRaised;

namespace {

int32_t timer_record[4];

// What the undefined-instruction entry of this step set up.
uint32_t undefined_entry_pc;
uint32_t undefined_entry_cpsr;

// The optional per-instruction work, read once per step.
enum : uint32_t {
    EXTRA_PRINT = 1,       // debug flag 0 or 7
    EXTRA_TRACE = 2,       // simulated trace capture
    EXTRA_STACK_USAGE = 4, // debug flag 160
    EXTRA_VOLTAG = 8,      // volatile-tag printing
    EXTRA_COVERAGE = 16,   // "-coverageval" or "-kovalit_cov_val"
    EXTRA_SAMPLE = 32,     // PC-sample profile
};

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
    if (arm_services.pc_sample && DBPActive())
        extras |= EXTRA_SAMPLE;
    return extras;
}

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

// Returns true when the trace hook ended the step by writing the PC.
bool TraceInstruction(const ArmDecodedInstruction *inst, const char *text, bool executed)
{
    int32_t size = 0;
    const uint32_t word = TraceWord(inst->thumb != 0, &size);
    if (ArmTraceSuspended || !arm_services.trace_executed)
        return false;
    if (inst->id == ARM_ID_CBZ)
        executed = (ArmGetReg((uint32_t)inst->op1) == 0) == (inst->op3 == 0);
    arm_services.trace_executed(ArmCurrentPc, text, inst->thumb, word, size, executed ? 1 : 0);
    return ArmPcWritten != 0;
}

uint64_t CycleTotal(void)
{
    return ArmCycleCounters[0] + ArmCycleCounters[1] + ArmCycleCounters[2] +
           ArmCycleCounters[3];
}

void RunTimers(uint32_t cost)
{
    int32_t *timer = ArmInterruptTimer;
    for (int line = 0; line < 2; line++) {
        int32_t *period = &timer[2 * line];
        int32_t *count = &timer[2 * line + 1];
        if (*period <= 0)
            continue;
        *count -= (int32_t)cost;
        if (*count <= 0) {
            *count = *period;
            ArmInterruptPending[line] = 1;
        }
    }
}

bool TraceBudgetModelOn(void)
{
    return SimTraceCapturing() && DebugFlag(95);
}

} // namespace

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

void ArmTraceBudgetCharge(int32_t n)
{
    if (ArmTraceSuspended || !TraceBudgetModelOn())
        return;
    ArmTraceBudget += n;
    if (ArmTraceBudget > 10) {
        ArmTraceSuspended = 1;
        sim_trace_ops.SimTraceEmitEvent(2);
    }
}

void ArmTraceBudgetDrain(int32_t n)
{
    if (ArmTraceBudget <= 0)
        return;
    ArmTraceBudget -= n;
    if (ArmTraceBudget <= 0)
        ArmTraceSuspended = 0;
}

bool ArmAdvanceItState(const ArmDecodedInstruction *inst, uint32_t *keep_flags,
                       uint32_t *it_continues)
{
    const uint32_t cpsr = ArmReadCpsr();
    if ((cpsr & ARM_CPSR_IT_ACTIVE) == 0)
        return false;
    const uint32_t base = (cpsr >> 12) & 0xF;
    const uint32_t id = inst->id;
    *keep_flags = inst->length == 2 && id != ARM_ID_TST && id != ARM_ID_CMP && id != ARM_ID_CMN;

    // IT[4:0] moves up one place: bit 12 <- 11, 11 <- 10, 10 <- 26, 26 <- 25,
    // and IT[0] (bit 25) becomes 0; IT[7:5] stays.
    uint32_t next = cpsr & ~(0x00001C00u | 0x06000000u);
    next |= ((cpsr >> 11) & 1) << 12;
    next |= ((cpsr >> 10) & 1) << 11;
    next |= ((cpsr >> 26) & 1) << 10;
    next |= ((cpsr >> 25) & 1) << 26;
    if ((cpsr & (1u << 11)) == 0)
        next &= ~(1u << 12);

    *it_continues = 1;
    if ((next & ARM_CPSR_IT_ACTIVE) == 0) {
        *it_continues = 0;
        next &= ~0x0000F000u;
    }
    ArmWriteCpsr(next);
    return !ArmConditionHolds(base, cpsr);
}

void ArmExecNop(ArmDecodedInstruction *) {}

void ArmExecUndefined(ArmDecodedInstruction *)
{
    ArmUndefinedInstruction();
}

int32_t ArmStep(uint32_t *pc)
{
    ArmCurrentPc = pc ? *pc : ArmReadPc();

    // A taken interrupt consumes the step; its handler runs on the next one.
    if ((ArmInterruptPending[1] && ArmRaiseInterrupt(1)) ||
        (ArmInterruptPending[0] && ArmRaiseInterrupt(0))) {
        if (pc)
            *pc = ArmReadPc();
        return 0;
    }

    ArmPcWritten = 0;
    ArmUndefinedRaised = 0;
    ArmInstructionCount++;
    StackReadMark = ArmGetReg(ARM_REG_SP);
    instruction_executing = true;
    ArmInInstruction = 1;
    FetchInProgress = 1;
    ArmFetchAddress = ArmCurrentPc;

    const uint32_t extras = StepExtras();
    const int32_t want_text =
        (extras & EXTRA_PRINT) || ((extras & EXTRA_TRACE) && arm_services.trace_wants_text);
    char text[1024];
    text[0] = '\0';
    arm_services.fetch(ArmFetchAddress, want_text, text);

    if (sim_process.status == StatHardBreak) {
        FetchInProgress = 0;
        ArmInInstruction = 0;
        instruction_executing = false;
        return 0;
    }

    ArmDecodedInstruction *inst = &ArmCurrentInstruction;
    const uint32_t id = inst->id;
    const uint32_t cond = inst->cond;
    const uint32_t length = (uint32_t)inst->length;

    uint32_t keep_flags = 0;
    uint32_t it_continues = 0;
    const bool it_fails = ArmAdvanceItState(inst, &keep_flags, &it_continues);
    const bool passes = ArmConditionHolds(cond, ArmReadCpsr()) && !it_fails;

    if (extras) {
        if ((extras & EXTRA_TRACE) && TraceInstruction(inst, text, passes)) {
            FetchInProgress = 0;
            ArmInInstruction = 0;
            instruction_executing = false;
            if (pc)
                *pc = ArmReadPc();
            return 0;
        }
        if (extras & EXTRA_STACK_USAGE)
            arm_services.stack_usage_step(ArmCurrentPc, ArmGetReg(ARM_REG_SP), 0,
                                          (int32_t)length);
    }
    FetchInProgress = 0;
    ArmInInstruction = 0;
    if (extras & EXTRA_PRINT)
        std::printf("%s\n", text);

    const uint64_t cycles_before = CycleTotal();
    ArmInInstruction = 1;

    // An unknown encoding raises the undefined-instruction exception whatever
    // its condition. Condition NV with "-trap_never" raises it instead of
    // executing.
    bool execute = passes || id == ARM_ID_UNDEFINED;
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
        if (ArmFeatThumbOnly && !ArmInThumbState())
            ArmUndefinedInstruction();
        else
            row.handler(inst);
        if (ArmUndefinedRaised) {
            // The instruction ended when the exception was entered: whatever
            // the handler wrote afterwards to the PC or the status does not
            // stand.
            ArmRegisterFile[ARM_REG_PC] = undefined_entry_pc;
            ArmRegisterFile[ARM_REG_CPSR] = undefined_entry_cpsr;
            ArmPcWritten = 1;
        }
        if (keep_flags)
            ArmWriteCpsr((saved_cpsr & 0xF0000000) | (ArmReadCpsr() & 0x0FFFFFFF));
    } else if (ArmNoCondFlag && id != ARM_ID_B) {
        std::printf("SIM executed conditional instruction at 0x%x\n", inst->address);
    }

    // Cycles are charged here and only here: the row's costs plus whatever
    // the handler added.
    ArmCycleCounters[ARM_CYCLE_N] += row.n;
    ArmCycleCounters[ARM_CYCLE_S] += row.s;
    ArmCycleCounters[ARM_CYCLE_I] += row.i;
    ArmCycleCounters[ARM_CYCLE_C] += row.c;
    const uint64_t charged = CycleTotal() - cycles_before;
    const uint32_t cost = (uint32_t)charged;
    SimAddCycles(charged);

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
    if (pc)
        *pc = ArmReadPc();
    return 0;
}
