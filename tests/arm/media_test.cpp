// The ARMv6 media instructions, run from their ARM encodings on an ARMv6
// model (arm11): packed arithmetic and GE, SEL, extends, pack, saturation,
// dual and most-significant-word multiplies, byte reversal, SETEND, CPS,
// BXJ, and what a refused instruction leaves behind.
#include "handler_fixture.h"

#include "arm/arm_media.h"
#include "arm/arm_target.h"
#include "sim/simstate.h"

namespace {

class MediaTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        Model(kArm11);
    }
};

struct PackedCase {
    const char *text;
    uint32_t word;
    uint32_t rn;
    uint32_t rm;
    uint32_t result;
    uint32_t ge;  // expected GE; 0xA (the preset) when the instruction leaves it
};

// r0 = op(r1, r2); GE preset to 1010.
const PackedCase kPacked[] = {
    {"UADD8 carries out of bytes 3 and 2", 0xE6510F92, 0x80FF0102, 0x80010101, 0x00000203, 0xC},
    {"SSUB16 of negative differences", 0xE6110F72, 0x00010000, 0x00020001, 0xFFFFFFFF, 0x0},
    {"QADD8 saturates, GE left", 0xE6210F92, 0x0000007F, 0x00000001, 0x0000007F, 0xA},
    {"QADD8 saturates negative lanes", 0xE6210F92, 0x80000000, 0xFF000000, 0x80000000, 0xA},
    {"UQSUB8 floors at 0, GE left", 0xE6610FF2, 0x00000000, 0x00000001, 0x00000000, 0xA},
    {"SHADD16 halves without overflow", 0xE6310F12, 0x00007FFF, 0x00007FFF, 0x00007FFF, 0xA},
    {"UHSUB8 of 0 - 1", 0xE6710FF2, 0x00000000, 0x00000001, 0x000000FF, 0xA},
    // UASX: high half = Rn.hi + Rm.lo, low half = Rn.lo - Rm.hi.
    {"UASX", 0xE6510F32, 0xFFFF0005, 0x00030001, 0x00000002, 0xF},
    {"UASX borrow", 0xE6510F32, 0x00010001, 0x00030001, 0x0002FFFE, 0x0},
    // USAX: high half = Rn.hi - Rm.lo, low half = Rn.lo + Rm.hi.
    {"USAX", 0xE6510F52, 0x00050001, 0x00020007, 0xFFFE0003, 0x0},
    {"SASX: a non-negative sum sets GE", 0xE6110F32, 0x7FFF0000, 0x00010001, 0x8000FFFF, 0xC},
};

TEST_F(MediaTest, PackedArithmeticAndGe)
{
    for (const PackedCase &c : kPacked) {
        SCOPED_TRACE(c.text);
        ArmWriteCpsr(0x13);
        SetGe(0xA);
        R(1, c.rn);
        R(2, c.rm);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
        EXPECT_EQ(Ge(), c.ge);
        EXPECT_FALSE(Q());  // the packed saturations never touch Q
        EXPECT_EQ(ArmReadPc(), kCode + 4);
    }
}

TEST_F(MediaTest, SelPicksTheBytesWhoseAdditionCarried)
{
    R(1, 0x80FF0102);
    R(2, 0x80010101);
    Exec(0xE6510F92);  // UADD8 r0, r1, r2: GE = 1100
    R(1, 0x11223344);
    R(2, 0xAABBCCDD);
    Exec(0xE6813FB2);  // SEL r3, r1, r2
    EXPECT_EQ(R(3), 0x1122CCDDu);
}

TEST_F(MediaTest, Extends)
{
    const struct {
        const char *text;
        uint32_t word;
        uint32_t rn;
        uint32_t rm;
        uint32_t result;
    } cases[] = {
        // Bytes 1 and 3 of r2 (0x80, 0x7F) sign-extended onto the halves of r1.
        {"SXTAB16 ror #8", 0xE6810472, 0x00010002, 0x7F118022, 0x0080FF82},
        {"UXTAH wraps in 32 bits", 0xE6F10072, 0xFFFFFFFF, 0x12348000, 0x00007FFF},
        {"SXTB", 0xE6AF0072, 0, 0x00000080, 0xFFFFFF80},
        {"UXTB16 ror #16", 0xE6CF0872, 0, 0x11223344, 0x00440022},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        R(1, c.rn);
        R(2, c.rm);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
    }
}

TEST_F(MediaTest, PackHalfwords)
{
    R(1, 0x11112222);
    R(2, 0x00AB00CD);
    Exec(0xE6810412);  // PKHBT r0, r1, r2, LSL #8
    EXPECT_EQ(R(0), 0xAB002222u);
    R(2, 0x80000000);
    Exec(0xE6810452);  // PKHTB r0, r1, r2, ASR #8
    EXPECT_EQ(R(0), 0x11110000u);
}

TEST_F(MediaTest, SaturateClampsAndSetsQ)
{
    const struct {
        const char *text;
        uint32_t word;
        uint32_t rm;
        uint32_t result;
        bool q;
    } cases[] = {
        {"SSAT #8 of 300", 0xE6A70011, 300, 127, true},
        {"SSAT #8 of -129", 0xE6A70011, (uint32_t)-129, 0xFFFFFF80, true},
        {"SSAT #8 in range", 0xE6A70011, (uint32_t)-128, 0xFFFFFF80, false},
        {"USAT #8 of -5", 0xE6E80011, (uint32_t)-5, 0, true},
        {"USAT #8 of 255", 0xE6E80011, 255, 255, false},
        {"SSAT16 #8", 0xE6A70F31, 0xFF000100, 0xFF80007F, true},
        {"USAT16 #4", 0xE6E40F31, 0x0010FFFF, 0x000F0000, true},
        {"USAT16 #4 in range", 0xE6E40F31, 0x000F0003, 0x000F0003, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ArmWriteCpsr(0x13);
        R(1, c.rm);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
        EXPECT_EQ(Q(), c.q);
    }
}

TEST_F(MediaTest, SaturationHelpersCoverTheFullWidth)
{
    bool clamped = true;
    EXPECT_EQ(ArmSignedSaturateValue(INT64_C(0x80000000), 32, &clamped), 0x7FFFFFFFu);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(ArmSignedSaturateValue(-1, 1, &clamped), 0xFFFFFFFFu);
    EXPECT_FALSE(clamped);
    EXPECT_EQ(ArmUnsignedSaturateValue(5, 0, &clamped), 0u);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(ArmExtractField(0x00000080, 8, 0, true), 0xFFFFFF80u);
    EXPECT_EQ(ArmExtractField(0x12345678, 32, 0, true), 0x12345678u);
    EXPECT_EQ(ArmExtractField(0x12345678, 4, 28, false), 0x1u);
}

TEST_F(MediaTest, MostSignificantWordMultiplies)
{
    const struct {
        const char *text;
        uint32_t word;
        uint32_t rn;
        uint32_t rm;
        uint32_t ra;
        uint32_t result;
    } cases[] = {
        {"SMMUL truncates", 0xE750F211, 0x40000000, 3, 0, 0},
        {"SMMULR rounds up on bit 31", 0xE750F231, 0x40000000, 3, 0, 1},
        {"SMMUL of negatives", 0xE750F211, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0},
        {"SMMLA adds Ra", 0xE7503211, 0x40000000, 8, 5, 7},
        // (5 << 32) - 0xC0000000 = 0x4_40000000; rounding does not carry.
        {"SMMLSR", 0xE75032F1, 0x40000000, 3, 5, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        R(1, c.rn);
        R(2, c.rm);
        R(3, c.ra);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
    }
}

// SMUAD and SMLAD set Q when the exact sum does not fit in 32 bits; the sum
// of the two products alone can overflow.
TEST_F(MediaTest, DualMultiplyOverflowFollowsTheExactSum)
{
    const struct {
        const char *text;
        uint32_t word;
        uint32_t ra;
        uint32_t result;
        bool q;
    } cases[] = {
        {"SMUAD of two -32768 squares", 0xE700F211, 0, 0x80000000, true},
        {"SMLAD brought back in range by Ra", 0xE7003211, 0xFFFFFFFF, 0x7FFFFFFF, false},
        {"SMLAD out of range", 0xE7003211, 0, 0x80000000, true},
        {"SMLSD never overflows here", 0xE7003251, 7, 7, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ArmWriteCpsr(0x13);
        R(1, 0x80008000);
        R(2, 0x80008000);
        R(3, c.ra);
        Exec(c.word);
        EXPECT_EQ(R(0), c.result);
        EXPECT_EQ(Q(), c.q);
    }
}

TEST_F(MediaTest, DualMultipliesExchangeAndLong)
{
    R(1, 0x00020003);  // halves 2 (high), 3 (low)
    R(2, 0x00050007);  // halves 5, 7
    Exec(0xE700F271);  // SMUSDX r0, r1, r2: 3 * 5 - 2 * 7
    EXPECT_EQ(R(0), 1u);

    R(0, 0xFFFFFFFF);  // RdLo
    R(1, 0x00000000);  // RdHi
    R(2, 0x00020003);
    R(3, 0x00050007);
    Exec(0xE7410312);  // SMLALD r0, r1, r2, r3: + 3*7 + 2*5
    EXPECT_EQ(R(0), 30u);
    EXPECT_EQ(R(1), 1u);
    Exec(0xE7410352);  // SMLSLD: + (21 - 10)
    EXPECT_EQ(R(0), 41u);
    EXPECT_EQ(R(1), 1u);
}

TEST_F(MediaTest, UmaalAndSumsOfAbsoluteDifferences)
{
    R(0, 0xFFFFFFFF);
    R(1, 0xFFFFFFFF);
    R(2, 0xFFFFFFFF);
    R(3, 0xFFFFFFFF);
    Exec(0xE0410392);  // UMAAL r0, r1, r2, r3: the largest sum fits exactly
    EXPECT_EQ(R(0), 0xFFFFFFFFu);
    EXPECT_EQ(R(1), 0xFFFFFFFFu);

    R(1, 0x01FF0010);
    R(2, 0xFF000110);
    R(3, 100);
    Exec(0xE780F211);  // USAD8 r0, r1, r2
    EXPECT_EQ(R(0), 254u + 255u + 1u + 0u);
    Exec(0xE7803211);  // USADA8 r0, r1, r2, r3
    EXPECT_EQ(R(0), 100u + 510u);
}

TEST_F(MediaTest, ByteReversal)
{
    R(1, 0x000080FF);
    Exec(0xE6FF0FB1);  // REVSH
    EXPECT_EQ(R(0), 0xFFFFFF80u);
    R(1, 0x11223344);
    Exec(0xE6BF0F31);  // REV
    EXPECT_EQ(R(0), 0x44332211u);
    Exec(0xE6BF0FB1);  // REV16
    EXPECT_EQ(R(0), 0x22114433u);
}

TEST_F(MediaTest, SetendSwitchesTheDataByteOrder)
{
    const int32_t saved_order = working_byte_order;
    const uint8_t saved_copy = sim_state.byte_order;
    Exec(0xF1010200);  // SETEND BE
    EXPECT_NE(ArmReadCpsr() & 0x200, 0u);
    EXPECT_EQ(working_byte_order, 1);
    EXPECT_EQ(sim_state.byte_order, 1);
    Exec(0xF1010000);  // SETEND LE
    EXPECT_EQ(ArmReadCpsr() & 0x200, 0u);
    EXPECT_EQ(working_byte_order, 0);
    EXPECT_EQ(sim_state.byte_order, 0);
    working_byte_order = saved_order;
    sim_state.byte_order = saved_copy;
    ArmFetchByteOrder = -1;
}

TEST_F(MediaTest, CpsMasksInterruptsOnlyWhenPrivileged)
{
    Exec(0xF10C00C0);  // CPSID if
    EXPECT_EQ(ArmReadCpsr() & 0xC0, 0xC0u);
    Exec(0xF1080080);  // CPSIE i
    EXPECT_EQ(ArmReadCpsr() & 0xC0, 0x40u);

    ArmWriteCpsr(0x10);  // User
    Exec(0xF10C00C0);
    EXPECT_EQ(ArmReadCpsr(), 0x10u);
}

TEST_F(MediaTest, CpsChangesTheModeAndItsBankedRegisters)
{
    ArmWriteCpsr(0xD3);  // Supervisor, I and F masked
    R(13, 0x5000);
    Exec(0xF1020012);  // CPS #0x12 (IRQ)
    EXPECT_EQ(ArmReadCpsr(), 0xD2u);
    R(13, 0x6000);
    Exec(0xF10A00D3);  // CPSIE if, #0x13: masks and mode in one
    EXPECT_EQ(ArmReadCpsr(), 0x13u);
    EXPECT_EQ(R(13), 0x5000u);
    Exec(0xF1020012);
    EXPECT_EQ(R(13), 0x6000u);

    ArmWriteCpsr(0x10);  // User: nothing changes
    Exec(0xF1020013);
    EXPECT_EQ(ArmReadCpsr(), 0x10u);
    EXPECT_FALSE(InUndefinedMode());
}

TEST_F(MediaTest, BxjBranchesLikeBx)
{
    R(1, 0x9001);
    Exec(0xE12FFF21);  // BXJ r1
    EXPECT_EQ(ArmReadPc(), 0x9000u);
    EXPECT_TRUE(ArmInThumbState());
}

// A refused instruction is undefined and nothing else: no result, no GE, no
// Q. With the exception suppressed the instruction runs as if allowed.
TEST_F(MediaTest, MissingMediaFeatureWritesNothing)
{
    Model(kArm9e);
    SetGe(0x5);
    R(0, 0x12345678);
    R(1, 0x80FF0102);
    R(2, 0x80010101);
    Exec(0xE6510F92);  // UADD8
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(R(0), 0x12345678u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND] >> 16 & 0xF, 0x5u);

    Model(kArm9e);
    SetDebugFlag(112, true);
    R(1, 0x80FF0102);
    R(2, 0x80010101);
    Exec(0xE6510F92);
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_MODE, 0x13u);
    EXPECT_EQ(R(0), 0x00000203u);
    EXPECT_EQ(Ge(), 0xCu);
}

TEST_F(MediaTest, PcDestinationWritesNeitherResultNorFlags)
{
    SetGe(0x5);
    R(1, 0x7FFF7FFF);
    R(2, 0x00010001);
    Exec(0xE611FF92);  // SADD8 pc, r1, r2
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(ArmReadPc(), 4u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND] >> 16 & 0xF, 0x5u);

    Model(kArm11);
    R(0, 0x1111);
    R(2, 0x10000);
    R(3, 0x10000);
    Exec(0xE04F0392);  // UMAAL r0, pc, r2, r3: RdLo must stay
    EXPECT_TRUE(InUndefinedMode());
    EXPECT_EQ(R(0), 0x1111u);
}

} // namespace
