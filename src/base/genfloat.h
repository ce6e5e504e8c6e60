// Floating-point text: the decimal digit generator and the floating
// conversions (a, e, f, g and their upper-case forms) of the library
// formatter (base/genformat.h).
//
// All decimal floating output of the program takes its digits from
// gen_float_digits: at most 17 significant digits, '0' beyond, rounded half
// up on the decimal digit string. Up to 14 significant digits that string is
// the decimal reading of the value (so %.1f of 0.95 is "1.0" and %.0f of 0.5
// is "1"); further out the digits are the exact binary value's, so that a
// 17-digit text always reads back as the same double.
// Re-entrant; nothing allocates.
#ifndef OSTRIX_BASE_GENFLOAT_H
#define OSTRIX_BASE_GENFLOAT_H

#include <cstdarg>

#include "base/genformat.h"

// Largest digit string gen_float_digits writes, NUL included.
enum { GEN_FLOAT_DIGITS_MAX = 20 };

// Writes the NUL-terminated decimal digits of |value| into buffer (at least
// GEN_FLOAT_DIGITS_MAX bytes) and returns the decimal exponent: the number
// of digits before the decimal point (0 for 0 and for [0.1, 1), negative
// below). fixed == 0: count significant digits; fixed != 0: count digits
// after the decimal point. The string is rounded half up at that position
// (never beyond 17 digits) and may be shorter than asked (empty when the
// value rounds away in fixed mode); readers take '0' beyond its end.
// The fifth argument is accepted and ignored.
int gen_float_digits(char *buffer, double value, int count, int fixed,
                     int ignored);

// The floating hook of the formatter: takes the next argument as a double
// ("L" takes a long double and narrows it) and formats it.
int gen_fmt_float_arg(gen_fmt_spec *spec, va_list *ap);
// Formats value under spec; returns the field width.
int gen_fmt_float(gen_fmt_spec *spec, double value);
// Puts the sign character into buffer; for NaN or an infinity also the text
// ("nan", "inf", upper case for an upper-case conversion) and answers true.
bool gen_fmt_nan_inf(char *buffer, gen_fmt_spec *spec, double value);
// Hexadecimal floating text (a, A) behind the sign already in buffer (at
// least 40 bytes); returns the field width.
int gen_fmt_hex_float(char *buffer, gen_fmt_spec *spec, double value);
// Decimal text (e, E, f, F, and g's two styles) behind the sign already in
// buffer (at least 2 + GEN_FLOAT_DIGITS_MAX bytes); returns the field width.
int gen_fmt_put_float(char *buffer, gen_fmt_spec *spec, double value);
// Writes count characters of digits, '0' for each position past its end.
void gen_fmt_put_digits(const char *digits, int64_t count, void *ctx,
                        gen_fmt_sink sink);

#endif  // OSTRIX_BASE_GENFLOAT_H
