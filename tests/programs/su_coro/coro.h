/* Cooperative coroutines (coro.c, with the switch in switch.S): each runs
   on a stack its creator gives until it yields; round-robin among those
   that have not ended. A coroutine ends by the exit routine coro_exit,
   which switches to the next one and never returns, and is reached in
   one of three ways, chosen when the coroutine is created. Its stack and
   its struct coro may then be given to a new coroutine. */
#ifndef SU_CORO_CORO_H
#define SU_CORO_CORO_H

#include <stdint.h>

typedef void coro_function(void);

/* How a coroutine starts, which is how it ends. */
enum coro_start {
    /* Entered by coro_start with coro_exit in LR: the function's return
       goes into the exit routine as if it had called it last. */
    CORO_RETURNS_TO_EXIT,
    /* Entered at coro_trampoline, which the first switch pops as its
       return address: the trampoline calls the function and then
       coro_exit. */
    CORO_RETURNS_TO_TRAMPOLINE,
    /* Entered straight at the function, which the first switch pops as its
       return address: the function must call coro_exit itself. */
    CORO_CALLS_EXIT,
};

struct coro {
    uint32_t *sp; /* the switch's saved registers, or the stack's top */
    coro_function *function;
    void *arg;
    enum coro_start start;
    int started, ended;
};

/* c becomes a coroutine running function, which finds arg by coro_arg(),
   on the bytes of stack at stack (8-byte aligned; bytes a multiple of 8).
   c and the stack may be those of a coroutine that has ended; 0 when the
   scheduler holds no more coroutines, else 1. */
int coro_create(struct coro *c, coro_function *function, void *arg, enum coro_start start, uint64_t *stack,
                unsigned bytes);
/* The running coroutine's arg. */
void *coro_arg(void);
/* The next coroutine runs; the caller goes on at its next turn. */
void coro_yield(void);
/* The running coroutine ends. */
void coro_exit(void) __attribute__((noreturn));
int coro_ended(const struct coro *c);

/* Runs the coroutines until every one has ended, then returns. */
void coro_run(void);
/* The same, the other way back: run_tasks (start.S) keeps its caller's
   registers in its own frame and starts the first coroutine; the last
   exit makes an SVC whose handler returns into run_tasks' caller from
   that frame. */
void run_tasks(void);

#endif
