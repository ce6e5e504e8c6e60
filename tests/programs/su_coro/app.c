/* Coroutines on the cooperative scheduler of coro.h: a spawner starts nine
   workers, three at a time on three stacks, each new one on the stack of
   one that has ended; a worker walks a recursion as deep as its bound of
   5 (see app.bounds) and yields, 6 to 14 times, then ends in one of the
   three ways of enum coro_start, by its number. main prints one line once
   every coroutine has ended and exits with 0:

       ostrix -semihost prog.elf [words]

   Words (from the command line that semihosting gives): "static" (as
   without) puts the stacks in a static array, "inmain" in a local array
   of main, which stays where it is while they run; "swistop" has main
   run the coroutines by run_tasks, from which the last exit comes back
   by an SVC (start.S), instead of by coro_run, which the last exit
   switches back into; "jump" runs tasks that switch by setjmp and longjmp
   instead (jump.c). Planted faults: "deep" has a worker (one that
   coro_start enters), or a jump task, walk one level past the bound
   once; "big" has a worker that ends by calling the exit routine, on a
   stack that another worker had, or a jump task, look at a table of
   3,000 bytes once, more than the 2,048 that app.bounds gives its
   function (its stack holds 4,096). The faults leave the output as it
   is. */
#include <stdio.h>

#include "../su_rtos/command_words.h"
#include "app.h"
#include "coro.h"

extern void initialise_monitor_handles(void);

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

/* WORKLOAD multiplies the work below (1 unless the build defines it):
   the benchmark of the validation's cost raises it for a long run. */
#ifndef WORKLOAD
#define WORKLOAD 1
#endif

enum { WORKERS = STACKS - 1, JOBS = 9 * WORKLOAD, DEEP_JOB = 3, BIG_JOB = 5 };

volatile int deep_once, big_once;
static coro_stack static_stacks[STACKS];
static coro_stack *stacks;
static struct coro spawner_coro, worker_coros[WORKERS];
static volatile int turns, walked, ended_by[3];

int __attribute__((noinline)) walk(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + walk(n - 1);
}

int walk_turn(void)
{
    if (deep_once) {
        deep_once = 0;
        return walk(6) - 6;
    }
    return walk(5);
}

/* 0 from a table of 3,000 bytes. */
static int __attribute__((noinline)) fill_big(int seed)
{
    volatile unsigned char table[3000];
    for (int i = 0; i < 3000; ++i)
        table[i] = (unsigned char)(seed + i);
    return table[2999] - (unsigned char)(seed + 2999);
}

int look_big(void)
{
    if (!big_once)
        return 0;
    big_once = 0;
    return fill_big(turns);
}

static void worker(void)
{
    const int job = (int)(intptr_t)coro_arg();
    for (int i = 0; i < 6 + job; ++i) {
        walked += (job == DEEP_JOB && i == 1 ? walk_turn() : walk(5));
        if (job == BIG_JOB && i == 2)
            walked += look_big();
        ++turns;
        coro_yield();
    }
    ++ended_by[job % 3];
    if (job % 3 == CORO_CALLS_EXIT)
        coro_exit();
    coro_yield();
}

static void spawner(void)
{
    int job = 0;
    while (job < JOBS) {
        for (int k = 0; k < WORKERS && job < JOBS; ++k) {
            struct coro *c = &worker_coros[k];
            if (!c->function || coro_ended(c)) {
                if (!coro_create(c, worker, (void *)(intptr_t)job, (enum coro_start)(job % 3), stacks[k + 1],
                                 STACK_BYTES))
                    return;
                ++job;
            }
        }
        coro_yield();
    }
    coro_exit();
}

static jmp_buf main_return;

int main(void)
{
    static char out[128];
    coro_stack main_stacks[STACKS];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    read_command_line();
    stacks = asked("inmain") ? main_stacks : static_stacks;
    deep_once = asked("deep");
    big_once = asked("big");
    if (asked("jump")) {
        if (!setjmp(main_return))
            jump_begin(stacks, &main_return);
        printf("jump: %d tasks ended, %d turns, walked %d\n", jump_ended, jump_turns, jump_walked);
        return 0;
    }
    const int by_svc = asked("swistop");
    if (!coro_create(&spawner_coro, spawner, NULL, CORO_CALLS_EXIT, stacks[0], STACK_BYTES)) {
        printf("no room for coroutines\n");
        return 2;
    }
    if (by_svc)
        run_tasks();
    else
        coro_run();
    printf("%s: %d workers ended, %d returning into the exit routine, %d into the trampoline, %d calling it; "
           "%d turns, walked %d\n",
           by_svc ? "swistop" : "coro", ended_by[0] + ended_by[1] + ended_by[2], ended_by[0], ended_by[1],
           ended_by[2], turns, walked);
    return 0;
}
