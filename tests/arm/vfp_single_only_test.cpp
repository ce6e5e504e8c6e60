// The VFP of single precision only with 16 doubleword registers (FPv4-SP of
// the Cortex-M4 and M4F, FPv5-SP of the Cortex-M33 and M35P): each
// double-precision data-processing instruction and each instruction naming
// a register past D15 takes the undefined-instruction exception at the same
// instruction stepped, batched and translated, the destination unchanged;
// the transfers of D0-D15 that hard-float code makes still run; and the
// same encodings run on units that have doubles and D16-D31.
#include <gtest/gtest.h>

#include <string>

#include "arm/batch_fixture.h"

namespace {

// An instruction the single-precision unit lacks. d0 (s0) or r10 and r12
// are the only registers it may write where it runs.
struct LackedInstruction {
    const char *text;
    bool names_d16;  // and is no double-precision data processing
};

const LackedInstruction kLacked[] = {
    {"vadd.f64 d0, d1, d2", false},
    {"vsub.f64 d0, d1, d2", false},
    {"vmul.f64 d0, d1, d2", false},
    {"vnmul.f64 d0, d1, d2", false},
    {"vdiv.f64 d0, d1, d2", false},
    {"vmla.f64 d0, d1, d2", false},
    {"vmls.f64 d0, d1, d2", false},
    {"vnmla.f64 d0, d1, d2", false},
    {"vnmls.f64 d0, d1, d2", false},
    {"vfma.f64 d0, d1, d2", false},
    {"vfms.f64 d0, d1, d2", false},
    {"vfnma.f64 d0, d1, d2", false},
    {"vfnms.f64 d0, d1, d2", false},
    {"vabs.f64 d0, d1", false},
    {"vneg.f64 d0, d1", false},
    {"vsqrt.f64 d0, d1", false},
    {"vmov.f64 d0, d1", false},
    {"vmov.f64 d0, #1.0", false},
    {"vcmp.f64 d0, d1", false},
    {"vcmpe.f64 d0, d1", false},
    {"vcmp.f64 d0, #0", false},
    {"vcmpe.f64 d0, #0", false},
    {"vcvt.f64.f32 d0, s2", false},
    {"vcvt.f32.f64 s0, d1", false},
    {"vcvt.f64.s32 d0, s2", false},
    {"vcvt.f64.u32 d0, s2", false},
    {"vcvt.s32.f64 s0, d1", false},
    {"vcvt.u32.f64 s0, d1", false},
    {"vcvtr.s32.f64 s0, d1", false},
    {"vcvtr.u32.f64 s0, d1", false},
    {"vcvt.f64.s16 d0, d0, #8", false},
    {"vcvt.f64.u32 d0, d0, #16", false},
    {"vcvt.s32.f64 d0, d0, #16", false},
    {"vcvt.u16.f64 d0, d0, #8", false},
    {"vcvtb.f64.f16 d0, s2", false},
    {"vcvtt.f16.f64 s0, d1", false},
    {"vldr d16, [r4]", true},
    {"vstr d17, [r4]", true},
    {"vldmia r4, {d15-d16}", true},
    {"vstmia r4, {d16-d17}", true},
    {"vmov d16, r10, r12", true},
    {"vmov r10, r12, d31", true},
    {"vmov.32 d16[1], r10", true},
    {"vmov.32 r10, d17[0]", true},
};

// Where the unit lacks it: FPv4-SP (cortexm4f, and cortexm4 with -vfp) and
// FPv5-SP (Cortex-M33, M35P). Every instruction on the first; the others
// share its unit, and run a few.
constexpr uint32_t kCortexM4F = 68;
const uint32_t kSingleOnlyModels[] = {54, 90, 94};
const char *const kLackedSample[] = {"vadd.f64 d0, d1, d2", "vcvt.f32.f64 s0, d1",
                                     "vldr d16, [r4]"};
// Where it runs: the Cortex-M55's unit has doubles, the Cortex-A9's VFPv3
// D16-D31 as well.
constexpr uint32_t kCortexM55 = 149;
constexpr uint32_t kCortexA9 = 48;

constexpr uint32_t kD0Sentinel[2] = {0x00000000, 0x3FF80000};  // 1.5
constexpr uint32_t kPairHigh = 0x12345678;
constexpr uint32_t kRounds = 40;

// A loop of kRounds rounds, each with the transfers of D0-D15 that
// hard-float code makes (core registers to a D register and to its words
// and back, VLDR and VSTR, VPUSH and VPOP, VLDM and VSTM, VMRS and VMSR),
// whose results add up in r11, and then the instruction, with its return
// address in r8. On the processors that run Thumb code only the
// undefined-instruction vector (branching to the program's fourth word)
// goes to a handler that counts in r9 and returns there; on the others the
// program enters Thumb state from ARM code first.
std::string LackedProgram(const char *instruction, bool thumb_only)
{
    std::string start = thumb_only ? R"(
    .thumb
    b.w start
    b.w start
    b.w start
    b.w refused
refused:
    adds r9, r9, #1
    mov lr, r8
    subs pc, lr, #0
)"
                                   : R"(
    .arm
    ldr r0, =start + 1
    bx r0
    .ltorg
    .thumb
)";
    return start + R"(
    .fpu fp-armv8
start:
    ldr sp, =stack_top
    mov r0, #0x40000000
    vmsr fpexc, r0
    ldr r4, =data
    ldr r0, =0x3ff80000
    movs r1, #0
    vmov d0, r1, r0
    ldr r0, =0x40000000
    vmov d1, r1, r0
    vmov d2, r1, r0
    ldr r0, =0x12345678
    movs r9, #0
    movs r10, #0
    movs r11, #0
    movs r12, #0
    movs r6, #40
2:  vmov d2, r6, r0
    vmov.32 d3[0], r0
    vmov.32 d3[1], r6
    vstr d2, [r4]
    vstr d3, [r4, #8]
    vldr d4, [r4, #8]
    vpush {d2-d4}
    vpop {d5-d7}
    vstmia r4, {d5-d7}
    vldmia r4, {d13-d15}
    vmov r2, r3, d13
    vmov.32 r5, d15[1]
    add r11, r11, r2
    add r11, r11, r5
    vmrs r7, fpscr
    vmsr fpscr, r7
    vmov d1, r1, r0
    vmov d2, r1, r0
    ldr r8, =1f
    )" + instruction + R"(
1:  subs r6, r6, #1
    bne 2b
    b.w done
    .ltorg
    .balign 4
    .arm
)";
}

class SingleOnlyVfpTest : public BatchTest {
protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        thumb2 = true;
        vfp = true;
    }

    // The transfers' sum, and the last round's pair.
    void ExpectTransfersRan()
    {
        EXPECT_EQ(last_regs[11], kRounds * (kRounds + 1));
        EXPECT_EQ(last_regs[2], 1u);
        EXPECT_EQ(last_regs[3], kPairHigh);
        EXPECT_EQ(last_regs[5], 1u);
        EXPECT_GT(translations, 0u);
        EXPECT_GT(host_instructions, 0u);
    }
};

// Each instruction of the table: on the Cortex-M4F undefined, stepped,
// batched and translated alike, the transfers around it running; the
// encoding itself runs where the unit has doubles (Cortex-M55) or D16-D31
// (Cortex-A9). The Cortex-M4 with -vfp, M33 and M35P lack a few as well.
TEST_F(SingleOnlyVfpTest, DoublesAndRegistersPastD15AreUndefinedWhereTheUnitLacksThem)
{
    const auto expect_lacked = [this](const char *instruction, uint32_t model) {
        SCOPED_TRACE(std::string(instruction) + " on model " + std::to_string(model));
        undefined_vector = true;
        thumb_vectors = true;
        ExpectSameRuns(LackedProgram(instruction, true), false, false, model, "armv7-a");
        EXPECT_EQ(last_regs[9], kRounds);
        EXPECT_EQ(ArmVfpDoubleWord(0, false), kD0Sentinel[0]);
        EXPECT_EQ(ArmVfpDoubleWord(0, true), kD0Sentinel[1]);
        EXPECT_EQ(last_regs[10], 0u);
        EXPECT_EQ(last_regs[12], 0u);
        ExpectTransfersRan();
    };
    for (const LackedInstruction &c : kLacked) {
        expect_lacked(c.text, kCortexM4F);
        const uint32_t model = c.names_d16 ? kCortexA9 : kCortexM55;
        SCOPED_TRACE(std::string(c.text) + " on model " + std::to_string(model));
        undefined_vector = thumb_vectors = false;
        ExpectSameRuns(LackedProgram(c.text, model == kCortexM55), false, false, model,
                       "armv7-a");
        EXPECT_EQ(last_regs[9], 0u);
        ExpectTransfersRan();
        if (HasFailure())
            return;
    }
    for (const uint32_t model : kSingleOnlyModels)
        for (const char *instruction : kLackedSample)
            expect_lacked(instruction, model);
}

} // namespace
