/* 1,100 tasks on the kernel of kernel.h, each on a stack of 48 words:
   each takes three turns, yielding after each (SWI 0) unless a timer's
   IRQ preempted it first, and ends; a reporter task waits for them all,
   prints one line and exits with 0. Run it with a timer:

       ostrix -semihost -C "timer 20000 irq" prog.elf */
#include <stdio.h>
#include <stdlib.h>

#include "kernel.h"

extern void initialise_monitor_handles(void);

enum { TASKS = 1100, TURNS = 3 };

static volatile int turns, finished;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

static void count(volatile int *counter)
{
    const unsigned status = irq_lock();
    ++*counter;
    irq_unlock(status);
}

static void turn_taker(void *arg)
{
    (void)arg;
    for (int turn = 0; turn < TURNS; ++turn) {
        count(&turns);
        yield();
    }
    count(&finished);
    task_exit();
}

static void reporter(void *arg)
{
    (void)arg;
    while (finished < TASKS)
        task_delay(2);
    printf("%d tasks took %d turns in %s ticks\n", finished, turns, kernel_ticks >= 10 ? "many" : "few");
    exit(0);
}

int main(void)
{
    static char out[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    if (!task_create(reporter, NULL, 1024)) {
        printf("out of memory\n");
        return 2;
    }
    for (int i = 0; i < TASKS; ++i)
        if (!task_create(turn_taker, NULL, 48)) {
            printf("out of memory at task %d\n", i);
            return 2;
        }
    scheduler_start(START_BY_RESTORE);
}
