// Number conversion, quoting and byte order.
//
// Text to numbers with the library's own 64-bit parsers (errors through
// errno: EINVAL for a bad base, ERANGE for a value out of range), escaping
// and quoting for messages and command lines and the reverse, hexadecimal
// dumps, CRC-32 checksums, and byte-order helpers for target data.
//
// New strings come from gen_calloc_hook and belong to the caller. Characters
// of two or more bytes (gen_mblen) pass through escaping and unquoting
// untouched. Everything is re-entrant.
#ifndef OSTRIX_BASE_GENNUMBER_H
#define OSTRIX_BASE_GENNUMBER_H

#include <cstdint>
#include <cstdio>

// ---- Numbers --------------------------------------------------------------

// strtol with a 32-bit long: out-of-range text gives the nearest limit (and
// ERANGE). Null text gives 0 and sets *end to null.
int32_t gen_strtol(const char *text, char **end, int32_t base);
int32_t gen_strtol_int(const char *text, char **end, int32_t base);
// Null text ends the program (exit code 1).
int64_t gen_strtoll(const char *text, char **end, int32_t base);
uint64_t gen_strtoull(const char *text, char **end, int32_t base);
// The parsers themselves: leading blanks, a sign, "0x" for bases 0 and 16,
// a leading 0 selecting base 8 for base 0. text must not be null.
int64_t gen_str_to_ll(const char *text, char **end, int32_t base);
uint64_t gen_str_to_ull(const char *text, char **end, int32_t base);
// |v|; the most negative value comes back unchanged.
int64_t gen_llabs(int64_t v);

// A whole number as the user gives one to an option or a command: the whole
// text, an optional sign, then decimal digits, "0x" and hexadecimal ones, or
// a leading 0 and octal ones; nothing before or after it, not even a blank.
// *value (may be null) is set whenever the text is a number: its value, or
// beyond 64 bits the nearest 64-bit limit. The caller names the text and
// what it takes in the line that refuses it.
enum GenArgNumber {
    GEN_ARG_NUMBER,        // a number from low to high
    GEN_ARG_NOT_A_NUMBER,  // empty, another character, no digits
    GEN_ARG_OUT_OF_RANGE,  // a number outside low..high
};
GenArgNumber gen_arg_number(const char *text, int64_t low, int64_t high, int64_t *value);

// ---- Checksums ------------------------------------------------------------

// CRC-32/ISO-HDLC: reflected, polynomial 0xEDB88320, initial and final
// inversion.
uint32_t gen_crc32(const void *data, uint64_t len);
// One reflected update with 0xEDB88320, without inversion.
uint32_t gen_crc32_update(const void *data, uint64_t len, uint32_t crc);
// Reflected update with any polynomial.
uint32_t gen_crc32_lsb(const void *data, uint64_t len, uint32_t crc,
                       uint32_t poly);
// Non-reflected update of *crc, data bits taken from the top.
void gen_crc32_msb_update(const void *data, uint64_t len, uint32_t *crc,
                          uint32_t poly);
// gen_crc32_msb_update with polynomial 0x04C11DB7.
void gen_crc32_mpeg_update(const void *data, uint64_t len, uint32_t *crc);

// ---- Hexadecimal text -----------------------------------------------------

// Two lower-case digits per byte, the low nibble first (0x1F gives "f1").
char *gen_hex_encode(const void *bytes, uint64_t n);
// The reverse (either case); null on a bad digit or for an empty text, with
// *n set to the number of bytes (0 on failure). An odd last digit is
// ignored.
uint8_t *gen_hex_decode(const char *text, uint64_t *n);
// 0-15, or -1 for anything that is not a hexadecimal digit.
int32_t gen_hex_digit_value(int32_t c);

// ---- Escaping and quoting (null gives null) -------------------------------

// "..." with '\\', '"' and '\'' escaped by a backslash.
char *gen_quote(const char *s);
// The same in single quotes.
char *gen_quote_single(const char *s);
// No quotes; the three characters and the C control escapes (\n \r \t \a
// \b \v \f, \1 \2 \3) escaped.
char *gen_escape_c(const char *s);
// The worker: quote 0 writes no enclosing quotes.
char *gen_escape_string(const char *s, char quote, bool c_escapes);

// Removes every unescaped quote of the kind that s begins with (when it
// begins with '"' or '\''), decoding escapes.
char *gen_unquote(const char *s);
char *gen_unquote_single(const char *s);
char *gen_unquote_double(const char *s);
// Decodes escapes only.
char *gen_unescape(const char *s);
// The worker: removes every unescaped quote (none for 0), decodes escapes
// when decode is set.
char *gen_unquote_ex(const char *s, char quote, bool decode);
// Decodes the character or escape at *cursor and moves past it; stops on
// the terminator.
char gen_unescape_char(const char **cursor);

// s holds a space or a double quote.
bool gen_needs_quotes(const char *s);
// s quoted when it needs quotes (gen_quote when use_double, else plain
// single quotes with nothing escaped), else a copy.
char *gen_shell_word(const char *s, bool use_double);
// '...' loses its quotes without decoding; "..." goes through gen_unquote;
// anything else is copied.
char *gen_unquote_arg(const char *s);

// ---- Byte order -----------------------------------------------------------

// 4 bytes in the given order; 0 for a null pointer, else 1.
int32_t gen_put_u32(uint32_t value, void *buf, bool big_endian);
int32_t gen_get_u32(const void *buf, uint32_t *value, bool big_endian);
// Reverses every unit of unit bytes in buf; reports and returns 0 when buf
// is null or unit does not divide size, else 1.
int32_t gen_switch_endian(void *buf, uint64_t size, uint64_t unit);
uint16_t gen_bswap16(uint16_t v);
uint32_t gen_bswap32(uint32_t v);
uint64_t gen_bswap64(uint64_t v);

// ---- Streams --------------------------------------------------------------

// Copies n bytes (all of in for negative n); after an odd positive n one
// padding byte of in is read and dropped. 0; -1 when in ends early (or a
// stream is null); -2 when a write falls short.
int32_t gen_copy_stream_padded(FILE *in, FILE *out, int64_t n);

#endif  // OSTRIX_BASE_GENNUMBER_H
