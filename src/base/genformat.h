// The library's own printf-style formatter and its front-ends.
//
// Every formatted text of the program that is not a simulated program's
// printf goes through gen_format_core. It follows the usual printf rules with
// these differences, all deliberate:
//   - lengths: "l" is 32 bits for integers (and wide for c and s), "ll", "L",
//     "j", "z", "t", "I" and "I64" take 64 bits, "hh" 8 and "h" 16 bits;
//   - %#x of 0 is "0", %#.0o of 0 is "0"; %5% pads the percent sign;
//   - letters that name no conversion print themselves (with width and flags);
//   - floating text keeps at most 17 significant digits and rounds half up
//     on its decimal digit string (see base/genfloat.h); NaN never shows a
//     minus sign; the decimal point is the one the current locale reports.
// Formats must be the program's own texts; outside text goes through "%s".
//
// The core never allocates; only gen_asprintf/gen_vasprintf do, through
// gen_calloc_hook / gen_realloc_hook. Everything is re-entrant: the state of
// one call lives in its field description and sink context.
#ifndef OSTRIX_BASE_GENFORMAT_H
#define OSTRIX_BASE_GENFORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Receives one output character (a NUL character included).
typedef void (*gen_fmt_sink)(int ch, void *ctx);

// Precision value that means "none was given".
enum { GEN_FMT_NO_PRECISION = -32000 };

// Strict-mode error codes (gen_format_core's error slot, the handler of
// gen_vsnprintf_strict).
enum {
    GEN_FMT_ERR_NONE = 0,
    GEN_FMT_ERR_N = 1,         // a %n conversion
    GEN_FMT_ERR_NULL_TEXT = 2, // a NULL text for %s
    GEN_FMT_ERR_TEXT = 3,      // a text that cannot be written
};

// One directive, rebuilt for every conversion.
struct gen_fmt_spec {
    int32_t width;       // 0 when none was given
    int32_t precision;   // GEN_FMT_NO_PRECISION when none was given
    void *ctx;           // second argument of every sink call
    gen_fmt_sink sink;   // null: counting mode, nothing is written
    int32_t extra_zeros; // '0's written before the exponent letter of %a
    uint8_t zero;        // '0'
    uint8_t left;        // '-'
    char sign;           // '+', ' ' or 0
    uint8_t alt;         // '#'
    uint8_t is_string;   // the s conversion
    uint8_t is_char;     // a one-character text
    uint8_t wide;        // "l": wide character or wide text for c and s
    uint8_t long_long;   // 64-bit integers
    uint8_t long_double; // "L"
    uint8_t short_int;   // "h"
    uint8_t char_int;    // "hh"
    char conversion;     // the letter as written; decides the output case
    uint16_t ch;         // the value of a c conversion
    uint64_t value;      // the integer being converted
    const char *text;    // the text being written
};

// Floating conversions (a, e, f, g and upper-case forms). Takes the next
// argument and returns the field width. Null: "(float)" is written and no
// argument is taken. Starts out as gen_fmt_float_arg (base/genfloat.h).
typedef int (*gen_fmt_float_fn)(gen_fmt_spec *spec, va_list *ap);
extern gen_fmt_float_fn gen_fmt_float_hook;

// The core. ap is advanced past the arguments used. err null: lenient mode
// (%n stores the count, NULL %s prints "(null)"); err given: strict mode, the
// first failure stores its code there and the result is -1. Returns the
// number of characters produced, or a negative value when a text could not
// be written (a wide text with an unconvertible character) or the count
// would pass INT32_MAX.
int gen_format_core(void *ctx, gen_fmt_sink sink, const char *format,
                    va_list *ap, int *err);

// The core with any sink (lenient mode).
int gen_vformat(void *ctx, void (*sink)(int ch, void *ctx), const char *fmt,
                va_list ap);

// Bounded: at most size - 1 characters and a NUL (size 0: nothing written,
// only counted). Returns the length of the full result.
int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list ap);
int gen_snprintf(char *buffer, size_t size, const char *format, ...);
// Worker of gen_vsnprintf. With a handler the core runs in strict mode and a
// non-zero error code goes to the handler, whose result is returned.
typedef int (*gen_fmt_error_handler)(int code);
int gen_vsnprintf_strict(char *buffer, size_t size, const char *format,
                         va_list *ap, gen_fmt_error_handler handler);

// Unbounded: the caller's buffer must hold the whole text and a NUL.
int gen_sprintf(char *buffer, const char *format, ...);
int gen_vsprintf(char *buffer, const char *format, va_list ap);

// A new NUL-terminated text, released by the caller through gen_free_hook;
// NULL (with an error message) for a NULL format.
char *gen_asprintf(const char *format, ...);
char *gen_vasprintf(const char *format, va_list ap);

// Staging area of the allocating front-end: results of up to 1024
// characters stay out of the heap until the final block.
struct gen_asprintf_stage {
    char area[1024];
    int32_t used;
    char *heap;
    int32_t heap_used;
    int32_t heap_capacity;
};
// Formats into stage (which must start zeroed); returns the count, or -1
// with an error message for a NULL format or stage.
int gen_vasprintf_stage(gen_asprintf_stage *stage, const char *format,
                        va_list *ap);

// Parts of the core, shared with the floating conversions.
int gen_fmt_put_text(gen_fmt_spec *spec, const char *text);
int gen_fmt_put_signed(gen_fmt_spec *spec, int64_t value);
int gen_fmt_put_unsigned(gen_fmt_spec *spec, uint64_t value, char sign);
int gen_fmt_put_radix(gen_fmt_spec *spec, uint64_t value);
// Digits are written backwards ending just before end; the start is returned.
char *gen_fmt_decimal_digits(uint64_t value, char *end);
char *gen_fmt_radix_digits(const gen_fmt_spec *spec, uint64_t value, char *end);
void gen_fmt_repeat(gen_fmt_spec *spec, int64_t count, char ch);
void gen_fmt_spaces(gen_fmt_spec *spec, int64_t count);
size_t gen_fmt_strnlen(const char *text, size_t limit);
// Bytes of the multibyte form of whole characters that fit within limit
// (negative: no limit); -1 when a character cannot be converted.
int64_t gen_fmt_wide_length(const wchar_t *text, int64_t limit);
// Converts **pos into buffer (at least MB_LEN_MAX bytes) and advances *pos;
// returns the byte count or -1.
int gen_fmt_wide_char(char *buffer, const wchar_t **pos);

#endif  // OSTRIX_BASE_GENFORMAT_H
