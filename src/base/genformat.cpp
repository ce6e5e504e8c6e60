// The library formatter: one pass over the format, one character at a time
// into a sink. Nothing here allocates except the allocating front-end, so
// the memory path itself may format its messages.
#include "base/genformat.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "base/genalloc.h"
#include "base/genfloat.h"
#include "base/genout.h"

// Turns a printf-style format and its arguments into single characters for a sink. gen_format_core
// copies plain text, parses each directive into a fresh gen_fmt_spec and takes its argument from
// the shared va_list. Integers first become bare digits; integers, characters and strings then all
// end in gen_fmt_put_text, which works out the layout and writes it. The widths it returns add up
// to the final count. The front-ends differ in their sinks: a bounded buffer, an unbounded one, or
// a stage that spills to the heap. Characters already sent stay sent when a later directive fails.
gen_fmt_float_fn gen_fmt_float_hook = gen_fmt_float_arg;

namespace {

const char lower_digits[] = "0123456789abcdef";
const char upper_digits[] = "0123456789ABCDEF";

// Works on ASCII letters alone, so unlike tolower the result does not depend on the locale.
inline char fold_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline void put(const gen_fmt_spec *spec, char ch)
{
    // Going through unsigned char makes a byte such as 0xE9 reach the sink as 233, not as a
    // negative int where char is signed.
    if (spec->sink)
        spec->sink(static_cast<unsigned char>(ch), spec->ctx);
}

inline bool has_precision(const gen_fmt_spec *spec)
{
    // Zero is a real precision (%.0d differs from %d), so the test is against the sentinel and not
    // against 0.
    return spec->precision != GEN_FMT_NO_PRECISION;
}

// Reads a run of decimal digits; false when the value passes INT32_MAX, so
// that a runaway width cannot wrap into a negative one.
bool read_number(const char **p, int32_t *out)
{
    // Without any digit the result is 0 and the call succeeds, so a missing width is 0 and a bare
    // '.' means precision 0. Before each step v is at most INT32_MAX, so v * 10 + 9 fits in 64
    // bits.
    int64_t v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (**p - '0');
        if (v > INT32_MAX)
            return false;
        ++*p;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

void gen_fmt_repeat(gen_fmt_spec *spec, int64_t count, char ch)
{
    if (!spec->sink)
        return;
    for (int64_t i = 0; i < count; ++i)
        spec->sink(static_cast<unsigned char>(ch), spec->ctx);
}

void gen_fmt_spaces(gen_fmt_spec *spec, int64_t count)
{
    gen_fmt_repeat(spec, count, ' ');
}

size_t gen_fmt_strnlen(const char *text, size_t limit)
{
    size_t n = 0;
    // The limit is tested before the character is read, so %.3s may print a three-character array
    // that has no NUL.
    while (n < limit && text[n])
        ++n;
    return n;
}

// Each character is converted from a fresh shift state, so measuring a text and writing it later
// give the same bytes. A wide NUL yields one byte. On failure *pos is not moved.
int gen_fmt_wide_char(char *buffer, const wchar_t **pos)
{
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t n = wcrtomb(buffer, **pos, &state);
    if (n == static_cast<size_t>(-1))
        return -1;
    ++*pos;
    return static_cast<int>(n);
}

int64_t gen_fmt_wide_length(const wchar_t *text, int64_t limit)
{
    char mb[MB_LEN_MAX];
    int64_t total = 0;
    for (const wchar_t *p = text; *p;) {
        int n = gen_fmt_wide_char(mb, &p);
        if (n < 0)
            return -1;
        // Stops before a character that would cross the limit instead of cutting it: with limit 4
        // and characters of 3 bytes each, the result is 3.
        if (limit >= 0 && total + n > limit)
            break;
        total += n;
    }
    return total;
}

// Lays out one field in the order blanks, sign, prefix, zeros, body, blanks, and returns its full
// width. All sizes must be known before the first character goes out, because the padding may come
// first. For numbers, text holds the digits after an optional sign, and an empty digit text stands
// for the value 0.
int gen_fmt_put_text(gen_fmt_spec *spec, const char *text)
{
    if (!text) {
        text = "(null)";
        // The replacement is narrow text, so the wide branch must not read it as wchar_t.
        spec->wide = 0;
    }
    const char folded = fold_lower(spec->conversion);
    const bool number = !spec->is_char && !spec->is_string;
    bool zero = spec->zero != 0;
    char sign = 0;
    bool prefix = false;     // "0x" / "0X"
    bool octal_zero = false; // the '0' that '#' puts before octal digits
    int64_t zeros = 0;
    int64_t len;
    const char *body = text;
    char mb[MB_LEN_MAX];

    if (spec->is_char) {
        if (spec->wide) {
            wchar_t w = static_cast<wchar_t>(spec->ch);
            const wchar_t *p = &w;
            int n = gen_fmt_wide_char(mb, &p);
            if (n < 0)
                return -1;
            body = mb;
            len = n;
        } else {
            len = 1;
        }
    } else if (spec->is_string) {
        if (spec->wide) {
            len = gen_fmt_wide_length(reinterpret_cast<const wchar_t *>(text),
                                      has_precision(spec) ? spec->precision : -1);
            if (len < 0)
                return -1;
        } else {
            len = static_cast<int64_t>(gen_fmt_strnlen(
                text, has_precision(spec) ? static_cast<size_t>(spec->precision)
                                          : SIZE_MAX));
        }
    } else {
        // The sign is split off so that zeros can go between it and the digits: %06d of -42 gives
        // -00042, not 000-42.
        if (*body == '-' || *body == '+' || *body == ' ')
            sign = *body++;
        len = static_cast<int64_t>(strlen(body));
        if (spec->alt) {
            if (folded == 'o') {
                octal_zero = true;
                // The extra '0' counts as a digit and so helps to meet the precision: %#.3o of 8
                // gives 010, not 0010.
                ++len;
            } else if (folded == 'x') {
                prefix = true;
            }
        }
        // The default of 1 supplies the single 0 for the value zero, whose digit text is empty.
        // With %.0d nothing supplies it, and zero prints as no digits.
        int64_t precision = 1;
        if (has_precision(spec)) {
            // A given precision turns zero padding off: %08.5d of -42 has 2 digits, 3 precision
            // zeros and a sign, so 2 blanks go in front of -00042.
            zero = false;
            precision = spec->precision;
        }
        int64_t have = len + (spec->extra_zeros > 0 ? spec->extra_zeros : 0);
        if (precision > have)
            zeros = precision - have;
    }

    // Summed in 64 bits, since a precision near INT32_MAX plus sign and prefix would overflow 32;
    // the range check below then rejects the field.
    int64_t total = len + zeros + (sign ? 1 : 0) + (prefix ? 2 : 0);
    if (number && spec->extra_zeros > 0)
        total += spec->extra_zeros;
    int64_t field = total > spec->width ? total : spec->width;
    if (field > INT32_MAX)
        return -1;
    // Counting mode ends here with the same width that a real run returns.
    if (!spec->sink)
        return static_cast<int>(field);

    // Left alignment wins over the zero flag. Padding zeros join the precision zeros, so they land
    // after the sign and prefix, while blanks go out before both.
    int64_t pad = field - total;
    int64_t end_blanks = 0;
    if (spec->left)
        end_blanks = pad;
    else if (zero)
        zeros += pad;
    else
        gen_fmt_spaces(spec, pad);

    if (sign)
        put(spec, sign);
    if (prefix) {
        put(spec, '0');
        put(spec, spec->conversion);
    }
    gen_fmt_repeat(spec, zeros, '0');

    if (spec->is_string && spec->wide) {
        const wchar_t *p = reinterpret_cast<const wchar_t *>(text);
        int64_t written = 0;
        // len covers whole characters only, so written meets it exactly and the loop stops before
        // any character that the precision excluded.
        while (written < len) {
            int n = gen_fmt_wide_char(mb, &p);
            if (n < 0)
                return -1;
            for (int i = 0; i < n; ++i)
                put(spec, mb[i]);
            written += n;
        }
    } else if (number) {
        if (octal_zero)
            put(spec, '0');
        // The exponent letter of a hexadecimal floating text is the
        // conversion letter minus 8 ('x' - 8 == 'p').
        const char exponent_letter = static_cast<char>(spec->conversion - 8);
        // The extra zeros belong between the mantissa and the exponent: with three of them and
        // conversion 'x', 1.8p+1 is written as 1.8000p+1.
        bool zeros_done = spec->extra_zeros <= 0;
        for (const char *q = body; *q; ++q) {
            if (!zeros_done && *q == exponent_letter) {
                gen_fmt_repeat(spec, spec->extra_zeros, '0');
                zeros_done = true;
            }
            put(spec, *q);
        }
    } else {
        // Runs by len and does not stop at a NUL, so %c with the value 0 still sends its one
        // character.
        for (int64_t i = 0; i < len; ++i)
            put(spec, body[i]);
    }

    gen_fmt_spaces(spec, end_blanks);
    return static_cast<int>(field);
}

// Yields no digit for 0 and leaves that case to the precision rule in gen_fmt_put_text. It writes
// no NUL, so the caller must have put one at end if the result is used as a text.
char *gen_fmt_decimal_digits(uint64_t value, char *end)
{
    while (value) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return end;
}

char *gen_fmt_radix_digits(const gen_fmt_spec *spec, uint64_t value, char *end)
{
    if (fold_lower(spec->conversion) == 'o') {
        while (value) {
            *--end = static_cast<char>('0' + (value & 7));
            value >>= 3;
        }
        return end;
    }
    const char *digits = (spec->conversion == 'X' || spec->conversion == 'P')
                             ? upper_digits
                             : lower_digits;
    while (value) {
        *--end = digits[value & 15];
        value >>= 4;
    }
    return end;
}

int gen_fmt_put_unsigned(gen_fmt_spec *spec, uint64_t value, char sign)
{
    // Holds the 20 digits of the largest 64-bit value, a sign and the NUL.
    char buffer[32];
    char *end = buffer + sizeof buffer - 1;
    *end = 0;
    char *start = gen_fmt_decimal_digits(value, end);
    if (sign)
        *--start = sign;
    spec->alt = 0;
    return gen_fmt_put_text(spec, start);
}

int gen_fmt_put_signed(gen_fmt_spec *spec, int64_t value)
{
    // Negating in unsigned arithmetic keeps INT64_MIN well defined: its magnitude 2^63 fits in
    // uint64_t but not in int64_t.
    if (value < 0)
        return gen_fmt_put_unsigned(spec, 0 - static_cast<uint64_t>(value), '-');
    return gen_fmt_put_unsigned(spec, static_cast<uint64_t>(value), spec->sign);
}

int gen_fmt_put_radix(gen_fmt_spec *spec, uint64_t value)
{
    // Octal is the longest case: 64 bits take 22 digits, plus the NUL.
    char buffer[32];
    char *end = buffer + sizeof buffer - 1;
    *end = 0;
    char *start = gen_fmt_radix_digits(spec, value, end);
    // No "0x" for 0; an octal 0 keeps its '#' zero only where the precision
    // would otherwise leave no digit at all.
    if (value == 0 &&
        !(fold_lower(spec->conversion) == 'o' && spec->precision == 0))
        spec->alt = 0;
    return gen_fmt_put_text(spec, start);
}

int gen_format_core(void *ctx, gen_fmt_sink sink, const char *format,
                    va_list *ap, int *err)
{
    if (err)
        *err = GEN_FMT_ERR_NONE;
    if (!format)
        format = "(null)";

    // Strict mode reports each failure as -1 with its code in *err; lenient mode passes the given
    // result through.
    auto fail = [err](int code, int result) {
        if (err) {
            *err = code;
            return -1;
        }
        return result;
    };

    int64_t count = 0;
    const char *p = format;
    for (;;) {
        const char c = *p++;
        if (!c)
            break;
        if (c != '%') {
            if (sink)
                sink(static_cast<unsigned char>(c), ctx);
            // count is 64 bits wide, so it can step past INT32_MAX and be caught here without
            // wrapping.
            if (++count > INT32_MAX)
                return fail(GEN_FMT_ERR_TEXT, -1);
            continue;
        }

        gen_fmt_spec spec;
        memset(&spec, 0, sizeof spec);
        spec.precision = GEN_FMT_NO_PRECISION;
        spec.ctx = ctx;
        spec.sink = sink;

        // Flags may come in any order and repeat. '+' beats the blank whichever is first, and the
        // default case skips ++p so that p stays on the first character that is no flag.
        for (bool more = true; more;) {
            switch (*p) {
            case '-': spec.left = 1; break;
            case '+': spec.sign = '+'; break;
            case '0': spec.zero = 1; break;
            case ' ':
                if (spec.sign != '+')
                    spec.sign = ' ';
                break;
            case '#': spec.alt = 1; break;
            default: more = false; continue;
            }
            ++p;
        }

        if (*p == '*') {
            ++p;
            // Held in 64 bits so that INT_MIN can be negated; the result 2147483648 then fails the
            // range check.
            int64_t w = va_arg(*ap, int);
            if (w < 0) {
                spec.left = 1;
                w = -w;
            }
            if (w > INT32_MAX)
                return fail(GEN_FMT_ERR_TEXT, -1);
            spec.width = static_cast<int32_t>(w);
        } else if (!read_number(&p, &spec.width)) {
            return fail(GEN_FMT_ERR_TEXT, -1);
        }

        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int v = va_arg(*ap, int);
                spec.precision = v < 0 ? GEN_FMT_NO_PRECISION : v;
            } else if (!read_number(&p, &spec.precision)) {
                return fail(GEN_FMT_ERR_TEXT, -1);
            }
        }

        // Blanks before the length letters are skipped, so "%5 d" acts like "%5d".
        while (*p == ' ')
            ++p;

        switch (*p) {
        case 'l':
            ++p;
            spec.wide = 1;
            if (*p == 'l') {
                ++p;
                spec.long_long = 1;
            }
            break;
        case 'L':
            ++p;
            spec.long_double = 1;
            spec.long_long = 1;
            break;
        case 'h':
            ++p;
            if (*p == 'h') {
                ++p;
                spec.char_int = 1;
            } else {
                spec.short_int = 1;
            }
            break;
        case 'I':
            ++p;
            if (p[0] == '6' && p[1] == '4')
                p += 2;
            spec.long_long = 1;
            break;
        case 'j':
        case 'z':
        case 't':
            ++p;
            spec.long_long = 1;
            break;
        default: break;
        }

        const char conversion = *p;
        if (!conversion)
            break;  // an unfinished directive prints nothing
        ++p;
        spec.conversion = conversion;

        char one[2] = {0, 0};
        int result = 0;
        switch (fold_lower(conversion)) {
        case 'd':
        case 'i': {
            int64_t v = spec.long_long ? va_arg(*ap, long long) : va_arg(*ap, int);
            // Arguments shorter than int arrive promoted, so they are fetched as int and narrowed
            // afterwards: %hhd of 300 prints 44.
            if (spec.short_int)
                v = static_cast<int16_t>(v);
            else if (spec.char_int)
                v = static_cast<int8_t>(v);
            result = gen_fmt_put_signed(&spec, v);
            break;
        }
        case 'o':
        case 'u':
        case 'x': {
            uint64_t v = spec.long_long ? va_arg(*ap, unsigned long long)
                                        : va_arg(*ap, unsigned int);
            // Masking removes the bits that sign extension brought in, so %hhx of -1 prints ff.
            if (spec.short_int)
                v &= 0xFFFF;
            else if (spec.char_int)
                v &= 0xFF;
            if (fold_lower(conversion) == 'u')
                result = gen_fmt_put_unsigned(&spec, v, 0);
            else
                result = gen_fmt_put_radix(&spec, v);
            break;
        }
        case 'p':
            // Switching to the hexadecimal letter sends the pointer down the radix path, where it
            // gets a prefix only with '#'.
            spec.conversion = conversion == 'p' ? 'x' : 'X';
            result = gen_fmt_put_radix(
                &spec, reinterpret_cast<uintptr_t>(va_arg(*ap, void *)));
            break;
        case 'c': {
            int v = va_arg(*ap, int);
            spec.ch = static_cast<uint16_t>(v);
            spec.is_char = 1;
            if (spec.wide)
                spec.precision = GEN_FMT_NO_PRECISION;
            one[0] = static_cast<char>(v);
            result = gen_fmt_put_text(&spec, one);
            break;
        }
        case 's': {
            spec.is_string = 1;
            // Text is padded with blanks even when the '0' flag was given.
            spec.zero = 0;
            const char *text = va_arg(*ap, const char *);
            // In lenient mode a null text goes on to gen_fmt_put_text, where the precision still
            // cuts the replacement: %.3s prints "(nu".
            if (!text && err)
                return fail(GEN_FMT_ERR_NULL_TEXT, -1);
            result = gen_fmt_put_text(&spec, text);
            break;
        }
        case 'a':
        case 'e':
        case 'f':
        case 'g':
            if (gen_fmt_float_hook) {
                result = gen_fmt_float_hook(&spec, ap);
            } else {
                spec.is_string = 1;
                spec.zero = 0;
                // Without this reset, %.2f would cut the placeholder down to "(f".
                spec.precision = GEN_FMT_NO_PRECISION;
                result = gen_fmt_put_text(&spec, "(float)");
            }
            break;
        case 'n': {
            // Strict mode refuses before the pointer is taken, so nothing is stored through it.
            if (err)
                return fail(GEN_FMT_ERR_N, -1);
            void *target = va_arg(*ap, void *);
            if (!target)
                break;
            if (spec.char_int)
                *static_cast<signed char *>(target) = static_cast<signed char>(count);
            else if (spec.short_int)
                *static_cast<short *>(target) = static_cast<short>(count);
            else if (spec.long_long)
                *static_cast<long long *>(target) = count;
            else
                *static_cast<int *>(target) = static_cast<int>(count);
            break;
        }
        default:
            // "%%" also lands here: it takes no argument and prints its own letter as a
            // one-character field. Clearing wide keeps a stray 'l' from sending it through the
            // wide conversion.
            spec.wide = 0;
            spec.is_char = 1;
            spec.ch = static_cast<unsigned char>(conversion);
            one[0] = conversion;
            result = gen_fmt_put_text(&spec, one);
            break;
        }

        if (result < 0)
            return fail(GEN_FMT_ERR_TEXT, result);
        count += result;
        if (count > INT32_MAX)
            return fail(GEN_FMT_ERR_TEXT, -1);
    }
    return static_cast<int>(count);
}

int gen_vformat(void *ctx, void (*sink)(int ch, void *ctx), const char *fmt,
                va_list ap)
{
    va_list args;
    // Where va_list is an array type, a parameter of that type decays to a pointer and &ap would
    // have the wrong type. The local copy gives a proper va_list * and leaves the caller's list
    // where it was.
    va_copy(args, ap);
    int n = gen_format_core(ctx, sink, fmt, &args, nullptr);
    va_end(args);
    return n;
}

namespace {

struct BufferSink {
    char *buffer;
    size_t size;  // SIZE_MAX: unbounded
    size_t used;
};

void buffer_put(int ch, void *ctx)
{
    BufferSink *b = static_cast<BufferSink *>(ctx);
    // Characters beyond the size are dropped, but the core goes on counting them, which is how the
    // full length is returned.
    if (b->used < b->size)
        b->buffer[b->used++] = static_cast<char>(ch);
}

}  // namespace

int gen_vsnprintf_strict(char *buffer, size_t size, const char *format,
                         va_list *ap, gen_fmt_error_handler handler)
{
    // A null buffer is treated as size 0, which selects the null sink and so counting mode.
    if (!buffer)
        size = 0;
    BufferSink b = {buffer, size, 0};
    int code = GEN_FMT_ERR_NONE;
    int n = gen_format_core(&b, size ? buffer_put : nullptr, format, ap,
                            handler ? &code : nullptr);
    if (size) {
        // The sink may fill all size bytes, so a full buffer gives up its last character for the
        // NUL: size 4 with "hello" stores "hell", ends as "hel" and returns 5. This also
        // terminates partial text after a failure.
        if (b.used < size)
            buffer[b.used] = 0;
        else
            buffer[size - 1] = 0;
    }
    if (handler && code != GEN_FMT_ERR_NONE)
        return handler(code);
    return n;
}

int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list ap)
{
    va_list args;
    va_copy(args, ap);
    int n = gen_vsnprintf_strict(buffer, size, format, &args, nullptr);
    va_end(args);
    return n;
}

int gen_snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = gen_vsnprintf_strict(buffer, size, format, &ap, nullptr);
    va_end(ap);
    return n;
}

int gen_vsprintf(char *buffer, const char *format, va_list ap)
{
    BufferSink b = {buffer, SIZE_MAX, 0};
    va_list args;
    va_copy(args, ap);
    int n = gen_format_core(&b, buffer ? buffer_put : nullptr, format, &args,
                            nullptr);
    va_end(args);
    if (buffer)
        buffer[b.used] = 0;
    return n;
}

int gen_sprintf(char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = gen_vsprintf(buffer, format, ap);
    va_end(ap);
    return n;
}

namespace {

void stage_put(int ch, void *ctx)
{
    gen_asprintf_stage *st = static_cast<gen_asprintf_stage *>(ctx);
    // The fixed area fills first; the heap part continues the text from there and never holds a
    // copy of the area.
    if (st->used < static_cast<int32_t>(sizeof st->area)) {
        st->area[st->used++] = static_cast<char>(ch);
        return;
    }
    if (st->heap_used >= st->heap_capacity) {
        // The core stops at INT32_MAX characters; characters past what a
        // signed 32-bit capacity holds are dropped and the call then fails.
        if (st->heap_capacity == INT32_MAX)
            return;
        // Adding 1 before doubling lets growth start from 0, giving capacities 2, 6, 14 and so on.
        // The sum is done in 64 bits so that it can be capped before narrowing.
        int64_t grown = (static_cast<int64_t>(st->heap_capacity) + 1) * 2;
        if (grown > INT32_MAX)
            grown = INT32_MAX;
        st->heap = static_cast<char *>(gen_realloc_hook(st->heap, grown));
        st->heap_capacity = static_cast<int32_t>(grown);
    }
    st->heap[st->heap_used++] = static_cast<char>(ch);
}

}  // namespace

int gen_vasprintf_stage(gen_asprintf_stage *stage, const char *format,
                        va_list *ap)
{
    if (!format) {
        gen_error("[%s]: Format was NULL (illegal).", "gen_asprintf");
        return -1;
    }
    if (!stage) {
        gen_error("[%s]: buf was NULL (illegal).", "gen_asprintf");
        return -1;
    }
    return gen_format_core(stage, stage_put, format, ap, nullptr);
}

char *gen_vasprintf(const char *format, va_list ap)
{
    // area stays uninitialised, because only its first used bytes are ever read.
    gen_asprintf_stage stage;
    stage.used = 0;
    stage.heap = nullptr;
    stage.heap_used = 0;
    stage.heap_capacity = 0;
    va_list args;
    va_copy(args, ap);
    int n = gen_vasprintf_stage(&stage, format, &args);
    va_end(args);
    // A mismatch means stage_put dropped characters, so the text is given up instead of returned
    // short. For 1500 characters the parts are 1024 and 476.
    if (n < 0 || n != stage.used + stage.heap_used) {
        gen_free_hook(stage.heap);
        return nullptr;
    }
    // n is widened before the 1 is added, so a count of INT32_MAX does not overflow.
    char *result = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, 1));
    memcpy(result, stage.area, static_cast<size_t>(stage.used));
    if (stage.heap_used)
        memcpy(result + stage.used, stage.heap, static_cast<size_t>(stage.heap_used));
    gen_free_hook(stage.heap);
    result[n] = 0;
    return result;
}

char *gen_asprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *s = gen_vasprintf(format, ap);
    va_end(ap);
    return s;
}
