// The extended-real library: exact conversions, rounded conversions with
// the carried rounding state, integer and fixed-point conversions, and the
// arithmetic, checked on chosen cases and against the host's IEEE arithmetic
// in every rounding mode over seeded random operands.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "arm/real96.h"
#include "rounding_guard.h"

namespace {

// Tests the Real96 extended-real type from two sides. The first part feeds hand-picked values
// through the small helpers below, which wrap the library's pointer-based conversions, and
// compares fields, bits and status numbers. The second part draws seeded operands, computes in
// Real96, rounds the result to the host's format and compares it with what the host computes. The
// link between the two roundings is roundState: 0 says the stored value is exact, 1 that the exact
// magnitude is smaller, 2 that it is larger, so the second rounding can still be right.
uint64_t Bits(double d)
{
    return std::bit_cast<uint64_t>(d);
}

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

Real96 FromDouble(double d)
{
    Real96 r;
    const uint64_t bits = Bits(d);
    DoubleToReal96(&bits, &r);
    return r;
}

Real96 FromSingle(float f)
{
    Real96 r;
    const uint32_t bits = Bits(f);
    SingleToReal96(&bits, &r);
    return r;
}

// Rounds to nearest, taking the carried state into account. The argument is a copy on purpose:
// Real96ToDouble sets roundState of its operand to 0, and the caller's value should keep its own.
double ToDouble(Real96 r)
{
    uint64_t bits;
    Real96ToDouble(&r, &bits);
    return std::bit_cast<double>(bits);
}

// Builds a value from raw fields without normalising. The value is mantissa / 2^63 times
// 2^(exponent - 16383), so the caller supplies bit 63 of the mantissa, and an exponent below
// 0x8000 because bit 15 is the sign. Make(false, 16383, 0x8000000000000000) is 1.0.
Real96 Make(bool negative, uint32_t exponent, uint64_t mantissa, uint16_t state = 0)
{
    return Real96{(uint32_t)mantissa, (uint32_t)(mantissa >> 32),
                  (uint16_t)((negative ? 0x8000 : 0) | exponent), state};
}

// --- Chosen cases ----------------------------------------------------------------

TEST(Real96Conversions, ExactFromIntegers)
{
    Real96 r;
    // 2^31 has the exponent 16383 + 31 = 16414, and the 64-bit minimum further down has 16383 + 63
    // = 16446. In both only the leading mantissa bit is set.
    Int32ToReal96(INT32_MIN, &r);
    EXPECT_EQ(r.signExp, 0x8000 | 16414);
    EXPECT_EQ(r.mantHi, 0x80000000u);
    EXPECT_EQ(r.mantLo, 0u);
    EXPECT_EQ(r.roundState, 0);

    Uint64ToReal96(1, &r);
    EXPECT_EQ(r.signExp, 16383);
    EXPECT_EQ(r.mantHi, 0x80000000u);

    Int64ToReal96(INT64_MIN, &r);
    EXPECT_EQ(r.signExp, 0x8000 | 16446);
    EXPECT_EQ(r.mantHi, 0x80000000u);

    Uint64ToReal96(0xFFFFFFFFFFFFFFFFull, &r);
    EXPECT_EQ(r.signExp, 16446);
    EXPECT_EQ(r.mantHi, 0xFFFFFFFFu);
    EXPECT_EQ(r.mantLo, 0xFFFFFFFFu);

    Uint32ToReal96(0, &r);
    EXPECT_EQ(r.signExp, 0);
    EXPECT_EQ(r.mantHi, 0u);

    Int32ToReal96(-3, &r);
    EXPECT_EQ(ToDouble(r), -3.0);
}

TEST(Real96Conversions, ExactFromIeeeFormats)
{
    // The smallest double denormal is normalised in the wide exponent range.
    Real96 r = FromDouble(std::bit_cast<double>(1ull));
    // The value is 2^-1074, so the exponent is 16383 - 1074 = 15309 with the leading mantissa bit
    // set, the same form that a normal number has.
    EXPECT_EQ(r.signExp, 15309);
    EXPECT_EQ(r.mantHi, 0x80000000u);
    EXPECT_EQ(r.mantLo, 0u);

    r = FromDouble(-INFINITY);
    EXPECT_EQ(r.signExp, 0xFFFF);
    EXPECT_EQ(r.mantHi, 0x80000000u);
    EXPECT_TRUE(Real96IsInfinite(&r));

    r = FromDouble(-0.0);
    EXPECT_EQ(r.signExp, 0x8000);
    EXPECT_TRUE(Real96IsZero(&r));

    r = FromSingle(1.5f);
    EXPECT_EQ(r.signExp, 16383);
    EXPECT_EQ(r.mantHi, 0xC0000000u);

    const uint16_t halves[] = {0x3C00, 0x0001, 0x7C00, 0xFE00, 0x8000};
    const double values[] = {1.0, std::ldexp(1.0, -24), INFINITY, NAN, -0.0};
    for (int i = 0; i < 5; i++) {
        HalfToReal96(&halves[i], &r);
        const double d = ToDouble(r);
        if (std::isnan(values[i]))
            EXPECT_TRUE(std::isnan(d));
        else
            EXPECT_EQ(Bits(d), Bits(values[i])) << i;
    }
}

TEST(Real96Conversions, DoubleHalfwayRespectsCarriedState)
{
    // 1 + 2^-53 lies halfway between two doubles.
    const Real96 half_way = Make(false, 16383, 0x8000000000000400ull);
    const double below = 1.0;
    const double above = std::nextafter(1.0, 2.0);
    // A double drops the low 11 bits of the 64-bit mantissa, and 0x400 is exactly half of that
    // range. Only the carried state can tell whether the value was a tie before it was first
    // rounded; ignoring it would give 1.0 in the last row too.
    const struct {
        uint16_t state;
        double expected;
    } cases[] = {
        {0, below},  // a true tie: to even
        {1, below},  // the exact value was below the stored one
        {2, above},  // ... above it
    };
    for (const auto &c : cases) {
        Real96 x = half_way;
        x.roundState = c.state;
        EXPECT_EQ(ToDouble(x), c.expected) << c.state;
        Real96 y = half_way;
        y.roundState = c.state;
        uint64_t bits;
        Real96ToDouble(&y, &bits);
        EXPECT_EQ(y.roundState, 0);
    }
}

TEST(Real96Conversions, SingleOverflowAndUnderflowStates)
{
    const Real96 huge = FromDouble(1e300);
    // As the results in this file show, these are toward zero, up, down and nearest. Overflow
    // gives infinity under each of them, toward zero included; a caller that wants the IEEE result
    // must correct it, as OverflowRule does below. State 1 fits, since infinity is above the exact
    // 1e300.
    const RoundingCode codes[] = {3, 4, 5, 6};
    for (RoundingCode code : codes) {
        uint32_t out;
        int32_t state = 0;
        Real96ToSingleRounded(&huge, &out, code, &state);
        EXPECT_EQ(out, 0x7F800000u) << code;
        EXPECT_EQ(state, 1) << code;
    }

    // Below half the smallest single denormal.
    const Real96 tiny = FromDouble(1e-46);
    uint32_t out;
    int32_t state = 0;
    // Half the smallest denormal is 2^-150, about 7e-46, so 1e-46 goes to 0 under nearest with
    // state 2, the exact value being larger. Rounding up gives the denormal 1 with state 1.
    Real96ToSingleRounded(&tiny, &out, 6, &state);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(state, 2);
    state = 0;
    Real96ToSingleRounded(&tiny, &out, 4, &state);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(state, 1);
    Real96 neg_tiny = FromDouble(-1e-46);
    state = 0;
    Real96ToSingleRounded(&neg_tiny, &out, 5, &state);
    EXPECT_EQ(out, 0x80000001u);

    // An exact conversion hands the incoming state on.
    const Real96 one = FromDouble(1.0);
    state = 2;
    Real96ToSingleRounded(&one, &out, 6, &state);
    EXPECT_EQ(out, 0x3F800000u);
    EXPECT_EQ(state, 2);
}

TEST(Real96Conversions, ModeFormsInterpretSmallModesAsStates)
{
    const Real96 half_way = Make(false, 16383, 0x8000008000000000ull);  // 1 + 2^-24
    uint32_t out;
    // Modes 0 and 2 act as a carried state for rounding to nearest, 3 and 4 as directed codes. For
    // this tie between 0x3F800000 and 0x3F800001, 0 picks the even one, 2 goes up because the
    // exact value was larger, 4 goes up by rule, and 3 cuts off.
    Real96ToSingleMode(&half_way, &out, 0);
    EXPECT_EQ(out, 0x3F800000u);
    Real96ToSingleMode(&half_way, &out, 2);
    EXPECT_EQ(out, 0x3F800001u);
    Real96ToSingleMode(&half_way, &out, 4);
    EXPECT_EQ(out, 0x3F800001u);
    Real96ToSingleMode(&half_way, &out, 3);
    EXPECT_EQ(out, 0x3F800000u);
}

TEST(Real96Conversions, HalfRounding)
{
    // Several rows are ties that go to the even neighbour. 65520 lies midway between the largest
    // half, 65504, and 65536, which has no finite half, so it ends as infinity. 1 + 2^-11 goes
    // down to 0x3C00 and 1 + 3 * 2^-11 goes up to 0x3C02, both avoiding the odd 0x3C01.
    const struct {
        double in;
        RoundingCode code;
        uint16_t out;
    } cases[] = {
        {1.0, 6, 0x3C00},
        {65504.0, 6, 0x7BFF},
        {65520.0, 6, 0x7C00},        // rounds up past the largest half
        {1e6, 3, 0x7C00},            // overflow is infinity whatever the code
        {std::ldexp(1.0, -24), 6, 0x0001},
        {std::ldexp(1.0, -25), 6, 0x0000},  // tie with zero: even
        {std::ldexp(1.5, -25), 6, 0x0001},
        {std::ldexp(1.0, -26), 4, 0x0001},
        {-std::ldexp(1.0, -26), 5, 0x8001},
        {std::ldexp(1023.0, -24) + std::ldexp(1.0, -25), 6, 0x0400},  // to the smallest normal
        {1.0 + std::ldexp(1.0, -11), 6, 0x3C00},
        {1.0 + std::ldexp(3.0, -11), 6, 0x3C02},
    };
    for (const auto &c : cases) {
        Real96 x = FromDouble(c.in);
        uint16_t out;
        Real96ToHalfWithState(&x, &out, c.code, 0);
        EXPECT_EQ(out, c.out) << c.in << " code " << c.code;
    }
    // NaNs keep their payload's top bits and stay NaNs.
    Real96 nan = FromDouble(std::bit_cast<double>(0x7FF0000000000001ull));
    uint16_t out;
    Real96ToHalf(&nan, &out);
    EXPECT_EQ(out, 0x7FFF);
}

TEST(Real96Conversions, DoubleToSingleRoundedDirect)
{
    // The bits column is the function's return value. In these rows 0 goes with normal results,
    // even inexact ones, and with an exact zero, 8 with a denormal result, 16 with an infinite
    // operand, and 2 with a finite value that overflowed to infinity or vanished to zero. A NaN,
    // tested below, returns 32.
    const struct {
        double in;
        uint32_t mode;
        uint32_t out;
        uint32_t bits;
    } cases[] = {
        {1.0, 0, 0x3F800000u, 0},
        {1.0 + std::ldexp(1.0, -24), 0, 0x3F800000u, 0},
        {1.0 + std::ldexp(1.0, -24), 2, 0x3F800001u, 0},
        {1.0 + std::ldexp(3.0, -24), 1, 0x3F800001u, 0},
        {1.0 + std::ldexp(3.0, -24), 2, 0x3F800002u, 0},
        {1.0 + std::ldexp(1.0, -30), 4, 0x3F800001u, 0},
        {-1.0 - std::ldexp(1.0, -30), 5, 0xBF800001u, 0},
        {1e300, 0, 0x7F800000u, 2},
        {INFINITY, 0, 0x7F800000u, 16},
        {std::ldexp(1.0, -127), 0, 0x00400000u, 8},
        {std::ldexp(1.0, -160), 0, 0x00000000u, 2},
        {-0.0, 0, 0x80000000u, 0},
    };
    for (const auto &c : cases) {
        const uint64_t d = Bits(c.in);
        uint32_t out;
        EXPECT_EQ(DoubleToSingleRounded(&d, &out, c.mode, false, false), c.bits) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    const uint64_t denormal = Bits(std::ldexp(1.0, -127));
    uint32_t out;
    EXPECT_EQ(DoubleToSingleRounded(&denormal, &out, 0, false, true), 2u);
    EXPECT_EQ(out, 0u);
    const uint64_t nan = 0x7FF0000000000001ull;
    EXPECT_EQ(DoubleToSingleRounded(&nan, &out, 0, false, false), 32u);
    EXPECT_EQ(out, 0x7FFFFFFFu);
    // Just below the smallest normal: rounds up to it unless told to keep
    // the largest denormal.
    const uint64_t edge = Bits(std::ldexp(1.0, -126) - std::ldexp(1.0, -151));
    // Denormal singles are 2^-149 apart, so this value lies only a quarter step below 2^-126. The
    // first call makes it a normal number and returns 0; the second keeps 0x007FFFFF and returns 8
    // for a denormal.
    EXPECT_EQ(DoubleToSingleRounded(&edge, &out, 0, false, false), 0u);
    EXPECT_EQ(out, 0x00800000u);
    EXPECT_EQ(DoubleToSingleRounded(&edge, &out, 0, true, false), 8u);
    EXPECT_EQ(out, 0x007FFFFFu);
}

TEST(Real96Integers, Int32Nearest)
{
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {2.5, 2}, {3.5, 4}, {-0.5, 0}, {0.75, 1}, {-0.75, -1}, {0.5, 0}, {0.25, 0},
        {2147483648.0, INT32_MAX}, {-2147483648.0, INT32_MIN}, {2147483647.5, INT32_MAX},
        {-2147483647.5, INT32_MIN}, {1e20, INT32_MAX}, {-INFINITY, INT32_MIN}, {-7.5, -8},
    };
    for (const auto &c : cases) {
        const Real96 x = FromDouble(c.in);
        int32_t out;
        Real96ToInt32Nearest(&x, &out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(Real96Integers, TruncatingAndUnsignedForms)
{
    // One row feeds eight conversions. utrunc keeps the two's complement of a negative value, so
    // -2.75 gives 0xFFFFFFFE, while clamp gives 0. A value too large for an unsigned form
    // saturates to all ones. In these rows top is 0 for whatever lies below 2^31, and it takes
    // 2147483648.5 up to 0x80000001 where the nearest form stays on the even 0x80000000.
    const struct {
        double in;
        int32_t trunc;
        uint32_t utrunc, clamp, unearest, top;
        int64_t trunc64, nearest64;
        uint64_t utrunc64;
    } cases[] = {
        {2.75, 2, 2, 2, 3, 0, 2, 3, 2},
        {-2.75, -2, 0xFFFFFFFEu, 0, 0xFFFFFFFDu, 0, -2, -3, 0xFFFFFFFFFFFFFFFEull},
        {3e9, INT32_MAX, 3000000000u, 3000000000u, 3000000000u, 3000000000u, 3000000000ll,
         3000000000ll, 3000000000ull},
        {4294967295.5, INT32_MAX, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
         4294967295ll, 4294967296ll, 4294967295ull},
        {2147483648.5, INT32_MAX, 0x80000000u, 0x80000000u, 0x80000000u, 0x80000001u,
         2147483648ll, 2147483648ll, 2147483648ull},
        {1e30, INT32_MAX, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, INT64_MAX,
         INT64_MAX, 0xFFFFFFFFFFFFFFFFull},
        {-1e30, INT32_MIN, 0x80000000u, 0, 0x80000000u, 0, INT64_MIN, INT64_MIN,
         0x8000000000000000ull},
        {0.5, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const Real96 x = FromDouble(c.in);
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        Real96ToInt32Trunc(&x, &i32);
        EXPECT_EQ(i32, c.trunc) << c.in;
        Real96ToUint32Trunc(&x, &u32);
        EXPECT_EQ(u32, c.utrunc) << c.in;
        Real96ToUint32Clamp(&x, &u32);
        EXPECT_EQ(u32, c.clamp) << c.in;
        Real96ToUint32Nearest(&x, &u32);
        EXPECT_EQ(u32, c.unearest) << c.in;
        Real96ToUint32Top(&x, &u32);
        EXPECT_EQ(u32, c.top) << c.in;
        Real96ToInt64Trunc(&x, &i64);
        EXPECT_EQ(i64, c.trunc64) << c.in;
        Real96ToInt64Nearest(&x, &i64);
        EXPECT_EQ(i64, c.nearest64) << c.in;
        Real96ToUint64Trunc(&x, &u64);
        EXPECT_EQ(u64, c.utrunc64) << c.in;
    }
}

TEST(Real96Integers, SixtyFourBitHalves)
{
    uint32_t high;
    Real96 x = FromDouble(-5.0);
    EXPECT_EQ(Real96ToUint64HalvesTrunc(&x, &high), 0xFFFFFFFBu);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    x = FromDouble(std::ldexp(1.0, 63));
    EXPECT_EQ(Real96ToUint64HalvesTrunc(&x, &high), 0u);
    EXPECT_EQ(high, 0x80000000u);
    EXPECT_EQ(Real96ToInt64HalvesTrunc(&x, &high), 0xFFFFFFFFu);
    EXPECT_EQ(high, 0x7FFFFFFFu);
    x = FromDouble(1e30);
    EXPECT_EQ(Real96ToUint64HalvesTrunc(&x, &high), 0xFFFFFFFFu);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    x = FromDouble(-1e30);
    EXPECT_EQ(Real96ToInt64HalvesTrunc(&x, &high), 0u);
    EXPECT_EQ(high, 0x80000000u);
}

TEST(Real96Integers, IsInt32)
{
    int32_t v = 99;
    Real96 x = FromDouble(-12.0);
    EXPECT_EQ(Real96IsInt32(&x, &v), 1);
    EXPECT_EQ(v, -12);
    x = FromDouble(12.5);
    EXPECT_EQ(Real96IsInt32(&x, &v), 0);
    x = FromDouble(2147483648.0);
    EXPECT_EQ(Real96IsInt32(&x, &v), 0);
    x = FromDouble(-0.0);
    EXPECT_EQ(Real96IsInt32(&x, &v), 1);
    EXPECT_EQ(v, 0);
}

TEST(Real96Fixed, Q31AndQ15)
{
    // Q31 is the value times 2^31, held between INT32_MIN and INT32_MAX, so 1.0 gives 0x7FFFFFFF.
    // Bits that do not fit are dropped toward minus infinity: 2^-40 becomes 0, but -2^-40 becomes
    // -1.
    const struct {
        double in;
        int32_t q31;
    } cases[] = {
        {0.5, 0x40000000}, {-0.5, (int32_t)0xC0000000}, {-1.0, INT32_MIN}, {1.0, INT32_MAX},
        {-0.25, (int32_t)0xE0000000}, {0.0, 0}, {std::ldexp(1.0, -31), 1},
        {std::ldexp(1.0, -40), 0}, {-std::ldexp(1.0, -40), -1}, {5.0, INT32_MAX},
        {-INFINITY, INT32_MIN},
    };
    for (const auto &c : cases) {
        const Real96 x = FromDouble(c.in);
        int32_t q;
        Real96ToQ31(&x, &q);
        EXPECT_EQ(q, c.q31) << c.in;
    }
    Real96 x = FromDouble(0.75);
    uint32_t q15;
    Real96ToQ15(&x, &q15);
    EXPECT_EQ(q15, 0x60000000u);

    const uint32_t words[] = {0x40000000u, 0x80000000u, 0xC0000000u, 1u, 0u};
    const double values[] = {0.5, -1.0, -0.5, std::ldexp(1.0, -31), 0.0};
    for (int i = 0; i < 5; i++) {
        Q31ToReal96(&words[i], &x);
        EXPECT_EQ(ToDouble(x), values[i]) << i;
    }
    const uint32_t q15_word = 0x4000FFFFu;  // the lower half is ignored
    Q15ToReal96(&q15_word, &x);
    EXPECT_EQ(ToDouble(x), 0.5);
}

TEST(Real96Arithmetic, SpecialResults)
{
    Real96 r;
    const Real96 one = FromDouble(1.0), minus_one = FromDouble(-1.0);
    const Real96 inf = FromDouble(INFINITY), minus_inf = FromDouble(-INFINITY);
    const Real96 zero = FromDouble(0.0), minus_zero = FromDouble(-0.0);

    Real96Add(&one, &minus_one, &r);
    EXPECT_TRUE(Real96IsZero(&r));
    EXPECT_FALSE(Real96IsNegative(&r));

    // A NaN that an operation creates carries a number in the upper half of mantHi: 2 for infinity
    // minus infinity, 8 for zero times infinity, 4 for both undefined divisions. The product NaN
    // also takes the sign of the product, here negative; the quotient NaN of -0 and 0 is positive.
    Real96Add(&inf, &minus_inf, &r);
    EXPECT_TRUE(Real96IsNaN(&r));
    EXPECT_EQ(r.mantHi, 0x00020000u);
    EXPECT_EQ(r.mantLo, 0u);

    Real96Mul(&zero, &minus_inf, &r);
    EXPECT_TRUE(Real96IsNaN(&r));
    EXPECT_EQ(r.mantHi, 8u << 16);
    EXPECT_TRUE(Real96IsNegative(&r));

    Real96Div(&minus_zero, &zero, &r);
    EXPECT_TRUE(Real96IsNaN(&r));
    EXPECT_EQ(r.mantHi, 4u << 16);
    EXPECT_FALSE(Real96IsNegative(&r));

    Real96Div(&inf, &minus_inf, &r);
    EXPECT_EQ(r.mantHi, 4u << 16);

    Real96Div(&one, &minus_zero, &r);
    EXPECT_TRUE(Real96IsInfinite(&r));
    EXPECT_TRUE(Real96IsNegative(&r));

    Real96Div(&minus_one, &minus_inf, &r);
    EXPECT_TRUE(Real96IsZero(&r));
    EXPECT_FALSE(Real96IsNegative(&r));

    // The first NaN operand wins; multiplication gives it the product's sign.
    Real96 nan_a, nan_b;
    Real96MakeNaN(&nan_a, 0);
    EXPECT_EQ(nan_a.mantHi, 21u << 16);
    Real96MakeNaN(&nan_b, 3);
    Real96Add(&nan_a, &nan_b, &r);
    EXPECT_EQ(r.mantHi, nan_a.mantHi);
    Real96Add(&one, &nan_b, &r);
    EXPECT_EQ(r.mantHi, nan_b.mantHi);
    Real96Mul(&minus_one, &nan_b, &r);
    EXPECT_EQ(r.mantHi, nan_b.mantHi);
    EXPECT_TRUE(Real96IsNegative(&r));
}

TEST(Real96Arithmetic, FarAddendLeavesLargerWithState)
{
    const Real96 big = FromDouble(1.0);
    const Real96 small = FromDouble(std::ldexp(1.0, -70));
    const Real96 minus_small = FromDouble(-std::ldexp(1.0, -70));
    Real96 r;
    int32_t state;
    // The last mantissa bit of 1.0 is worth 2^-63, so 2^-70 cannot show in the sum and only the
    // state tells of it: 2 when the exact sum is larger than 1.0, 1 when it is smaller. Adding
    // zero loses nothing and gives 0.
    Real96AddWithStatus(&big, &small, &r, &state);
    EXPECT_EQ(ToDouble(r), 1.0);
    EXPECT_EQ(state, 2);
    Real96AddWithStatus(&minus_small, &big, &r, &state);
    EXPECT_EQ(ToDouble(r), 1.0);
    EXPECT_EQ(state, 1);
    const Real96 zero = FromDouble(0.0);
    Real96AddWithStatus(&big, &zero, &r, &state);
    EXPECT_EQ(state, 0);
}

TEST(Real96Arithmetic, ExtendedPrecisionIsKept)
{
    // 1 + 2^-60 is exact in 64 bits and gone in a double.
    const Real96 one = FromDouble(1.0);
    const Real96 tiny = FromDouble(std::ldexp(1.0, -60));
    Real96 r;
    Real96Add(&one, &tiny, &r);
    // 2^-60 * 2^63 = 8, still inside the low word. The subtraction that follows uses r as operand
    // and result at once, so the library must be done with its operands before it overwrites them.
    EXPECT_EQ(r.mantLo, 0x8u);
    EXPECT_EQ(r.roundState, 0);
    Real96Sub(&r, &one, &r);
    EXPECT_EQ(ToDouble(r), std::ldexp(1.0, -60));

    // 1/3 is inexact, rounded down in 64 bits.
    const Real96 three = FromDouble(3.0);
    Real96Div(&one, &three, &r);
    // The exact mantissa is an endless run of hexadecimal A. What lies past the 64 bits is more
    // than half a unit, so the last digit goes up to B. The stored quotient is then above the
    // exact one, which is state 1.
    EXPECT_EQ(r.mantHi, 0xAAAAAAAAu);
    EXPECT_EQ(r.mantLo, 0xAAAAAAABu);
    EXPECT_EQ(r.roundState, 1);
}

TEST(Real96Compare, OrderAndExtremes)
{
    const Real96 zero = FromDouble(0.0), minus_zero = FromDouble(-0.0);
    const Real96 one = FromDouble(1.0), two = FromDouble(2.0), minus_two = FromDouble(-2.0);
    Real96 nan;
    Real96MakeNaN(&nan, 0);
    EXPECT_EQ(Real96Compare(&zero, &minus_zero), 0);
    EXPECT_EQ(Real96Compare(&one, &two), -1);
    EXPECT_EQ(Real96Compare(&minus_two, &one), -1);
    EXPECT_EQ(Real96Compare(&minus_two, &minus_zero), -1);
    EXPECT_EQ(Real96Compare(&two, &one), 1);
    EXPECT_EQ(Real96Compare(&nan, &one), 2);
    EXPECT_EQ(Real96Compare(&one, &nan), 2);

    Real96 r;
    // Compare calls the two zeros equal, so Min and Max need a rule of their own: -0 counts as the
    // smaller, in whichever order the operands come.
    Real96Min(&zero, &minus_zero, &r);
    EXPECT_TRUE(Real96IsNegative(&r));
    Real96Min(&minus_zero, &zero, &r);
    EXPECT_TRUE(Real96IsNegative(&r));
    Real96Max(&minus_zero, &zero, &r);
    EXPECT_FALSE(Real96IsNegative(&r));
    Real96Max(&zero, &minus_zero, &r);
    EXPECT_FALSE(Real96IsNegative(&r));
    Real96Min(&two, &minus_two, &r);
    EXPECT_EQ(ToDouble(r), -2.0);
    Real96Max(&one, &nan, &r);
    EXPECT_TRUE(Real96IsNaN(&r));

    EXPECT_EQ(Real96SignClass(&nan), 2);
    EXPECT_EQ(Real96SignClass(&zero), 0);
    EXPECT_EQ(Real96SignClass(&minus_zero), -1);
    EXPECT_EQ(Real96SignClass(&one), 1);
    // The sign class puts -0 with the negative values although it compares equal to 0. This double
    // NaN has its sign bit set and must still give 2, so being a NaN outranks the sign.
    const uint64_t d_nan = 0xFFF8000000000000ull, d_mzero = 0x8000000000000000ull, d_zero = 0;
    EXPECT_EQ(DoubleSignClass(&d_nan), 2);
    EXPECT_EQ(DoubleSignClass(&d_mzero), -1);
    EXPECT_EQ(DoubleSignClass(&d_zero), 0);
}

TEST(Real96Rounding, FloorAndCeil)
{
    // The sign of a zero result counts because the rows are compared as bits: ceil of -0.5 is -0.
    // 4503599627370495.5 is 2^52 - 0.5, the largest double that still has a fraction.
    const struct {
        double in, floor, ceil;
    } cases[] = {
        {-0.5, -1.0, -0.0}, {0.25, 0.0, 1.0}, {2.5, 2.0, 3.0}, {-2.5, -3.0, -2.0},
        {7.0, 7.0, 7.0}, {0.0, 0.0, 0.0}, {-0.0, -0.0, -0.0}, {1e300, 1e300, 1e300},
        {4503599627370495.5, 4503599627370495.0, 4503599627370496.0},
        {INFINITY, INFINITY, INFINITY},
    };
    for (const auto &c : cases) {
        const Real96 x = FromDouble(c.in);
        Real96 r;
        Real96Floor(&x, &r);
        EXPECT_EQ(Bits(ToDouble(r)), Bits(c.floor)) << "floor " << c.in;
        Real96Ceil(&x, &r);
        EXPECT_EQ(Bits(ToDouble(r)), Bits(c.ceil)) << "ceil " << c.in;
    }
}

TEST(Real96Misc, PowersDigitsAndVax)
{
    Real96 x = FromDouble(0.25);
    EXPECT_TRUE(Real96IsModestPowerOfTwo(&x));
    x = FromDouble(0.75);
    EXPECT_FALSE(Real96IsModestPowerOfTwo(&x));
    x = FromDouble(std::ldexp(1.0, 200));
    EXPECT_FALSE(Real96IsModestPowerOfTwo(&x));

    // Reading "31415" digit by digit, then taking the digits back.
    Real96 n = FromDouble(0.0);
    // Each call does n = n * 10 + digit: 3, 31, 314, 3141, 31415. Real96TakeDigit goes the other
    // way: it returns the integer part and leaves ten times the fraction, so 3.25 gives 3 and
    // leaves 2.5.
    for (uint32_t d : {3u, 1u, 4u, 1u, 5u})
        Real96MulTenAddDigit(&n, d);
    EXPECT_EQ(ToDouble(n), 31415.0);
    Real96 f = FromDouble(3.25);
    EXPECT_EQ(Real96TakeDigit(&f), 3u);
    EXPECT_EQ(ToDouble(f), 2.5);
    EXPECT_EQ(Real96TakeDigit(&f), 2u);
    EXPECT_EQ(ToDouble(f), 5.0);
    Real96 huge = Make(false, 32765, 0x8000000000000000ull);
    Real96MulTenAddDigit(&huge, 1);
    EXPECT_TRUE(Real96IsInfinite(&huge));

    // VAX D: 1.0 is 0x4080 followed by zeros; -0.5 is 0xC000.
    uint8_t vax[8];
    x = FromDouble(1.0);
    Real96ToVaxD(&x, vax);
    // VAX D stores its leading 16-bit word low byte first, with an excess-128 exponent for a
    // fraction from 0.5 up to 1. 1.0 is 0.5 * 2^1, so the exponent 129 shifted left by 7 is
    // 0x4080. 2^-200, tested below, is under the range and becomes all zero bytes.
    const uint8_t one_image[8] = {0x80, 0x40, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(vax, one_image, 8), 0);
    x = FromDouble(-0.5);
    Real96ToVaxD(&x, vax);
    EXPECT_EQ(vax[0], 0x00);
    EXPECT_EQ(vax[1], 0xC0);
    x = FromDouble(std::ldexp(1.0, -200));
    Real96ToVaxD(&x, vax);
    const uint8_t zero_image[8] = {};
    EXPECT_EQ(std::memcmp(vax, zero_image, 8), 0);
    x = FromDouble(1e300);
    Real96ToVaxD(&x, vax);
    EXPECT_EQ(vax[0], 0x7F);
    EXPECT_EQ(vax[1], 0x7F);
    EXPECT_EQ(vax[7], 0xFF);
}

// --- Against the host ----------------------------------------------------------------
//
// The host computes in IEEE double and single with the rounding mode set by
// fesetround. Each Real96 result is rounded to the host format with the
// matching code and its own carried state; the conversion's contract gives
// infinity on overflow whatever the code, so the harness applies the
// IEEE overflow rule for finite operands before comparing. NaNs are compared
// as NaNs only (payload choice differs), and an exact zero sum is compared
// without its sign in the mode toward minus infinity, where IEEE gives -0
// and the library leaves that to its caller.

struct Real96Mode {
    // The host mode and the library code in a row must mean the same rounding: the host computes
    // under fe, and the final Real96 conversion runs with code. name only labels failures.
    int fe;
    RoundingCode code;
    const char *name;
};

const Real96Mode kReal96Modes[] = {
    {FE_TONEAREST, REAL96_ROUND_NEAREST, "nearest"},
    {FE_UPWARD, REAL96_ROUND_UP, "up"},
    {FE_DOWNWARD, REAL96_ROUND_DOWN, "down"},
    {FE_TOWARDZERO, REAL96_ROUND_TOWARD_ZERO, "zero"},
};

// Operands that reach every class and the cases where rounding is hard:
// random bit patterns, denormals, specials, and values close to another
// operand (cancellation, near ties).
class OperandSource {
public:
    // A fixed seed makes a failure repeatable. Each draw moves the one shared generator on, so an
    // added or removed draw changes the operands that follow, for the rest of the run.
    explicit OperandSource(uint64_t seed) : rng_(seed) {}

    uint64_t Double(uint64_t other)
    {
        const uint64_t sign = (rng_() & 1) ? 0x8000000000000000ull : 0;
        switch (rng_() % 10) {
        case 0:
            return Special(0x8000000000000000ull, 0x7FF0000000000000ull, 0x0008000000000000ull);
        case 1:
            return sign | (rng_() & 0x000FFFFFFFFFFFFFull);  // denormal
        case 2:
            return sign | ((uint64_t)(1000 + rng_() % 48) << 52) | (rng_() & 0xFFFFFFFFFFFFFull);
        case 3:
        case 4:  // beside the other operand
            // Flips the sign half the time and moves the bit pattern by -3 to +3, to a
            // neighbouring double. With other = 1.0, a sum or difference can then cancel down to a
            // few last bits.
            return (other ^ (rng_() % 2 ? 0x8000000000000000ull : 0)) + (rng_() % 7) - 3;
        case 5:  // a few significant bits: exact products, ties
            return sign | ((uint64_t)(1023 + (int)(rng_() % 41) - 20) << 52) |
                   ((rng_() & 0xFF) << 44);
        case 6:  // near the top of the range
            return sign | ((uint64_t)(2000 + rng_() % 47) << 52) | (rng_() & 0xFFFFFFFFFFFFFull);
        default:
            return rng_();
        }
    }

    uint32_t Single(uint32_t other)
    {
        const uint32_t sign = (rng_() & 1) ? 0x80000000u : 0;
        switch (rng_() % 10) {
        case 0:
            return (uint32_t)Special(0x80000000u, 0x7F800000u, 0x400000u);
        case 1:
            return sign | (uint32_t)(rng_() & 0x7FFFFF);
        case 2:
            return sign | ((uint32_t)(120 + rng_() % 16) << 23) | (uint32_t)(rng_() & 0x7FFFFF);
        case 3:
        case 4:
            return (other ^ (rng_() % 2 ? 0x80000000u : 0)) + (uint32_t)(rng_() % 7) - 3;
        case 5:
            return sign | ((uint32_t)(127 + (int)(rng_() % 21) - 10) << 23) |
                   (uint32_t)((rng_() & 0xFF) << 15);
        case 6:
            return sign | ((uint32_t)(240 + rng_() % 15) << 23) | (uint32_t)(rng_() & 0x7FFFFF);
        default:
            return (uint32_t)rng_();
        }
    }

private:
    // Zeros, infinities, quiet and signalling NaNs, the smallest denormal.
    uint64_t Special(uint64_t sign_bit, uint64_t exp_all, uint64_t quiet)
    {
        const uint64_t s = (rng_() & 1) ? sign_bit : 0;
        switch (rng_() % 5) {
        case 0: return s;
        case 1: return s | exp_all;
        case 2: return s | exp_all | quiet | (rng_() & (quiet - 1));
        // The mask quiet - 2 leaves out the lowest bit, and the 1 added makes the payload odd,
        // from 1 to quiet - 1. It can never be 0, which would be an infinity, nor reach the quiet
        // bit, which would make a quiet NaN.
        case 3: return s | exp_all | (1 + (rng_() & (quiet - 2)));
        default: return s | 1;
        }
    }

    std::mt19937_64 rng_;
};

// The tests cast i % 4 to this type, so there must be four operations numbered from 0.
enum class Op { Add, Sub, Mul, Div };

const char *OpName(Op op)
{
    switch (op) {
    case Op::Add: return "add";
    case Op::Sub: return "sub";
    case Op::Mul: return "mul";
    default: return "div";
    }
}

void Real96Op(Op op, const Real96 *a, const Real96 *b, Real96 *r)
{
    switch (op) {
    case Op::Add: Real96Add(a, b, r); break;
    case Op::Sub: Real96Sub(a, b, r); break;
    case Op::Mul: Real96Mul(a, b, r); break;
    case Op::Div: Real96Div(a, b, r); break;
    }
}

template <typename T>
T HostOp(Op op, T a, T b)
{
    // The volatile copies make the operation happen at run time, between the caller's change of
    // the rounding mode and its restore; a result folded at build time would ignore the mode.
    volatile T va = a, vb = b;
    volatile T r;
    switch (op) {
    case Op::Add: r = va + vb; break;
    case Op::Sub: r = va - vb; break;
    case Op::Mul: r = va * vb; break;
    default: r = va / vb; break;
    }
    return r;
}

// Infinity from a finite exact result becomes the largest finite value where
// the rounding mode says so.
template <typename T>
T OverflowRule(T r, T a, T b, Op op, RoundingCode code)
{
    // An infinity that IEEE demands in each mode passes through: one from an infinite operand or
    // from dividing by zero. What remains is overflow of finite operands, where rounding toward
    // zero, up for a negative or down for a positive result stops at the largest finite value.
    if (!std::isinf(r) || std::isinf(a) || std::isinf(b) || (op == Op::Div && b == 0))
        return r;
    const bool neg = std::signbit(r);
    if (code == REAL96_ROUND_TOWARD_ZERO || (code == REAL96_ROUND_UP && neg) ||
        (code == REAL96_ROUND_DOWN && !neg))
        return neg ? -std::numeric_limits<T>::max() : std::numeric_limits<T>::max();
    return r;
}

template <typename T>
bool SameResult(T got, T want, const Real96Mode &mode)
{
    if (std::isnan(want))
        return std::isnan(got);
    if (got == 0 && want == 0 && mode.code == REAL96_ROUND_DOWN)
        return true;
    return std::bit_cast<std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>>(got) ==
           std::bit_cast<std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>>(want);
}

// The host's long double, where it is the 64-bit-mantissa extended format,
// shares the Real96 layout: results must match bit for bit in round to
// nearest, and the carried state must say on which side of the exact
// result the stored value lies (found by rounding up and down on the host).
TEST(Real96Host, ExtendedArithmeticMatchesHostLongDouble)
{
    if (std::numeric_limits<long double>::digits != 64 || sizeof(long double) < 10)
        GTEST_SKIP() << "no 64-bit-mantissa long double on this host";
    std::mt19937_64 rng(0x5EED0005);
    auto random_operand = [&](const Real96 *other) {
        const uint16_t sign = (rng() & 1) ? 0x8000 : 0;
        // Exponents stay within 7000 of the bias, 16383. Products and quotients then stay within
        // about 14000 of it and fit the 15-bit field, so overflow and denormals do not enter this
        // test.
        uint32_t exponent = 16383 + (uint32_t)(rng() % 14001) - 7000;
        uint64_t mant = rng() | 0x8000000000000000ull;
        switch (rng() % 7) {
        case 0:  // near the other operand's exponent, also around the far-addend cut
            if (other) {
                const uint32_t oe = other->signExp & 0x7FFF;
                const uint32_t delta = (uint32_t)(rng() % 6);
                // Either 0 to 5 below the other exponent, where the mantissas overlap, or 63 to 68
                // below, on both sides of the point where the smaller operand leaves the 64-bit
                // mantissa of the larger.
                exponent = (rng() & 1) ? oe - delta : oe - 63 - delta;
            }
            break;
        case 1:  // next to the other operand: cancellation
            if (other) {
                exponent = other->signExp & 0x7FFF;
                mant = (((uint64_t)other->mantHi << 32) | other->mantLo) + (rng() % 5) - 2;
                // Stepping down from 0x8000000000000000 clears the leading bit, and stepping up
                // from all ones wraps to 0. Both must be repaired, since an operand needs bit 63
                // set to be normalised.
                mant |= 0x8000000000000000ull;
            }
            break;
        case 2:  // few bits: exact results and ties
            mant = 0x8000000000000000ull | ((rng() & 0xFF) << 40) | (rng() % 2);
            break;
        case 3:  // top bits and the lowest: products that tie at 64 bits
            mant = 0x8000000000000000ull | (rng() & 0x6000000000000000ull) | (rng() % 2);
            break;
        default:
            break;
        }
        return Real96{(uint32_t)mant, (uint32_t)(mant >> 32), (uint16_t)(sign | exponent), 0};
    };
    auto to_host = [](const Real96 &r) {
        long double v = 0;
        // Ten bytes are the mantissa and signExp; roundState behind them is no part of the host's
        // format. The comparison below uses the same ten, so padding and state stay out of it.
        std::memcpy(&v, &r, 10);
        return v;
    };
    auto same = [](const Real96 &r, long double v) {
        return std::memcmp(&r, &v, 10) == 0;
    };
    int failures = 0;
    for (int i = 0; i < 200000 && failures < 10; i++) {
        const Real96 a = random_operand(nullptr);
        const Real96 b = random_operand(&a);
        const Op op = (Op)(i % 4);
        Real96 r;
        Real96Op(op, &a, &b, &r);
        long double nearest, up, down;
        {
            RoundingGuard guard(FE_TONEAREST);
            nearest = HostOp(op, to_host(a), to_host(b));
        }
        {
            RoundingGuard guard(FE_UPWARD);
            up = HostOp(op, to_host(a), to_host(b));
        }
        {
            RoundingGuard guard(FE_DOWNWARD);
            down = HostOp(op, to_host(a), to_host(b));
        }
        int expected_state = 0;
        // Equal bounds mean an exact result and state 0; the +0 and -0 of a cancelled sum compare
        // equal too. Otherwise nearest is one of the bounds. For 1/3 it is the upper one, a
        // magnitude too large, state 1; for -1/3 it is the lower one, and the sign test turns that
        // into state 1 again.
        if (up != down)
            expected_state = ((nearest == up) != std::signbit(nearest)) ? 1 : 2;
        if (!same(r, nearest) || r.roundState != expected_state) {
            ADD_FAILURE() << OpName(op) << " #" << i << ": " << std::hex << a.signExp << ":"
                          << a.mantHi << a.mantLo << " , " << b.signExp << ":" << b.mantHi
                          << b.mantLo << " -> " << r.signExp << ":" << r.mantHi << r.mantLo
                          << " state " << r.roundState << ", want state " << expected_state;
            failures++;
        }
    }
}

TEST(Real96Host, DoubleArithmeticInEveryRoundingMode)
{
    OperandSource source(0x5EED0001);
    int failures = 0;
    for (int i = 0; i < 200000 && failures < 10; i++) {
        const uint64_t ab = source.Double(0);
        const uint64_t bb = source.Double(ab);
        const double a = std::bit_cast<double>(ab), b = std::bit_cast<double>(bb);
        Real96 ra, rb;
        DoubleToReal96(&ab, &ra);
        DoubleToReal96(&bb, &rb);
        const Op op = (Op)(i % 4);
        Real96 r;
        Real96Op(op, &ra, &rb, &r);
        for (const Real96Mode &mode : kReal96Modes) {
            uint64_t got_bits;
            // The result is rounded here for a second time, from 64 bits to 53, so the state of
            // the first rounding has to go along. 1 + 2^-70 is stored as 1.0 with state 2:
            // rounding up must still give the double after 1.0.
            Real96ToDoubleWithState(&r, &got_bits, mode.code, r.roundState);
            double got = std::bit_cast<double>(got_bits);
            double want;
            {
                RoundingGuard guard(mode.fe);
                want = HostOp(op, a, b);
            }
            got = OverflowRule(got, a, b, op, mode.code);
            if (!SameResult(got, want, mode)) {
                ADD_FAILURE() << std::hexfloat << OpName(op) << " " << a << " " << b << " ("
                              << mode.name << "): got " << got << " want " << want;
                failures++;
            }
        }
    }
}

TEST(Real96Host, SingleArithmeticInEveryRoundingMode)
{
    OperandSource source(0x5EED0002);
    int failures = 0;
    for (int i = 0; i < 200000 && failures < 10; i++) {
        const uint32_t ab = source.Single(0);
        const uint32_t bb = source.Single(ab);
        const float a = std::bit_cast<float>(ab), b = std::bit_cast<float>(bb);
        Real96 ra, rb;
        SingleToReal96(&ab, &ra);
        SingleToReal96(&bb, &rb);
        const Op op = (Op)(i % 4);
        Real96 r;
        Real96Op(op, &ra, &rb, &r);
        for (const Real96Mode &mode : kReal96Modes) {
            uint32_t got_bits;
            Real96ToSingleWithState(&r, &got_bits, mode.code, r.roundState);
            float got = std::bit_cast<float>(got_bits);
            float want;
            {
                RoundingGuard guard(mode.fe);
                want = HostOp(op, a, b);
            }
            got = OverflowRule(got, a, b, op, mode.code);
            if (!SameResult(got, want, mode)) {
                ADD_FAILURE() << std::hexfloat << OpName(op) << " " << a << " " << b << " ("
                              << mode.name << "): got " << got << " want " << want;
                failures++;
            }
        }
    }
}

TEST(Real96Host, FusedMultiplyAddInEveryRoundingMode)
{
    OperandSource source(0x5EED0003);
    int failures = 0;
    for (int i = 0; i < 100000 && failures < 10; i++) {
        const uint64_t ab = source.Double(0);
        const uint64_t bb = source.Double(ab);
        // c close to -a*b now and then, for deep cancellation.
        uint64_t cb = source.Double(bb);
        if (i % 3 == 0) {
            // p is a * b rounded to a double, and c is its negative moved by -2 to +2 in the bit
            // pattern. The sum then consists of the bits that p lost plus a few units, and comes
            // out right only if the product is kept in full.
            const double p = std::bit_cast<double>(ab) * std::bit_cast<double>(bb);
            cb = Bits(-p) + (uint64_t)(i % 5) - 2;
        }
        const double a = std::bit_cast<double>(ab), b = std::bit_cast<double>(bb),
                     c = std::bit_cast<double>(cb);
        Real96 ra, rb, rc, r;
        DoubleToReal96(&ab, &ra);
        DoubleToReal96(&bb, &rb);
        DoubleToReal96(&cb, &rc);
        Real96FusedMulAdd(&ra, &rb, &rc, &r);
        for (const Real96Mode &mode : kReal96Modes) {
            uint64_t got_bits;
            Real96ToDoubleWithState(&r, &got_bits, mode.code, r.roundState);
            double got = std::bit_cast<double>(got_bits);
            double want;
            {
                RoundingGuard guard(mode.fe);
                volatile double va = a, vb = b, vc = c;
                want = std::fma(va, vb, vc);
            }
            // The real operands are checked for infinity here, because the rule takes only two.
            // The two 1.0 and Op::Add passed on are fillers that trigger none of its exceptions.
            if (std::isinf(got) && !std::isinf(a) && !std::isinf(b) && !std::isinf(c))
                got = OverflowRule(got, 1.0, 1.0, Op::Add, mode.code);
            if (!SameResult(got, want, mode)) {
                ADD_FAILURE() << std::hexfloat << "fma " << a << " " << b << " " << c << " ("
                              << mode.name << "): got " << got << " want " << want;
                failures++;
            }
        }
    }
}

TEST(Real96Host, ConversionsInEveryRoundingMode)
{
    OperandSource source(0x5EED0004);
    int failures = 0;
    for (int i = 0; i < 200000 && failures < 10; i++) {
        const uint64_t db = source.Double(0);
        const double d = std::bit_cast<double>(db);
        Real96 x;
        DoubleToReal96(&db, &x);

        uint64_t back;
        Real96ToDoubleWithState(&x, &back, REAL96_ROUND_NEAREST, 0);
        if (!std::isnan(d) && back != db) {
            ADD_FAILURE() << std::hexfloat << "double round trip " << d;
            failures++;
        }

        for (const Real96Mode &mode : kReal96Modes) {
            uint32_t got_bits;
            Real96ToSingleWithState(&x, &got_bits, mode.code, 0);
            float got = std::bit_cast<float>(got_bits);
            float want;
            int64_t want64 = 0;
            {
                RoundingGuard guard(mode.fe);
                volatile double vd = d;
                want = (float)vd;
                // The conversion happens here, under the mode: a compiler that
                // takes it for free of the rounding mode would otherwise move
                // it past the guard's restore.
                __asm__ volatile("" : "+x"(want));
                // 2^63 is about 9.22e18; beyond it llrint has no defined result. A NaN fails the
                // comparison and is skipped as well. The call stays inside the guard because
                // llrint rounds in the current mode.
                if (std::fabs(d) < 9e18)
                    want64 = std::llrint(vd);
            }
            // An infinite input must stay infinite, so it gets 0, which is none of the directed
            // codes; for a finite one the mode decides.
            got = OverflowRule(got, 1.0f, 1.0f, Op::Add, std::isinf(d) ? 0 : mode.code);
            if (!SameResult(got, want, mode) && !(got == 0 && want == 0 && got_bits == Bits(want))) {
                ADD_FAILURE() << std::hexfloat << "to single " << d << " (" << mode.name
                              << "): got " << got << " want " << want;
                failures++;
            }
            if (mode.code == REAL96_ROUND_NEAREST && std::fabs(d) < 9e18) {
                int64_t got64;
                Real96ToInt64Nearest(&x, &got64);
                EXPECT_EQ(got64, want64) << std::hexfloat << d;
                int32_t got32;
                Real96ToInt32Nearest(&x, &got32);
                // The 32-bit answer is the 64-bit one held in range: 2147483647.5 rounds to 2^31
                // and becomes INT32_MAX, as in the Int32Nearest table.
                const int64_t sat = want64 > INT32_MAX ? INT32_MAX
                                    : want64 < INT32_MIN ? INT32_MIN : want64;
                EXPECT_EQ(got32, sat) << std::hexfloat << d;
            }
            if (mode.code == REAL96_ROUND_TOWARD_ZERO && std::fabs(d) < 9e18) {
                int64_t got64;
                Real96ToInt64Trunc(&x, &got64);
                EXPECT_EQ(got64, want64) << std::hexfloat << d;
            }
        }
    }
}

} // namespace
