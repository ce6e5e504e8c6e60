// What the single step (arm_step.cpp) shares with the batch step
// (arm_batch*.cpp), not for other callers: the optional per-instruction
// work, the cycle counters as both charge them, the interrupt timer, the IT
// state's advance, the undefined-instruction entry's saved state and the
// fetch of an instruction the decode cache does not hold.
//
// The small helpers are inline here because both step loops call them on
// every instruction.
#pragma once

#include <cstdint>

#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "disasm/arm_decoded.h"
#include "disasm/arm_ids.h"

namespace arm_step_internal {

// What the undefined-instruction entry of this step set up.
extern uint32_t undefined_entry_pc;
extern uint32_t undefined_entry_cpsr;

// A processor that runs Thumb code only (thumb_only: ArmFeatNoArmState, which
// no instruction changes) has no ARM state: with T clear every instruction,
// whatever its condition, raises the undefined-instruction exception instead
// of running. The interpreter, the batch's full step and the inline run
// decide it here alike; the inline run finds no records there, so that no
// block, and no host code, is ever made of ARM code on such a processor.
inline bool ArmStateLacked(bool thumb_only, uint32_t thumb)
{
    return thumb_only && thumb == 0;
}

// What stands after an instruction's handler ran, the CPSR having been
// saved_cpsr before it: keep_flags as ArmAdvanceItState gave it.
inline void AfterHandler(uint32_t saved_cpsr, uint32_t keep_flags)
{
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
}

// The optional per-instruction work, read once per step.
enum : uint32_t {
    EXTRA_PRINT = 1,       // debug flag 0 or 7
    EXTRA_TRACE = 2,       // simulated trace capture
    EXTRA_STACK_USAGE = 4, // debug flag 160
    EXTRA_VOLTAG = 8,      // volatile-tag printing
    EXTRA_COVERAGE = 16,   // "-coverageval" or "-kovalit_cov_val"
    EXTRA_SAMPLE = 32,     // PC-sample profile
};

uint32_t StepExtras(void);

// The counters are read and written one at a time: handlers add to single
// counters just before, and a wide read of two of them would wait for those
// narrow writes to land.
inline uint64_t CounterValue(uint32_t index)
{
    uint64_t value = ArmCycleCounters[index];
    asm("" : "+r"(value));
    return value;
}

inline uint64_t CycleTotal(void)
{
    return CounterValue(0) + CounterValue(1) + CounterValue(2) + CounterValue(3);
}

// Which unit each instruction id counts for in the -X8 report: FPA and VFP
// ids the floating-point unit (1), the vector-extension ids the vector
// unit (2), the rest the processor (0).
struct UnitTable {
    uint8_t unit[ARM_ID_COUNT];
    constexpr UnitTable() : unit()
    {
        for (uint32_t id = 0; id < ARM_ID_COUNT; id++)
            unit[id] = ((id >= 45 && id <= 87) || (id >= 263 && id <= 373) ||
                        (id >= ARM_ID_VFMAS && id <= ARM_ID_VFNMSD))
                           ? 1
                       : (id >= 112 && id <= 160) ? 2
                                                  : 0;
    }
};
inline constexpr UnitTable kUnits;

// Adds a row's costs; returns the new total.
inline uint64_t ChargeRow(const ArmInstAttr &row)
{
    uint64_t total = 0;
    const uint64_t cost[4] = {row.n, row.s, row.i, row.c};
    for (uint32_t k = 0; k < 4; k++) {
        uint64_t value = CounterValue(k) + cost[k];
        asm("" : "+r"(value));
        ArmCycleCounters[k] = value;
        total += value;
    }
    return total;
}

// Counts cost cycles down on the interrupt timers; true when one ran out
// (and made its interrupt pending).
inline bool RunTimers(uint32_t cost)
{
    int32_t *timer = ArmInterruptTimer;
    bool ran_out = false;
    for (int line = 0; line < 2; line++) {
        int32_t *period = &timer[2 * line];
        int32_t *count = &timer[2 * line + 1];
        if (*period <= 0)
            continue;
        *count -= (int32_t)cost;
        if (*count <= 0) {
            *count = *period;
            ArmInterruptPending[line] = 1;
            ran_out = true;
        }
    }
    return ran_out;
}

// ArmAdvanceItState, inlined into the step loops.
inline bool AdvanceItState(const ArmDecodedInstruction *inst, uint32_t *keep_flags,
                           uint32_t *it_continues)
{
    const uint32_t cpsr = ArmReadCpsr();
    if ((cpsr & ARM_CPSR_IT_ACTIVE) == 0)
        return false;
    const uint32_t base = (cpsr >> 12) & 0xF;
    *keep_flags = ArmItKeepsFlags(inst);

    ArmWriteCpsr(ArmItStateMovedOn(cpsr, it_continues));
    return ArmItConditionApplies(inst) && !ArmConditionHolds(base, cpsr);
}

// A miss of the batch step's look-up: the fetch service decodes (and keeps
// the record in the decode cache), reading memory as a fetch.
ArmDecodedInstruction *FetchMiss(uint32_t address);

} // namespace arm_step_internal
