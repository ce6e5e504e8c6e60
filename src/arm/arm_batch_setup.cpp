// Setting up a batch of the batch step and letting it go on past its
// count: whether a batch may start now (no per-instruction hook on, no
// interrupt or stack report pending) and what stays fixed for its length;
// whether the run loop would start the next batch straight after and just
// alike, so that the inline run, the full steps and host code (through
// ArmJitBudgetSpent) go on into it; and the instruction table's facts that
// every batch reads. Touches the batch's own state (arm_batch_internal.h)
// and reads the core's options, the breakpoint filter and the run loop's
// answer; it runs no instruction.
#include <cstdint>

#include "arm/arm_batch_internal.h"
#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "arm/jit.h"
#include "base/gen_switch.h"
#include "disasm/arm_ids.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

using namespace arm_step_internal;

namespace {

// Translated execution, read once per batch: blocks run as host code made
// from the records the block runner would run, with the same outcome. The
// runner stays the reference and runs every block until it has run
// kTranslateAfter times, and whenever no code fits. On where the host has a
// back end; switched off (QVX_GSW_ArmTranslation=0 or -QVXZArmTranslation)
// every block goes through the runner.
GSWITCH_DECLARE(ArmTranslation, 1);

// Batches under the stack-usage validation: the instructions it lets run
// untold run inline, and the batch tells it of each of the rest before it
// runs (inline, or through the full step); where it wants every step told
// (stack_usage_quiet_wanted), a validated run takes the single step for
// every instruction.
bool QuietStepsWanted(void)
{
    return arm_services.stack_usage_ran && arm_services.stack_usage_quiet_wanted &&
           arm_services.stack_usage_quiet_wanted();
}

// The batches host code is given at once where its budget runs out, the
// step loop's checks made at the first: what the time moves (a timer due,
// the time limit) is seen at most that many batches later, as on a host
// that reads its clock later. Whatever else could change makes host code
// leave, and the step loop then takes back each batch it had not got to.
constexpr int32_t kBatchesAtOnce = 16;
// The most a batch goes on past its count, so that its own counts stay well
// inside 32 bits: an endless run still returns through the run loop.
constexpr int32_t kMostGivenPerBatch = 1 << 28;

const RowFacts &TableFacts(void)
{
    static const bool filled = [] {
        RowFacts &f = row_facts;
        f.ids_hold = true;
        for (uint32_t id = 0; id < ARM_ID_COUNT; id++) {
            const ArmInstAttr &row = instattrs[id];
            f.ids_hold = f.ids_hold && row.ip_check == id;
            const bool s_only = row.n == 0 && row.s == 1 && row.i == 0 && row.c == 0;
            f.facts[id] = (uint8_t)(kUnits.unit[id] | (s_only ? ROW_S_ONLY : 0));
        }
        return true;
    }();
    (void)filled;
    return row_facts;
}

} // namespace

namespace arm_step_internal {

RowFacts row_facts;
const BatchSetup *batch_now;
bool batch_may_go_on;
int32_t batch_extended;
bool batch_checked_in_run;
int32_t batch_given;
int32_t batch_unit;

bool TranslationWanted(void)
{
    return GSWITCH(ArmTranslation) && ArmJitAvailable();
}

bool BatchTranslates(const BatchSetup &b)
{
    // Under the stack-usage validation, host code runs only blocks that
    // the validation lets run untold whole (see RunBlockOrCode).
    return (b.plain || b.timed) && TranslationWanted();
}

bool SetUpBatch(bool stop_on_status, BatchSetup &b)
{
    // An interrupt already pending that the status does not mask is taken
    // (or held off) by the loop's own step; one that it masks is the
    // batch's, which stops where an instruction unmasks it. A read below
    // the stack pointer still to be reported is the loop's too.
    const uint32_t extras = StepExtras();
    const bool validate =
        extras == EXTRA_STACK_USAGE && QuietStepsWanted();
    if ((extras != 0 && !validate) || sim_process.status == StatHardBreak ||
        ArmUnmaskedInterruptPending() || StackReadPending != 0)
        return false;
    b.validate = validate;
    b.facts = &TableFacts();
    if (!b.facts->ids_hold)
        return false;
    const uint8_t *flags = sim_state.debugflags;
    b.stack_checks = flags[90] != 0;
    b.stack_poison = b.stack_checks && flags[91] != 0;
    b.stop_on_status = stop_on_status;
    b.thumb_only = ArmFeatNoArmState != 0;
    b.trap_never = ArmTrapNeverFlag != 0;
    b.no_cond = ArmNoCondFlag != 0;
    // No breakpoint changes during a batch.
    b.breakpoints = sim_breakpoint_filter[0] | sim_breakpoint_filter[1] |
                    sim_breakpoint_filter[2] | sim_breakpoint_filter[3];
    // A processor that runs Thumb code only keeps the plain and timed
    // forms: what sets it apart is minded where the state changes (see
    // InlineKey in arm_batch.cpp), not by the full step around every
    // instruction.
    const bool options = b.trap_never || b.no_cond || b.stack_poison;
    b.plain = !ArmInterruptTimer && !options;
    b.timed = ArmInterruptTimer && !options;
    return true;
}

} // namespace arm_step_internal

namespace {

// Whether ArmStepBatch would start a batch now, and set it up as b, with
// the same bank, fast-memory mode and translation.
bool SetUpAlike(const BatchSetup &b)
{
    BatchSetup now;
    return SetUpBatch(b.stop_on_status, now) && now.SameAs(b) &&
           (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE) == ArmBatchBankState.mode &&
           ArmFastMemoryMode() == ArmFastMemory &&
           BatchTranslates(now) == batch_translates;
}

} // namespace

namespace arm_step_internal {

// Where the batch's budget runs out: the instructions of the next batch
// when the run loop would go straight on to it and it would start just as
// this one did (nothing between the two to do, and every reason of
// ArmStepBatch to step alone or to set up otherwise the same); else 0. The
// batch then goes on with them, in the same code, as that next one.
// again: only host code has run since the last such answer that was not 0,
// which changes none of what the run loop and ArmStepBatch look at but the
// time and what makes it leave.
int32_t BatchGoesOn(bool again)
{
    if (!batch_may_go_on || batch_extended > kMostGivenPerBatch)
        return 0;
    const int32_t more = SimNextBatchAtOnce(again);
    const BatchSetup &b = *batch_now;
    // Once checked, only host code has run: what it can make pending.
    if (more <= 0 ||
        (again ? ArmUnmaskedInterruptPending() || StackReadPending != 0 : !SetUpAlike(b)))
        return 0;
    // As between two batches: the next instruction's stack mark is the
    // stack pointer as it reads it.
    if (b.stack_checks)
        StackReadMark = 0;
    return more;
}

} // namespace arm_step_internal

int32_t ArmJitBudgetSpent(void)
{
    // Host code goes on under the mode and stamp it was entered with.
    const bool again = batch_checked_in_run;
    const int32_t unit = BatchGoesOn(again);
    if (unit <= 0 || (!again && !ArmJitPreparedHolds(batch_now->breakpoints)))
        return 0;
    batch_checked_in_run = true;
    const int32_t more = unit * kBatchesAtOnce;
    batch_given = more;
    batch_unit = unit;
    batch_extended += more;
    return more;
}

int32_t ArmJitBudgetShort(int32_t left)
{
    // Only where the budget is short of some block: not where host code
    // asks again at an exit that is not linked, with what it was given;
    // it leaves there, and the step loop takes that back.
    if (left >= (int32_t)(sizeof(InlineBlock::inst) / sizeof(InlineBlock::inst[0])))
        return 0;
    return ArmJitBudgetSpent();
}
