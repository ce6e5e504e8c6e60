// Process services: argument quoting, replacing the process by another
// program, walking the PATH list and the processor-time limit.
#ifndef OSTRIX_BASE_GENRUN_H
#define OSTRIX_BASE_GENRUN_H

#include <cstdint>

// The argument in double quotes for a command line read by the usual
// rules: a double quote is escaped by a backslash and the backslashes in
// front of it are doubled; other backslashes stay as they are. "" stays "".
// A new text (caller frees); NULL for NULL.
char *gen_quote_arg(const char *arg);
// Replaces the process by path with argv unchanged; returns only on
// failure (-1, errno set).
int32_t gen_execv(const char *path, char *const *argv);
// The next element of a ':'-separated list: skips leading ':', copies at
// most n characters into buffer (n + 1 bytes) and skips the rest of an
// element that is longer. The position of the ':' or the end after it, or
// NULL when no element is left.
const char *gen_next_path_element(const char *list, char *buffer, int32_t n);
// Puts the program's directory and ':' in front of PATH.
void gen_path_prepend_progdir(void);
// Limits this process to seconds of processor time; the system ends it
// with SIGXCPU once they are spent. When the limit cannot be set the
// program stops with exit code 1 and
// "could not set information of job object: <errno>".
void gen_set_cpu_time_limit(uint32_t seconds);

#endif  // OSTRIX_BASE_GENRUN_H
