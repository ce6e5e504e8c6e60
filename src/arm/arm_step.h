// One instruction of the simulated processor, and the per-step state.
//
// ArmStep takes the decoded record of the instruction at the PC (decode
// cache or decoder), tests its condition and the IT state, calls the
// handler of its instruction-table row, charges the row's cycle costs and
// advances the PC unless the handler wrote it. It is the simulator's inner
// loop: nothing allocates, optional per-instruction hooks cost one test when
// they are all off, and cycles are charged at one place.
//
// Handler contract: a handler gets the current record, acts only through the
// register, memory and exception helpers, marks a PC write (ArmPcWritten or
// ArmSetRegNotePc) and otherwise lets the step add the instruction length.
// After anything that may raise the undefined-instruction exception it stops
// when ArmUndefinedRaised is set: the instruction writes no result once the
// exception has been entered.
//
// Single-threaded: all of this is global state of the one processor.
#pragma once

#include <cstdint>

#include "arm/arm_regs.h"
#include "disasm/arm_decoded.h"
#include "disasm/arm_ids.h"
#include "sim/tracehooks.h"

typedef void (*ArmHandler)(ArmDecodedInstruction *inst);

// One row of the instruction table.
struct ArmInstAttr {
    uint32_t ip_check;  // the row's own id
    ArmHandler handler;
    uint64_t n;         // non-sequential cycles
    uint64_t s;         // sequential cycles
    uint64_t i;         // internal cycles
    uint64_t c;         // coprocessor cycles
};

// The instruction table, indexed by instruction id (0..432).
extern const ArmInstAttr instattrs[ARM_ID_COUNT];

// The cycle classes of ArmCycleCounters.
enum : uint32_t {
    ARM_CYCLE_N = 0,
    ARM_CYCLE_S = 1,
    ARM_CYCLE_I = 2,
    ARM_CYCLE_C = 3,
};

extern uint32_t ArmCurrentPc;           // address of the instruction being stepped
extern uint32_t ArmFetchAddress;        // address fetched from
extern uint32_t ArmLastPc;              // last completed instruction; all ones after selection
extern uint32_t ArmPcWritten;           // the PC was written during this step
extern uint32_t ArmInInstruction;       // memory-read failures are reported while set
extern uint32_t FetchInProgress;        // data tracing and checks are skipped while set
// Set by the fetch service when no instruction could be fetched (it has
// reported the fault); the step then runs nothing and clears it.
extern bool ArmFetchFailed;
extern uint32_t ArmInstructionCount;    // steps not pre-empted by an interrupt
// For the run statistics: every step and batched instruction since start-up,
// as the step loops count them, and those of them run as translated host
// code. Summed per step, per batch and per run of host code.
extern uint64_t ArmInstructionsRun;
extern uint64_t ArmInstructionsTranslated;
extern uint32_t ArmInterruptAtInstruction;
extern uint64_t ArmCycleCounters[4];    // N, S, I, C
extern uint32_t ArmInterruptPending[2]; // [0] IRQ, [1] FIQ
// irq_period, irq_count, fiq_period, fiq_count; null until a timer is set.
extern int32_t *ArmInterruptTimer;
extern int32_t ArmTraceBudget;
extern uint8_t ArmTraceSuspended;

// Set when the undefined-instruction exception is entered during the
// current step (cleared at the start of every step).
extern uint32_t ArmUndefinedRaised;
// Called by the undefined-instruction entry: remembers the PC and CPSR it
// set up, which the step puts back should the handler write on after it.
void ArmNoteUndefinedEntry(void);

// Executes one instruction. pc points to the address to execute; null reads
// the PC register. The result carries no meaning.
int32_t ArmStep(uint32_t *pc);

// The step loops' batch (arm_core.StepBatch): executes up to count
// instructions from the PC as the step loop would, for as long as the loop
// has nothing to do around them but count them and run the stack checks
// (the loop tests that before it calls). It stops before an instruction at
// a possible software breakpoint or with an interrupt pending that the
// status does not mask (one that it masks it runs on past, to the
// instruction that unmasks it), and after one that sets the exception status
// or, with stop_on_status, leaves the process not running. Returns the instructions executed; 0 when any optional
// per-instruction hook of the step is on.
int32_t ArmStepBatch(int32_t count, bool stop_on_status);
// The set of the batch step's block table that a block at pc (in Thumb
// state when thumb) falls in; blocks of one set compete for its four places.
uint32_t ArmBlockSet(uint32_t pc, bool thumb);

// The instruction id of the record stepped last.
extern uint32_t ArmLastStepId;
// The unit of the instruction stepped last: FPA and VFP ids count for the
// floating-point unit (1), the vector-extension ids for the vector unit (2),
// the rest for the processor (0).
int32_t ArmLastInstructionUnit(void);

// Advances the IT state before an instruction; returns true when the
// instruction's IT condition fails (never for BKPT, see
// ArmItConditionApplies). keep_flags: a 16-bit Thumb instruction
// other than TST/CMP/CMN inside the block must leave N Z C V alone;
// it_continues: the block goes on after this instruction.
bool ArmAdvanceItState(const ArmDecodedInstruction *inst, uint32_t *keep_flags,
                       uint32_t *it_continues);

// The status register `cpsr` (in an IT block) with its IT state moved on
// over one instruction: IT[4:0] moves up one place (bit 12 <- 11, 11 <- 10,
// 10 <- 26, 26 <- 25, and IT[0] becomes 0; IT[7:5] stays), and the state is
// cleared when the block ends, which *it_continues tells.
inline uint32_t ArmItStateMovedOn(uint32_t cpsr, uint32_t *it_continues)
{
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
    return next;
}

// Whether an IT block's condition decides if the instruction runs: BKPT
// runs whatever it says.
inline bool ArmItConditionApplies(const ArmDecodedInstruction *inst)
{
    return inst->id != ARM_ID_BKPT;
}

// A 16-bit instruction in an IT block leaves the flags as they were, but for
// the comparisons.
inline bool ArmItKeepsFlags(const ArmDecodedInstruction *inst)
{
    const uint32_t id = inst->id;
    return inst->length == 2 && id != ARM_ID_TST && id != ARM_ID_CMP && id != ARM_ID_CMN;
}

// Trace bandwidth model (simulated tracing with debug flag 95).
// The model runs only while trace is captured: the charge costs one test
// otherwise.
void ArmTraceBudgetChargeCapturing(int32_t n);
inline void ArmTraceBudgetCharge(int32_t n)
{
    if (SimTraceCapturing())
        ArmTraceBudgetChargeCapturing(n);
}
// Both step loops drain once per instruction: inline, so that a drain with
// nothing owed costs them one test.
inline void ArmTraceBudgetDrain(int32_t n)
{
    if (ArmTraceBudget <= 0)
        return;
    ArmTraceBudget -= n;
    if (ArmTraceBudget <= 0)
        ArmTraceSuspended = 0;
}

// Installs a timer record {irq_period, irq_count, fiq_period, fiq_count}
// ("-timer", the "timer" command); the record is owned by the core.
void ArmSetInterruptTimer(int32_t irq_period, int32_t fiq_period);
