/*
 * Formats printf-style text in pieces that go to a caller's write callback, with the arguments
 * fetched through callbacks too instead of a va_list. mt_vsprintf parses each directive into an
 * mt_spec, fetches the value through Callbacks and hands both to a put function. Those functions
 * build the text and pass it to mt_put_field, which pads it and returns the characters to count.
 * mt_format_with_writer takes a va_list instead and leaves the formatting to gen_vformat.
 * mt_hex_float_string shares the hexadecimal code but returns a string in memory.
 */
#include "base/mt_sprintf.h"

#include <clocale>
#include <cstring>

#include "base/genalloc.h"
#include "base/genfloat.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/gen_switch.h"

// The formatter's run-time switches: hexadecimal floating point ("%a"),
// "%F", and the corrected exponent forms. Read at every use.
GSWITCH_DECLARE(SupportHexFloatFormat, 1);
GSWITCH_DECLARE(SupportFloatF, 1);
GSWITCH_DECLARE(FixFloatExpFormat, 1);

namespace {

// Lower-case digits come first and upper-case ones second, so adding 16 to the table pointer
// switches the case.
const char kHexDigits[] = "0123456789abcdef0123456789ABCDEF";

// Fraction digits from this position of the digit string on are always '0'
// and go out as a separate run instead of into the text buffer.
constexpr int64_t kRunStart = 56;

// Digit counts asked of the generator beyond this give the same digits
// (it never produces more than 17), and keep its int arithmetic in range.
constexpr int64_t kGeneratorCountCap = 1000;

// Holds the longest decimal text: sign, 309 integer digits or up to 324
// leading fraction zeros, the decimal point and 56 digits.
constexpr size_t kFloatTextCap = 1024;

// State of one directive. A width or precision of -1 means none was given. The put functions
// overwrite precision, and the float code width too, so a spec is good for one value and must be
// set up afresh for the next.
struct mt_spec {
    int32_t width;
    int32_t precision;
    void *sink;
    mt_write_fn write;
    uint8_t zero;
    uint8_t left;
    uint8_t plus;
    uint8_t space;
    uint8_t alt;
    uint8_t is_string;
    uint8_t long_;
    // Set by "ll" and also by "L", so one flag serves both the integer and the floating
    // conversions.
    uint8_t long_long;
    uint8_t short_;
    char conversion;
};

// A fixed buffer that drops what does not fit instead of overrunning.
struct TextBuf {
    char *data;
    size_t cap;
    size_t len = 0;

    // Continues the NUL-terminated text already in buffer.
    TextBuf(char *buffer, size_t capacity) : data(buffer), cap(capacity), len(std::strlen(buffer)) {}
    // One byte is kept back for the terminator, so len stops at cap - 1 and data is a valid string
    // after each call, even when the character was dropped.
    void add(char c)
    {
        if (len + 1 < cap)
            data[len++] = c;
        data[len] = '\0';
    }
    void add(const char *s)
    {
        while (*s)
            add(*s++);
    }
};

// Empty pieces are swallowed here, so callers can pass a zero length without the writer being
// called.
void emit(mt_spec *spec, const char *text, size_t length)
{
    if (length)
        spec->write(spec->sink, text, length);
}

// count copies of c, in pieces.
void emit_repeat(mt_spec *spec, char c, int64_t count)
{
    static const char spaces[] = "                                                                ";
    static const char zeros[] = "0000000000000000000000000000000000000000000000000000000000000000";
    const char *chunk = c == '0' ? zeros : spaces;
    // The piece size is taken from spaces but is used for zeros as well, so the two strings must
    // stay equally long. A zero or negative count writes nothing.
    const int64_t piece = sizeof spaces - 1;
    while (count > 0) {
        int64_t n = count < piece ? count : piece;
        emit(spec, chunk, static_cast<size_t>(n));
        count -= n;
    }
}

// A field's text in three pieces: head, a run of '0's, tail. Integers use
// it for sign or "0x", precision zeros and digits; the hexadecimal floating
// text for its body, the zeros past 13 fraction digits and the exponent;
// everything else has only a head. So no precision needs a buffer.
struct FieldText {
    const char *head;
    int64_t head_len;
    int64_t zeros;
    const char *tail;
    int64_t tail_len;

    int64_t length() const { return head_len + zeros + tail_len; }
    char at(int64_t i) const
    {
        if (i < head_len)
            return head[i];
        if (i < head_len + zeros)
            return '0';
        return tail[i - head_len - zeros];
    }
    // Writes characters lo up to, but not including, hi, as if the three pieces were one string;
    // lo moves forward as each piece is used up. With head "-", three zeros and tail "42",
    // write(0, 1) gives "-" and write(1, 6) gives "00042". hi must not exceed length().
    void write(mt_spec *spec, int64_t lo, int64_t hi) const
    {
        if (lo < head_len) {
            int64_t end = hi < head_len ? hi : head_len;
            emit(spec, head + lo, static_cast<size_t>(end - lo));
            lo = end;
        }
        if (lo < hi && lo < head_len + zeros) {
            int64_t end = hi < head_len + zeros ? hi : head_len + zeros;
            emit_repeat(spec, '0', end - lo);
            lo = end;
        }
        if (lo < hi)
            emit(spec, tail + (lo - head_len - zeros), static_cast<size_t>(hi - lo));
    }
};

// Writes the text cut to precision and padded to width, and returns the larger of the width and
// the cut length. The cut suits strings ("%.3s" of "abcdef" gives "abc"); number callers must set
// precision to -1 first or lose digits.
int64_t mt_put_field(mt_spec *spec, const FieldText &text)
{
    int64_t n = text.length();
    if (spec->precision >= 0 && spec->precision < n)
        n = spec->precision;
    int64_t field = spec->width > n ? spec->width : n;
    int64_t pad = field - n;

    // Zero padding belongs between the sign or "0x" and the digits, so that prefix goes out first.
    // For 255 with "%#08x" the text is "0xff" and prefix is 2: "0x", four zeros, then "ff".
    // Strings skip this step, so one that starts with '-' gets its zeros in front.
    int64_t prefix = 0;
    if (spec->zero && !spec->is_string) {
        if (n > 0 && (text.at(0) == '-' || text.at(0) == '+' || text.at(0) == ' '))
            prefix = 1;
        if (n >= prefix + 2 && text.at(prefix) == '0' &&
            (text.at(prefix + 1) == 'x' || text.at(prefix + 1) == 'X'))
            prefix += 2;
    }
    char fill = spec->zero ? '0' : ' ';
    text.write(spec, 0, prefix);
    if (!spec->left)
        emit_repeat(spec, fill, pad);
    text.write(spec, prefix, n);
    if (spec->left)
        emit_repeat(spec, ' ', pad);
    return field;
}

// The length comes from strlen before precision is looked at, so the text must be NUL-terminated
// even when the format gives a precision. A null pointer prints as "(null)", subject to the same
// cut and padding.
int64_t mt_put_field(mt_spec *spec, const char *text)
{
    if (!text)
        text = "(null)";
    FieldText t{text, static_cast<int64_t>(std::strlen(text)), 0, "", 0};
    return mt_put_field(spec, t);
}

// Digits of value in decimal, right-aligned before end; returns their start.
char *decimal_digits(uint64_t value, char *end)
{
    char *p = end;
    // The loop runs at least once, so zero gives "0". No terminator is written; callers that need
    // a string put one at end beforehand.
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return p;
}

int64_t put_decimal(mt_spec *spec, uint64_t magnitude, const char *sign)
{
    char buf[32];
    char *end = buf + sizeof buf;
    char *digits = end;
    // Zero with an explicit precision of 0 has no digits at all, which leaves just the sign and
    // the padding.
    if (magnitude != 0 || spec->precision != 0)
        digits = decimal_digits(magnitude, end);
    int64_t ndigits = end - digits;
    // Precision is a minimum digit count here and becomes a run of zeros: -42 with "%.5d" has 2
    // digits, so 3 zeros, giving "-00042". It is then reset to -1, since mt_put_field would
    // otherwise cut those 6 characters to 5.
    int64_t zeros = spec->precision > ndigits ? spec->precision - ndigits : 0;
    spec->precision = -1;
    FieldText t{sign, static_cast<int64_t>(std::strlen(sign)), zeros, digits, ndigits};
    return mt_put_field(spec, t);
}

int64_t mt_put_signed(mt_spec *spec, int64_t value)
{
    // Unsigned negation also gives the magnitude of the most negative value.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // A plus flag wins over a space flag. The unsigned conversions ignore both flags.
    const char *sign = value < 0 ? "-" : spec->plus ? "+" : spec->space ? " " : "";
    return put_decimal(spec, magnitude, sign);
}

int64_t mt_put_unsigned(mt_spec *spec, uint64_t value)
{
    return put_decimal(spec, value, "");
}

// o, x and X.
int64_t mt_put_hex_octal(mt_spec *spec, uint64_t value)
{
    char buf[32];
    char *end = buf + sizeof buf;
    char *p = end;
    bool octal = spec->conversion == 'o';
    if (value != 0 || spec->precision != 0) {
        const char *table = kHexDigits + (spec->conversion == 'X' ? 16 : 0);
        unsigned shift = octal ? 3 : 4;
        uint64_t mask = octal ? 7 : 15;
        do {
            *--p = table[value & mask];
            value >>= shift;
        } while (value);
        // The leading '0' is added before the digits are counted, so it counts toward the
        // precision: 8 with "%#.3o" has "010" already and gets no further zero. The hexadecimal
        // "0x" stays outside the count because it goes into head.
        if (spec->alt && octal)
            *--p = '0';
    }
    int64_t ndigits = end - p;
    int64_t zeros = spec->precision > ndigits ? spec->precision - ndigits : 0;
    char head[3] = {0, 0, 0};
    if (spec->alt && !octal) {
        head[0] = '0';
        head[1] = spec->conversion;
    }
    spec->precision = -1;
    FieldText t{head, static_cast<int64_t>(std::strlen(head)), zeros, p, ndigits};
    return mt_put_field(spec, t);
}

uint64_t double_bits(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Same tests as the utility library's float classifiers (which this
// library may not call): NaN, and an infinity.
bool is_nan(double d)
{
    // The shift drops the sign bit, leaving the exponent on top. An exponent of all ones with an
    // empty fraction is exactly the constant, an infinity; any fraction bit makes the value
    // larger, a NaN.
    return (double_bits(d) << 1) > 0xFFE0000000000000ull;
}

bool is_inf(double d)
{
    return (double_bits(d) << 1) == 0xFFE0000000000000ull;
}

char sign_char(const mt_spec *spec, double value)
{
    // The two tests differ on special values. The comparison gives negative zero no minus and a
    // NaN always one, since no comparison with a NaN holds; the other test follows the sign bit.
    bool negative = GSWITCH(FixFloatExpFormat) ? !(value >= 0.0)
                                                 : (double_bits(value) >> 63) != 0;
    if (negative)
        return '-';
    if (spec->plus)
        return '+';
    if (spec->space)
        return ' ';
    return 0;
}

// Puts the sign and, for a NaN or an infinity, "nan" or "inf" into buffer
// (at least 5 bytes); answers whether the value was one of those.
bool mt_nan_inf_text(const mt_spec *spec, char *buffer, double value)
{
    char *p = buffer;
    char sign = sign_char(spec, value);
    if (sign)
        *p++ = sign;
    *p = '\0';
    if (is_nan(value)) {
        std::strcpy(p, "nan");
        return true;
    }
    if (is_inf(value)) {
        std::strcpy(p, "inf");
        return true;
    }
    return false;
}

// The locale's decimal point, cut to a sane length.
void decimal_point(char out[16])
{
    const struct lconv *lc = std::localeconv();
    const char *point = lc && lc->decimal_point ? lc->decimal_point : ".";
    size_t n = std::strlen(point);
    if (n > 15)
        n = 15;
    std::memcpy(out, point, n);
    out[n] = '\0';
}

int64_t put_nan_inf(mt_spec *spec, const char *text)
{
    spec->precision = -1;
    return mt_put_field(spec, text);
}

bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// e, E, f, F and both styles of g. general: apply g's trimming.
int64_t mt_put_float(mt_spec *spec, double value, bool exp_style, bool general)
{
    char storage[kFloatTextCap];
    if (mt_nan_inf_text(spec, storage, value))
        return put_nan_inf(spec, storage);
    // For a finite value storage already holds the sign, or an empty string, from mt_nan_inf_text.
    // TextBuf appends after it, so that call has to come first.
    TextBuf text(storage, sizeof storage);

    int64_t P = spec->precision < 0 ? 6 : spec->precision;
    // Exponent style counts significant digits, one before the point and P after it; fixed style
    // counts places after the point.
    int64_t count = exp_style ? P + 1 : P;
    if (count > kGeneratorCountCap)
        count = kGeneratorCountCap;
    char digits[GEN_FLOAT_DIGITS_MAX + 8];
    int X = gen_float_digits(digits, value, static_cast<int>(count), exp_style ? 0 : 1, 0);
    int64_t ndigits = static_cast<int64_t>(std::strlen(digits));
    // Positions outside the digit string read as '0', which supplies both leading and trailing
    // zeros. For 0.05 with "%.2f" the digits are "5" and X is -1, so fraction digits 0 and 1 read
    // positions -1 and 0 and give "05".
    auto digit = [&](int64_t pos) { return pos >= 0 && pos < ndigits ? digits[pos] : '0'; };

    char point[16];
    decimal_point(point);
    bool has_point = P > 0 || spec->alt;
    size_t fraction_start = 0;
    int64_t run = 0;

    if (exp_style) {
        text.add(digit(0));
        if (has_point) {
            text.add(point);
            fraction_start = text.len;
        }
        // Digit string positions 1 .. P.
        int64_t in_text = P < kRunStart - 1 ? P : kRunStart - 1;
        for (int64_t pos = 1; pos <= in_text; ++pos)
            text.add(digit(pos));
        run = P - in_text;
    } else {
        if (X <= 0) {
            text.add('0');
        } else {
            for (int64_t pos = 0; pos < X; ++pos)
                text.add(digit(pos));
        }
        if (has_point) {
            text.add(point);
            fraction_start = text.len;
        }
        // Fraction digit k stands at position X + k of the digit string
        // (negative positions are the leading zeros of a small value).
        int64_t in_text = kRunStart - X;
        if (in_text < 0)
            in_text = 0;
        if (in_text > P)
            in_text = P;
        for (int64_t k = 0; k < in_text; ++k)
            text.add(digit(X + k));
        run = P - in_text;
    }

    if (general && !spec->alt) {
        // Trailing zeros go first, then the point if no fraction is left: "1.50000" becomes "1.5"
        // and "2.00000" becomes "2". Without a point nothing may be trimmed, or 100000 would lose
        // its integer zeros. The run holds only zeros, so it is dropped whole.
        if (has_point) {
            while (text.len > fraction_start && text.data[text.len - 1] == '0')
                --text.len;
            if (text.len == fraction_start)
                text.len = fraction_start - std::strlen(point);
            text.data[text.len] = '\0';
        }
        run = 0;
    }

    char exp_text[16] = "";
    if (exp_style) {
        // X is the position of the decimal point in the digit string, one more than the exponent
        // of d.ddd form. Zero has no meaningful position and is given exponent 0.
        int exponent = value != 0 ? X - 1 : 0;
        char *p = exp_text;
        *p++ = is_upper(spec->conversion) ? 'E' : 'e';
        *p++ = exponent < 0 ? '-' : '+';
        unsigned magnitude = exponent < 0 ? 0u - static_cast<unsigned>(exponent)
                                          : static_cast<unsigned>(exponent);
        char num[12];
        char *end = num + sizeof num - 1;
        *end = '\0';
        char *d = decimal_digits(magnitude, end);
        // The exponent has at least two digits: 5 is written "e+05" and 100 "e+100".
        if (end - d < 2)
            *p++ = '0';
        std::strcpy(p, d);
    }
    int64_t exp_len = static_cast<int64_t>(std::strlen(exp_text));

    // The number goes out as text, run and exponent, and the width covers all three, so the later
    // parts are taken off before the text is padded. For 1.5 with "%12.2e" the exponent takes 4,
    // and "1.50" is right-aligned in the remaining 8.
    int64_t width = spec->width;
    if (run > 0)
        width = width - run > 0 ? width - run : 0;
    if (exp_len > 0)
        width = width - exp_len > 0 ? width - exp_len : 0;
    if (GSWITCH(FixFloatExpFormat) && spec->left && (run > 0 || exp_len > 0))
        width = -1;

    spec->precision = -1;
    spec->width = static_cast<int32_t>(width);
    int64_t total = mt_put_field(spec, text.data);
    if (GSWITCH(FixFloatExpFormat))
        spec->width = -1;
    for (int64_t i = 0; i < run; ++i)
        emit(spec, "0", 1);
    total += run;
    if (exp_len > 0)
        total += mt_put_field(spec, exp_text);
    return total;
}

int64_t mt_put_general_float(mt_spec *spec, double value)
{
    char storage[8];
    if (mt_nan_inf_text(spec, storage, value))
        return put_nan_inf(spec, storage);
    // Here precision counts significant digits, and an explicit 0 is treated as 1.
    int64_t P = spec->precision < 0 ? 6 : spec->precision == 0 ? 1 : spec->precision;
    char digits[GEN_FLOAT_DIGITS_MAX + 8];
    int64_t count = P > kGeneratorCountCap ? kGeneratorCountCap : P;
    // This first conversion serves only to find X after rounding to P digits; mt_put_float
    // generates the digits again. The rounding matters: 999999.7 with "%g" rounds up to 1000000,
    // so X is 7 rather than 6 and the result is "1e+06".
    int64_t X = gen_float_digits(digits, value, static_cast<int>(count), 0, 0);
    // Fixed style covers exponents from -4 to P - 1. For 0.0001 with P = 6, X is -3, so 9 fraction
    // digits are asked for, which keeps 6 significant ones before trimming.
    bool fixed = X >= -3 && X <= P;
    int64_t precision = fixed ? P - X : P - 1;
    // A huge P with a negative X gives P - X above the int32_t range.
    if (precision > INT32_MAX)
        precision = INT32_MAX;
    spec->precision = static_cast<int32_t>(precision);
    return mt_put_float(spec, value, !fixed, true);
}

// The parts of the a/A text: head = sign, "0x", leading digit, point and
// up to 13 fraction digits; then extra_zeros '0's; tail = "p", sign and
// exponent. head needs 48 bytes and tail 16.
void hex_float_parts(const mt_spec *spec, double value, char *head, int64_t *extra_zeros,
                     char *tail)
{
    uint64_t bits = double_bits(value);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((1ull << 52) - 1);
    uint64_t lead;
    int exponent;
    // A normal number has an implied leading 1. A subnormal has a leading 0 and the fixed exponent
    // -1022, and zero is written with exponent 0.
    if (biased != 0) {
        lead = 1;
        exponent = biased - 1023;
    } else {
        lead = 0;
        exponent = fraction ? -1022 : 0;
    }

    bool upper = is_upper(spec->conversion);
    int64_t Q = spec->precision < 0 ? 13 : spec->precision;
    int shown = Q < 13 ? static_cast<int>(Q) : 13;
    if (Q < 13) {
        // Round the whole mantissa (leading digit included, so that a tie
        // looks at its parity) to Q hexadecimal places, ties to even.
        uint64_t mantissa = (lead << 52) | fraction;
        unsigned shift = 4u * static_cast<unsigned>(13 - Q);
        uint64_t kept = mantissa >> shift;
        uint64_t rest = mantissa & ((1ull << shift) - 1);
        uint64_t half = 1ull << (shift - 1);
        // A carry may run into the leading digit, which is then 2 while the exponent stays as it
        // was. 1.96875 is 1.f8 in hexadecimal; with one place kept is 0x1f and rest is exactly
        // half, so the odd kept becomes 0x20 and the text is "0x2.0p+0".
        if (rest > half || (rest == half && (kept & 1)))
            ++kept;
        lead = kept >> (4 * Q);
        fraction = (kept & ((1ull << (4 * Q)) - 1)) << shift;
    }

    char frac[16];
    const char *table = kHexDigits + (upper ? 16 : 0);
    for (int i = 0; i < 13; ++i)
        frac[i] = table[(fraction >> (48 - 4 * i)) & 15];
    frac[shown] = '\0';
    *extra_zeros = Q > 13 ? Q - 13 : 0;
    // With no precision given, all 13 digits are exact, so trailing zeros are removed to leave the
    // shortest exact fraction; 1.5 gives "0x1.8p+0".
    if (spec->precision < 0) {
        int n = shown;
        while (n > 0 && frac[n - 1] == '0')
            --n;
        frac[n] = '\0';
        shown = n;
    }

    char *p = head;
    if (!(value >= 0.0))
        *p++ = '-';
    else if (spec->plus)
        *p++ = '+';
    else if (spec->space)
        *p++ = ' ';
    *p++ = '0';
    *p++ = upper ? 'X' : 'x';
    *p++ = table[lead];
    // Without a precision the point goes with the last fraction digit
    // unless '#' keeps it.
    bool has_point = spec->precision < 0 ? shown > 0 || spec->alt : Q > 0 || spec->alt;
    if (has_point) {
        char point[16];
        decimal_point(point);
        std::strcpy(p, point);
        p += std::strlen(point);
    }
    std::strcpy(p, frac);

    char *t = tail;
    *t++ = upper ? 'P' : 'p';
    *t++ = exponent < 0 ? '-' : '+';
    unsigned magnitude = exponent < 0 ? 0u - static_cast<unsigned>(exponent)
                                      : static_cast<unsigned>(exponent);
    char num[12];
    char *end = num + sizeof num - 1;
    *end = '\0';
    std::strcpy(t, decimal_digits(magnitude, end));
}

char *mt_hex_float_text(const mt_spec *spec, double value)
{
    char head[48];
    char tail[16];
    int64_t zeros;
    hex_float_parts(spec, value, head, &zeros, tail);
    size_t head_len = std::strlen(head);
    size_t tail_len = std::strlen(tail);
    size_t total = head_len + static_cast<size_t>(zeros) + tail_len;
    // No terminator is written below: the block is one byte longer than the text and must arrive
    // zeroed. It is handed to the caller.
    char *text = static_cast<char *>(gen_calloc_hook(total + 1, 1));
    std::memcpy(text, head, head_len);
    std::memset(text + head_len, '0', static_cast<size_t>(zeros));
    std::memcpy(text + head_len + zeros, tail, tail_len);
    return text;
}

int64_t mt_put_hex_float(mt_spec *spec, double value)
{
    char storage[8];
    if (mt_nan_inf_text(spec, storage, value))
        return put_nan_inf(spec, storage);
    // Written in parts rather than through mt_hex_float_text, so that a
    // large precision from the format does not become one large block.
    char head[48];
    char tail[16];
    int64_t zeros;
    hex_float_parts(spec, value, head, &zeros, tail);
    spec->precision = -1;
    FieldText t{head, static_cast<int64_t>(std::strlen(head)), zeros, tail,
                static_cast<int64_t>(std::strlen(tail))};
    return mt_put_field(spec, t);
}

// Accumulates decimal digits, saturating instead of overflowing.
int32_t read_number(const char **p)
{
    int64_t value = 0;
    while (**p >= '0' && **p <= '9') {
        value = value * 10 + (**p - '0');
        if (value > INT32_MAX)
            value = INT32_MAX;
        ++*p;
    }
    return static_cast<int32_t>(value);
}

struct Callbacks {
    void *args;
    mt_size_of_kind_fn size_of_kind;
    mt_get_int_fn get_int;
    mt_get_uint_fn get_uint;
    mt_get_int64_fn get_int64;
    mt_get_uint64_fn get_uint64;
    mt_get_double_fn get_double;
    mt_get_long_double_fn get_long_double;
    mt_get_string_fn get_string;
    mt_free_string_fn free_string;

    // A length modifier counts only when int is narrower than 8 bytes and long or long long has 8.
    // Otherwise it has no effect and the plain int callbacks are used.
    bool wide_longs(const mt_spec &spec) const
    {
        if (!spec.long_ && !spec.long_long)
            return false;
        return size_of_kind(args, MT_KIND_INT) < 8 &&
               (size_of_kind(args, MT_KIND_LONG) == 8 ||
                size_of_kind(args, MT_KIND_LONG_LONG) == 8);
    }
    int64_t fetch_signed(const mt_spec &spec) const
    {
        bool wide = wide_longs(spec);
        int64_t v;
        if (spec.long_ && wide)
            v = get_int64(args, MT_KIND_LONG);
        else if (spec.long_long && wide)
            v = get_int64(args, MT_KIND_LONG_LONG);
        else
            v = get_int(args, MT_KIND_INT);
        // The value is fetched as an int and then cut to 16 bits: 40000 prints as -25536 with
        // "%hd" and as 40000 with "%hu".
        if (spec.short_)
            v = static_cast<int16_t>(v);
        return v;
    }
    uint64_t fetch_unsigned(const mt_spec &spec) const
    {
        bool wide = wide_longs(spec);
        uint64_t v;
        if (spec.long_ && wide)
            v = get_uint64(args, MT_KIND_ULONG);
        else if (spec.long_long && wide)
            v = get_uint64(args, MT_KIND_ULONG_LONG);
        else
            v = get_uint(args, MT_KIND_UINT);
        if (spec.short_)
            v &= 0xFFFF;
        return v;
    }
    uint64_t fetch_pointer() const
    {
        if (size_of_kind(args, MT_KIND_POINTER) == 8)
            return get_uint64(args, MT_KIND_POINTER);
        return get_uint(args, MT_KIND_POINTER);
    }
    double fetch_double(const mt_spec &spec) const
    {
        if (spec.long_long)
            return get_long_double(args, MT_KIND_LONG_DOUBLE);
        return get_double(args, MT_KIND_DOUBLE);
    }
};

// Serves "%c" and also prints the letter of a directive that is not carried out, so width and
// flags apply there too.
int64_t put_char_text(mt_spec *spec, char c)
{
    char text[2] = {c, '\0'};
    return mt_put_field(spec, text);
}

// gen_vformat's sink takes one character and a context, which leaves no place for the write
// callback, so it is kept here during the call. mt_format_with_writer calls must therefore not
// nest or overlap between threads.
mt_write_fn mt_writer;

void mt_char_sink(int ch, void *ctx)
{
    char c = static_cast<char>(ch);
    mt_writer(ctx, &c, 1);
}

}  // namespace

int64_t mt_vsprintf(const char *format, void *sink, void *args, mt_write_fn write,
                    mt_size_of_kind_fn size_of_kind, mt_get_int_fn get_int,
                    mt_get_uint_fn get_uint, mt_get_int64_fn get_int64,
                    mt_get_uint64_fn get_uint64, mt_get_double_fn get_double,
                    mt_get_long_double_fn get_long_double,
                    mt_get_string_fn get_string, mt_free_string_fn free_string)
{
    const Callbacks cb{args, size_of_kind, get_int, get_uint, get_int64, get_uint64,
                       get_double, get_long_double, get_string, free_string};
    if (!format)
        format = "(null)";
    int64_t count = 0;
    const char *p = format;
    while (*p) {
        const char *run = p;
        while (*p && *p != '%')
            ++p;
        if (p > run) {
            write(sink, run, static_cast<size_t>(p - run));
            count += p - run;
        }
        if (!*p)
            break;
        ++p;  // '%'

        mt_spec spec{};
        spec.width = -1;
        spec.precision = -1;
        spec.sink = sink;
        spec.write = write;

        for (;; ++p) {
            if (*p == '-')
                spec.left = 1;
            else if (*p == '+')
                spec.plus = 1;
            else if (*p == '0')
                spec.zero = 1;
            else if (*p == ' ')
                spec.space = 1;
            else if (*p == '#')
                spec.alt = 1;
            else
                break;
        }
        if (*p == '*') {
            ++p;
            // Held in 64 bits so that the most negative int can be negated; the result is then
            // capped at INT32_MAX.
            int64_t w = cb.get_int(args, MT_KIND_INT);
            if (w < 0) {
                spec.left = 1;
                w = -w;
            }
            spec.width = static_cast<int32_t>(w > INT32_MAX ? INT32_MAX : w);
        } else if (*p >= '0' && *p <= '9') {
            spec.width = read_number(&p);
        }
        bool had_dot = false;
        if (*p == '.') {
            had_dot = true;
            ++p;
            if (*p == '*') {
                ++p;
                int32_t v = cb.get_int(args, MT_KIND_INT);
                // A negative precision argument counts as none given, so the conversion's default
                // applies.
                spec.precision = v < 0 ? -1 : v;
            } else {
                spec.precision = read_number(&p);
            }
        }
        // Blanks may stand before the length modifier. At this point they are skipped and do not
        // set the space flag.
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == 'l') {
            ++p;
            if (*p == 'l') {
                ++p;
                spec.long_long = 1;
            } else {
                spec.long_ = 1;
            }
        } else if (*p == 'L') {
            ++p;
            spec.long_long = 1;
        } else if (*p == 'h') {
            ++p;
            spec.short_ = 1;
        }
        // A format that ends inside a directive prints nothing for it.
        if (!*p)
            break;
        spec.conversion = *p++;

        switch (spec.conversion) {
        case 'd':
        case 'i':
            // A precision cancels zero padding for integers: 5 with "%08.3d" gives five spaces and
            // "005". This must happen here, because the put function resets precision before
            // mt_put_field chooses the fill.
            if (had_dot)
                spec.zero = 0;
            count += mt_put_signed(&spec, cb.fetch_signed(spec));
            break;
        // Like 'd', except that the zero flag survives a precision: 5 with "%08.3r" gives
        // "00000005".
        case 'r':
        case 'R':
            count += mt_put_signed(&spec, cb.fetch_signed(spec));
            break;
        case 'u':
            if (had_dot)
                spec.zero = 0;
            count += mt_put_unsigned(&spec, cb.fetch_unsigned(spec));
            break;
        case 'o':
        case 'x':
        case 'X':
            if (had_dot)
                spec.zero = 0;
            count += mt_put_hex_octal(&spec, cb.fetch_unsigned(spec));
            break;
        case 'p':
        case 'P':
            // Pointers print as plain hexadecimal, with "0x" only when '#' is given.
            spec.conversion = spec.conversion == 'p' ? 'x' : 'X';
            count += mt_put_hex_octal(&spec, cb.fetch_pointer());
            break;
        case 'c':
            count += put_char_text(&spec, static_cast<char>(cb.get_int(args, MT_KIND_INT)));
            break;
        case 's': {
            char *text = cb.get_string(args);
            spec.is_string = 1;
            count += mt_put_field(&spec, text);
            // The string is released only after it has been written. The callback is optional and
            // is also called when get_string gave NULL.
            if (cb.free_string)
                cb.free_string(text);
            break;
        }
        case 'F':
            // With the switch off the letter is printed and no argument is fetched, so the next
            // directive receives the one meant for this.
            if (!GSWITCH(SupportFloatF)) {
                count += put_char_text(&spec, 'F');
                break;
            }
            count += mt_put_float(&spec, cb.fetch_double(spec), false, false);
            break;
        case 'f':
            count += mt_put_float(&spec, cb.fetch_double(spec), false, false);
            break;
        case 'e':
        case 'E':
            count += mt_put_float(&spec, cb.fetch_double(spec), true, false);
            break;
        case 'g':
        case 'G':
            count += mt_put_general_float(&spec, cb.fetch_double(spec));
            break;
        case 'a':
        case 'A':
            if (!GSWITCH(SupportHexFloatFormat)) {
                count += put_char_text(&spec, spec.conversion);
                break;
            }
            count += mt_put_hex_float(&spec, cb.fetch_double(spec));
            break;
        case 'n':
            // The argument is fetched and dropped, nothing is stored through it, and count stays
            // as it is.
            cb.get_uint(args, MT_KIND_POINTER);
            gen_error("%%n format is not supported");
            break;
        default:
            // Unknown letters print as themselves without taking an argument. "%%" is handled here
            // as well.
            count += put_char_text(&spec, spec.conversion);
            break;
        }
    }
    return count;
}

char *mt_hex_float_string(double value, char conversion, int32_t width, int32_t precision,
                          bool space)
{
    // The sink and writer stay null, which works because mt_hex_float_text builds its result in
    // memory and never calls emit.
    mt_spec spec{};
    spec.width = width;
    spec.precision = precision < 0 ? -1 : precision;
    spec.space = space;
    spec.conversion = conversion;
    return mt_hex_float_text(&spec, value);
}

int32_t mt_format_with_writer(const char *format, va_list ap, void *sink, mt_write_fn write)
{
    mt_writer = write;
    int32_t n = gen_vformat(sink, mt_char_sink, format, ap);
    mt_writer = nullptr;
    return n;
}
