// The batch step and host code on the processors that run Thumb code only
// (Cortex-M3, M4 and M4F): their Thumb-2 code runs through the inline cases
// and as host code, with the registers, counts and cycles of stepping, also
// under interrupt timers; and each way into ARM state, which they lack,
// raises the undefined-instruction exception at the same instruction
// stepped, batched and translated.
#include <gtest/gtest.h>

#include <string>

#include "arm/batch_fixture.h"

namespace {

struct ThumbOnlyModel {
    uint32_t model;
    const char *name;
    bool vfp;
};

const ThumbOnlyModel kThumbOnlyModels[] = {
    {37, "cortexm3", false},
    {54, "cortexm4", false},
    {68, "cortexm4f", true},
};

// Thumb-2 code of the commonest kinds in a loop (data processing, loads and
// stores, multiplies, calls and returns, BLX to a register, an IT block),
// with IRQ and FIQ handlers at the program's words 1 and 2 (for Thumb-2
// vectors) that log each interrupt and where it came, and read the logs'
// counts into r10 and r11 at the end. `extra`: more of the loop's body.
std::string ThumbOnlyLoop(const std::string &extra)
{
    return R"(
    .thumb
    b.w start
    b.w irq_handler
    b.w fiq_handler
    b.w start
irq_handler:
    ldr sp, =irq_stack
    push {r8, r9}
    ldr r8, =irq_log
    ldr r9, [r8]
    add r9, r9, #1
    str r9, [r8]
    and r9, r9, #31
    add r8, r8, #4
    str lr, [r8, r9, lsl #2]
    pop {r8, r9}
    subs pc, lr, #4
fiq_handler:
    ldr sp, =fiq_stack
    push {r8, r9}
    ldr r8, =fiq_log
    ldr r9, [r8]
    add r9, r9, #1
    str r9, [r8]
    pop {r8, r9}
    subs pc, lr, #4
start:
    ldr sp, =stack_top
    ldr r4, =data
    ldr r9, =thumb_code + 1
    movs r0, #0
    mov r1, #400
1:  add r0, r0, r1, lsl #2
    eor r2, r0, r1, ror #3
    str r2, [r4, #8]
    ldr r3, [r4, #8]
    adds r3, r3, r0
    adc r5, r3, r2
    mul r6, r5, r1
    push {r0-r3, lr}
    bl 2f
    pop {r0-r3, lr}
    blx r9
    cmp r1, #200
    ite hi
    addhi r0, r0, #7
    subls r0, r0, #3
)" + extra + R"(
    subs r1, r1, #1
    bne 1b
    cpsid if
    ldr r0, =irq_log
    ldr r10, [r0]
    ldr r0, =fiq_log
    ldr r11, [r0]
    b.w done
2:  ldr r7, [sp, #4]
    add r7, r7, r5
    bx lr
thumb_code:
    movs r7, #5
3:  adds r0, r0, r7
    lsls r2, r0, #2
    eors r0, r2
    subs r7, #1
    bne 3b
    bx lr
    .ltorg
    .balign 4
irq_log: .space 4 + 128
fiq_log: .space 4
    .space 64
irq_stack:
    .space 64
fiq_stack:
    .arm
)";
}

// Single-precision arithmetic for the model with a floating-point unit.
const char *const kSinglePrecision = R"(
    vmov s0, r0
    vcvt.f32.s32 s1, s0
    vmul.f32 s2, s1, s1
    vadd.f32 s3, s3, s2
    vmov r7, s3
    add r0, r0, r7, lsr #20
)";

class ThumbOnlyBatchTest : public BatchTest {
protected:
    void UseModel(const ThumbOnlyModel &m)
    {
        thumb2 = true;
        vfp = m.vfp;
    }
    static std::string Body(const ThumbOnlyModel &m) { return m.vfp ? kSinglePrecision : ""; }
    static const char *March(const ThumbOnlyModel &m) { return m.vfp ? "armv7-a+fp" : "armv7-a"; }
};

TEST_F(ThumbOnlyBatchTest, Thumb2RunsAsHostCodeWithTheCountsOfStepping)
{
    for (const ThumbOnlyModel &m : kThumbOnlyModels) {
        SCOPED_TRACE(m.name);
        UseModel(m);
        for (const bool timer : {false, true}) {
            SCOPED_TRACE(timer ? "an interrupt timer counting down" : "no timer");
            ExpectSameRuns(ThumbOnlyLoop(Body(m)), false, timer, m.model, March(m));
            EXPECT_GT(translations, 0u);
            EXPECT_GT(host_instructions, last_instructions / 2);
            // Thumb state all the way, in Supervisor mode.
            EXPECT_EQ(ArmReadCpsr() & 0x3F, 0x33u);
        }
    }
}

TEST_F(ThumbOnlyBatchTest, InterruptsKeepTheThumbStateAndComeAtTheSameInstructions)
{
    // The handlers log where each interrupt came (in the image compared):
    // the timers fire at the same instructions however the code runs.
    thumb_vectors = true;
    for (const ThumbOnlyModel &m : kThumbOnlyModels) {
        SCOPED_TRACE(m.name);
        UseModel(m);
        vectors = true;
        for (const TimerPeriods p : {TimerPeriods{1009, 2503}, TimerPeriods{313, 0}}) {
            SCOPED_TRACE("IRQ every " + std::to_string(p.irq) + " cycles, FIQ every " +
                         std::to_string(p.fiq));
            irq_period = p.irq;
            fiq_period = p.fiq;
            ExpectSameRuns(ThumbOnlyLoop(Body(m)), false, false, m.model, March(m));
            EXPECT_GT(last_regs[10], 2u);
            if (p.fiq) {
                EXPECT_GT(last_regs[11], 2u);
            }
            EXPECT_GT(translations, 0u);
        }
    }
}

// A loop whose IT block goes on past the end of a page of the decode cache
// (pages of 0x800 bytes from the image's start): the last instruction on
// the first page a 16-bit one, or a 32-bit one that lies across the two.
// A block cannot start inside an IT block: the loop's blocks go on across
// the pages, so that all of it runs as host code.
std::string ItBlockAcrossPages(const char *last_on_first_page)
{
    return std::string(R"(
    .thumb
    ldr sp, =stack_top
    movs r0, #0
    movw r1, #1500
    movs r3, #0
    b.w 1f
    .ltorg
    .org 0x7f6
1:  adds.n r0, r0, r1
    cmp.w r1, #768
    ittt gt
    addgt.)") + last_on_first_page + R"( r0, r0, #5
    eorgt.n r2, r0
    subgt.n r0, #1
    add.w r3, r3, r0
    eor.w r2, r2, r3, ror #7
    add.w r3, r3, r2, lsl #1
    eor.w r2, r2, r3, lsr #3
    add.w r3, r3, r2
    eor.w r2, r2, r3, ror #11
    add.w r3, r3, r2, lsl #2
    eor.w r2, r2, r3, lsr #5
    add.w r3, r3, r2
    eor.w r2, r2, r3, ror #13
    subs.n r1, #1
    bne.n 1b
    b.w done
    .balign 4
    .arm
)";
}

TEST_F(ThumbOnlyBatchTest, AnItBlockAcrossTwoPagesOfTheDecodeCacheRunsAsHostCode)
{
    for (const ThumbOnlyModel &m : kThumbOnlyModels) {
        SCOPED_TRACE(m.name);
        UseModel(m);
        for (const char *width : {"n", "w"}) {
            SCOPED_TRACE(std::string("the IT block's first instruction .") + width);
            ExpectSameRuns(ItBlockAcrossPages(width), false, false, m.model, "armv7-a");
            EXPECT_GT(host_instructions, last_instructions * 19 / 20);
        }
    }
}

// A way from Thumb code into ARM state: the code of the function `way`,
// called with the target in r0, and what r0 holds for the calls that stay
// in Thumb code and for the last one.
struct ArmStateWay {
    const char *name;
    const char *code;
    const char *thumb_target;
    const char *arm_target;
};

// Each way sets the Z flag before it goes, so that the ARM code's first
// word, MOVNE, would not execute on a processor with ARM state; here it
// raises the exception all the same, as an M-profile core faults on any
// instruction fetched with T clear, and r0 keeps what it had. RFE restores a status of the program's own (MRS of xPSR, in
// the encoding of the microcontroller profile) with T from the target's
// bit 0.
const ArmStateWay kArmStateWays[] = {
    {"BX to an even address", "movs r3, #0\n    bx r0", "ldr r0, =thumb_target + 1",
     "mov r0, r5"},
    {"BLX to an even address", "push {r4, lr}\n    movs r3, #0\n    blx r0\n    pop {r4, pc}",
     "ldr r0, =thumb_target + 1", "mov r0, r5"},
    {"BLX to an ARM label",
     "push {r4, lr}\n    cmp r0, #0\n    it eq\n    blxeq arm_code\n    pop {r4, pc}",
     "movs r0, #1", "movs r0, #0"},
    {"LDR of the PC, bit 0 clear", "str r0, [r8]\n    movs r3, #0\n    ldr pc, [r8]",
     "ldr r0, =thumb_target + 1", "mov r0, r5"},
    {"POP of the PC, bit 0 clear", "push {r0}\n    movs r3, #0\n    pop {pc}",
     "ldr r0, =thumb_target + 1", "mov r0, r5"},
    {"LDM of the PC, bit 0 clear", "str r0, [r8, #4]\n    movs r3, #0\n    ldm r8, {r2, pc}",
     "ldr r0, =thumb_target + 1", "mov r0, r5"},
    {"RFE to a status with T clear",
     ".inst.w 0xf3ef8203\n    bic r2, r2, #0x20\n    and r3, r0, #1\n"
     "    orr r2, r2, r3, lsl #5\n    orr r2, r2, #0x40000000\n    bic r0, r0, #1\n"
     "    strd r0, r2, [r8]\n    rfeia r8",
     "ldr r0, =thumb_target + 1", "mov r0, r5"},
};

// The way called 40 times into Thumb code (enough for its block to run as
// host code), then once into the ARM code at arm_code, whose address r5
// holds; r9 holds that of again, where the calls start over, r4 that of
// resume, Thumb code that ends the program.
std::string ArmStateProgram(const ArmStateWay &w)
{
    return std::string(R"(
    .thumb
    ldr sp, =stack_top
    ldr r8, =data
    ldr r5, =arm_code
    ldr r4, =resume
    ldr r9, =again
again:
    movs r6, #40
1:  )") + w.thumb_target + R"(
    bl way
    subs r6, r6, #1
    bne 1b
    )" + w.arm_target + R"(
    bl way
resume:
    b.w done
way:
    )" + w.code + R"(
thumb_target:
    bx lr
    .ltorg
    .balign 4
    .arm
arm_code:
    movne r0, #1
    mov r0, #1
    b done
)";
}

// A debugger's part in the runs of ArmStateProgram: the first time the run
// stops at the undefined-instruction vector (the breakpoint there), it
// writes the CPSR back as the exception saved it but in Thumb state and the
// PC at again, and lets the run go on. The second time into ARM state then
// finds the ARM code's instructions decoded already, which must not make
// them run. Counts the runs it sent back.
class BackToThumbAtTheVector {
public:
    explicit BackToThumbAtTheVector(int *sent_back) : sent_back_(sent_back) {}
    void operator()(int slice)
    {
        if (slice == 0)
            done_ = false;
        if (done_ || sim_process.status != StatExecBreak || ArmReadPc() != 4)
            return;
        done_ = true;
        ++*sent_back_;
        const uint32_t saved = ArmRegisterFile[ARM_REG_SPSR_UND];
        ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_CPSR, saved | ARM_CPSR_T);
        ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_PC, ArmGetReg(9));
        sim_process.status = StatRunning;
    }

private:
    int *sent_back_;
    bool done_ = false;
};

TEST_F(ThumbOnlyBatchTest, EveryWayIntoArmStateIsUndefinedAtTheSameInstruction)
{
    // The exception is taken in Thumb state, the only one the processor
    // has: the run ends at the vector, in Thumb state in Undefined mode, the
    // instruction after MOVNE, whose condition fails, its return.
    ends_at = 4;
    int sent_back = 0;
    before_slice = BackToThumbAtTheVector(&sent_back);
    for (const ThumbOnlyModel &m : kThumbOnlyModels) {
        SCOPED_TRACE(m.name);
        UseModel(m);
        for (const ArmStateWay &w : kArmStateWays) {
            SCOPED_TRACE(w.name);
            for (const bool timer : {false, true}) {
                SCOPED_TRACE(timer ? "an interrupt timer counting down" : "no timer");
                sent_back = 0;
                ExpectSameRuns(ArmStateProgram(w), false, timer, m.model, "armv7-a");
                EXPECT_EQ(sent_back, 3);
                EXPECT_EQ(ArmReadCpsr() & 0x3F, 0x3Bu);
                EXPECT_EQ(ArmGetReg(14), ArmGetReg(5) + 4);
                EXPECT_NE(last_regs[0], 1u);
                EXPECT_GT(translations, 0u);
                EXPECT_GT(host_instructions, 0u);
                if (HasFailure())
                    return;
            }
        }
    }
}

// ArmStateProgram with the program's own undefined-instruction handler, in
// Thumb code at its fourth word, where the Thumb vector at 0x4 leads: it
// keeps its return address in r6 and ends the run.
std::string ArmStateProgramWithHandler(const ArmStateWay &w)
{
    return R"(
    .thumb
    b.w program_start
    b.w program_start
    b.w program_start
    mov r6, lr
    b.w done
program_start:)" + ArmStateProgram(w);
}

TEST_F(ThumbOnlyBatchTest, EveryWayIntoArmStateReachesTheProgramsThumbHandler)
{
    // The exception is taken in Thumb state, so that the Thumb branch at the
    // vector runs and leads to the handler, with the return address of an
    // instruction in ARM state and the saved status in ARM state, where the
    // exception came from, stepped, batched and translated alike.
    undefined_vector = true;
    thumb_vectors = true;
    for (const ThumbOnlyModel &m : kThumbOnlyModels) {
        SCOPED_TRACE(m.name);
        UseModel(m);
        for (const ArmStateWay &w : kArmStateWays) {
            SCOPED_TRACE(w.name);
            for (const bool timer : {false, true}) {
                SCOPED_TRACE(timer ? "an interrupt timer counting down" : "no timer");
                ExpectSameRuns(ArmStateProgramWithHandler(w), false, timer, m.model, "armv7-a");
                EXPECT_EQ(ArmReadCpsr() & 0x3F, 0x3Bu);
                EXPECT_EQ(last_regs[6], ArmGetReg(5) + 4);
                EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND] & (ARM_CPSR_T | ARM_CPSR_MODE), 0x13u);
                EXPECT_NE(last_regs[0], 1u);
                EXPECT_GT(translations, 0u);
                EXPECT_GT(host_instructions, 0u);
                if (HasFailure())
                    return;
            }
        }
    }
}

TEST_F(ThumbOnlyBatchTest, ADebuggersWritesOfTheCpsrAndThePcMindTheThumbState)
{
    // The way that stays in Thumb code, run until stopped: between two
    // slices, once its code runs as host code, a debugger writes the
    // registers. Writing the CPSR with T clear (and Z set) and the PC at
    // arm_code is ARM state: undefined at its MOVNE, twice (sent back to
    // Thumb code in between, as above). Writing the PC alone, at an even
    // address as a debugger writes one, keeps the Thumb state: the program
    // goes on at resume and ends at "done".
    ArmStateWay forever = kArmStateWays[0];
    forever.arm_target = "ldr r0, =thumb_target + 1\n    b 1b";
    int sent_back = 0;
    for (const ThumbOnlyModel &m : kThumbOnlyModels) {
        SCOPED_TRACE(m.name);
        UseModel(m);
        for (const bool arm_state : {true, false}) {
            SCOPED_TRACE(arm_state ? "the CPSR and the PC written" : "the PC written");
            BackToThumbAtTheVector back(&sent_back);
            before_slice = [arm_state, back](int slice) mutable {
                back(slice);
                if (slice != 30 && slice != 60)
                    return;
                if (!arm_state) {
                    ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_PC, ArmGetReg(4));
                    return;
                }
                ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_PC, ArmGetReg(5));
                ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_CPSR,
                                      (ArmReadCpsr() & ~ARM_CPSR_T) | 0x40000000);
            };
            sent_back = 0;
            ends_at = arm_state ? 4 : 0;
            ExpectSameRuns(ArmStateProgram(forever), false, false, m.model, "armv7-a");
            EXPECT_EQ(sent_back, arm_state ? 3 : 0);
            EXPECT_EQ(ArmReadCpsr() & 0x3F, arm_state ? 0x3Bu : 0x33u);
            if (arm_state) {
                EXPECT_EQ(ArmGetReg(14), ArmGetReg(5) + 4);
            }
            EXPECT_GT(translations, 0u);
            EXPECT_GT(host_instructions, 0u);
        }
    }
}

} // namespace
