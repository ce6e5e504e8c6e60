// An interrupt that a timer makes pending while the status masks it: the
// batch step and host code run on past it for as long as it stays masked,
// and it is taken at the instruction where stepping takes it, with the same
// cycles and counts, whatever unmasks it (CPS, an MSR of the status or, on
// the processors that run Thumb code only, of PRIMASK or FAULTMASK, an
// exception return, a load of the status, a debugger's write). Every case
// ends at the interrupt's vector, so that the registers, cycles, counts and
// the timer compared there are those of the handler's entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/batch_fixture.h"

namespace {

// One way to mask an interrupt and to unmask it: `mask` before the work,
// `work` the call that runs it (masked), `unmask` after it, whose first
// instruction after it is where the interrupt must be taken (r7 holds that
// address). fiq: the FIQ line's timer runs, not the IRQ's.
struct MaskWay {
    const char *name;
    const char *mask;
    const char *work;
    const char *unmask;
    bool fiq;
};

// Masks that the application profile's status holds, in ARM code on a
// Cortex-A9. The returns that load the status leave at `after` in
// Supervisor mode with the I bit clear.
const std::vector<MaskWay> kArmMaskWays = {
    {"CPSID and CPSIE", "cpsid i", "bl work", "cpsie i", false},
    {"MSR of the control field", "cpsid i", "bl work", "msr cpsr_c, #0x13", false},
    {"MSR of a register", "cpsid i", "bl work",
     "mrs r0, cpsr\n    bic r0, r0, #0x80\n    msr cpsr_fsxc, r0", false},
    {"MOVS PC, LR", "cpsid i", "bl work",
     "mov r0, #0x13\n    msr spsr_fsxc, r0\n    mov lr, r7\n    movs pc, lr", false},
    {"LDM with the PC and ^", "cpsid i", "bl work",
     "mov r0, #0x13\n    msr spsr_fsxc, r0\n    push {r7}\n    ldmfd sp!, {pc}^", false},
    {"RFE", "cpsid i", "bl work", "mov r0, #0x13\n    push {r0}\n    push {r7}\n    rfeia sp!",
     false},
    {"the return from an exception taken masked", "", "udf #1", "", false},
    {"CPSID F and CPSIE F, the FIQ", "cpsid f", "bl work", "cpsie f", true},
};

// The processors that run Thumb code only: PRIMASK is the I bit, FAULTMASK
// the F bit, which masks the IRQ as well. The special registers' MRS and
// MSR are the words of the microcontroller profile's encodings (the
// assembler makes the application profile's).
const std::vector<MaskWay> kThumbOnlyMaskWays = {
    {"CPSID and CPSIE", "cpsid i", "bl work", "cpsie i", false},
    {"PRIMASK set and cleared by MSR", "movs r0, #1\n    .inst.w 0xf3808810  @ msr primask, r0",
     "bl work", "movs r0, #0\n    .inst.w 0xf3808810  @ msr primask, r0", false},
    {"PRIMASK saved, CPSID, PRIMASK restored",
     ".inst.w 0xf3ef8510  @ mrs r5, primask\n    cpsid i", "bl work",
     ".inst.w 0xf3858810  @ msr primask, r5", false},
    {"FAULTMASK by CPSID F and CPSIE F", "cpsid f", "bl work", "cpsie f", false},
    {"FAULTMASK set and cleared by MSR", "movs r0, #1\n    .inst.w 0xf3808813  @ msr faultmask, r0",
     "bl work", "movs r0, #0\n    .inst.w 0xf3808813  @ msr faultmask, r0", false},
    // The entry leaves PRIMASK alone there, and the return keeps it: the
    // handler masks, and the mask holds past its return until start
    // unmasks.
    {"a mask an exception's handler set, kept past its return", "", "udf #1", "cpsie i", false},
};

// The program of a way: the vectors' targets (words 1 to 3), start, which
// masks, works for a few thousand cycles under the timer and unmasks, and
// the work, a loop that runs as host code. The undefined-instruction
// handler works with the mask its entry set (which it sets itself on the
// processors that run Thumb code only, whose entry leaves PRIMASK alone)
// and returns by restoring the status it saved. r6 counts the runs of the
// instruction at after.
std::string MaskedWorkProgram(const MaskWay &w, bool thumb, int rounds = 200)
{
    const std::string b = thumb ? "b.w" : "b";
    const std::string to_after = thumb ? "adr.w r7, after" : "adr r7, after";
    const std::string exception_return =
        thumb ? ".inst.w 0xf3de8f00  @ subs pc, lr, #0" : "movs pc, lr";
    return std::string(thumb ? "    .thumb\n" : "") + "    " + b + " start\n    " + b +
           " irq_entry\n    " + b + " fiq_entry\n    " + b + R"( undefined_entry
irq_entry:
    )" + b + R"( irq_entry
fiq_entry:
    )" + b + R"( fiq_entry
undefined_entry:
    )" + (thumb ? "cpsid i" : "nop") + R"(
    ldr sp, =undefined_stack
    push {lr}
    bl work
    pop {lr}
    )" + exception_return + R"(
start:
    ldr sp, =stack_top
    mov r6, #0
    )" + to_after + "\n    " + w.mask + "\n    " + w.work + "\n    " + w.unmask + R"(
after:
    add r6, r6, #1
    )" + b + R"( done
work:
    push {r4, lr}
    ldr r4, =data
    ldr r1, =)" + std::to_string(rounds) + R"(
1:  add r0, r0, r1, lsl #2
    eor r2, r0, r1, ror #3
    str r2, [r4, #8]
    ldr r3, [r4, #8]
    adds r3, r3, r0
    mul r5, r3, r1
    subs r1, r1, #1
    bne 1b
    pop {r4, pc}
    .ltorg
    .balign 8
    .space 64
undefined_stack:
)" + (thumb ? "    .arm\n" : "");
}

struct MaskedModel {
    uint32_t model;
    const char *name;
    bool thumb_only;
};

const MaskedModel kMaskedModels[] = {
    {48, "cortexa9", false},
    {37, "cortexm3", true},
    {54, "cortexm4", true},
    {68, "cortexm4f", true},
};

class MaskedInterruptTest : public BatchTest {
protected:
    void UseMaskedModel(const MaskedModel &m)
    {
        thumb2 = m.thumb_only;
        thumb_vectors = m.thumb_only;
        vectors = true;
        undefined_vector = true;
    }
    // Runs the way stepped, batched and translated, ending at the vector of
    // its interrupt.
    void ExpectSameMaskedRuns(const MaskedModel &m, const MaskWay &w)
    {
        irq_period = w.fiq ? 0 : 313;
        fiq_period = w.fiq ? 307 : 0;
        ends_at = kBase + (w.fiq ? 8 : 4);
        ExpectSameRuns(MaskedWorkProgram(w, m.thumb_only), false, false, m.model, "armv7-a");
    }
};

TEST_F(MaskedInterruptTest, ATimerBehindAMaskIsTakenWhereStepTakesIt)
{
    for (const MaskedModel &m : kMaskedModels) {
        SCOPED_TRACE(m.name);
        UseMaskedModel(m);
        for (const MaskWay &w : m.thumb_only ? kThumbOnlyMaskWays : kArmMaskWays) {
            SCOPED_TRACE(w.name);
            ExpectSameMaskedRuns(m, w);
            // Taken before the instruction after the one that unmasked it:
            // its return address is that instruction's + 4.
            EXPECT_EQ(last_regs[14], last_regs[7] + 4);
            EXPECT_EQ(last_regs[6], 0u) << "the instruction at after ran";
            // The work, most of the run, ran as host code while the timer
            // stood pending behind the mask.
            EXPECT_GT(translations, 0u);
            EXPECT_GT(host_instructions, last_instructions / 2);
            if (HasFailure())
                return;
        }
    }
}

TEST_F(MaskedInterruptTest, AMaskKeptToTheEndHoldsTheTimerOff)
{
    // Masked, worked and never unmasked: the run ends at done with the
    // interrupt still pending, mostly as host code.
    const MaskWay kept = {"kept masked", "cpsid i", "bl work", "", false};
    for (const MaskedModel &m : kMaskedModels) {
        SCOPED_TRACE(m.name);
        UseMaskedModel(m);
        irq_period = 313;
        fiq_period = 0;
        ends_at = 0;
        ExpectSameRuns(MaskedWorkProgram(kept, m.thumb_only), false, false, m.model, "armv7-a");
        EXPECT_EQ(ArmInterruptPending[0], 1u);
        EXPECT_EQ(last_regs[6], 1u);
        EXPECT_GT(host_instructions, last_instructions / 2);
    }
}

TEST_F(MaskedInterruptTest, StandaloneRunsGoOnFromBatchToBatchBehindTheMask)
{
    // The run loop of a standalone run, its batches of a thousand
    // instructions going on one into the next in host code while the timer
    // stands pending behind the mask: the work of 24000 instructions, then
    // unmasked, or kept masked to the end.
    standalone = true;
    const MaskWay kept = {"kept masked", "cpsid i", "bl work", "", false};
    for (const MaskedModel &m : kMaskedModels) {
        SCOPED_TRACE(m.name);
        UseMaskedModel(m);
        for (const MaskWay &w : {kept, (m.thumb_only ? kThumbOnlyMaskWays : kArmMaskWays)[0]}) {
            SCOPED_TRACE(w.name);
            irq_period = 313;
            fiq_period = 0;
            ends_at = w.unmask[0] ? kBase + 4 : 0;
            ExpectSameRuns(MaskedWorkProgram(w, m.thumb_only, 3000), false, false, m.model,
                           "armv7-a");
            EXPECT_EQ(last_regs[6], w.unmask[0] ? 0u : 1u);
            if (w.unmask[0]) {
                EXPECT_EQ(last_regs[14], last_regs[7] + 4);
            }
            EXPECT_GT(last_instructions, 24000u);
            EXPECT_GT(host_instructions, last_instructions / 2);
        }
    }
}

TEST_F(MaskedInterruptTest, ADebuggersWriteThatUnmasksIsTakenAtTheNextInstruction)
{
    // The work masked for good; between two slices, once the timer has
    // made the interrupt pending and the work runs as host code, a debugger
    // clears the mask: the I bit of the CPSR, or PRIMASK (687) on a
    // processor that runs Thumb code only. The interrupt comes before the
    // instruction the slice ended at.
    const MaskWay kept = {"kept masked", "cpsid i", "bl work", "", false};
    for (const MaskedModel &m : kMaskedModels) {
        SCOPED_TRACE(m.name);
        UseMaskedModel(m);
        uint32_t stopped_at = 0;
        before_slice = [&m, &stopped_at](int slice) {
            if (slice != 10)
                return;
            stopped_at = ArmReadPc();
            if (m.thumb_only)
                ArmWriteDebugRegister(SIM_PROCESS_ID, 687, 0);
            else
                ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_CPSR, ArmReadCpsr() & ~ARM_CPSR_I);
        };
        irq_period = 313;
        fiq_period = 0;
        ends_at = kBase + 4;
        ExpectSameRuns(MaskedWorkProgram(kept, m.thumb_only), false, false, m.model, "armv7-a");
        EXPECT_EQ(last_regs[14], stopped_at + 4);
        EXPECT_GT(host_instructions, 0u);
        before_slice = nullptr;
    }
}

} // namespace
