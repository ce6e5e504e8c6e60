/*
 * Stateless scanners over NUL-terminated text, resting on a table of character classes built at
 * compile time. Finding the end of a token and copying or parsing it rest on the same scan, so
 * both agree on where it stops. Numbers go through gen_strtoull, and quoted text through one
 * bounded decoder whose escapes ut_escape_letter and ut_quote mirror in the other direction. The
 * floating-point tests at the end work on raw bit patterns.
 */
#include "utility/ut_scan.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/gendescset.h"
#include "base/gennumber.h"

namespace {

// Class bits; bytes of 0x80 and above belong to no class.
enum : uint8_t {
    C_BLANK = 1,
    C_IDENT_START = 2,
    C_IDENT = 4,
    C_WORD_START = 8,
    C_WORD = 16,
    C_DIGIT = 32,
};

struct ClassTable {
    uint8_t bits[256];
    // Zero-initialised first, so the ORs start from nothing and bytes of 0x80 and above, which the
    // loop does not reach, stay without a class. NUL has no class either, which is what stops the
    // class-driven loops at the end of the string.
    constexpr ClassTable() : bits()
    {
        bits[(uint8_t)' '] = bits[(uint8_t)'\t'] = C_BLANK;
        for (int c = 0; c < 128; ++c) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            bool digit = c >= '0' && c <= '9';
            if (letter || c == '_')
                bits[c] |= C_IDENT_START;
            if (letter || digit || c == '_')
                bits[c] |= C_IDENT | C_WORD_START | C_WORD;
            if (digit)
                bits[c] |= C_DIGIT;
        }
        bits[(uint8_t)'"'] |= C_WORD_START;
        bits[(uint8_t)'/'] |= C_WORD;
    }
};

constexpr ClassTable kClasses;

// Takes an int, so a value outside 0 to 255 must be refused instead of wrapped: 321 is looked up
// as 65 ('A'), but the comparison of 321 with 65 then makes the result false.
inline bool has_class(int c, uint8_t bit)
{
    return (kClasses.bits[static_cast<unsigned char>(c)] & bit) != 0 &&
           c == static_cast<int>(static_cast<unsigned char>(c));
}

inline bool in_class(char c, uint8_t bit)
{
    return (kClasses.bits[static_cast<unsigned char>(c)] & bit) != 0;
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

uint64_t scan_ull(const char *s, const char **end, int base)
{
    char *e;
    uint64_t value = gen_strtoull(s, &e, base);
    if (end)
        *end = e;
    return value;
}

// Writes the decoding of the quoted string at src (at its opening quote)
// into dst, at most cap - 1 bytes plus the terminator.
void unescape_bounded(char *dst, const char *src, size_t cap)
{
    if (cap == 0)
        return;
    const char *s = src + 1;
    size_t out = 0;
    const size_t max = cap - 1;
    // Each turn reads at least as many bytes as it writes, so the output never overtakes the input
    // and dst may be src.
    while (out < max) {
        int len = gen_mblen(s);
        if (len >= 2) {
            // A multibyte character is copied whole or not at all, so a full buffer does not end
            // in half of one.
            if (out + static_cast<size_t>(len) > max)
                break;
            std::memmove(dst + out, s, static_cast<size_t>(len));
            out += static_cast<size_t>(len);
            s += len;
            continue;
        }
        char c = *s;
        if (c == '\0' || c == '"')
            break;
        // A backslash just before the terminator stands for itself; taking it as an escape would
        // read past the end.
        if (c != '\\' || s[1] == '\0') {
            dst[out++] = c;
            ++s;
            continue;
        }
        char e = s[1];
        s += 2;
        int value;
        switch (e) {
        case 'a': value = 7; break;
        case 'b': value = 8; break;
        case 'f': value = 12; break;
        case 'n': value = 10; break;
        case 'r': value = 13; break;
        case 't': value = 9; break;
        case 'v': value = 11; break;
        // The first digit stops at 3 so that three octal digits fit a byte: \377 is 255, and \101
        // gives 1, then 8, then 65. A backslash before 4 to 7 yields the digit itself.
        case '0': case '1': case '2': case '3':
            value = e - '0';
            for (int i = 0; i < 2 && *s >= '0' && *s <= '7'; ++i)
                value = value * 8 + (*s++ - '0');
            break;
        case 'x':
            value = 0;
            for (int i = 0; i < 2; ++i) {
                int d = digit_value(*s);
                if (d > 15)
                    break;
                value = value * 16 + d;
                ++s;
            }
            break;
        default:
            value = static_cast<unsigned char>(e);
            break;
        }
        dst[out++] = static_cast<char>(value);
    }
    dst[out] = '\0';
}

char *copy_range(const char *begin, const char *end)
{
    // The extra byte is not written here; it is the terminator and relies on the allocation being
    // zeroed.
    size_t n = static_cast<size_t>(end - begin);
    char *copy = static_cast<char *>(gen_calloc_hook(n + 1, 1));
    if (n)
        std::memcpy(copy, begin, n);
    return copy;
}

}  // namespace

const char *ut_skip_blanks(const char *p)
{
    while (in_class(*p, C_BLANK))
        ++p;
    return p;
}

const char *ut_trim_end(const char *p)
{
    const char *end = p + std::strlen(p);
    while (end > p && in_class(end[-1], C_BLANK))
        --end;
    return end;
}

const char *ut_comment_start(const char *p)
{
    if (!p)
        return nullptr;
    // Holds the character that opened the current quotes, so the other kind is plain text inside.
    // In a "#" # b the first '#' is skipped, the second is at index 6, and backing over the blank
    // returns p + 5.
    char quote = 0;
    const char *s = p;
    for (; *s; ++s) {
        char c = *s;
        if (quote) {
            if (c == '\\') {
                // Returns the terminator at once; skipping a next character that is not there
                // would carry the loop beyond it.
                if (s[1] == '\0')
                    return s + 1;
                ++s;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            while (s > p && in_class(s[-1], C_BLANK))
                --s;
            return s;
        }
    }
    return s;
}

bool ut_is_word_start(int c)
{
    return has_class(c, C_WORD_START);
}

// Does not check the word-start class, so text beginning with '/' is scanned as a word too. Inside
// quotes a backslash has no special meaning, unlike in ut_scan_quoted.
const char *ut_scan_word(const char *p)
{
    if (*p == '"') {
        const char *s = p + 1;
        while (*s && *s != '"' && *s != '\n')
            ++s;
        return *s == '"' ? s + 1 : s;
    }
    while (in_class(*p, C_WORD))
        ++p;
    return p;
}

char *ut_extract_word(const char *p, const char **end)
{
    const char *e = ut_scan_word(p);
    if (end)
        *end = e;
    if (*p == '"') {
        // For a lone opening quote e is p + 1, and e[-1] is that same quote; the first test keeps
        // it from being taken for the closing one.
        const char *stop = (e > p + 1 && e[-1] == '"') ? e - 1 : e;
        return copy_range(p + 1, stop);
    }
    return copy_range(p, e);
}

bool ut_is_ident_start(int c)
{
    return has_class(c, C_IDENT_START);
}

const char *ut_scan_ident(const char *p)
{
    if (!in_class(*p, C_IDENT_START))
        return p;
    while (in_class(*p, C_IDENT))
        ++p;
    return p;
}

char *ut_extract_ident(const char *p, const char **end)
{
    const char *e = ut_scan_ident(p);
    if (end)
        *end = e;
    return copy_range(p, e);
}

bool ut_is_quote(int c)
{
    return c == '"';
}

const char *ut_scan_quoted(const char *p)
{
    if (*p != '"')
        return p;
    const char *s = p + 1;
    for (; *s; ++s) {
        if (*s == '"')
            return s + 1;
        if (*s == '\\' && s[1] != '\0')
            ++s;
    }
    return s;
}

char *ut_extract_quoted(const char *p, const char **end)
{
    const char *e = ut_scan_quoted(p);
    if (end)
        *end = e;
    if (e == p)
        return nullptr;
    // The opening quote is not stored, which leaves its byte for the terminator: "ab" gives a size
    // of 4, an unterminated "ab gives 3, and both have room for ab and the NUL.
    size_t size = static_cast<size_t>(e - p);
    char *out = static_cast<char *>(gen_calloc_hook(size, 1));
    // Bounded by the scanned length: the decoder and the scanner could
    // disagree on where the string ends in a multibyte locale.
    unescape_bounded(out, p, size);
    return out;
}

bool ut_is_digit(int c)
{
    return has_class(c, C_DIGIT);
}

const char *ut_scan_number(const char *p)
{
    const char *end;
    scan_ull(p, &end, 0);
    return end;
}

uint64_t ut_parse_number(const char *p, const char **end)
{
    const char *e;
    uint64_t value = scan_ull(p, &e, 0);
    if (end)
        *end = e;
    return value;
}

const char *ut_scan_hex(const char *p)
{
    const char *end;
    scan_ull(p, &end, 16);
    return end;
}

uint64_t ut_parse_hex(const char *p, const char **end)
{
    const char *e;
    uint64_t value = scan_ull(p, &e, 16);
    if (end)
        *end = e;
    return value;
}

const char *ut_skip_sized_number(const char *p)
{
    const char *end;
    ut_parse_sized_number(p, &end);
    return end;
}

// 4K gives 4 << 10 = 4096; bits shifted past the 64th are lost. A lower-case letter is not a
// suffix, so *end stays on it.
uint64_t ut_parse_sized_number(const char *p, const char **end)
{
    const char *e;
    uint64_t value = scan_ull(p, &e, 0);
    switch (*e) {
    case 'K': value <<= 10; ++e; break;
    case 'M': value <<= 20; ++e; break;
    case 'G': value <<= 30; ++e; break;
    default: break;
    }
    if (end)
        *end = e;
    return value;
}

int ut_escape_letter(int c)
{
    switch (c) {
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    // Written as a backslash and the raw byte, which the decoder's default case returns unchanged.
    case 1: case 2: case 3: return c;
    default: return 0;
    }
}

void ut_unescape(char *dst, const char *src)
{
    // Decoding never lengthens the text, so an unbounded decode is safe in
    // place and into any buffer as long as the source.
    unescape_bounded(dst, src, SIZE_MAX);
}

char *ut_quote(const char *s)
{
    if (!s)
        return nullptr;
    // 3 covers the two quotes and the terminator. This pass must size each character exactly as
    // the loop below writes it: a"b needs 3 + 1 + 2 + 1 = 7 bytes.
    size_t size = 3;
    for (const char *q = s; *q;) {
        int len = gen_mblen(q);
        if (len >= 2) {
            size += static_cast<size_t>(len);
            q += len;
        } else {
            size += ut_escape_letter(static_cast<unsigned char>(*q)) ? 2 : 1;
            ++q;
        }
    }
    char *out = static_cast<char *>(gen_calloc_hook(size, 1));
    char *w = out;
    *w++ = '"';
    for (const char *q = s; *q;) {
        int len = gen_mblen(q);
        // Copied whole, so that a later byte equal to a quote or backslash is not escaped on its
        // own.
        if (len >= 2) {
            std::memcpy(w, q, static_cast<size_t>(len));
            w += len;
            q += len;
            continue;
        }
        int letter = ut_escape_letter(static_cast<unsigned char>(*q));
        if (letter) {
            *w++ = '\\';
            *w++ = static_cast<char>(letter);
        } else {
            *w++ = *q;
        }
        ++q;
    }
    *w++ = '"';
    *w = '\0';
    return out;
}

namespace {

uint64_t double_bits(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

uint32_t float_bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

int ut_isnan(double d)
{
    // The shift drops the sign, after which either infinity is exactly 0xFFE0000000000000;
    // anything larger has mantissa bits set and is a NaN.
    return (double_bits(d) << 1) > 0xFFE0000000000000ull;
}

bool ut_isnanf(float f)
{
    return (float_bits(f) << 1) > 0xFF000000u;
}

bool ut_isnanl(long double x)
{
    return ut_isnan(static_cast<double>(x)) != 0;
}

int ut_finite(double d)
{
    return (double_bits(d) << 1) < 0xFFE0000000000000ull;
}

bool ut_noninff(float f)
{
    return (float_bits(f) << 1) != 0xFF000000u;
}

int ut_isinf(double d)
{
    if ((double_bits(d) << 1) < 0xFFE0000000000000ull)
        return 0;
    return d >= 0.0 ? 1 : -1;
}

double ut_nan(void)
{
    uint64_t bits = 0x7FFFFFFFE0000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
