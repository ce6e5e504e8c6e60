// Number conversion, quoting and byte order: see gennumber.h.
#include "base/gennumber.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/gendescset.h"
#include "base/genexit.h"
#include "base/genout.h"

// The byte layout of gen_put_u32 and gen_get_u32.
static_assert(sizeof(char) == 1, "sizeof(char) == 1");
static_assert(sizeof(unsigned int) == sizeof(char) * 4,
              "sizeof(unsigned int) == sizeof(char)*4");

namespace {

char *new_string(const std::string &s)
{
    char *r = static_cast<char *>(gen_calloc_hook(s.size() + 1, 1));
    memcpy(r, s.data(), s.size());
    return r;
}

// Codes 8 to 13 run from backspace to carriage return, so backspace counts as a blank too.
bool is_blank(char c)
{
    return c == ' ' || (c >= 8 && c <= 13);
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Above every legal base, so that any other character, the NUL included, ends the digit loop.
    return 99;
}

// The part shared by both parsers: sign, base and digits. overflow_rule 0
// is the signed parser's, 1 the unsigned one's.
struct Parsed {
    uint64_t value;
    bool negative;
    bool overflow;
    bool bad_base;
};

// Reads the digits as an unsigned magnitude and leaves the sign and the final range check to
// gen_str_to_ll and gen_str_to_ull. Digits are consumed even after an overflow, so *end still
// lands behind the whole number.
Parsed parse_number(const char *text, char **end, int32_t base, bool is_unsigned)
{
    Parsed r = {0, false, false, false};
    const char *s = text;
    while (is_blank(*s))
        ++s;
    if (*s == '-') {
        r.negative = true;
        ++s;
    } else if (*s == '+') {
        ++s;
    }
    if (base != 0 && (base < 2 || base > 36)) {
        errno = EINVAL;
        if (end != nullptr)
            *end = const_cast<char *>(text);
        r.bad_base = true;
        return r;
    }
    bool hex_prefix = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (base == 16) {
        if (hex_prefix)
            s += 2;
    } else if (base == 0) {
        if (hex_prefix) {
            base = 16;
            s += 2;
        } else if (s[0] == '0') {
            // The 0 is not skipped but read again as a digit, so plain "0" counts as a number.
            base = 8;
        } else {
            base = 10;
        }
    }
    const uint64_t ubase = static_cast<uint64_t>(base);
    const uint64_t limit = UINT64_MAX / ubase;
    const char *digits = s;
    for (;; ++s) {
        int d = digit_value(*s);
        if (d >= base)
            break;
        uint64_t ud = static_cast<uint64_t>(d);
        // The unsigned test is exact: in base 10, after 1844674407370955161 a 5 still fits and a 6
        // overflows. The signed test is coarser, but whatever it flags lies beyond the signed
        // range, and gen_str_to_ll checks the exact limit itself.
        if (is_unsigned) {
            if (r.value > (UINT64_MAX - ud) / ubase)
                r.overflow = true;
        } else if (r.value >= limit) {
            r.overflow = true;
        }
        r.value = r.value * ubase + ud;
    }
    // Without digits *end goes back to the very start, before blanks and sign, which tells the
    // caller that there was no number. A bare "0x" ends this way.
    if (end != nullptr)
        *end = const_cast<char *>(s == digits ? text : s);
    return r;
}

// The backslash and both kinds of quote are escaped whatever the surrounding quote is. Control
// characters get their C escapes only with c_escapes and otherwise pass unchanged.
std::string escape(const char *s, char quote, bool c_escapes)
{
    std::string out;
    if (quote != 0)
        out += quote;
    while (*s != '\0') {
        int32_t len = gen_mblen(s);
        // A multibyte character is copied whole, so that none of its bytes is taken for a quote or
        // a backslash.
        if (len >= 2) {
            out.append(s, static_cast<size_t>(len));
            s += len;
            continue;
        }
        char c = *s++;
        char e = 0;
        switch (c) {
        case '\\':
        case '"':
        case '\'':
            e = c;
            break;
        case '\n': e = c_escapes ? 'n' : 0; break;
        case '\r': e = c_escapes ? 'r' : 0; break;
        case '\t': e = c_escapes ? 't' : 0; break;
        case 7: e = c_escapes ? 'a' : 0; break;
        case 8: e = c_escapes ? 'b' : 0; break;
        case 11: e = c_escapes ? 'v' : 0; break;
        case 12: e = c_escapes ? 'f' : 0; break;
        case 1:
        case 2:
        case 3:
            e = c_escapes ? static_cast<char>('0' + c) : 0;
            break;
        default:
            break;
        }
        if (e != 0) {
            out += '\\';
            out += e;
        } else {
            out += c;
        }
    }
    if (quote != 0)
        out += quote;
    return out;
}

uint32_t crc32_table[256];
bool crc32_table_ready = false;

void make_crc32_table()
{
    // Each entry is what one byte becomes after eight steps, lowest bit first: 128 shifts down to
    // 1 in seven steps, and the eighth yields the constant itself.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc32_table[i] = c;
    }
    crc32_table_ready = true;
}

}  // namespace

// ---- Numbers --------------------------------------------------------------

int32_t gen_strtol(const char *text, char **end, int32_t base)
{
    if (text == nullptr) {
        if (end != nullptr)
            *end = nullptr;
        return 0;
    }
    long long v = strtoll(text, end, base);
    // strtoll has already set *end, so clamping changes only the value and errno: "3000000000"
    // gives INT32_MAX with ERANGE.
    if (v > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

int32_t gen_strtol_int(const char *text, char **end, int32_t base)
{
    return gen_strtol(text, end, base);
}

int64_t gen_strtoll(const char *text, char **end, int32_t base)
{
    if (text == nullptr) {
        gen_fatal(1, "gen_strtoll(): str is NULL");
        return 0;
    }
    return gen_str_to_ll(text, end, base);
}

uint64_t gen_strtoull(const char *text, char **end, int32_t base)
{
    if (text == nullptr) {
        gen_fatal(1, "gen_strtoull(): str is NULL");
        return 0;
    }
    return gen_str_to_ull(text, end, base);
}

int64_t gen_str_to_ll(const char *text, char **end, int32_t base)
{
    Parsed p = parse_number(text, end, base, false);
    if (p.bad_base)
        return 0;
    // The negative side reaches one further, so 2^63 is valid after a minus sign. Negating in
    // unsigned arithmetic avoids a signed overflow there.
    const uint64_t max = p.negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    if (p.overflow || p.value > max) {
        errno = ERANGE;
        return p.negative ? INT64_MIN : INT64_MAX;
    }
    return static_cast<int64_t>(p.negative ? 0 - p.value : p.value);
}

uint64_t gen_str_to_ull(const char *text, char **end, int32_t base)
{
    Parsed p = parse_number(text, end, base, true);
    if (p.bad_base)
        return 0;
    if (p.overflow) {
        errno = ERANGE;
        return UINT64_MAX;
    }
    // A minus sign wraps around without an error: "-1" gives UINT64_MAX.
    return p.negative ? 0 - p.value : p.value;
}

GenArgNumber gen_arg_number(const char *text, int64_t low, int64_t high, int64_t *value)
{
    // The parser skips leading blanks; a word of the user's has none.
    if (!text || *text == '\0' || is_blank(*text))
        return GEN_ARG_NOT_A_NUMBER;
    char *end = nullptr;
    // Overflow shows only in errno, so it is cleared before the parse, tested after it, and then
    // given back the caller's value.
    const int saved_errno = errno;
    errno = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8. Trailing text, as in "12k", makes the word no
    // number.
    const int64_t v = gen_str_to_ll(text, &end, 0);
    const bool beyond = errno == ERANGE;
    errno = saved_errno;
    if (end == text || *end != '\0')
        return GEN_ARG_NOT_A_NUMBER;
    // Filled for out-of-range numbers too, with the clamped value when 64 bits were not enough.
    if (value)
        *value = v;
    return !beyond && v >= low && v <= high ? GEN_ARG_NUMBER : GEN_ARG_OUT_OF_RANGE;
}

int64_t gen_llabs(int64_t v)
{
    // Negating as unsigned gives INT64_MIN a result without signed overflow: itself, still
    // negative.
    return v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v;
}

// ---- Checksums ------------------------------------------------------------

uint32_t gen_crc32(const void *data, uint64_t len)
{
    // Starts from all ones and inverts at the end. gen_crc32_update does neither, so a caller
    // feeding data in pieces must do both to get the same result. Null or empty data gives 0.
    return ~gen_crc32_update(data, len, 0xFFFFFFFFu);
}

uint32_t gen_crc32_update(const void *data, uint64_t len, uint32_t crc)
{
    if (!crc32_table_ready)
        make_crc32_table();
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (uint64_t i = 0; p != nullptr && i < len; ++i)
        crc = crc32_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t gen_crc32_lsb(const void *data, uint64_t len, uint32_t crc,
                       uint32_t poly)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (uint64_t i = 0; p != nullptr && i < len; ++i) {
        crc ^= p[i];
        // Works bit by bit without the table, so poly can vary; with the table's constant the
        // result equals that of gen_crc32_update.
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
    }
    return crc;
}

void gen_crc32_msb_update(const void *data, uint64_t len, uint32_t *crc,
                          uint32_t poly)
{
    if (crc == nullptr)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t c = *crc;
    for (uint64_t i = 0; p != nullptr && i < len; ++i) {
        // Takes each byte from its top bit down, so poly is in unreflected form. From a *crc of 0,
        // the single byte 0x01 leaves poly itself.
        for (int bit = 7; bit >= 0; --bit) {
            uint32_t in = (p[i] >> bit) & 1u;
            uint32_t top = (c >> 31) & 1u;
            c <<= 1;
            if (top ^ in)
                c ^= poly;
        }
    }
    *crc = c;
}

void gen_crc32_mpeg_update(const void *data, uint64_t len, uint32_t *crc)
{
    gen_crc32_msb_update(data, len, crc, 0x04C11DB7u);
}

// ---- Hexadecimal text -----------------------------------------------------

char *gen_hex_encode(const void *bytes, uint64_t n)
{
    static const char digits[] = "0123456789abcdef";
    if (bytes == nullptr && n != 0)
        return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    char *r = static_cast<char *>(gen_calloc_hook(2 * n + 1, 1));
    for (uint64_t i = 0; i < n; ++i) {
        // The low half of each byte comes first, so 0x4F is written "f4". gen_hex_decode expects
        // the same order, and the two must change together.
        r[2 * i] = digits[p[i] & 0xF];
        r[2 * i + 1] = digits[p[i] >> 4];
    }
    return r;
}

uint8_t *gen_hex_decode(const char *text, uint64_t *n)
{
    if (n != nullptr)
        *n = 0;
    if (text == nullptr)
        return nullptr;
    uint64_t len = strlen(text);
    uint8_t *r = static_cast<uint8_t *>(gen_calloc_hook(len, 1));
    if (r == nullptr)
        return nullptr;
    // Only whole pairs count: an odd last character is ignored without being checked. A bad pair
    // gives null with *n still 0.
    uint64_t count = len / 2;
    for (uint64_t i = 0; i < count; ++i) {
        int32_t lo = gen_hex_digit_value(static_cast<unsigned char>(text[2 * i]));
        int32_t hi = gen_hex_digit_value(static_cast<unsigned char>(text[2 * i + 1]));
        if (lo < 0 || hi < 0) {
            gen_free_hook(r);
            return nullptr;
        }
        r[i] = static_cast<uint8_t>(lo | (hi << 4));
    }
    if (n != nullptr)
        *n = count;
    return r;
}

int32_t gen_hex_digit_value(int32_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- Escaping and quoting -------------------------------------------------

char *gen_quote(const char *s)
{
    return gen_escape_string(s, '"', false);
}

char *gen_quote_single(const char *s)
{
    return gen_escape_string(s, '\'', false);
}

char *gen_escape_c(const char *s)
{
    return gen_escape_string(s, 0, true);
}

char *gen_escape_string(const char *s, char quote, bool c_escapes)
{
    if (s == nullptr)
        return nullptr;
    return new_string(escape(s, quote, c_escapes));
}

char *gen_unquote(const char *s)
{
    if (s == nullptr)
        return nullptr;
    // The first character picks which quote is dropped; if it is no quote, quotes stay and only
    // escapes are decoded.
    char quote = (s[0] == '"' || s[0] == '\'') ? s[0] : 0;
    return gen_unquote_ex(s, quote, true);
}

char *gen_unquote_single(const char *s)
{
    return gen_unquote_ex(s, '\'', true);
}

char *gen_unquote_double(const char *s)
{
    return gen_unquote_ex(s, '"', true);
}

char *gen_unescape(const char *s)
{
    return gen_unquote_ex(s, 0, true);
}

char *gen_unquote_ex(const char *s, char quote, bool decode)
{
    if (s == nullptr)
        return nullptr;
    std::string out;
    while (*s != '\0') {
        int32_t len = gen_mblen(s);
        if (len >= 2) {
            out.append(s, static_cast<size_t>(len));
            s += len;
        } else if (*s == '\\') {
            if (decode) {
                out += gen_unescape_char(&s);
            } else {
                // The backslash and the character after it are copied as a pair, so an escaped
                // quote is not dropped.
                out += *s++;
                if (*s != '\0')
                    out += *s++;
            }
        } else if (quote != 0 && *s == quote) {
            // Each unescaped quote of this kind goes, not just the outer pair: "a"b" becomes ab.
            ++s;
        } else {
            out += *s++;
        }
    }
    return new_string(out);
}

// Decodes the character or escape at *cursor and moves past it. At the end of the text it answers
// 0 without moving; a lone final backslash also gives 0 and leaves the cursor on the NUL, so a
// loop cannot run beyond it.
char gen_unescape_char(const char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return 0;
    const char *s = *cursor;
    if (*s == '\0')
        return 0;
    if (*s != '\\') {
        *cursor = s + 1;
        return *s;
    }
    ++s;
    char c = *s;
    char value;
    if (c == '\0') {
        *cursor = s;
        return 0;
    }
    ++s;
    switch (c) {
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'a': value = 7; break;
    case 'b': value = 8; break;
    case 'f': value = 12; break;
    case 'v': value = 11; break;
    case 'x': {
        unsigned v = 0;
        // At most two digits are taken, so \x414 gives 0x41 and leaves the 4. With no digit the
        // value is 0.
        for (int k = 0; k < 2; ++k) {
            int32_t d = gen_hex_digit_value(static_cast<unsigned char>(*s));
            if (d < 0)
                break;
            v = v * 16 + static_cast<unsigned>(d);
            ++s;
        }
        value = static_cast<char>(v);
        break;
    }
    default:
        // One to three octal digits: \101 is 65, and \777 (511) is cut to 255. Any other character
        // stands for itself, which covers the backslash and both quotes.
        if (c >= '0' && c <= '7') {
            unsigned v = static_cast<unsigned>(c - '0');
            for (int k = 0; k < 2 && *s >= '0' && *s <= '7'; ++k, ++s)
                v = v * 8 + static_cast<unsigned>(*s - '0');
            value = static_cast<char>(v & 0xFF);
        } else {
            value = c;
        }
        break;
    }
    *cursor = s;
    return value;
}

bool gen_needs_quotes(const char *s)
{
    return s != nullptr && (strchr(s, ' ') != nullptr || strchr(s, '"') != nullptr);
}

char *gen_shell_word(const char *s, bool use_double)
{
    if (s == nullptr)
        return nullptr;
    if (!gen_needs_quotes(s))
        return new_string(s);
    if (use_double)
        return gen_quote(s);
    return new_string(std::string("'") + s + "'");
}

char *gen_unquote_arg(const char *s)
{
    if (s == nullptr)
        return nullptr;
    // Single-quoted text is literal: one quote goes at each end, a missing closing one is
    // accepted, and backslashes stay. A double-quoted word has its escapes decoded instead.
    if (s[0] == '\'') {
        std::string rest = s + 1;
        if (!rest.empty() && rest.back() == '\'')
            rest.pop_back();
        return new_string(rest);
    }
    if (s[0] == '"')
        return gen_unquote(s);
    return new_string(s);
}

// ---- Byte order -----------------------------------------------------------

int32_t gen_put_u32(uint32_t value, void *buf, bool big_endian)
{
    if (buf == nullptr)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(buf);
    for (int i = 0; i < 4; ++i) {
        // The shift places each byte whatever the host's order: 0x01020304 is stored as 01 02 03
        // 04 when big_endian is set, else as 04 03 02 01.
        int shift = big_endian ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<uint8_t>(value >> shift);
    }
    return 1;
}

int32_t gen_get_u32(const void *buf, uint32_t *value, bool big_endian)
{
    if (buf == nullptr || value == nullptr)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int shift = big_endian ? 24 - 8 * i : 8 * i;
        v |= static_cast<uint32_t>(p[i]) << shift;
    }
    *value = v;
    return 1;
}

int32_t gen_switch_endian(void *buf, uint64_t size, uint64_t unit)
{
    if (buf == nullptr || unit == 0 || size % unit != 0) {
        gen_error("[gen_switch_endian] null buf or unit_size does not divide "
                  "buf_size evenly");
        return 0;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    // Reverses each unit in place: size 4 and unit 2 turn 01 02 03 04 into 02 01 04 03. A unit of
    // 1 changes nothing, and a size of 0 succeeds without touching buf.
    for (uint64_t at = 0; at < size; at += unit) {
        uint8_t *lo = p + at;
        uint8_t *hi = p + at + unit - 1;
        while (lo < hi) {
            uint8_t t = *lo;
            *lo++ = *hi;
            *hi-- = t;
        }
    }
    return 1;
}

uint16_t gen_bswap16(uint16_t v)
{
    // The operands widen to int, so v << 8 keeps bits above the 16th until the cast drops them:
    // 0x1234 becomes 0x3412.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t gen_bswap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint64_t gen_bswap64(uint64_t v)
{
    return (static_cast<uint64_t>(gen_bswap32(static_cast<uint32_t>(v))) << 32) |
           gen_bswap32(static_cast<uint32_t>(v >> 32));
}

// ---- Streams --------------------------------------------------------------

int32_t gen_copy_stream_padded(FILE *in, FILE *out, int64_t n)
{
    if (in == nullptr || out == nullptr)
        return -1;
    char buf[1024];
    int64_t left = n;
    // A negative n copies until the input ends. Otherwise left caps each read, so that in is left
    // just behind the n bytes for the padding step.
    while (n < 0 || left > 0) {
        size_t want = sizeof buf;
        if (n >= 0 && static_cast<uint64_t>(left) < want)
            want = static_cast<size_t>(left);
        size_t got = fread(buf, 1, want, in);
        if (got != 0 && fwrite(buf, 1, got, out) != got)
            return -2;
        // A short read is the normal end when n is negative, but an error when n bytes were asked
        // for; what did arrive has already been written to out.
        if (got < want) {
            if (n < 0)
                break;
            return -1;
        }
        left -= static_cast<int64_t>(got);
    }
    // Archive members are padded to even sizes.
    if (n > 0 && (n & 1))
        fgetc(in);
    return 0;
}
