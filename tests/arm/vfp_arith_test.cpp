// VFP arithmetic: short vectors, rounding under FPSCR, NaNs, signed zeros,
// flush-to-zero, the multiply-accumulate forms, square root and the
// comparisons; and the whole path checked against the host's IEEE
// arithmetic in every rounding mode.
#include "vfp_fixture.h"

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace vfp;

// Checks that a vector operation steps through registers inside its bank of eight, that a
// first-bank destination turns the operation scalar, and that a first-bank second operand is
// reused for the whole vector.
TEST_F(VfpTest, ShortVectorsRunWithinTheirBanks)
{
    // Loading each register with its own number makes a result show which sources were read: S8
    // must become 16 + 24 = 40 and S11 must become 19 + 27 = 46.
    for (uint32_t s = 0; s < 32; s++)
        SetF(s, (float)s);
    // The LEN field holds the element count minus one, so 3 selects four elements.
    SetFpscr(3u << ARM_FPSCR_LEN_SHIFT);  // LEN 4, STRIDE 1
    Exec(Op3(VADD, 8, 16, 24, false));
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(F(8 + k), (float)(16 + k + 24 + k)) << k;
    // S12 lies just past the fourth element, so its old value shows that the vector stopped in
    // time.
    EXPECT_EQ(F(12), 12.0f);

    // A destination in the first bank is scalar.
    Exec(Op3(VADD, 0, 16, 24, false));
    EXPECT_EQ(F(0), 40.0f);
    // S1 would have become 17 + 25 = 42 had the LEN of four still applied.
    EXPECT_EQ(F(1), 1.0f);

    // A second operand in the first bank is a scalar applied to every element.
    for (uint32_t s = 0; s < 32; s++)
        SetF(s, (float)s);
    // S2 stays fixed while the first operand advances, so S8 to S11 become 18, 19, 20 and 21. The
    // registers are reloaded first because the earlier adds overwrote S0 and S8 to S11.
    Exec(Op3(VADD, 8, 16, 2, false));
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(F(8 + k), (float)(16 + k + 2)) << k;

    // Wrapping inside the bank: S14, S15, S8.
    for (uint32_t s = 0; s < 32; s++)
        SetF(s, (float)s);
    SetFpscr(2u << ARM_FPSCR_LEN_SHIFT);
    // With three elements, all the operands start at the seventh register of their bank. The third
    // element therefore falls back to S8, S16 and S24 instead of running on to S16, S24 and S32.
    Exec(Op3(VMUL, 14, 22, 30, false));
    EXPECT_EQ(F(14), 22.0f * 30.0f);
    EXPECT_EQ(F(15), 23.0f * 31.0f);
    EXPECT_EQ(F(8), 16.0f * 24.0f);
    // S9 would be the fourth element after the wrap, and LEN 3 must leave it alone.
    EXPECT_EQ(F(9), 9.0f);
}

TEST_F(VfpTest, ShortVectorsOfDoublesWithStride)
{
    for (uint32_t d = 0; d < 16; d++)
        SetD(d, (double)d);
    // Stride code 3 means a step of two registers, and LEN code 1 means two elements. The add
    // therefore writes D4 from D8 and D12, then D6 from D10 and D14.
    SetFpscr((1u << ARM_FPSCR_LEN_SHIFT) | (3u << ARM_FPSCR_STRIDE_SHIFT));
    Exec(Op3(VADD, 4, 8, 12, true));
    EXPECT_EQ(D(4), 20.0);
    // D5 and D7 are the registers stepped over, and they must keep their loaded values.
    EXPECT_EQ(D(5), 5.0);
    EXPECT_EQ(D(6), 24.0);
    EXPECT_EQ(D(7), 7.0);

    // Unary operations take the source vector from the second operand.
    Exec(Vneg(8, 12, true));
    EXPECT_EQ(D(8), -12.0);
    EXPECT_EQ(D(10), -14.0);
    EXPECT_EQ(D(9), 9.0);
}

TEST_F(VfpTest, ImpossibleVectorsAreUndefined)
{
    // These are raw field codes, so LEN 3 means four elements and STRIDE 3 means a step of two. In
    // the last case, eight singles two apart would need sixteen registers from a bank of eight.
    const struct {
        uint32_t len, stride;
        bool dbl;
    } cases[] = {
        {3, 3, true},   // 4 x 2 does not fit a bank of 4 doubles
        {1, 1, false},  // stride code 1
        {1, 2, true},   // stride code 2
        {7, 3, false},  // 8 x 2 > 8
    };
    for (const auto &c : cases) {
        // Taking the undefined exception moves the PC and changes the processor mode, so both are
        // set again for each case. Otherwise a later case could pass on the state left by an
        // earlier one.
        ArmWritePc(0x8000);
        ArmWriteCpsr(0x13);
        SetFpscr((c.len << ARM_FPSCR_LEN_SHIFT) | (c.stride << ARM_FPSCR_STRIDE_SHIFT));
        // D4 shares its storage with S8 and S9, so this one marker covers the destination of both
        // the double and the single cases.
        SetDbits(4, 0x1234);
        Exec(Op3(VADD, c.dbl ? 4 : 8, 16, 20, c.dbl));
        EXPECT_TRUE(TookUndefined()) << c.len << " " << c.stride;
        EXPECT_EQ(Dbits(4), 0x1234u);
    }
}

TEST_F(VfpTest, ArithmeticNeedsTheVfpUnit)
{
    ArmFpuType = ARM_FPU_NONE;
    SetF(0, 1.0f);
    // S1 would read 2.0 if the add had run, so a zero there shows that the instruction trapped
    // before writing its result.
    Exec(Op3(VADD, 1, 0, 0, false));
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(S(1), 0u);
}

TEST_F(VfpTest, OverflowFollowsTheRoundingMode)
{
    // The product of two such values is 2^200, far above the single range, which ends just below
    // 2^128.
    const float big = std::ldexp(1.0f, 100);
    // The modes are 0 to nearest, 1 toward plus infinity, 2 toward minus infinity and 3 toward
    // zero. An overflow gives infinity where the mode rounds that sign away from zero, and
    // otherwise the largest finite value. In mode 1 a positive overflow becomes infinity, but a
    // negative one stops at 0xFF7FFFFF.
    const struct {
        uint32_t rmode;
        uint32_t positive, negative;
    } cases[] = {
        {0, 0x7F800000, 0xFF800000},
        {1, 0x7F800000, 0xFF7FFFFF},
        {2, 0x7F7FFFFF, 0xFF800000},
        {3, 0x7F7FFFFF, 0xFF7FFFFF},
    };
    for (const auto &c : cases) {
        SetRMode(c.rmode);
        SetF(0, big);
        SetF(1, big);
        SetF(2, -big);
        Exec({Op3(VMUL, 3, 0, 1, false), Op3(VMUL, 4, 0, 2, false)});
        EXPECT_EQ(S(3), c.positive) << c.rmode;
        EXPECT_EQ(S(4), c.negative) << c.rmode;
    }
    // Infinities that are exact stay infinite in every mode.
    SetRMode(3);
    SetF(0, 1.0f);
    SetF(1, 0.0f);
    SetF(2, INFINITY);
    // Neither result comes from rounding: 1/0 is a division by zero and infinity + 1 is exact.
    // Rounding toward zero must therefore not pull them down to the largest finite value.
    Exec({Op3(VDIV, 3, 0, 1, false), Op3(VADD, 4, 2, 0, false)});
    EXPECT_EQ(S(3), 0x7F800000u);
    EXPECT_EQ(S(4), 0x7F800000u);
    SetD(5, 1e308);
    // The sum of 2e308 exceeds the double maximum of about 1.8e308. Rounding toward zero is still
    // selected, so the result stays at the largest finite double.
    Exec(Op3(VADD, 6, 5, 5, true));
    EXPECT_EQ(Dbits(6), 0x7FEFFFFFFFFFFFFFull);
}

TEST_F(VfpTest, ExactZeroSumsTakeTheSignOfTheRoundingMode)
{
    SetF(0, 1.0f);
    SetF(1, -1.0f);
    for (uint32_t rmode = 0; rmode < 4; rmode++) {
        SetRMode(rmode);
        // Both ways of reaching an exact zero are tried, 1 + (-1) and 1 - 1, since addition and
        // subtraction must agree on its sign.
        Exec({Op3(VADD, 2, 0, 1, false), Op3(VSUB, 3, 0, 0, false)});
        // IEEE 754 gives an exact zero sum of opposite-signed values the sign +0, except when
        // rounding toward minus infinity, which is mode 2 and gives -0.
        const uint32_t zero = rmode == 2 ? 0x80000000u : 0u;
        EXPECT_EQ(S(2), zero) << rmode;
        EXPECT_EQ(S(3), zero) << rmode;
    }
    // Two negative zeros add to -0 in every mode.
    SetRMode(0);
    SetS(4, 0x80000000);
    Exec(Op3(VADD, 5, 4, 4, false));
    EXPECT_EQ(S(5), 0x80000000u);
}

TEST_F(VfpTest, NaNOperandsAndInvalidOperations)
{
    // A single NaN is signalling when its top mantissa bit, bit 22, is clear. Quieting sets that
    // bit and keeps the rest, which is how 0x7F800001 turns into 0x7FC00001 below.
    SetS(0, 0x7F800001);  // signalling
    SetS(1, 0x7FC00002);  // quiet
    SetF(2, 1.0f);
    // The first two adds swap the same pair of NaNs, so a rule that simply took the first operand
    // would fail one of them. The multiply puts the sole NaN second.
    Exec({Op3(VADD, 3, 0, 1, false), Op3(VADD, 4, 1, 0, false), Op3(VMUL, 5, 2, 1, false)});
    EXPECT_EQ(S(3), 0x7FC00001u);
    EXPECT_EQ(S(4), 0x7FC00001u);  // the signalling one wins from either side
    EXPECT_EQ(S(5), 0x7FC00002u);
    SetS(6, 0xFFC00005);
    Exec(Op3(VSUB, 7, 6, 2, false));
    EXPECT_EQ(S(7), 0xFFC00005u);  // a NaN keeps its sign and payload

    // Invalid operations give the default NaN.
    SetF(10, INFINITY);
    SetF(11, 0.0f);
    SetF(12, -1.0f);
    // The five invalid forms are inf - inf, 0 * inf, 0 / 0, inf / inf and the root of -1. Their
    // results go to S13 to S17 in a row so that one loop can check them all.
    Exec({Op3(VSUB, 13, 10, 10, false), Op3(VMUL, 14, 11, 10, false),
          Op3(VDIV, 15, 11, 11, false), Op3(VDIV, 16, 10, 10, false), Vsqrt(17, 12, false)});
    for (uint32_t s = 13; s <= 17; s++)
        EXPECT_EQ(S(s), 0x7FC00000u) << s;
    SetD(10, -INFINITY);
    SetD(11, INFINITY);
    Exec(Op3(VADD, 12, 10, 11, true));
    EXPECT_EQ(Dbits(12), 0x7FF8000000000000ull);

    // With DN every NaN result is the default NaN.
    SetFpscr(ARM_FPSCR_DN);
    SetS(6, 0xFFC00005);
    // S0, S1 and S2 still hold the values set at the start of the test, so these repeat earlier
    // operations with DN as the difference.
    Exec({Op3(VADD, 3, 0, 1, false), Op3(VSUB, 7, 6, 2, false)});
    EXPECT_EQ(S(3), 0x7FC00000u);
    EXPECT_EQ(S(7), 0x7FC00000u);
}

TEST_F(VfpTest, SignOperationsTouchOnlyTheSign)
{
    // Both modes are on to show that they don't reach these operations. Arithmetic would replace
    // the NaNs with the default NaN and flush the denormals, whereas negate, absolute value and
    // move work on the bits alone.
    SetFpscr(ARM_FPSCR_FZ | ARM_FPSCR_DN);
    SetS(0, 0x7FC00000);
    SetS(1, 0xFF800000);
    SetS(2, 0x80000001);
    SetS(3, 0x7F800001);
    Exec({Vneg(4, 0, false), Vabs(5, 1, false), Vabs(6, 2, false), Vmov(7, 3, false),
          Vneg(8, 3, false)});
    EXPECT_EQ(S(4), 0xFFC00000u);
    EXPECT_EQ(S(5), 0x7F800000u);
    EXPECT_EQ(S(6), 0x00000001u);
    // The signalling NaN is copied without being quieted: 0x7FC00001 here would mean that the move
    // had gone through arithmetic.
    EXPECT_EQ(S(7), 0x7F800001u);
    EXPECT_EQ(S(8), 0xFF800001u);
    SetDbits(9, 0x8000000000000001ull);
    Exec(Vabs(10, 9, true));
    EXPECT_EQ(Dbits(10), 1u);
}

TEST_F(VfpTest, FlushToZero)
{
    // The square is 2^-140, below the smallest normal of 2^-126 but above the smallest denormal of
    // 2^-149. In denormal form it is 2^9 units, which is 0x200.
    const float tiny = std::ldexp(1.0f, -70);
    SetF(0, tiny);
    SetF(1, tiny);
    SetF(2, -tiny);
    SetS(3, 0x00000001);  // a denormal operand
    SetF(4, 1.0f);
    SetF(5, 0.0f);

    Exec({Op3(VMUL, 6, 0, 1, false), Op3(VMUL, 7, 0, 2, false), Op3(VADD, 8, 3, 5, false)});
    EXPECT_EQ(S(6), 0x00000200u);  // a denormal result without FZ
    EXPECT_EQ(S(8), 0x00000001u);

    SetFpscr(ARM_FPSCR_FZ);
    Exec({Op3(VMUL, 6, 0, 1, false), Op3(VMUL, 7, 0, 2, false), Op3(VADD, 8, 3, 5, false),
          Op3(VMUL, 9, 3, 4, false)});
    EXPECT_EQ(S(6), 0x00000000u);
    EXPECT_EQ(S(7), 0x80000000u);  // the product's sign
    EXPECT_EQ(S(8), 0x00000000u);  // denormal operands count as zero
    EXPECT_EQ(S(9), 0x00000000u);

    // A result just below the smallest normal is flushed even when it would
    // round up to it.
    SetS(10, 0x00FFFFFF);  // (2 - 2^-23) x 2^-126
    SetF(11, 0.5f);
    // Half of S10 is (1 - 2^-24) x 2^-126, exactly midway between the largest denormal and the
    // smallest normal. Rounding to even picks the normal, 0x00800000. With FZ the size is judged
    // before rounding, so the result is zero instead.
    Exec(Op3(VMUL, 12, 10, 11, false));
    EXPECT_EQ(S(12), 0u);
    SetFpscr(0);
    Exec(Op3(VMUL, 12, 10, 11, false));
    EXPECT_EQ(S(12), 0x00800000u);

    // A denormal divisor under FZ divides by zero.
    SetFpscr(ARM_FPSCR_FZ | (3u << ARM_FPSCR_RMODE_SHIFT));
    // Toward zero is chosen to tell the two ways to infinity apart: an overflowing quotient would
    // stop at 0x7F7FFFFF, while a true division by zero gives infinity in this mode too.
    Exec(Op3(VDIV, 13, 4, 3, false));
    EXPECT_EQ(S(13), 0x7F800000u);
}

TEST_F(VfpTest, MultiplyAccumulateRoundsTheProductFirst)
{
    // The exact square is 1 + 2^-11 + 2^-24. Singles just above 1 are 2^-23 apart, so the last
    // term is a tie and rounding to even drops it. Adding -1 then leaves 2^-11; a fused operation
    // would keep the extra 2^-24.
    const float x = 1.0f + std::ldexp(1.0f, -12);
    SetF(0, -1.0f);
    SetF(1, x);
    SetF(2, x);
    Exec(Op3(VMLA, 0, 1, 2, false));
    EXPECT_EQ(S(0), 0x3A000000u);  // 2^-11, not 2^-11 + 2^-24

    // With an accumulator of 10 and a product of 6, the four sign combinations give 16, 4, -4 and
    // -16, so no two forms can be confused.
    const struct {
        uint32_t op;
        double expected;
    } forms[] = {
        {VMLA, 10.0 + 6.0}, {VMLS, 10.0 - 6.0}, {VNMLS, -10.0 + 6.0}, {VNMLA, -10.0 - 6.0},
    };
    for (const auto &f : forms) {
        // The accumulator is also the destination, so it must be reloaded before each form.
        SetD(3, 10.0);
        SetD(4, 2.0);
        SetD(5, 3.0);
        Exec(Op3(f.op, 3, 4, 5, true));
        EXPECT_EQ(D(3), f.expected) << std::hex << f.op;
    }
}

TEST_F(VfpTest, NegatedProductsAreNegatedAfterRounding)
{
    // (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46: rounding up gives 0x3F800003,
    // rounding down 0x3F800002.
    const uint32_t a = 0x3F800001;
    // Mode 1 shows the order of the steps. Rounding the positive product up gives 0x3F800003,
    // which negates to 0xBF800003; negating first and then rounding up would give 0xBF800002. Mode
    // 2 separates the two orders the other way round.
    const struct {
        uint32_t rmode;
        uint32_t nmul;
    } cases[] = {{0, 0xBF800002}, {1, 0xBF800003}, {2, 0xBF800002}, {3, 0xBF800002}};
    for (const auto &c : cases) {
        SetFpscr(c.rmode << ARM_FPSCR_RMODE_SHIFT);
        SetS(0, a);
        SetS(1, a);
        // Zero accumulators make the final addition exact, so the rounding of the product is the
        // only one that can show. They are reset in each pass because the accumulate forms
        // overwrite them.
        SetF(2, 0.0f);
        SetF(3, 0.0f);
        Exec({Op3(VNMUL, 4, 0, 1, false), Op3(VMLS, 2, 0, 1, false),
              Op3(VNMLA, 3, 0, 1, false)});
        EXPECT_EQ(S(4), c.nmul) << c.rmode;
        EXPECT_EQ(S(2), c.nmul) << c.rmode;  // 0 - round(p)
        EXPECT_EQ(S(3), c.nmul) << c.rmode;  // -0 - round(p)
    }
    // FNMUL negates the default NaN too.
    SetFpscr(ARM_FPSCR_DN);
    SetS(0, 0x7FC00001);
    // S1 still holds an ordinary number from the loop, so the NaN in S0 is what produces the
    // default NaN. The negation comes last and sets its sign bit.
    Exec(Op3(VNMUL, 4, 0, 1, false));
    EXPECT_EQ(S(4), 0xFFC00000u);
}

// VNMLS can be worked out as -Fd + P or as P - Fd. For ordinary numbers the two agree, but a NaN
// in Fd has its sign flipped in the first form and passes through unchanged in the second.
TEST_F(VfpTest, SubtractingAccumulateNaNSignDependsOnTheCore)
{
    SetS(0, 0x7FC00004);  // Fd, a quiet NaN
    SetF(1, 2.0f);
    SetF(2, 3.0f);
    Exec(Op3(VNMLS, 0, 1, 2, false));
    EXPECT_EQ(S(0), 0xFFC00004u);  // taken from -Fd

    SelectVfp(10);  // a pre-v7 core computes P - Fd
    SetS(0, 0x7FC00004);
    SetF(1, 2.0f);
    SetF(2, 3.0f);
    Exec(Op3(VNMLS, 0, 1, 2, false));
    EXPECT_EQ(S(0), 0x7FC00004u);
    SetF(0, 1.0f);
    // With a numeric accumulator the older form gives 6 - 1 = 5.
    Exec(Op3(VNMLS, 0, 1, 2, false));
    EXPECT_EQ(F(0), 5.0f);
}

TEST_F(VfpTest, SquareRoot)
{
    // Negative zero is the one negative value with a valid root, and that root is -0; the root of
    // -1 is the default NaN.
    SetDbits(0, 0x8000000000000000ull);
    SetD(1, -1.0);
    SetD(2, 4.0);
    SetD(3, 2.0);
    SetDbits(4, 0x7FF0000000000001ull);
    Exec({Vsqrt(10, 0, true), Vsqrt(11, 1, true), Vsqrt(12, 2, true), Vsqrt(13, 3, true),
          Vsqrt(14, 4, true)});
    EXPECT_EQ(Dbits(10), 0x8000000000000000ull);
    EXPECT_EQ(Dbits(11), 0x7FF8000000000000ull);
    EXPECT_EQ(D(12), 2.0);
    EXPECT_EQ(D(13), std::sqrt(2.0));
    EXPECT_EQ(Dbits(14), 0x7FF8000000000001ull);  // quieted

    // The direct calls also return a rounding state. It reads 0 when the root is exact, as for 4,
    // and 1 for the root of 2, where the returned double lies above the true root.
    int32_t state;
    EXPECT_EQ(ArmVfpDoubleSqrt(DoubleBits(4.0), &state), DoubleBits(2.0));
    EXPECT_EQ(state, 0);
    const uint64_t r = ArmVfpDoubleSqrt(DoubleBits(2.0), &state);
    // sqrt(2) = 1.41421356237309504880...; the nearest double,
    // 1.41421356237309514547..., lies above it.
    EXPECT_EQ(r, DoubleBits(std::sqrt(2.0)));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(ArmVfpDoubleSqrt(0xFFF0000000000000ull, &state), 0x7FF8000000000000ull);
    EXPECT_EQ(ArmVfpDoubleSqrt(0x7FF0000000000000ull, &state), 0x7FF0000000000000ull);
    // The bit pattern 1 is the smallest denormal, 2^-1074. Its root is exactly 2^-537, a normal
    // number, so the operand has to be normalised without losing its exponent.
    EXPECT_EQ(ArmVfpDoubleSqrt(1, &state), DoubleBits(std::ldexp(1.0, -537)));

    // Directed modes round the root their way.
    for (uint32_t rmode : {2u, 3u}) {
        SetRMode(rmode);
        Exec(Vsqrt(13, 3, true));
        // The nearest double lies above the true root, so rounding down or toward zero must give
        // the double just below it. For a positive value that is the bit pattern minus one.
        EXPECT_EQ(Dbits(13), DoubleBits(std::sqrt(2.0)) - 1) << rmode;
    }
    SetRMode(1);
    Exec(Vsqrt(13, 3, true));
    // Rounding up agrees with rounding to nearest here, because the nearest double is already the
    // one above the root.
    EXPECT_EQ(Dbits(13), DoubleBits(std::sqrt(2.0)));
}

TEST_F(VfpTest, Comparisons)
{
    // IOC: a signalling NaN is invalid for every compare, a quiet one for
    // the E forms only.
    const struct {
        uint32_t a, b;
        // The flags are N, Z, C, V from the top bit down: 8 is less than, 2 is greater than, 6 is
        // equal and 3 is unordered.
        uint32_t nzcv;
        uint32_t ioc, ioc_e;
    } cases[] = {
        {0x3F800000, 0x40000000, 0x8, 0, 0},  // 1 < 2
        {0x40000000, 0x3F800000, 0x2, 0, 0},
        {0x80000000, 0x00000000, 0x6, 0, 0},  // -0 == +0
        {0x7FC00000, 0x3F800000, 0x3, 0, 1},
        {0x3F800000, 0x7F800001, 0x3, 1, 1},
        {0xFF800000, 0xFF7FFFFF, 0x8, 0, 0},
    };
    for (const auto &c : cases) {
        for (bool e : {false, true}) {
            // The filler leaves the four condition bits and IOC clear and sets a mixture of the
            // others. The full comparison below therefore catches a mode bit lost by the compare
            // as well as a wrong flag.
            SetFpscr(0x0ABCDEF0);
            SetS(0, c.a);
            SetS(1, c.b);
            Exec(Vcmp(0, 1, false, e));
            EXPECT_EQ(Fpscr(), (c.nzcv << 28) | 0x0ABCDEF0u | (e ? c.ioc_e : c.ioc))
                << std::hex << c.a << " " << c.b << " e " << e;
        }
    }
    SetDbits(2, 0x8000000000000000ull);
    Exec(VcmpZero(2, true));
    EXPECT_EQ(Fpscr() >> 28, 0x6u);
    SetD(2, -3.0);
    Exec(VcmpZero(2, true, true));
    EXPECT_EQ(Fpscr() >> 28, 0x8u);

    // Under FZ a denormal compares equal to zero.
    SetS(3, 0x00000001);
    // The FPSCR left by the loop has FZ clear, so the smallest denormal still counts as greater
    // than zero. The same compare after FZ is set gives equal.
    Exec(VcmpZero(3, false));
    EXPECT_EQ(Fpscr() >> 28, 0x2u);
    SetFpscr(ARM_FPSCR_FZ);
    Exec(VcmpZero(3, false));
    EXPECT_EQ(Fpscr() >> 28, 0x6u);
}

// --- Against the host -----------------------------------------------------------------------
//
// Each operation runs through its handler with FPSCR set to the rounding
// mode (DN set, so that every NaN is the default NaN and NaN payload choice
// plays no part) and is compared bit for bit with the host's IEEE result.

template <typename T>
T HostResult(int op, T a, T b, T c)
{
    // The volatile copies keep the compiler from folding the arithmetic at compile time or moving
    // it out of the region where the caller has set the host's rounding mode.
    volatile T va = a, vb = b, vc = c;
    volatile T r;
    switch (op) {
    case 0: r = va + vb; break;
    case 1: r = va - vb; break;
    case 2: r = va * vb; break;
    case 3: r = va / vb; break;
    case 4: r = std::sqrt(va); break;
    case 5: {  // FMAC: c + round(a * b)
        // Storing the product rounds it to T before the addition. Written as one expression, it
        // could be contracted into a fused multiply-add with a single rounding.
        volatile T p = va * vb;
        r = vc + p;
        break;
    }
    default: {  // FNMUL
        // The product is rounded before its sign changes, which matters in the two modes that
        // treat the signs differently.
        volatile T p = va * vb;
        r = -p;
        break;
    }
    }
    return r;
}

typedef void (*Handler)(ArmDecodedInstruction *);
// The position in this table is the operation number that HostResult switches on, so the two must
// keep the same order. The double table follows the same numbering.
const Handler kSingleHandlers[] = {ArmExecFadds, ArmExecFsubs, ArmExecFmuls, ArmExecFdivs,
                                   ArmExecFsqrts, ArmExecFmacs, ArmExecFnmuls};
const Handler kDoubleHandlers[] = {ArmExecFaddd, ArmExecFsubd, ArmExecFmuld, ArmExecFdivd,
                                   ArmExecFsqrtd, ArmExecFmacd, ArmExecFnmuld};

TEST_F(VfpTest, SingleArithmeticMatchesTheHost)
{
    // The fixed seed makes the operand sequence repeat from run to run, so a reported failure can
    // be reproduced.
    std::mt19937_64 rng(0xF00D0001);
    int failures = 0;
    // The failure limit is tested once for each operand set, so the modes of the last set can take
    // the count past ten.
    for (int i = 0; i < 60000 && failures < 10; i++) {
        const int op = i % 7;
        const uint32_t a = RandomSingle(rng, 0), b = RandomSingle(rng, a), c = RandomSingle(rng, b);
        for (const HostMode &mode : kModes) {
            SetFpscr(ARM_FPSCR_DN | (mode.rmode << ARM_FPSCR_RMODE_SHIFT));
            SetS(1, a);
            SetS(2, b);
            // S0 is both the accumulator and the destination. It is loaded again for each mode
            // because the previous handler call overwrote it.
            SetS(0, c);
            // The handler is called directly with a hand-built instruction, bypassing the decoder:
            // op1 is the destination, op2 holds a and op3 holds b. Square root takes its operand
            // from op2, matching HostResult.
            ArmDecodedInstruction inst{};
            inst.op1 = 0;
            inst.op2 = 1;
            inst.op3 = 2;
            inst.precision = ARM_VFP_SINGLE;
            kSingleHandlers[op](&inst);
            float want;
            {
                // The inner block limits the changed rounding mode to the host calculation, so
                // that the emulator's own code and the test library don't run under it.
                RoundingGuard guard(mode.fe);
                want = HostResult(op, std::bit_cast<float>(a), std::bit_cast<float>(b),
                                  std::bit_cast<float>(c));
            }
            // FNMUL negates the default NaN as well.
            const uint32_t nan = op == 6 ? 0xFFC00000u : 0x7FC00000u;
            // The sign and payload of a host NaN depend on the machine, so any NaN is replaced by
            // the expected default. Everything else is compared as bits, which also tells -0 from
            // +0.
            const uint32_t want_bits = std::isnan(want) ? nan : FloatBits(want);
            if (S(0) != want_bits) {
                ADD_FAILURE() << std::hex << "op " << op << " a " << a << " b " << b << " c " << c
                              << " mode " << mode.rmode << ": got " << S(0) << " want "
                              << want_bits;
                failures++;
            }
        }
    }
}

TEST_F(VfpTest, DoubleArithmeticMatchesTheHost)
{
    // This is the same procedure as for singles, with its own seed and with D0 as accumulator and
    // destination.
    std::mt19937_64 rng(0xF00D0002);
    int failures = 0;
    for (int i = 0; i < 60000 && failures < 10; i++) {
        const int op = i % 7;
        const uint64_t a = RandomDouble(rng, 0), b = RandomDouble(rng, a), c = RandomDouble(rng, b);
        for (const HostMode &mode : kModes) {
            SetFpscr(ARM_FPSCR_DN | (mode.rmode << ARM_FPSCR_RMODE_SHIFT));
            SetDbits(1, a);
            SetDbits(2, b);
            SetDbits(0, c);
            ArmDecodedInstruction inst{};
            inst.op1 = 0;
            inst.op2 = 1;
            inst.op3 = 2;
            inst.precision = ARM_VFP_DOUBLE;
            kDoubleHandlers[op](&inst);
            double want;
            {
                RoundingGuard guard(mode.fe);
                want = HostResult(op, std::bit_cast<double>(a), std::bit_cast<double>(b),
                                  std::bit_cast<double>(c));
            }
            // Operation 6 is FNMUL, whose negation also reaches the default NaN and sets its sign
            // bit.
            const uint64_t nan = op == 6 ? 0xFFF8000000000000ull : 0x7FF8000000000000ull;
            const uint64_t want_bits = std::isnan(want) ? nan : DoubleBits(want);
            if (Dbits(0) != want_bits) {
                ADD_FAILURE() << std::hex << "op " << op << " a " << a << " b " << b << " c " << c
                              << " mode " << mode.rmode << ": got " << Dbits(0) << " want "
                              << want_bits;
                failures++;
            }
        }
    }
}


// Operands for the host arithmetic: mostly normal numbers spread over the
// exponents, near the smallest normal and near overflow, with zeros,
// denormals and the special values now and then.
template <typename Bits, int kMantissa, int kMaxExp>
Bits NearlyNormal(std::mt19937_64 &rng)
{
    // The sign goes to the top bit of the chosen width, bit 31 or bit 63.
    const Bits sign = (Bits)(rng() & 1) << (sizeof(Bits) * 8 - 1);
    const Bits mantissa = (Bits)rng() & (((Bits)1 << kMantissa) - 1);
    Bits exponent;
    // Five of the eight equally likely draws pick a special region. The other three spread the
    // exponent over the whole normal range, 1 to 254 for singles.
    switch (rng() % 8) {
    case 0: exponent = 1 + rng() % 4; break;                  // near the smallest normal
    case 1: exponent = kMaxExp - 1 - rng() % 4; break;        // near overflow
    // For singles this gives exponents 126 to 128, so magnitudes from 0.5 to just under 4, where
    // sums often cancel or come out exact.
    case 2: exponent = kMaxExp / 2 + rng() % 3 - 1; break;    // around 1
    // Half of these are zeros. The rest are split between infinity and a NaN whose mantissa is 1,
    // which leaves the quiet bit clear and so makes it signalling.
    case 3: return sign | (rng() % 2 ? 0 : ((Bits)kMaxExp << kMantissa) | (mantissa & 1)); // 0, inf, NaN
    // Forcing the lowest bit keeps the mantissa from being zero, which would turn the denormal
    // into a zero.
    case 4: return sign | (mantissa | 1);                     // denormal
    default: exponent = 1 + rng() % (kMaxExp - 1); break;
    }
    return sign | (exponent << kMantissa) | mantissa;
}

TEST_F(VfpTest, HostArithmeticGivesTheModelsBits)
{
    // Every operation, single and double, on a v7 and an older core, under
    // each rounding mode, flush-to-zero and default NaN, from an FPSCR with
    // no exception flag or with some already set: what the host arithmetic
    // takes, it does to the exact model's bits and flags. It takes exact
    // and inexact results, invalid operations, divisions by zero and
    // overflows, whatever the flags before.
    const Handler singles[] = {ArmExecFadds, ArmExecFsubs,  ArmExecFmuls,  ArmExecFnmuls,
                               ArmExecFdivs, ArmExecFsqrts, ArmExecFmacs,  ArmExecFnmacs,
                               ArmExecFmscs, ArmExecFnmscs};
    const Handler doubles[] = {ArmExecFaddd, ArmExecFsubd,  ArmExecFmuld,  ArmExecFnmuld,
                               ArmExecFdivd, ArmExecFsqrtd, ArmExecFmacd,  ArmExecFnmacd,
                               ArmExecFmscd, ArmExecFnmscd};
    // The three tables share one index, so an operation must hold the same position in each of
    // them.
    const ArmVfpHostOp ops[] = {ArmVfpHostOp::Add,    ArmVfpHostOp::Subtract,
                                ArmVfpHostOp::Multiply, ArmVfpHostOp::NegatedMultiply,
                                ArmVfpHostOp::Divide, ArmVfpHostOp::SquareRoot,
                                ArmVfpHostOp::Fmac,   ArmVfpHostOp::Fnmac,
                                ArmVfpHostOp::Fmsc,   ArmVfpHostOp::Fnmsc};
    std::mt19937_64 rng(0xF00D0003);
    int failures = 0;
    // Cases the host took from a clear FPSCR, by the flags they raised.
    int exact = 0, inexact = 0, invalid = 0, by_zero = 0, overflow = 0;
    for (const uint32_t model : {44u, 10u}) {
        SelectVfp(model);
        for (int i = 0; i < 40000 && failures < 10; i++) {
            const int op = i % 10;
            // Twenty consecutive trials cover the ten operations first as singles and then as
            // doubles; trial 13, for example, is operation 3 on doubles.
            const bool dbl = (i / 10) % 2;
            uint32_t flags_before;
            const uint32_t fpscr = RandomTrialFpscr(rng, &flags_before);
            uint64_t operands[3];
            for (uint64_t &v : operands)
                v = dbl ? NearlyNormal<uint64_t, 52, 2047>(rng)
                        : NearlyNormal<uint32_t, 23, 255>(rng);
            // Index 0 of the results and flags belongs to the exact model and index 1 to the host
            // path. The operands are the accumulator, the first source and the second source, in
            // that order.
            const auto [results, flags, host_took] =
                RunModelAndHost((dbl ? doubles : singles)[op], ops[op], dbl, fpscr, operands);
            if (!host_took) {
                // Declined with nothing changed.
                EXPECT_EQ(flags[1], fpscr);
                continue;
            }
            // Flags are cumulative, so one that was set beforehand says nothing about this
            // operation. Only trials that began with none set are counted.
            if (flags_before == 0) {
                // An unchanged FPSCR means that nothing was raised. The other counts can overlap:
                // an overflow, for instance, is inexact as well.
                exact += flags[0] == fpscr;
                inexact += (flags[0] & ARM_FPSCR_IXC) != 0;
                invalid += (flags[0] & ARM_FPSCR_IOC) != 0;
                by_zero += (flags[0] & ARM_FPSCR_DZC) != 0;
                overflow += (flags[0] & ARM_FPSCR_OFC) != 0;
            }
            if (results[0] != results[1] || flags[0] != flags[1]) {
                ADD_FAILURE() << std::hex << "model " << std::dec << model << " op " << op
                              << (dbl ? " double" : " single") << std::hex << " fpscr " << fpscr
                              << " d " << operands[0] << " n " << operands[1] << " m "
                              << operands[2] << ": model " << results[0] << " fpscr "
                              << flags[0] << ", host " << results[1] << " fpscr " << flags[1];
                failures++;
            }
        }
    }
    // Declined trials skip the comparison, so a host path that refused everything would pass the
    // loop. These minimums make sure that each kind of result was really compared.
    EXPECT_GT(exact, 100);
    EXPECT_GT(inexact, 100);
    EXPECT_GT(invalid, 10);
    EXPECT_GT(by_zero, 10);
    EXPECT_GT(overflow, 10);
}

// The cumulative exception flags each operation sets, from a clear FPSCR
// (with the mode bits of the case): single and double arithmetic, the
// flush-to-zero forms, and the conversions. Inputs in S1/S2 (D1/D2 for
// doubles), the result in S0 or D0.
TEST_F(VfpTest, ExceptionFlags)
{
    constexpr uint32_t IOC = ARM_FPSCR_IOC, DZC = ARM_FPSCR_DZC, OFC = ARM_FPSCR_OFC,
                       UFC = ARM_FPSCR_UFC, IXC = ARM_FPSCR_IXC, IDC = ARM_FPSCR_IDC;
    constexpr uint32_t FZ = ARM_FPSCR_FZ, RZ = 3u << ARM_FPSCR_RMODE_SHIFT;
    const uint32_t one = 0x3F800000, three = 0x40400000, max = 0x7F7FFFFF, min = 0x00800000;
    const uint64_t done = 0x3FF0000000000000ull, dthree = 0x4008000000000000ull;
    // Tininess alone doesn't raise underflow: FLT_MIN/2 is exactly representable as a denormal and
    // sets nothing, while FLT_MIN/3 is also inexact and sets UFC with IXC. Under FZ the halved
    // value is flushed and sets UFC without IXC.
    const struct {
        const char *text;
        uint32_t word;
        // Tells which registers receive the inputs, not how wide the result is: the
        // double-to-single conversions set it although they write a single.
        bool dbl_in;
        // Raw register bits, not numeric values; single and integer inputs use the low 32 bits,
        // and one-operand cases leave b at zero.
        uint64_t a, b;
        uint32_t mode;
        uint32_t flags;
    } cases[] = {
        {"1/0", Op3(VDIV, 0, 1, 2, false), false, one, 0, 0, DZC},
        {"0/0", Op3(VDIV, 0, 1, 2, false), false, 0, 0, 0, IOC},
        {"inf/0 is exact", Op3(VDIV, 0, 1, 2, false), false, 0x7F800000, 0, 0, 0},
        {"FLT_MAX*2", Op3(VMUL, 0, 1, 2, false), false, max, 0x40000000, 0, OFC | IXC},
        {"FLT_MAX*2 toward zero", Op3(VMUL, 0, 1, 2, false), false, max, 0x40000000, RZ,
         OFC | IXC},
        {"FLT_MIN/3", Op3(VDIV, 0, 1, 2, false), false, min, three, 0, UFC | IXC},
        {"FLT_MIN/2 is tiny but exact", Op3(VDIV, 0, 1, 2, false), false, min, 0x40000000, 0, 0},
        {"FLT_MIN/2 flushed", Op3(VDIV, 0, 1, 2, false), false, min, 0x40000000, FZ, UFC},
        {"1/3", Op3(VDIV, 0, 1, 2, false), false, one, three, 0, IXC},
        {"1+2", Op3(VADD, 0, 1, 2, false), false, one, 0x40000000, 0, 0},
        {"inf-inf", Op3(VSUB, 0, 1, 2, false), false, 0x7F800000, 0x7F800000, 0, IOC},
        {"0*inf", Op3(VMUL, 0, 1, 2, false), false, 0, 0x7F800000, 0, IOC},
        {"signalling NaN + 1", Op3(VADD, 0, 1, 2, false), false, 0x7F800001, one, 0, IOC},
        {"quiet NaN + 1", Op3(VADD, 0, 1, 2, false), false, 0x7FC00000, one, 0, 0},
        {"denormal + 1 flushed", Op3(VADD, 0, 1, 2, false), false, 1, one, FZ, IDC},
        {"denormal + 1", Op3(VADD, 0, 1, 2, false), false, 1, one, 0, IXC},
        {"sqrt(-1)", Vsqrt(0, 1, false), false, 0xBF800000, 0, 0, IOC},
        {"sqrt(-0)", Vsqrt(0, 1, false), false, 0x80000000, 0, 0, 0},
        {"sqrt(2)", Vsqrt(0, 1, false), false, 0x40000000, 0, 0, IXC},
        {"multiply-accumulate of a product that overflows", Op3(VMLA, 0, 1, 2, false), false,
         max, max, 0, OFC | IXC},
        {"1/3 double", Op3(VDIV, 0, 1, 2, true), true, done, dthree, 0, IXC},
        {"DBL_MAX*2", Op3(VMUL, 0, 1, 2, true), true, 0x7FEFFFFFFFFFFFFFull,
         0x4000000000000000ull, 0, OFC | IXC},
        {"1/0 double", Op3(VDIV, 0, 1, 2, true), true, done, 0, 0, DZC},
        {"sqrt(-1) double", Vsqrt(0, 1, true), true, 0xBFF0000000000000ull, 0, 0, IOC},
        {"compare with a quiet NaN", Vcmp(1, 2, false), false, 0x7FC00000, one, 0, 0},
        {"compare-E with a quiet NaN", Vcmp(1, 2, false, true), false, 0x7FC00000, one, 0, IOC},
        {"compare flushes a denormal", Vcmp(1, 2, false), false, 1, one, FZ, IDC},
        {"to signed int, 1.5 toward zero", Op2(13, 1, false, 0, false, 1, false), false, 0x3FC00000,
         0, 0, IXC},
        {"to signed int, NaN", Op2(13, 1, false, 0, false, 1, false), false, 0x7FC00000, 0, 0, IOC},
        {"to signed int, 3e9", Op2(13, 1, false, 0, false, 1, false), false, 0x4F32D05E, 0, 0, IOC},
        {"to signed int, -2^31 exactly", Op2(13, 1, false, 0, false, 1, false), false, 0xCF000000,
         0, 0, 0},
        {"to unsigned int, -0.5", Op2(12, 1, false, 0, false, 1, false), false, 0xBF000000, 0, 0,
         IXC},
        {"to unsigned int, -1", Op2(12, 1, false, 0, false, 1, false), false, 0xBF800000, 0, 0, IOC},
        {"to signed int, 2.5 to nearest", Op2(13, 0, false, 0, false, 1, false), false, 0x40200000,
         0, 0, IXC},
        {"int 16777217 to single", Op2(8, 1, false, 0, false, 1, false), false, 16777217, 0, 0, IXC},
        {"int 16777216 to single", Op2(8, 1, false, 0, false, 1, false), false, 16777216, 0, 0, 0},
        {"double 1e300 to single", Op2(7, 1, true, 0, false, 1, true), true, 0x7E37E43C8800759Cull,
         0, 0, OFC | IXC},
        {"double 1e-300 to single", Op2(7, 1, true, 0, false, 1, true), true,
         0x01A56E1FC2F8F359ull, 0, 0, UFC | IXC},
        {"double 0.1 to single", Op2(7, 1, true, 0, false, 1, true), true, 0x3FB999999999999Aull,
         0, 0, IXC},
        {"double signalling NaN to single", Op2(7, 1, true, 0, false, 1, true), true,
         0x7FF0000000000001ull, 0, 0, IOC},
        {"single 0.1 to double is exact", Op2(7, 1, false, 0, true, 1, false), false, 0x3DCCCCCD,
         0, 0, 0},
    };
    SelectVfp(44);
    for (const auto &c : cases) {
        // Writing the whole register also clears the flags raised by the previous case, which
        // would otherwise accumulate.
        SetFpscr(c.mode);
        // D1 shares its storage with S2 and S3, so the inputs are loaded through one view alone;
        // loading both would overwrite part of the operands.
        if (c.dbl_in) {
            SetDbits(1, c.a);
            SetDbits(2, c.b);
        } else {
            SetS(1, (uint32_t)c.a);
            SetS(2, (uint32_t)c.b);
        }
        Exec(c.word);
        // The mask covers the six cumulative flags, bits 0 to 4 and bit 7. Comparing all of them
        // catches an extra flag as well as a missing one.
        EXPECT_EQ(Fpscr() & 0x9F, c.flags) << c.text;
        // The remaining bits must still equal the mode that was written. The condition bits are
        // left out because the compare cases change them.
        EXPECT_EQ(Fpscr() & ~0x9Fu & ~ARM_FPSCR_NZCV_MASK, c.mode) << c.text;
    }
}

} // namespace
