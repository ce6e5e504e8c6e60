// Two-half 64-bit integers. The halves are only the storage form; the
// arithmetic goes through the host's 64-bit integers, which give the same
// results modulo 2^64 as digit-by-digit work on the halves.
#include "target/twohalfint.h"

#include <cstdio>

namespace {

// Joins the halves into one host integer. The arithmetic, comparisons and shifts below read their
// operands through this and Make splits the result again, so operands are already plain values
// when r is written and r may be the same object as an operand.
inline uint64_t U(const TwoHalfInt64 &a)
{
    return ((uint64_t)a.high << 32) | a.low;
}

inline TwoHalfInt64 Make(uint64_t v)
{
    return TwoHalfInt64{(uint32_t)v, (uint32_t)(v >> 32)};
}

// Tests bit 63, the two's-complement sign, on an unsigned value. The code stays in uint64_t so
// that negation and overflow wrap instead of being undefined.
inline bool Negative(uint64_t v)
{
    return (v >> 63) != 0;
}

// The count as a signed value, or 64 (out of range) when it lies outside
// -63..63.
inline int32_t ShiftCount(const TwoHalfInt64 &n)
{
    const int64_t c = (int64_t)U(n);
    return (c < -63 || c > 63) ? 64 : (int32_t)c;
}

// The count must be 0 or more, so callers negate a negative one first. The test for 64 is needed
// because C++ leaves a shift by the full width undefined; 64 is also what ShiftCount hands over
// for an out-of-range count, which thus gives 0.
uint64_t ShiftLeft(uint64_t v, int32_t c)
{
    return c >= 64 ? 0 : v << c;
}

uint64_t ShiftRight(uint64_t v, int32_t c)
{
    return c >= 64 ? 0 : v >> c;
}

uint64_t ShiftRightArith(uint64_t v, int32_t c)
{
    // An out-of-range count gives 0 even for a negative v, not the all-ones word that repeated
    // sign shifts would reach.
    if (c >= 64)
        return 0;
    // Without this exit the fill below would shift by 64, which is undefined.
    if (c == 0)
        return v;
    // Ones for the c vacated top bits. With v = -8 and c = 1 the fill is bit 63 alone, and joined
    // to 0x7FFFFFFFFFFFFFFC it gives -4.
    const uint64_t fill = Negative(v) ? ~0ull << (64 - c) : 0;
    return (v >> c) | fill;
}

const uint64_t kIntMax = 0x7FFFFFFFFFFFFFFFull;
const uint64_t kIntMin = 0x8000000000000000ull;
// The stored exponent of magnitudes from 1 up to but not including 2; 2^63 is stored as 16383 + 63
// = 16446.
const int32_t kBias = 16383;

void Saturate(bool negative, TwoHalfInt64 &r)
{
    r = Make(negative ? kIntMin : kIntMax);
}

// Unsigned division with the zero divisor answered rather than trapped.
void DivRem(uint64_t a, uint64_t b, uint64_t *q, uint64_t *rem)
{
    if (b == 0) {
        *q = 0;
        *rem = a;
        return;
    }
    *q = a / b;
    *rem = a - *q * b;
}

uint64_t SignedQuotient(uint64_t a, uint64_t b)
{
    // 32-bit operands sign-extended divide as 32-bit values; only the most
    // negative one over -1 leaves that range, and its quotient is +2^31.
    const bool a32 = (int64_t)a == (int64_t)(int32_t)(uint32_t)a;
    const bool b32 = (int64_t)b == (int64_t)(int32_t)(uint32_t)b;
    if (a32 && b32) {
        const int64_t x = (int32_t)(uint32_t)a;
        const int64_t y = (int32_t)(uint32_t)b;
        if (y == 0)
            return 0;
        // The division runs in 64 bits, so -2^31 / -1 yields 2^31 without overflowing.
        return (uint64_t)(x / y);
    }
    const bool na = Negative(a);
    const bool nb = Negative(b);
    // Divides magnitudes and puts the sign back afterwards, which truncates toward zero. The most
    // negative value keeps its bit pattern under negation and is then read as 2^63, so dividing it
    // by -1 gives 2^63 again, the same pattern, where a signed host division would overflow.
    const uint64_t ma = na ? 0 - a : a;
    const uint64_t mb = nb ? 0 - b : b;
    uint64_t q = 0;
    uint64_t rem = 0;
    DivRem(ma, mb, &q, &rem);
    return na != nb ? 0 - q : q;
}

} // namespace

void int64_add(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    r = Make(U(a) + U(b));
}

void int64_sub(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    r = Make(U(a) - U(b));
}

void int64_neg(TwoHalfInt64 &r, const TwoHalfInt64 &a)
{
    r = Make(0 - U(a));
}

void int64_mul(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    r = Make(U(a) * U(b));
}

void uint32_mul_wide(TwoHalfInt64 &r, uint32_t a, uint32_t b)
{
    // One operand is widened before multiplying; otherwise the product would wrap at 32 bits.
    r = Make((uint64_t)a * b);
}

void uint64_mul_wide(TwoHalfInt64 &hi, TwoHalfInt64 &lo, const TwoHalfInt64 &a,
                     const TwoHalfInt64 &b)
{
    const unsigned __int128 p = (unsigned __int128)U(a) * U(b);
    const uint64_t h = (uint64_t)(p >> 64);
    const uint64_t l = (uint64_t)p;
    hi = Make(h);
    lo = Make(l);
}

void int64_mul_wide(TwoHalfInt64 &hi, TwoHalfInt64 &lo, const TwoHalfInt64 &a,
                    const TwoHalfInt64 &b)
{
    const uint64_t x = U(a);
    const uint64_t y = U(b);
    const unsigned __int128 p = (unsigned __int128)x * y;
    uint64_t h = (uint64_t)(p >> 64);
    // Reading a negative x as unsigned adds 2^64 to it and so adds y to the high half of the
    // product; the same holds for y. Taking these excesses off gives the signed product. For -1
    // times 2 the unsigned high half is 1, and 1 - 2 leaves -1 above a low half of -2. The low
    // half needs no correction.
    if (Negative(x))
        h -= y;
    if (Negative(y))
        h -= x;
    hi = Make(h);
    lo = Make((uint64_t)p);
}

void uint64_div(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    uint64_t q = 0;
    uint64_t rem = 0;
    DivRem(U(a), U(b), &q, &rem);
    r = Make(q);
}

void uint64_rem(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    uint64_t q = 0;
    uint64_t rem = 0;
    DivRem(U(a), U(b), &q, &rem);
    r = Make(rem);
}

void int64_div(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    r = Make(SignedQuotient(U(a), U(b)));
}

void int64_rem(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    const uint64_t x = U(a);
    const uint64_t y = U(b);
    if (y == 0) {
        r = a;
        return;
    }
    // Derived from the truncated quotient, so the remainder follows the sign of a: -7 by 2 has
    // quotient -3 and remainder -7 + 6 = -1. The product wraps, which makes the most negative
    // value by -1 come out as 0.
    r = Make(x - SignedQuotient(x, y) * y);
}

void int64_and(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    r = TwoHalfInt64{a.low & b.low, a.high & b.high};
}

void int64_or(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    r = TwoHalfInt64{a.low | b.low, a.high | b.high};
}

void int64_xor(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    r = TwoHalfInt64{a.low ^ b.low, a.high ^ b.high};
}

bool int64_eq(const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    return a.low == b.low && a.high == b.high;
}

bool uint64_lt(const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    return U(a) < U(b);
}

bool uint64_le(const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    return U(a) <= U(b);
}

bool int64_lt(const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    return (int64_t)U(a) < (int64_t)U(b);
}

bool int64_le(const TwoHalfInt64 &a, const TwoHalfInt64 &b)
{
    return (int64_t)U(a) <= (int64_t)U(b);
}

void int64_clear(TwoHalfInt64 &r)
{
    r = TwoHalfInt64{0, 0};
}

void int64_shl(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n)
{
    const int32_t c = ShiftCount(n);
    // A negative c lies in -63..-1, so its negation is a valid count for the opposite shift.
    r = Make(c < 0 ? ShiftRight(U(a), -c) : ShiftLeft(U(a), c));
}

void int64_shl_keep_sign(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n)
{
    const int32_t c = ShiftCount(n);
    r = Make(c < 0 ? ShiftRightArith(U(a), -c) : ShiftLeft(U(a), c));
}

void int64_shr(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n)
{
    const int32_t c = ShiftCount(n);
    r = Make(c < 0 ? ShiftLeft(U(a), -c) : ShiftRight(U(a), c));
}

void int64_sar(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n)
{
    const int32_t c = ShiftCount(n);
    r = Make(c < 0 ? ShiftLeft(U(a), -c) : ShiftRightArith(U(a), c));
}

void int64_rotl(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n)
{
    const int64_t c = (int64_t)U(n);
    // A negative count rotates right by its magnitude, which is a left
    // rotation by the count modulo 64 all the same.
    const uint32_t k = (uint32_t)((uint64_t)c & 63);
    const uint64_t v = U(a);
    // A zero count is split off because the other half of the rotation would shift by 64.
    r = Make(k == 0 ? v : (v << k) | (v >> (64 - k)));
}

void int64_rotr(TwoHalfInt64 &r, const TwoHalfInt64 &a, const TwoHalfInt64 &n)
{
    // Masking also serves negative counts: -1 becomes 63, and 63 places right equal one place
    // left.
    const uint32_t k = (uint32_t)(U(n) & 63);
    const uint64_t v = U(a);
    r = Make(k == 0 ? v : (v >> k) | (v << (64 - k)));
}

void int64_to_extended(const TwoHalfInt64 &a, TwoHalfReal96 &x)
{
    x = TwoHalfReal96{0, 0, 0, 0};
    const uint64_t v = U(a);
    // Zero has no leading one, so the normalising loop below would never end; it is stored as
    // all-zero fields.
    if (v == 0)
        return;
    const bool negative = Negative(v);
    uint64_t m = negative ? 0 - v : v;  // the most negative value stays 2^63
    int32_t exponent = kBias + 63;
    // Shifts the leading one up to bit 63 and lowers the exponent by one per step. For -2, m = 2
    // takes 62 steps, the exponent ends at 16384 and the sign bit makes sign_exponent 0xC000.
    while ((m >> 63) == 0) {
        m <<= 1;
        --exponent;
    }
    x.mant_low = (uint32_t)m;
    x.mant_high = (uint32_t)(m >> 32);
    x.sign_exponent = (uint16_t)((negative ? 0x8000 : 0) | exponent);
}

void extended_to_int64_trunc(const TwoHalfReal96 &x, TwoHalfInt64 &r)
{
    const bool negative = (x.sign_exponent & 0x8000) != 0;
    const int32_t e = (int32_t)(x.sign_exponent & 0x7FFF) - kBias;
    if (e < 0) {
        r = Make(0);
        return;
    }
    // The largest stored exponent, used for infinities and NaNs, also lands here and saturates by
    // its sign. Exactly -2^63 has e = 63 too, and the saturated value is its exact result.
    if (e >= 63) {
        Saturate(negative, r);
        return;
    }
    const uint64_t m = ((uint64_t)x.mant_high << 32) | x.mant_low;
    // Here e is 0..62, so the shift is 63..1 and v stays below 2^63. For 2.5, e = 1 and the shift
    // by 62 leaves 2; the sign is applied afterwards, so -2.5 gives -2.
    const uint64_t v = m >> (63 - e);
    r = Make(negative ? 0 - v : v);
}

void extended_to_int64_round(const TwoHalfReal96 &x, TwoHalfInt64 &r)
{
    const bool negative = (x.sign_exponent & 0x8000) != 0;
    const int32_t e = (int32_t)(x.sign_exponent & 0x7FFF) - kBias;
    if (e < -1) {
        r = Make(0);
        return;
    }
    // Handled apart because the general path would have to drop 64 bits, a shift out of range.
    if (e == -1) {
        r = Make(negative ? ~0ull : 1);
        return;
    }
    if (e >= 63) {
        Saturate(negative, r);
        return;
    }
    const uint64_t m = ((uint64_t)x.mant_high << 32) | x.mant_low;
    const int32_t dropped = 63 - e;  // 1..63
    uint64_t v = m >> dropped;
    // The highest dropped bit is worth one half; rest tells whether anything lies below it.
    const bool first = ((m >> (dropped - 1)) & 1) != 0;
    const bool rest = (m & ((1ull << (dropped - 1)) - 1)) != 0;
    // Rounds up above one half, and on a tie only when v is odd: 1.5 goes from 1 to 2, while 2.5
    // stays at 2.
    if (first && (rest || (v & 1))) {
        ++v;
        // Rounding up can carry v from 2^63 - 1 to 2^63, which no longer fits a positive result.
        if (Negative(v)) {
            Saturate(negative, r);
            return;
        }
    }
    r = Make(negative ? 0 - v : v);
}

void int64_from_text(TwoHalfInt64 &r, const char *text, int32_t base, bool &overflow)
{
    overflow = false;
    r = Make(0);
    // exact_digits is chosen so that the low part cannot exceed 32 bits (at most 999999999 in base
    // 10). Both counts together are the longest digit string a 64-bit value can need: 22, 20 or 16
    // digits.
    int32_t exact_digits = 0;   // accumulated in 32 bits
    int32_t further_digits = 0; // added one by one
    if (base == 8) {
        exact_digits = 10;
        further_digits = 12;
    } else if (base == 10) {
        exact_digits = 9;
        further_digits = 11;
    } else if (base == 16) {
        exact_digits = 8;
        further_digits = 8;
    } else {
        return;
    }
    if (!text)
        return;

    const char *p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Leading zeros must go before counting, or a long run of them would use up the digit
    // allowance and report an overflow.
    while (*p == '0')
        ++p;
    if (base == 16 && (*p == 'x' || *p == 'X')) {
        ++p;
        while (*p == '0')
            ++p;
    }

    auto digit_of = [base](char c) -> int32_t {
        int32_t d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        // A digit too large for the base ends the number just as any other character does,
        // including the terminating NUL.
        return d < base ? d : -1;
    };
    const char *start = p;
    while (digit_of(*p) >= 0)
        ++p;
    int32_t count = (int32_t)(p - start);
    if (count == 0)
        return;

    // Least significant digits first.
    int32_t i = count - 1;
    uint32_t low_part = 0;
    uint32_t scale = 1;
    for (int32_t k = 0; k < exact_digits && i >= 0; ++k, --i) {
        low_part += (uint32_t)digit_of(start[i]) * scale;
        scale *= (uint32_t)base;
    }
    uint64_t value = low_part;
    // The place value of the next digit.
    unsigned __int128 place = 1;
    for (int32_t k = 0; k < exact_digits; ++k)
        place *= (unsigned)base;
    for (int32_t k = 0; k < further_digits && i >= 0; ++k, --i) {
        // In base 10, 20000000000000000000 shows why the term is tested: its top term exceeds
        // 2^64, yet adding the wrapped term to 0 gives no carry. For 18446744073709551616 the term
        // fits and the sum test below catches it.
        const unsigned __int128 term = place * (unsigned)digit_of(start[i]);
        // A term beyond 64 bits is an overflow of its own, which the sum
        // after wrapping would not show.
        if (term >> 64)
            overflow = true;
        const uint64_t sum = value + (uint64_t)term;
        if (sum < value)
            overflow = true;
        value = sum;
        place *= (unsigned)base;
    }
    // Digits remain beyond the allowance. Since leading zeros were skipped, the top one is nonzero
    // and the value cannot fit; the remaining digits are not added.
    if (i >= 0)
        overflow = true;
    r = Make(negative ? 0 - value : value);
}

const char *int64_to_text(const TwoHalfInt64 &a, int32_t *length)
{
    static char buffer[32];
    // The format's %c writes the NUL as a counted character, so n includes it. The value 255 gives
    // +0000000ff and n = 11; a negative value appears as its two's-complement pattern after the
    // plus sign.
    const int n = std::snprintf(buffer, sizeof buffer, "+%x%08x%c", a.high, a.low, '\0');
    if (length)
        *length = n;
    return buffer;
}

int32_t sign_extend_field(uint32_t value, int32_t n)
{
    // Full width is answered first because the mask below would need a shift by 32.
    if (n >= 32)
        return (int32_t)value;
    if (n <= 0)
        return 0;
    const uint32_t m = 1u << (n - 1);
    const uint32_t field = value & ((1u << n) - 1);
    // Flipping the sign bit and subtracting its weight extends the sign without a branch. With n =
    // 8, 0xF0 becomes 0x70 - 0x80 = -16, and 0x70 becomes 0xF0 - 0x80 = 0x70.
    return (int32_t)((field ^ m) - m);
}
