// VFP conversions: to and from integers under each rounding mode, single
// and double, half precision (B and T forms, the alternative format), and
// fixed point with the architecture's saturation.
#include "vfp_fixture.h"

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace vfp;

// VCVT encodings: to integer (opc2 1100 unsigned, 1101 signed; bit 7 toward
// zero), from integer (opc2 1000; bit 7 signed), single/double (0111),
// half (0010 from half, 0011 to half; bit 7 T), fixed point (1 op 1 U;
// bit 7 word size; the immediate in the m field).
uint32_t ToInt(uint32_t d, uint32_t m, bool from_double, bool is_signed, bool toward_zero)
{
    // The destination is an S register even for a double source, so only the source's register
    // kind follows from_double, which also sets the precision bit.
    return Op2(is_signed ? 13 : 12, toward_zero ? 1 : 0, from_double, d, false, m, from_double);
}
uint32_t FromInt(uint32_t d, uint32_t m, bool to_double, bool is_signed)
{
    // The integer source sits in an S register; the precision bit and the destination's register
    // kind both follow to_double.
    return Op2(8, is_signed ? 1 : 0, to_double, d, to_double, m, false);
}
// The precision bit names the source here, so it is clear when widening and set when narrowing,
// while the two register kinds are always opposite.
uint32_t SingleToDouble(uint32_t d, uint32_t m) { return Op2(7, 1, false, d, true, m, false); }
uint32_t DoubleToSingle(uint32_t d, uint32_t m) { return Op2(7, 1, true, d, false, m, true); }
uint32_t FromHalf(uint32_t d, uint32_t m, bool top, bool to_double)
{
    // The half occupies one halfword of an S register, so the source stays single even when the
    // result is a D register.
    return Op2(2, top ? 1 : 0, to_double, d, to_double, m, false);
}
uint32_t ToHalf(uint32_t d, uint32_t m, bool top, bool from_double)
{
    return Op2(3, top ? 1 : 0, from_double, d, false, m, from_double);
}
uint32_t Fixed(uint32_t d, bool dbl, bool to_fixed, bool is_unsigned, bool word, uint32_t imm5)
{
    // imm5 is the raw field, not the number of fraction bits: those are 16 or 32 minus imm5, so a
    // halfword with imm5 8 has 8. It passes through the m slot as if it were an S register number,
    // which puts its low bit in bit 5 and the rest in bits 3-0. Register d is both source and
    // destination.
    return Op2(0xA | (to_fixed ? 4 : 0) | (is_unsigned ? 1 : 0), word ? 1 : 0, dbl, d, dbl, imm5,
               false);
}

TEST_F(VfpTest, ToIntegerInEveryRoundingMode)
{
    const struct {
        float in;
        int32_t by_mode[4];  // nearest, up, down, toward zero
    } cases[] = {
        {2.5f, {2, 3, 2, 2}},
        {-2.5f, {-2, -2, -3, -2}},
        {3.5f, {4, 4, 3, 3}},
        {0.25f, {0, 1, 0, 0}},
        {-0.25f, {0, 0, -1, 0}},
        {3e9f, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
        {-3e9f, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
        {-INFINITY, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
        {NAN, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        for (uint32_t rmode = 0; rmode < 4; rmode++) {
            SetRMode(rmode);
            SetF(1, c.in);
            // Both read S1, but only the first obeys FPSCR. The second must give the toward-zero
            // column on every pass, whatever mode is set.
            Exec({ToInt(2, 1, false, true, false), ToInt(3, 1, false, true, true)});
            EXPECT_EQ((int32_t)S(2), c.by_mode[rmode]) << c.in << " mode " << rmode;
            EXPECT_EQ((int32_t)S(3), c.by_mode[3]) << c.in << " toward zero";
        }
    }
}

TEST_F(VfpTest, ToIntegerEdges)
{
    // Unsigned: anything negative is 0.
    for (uint32_t rmode = 0; rmode < 4; rmode++) {
        SetRMode(rmode);
        // Rounding down turns -0.5 into -1, which then clamps to 0; the other modes reach zero
        // directly. The second operand is negative zero.
        SetF(1, -0.5f);
        SetS(2, 0x80000000);
        Exec({ToInt(3, 1, false, false, false), ToInt(4, 2, false, false, false)});
        EXPECT_EQ(S(3), 0u) << rmode;
        EXPECT_EQ(S(4), 0u) << rmode;
    }
    // Rounding comes before the range check: 2147483647.5 rounds up to 2^31, one past the signed
    // maximum, and must saturate rather than wrap.
    SetRMode(1);
    SetD(2, 4294967296.5);
    SetD(3, 2147483647.5);
    Exec({ToInt(10, 2, true, false, false), ToInt(11, 3, true, true, false)});
    EXPECT_EQ(S(10), 0xFFFFFFFFu);
    EXPECT_EQ(S(11), 0x7FFFFFFFu);
    SetRMode(2);
    SetD(3, -2147483648.5);
    Exec(ToInt(11, 3, true, true, false));
    EXPECT_EQ(S(11), 0x80000000u);
    SetRMode(0);
    // A tie that goes to the even neighbour, 2^32, and so saturates. The second operand is a NaN,
    // which converts to 0.
    SetD(4, 4294967295.5);
    SetDbits(5, 0xFFF8000000000000ull);
    Exec({ToInt(12, 4, true, false, false), ToInt(13, 5, true, false, false)});
    EXPECT_EQ(S(12), 0xFFFFFFFFu);
    EXPECT_EQ(S(13), 0u);

    // A denormal rounds up to 1 unless FZ makes it zero first.
    SetRMode(1);
    SetS(6, 0x00000001);
    Exec(ToInt(14, 6, false, true, false));
    EXPECT_EQ(S(14), 1u);
    // SetFpscr replaces the whole register, so round-up has to be given again. Without it the 0
    // below could come from rounding to nearest rather than from FZ.
    SetFpscr(ARM_FPSCR_FZ | (1u << ARM_FPSCR_RMODE_SHIFT));
    Exec(ToInt(14, 6, false, true, false));
    EXPECT_EQ(S(14), 0u);
}

TEST_F(VfpTest, FromIntegerRoundsByMode)
{
    // 16777217 is 2^24 + 1, halfway between the singles 16777216 and 16777218, so nearest picks
    // the even one. Just below 2^32 singles are 256 apart, so 0xFFFFFFFF lies between 4294967040
    // and 4294967296.
    const struct {
        uint32_t rmode;
        float s16777217, u_max;
    } cases[] = {
        {0, 16777216.0f, 4294967296.0f},
        {1, 16777218.0f, 4294967296.0f},
        {2, 16777216.0f, 4294967040.0f},
        {3, 16777216.0f, 4294967040.0f},
    };
    for (const auto &c : cases) {
        SetRMode(c.rmode);
        SetS(1, 16777217);
        SetS(2, 0xFFFFFFFF);
        Exec({FromInt(3, 1, false, true), FromInt(4, 2, false, false)});
        EXPECT_EQ(F(3), c.s16777217) << c.rmode;
        EXPECT_EQ(F(4), c.u_max) << c.rmode;
    }
    // Doubles hold every 32-bit integer exactly, so the mode left over from the loop doesn't
    // matter. The same bits give -2^31 or 2^31 depending on signedness.
    SetS(1, 0x80000000);
    Exec({FromInt(5, 1, true, true), FromInt(6, 1, true, false)});
    EXPECT_EQ(D(5), -2147483648.0);
    EXPECT_EQ(D(6), 2147483648.0);
}

TEST_F(VfpTest, IntegerToHalf)
{
    ArmDecodedInstruction inst{};
    // The handlers are called directly here, without the decoder: op1 is the destination register
    // and op2 the source.
    inst.op1 = 2;
    inst.op2 = 1;
    // Filled with ones so that the first result shows the upper halfword being cleared.
    SetS(2, 0xFFFFFFFF);
    SetS(1, (uint32_t)-2);
    ArmExecFsitoh(&inst);
    EXPECT_EQ(S(2), 0x0000C000u);
    // The largest finite half is 65504, so 70000 overflows to infinity when rounding to nearest,
    // and stops at 0x7BFF once the mode is toward zero.
    SetS(1, 70000);
    ArmExecFuitoh(&inst);
    EXPECT_EQ(S(2), 0x00007C00u);
    SetRMode(3);
    ArmExecFuitoh(&inst);
    EXPECT_EQ(S(2), 0x00007BFFu);

    // And back: half in bits 15-0 to an integer.
    SetRMode(0);
    // The ones in the upper halfword must be ignored. 1.5 is a tie that goes to 2 under the
    // current mode, while the toward-zero handler gives 1.
    SetS(1, 0xFFFF3E00);  // 1.5
    ArmExecFtosih(&inst);
    EXPECT_EQ(S(2), 2u);
    ArmExecFtosizh(&inst);
    EXPECT_EQ(S(2), 1u);
    // Rounds to -2, which the unsigned conversion clamps to 0; the signed toward-zero one gives
    // -1.
    SetS(1, 0xBE00);  // -1.5
    ArmExecFtouih(&inst);
    EXPECT_EQ(S(2), 0u);
    ArmExecFtosizh(&inst);
    EXPECT_EQ(S(2), 0xFFFFFFFFu);
    SetS(1, 0x7E00);
    ArmExecFtouizh(&inst);
    EXPECT_EQ(S(2), 0u);
}

TEST_F(VfpTest, SingleAndDouble)
{
    SetF(1, 1.5f);
    // A signalling NaN with payload bit 0 set. Widening moves that bit to bit 29 and sets the
    // quiet bit, bit 51.
    SetS(2, 0x7F800001);
    Exec({SingleToDouble(3, 1), SingleToDouble(4, 2)});
    EXPECT_EQ(D(3), 1.5);
    EXPECT_EQ(Dbits(4), 0x7FF8000020000000ull);  // quieted

    SetD(5, 1e300);
    for (uint32_t rmode = 0; rmode < 4; rmode++) {
        SetRMode(rmode);
        // S10 is also the low word of D5, so the source changes after the first pass. Its sign and
        // exponent are in the high word, so it still overflows a single in each mode.
        Exec(DoubleToSingle(10, 5));
        EXPECT_EQ(S(10), (rmode == 0 || rmode == 1) ? 0x7F800000u : 0x7F7FFFFFu) << rmode;
    }
    // An infinite operand is exact, not an overflow, so rounding toward zero must not turn it into
    // the largest finite value.
    SetRMode(3);
    SetD(6, INFINITY);
    Exec(DoubleToSingle(11, 6));
    EXPECT_EQ(S(11), 0x7F800000u);

    SetFpscr(0);
    // The only payload bit is too low to survive narrowing, so just the sign and the quiet bit
    // remain. With DN the sign goes too, leaving the positive default NaN.
    SetDbits(7, 0xFFF0000000000001ull);
    Exec(DoubleToSingle(12, 7));
    EXPECT_EQ(S(12), 0xFFC00000u);
    SetFpscr(ARM_FPSCR_DN);
    Exec({DoubleToSingle(12, 7), SingleToDouble(4, 2)});
    EXPECT_EQ(S(12), 0x7FC00000u);
    EXPECT_EQ(Dbits(4), 0x7FF8000000000000ull);

    // A normal double, but below 2^-126 and so a denormal as a single: here FZ flushes the result,
    // not the operand.
    SetD(8, 1e-40);
    SetFpscr(0);
    Exec(DoubleToSingle(13, 8));
    EXPECT_EQ(S(13), FloatBits(1e-40f));
    SetFpscr(ARM_FPSCR_FZ);
    Exec(DoubleToSingle(13, 8));
    EXPECT_EQ(S(13), 0u);
}

TEST_F(VfpTest, HalfPrecisionBottomAndTop)
{
    SetF(1, 1.0f);
    // The old contents show that each form replaces only its own halfword and keeps the other.
    SetS(2, 0x12345678);
    SetS(3, 0x12345678);
    Exec({ToHalf(2, 1, false, false), ToHalf(3, 1, true, false)});
    EXPECT_EQ(S(2), 0x12343C00u);
    EXPECT_EQ(S(3), 0x3C005678u);

    SetD(4, -2.0);
    Exec(ToHalf(3, 4, false, true));
    EXPECT_EQ(S(3), 0x3C00C000u);

    SetS(5, 0xC0003C00);  // bottom 1.0, top -2.0
    Exec({FromHalf(6, 5, false, false), FromHalf(7, 5, true, false), FromHalf(8, 5, true, true)});
    EXPECT_EQ(F(6), 1.0f);
    EXPECT_EQ(F(7), -2.0f);
    EXPECT_EQ(D(8), -2.0);
}

TEST_F(VfpTest, HalfPrecisionRoundingNaNsAndDenormals)
{
    SetF(1, 1e6f);
    // The B form keeps the top halfword, so it is cleared here to let the whole register be
    // compared with 16-bit values.
    SetS(2, 0);
    Exec(ToHalf(2, 1, false, false));
    EXPECT_EQ(S(2), 0x7C00u);
    SetRMode(3);  // rounding toward zero keeps the largest finite half
    Exec(ToHalf(2, 1, false, false));
    EXPECT_EQ(S(2), 0x7BFFu);

    // Ties follow the rounding mode.
    SetF(1, 1.0f + std::ldexp(1.0f, -11));
    // Halves near 1 are 2^-10 apart, so 1 + 2^-11 is an exact tie between 0x3C00 and 0x3C01.
    // Nearest takes the even 0x3C00, and only rounding up gives 0x3C01.
    for (uint32_t rmode = 0; rmode < 4; rmode++) {
        SetRMode(rmode);
        Exec(ToHalf(2, 1, false, false));
        EXPECT_EQ(S(2), rmode == 1 ? 0x3C01u : 0x3C00u) << rmode;
    }

    // FZ leaves half-precision values alone: 2^-20 is a half denormal.
    SetFpscr(ARM_FPSCR_FZ);
    // Half denormals count in units of 2^-24, so 2^-20 is 16 of them, or 0x0010.
    SetF(1, std::ldexp(1.0f, -20));
    Exec(ToHalf(2, 1, false, false));
    EXPECT_EQ(S(2), 0x0010u);
    SetS(3, 0x0001);
    Exec(FromHalf(4, 3, false, false));
    EXPECT_EQ(F(4), std::ldexp(1.0f, -24));

    // NaNs are quieted, or with DN replaced.
    SetFpscr(0);
    // Narrowing drops the low 13 fraction bits, so bit 13 here becomes bit 0 of the half. The
    // conversion back moves bit 0 to bit 13.
    SetS(1, 0x7F802000);  // signalling, payload in the kept bits
    SetS(5, 0x7C01);
    Exec({ToHalf(2, 1, false, false), FromHalf(6, 5, false, false)});
    EXPECT_EQ(S(2), 0x7E01u);
    EXPECT_EQ(S(6), 0x7FC02000u);
    SetFpscr(ARM_FPSCR_DN);
    SetS(1, 0x7FC12345);
    Exec({ToHalf(2, 1, false, false), FromHalf(6, 5, false, false)});
    EXPECT_EQ(S(2), 0x7E00u);
    EXPECT_EQ(S(6), 0x7FC00000u);
}

TEST_F(VfpTest, AlternativeHalfPrecision)
{
    SetFpscr(ARM_FPSCR_AHP);
    // In this format the top exponent is an ordinary one, so there are no infinities or NaNs:
    // 0x7C00 is 2^16, and 0x7FFF is 2^16 x (1 + 1023/1024) = 131008.
    SetS(1, 0xFFFF7C00);  // bottom 65536, top -131008
    Exec({FromHalf(2, 1, false, false), FromHalf(3, 1, true, false)});
    EXPECT_EQ(F(2), 65536.0f);
    EXPECT_EQ(F(3), -131008.0f);

    const struct {
        float in;
        // Out-of-range values and infinities saturate to 0x7FFF with their sign, and NaN becomes
        // zero. 131040 is a tie between 131008 and 131072; the even choice, 131072, is out of
        // range, so it saturates as well.
        uint32_t half;
    } cases[] = {
        {65536.0f, 0x7C00}, {131008.0f, 0x7FFF}, {1e6f, 0x7FFF}, {-INFINITY, 0xFFFF},
        {NAN, 0x0000}, {131040.0f, 0x7FFF}, {1.0f, 0x3C00},
    };
    for (const auto &c : cases) {
        SetF(4, c.in);
        Exec(ToHalf(5, 4, false, false));
        EXPECT_EQ(S(5), c.half) << c.in;
    }
}

TEST_F(VfpTest, FixedPointToFloat)
{
    // Bit 16 is set outside the halfword and must not affect either result.
    SetS(1, 0x0001FF80);
    SetS(2, 0x0001FF80);
    Exec({Fixed(1, false, false, false, false, 8), Fixed(2, false, false, true, false, 8)});
    EXPECT_EQ(F(1), -0.5f);   // signed 16 bits: 0xFF80 / 2^8
    EXPECT_EQ(F(2), 255.5f);  // unsigned 16 bits: 0xFF80 / 2^8

    SetS(3, 0x00018000);
    SetS(4, 0x80000000);
    Exec({Fixed(3, false, false, false, true, 16), Fixed(4, false, false, true, true, 0)});
    EXPECT_EQ(F(3), 1.5f);
    EXPECT_EQ(F(4), 0.5f);

    // The D forms read the low word and write the whole register.
    SetDbits(5, 0xFFFFFFFF0000FFFFull);
    // With imm5 16 there are no fraction bits, so the halfword 0xFFFF is -1. Reading the full low
    // word would give 65535 instead.
    Exec(Fixed(5, true, false, false, false, 16));
    EXPECT_EQ(D(5), -1.0);

    // Rounded to nearest whatever the mode: 33554434 / 2 = 2^24 + 1.
    SetS(6, 33554434);
    SetRMode(1);
    // imm5 31 leaves one fraction bit. If the round-up mode were obeyed, the result would be
    // 16777218.
    Exec(Fixed(6, false, false, false, true, 31));
    EXPECT_EQ(F(6), 16777216.0f);

    // A halfword immediate above 16 scales up instead of down.
    SetS(7, 3);
    // 16 - 20 gives -4 fraction bits, so 3 becomes 3 x 2^4 = 48.
    Exec(Fixed(7, false, false, false, false, 20));
    EXPECT_EQ(F(7), 48.0f);
}

TEST_F(VfpTest, FloatToFixedSaturatesAndTruncates)
{
    const struct {
        float in;
        bool is_unsigned, word;
        uint32_t imm5;
        // The whole register afterwards: 16-bit results are sign- or zero-extended to 32 bits.
        uint32_t out;
    } cases[] = {
        {1000.0f, false, false, 8, 0x00007FFF},   // 256000 saturates to 16 bits
        {-1000.0f, false, false, 8, 0xFFFF8000},
        {-1.5f, false, false, 8, 0xFFFFFE80},
        {-1.0f, true, false, 8, 0x00000000},
        {300.0f, true, false, 8, 0x0000FFFF},
        {0.75f, false, true, 0, 0x7FFFFFFF},      // 0.75 x 2^32 is beyond 2^31
        {0.75f, true, true, 0, 0xC0000000},
        {-0.75f, true, true, 0, 0x00000000},
        {2.9f, false, false, 16, 0x00000002},     // toward zero
        {-2.9f, false, true, 31, 0xFFFFFFFB},    // -5.8
        {NAN, false, true, 16, 0x00000000},
        {INFINITY, true, true, 16, 0xFFFFFFFF},
        {-INFINITY, false, false, 16, 0xFFFF8000},
        {48.0f, false, false, 20, 0x00000003},
    };
    // Truncation must win over both modes: nearest would turn 2.9 into 3, and either mode would
    // turn -5.8 into -6.
    for (uint32_t rmode : {0u, 2u}) {
        SetRMode(rmode);
        for (const auto &c : cases) {
            // Reloaded for each case because the conversion overwrites its own operand.
            SetF(1, c.in);
            Exec(Fixed(1, false, true, c.is_unsigned, c.word, c.imm5));
            EXPECT_EQ(S(1), c.out) << c.in << " unsigned " << c.is_unsigned << " word " << c.word;
        }
    }

    // D forms extend the result over the whole register.
    SetD(2, -1.5);
    Exec(Fixed(2, true, true, false, false, 8));
    EXPECT_EQ(Dbits(2), 0xFFFFFFFFFFFFFE80ull);
    SetD(3, 1e10);
    Exec(Fixed(3, true, true, true, true, 16));
    EXPECT_EQ(Dbits(3), 0x00000000FFFFFFFFull);
}

// --- Against the host ---------------------------------------------------------------------

uint64_t RandomDoubleBits(std::mt19937_64 &rng)
{
    // The cases aim at different edges: denormals and zeros; magnitudes from 2^-23 to 2^37, around
    // the integer limits; values from 1 to 2^33 with few fraction bits, for exact integers and
    // ties; exponents past both ends of the single range; and raw bits, which can include
    // infinities and NaNs.
    switch (rng() % 6) {
    case 0: return rng() & 0x800FFFFFFFFFFFFFull;
    case 1: return ((rng() & 1) << 63) | ((1000 + rng() % 60) << 52) | (rng() & 0xFFFFFFFFFFFFFull);
    case 2: return ((rng() & 1) << 63) | ((1023 + rng() % 33) << 52) | ((rng() & 0xFFF) << 40);
    case 3: return ((rng() & 1) << 63) | ((850 + rng() % 330) << 52) | (rng() & 0xFFFFFFFFFFFFFull);
    default: return rng();
    }
}

// The architecture's integer result: rounded by the mode, saturated, NaN 0.
template <typename Int>
uint32_t HostToInt(double d, int fe)
{
    // NaN fails both range comparisons below and would reach the integer cast, which is undefined
    // for it.
    if (std::isnan(d))
        return 0;
    double r;
    {
        RoundingGuard guard(fe);
        // volatile keeps the compiler from evaluating the rounding ahead of time under the default
        // mode.
        volatile double v = d;
        r = std::nearbyint(v);
    }
    // Clamping follows rounding and precedes the cast, since casting an out-of-range double is
    // undefined. Both 32-bit limits are exact as doubles, and for unsigned the minimum is 0, which
    // catches negatives.
    if (r <= (double)std::numeric_limits<Int>::min())
        return (uint32_t)std::numeric_limits<Int>::min();
    if (r >= (double)std::numeric_limits<Int>::max())
        return (uint32_t)std::numeric_limits<Int>::max();
    return (uint32_t)(Int)r;
}

TEST_F(VfpTest, DoubleConversionsMatchTheHost)
{
    std::mt19937_64 rng(0xF00D0003);
    int failures = 0;
    // The limit is checked only between operands, so the remaining modes of the last one still run
    // and can add failures.
    for (int i = 0; i < 50000 && failures < 10; i++) {
        const uint64_t bits = RandomDoubleBits(rng);
        const double d = std::bit_cast<double>(bits);
        for (const HostMode &mode : kModes) {
            // DN gives every NaN result one known pattern, so host payloads need not match. FZ
            // stays off so that denormals are compared too.
            SetFpscr(ARM_FPSCR_DN | (mode.rmode << ARM_FPSCR_RMODE_SHIFT));
            SetDbits(1, bits);
            ArmDecodedInstruction inst{};
            // The result goes to S0 and the source is D1, which overlaps S2 and S3, so all three
            // conversions read the same operand. S0 must be saved after each call, before the next
            // overwrites it.
            inst.op1 = 0;
            inst.op2 = 1;
            ArmExecFcvtsd(&inst);
            const uint32_t single = S(0);
            ArmExecFtosid(&inst);
            const uint32_t s32 = S(0);
            ArmExecFtouid(&inst);
            const uint32_t u32 = S(0);
            float want;
            {
                RoundingGuard guard(mode.fe);
                volatile double v = d;
                want = (float)v;
            }
            // A host NaN may carry any sign and payload, so it is mapped to the default NaN that
            // DN produces.
            const uint32_t want_single = std::isnan(want) ? 0x7FC00000u : FloatBits(want);
            const uint32_t want_s32 = HostToInt<int32_t>(d, mode.fe);
            const uint32_t want_u32 = HostToInt<uint32_t>(d, mode.fe);
            if (single != want_single || s32 != want_s32 || u32 != want_u32) {
                ADD_FAILURE() << std::hexfloat << d << " mode " << mode.rmode << std::hex
                              << ": single " << single << "/" << want_single << " s32 " << s32
                              << "/" << want_s32 << " u32 " << u32 << "/" << want_u32;
                failures++;
            }
        }
    }
}

} // namespace
