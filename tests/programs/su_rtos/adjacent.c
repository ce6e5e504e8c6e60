/* 40 tasks of one function on the kernel of kernel.h, each on a stack of
   its own of 52 words, the stacks right next to each other in one block,
   each task's stack right below the one created before it: the function's
   frame is 112 bytes (a table of 20 words and the registers it keeps), so
   a task's stack holds that frame and a context the port saves below it.
   Each task takes five turns, yielding after each unless a timer's IRQ
   preempted it first, and returns (into task_exit); a reporter task waits
   for them all, prints one line and exits with 0. Every tick ends a time
   slice. Before its first yield a task waits with the IRQ masked for
   longer than a tick, so that the task after it, which has not run yet,
   is interrupted at its function's first instruction as it begins, and
   that tick goes on with the task after that one, on the stack right
   below. With the word "tiny" (from the command line that semihosting
   gives), the tasks run a function of a small frame instead, each on a
   stack of 24 words, which holds that frame, its callee's and a context
   the port saves below them. Run it with a tick shorter than that wait:

       ostrix -semihost -C "timer 2000 irq" prog.elf [tiny] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "command_words.h"
#include "kernel.h"

extern void initialise_monitor_handles(void);

enum { TASKS = 40, TURNS = 5, STACK_WORDS = 52, TINY_STACK_WORDS = 24, WAIT_LOOPS = 2000 };

static volatile int turns, finished, sums_right;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

static void count(volatile int *counter)
{
    const unsigned status = irq_lock();
    ++*counter;
    irq_unlock(status);
}

static void __attribute__((noinline)) wait_a_while(void)
{
    for (volatile unsigned i = 0; i < WAIT_LOOPS; ++i)
        ;
}

/* 20 words on its own frame, summed at every turn. */
static void neighbour(void *arg)
{
    volatile unsigned table[20];
    const unsigned seed = (unsigned)(uintptr_t)arg;
    for (int turn = 0; turn < TURNS; ++turn) {
        unsigned sum = 0;
        for (unsigned i = 0; i < 20; ++i)
            table[i] = seed + i + (unsigned)turn;
        for (unsigned i = 0; i < 20; ++i)
            sum += table[i];
        if (sum == 20 * (seed + (unsigned)turn) + 190)
            count(&sums_right);
        count(&turns);
        if (turn == 0) {
            const unsigned status = irq_lock();
            wait_a_while();
            yield();
            irq_unlock(status);
        } else {
            yield();
        }
    }
    count(&finished);
}

/* Its turns and nothing else. */
static void tiny(void *arg)
{
    (void)arg;
    for (int turn = 0; turn < TURNS; ++turn) {
        count(&turns);
        if (turn == 0) {
            const unsigned status = irq_lock();
            wait_a_while();
            yield();
            irq_unlock(status);
        } else {
            yield();
        }
    }
    count(&finished);
}

static int tiny_tasks;

static void reporter(void *arg)
{
    (void)arg;
    while (finished < TASKS)
        task_delay(2);
    if (tiny_tasks)
        printf("%d tiny tasks on adjacent stacks took %d turns\n", finished, turns);
    else
        printf("%d tasks on adjacent stacks took %d turns, %d sums right\n", finished, turns, sums_right);
    exit(0);
}

int main(void)
{
    static char out[128];
    /* The tasks' stacks, and the two words above the top one that
       task_create_on leaves. */
    static uint32_t stacks[TASKS * STACK_WORDS + 2] __attribute__((aligned(8)));
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    read_command_line();
    tiny_tasks = asked("tiny");
    const unsigned words = tiny_tasks ? TINY_STACK_WORDS : STACK_WORDS;
    kernel_slice_ticks = 1;
    for (int i = 0; i < TASKS; ++i)
        if (!task_create_on(tiny_tasks ? tiny : neighbour, (void *)(uintptr_t)(i * 100),
                            stacks + (TASKS - 1 - i) * words, words)) {
            printf("out of memory at task %d\n", i);
            return 2;
        }
    if (!task_create(reporter, NULL, 1024)) {
        printf("out of memory\n");
        return 2;
    }
    scheduler_start(START_BY_RESTORE);
}
