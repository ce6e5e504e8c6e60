// Fatal errors, assertions and the one exit path of the program.
//
// Every end of the process, from the library or from the simulator, goes
// through gen_exit_hook, so that a host or a test harness can intercept it.
// The default, gen_exit, runs the at-exit handlers once; an exit requested
// again while they run ends the process at once.
//
// Should a replaced exit hook return, each operation below returns to its
// caller after the hook. Single-threaded use.
#ifndef OSTRIX_BASE_GENEXIT_H
#define OSTRIX_BASE_GENEXIT_H

#include <cstdint>

typedef void (*gen_exit_fn)(int32_t code);

extern gen_exit_fn gen_exit_hook;

// Set by the first call of gen_exit; from then on gen_free_hook only holds
// blocks back, to be released after every at-exit handler and destructor.
extern uint8_t gen_exiting;

// The default exit hook.
[[noreturn]] void gen_exit(int32_t code);

// Message at the fatal level (plain when code is 0), then gen_exit_hook(code).
void gen_fatal(int32_t code, const char *format, ...);
// Message at the fatal level with the errno text, then gen_exit_hook(code).
void PERROR_EXIT(int32_t code, const char *format, ...);
void gen_exit_success(void);

// When cond is false: "<program>: assertion: <text>", the event-log dump,
// then exit code 1.
void GEN_ASSERT(bool cond, const char *format, ...);
// When cond is 0: "Assertion (<expr>) [<id>] failed in '<file>' on line <n>
// in <program>", the event-log dump, then exit code 1. An expr of null or
// "x" omits the parenthesised expression; an id of 0 omits "[id] ".
// A holding assertion costs the test only: it sits on the simulator's
// per-instruction paths.
void ASSERT_FAILED(const char *expr, const char *file, int32_t line, int32_t id);
inline void ASSERT(int32_t cond, const char *expr, const char *file, int32_t line,
                   int32_t id)
{
    if (__builtin_expect(cond == 0, 0))
        ASSERT_FAILED(expr, file, line, id);
}
// gen_assert_message_hook at the raw level.
void gen_assert_message(const char *format, ...);

// Called with a tag and 0 at the start of each fatal path; does nothing and
// returns 0.
int32_t gen_fatal_notify(const char *tag, int32_t value);

#endif  // OSTRIX_BASE_GENEXIT_H
