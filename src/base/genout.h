// Messages and diagnostic output of the whole program.
//
// Every diagnostic goes through gen_message_hook with a level code:
//   0 plain, 1 disaster, 2 fatal, 3 error, 4 warning, 5 info, 6 raw.
// A code above 100 is that level minus 100 with the errno text appended;
// anything else (100 itself included) is an unknown level that prints no word.
// The default handler DOMESSAGE writes "<program>: <word>: <text>\n" to
// standard error and copies the line into the event log. When a debugger is
// connected, start-up points the message hooks at the host link instead.
//
// Formats go through the library formatter (base/genformat.h), never the
// host's printf: "%I64d" and "%zx" take 64 bits, "%ld" takes 32. Never pass
// outside text as a format; use "%s".
//
// Single-threaded use; DOMESSAGE keeps no state between calls.
#ifndef OSTRIX_BASE_GENOUT_H
#define OSTRIX_BASE_GENOUT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum : uint32_t {
    GEN_MSG_PLAIN = 0,
    GEN_MSG_DISASTER = 1,
    GEN_MSG_FATAL = 2,
    GEN_MSG_ERROR = 3,
    GEN_MSG_WARNING = 4,
    GEN_MSG_INFO = 5,
    GEN_MSG_RAW = 6,
    // Added to a level: append the text of errno.
    GEN_MSG_ERRNO = 100,
};

typedef void (*gen_message_fn)(uint32_t code, const char *format, va_list ap);
typedef void (*gen_eprintf_fn)(const char *format, va_list ap);

// Used by every front-end below, gen_fatal, PERROR_EXIT and GEN_ASSERT.
extern gen_message_fn gen_message_hook;
// Used only by gen_assert_message.
extern gen_message_fn gen_assert_message_hook;
// Used by gen_eprintf.
extern gen_eprintf_fn gen_eprintf_hook;

// The program name that prefixes messages; null until start-up sets it.
const char *gen_getprogname(void);
// Replaces the program name by a copy of name (null clears it).
void gen_setprogname(const char *name);

// These return to the caller; none of them ends the program.
// At any level code, as gen_message_hook takes it (a fatal one included:
// it is told, not acted on).
void gen_message(uint32_t code, const char *format, ...);
void gen_error(const char *format, ...);
void gen_warning(const char *format, ...);
void gen_info(const char *format, ...);
void gen_message_raw(const char *format, ...);
// Fatal word plus the errno text.
void gen_perror(const char *format, ...);

// The default message handler.
void DOMESSAGE(uint32_t code, const char *format, va_list ap);

// Formats into stream; returns the number of characters the stream took, or
// -1 (writing nothing) when stream or format is null.
int32_t gen_vfprintf(FILE *stream, const char *format, va_list ap);
int32_t gen_fprintf(FILE *stream, const char *format, ...);

void gen_eprintf(const char *format, ...);
// gen_vfprintf to standard error, then a flush.
void gen_default_eprintf(const char *format, va_list ap);

// A new NUL-terminated string, released by the caller through gen_free_hook.
char *gen_vsprintf_alloc(const char *format, va_list ap);
char *gen_sprintf_alloc(const char *format, ...);

// Writes value into buffer (at least 21 characters): 'x' lower-case hex
// without prefix, 'd' signed decimal. Returns buffer.
char *gen_str64(char *buffer, int64_t value, char format);

#endif  // OSTRIX_BASE_GENOUT_H
