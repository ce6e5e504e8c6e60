/* Tasks on the kernel of kernel.h at their first instruction and at their
   end. A starter task, the first to run, waits with the IRQ masked for
   longer than a tick and then yields to a task that has not run yet, so
   that the pending tick comes at that task's first instruction, as it
   begins; the starter prints one line once the task has done its work
   and exits with 0. Run it with a tick shorter than that wait:

       ostrix -semihost -C "timer 2000 irq" prog.elf word

   Words (from the command line that semihosting gives): "recursive": the
   task's function is recursive (4 levels deep, see firsts.bounds), and the tick
   goes on with another task, the recursive one resuming at a later
   switch; "killbigger" and "killsmaller": the tick goes on with the
   starter, which deletes the task (task_kill) and creates another of the
   same function on its stack, 2 words larger or 8 words smaller;
   "smash": the task's function (smasher, firsts.S) overwrites its return
   address on its own stack with the address of hijack, a function that
   nothing calls there, and returns into it (a planted fault); "skew8",
   "skew96", "skew104" and "skew128": the tick leaves that many bytes on the
   task's stack, which nothing pops, and goes on with the task (a planted
   fault). Tasks that end, each on a stack that a successor takes once it
   has ended, 16 words larger, whose frames reach down where the first one
   waits at its end: "returns", the task's function returns (into
   task_exit); "exitcall", it calls task_exit; "tailcall", its last call
   is a tail call, which returns into task_exit (built at -Os). The output
   is the same. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "command_words.h"
#include "kernel.h"

extern void initialise_monitor_handles(void);
extern void smasher(void *arg);

enum { WORDS = 96, BRIEF_WORDS = 48, SUCCESSOR_WORDS = 64 };

static volatile int done, sum, successor_delays;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

static void __attribute__((noinline)) wait_a_while(void)
{
    for (volatile unsigned i = 0; i < 4000; ++i)
        ;
}

/* 20 words on its own frame, summed. */
static void summer(void *arg)
{
    volatile unsigned table[20];
    for (unsigned i = 0; i < 20; ++i)
        table[i] = (unsigned)(uintptr_t)arg + i;
    for (unsigned i = 0; i < 20; ++i)
        sum += (int)table[i];
    ++done;
}

/* Sums n, n - 1, ... 0, a level for each, on the way back. */
static void countdown(void *arg)
{
    const int n = (int)(uintptr_t)arg;
    volatile int here = n;
    if (n > 0)
        countdown((void *)(uintptr_t)(n - 1));
    sum += here;
    if (n == 3)
        ++done;
}

void hijack(void)
{
    ++done;
    for (;;)
        yield();
}

static void __attribute__((noinline)) note_end(int how)
{
    sum += how;
}

static void returns(void *arg)
{
    (void)arg;
    for (int i = 0; i < 3; ++i)
        task_delay(1);
}

static void calls_exit(void *arg)
{
    (void)arg;
    for (int i = 0; i < 3; ++i)
        task_delay(1);
    task_exit();
}

static void tail_calls(void *arg)
{
    (void)arg;
    for (int i = 0; i < 3; ++i)
        task_delay(1);
    note_end(1);
}

/* Delays with 16 words of its own on the stack. */
static void successor(void *arg)
{
    (void)arg;
    volatile int table[16];
    for (int i = 0; i < 16; ++i)
        table[i] = i;
    for (;;) {
        task_delay(1);
        ++successor_delays;
    }
}

static uint32_t stack[WORDS + 8 + 2] __attribute__((aligned(8)));
static struct task *first;

/* What each word has the tasks do. */
static const struct scenario {
    const char *word;
    task_function *function;
    unsigned words;
    /* The time slice from the task's start on, in ticks; what the tick
       leaves on the task's stack; the size of the task the starter
       creates on its stack in place of it (0: none); whether a successor
       takes its stack once it has ended. */
    unsigned slice;
    int skew;
    unsigned replacement;
    int ends;
} scenarios[] = {
    {"recursive", countdown, WORDS, 1, 0, 0, 0},        {"killbigger", summer, WORDS, 1, 0, WORDS + 2, 0},
    {"killsmaller", summer, WORDS, 1, 0, WORDS - 8, 0}, {"smash", smasher, WORDS, 2, 0, 0, 0},
    {"skew8", summer, WORDS, 2, 8, 0, 0},               {"skew96", summer, WORDS, 2, 96, 0, 0},
    {"skew104", summer, WORDS, 2, 104, 0, 0},           {"skew128", summer, WORDS, 2, 128, 0, 0},
    {"returns", returns, BRIEF_WORDS, 2, 0, 0, 1},      {"exitcall", calls_exit, BRIEF_WORDS, 2, 0, 0, 1},
    {"tailcall", tail_calls, BRIEF_WORDS, 2, 0, 0, 1},
};
static const struct scenario *asked_for;

static void starter(void *arg)
{
    (void)arg;
    if (asked_for->ends) {
        while (!task_ended(first))
            task_delay(1);
        if (!task_create_on(successor, NULL, stack, SUCCESSOR_WORDS))
            exit(2);
        while (successor_delays < 5)
            task_delay(1);
        ++done;
    } else {
        /* The task begins with a tick pending: the IRQ masked for longer
           than a tick, then a yield to the task, which has not run yet. The
           starter goes on masked. */
        const unsigned status = irq_lock();
        kernel_slice_ticks = asked_for->slice;
        wait_a_while();
        yield();
        if (asked_for->replacement) {
            task_kill(first);
            if (!task_create_on(summer, (void *)100, stack, asked_for->replacement))
                exit(2);
        }
        irq_unlock(status);
    }
    while (!done)
        task_delay(1);
    printf("firsts: done\n");
    exit(0);
}

int main(void)
{
    initialise_monitor_handles();
    read_command_line();
    for (unsigned k = 0; k < sizeof scenarios / sizeof scenarios[0]; ++k)
        if (asked(scenarios[k].word))
            asked_for = &scenarios[k];
    if (!asked_for) {
        printf("firsts: no word\n");
        return 2;
    }
    if (!task_create(starter, NULL, 256) || !(first = task_create_on(asked_for->function, (void *)3, stack,
                                                                     asked_for->words)))
        return 2;
    if (asked_for->skew) {
        tick_skew_target = first;
        tick_skew_left = 1;
        tick_skew_bytes = -asked_for->skew;
    }
    scheduler_start(START_BY_RESTORE);
}
