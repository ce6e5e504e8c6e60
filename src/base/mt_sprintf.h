// Formatted output engine for the simulated program's printf service.
//
// mt_vsprintf formats a printf-style text whose arguments are not on the
// caller's own argument list: they are fetched one at a time through
// callbacks (which read them from target registers and memory in the
// target's own sizes), and the output goes to a write callback. The format
// comes from the simulated program and is untrusted: any format is accepted,
// the engine never reads past the format's NUL, and no width or precision
// can overrun one of its buffers (long fills and zero runs go out through
// the write callback in pieces).
//
// Differences from the library formatter (base/genformat.h), on purpose:
// no "hh", "j", "z", "t" or "I64" lengths; "%#o" of 0 is "00" and "%#x" of
// 0 is "0x0"; r and R are d that keeps the '0' flag under a precision; p
// prints no "0x" without '#'; %n is refused with an error; %c of NUL prints
// nothing; the NaN and infinity texts are always lower case; g does not cut
// to 17 digits; fraction digits past the 56th are written as a separate
// run of zeros.
//
// Single-threaded; mt_vsprintf keeps no state between calls.
// mt_format_with_writer is not re-entrant.
#ifndef OSTRIX_BASE_MT_SPRINTF_H
#define OSTRIX_BASE_MT_SPRINTF_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Argument kinds handed to the fetch callbacks.
enum : int32_t {
    MT_KIND_POINTER = 1,
    MT_KIND_INT = 2,
    MT_KIND_UINT = 3,
    MT_KIND_LONG = 4,
    MT_KIND_ULONG = 5,
    MT_KIND_LONG_LONG = 6,
    MT_KIND_ULONG_LONG = 7,
    MT_KIND_DOUBLE = 8,
    MT_KIND_LONG_DOUBLE = 9,
};

typedef void (*mt_write_fn)(void *sink, const char *text, size_t length);
typedef int32_t (*mt_size_of_kind_fn)(void *args, int32_t kind);
typedef int32_t (*mt_get_int_fn)(void *args, int32_t kind);
typedef uint32_t (*mt_get_uint_fn)(void *args, int32_t kind);
typedef int64_t (*mt_get_int64_fn)(void *args, int32_t kind);
typedef uint64_t (*mt_get_uint64_fn)(void *args, int32_t kind);
typedef double (*mt_get_double_fn)(void *args, int32_t kind);
// A long double argument delivered as a double.
typedef double (*mt_get_long_double_fn)(void *args, int32_t kind);
// The next argument as a NUL-terminated text (NULL prints "(null)"); the
// engine reads it only until it calls free_string with it.
typedef char *(*mt_get_string_fn)(void *args);
typedef void (*mt_free_string_fn)(char *text);

// Formats format (NULL reads as "(null)") into write(sink, ...), fetching
// arguments from args. Returns the number of characters produced. Every
// callback except free_string (which may be NULL) must be given.
int64_t mt_vsprintf(const char *format, void *sink, void *args, mt_write_fn write,
                    mt_size_of_kind_fn size_of_kind, mt_get_int_fn get_int,
                    mt_get_uint_fn get_uint, mt_get_int64_fn get_int64,
                    mt_get_uint64_fn get_uint64, mt_get_double_fn get_double,
                    mt_get_long_double_fn get_long_double,
                    mt_get_string_fn get_string, mt_free_string_fn free_string);

// The a/A text of value for the given conversion letter ('a' or 'A'), width
// (unused by the text), precision (-1: all digits, trailing zeros dropped)
// and space flag. A new string; the caller frees it through gen_free_hook.
char *mt_hex_float_string(double value, char conversion, int32_t width,
                          int32_t precision, bool space);

// Formats a native argument list with the library formatter and passes the
// result on one character at a time as write(sink, character, 1). Returns
// the formatter's count.
int32_t mt_format_with_writer(const char *format, va_list ap, void *sink,
                              mt_write_fn write);

// The run-time switches SupportHexFloatFormat, SupportFloatF and
// FixFloatExpFormat (compiled in on; base/gen_switch.h) choose the forms
// above; they are read at every use, so a change takes effect at once.

#endif  // OSTRIX_BASE_MT_SPRINTF_H
