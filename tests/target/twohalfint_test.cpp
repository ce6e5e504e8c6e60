// Two-half 64-bit arithmetic against the host's 128-bit arithmetic, plus the
// edges of division, shifts, extended-real conversion and text reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "target/twohalfint.h"

namespace {

// Checks 64-bit operations on pairs of 32-bit halves against the host's own 64-bit and 128-bit
// arithmetic, and against worked values where the host has no defined answer or no matching
// operation. T splits a native integer into halves, V joins them again and R assembles an extended
// real, so expectations can be written as ordinary numbers. Arithmetic operations write their
// result through the leading reference arguments, while the extended-real conversions write
// through the last one. Each test stands alone; they share only these helpers and the two limit
// constants.
TwoHalfInt64 T(uint64_t v)
{
    return TwoHalfInt64{(uint32_t)v, (uint32_t)(v >> 32)};
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t V(const TwoHalfInt64 &a)
{
    return ((uint64_t)a.high << 32) | a.low;
}

TwoHalfReal96 R(bool negative, int32_t exponent, uint64_t mantissa)
{
    return TwoHalfReal96{(uint32_t)mantissa, (uint32_t)(mantissa >> 32),
                  (uint16_t)((negative ? 0x8000 : 0) | exponent), 0};
}

// The signed limits are kept as unsigned bit patterns, so host arithmetic on them wraps instead of
// overflowing.
const uint64_t kMin = 0x8000000000000000ull;
const uint64_t kMax = 0x7FFFFFFFFFFFFFFFull;

TEST(TwoHalfInt, ArithmeticMatchesTheHostOnRandomAndEdgeValues)
{
    // The fixed seed makes a failing pair come up again on the next run.
    std::mt19937_64 rng(12345);
    // The hand-picked values sit on the borders of the halves and of the sign: 0xFFFFFFFF and
    // 0x100000000 force carries and borrows between halves, and ~6 is -7.
    std::vector<uint64_t> values = {0, 1, 2, 0xFFFFFFFFull, 0x100000000ull, kMin, kMax, ~0ull,
                                    0xFFFFFFFF80000000ull, 0x80000000ull, 7, ~6ull};
    // The random shift spreads the magnitudes; without it nearly every value would use its high
    // half and small operands would hardly occur.
    for (int i = 0; i < 200; ++i)
        values.push_back(rng() >> (rng() % 64));
    for (uint64_t x : values) {
        for (uint64_t y : values) {
            SCOPED_TRACE(testing::Message() << std::hex << x << " " << y);
            TwoHalfInt64 r;
            int64_add(r, T(x), T(y));
            EXPECT_EQ(V(r), x + y);
            int64_sub(r, T(x), T(y));
            EXPECT_EQ(V(r), x - y);
            int64_mul(r, T(x), T(y));
            EXPECT_EQ(V(r), x * y);
            TwoHalfInt64 hi, lo;
            uint64_mul_wide(hi, lo, T(x), T(y));
            // Widening one operand first makes the host multiply in 128 bits; otherwise the upper
            // 64 bits would be lost before the comparison.
            const unsigned __int128 up = (unsigned __int128)x * y;
            EXPECT_EQ(V(hi), (uint64_t)(up >> 64));
            EXPECT_EQ(V(lo), (uint64_t)up);
            int64_mul_wide(hi, lo, T(x), T(y));
            // Going through int64_t extends the sign into 128 bits. For ~0 times 1 the signed high
            // part is all ones, while the unsigned one above is 0.
            const __int128 sp = (__int128)(int64_t)x * (int64_t)y;
            EXPECT_EQ(V(hi), (uint64_t)((unsigned __int128)sp >> 64));
            EXPECT_EQ(V(lo), (uint64_t)sp);
            // Division by zero is undefined on the host, so DivisionEdges covers it with fixed
            // answers.
            if (y != 0) {
                uint64_div(r, T(x), T(y));
                EXPECT_EQ(V(r), x / y);
                uint64_rem(r, T(x), T(y));
                EXPECT_EQ(V(r), x % y);
                // The quotient 2^63 does not fit int64_t and the host division would overflow, so
                // this pair is also left to DivisionEdges.
                if (!(x == kMin && y == ~0ull)) {
                    int64_div(r, T(x), T(y));
                    EXPECT_EQ((int64_t)V(r), (int64_t)x / (int64_t)y);
                    int64_rem(r, T(x), T(y));
                    EXPECT_EQ((int64_t)V(r), (int64_t)x % (int64_t)y);
                }
            }
            // Signed and unsigned order disagree once a top bit is set: ~0 is above 1 unsigned but
            // below it signed.
            EXPECT_EQ(uint64_lt(T(x), T(y)), x < y);
            EXPECT_EQ(uint64_le(T(x), T(y)), x <= y);
            EXPECT_EQ(int64_lt(T(x), T(y)), (int64_t)x < (int64_t)y);
            EXPECT_EQ(int64_le(T(x), T(y)), (int64_t)x <= (int64_t)y);
            EXPECT_EQ(int64_eq(T(x), T(y)), x == y);
        }
    }
}

TEST(TwoHalfInt, ResultsMayOverwriteAnOperand)
{
    TwoHalfInt64 a = T(0x00000001FFFFFFFFull);
    // The operand is also the destination, so its halves must be read before they are overwritten.
    // The carry out of the low half is what turns 0x1FFFFFFFF into 0x200000000.
    int64_add(a, a, T(1));
    EXPECT_EQ(V(a), 0x0000000200000000ull);
    int64_mul(a, a, a);
    EXPECT_EQ(V(a), 0ull);  // 2^66 wraps
    TwoHalfInt64 b = T(5);
    int64_neg(b, b);
    EXPECT_EQ((int64_t)V(b), -5);
}

TEST(TwoHalfInt, DivisionEdges)
{
    TwoHalfInt64 r;
    // The most negative 32-bit value over -1: +2^31, remainder 0.
    int64_div(r, T(0xFFFFFFFF80000000ull), T(~0ull));
    // +2^31 does not fit a signed 32-bit number, so the high half must come out as 0 and not as a
    // sign extension.
    EXPECT_EQ(V(r), 0x80000000ull);
    int64_rem(r, T(0xFFFFFFFF80000000ull), T(~0ull));
    EXPECT_EQ(V(r), 0ull);
    // The most negative 64-bit value over -1 wraps to itself.
    int64_div(r, T(kMin), T(~0ull));
    EXPECT_EQ(V(r), kMin);
    int64_rem(r, T(kMin), T(~0ull));
    EXPECT_EQ(V(r), 0ull);
    // Truncation toward zero; the remainder takes the sign of a.
    int64_div(r, T((uint64_t)-7), T(2));
    EXPECT_EQ((int64_t)V(r), -3);
    int64_rem(r, T((uint64_t)-7), T(2));
    EXPECT_EQ((int64_t)V(r), -1);
    // A zero divisor is answered, not trapped.
    for (auto div : {uint64_div, int64_div}) {
        div(r, T(123), T(0));
        EXPECT_EQ(V(r), 0ull);
    }
    // The remainder by zero is the dividend itself, which together with the quotient 0 keeps a = q
    // * b + r true.
    for (auto rem : {uint64_rem, int64_rem}) {
        rem(r, T(123), T(0));
        EXPECT_EQ(V(r), 123ull);
    }
}

TEST(TwoHalfInt, ShiftsAndRotations)
{
    // The top bit is set so that arithmetic and logical right shifts differ, and the distinct hex
    // digits make a shift by a multiple of 4 easy to read.
    const uint64_t x = 0x8123456789ABCDEFull;
    struct Case {
        void (*op)(TwoHalfInt64 &, const TwoHalfInt64 &, const TwoHalfInt64 &);
        int64_t n;
        uint64_t expected;
    };
    // A negative count shifts the other way, and counts such as 36 move bits across the halves.
    // Shifts by 64 or more give 0, whereas rotations take the count modulo 64: 68 acts as 4, and
    // -4 to the left equals 4 to the right. A negative count to int64_shl fills with zeros, but to
    // int64_shl_keep_sign it copies the sign.
    const Case cases[] = {
        {int64_shl, 0, x},
        {int64_shl, 4, x << 4},
        {int64_shl, 36, x << 36},
        {int64_shl, 63, x << 63},
        {int64_shl, 64, 0},
        {int64_shl, -4, x >> 4},
        {int64_shl, -64, 0},
        {int64_shr, 36, x >> 36},
        {int64_shr, -8, x << 8},
        {int64_sar, 4, 0xF8123456789ABCDEull},
        {int64_sar, 40, 0xFFFFFFFFFF812345ull},
        {int64_sar, 63, ~0ull},
        {int64_sar, 64, 0},  // out of range gives 0 even for a negative value
        {int64_sar, -4, x << 4},
        {int64_shl_keep_sign, -4, 0xF8123456789ABCDEull},
        {int64_shl_keep_sign, 4, x << 4},
        {int64_rotl, 4, 0x123456789ABCDEF8ull},
        {int64_rotl, 68, 0x123456789ABCDEF8ull},
        {int64_rotl, -4, 0xF8123456789ABCDEull},
        {int64_rotr, 4, 0xF8123456789ABCDEull},
        {int64_rotr, -4, 0x123456789ABCDEF8ull},
        {int64_rotr, 0, x},
        {int64_rotr, 64, x},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        TwoHalfInt64 r;
        // The count is itself a 64-bit pair, so -4 arrives with its high half all ones.
        c.op(r, T(x), T((uint64_t)c.n));
        EXPECT_EQ(V(r), c.expected) << std::hex << V(r);
    }
}

TEST(TwoHalfInt, BitOperationsAndClear)
{
    TwoHalfInt64 r;
    int64_and(r, T(0xF0F0F0F0FFFF0000ull), T(0xFF00FF00F0F0F0F0ull));
    EXPECT_EQ(V(r), 0xF000F000F0F00000ull);
    int64_or(r, T(0xF0000000ull), T(0x0F00000000000001ull));
    EXPECT_EQ(V(r), 0x0F000000F0000001ull);
    int64_xor(r, T(~0ull), T(0x00FF00FF00FF00FFull));
    EXPECT_EQ(V(r), 0xFF00FF00FF00FF00ull);
    int64_clear(r);
    EXPECT_EQ(V(r), 0ull);
    // The largest 32-bit product, (2^32 - 1)^2 = 2^64 - 2^33 + 1, still fits in 64 bits.
    uint32_mul_wide(r, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(V(r), 0xFFFFFFFE00000001ull);
}

TEST(TwoHalfInt, ToExtendedAndBack)
{
    struct Case {
        int64_t value;
        TwoHalfReal96 expected;
    };
    // The mantissa is shifted up until its top bit is set: 3 is 1.5 * 2^1, giving exponent 16384
    // and 0xC000000000000000. kMax has 63 significant bits, so it moves up by one place and ends
    // in E. Zero has no leading one and is all zero fields.
    const Case cases[] = {
        {0, TwoHalfReal96{0, 0, 0, 0}},
        {1, R(false, 16383, 0x8000000000000000ull)},
        {-1, R(true, 16383, 0x8000000000000000ull)},
        {3, R(false, 16384, 0xC000000000000000ull)},
        {0x100000000ll, R(false, 16383 + 32, 0x8000000000000000ull)},
        {(int64_t)kMin, R(true, 16383 + 63, 0x8000000000000000ull)},
        {(int64_t)kMax, R(false, 16383 + 62, 0xFFFFFFFFFFFFFFFEull)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        TwoHalfReal96 x;
        int64_to_extended(T((uint64_t)c.value), x);
        EXPECT_EQ(x.mant_low, c.expected.mant_low);
        EXPECT_EQ(x.mant_high, c.expected.mant_high);
        EXPECT_EQ(x.sign_exponent, c.expected.sign_exponent);
        EXPECT_EQ(x.pad, 0);
        // A 64-bit mantissa holds each of these integers exactly, so truncating and rounding must
        // both return the original value.
        TwoHalfInt64 back;
        extended_to_int64_trunc(x, back);
        EXPECT_EQ((int64_t)V(back), c.value);
        extended_to_int64_round(x, back);
        EXPECT_EQ((int64_t)V(back), c.value);
    }
}

TEST(TwoHalfInt, ExtendedToIntegerTruncatesAndRoundsToEven)
{
    struct Case {
        TwoHalfReal96 x;
        int64_t trunc;
        int64_t round;
    };
    // With only the leading one set, the exponent alone fixes the value: 16383 - 1 is 0.5 and
    // 16383 + 63 is 2^63.
    const uint64_t one = 0x8000000000000000ull;
    // Exponent 16384 doubles the mantissa, so 0xA000000000000000 is 1.25 * 2 = 2.5, a tie that
    // goes down to 2, and 3.5 goes up to 4. One more bit at the very bottom breaks the tie, so no
    // low mantissa bit may be ignored. Values out of range stop at kMax, while -2^63 is exactly
    // kMin.
    const Case cases[] = {
        {R(false, 16383 - 1, one), 0, 1},                  // 0.5 gives 1
        {R(true, 16383 - 1, 0xC000000000000000ull), 0, -1}, // -0.75
        {R(false, 16383 - 2, one), 0, 0},                  // 0.25
        {R(false, 16384, 0xA000000000000000ull), 2, 2},    // 2.5: ties to even
        {R(false, 16384, 0xE000000000000000ull), 3, 4},    // 3.5
        {R(true, 16384, 0xE000000000000000ull), -3, -4},   // -3.5
        {R(false, 16384, 0xA000000000000001ull), 2, 3},    // just above 2.5
        {R(false, 16383, 0xFFFFFFFFFFFFFFFFull), 1, 2},    // just below 2
        {R(false, 16383 + 63, one), (int64_t)kMax, (int64_t)kMax},
        {R(true, 16383 + 63, one), (int64_t)kMin, (int64_t)kMin},
        {R(false, 0x7FFF, one), (int64_t)kMax, (int64_t)kMax},
        // 2^63 - 0.5 rounds up past the top bit: saturated.
        {R(false, 16383 + 62, 0xFFFFFFFFFFFFFFFFull), (int64_t)kMax, (int64_t)kMax},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.x.sign_exponent << " " << c.x.mant_high);
        TwoHalfInt64 r;
        extended_to_int64_trunc(c.x, r);
        EXPECT_EQ((int64_t)V(r), c.trunc);
        extended_to_int64_round(c.x, r);
        EXPECT_EQ((int64_t)V(r), c.round);
    }
}

TEST(TwoHalfInt, TextIsReadInEachBaseWithOverflow)
{
    struct Case {
        const char *text;
        int32_t base;
        uint64_t value;
        bool overflow;
    };
    // Leading zeros do not count towards the length limit, and text without digits reads as 0
    // without overflow. In octal, 22 digits starting with 1 fill exactly 64 bits and a leading 2
    // is already 2^64. A leading 7 wraps to 2^63, which looks like a valid result, so overflow
    // cannot be judged from the wrapped value alone.
    const Case cases[] = {
        {"0", 10, 0, false},
        {"", 10, 0, false},
        {"junk", 10, 0, false},
        {"12345678901", 10, 12345678901ull, false},
        {"-42", 10, (uint64_t)-42, false},
        {"+0042", 10, 42, false},
        {"18446744073709551615", 10, ~0ull, false},
        {"18446744073709551616", 10, 0, true},
        {"99999999999999999999", 10, 0, true},          // the top digit's term alone is too big
        {"123456789012345678901", 10, 0, true},         // more digits than fit
        {"0x7fffFFFFffffFFFF", 16, kMax, false},
        {"X10", 16, 16, false},
        {"0x00000000000000000000001", 16, 1, false},
        {"10000000000000000", 16, 0, true},
        {"1777777777777777777777", 8, ~0ull, false},
        {"2000000000000000000000", 8, 0, true},
        {"7000000000000000000000", 8, 0, true},          // 7 * 8^21 wraps silently
        {"778", 8, 077, false},                          // scanning stops at 8
        {"12", 7, 0, false},                             // no such base
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        // Both outputs start out wrong, 99 and the opposite flag, so a call that fails to write
        // them is noticed.
        TwoHalfInt64 r = T(99);
        bool overflow = !c.overflow;
        int64_from_text(r, c.text, c.base, overflow);
        EXPECT_EQ(overflow, c.overflow);
        // After an overflow only the flag is checked; the value left in r is not fixed by this
        // test.
        if (!c.overflow) {
            EXPECT_EQ(V(r), c.value) << std::hex << V(r);
        }
    }
}

TEST(TwoHalfInt, TextOutHasTheSignHexDigitsAndANul)
{
    int32_t length = 0;
    // The high half is printed without padding and the low half with eight digits: 0x12 and 5 give
    // "+12" followed by "00000005". A high half of 0 still prints one digit, so 5 has nine digits
    // after the sign.
    const char *t = int64_to_text(T(0x0000001200000005ull), &length);
    EXPECT_STREQ(t, "+1200000005");
    EXPECT_EQ(length, 12);  // the NUL character is part of the text
    t = int64_to_text(T(5), nullptr);
    EXPECT_STREQ(t, "+000000005");
}

TEST(TwoHalfInt, FieldSignExtension)
{
    struct Case {
        uint32_t value;
        int32_t n;
        int32_t expected;
    };
    // Bit n - 1 is the sign: 0x800 in 12 bits is 0x800 - 0x1000 = -2048. Bits above the field are
    // ignored, so 0xFFFFF800 gives the same and 0x2 in one bit is 0. Width 32 leaves the value
    // unchanged, and width 0 gives 0.
    const Case cases[] = {
        {0x7FF, 12, 0x7FF},   {0x800, 12, -2048}, {0xFFFFF800, 12, -2048},
        {0x1, 1, -1},         {0x2, 1, 0},        {0x00FFFFFF, 24, -1},
        {0x80000000, 32, (int32_t)0x80000000}, {0xABCD, 0, 0},
        {0x40000000, 31, (int32_t)0xC0000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sign_extend_field(c.value, c.n), c.expected) << c.value << "/" << c.n;
}

} // namespace
