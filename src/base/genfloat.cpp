// Floating-point text of the library formatter and its decimal digit
// generator.
//
// The generator scales the value into [1, 1e8) by repeated multiplication in
// double arithmetic and peels off eight digits at a time. That gives the
// decimal reading of a value (0.95 reads as 95..., so %.1f rounds it up),
// but the scaling is not exact: its last digits are often wrong. So every
// result is checked with exact integer arithmetic, and the exact digits are
// used when the scaled 17-digit string would not read back as the same
// double, or when more than 14 significant digits are printed.
#include "base/genfloat.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Exact arithmetic: unsigned integers of up to 2048 bits, enough for any
// double times a power of ten within the double range, with headroom.

struct Big {
    static constexpr int kWords = 64;
    uint32_t w[kWords];
    int n;  // words in use; no leading zero words
};

void big_set(Big &a, uint64_t v)
{
    a.n = 0;
    while (v) {
        a.w[a.n++] = static_cast<uint32_t>(v);
        v >>= 32;
    }
}

void big_mul_small(Big &a, uint32_t m)
{
    uint64_t carry = 0;
    for (int i = 0; i < a.n; ++i) {
        uint64_t t = static_cast<uint64_t>(a.w[i]) * m + carry;
        a.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    if (carry && a.n < Big::kWords)
        a.w[a.n++] = static_cast<uint32_t>(carry);
}

void big_mul_pow10(Big &a, int k)
{
    static const uint32_t small[] = {1,      10,      100,      1000,     10000,
                                     100000, 1000000, 10000000, 100000000};
    for (; k >= 9; k -= 9)
        big_mul_small(a, 1000000000u);
    if (k > 0)
        big_mul_small(a, small[k]);
}

void big_shl(Big &a, int bits)
{
    if (a.n == 0 || bits <= 0)
        return;
    const int words = bits / 32;
    const int rest = bits % 32;
    int n = a.n + words + 1;
    if (n > Big::kWords)
        n = Big::kWords;
    for (int i = n - 1; i >= 0; --i) {
        const int src = i - words;
        uint32_t hi = (src >= 0 && src < a.n) ? a.w[src] : 0;
        uint32_t lo = (src - 1 >= 0 && src - 1 < a.n) ? a.w[src - 1] : 0;
        a.w[i] = rest ? (hi << rest) | (lo >> (32 - rest)) : hi;
    }
    a.n = n;
    while (a.n > 0 && a.w[a.n - 1] == 0)
        --a.n;
}

int big_cmp(const Big &a, const Big &b)
{
    if (a.n != b.n)
        return a.n < b.n ? -1 : 1;
    for (int i = a.n - 1; i >= 0; --i) {
        if (a.w[i] != b.w[i])
            return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
}

// a -= b, where a >= b.
void big_sub(Big &a, const Big &b)
{
    int64_t borrow = 0;
    for (int i = 0; i < a.n; ++i) {
        int64_t t = static_cast<int64_t>(a.w[i]) - (i < b.n ? b.w[i] : 0) - borrow;
        borrow = t < 0;
        a.w[i] = static_cast<uint32_t>(t + (borrow ? (int64_t(1) << 32) : 0));
    }
    while (a.n > 0 && a.w[a.n - 1] == 0)
        --a.n;
}

// value = mantissa * 2^exponent, mantissa an integer below 2^53.
struct Binary {
    uint64_t mantissa;
    int exponent;
    bool closer_below;  // the next lower double is half as far away
};

Binary decompose(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0)
        return {fraction, -1074, false};
    return {fraction | (uint64_t(1) << 52), biased - 1075, fraction == 0 && biased > 1};
}

// Does digits (17 of them, most significant first) x 10^(x - 17) read back
// as value? Round to nearest, ties to even.
bool reads_back(const char *digits, int x, double value)
{
    const Binary b = decompose(value);
    uint64_t d = 0;
    for (int i = 0; i < 17; ++i)
        d = d * 10 + static_cast<uint64_t>(digits[i] - '0');
    const int q = x - 17;

    // Everything times 4 so that the half-way points are integers.
    Big decimal, lo, hi;
    big_set(decimal, d);
    big_shl(decimal, 2);
    big_set(lo, 4 * b.mantissa - (b.closer_below ? 1 : 2));
    big_set(hi, 4 * b.mantissa + 2);
    if (q >= 0) {
        big_mul_pow10(decimal, q);
    } else {
        big_mul_pow10(lo, -q);
        big_mul_pow10(hi, -q);
    }
    if (b.exponent >= 0) {
        big_shl(lo, b.exponent);
        big_shl(hi, b.exponent);
    } else {
        big_shl(decimal, -b.exponent);
    }
    const int below = big_cmp(decimal, lo);
    const int above = big_cmp(decimal, hi);
    const bool even = (b.mantissa & 1) == 0;
    return (below > 0 || (below == 0 && even)) && (above < 0 || (above == 0 && even));
}

// The first 18 significant digits of value (> 0), truncated, into out; the
// result is the decimal exponent. guess is a near estimate of it.
int exact_digits(char *out, double value, int guess)
{
    const Binary b = decompose(value);
    int x = guess;
    Big num, den, limit;
    for (int tries = 0; tries < 8; ++tries) {
        const int s = 18 - x;
        big_set(num, b.mantissa);
        big_set(den, 1);
        if (b.exponent >= 0)
            big_shl(num, b.exponent);
        else
            big_shl(den, -b.exponent);
        if (s >= 0)
            big_mul_pow10(num, s);
        else
            big_mul_pow10(den, -s);
        limit = den;
        big_mul_pow10(limit, 18);
        if (big_cmp(num, limit) >= 0) {
            ++x;
            continue;
        }
        limit = den;
        big_mul_pow10(limit, 17);
        if (big_cmp(num, limit) < 0) {
            --x;
            continue;
        }
        break;
    }
    uint64_t quotient = 0;
    for (int bit = 60; bit >= 0; --bit) {
        Big shifted = den;
        big_shl(shifted, bit);
        if (big_cmp(num, shifted) >= 0) {
            big_sub(num, shifted);
            quotient |= uint64_t(1) << bit;
        }
    }
    for (int i = 17; i >= 0; --i) {
        out[i] = static_cast<char>('0' + quotient % 10);
        quotient /= 10;
    }
    out[18] = 0;
    return x;
}

// ---------------------------------------------------------------------------
// The scaled digit generator.

const int kSteps[3] = {100, 10, 1};
const double kBigThreshold[3] = {1e108, 1e18, 1e8};
const double kBigMultiplier[3] = {1e-100, 1e-10, 1e-1};
const double kSmallThreshold[3] = {1e-92, 0.01, 1.0};
const double kSmallMultiplier[3] = {1e100, 1e10, 10.0};
const int kMaxDigits = 17;
// Decimal numbers of up to 15 significant digits survive the trip through a
// double. Rounding at up to 14 digits is decided by a tie of at most 15, so
// there the scaled digits give the decimal reading of a value (0.95 rounds
// as 95...). Further out the digits are the binary value's own and are taken
// exactly.
const int kDecimalDigits = 14;

// The first 18 digits of the scaled expansion of value (>= 0) into raw;
// returns the decimal exponent.
int scaled_digits(char *raw, double value)
{
    int exponent = 0;
    if (value != 0) {
        if (value >= 1e8) {
            for (int i = 0; i < 3; ++i) {
                while (value >= kBigThreshold[i] && exponent <= 20000) {
                    value *= kBigMultiplier[i];
                    exponent += kSteps[i];
                }
            }
        } else if (value < 1.0) {
            for (int i = 0; i < 3; ++i) {
                while (value < kSmallThreshold[i] && exponent >= -20000) {
                    value *= kSmallMultiplier[i];
                    exponent -= kSteps[i];
                }
            }
        }
    }
    if (value >= 1e8)
        value = 99999999.0;
    uint32_t whole = static_cast<uint32_t>(value);
    double fraction = value - whole;
    int n = 0;
    char lead[10];
    int k = 0;
    while (whole) {
        lead[k++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    }
    while (k > 0)
        raw[n++] = lead[--k];
    exponent += n;
    while (n < kMaxDigits + 1) {
        fraction *= 1e8;
        uint32_t group = static_cast<uint32_t>(fraction);
        if (group > 99999999u)
            group = 99999999u;
        fraction -= group;
        for (uint32_t div = 10000000; div; div /= 10) {
            if (n < kMaxDigits + 1)
                raw[n] = static_cast<char>('0' + group / div % 10);
            ++n;
        }
    }
    raw[kMaxDigits + 1] = 0;
    return exponent;
}

// Rounds digits (NUL-terminated, at least n + 1 long, n >= 1) half up at
// position n and cuts it there. Returns 1 when the carry ran out of the
// first digit: digits is then "1" and zeros, n of them in all, or n + 1 with
// keep_extra (fixed style, where the value gained an integer digit).
int round_at(char *digits, int n, bool keep_extra)
{
    if (digits[n] < '5') {
        digits[n] = 0;
        return 0;
    }
    int i = n - 1;
    for (; i >= 0; --i) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            break;
        }
    }
    if (i >= 0) {
        digits[n] = 0;
        return 0;
    }
    digits[0] = '1';
    for (int j = 1; j <= n; ++j)
        digits[j] = '0';
    digits[keep_extra ? n + 1 : n] = 0;
    return 1;
}

// The decimal point of the current locale; "." when it reports none or an
// unreasonably long one.
const char *locale_point(size_t *length)
{
    const lconv *lc = localeconv();
    const char *point = lc ? lc->decimal_point : nullptr;
    size_t n = point ? strlen(point) : 0;
    if (n == 0 || n > 16) {
        point = ".";
        n = 1;
    }
    *length = n;
    return point;
}

inline char fold_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

inline void put(const gen_fmt_spec *spec, char ch)
{
    if (spec->sink)
        spec->sink(static_cast<unsigned char>(ch), spec->ctx);
}

void put_text_raw(const gen_fmt_spec *spec, const char *text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        put(spec, text[i]);
}

// count digits of the digit string from position start, '0' past its end.
void put_digits_at(const gen_fmt_spec *spec, const char *digits, int64_t length,
                   int64_t start, int64_t count)
{
    if (start < length)
        gen_fmt_put_digits(digits + start, count, spec->ctx, spec->sink);
    else
        gen_fmt_repeat(const_cast<gen_fmt_spec *>(spec), count, '0');
}

}  // namespace

int gen_float_digits(char *buffer, double value, int count, int fixed,
                     int /*ignored*/)
{
    buffer[0] = 0;
    if (!std::isfinite(value))
        return 0;
    value = std::fabs(value);

    char raw[kMaxDigits + 2];
    int exponent = scaled_digits(raw, value);
    const int64_t asked = count;
    int64_t n = fixed ? asked + exponent : asked;
    if (value != 0) {
        bool exact = n > kDecimalDigits;
        if (!exact) {
            // The 17-digit form of the scaled digits must read back as value.
            char check[kMaxDigits + 2];
            memcpy(check, raw, sizeof raw);
            const int check_exponent = exponent + round_at(check, kMaxDigits, false);
            exact = !reads_back(check, check_exponent, value);
        }
        if (exact) {
            exponent = exact_digits(raw, value, exponent);
            n = fixed ? asked + exponent : asked;
        }
    }
    if (n < 0)
        return exponent;
    // Beyond 17 digits nothing is known; round there rather than cut.
    if (n > kMaxDigits)
        n = kMaxDigits;
    memcpy(buffer, raw, sizeof raw);
    if (n == 0) {
        if (raw[0] >= '5') {
            buffer[0] = '1';
            buffer[1] = 0;
            return exponent + 1;
        }
        buffer[0] = 0;
        return exponent;
    }
    return exponent + round_at(buffer, static_cast<int>(n), fixed != 0);
}

void gen_fmt_put_digits(const char *digits, int64_t count, void *ctx,
                        gen_fmt_sink sink)
{
    if (!sink)
        return;
    int64_t i = 0;
    for (; i < count && digits[i]; ++i)
        sink(static_cast<unsigned char>(digits[i]), ctx);
    for (; i < count; ++i)
        sink('0', ctx);
}

bool gen_fmt_nan_inf(char *buffer, gen_fmt_spec *spec, double value)
{
    char *p = buffer;
    const bool nan = std::isnan(value);
    char sign = spec->sign;
    if (!nan && std::signbit(value))
        sign = '-';
    if (sign)
        *p++ = sign;
    *p = 0;
    if (!nan && !std::isinf(value))
        return false;
    const char *text = nan ? (is_upper(spec->conversion) ? "NAN" : "nan")
                           : (is_upper(spec->conversion) ? "INF" : "inf");
    memcpy(p, text, 4);
    return true;
}

int gen_fmt_hex_float(char *buffer, gen_fmt_spec *spec, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    int lead;
    int exponent;
    if (biased) {
        lead = 1;
        exponent = biased - 1023;
    } else if (fraction) {
        lead = 0;
        exponent = -1022;
    } else {
        lead = 0;
        exponent = 0;
    }

    const bool given = spec->precision != GEN_FMT_NO_PRECISION;
    const int64_t q = given ? spec->precision : 13;
    if (q < 13) {
        const int drop = static_cast<int>(4 * (13 - q));
        uint64_t kept = fraction >> drop;
        const uint64_t rest = fraction & ((uint64_t(1) << drop) - 1);
        const uint64_t half = uint64_t(1) << (drop - 1);
        const bool odd = q == 0 ? (lead & 1) != 0 : (kept & 1) != 0;
        if (rest > half || (rest == half && odd)) {
            ++kept;
            if (kept >> (4 * q)) {
                kept = 0;
                ++lead;
            }
        }
        fraction = kept << drop;
    }

    const char *digits = is_upper(spec->conversion) ? "0123456789ABCDEF"
                                                    : "0123456789abcdef";
    char *p = buffer + strlen(buffer);
    *p++ = static_cast<char>('0' + lead);
    size_t point_length;
    const char *point = locale_point(&point_length);
    char *point_at = nullptr;
    if (q > 0 || spec->alt) {
        point_at = p;
        memcpy(p, point, point_length);
        p += point_length;
    }
    const int shown = q < 13 ? static_cast<int>(q) : 13;
    for (int i = 0; i < shown; ++i)
        *p++ = digits[(fraction >> (48 - 4 * i)) & 15];
    if (!given) {
        while (point_at && p > point_at + point_length && p[-1] == '0')
            --p;
        if (point_at && p == point_at + point_length && !spec->alt)
            p = point_at;
    }
    spec->extra_zeros = (given && q > 13) ? static_cast<int32_t>(q - 13) : 0;
    *p++ = static_cast<char>(spec->conversion + 15);  // 'p' or 'P'
    *p++ = exponent < 0 ? '-' : '+';
    char number[8];
    char *end = number + sizeof number - 1;
    *end = 0;
    char *start = gen_fmt_decimal_digits(static_cast<uint64_t>(exponent < 0 ? -exponent : exponent), end);
    if (start == end)
        *--start = '0';
    size_t n = strlen(start);
    memcpy(p, start, n + 1);

    spec->conversion = static_cast<char>(spec->conversion + 23);  // 'x' or 'X'
    spec->alt = 1;
    spec->precision = GEN_FMT_NO_PRECISION;
    return gen_fmt_put_text(spec, buffer);
}

int gen_fmt_put_float(char *buffer, gen_fmt_spec *spec, double value)
{
    const size_t sign_length = strlen(buffer);
    const char conversion = spec->conversion;
    const char folded = fold_lower(conversion);
    const bool general = folded == 'g' || folded == 'h';
    const bool exponent_style = (conversion & 1) != 0;
    const int64_t p = spec->precision != GEN_FMT_NO_PRECISION ? spec->precision : 6;

    char *digits = buffer + sign_length;
    int64_t want = exponent_style ? p + 1 : p;
    if (want > INT_MAX)
        want = INT_MAX;
    const int x = gen_float_digits(digits, value, static_cast<int>(want),
                                   exponent_style ? 0 : 1, 0);
    const int64_t length = static_cast<int64_t>(strlen(digits));

    int64_t int_digits;
    int64_t lead_zeros = 0;
    int64_t frac_start;
    char exp_text[8];
    size_t exp_length = 0;
    if (exponent_style) {
        int_digits = 1;
        frac_start = 1;
        int e = value != 0 ? x - 1 : 0;
        exp_text[exp_length++] = static_cast<char>(conversion & 0x65);
        exp_text[exp_length++] = e < 0 ? '-' : '+';
        if (e < 0)
            e = -e;
        if (e >= 100)
            exp_text[exp_length++] = static_cast<char>('0' + e / 100);
        exp_text[exp_length++] = static_cast<char>('0' + e / 10 % 10);
        exp_text[exp_length++] = static_cast<char>('0' + e % 10);
    } else if (x <= 0) {
        int_digits = 0;
        lead_zeros = -static_cast<int64_t>(x) < p ? -static_cast<int64_t>(x) : p;
        frac_start = 0;
    } else {
        int_digits = x;
        frac_start = x;
    }
    int64_t frac_digits = p - lead_zeros;

    if (general && !spec->alt) {
        if (int_digits < kMaxDigits) {
            if (int_digits + frac_digits > kMaxDigits)
                frac_digits = kMaxDigits - int_digits;
            while (frac_digits > 0) {
                const int64_t pos = frac_start + frac_digits - 1;
                if (pos < length && digits[pos] != '0')
                    break;
                --frac_digits;
            }
        } else {
            frac_digits = 0;
        }
    }

    size_t point_length;
    const char *point = locale_point(&point_length);
    const bool with_point = frac_digits > 0 || lead_zeros > 0 || spec->alt;

    const int64_t total = static_cast<int64_t>(sign_length) +
                          (int_digits > 0 ? int_digits : 1) +
                          (with_point ? static_cast<int64_t>(point_length) : 0) +
                          lead_zeros + frac_digits + static_cast<int64_t>(exp_length);
    const int64_t field = total > spec->width ? total : spec->width;
    if (field > INT32_MAX)
        return -1;
    if (!spec->sink)
        return static_cast<int>(field);
    const int64_t pad = field - total;

    if (!spec->left && !spec->zero)
        gen_fmt_spaces(spec, pad);
    put_text_raw(spec, buffer, sign_length);
    if (spec->zero && !spec->left)
        gen_fmt_repeat(spec, pad, '0');
    if (int_digits > 0)
        put_digits_at(spec, digits, length, 0, int_digits);
    else
        put(spec, '0');
    if (with_point)
        put_text_raw(spec, point, point_length);
    gen_fmt_repeat(spec, lead_zeros, '0');
    put_digits_at(spec, digits, length, frac_start, frac_digits);
    put_text_raw(spec, exp_text, exp_length);
    if (spec->left)
        gen_fmt_spaces(spec, pad);
    return static_cast<int>(field);
}

int gen_fmt_float(gen_fmt_spec *spec, double value)
{
    char buffer[64];
    if (gen_fmt_nan_inf(buffer, spec, value)) {
        spec->precision = 0;
        spec->alt = 0;
        return gen_fmt_put_text(spec, buffer);
    }
    const char folded = fold_lower(spec->conversion);
    if (folded == 'a')
        return gen_fmt_hex_float(buffer, spec, value);
    if (folded == 'g') {
        int64_t p = spec->precision != GEN_FMT_NO_PRECISION ? spec->precision : 6;
        if (p == 0)
            p = 1;
        char digits[GEN_FLOAT_DIGITS_MAX];
        const int x = gen_float_digits(digits, value,
                                       p > INT_MAX ? INT_MAX : static_cast<int>(p), 0, 0);
        if (x >= -3 && x <= p) {
            int64_t precision = p - x;
            if (spec->alt && value == 0)
                --precision;
            spec->precision = static_cast<int32_t>(precision > INT32_MAX ? INT32_MAX : precision);
            spec->conversion = 'H';
        } else {
            spec->precision = static_cast<int32_t>(p - 1);
        }
    }
    return gen_fmt_put_float(buffer, spec, value);
}

int gen_fmt_float_arg(gen_fmt_spec *spec, va_list *ap)
{
    // On this host a long double is wider than the 8-byte double that "L"
    // stands for elsewhere; take it as passed and narrow it.
    double value = spec->long_double ? static_cast<double>(va_arg(*ap, long double))
                                     : va_arg(*ap, double);
    return gen_fmt_float(spec, value);
}
