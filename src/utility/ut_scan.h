// Small scanners shared by the configuration reader, its preprocessor, the
// expression evaluator and the attribute files: blanks, words, identifiers,
// numbers, quoted strings and comments, plus the escape table that both the
// quoting writer and the quoted-string reader use. Beside them sit the
// floating-point classifiers of the formatted-output engine.
//
// Every function works on NUL-terminated byte strings and keeps no state.
// Scanners return a pointer into the string they were given. Functions that
// return a new string allocate it through gen_calloc_hook; the caller frees
// it through gen_free_hook.
//
// Character classes never include bytes of 0x80 and above:
//   blank             space, tab
//   identifier start  ASCII letter, '_'
//   identifier char   ASCII letter, digit, '_'
//   word start        ASCII letter, digit, '_', '"'
//   word char         ASCII letter, digit, '_', '/'
#ifndef OSTRIX_UTILITY_UT_SCAN_H
#define OSTRIX_UTILITY_UT_SCAN_H

#include <cstdint>

// First character at or after p that is not a blank.
const char *ut_skip_blanks(const char *p);
// Just past the last non-blank character of p (p itself when all blanks).
const char *ut_trim_end(const char *p);
// Start of a '#' comment with the blanks before it trimmed off; the end of
// the string when there is none; NULL for NULL. '#' inside single or double
// quotes does not count; inside quotes a backslash takes the next character.
const char *ut_comment_start(const char *p);

bool ut_is_word_start(int c);
// A quoted word ends just past its closing quote, or at the first NUL or
// line feed; otherwise the end of a run of word characters.
const char *ut_scan_word(const char *p);
// New copy of that word (a quoted one without its quotes); *end its end.
char *ut_extract_word(const char *p, const char **end);

bool ut_is_ident_start(int c);
const char *ut_scan_ident(const char *p);
// New copy of the identifier at p ("" when none); *end its end.
char *ut_extract_ident(const char *p, const char **end);

bool ut_is_quote(int c);
// p when *p is not '"'; else just past the closing quote (a backslash takes
// the next character), or the terminating NUL when unterminated.
const char *ut_scan_quoted(const char *p);
// *end = ut_scan_quoted(p); NULL when nothing was scanned, else a new
// decoded copy of the quoted string.
char *ut_extract_quoted(const char *p, const char **end);

bool ut_is_digit(int c);
// Unsigned number in base 0 (decimal, "0x" hexadecimal, leading-zero octal).
const char *ut_scan_number(const char *p);
uint64_t ut_parse_number(const char *p, const char **end);
// The same in base 16.
const char *ut_scan_hex(const char *p);
uint64_t ut_parse_hex(const char *p, const char **end);
// A base-0 number with an optional upper-case suffix K, M or G (shifts by
// 10, 20 or 30 bits; the suffix is consumed).
const char *ut_skip_sized_number(const char *p);
uint64_t ut_parse_sized_number(const char *p, const char **end);

// Escape letter of c (for "\n" that is 'n'), 0 when c is written as itself.
int ut_escape_letter(int c);
// Decodes the double-quoted string at src (src at the opening quote) into
// dst, which may equal src; stops at the closing quote or the NUL.
void ut_unescape(char *dst, const char *src);
// New string: s between double quotes with the escape table applied;
// NULL for NULL. ut_unescape gives s back.
char *ut_quote(const char *s);

int ut_isnan(double d);
bool ut_isnanf(float f);
// A long double is treated as having the range of a double.
bool ut_isnanl(long double x);
int ut_finite(double d);
// True unless f is an infinity (a NaN counts as true).
bool ut_noninff(float f);
// 0 for a finite value; else 1 when d >= 0.0, otherwise -1 (NaN gives -1).
int ut_isinf(double d);
// The quiet NaN with the bit pattern 0x7FFFFFFFE0000000.
double ut_nan(void);

#endif  // OSTRIX_UTILITY_UT_SCAN_H
