// WFI, WFE and SEV: the processor waits for an interrupt.
//
// The wait passes no instruction: the cycles until the interrupt timer
// makes a pending interrupt that wakes the processor are added to the
// waiting instruction's own (as internal cycles), so that the step that
// runs it counts the timer out at its end, as a board's clock would have
// run on, and the interrupt comes pending there; it is then taken (or not,
// where masked) as after any instruction. Stepped, batched or in a run of
// host code the wait is one full step alike: none of these instructions
// has an inline case.
//
// A wait that no interrupt can ever end (no timer whose interrupt would
// wake it, nothing outside the processor model that could raise one) ends
// the run at the instruction with one line, as a board would hang there;
// under a debugger, which may raise an interrupt or halt the program at any
// moment, it goes on at once instead, as after a wake-up.
#include <cstdint>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_handlers.h"
#include "arm/arm_regs.h"
#include "arm/arm_step.h"
#include "sim/simerror.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

bool ArmEventRegister;

namespace {

// The hints came with ARMv7 (and the microcontroller profile): before, their
// encodings did nothing, as they still do on those models.
bool HasWaits(void)
{
    return ArmFeatArmV7 || ArmFeatMicrocontroller;
}

// Whether a pending interrupt on line (0 IRQ, 1 FIQ) wakes the wait: WFE
// only for one that is then taken. WFI for one that would be taken but for
// the mask of the status: on the application profile whatever the masks,
// on the microcontroller whatever PRIMASK (FAULTMASK, which no interrupt
// passes, and a handler that runs still hold it off).
bool Wakes(uint32_t line, bool wfe)
{
    uint32_t cpsr = ArmRegisterFile[ARM_REG_CPSR];
    if (wfe)
        return !ArmInterruptHeld(line, cpsr);
    if (!ArmFeatMicrocontroller)
        cpsr &= ~(ARM_CPSR_I | ARM_CPSR_F);
    return !ArmInterruptHeld(line, cpsr & ~ARM_CPSR_I);
}

// The run ends at the waiting instruction: one line that names it, its
// address and why nothing can wake it, and a status that stops the step
// loops (and fails the run).
void ReportWaitForEver(const ArmDecodedInstruction *inst, bool wfe, bool timer_runs)
{
    const char *name = wfe ? "WFE" : "WFI";
    const char *why =
        !timer_runs
            ? "no interrupt timer runs (-timer <cycles> or -C \"timer <count> irq\" gives one)"
        : wfe ? "the interrupt of every timer that runs is masked or its handler runs, and no "
                "SEV came"
              : "the interrupt of every timer that runs is held off by FAULTMASK or by its own "
                "handler, which runs";
    SimErrorNoPc(false, "sim:: %s at 0x%x waits for ever: no interrupt can come to end it, as %s",
                 name, inst->address, why);
    SetExceptionStatus(SIM_STATUS_WAITS_FOR_EVER);
}

// The wait of WFI and WFE (wfe) that the event register did not end.
void Wait(const ArmDecodedInstruction *inst, bool wfe)
{
    for (uint32_t line = 0; line < 2; line++)
        if (ArmInterruptPending[line] && Wakes(line, wfe))
            return;
    // The cycles until the first timer whose interrupt wakes the wait runs
    // out, as the step counts them down after the instruction (its row's
    // cycles among them).
    const int32_t *timer = ArmInterruptTimer;
    bool timer_runs = false;
    int64_t until = -1;
    for (uint32_t line = 0; timer && line < 2; line++) {
        if (timer[2 * line] <= 0)
            continue;
        timer_runs = true;
        const int64_t count = timer[2 * line + 1];
        if (Wakes(line, wfe) && (until < 0 || count < until))
            until = count;
    }
    if (until < 0) {
        if (!SimInterruptsMayComeFromOutside())
            ReportWaitForEver(inst, wfe, timer_runs);
        return;
    }
    const ArmInstAttr &row = instattrs[inst->id];
    const int64_t own = (int64_t)(row.n + row.s + row.i + row.c);
    if (until > own)
        ArmCycleCounters[ARM_CYCLE_I] += (uint64_t)(until - own);
}

} // namespace

void ArmExecWfi(ArmDecodedInstruction *inst)
{
    if (HasWaits())
        Wait(inst, false);
}

void ArmExecWfe(ArmDecodedInstruction *inst)
{
    if (!HasWaits())
        return;
    if (ArmEventRegister) {
        ArmEventRegister = false;
        return;
    }
    Wait(inst, true);
}

void ArmExecSev(ArmDecodedInstruction *)
{
    if (HasWaits())
        ArmEventRegister = true;
}
