/* 1,100 tasks on the kernel of kernel.h, each on a stack of 48 words:
   each takes three turns, yielding after each (SWI 0) unless a timer's
   IRQ preempted it first, and ends; a reporter task waits for them all,
   prints one line and exits with 0. All are created at the start and run
   side by side; with the word "waves" (from the command line that
   semihosting gives) the reporter creates them ten at a time, each ten
   once the ten before have ended, and each ends by returning from its
   function (into task_exit). Run it with a timer:

       ostrix -semihost -C "timer 20000 irq" prog.elf [waves] */
#include <stdio.h>
#include <stdlib.h>

#include "command_words.h"
#include "kernel.h"

extern void initialise_monitor_handles(void);

enum { TASKS = 1100, TURNS = 3, WAVE = 10 };

static volatile int turns, finished;
static int waves;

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

static void wave_taker(void *arg)
{
    (void)arg;
    for (int turn = 0; turn < TURNS; ++turn) {
        count(&turns);
        yield();
    }
    count(&finished);
}

static void reporter(void *arg)
{
    (void)arg;
    for (int made = 0; waves && made < TASKS; made += WAVE) {
        for (int i = 0; i < WAVE; ++i)
            if (!task_create(wave_taker, NULL, 48)) {
                printf("out of memory at task %d\n", made + i);
                exit(2);
            }
        while (finished < made + WAVE)
            yield();
    }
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
    read_command_line();
    waves = asked("waves");
    if (waves) {
        /* newlib's heap grows only below the stack pointer of the code
           that asks, and the reporter's stack lies in the heap: the memory
           of every task is taken here and given back for the reporter's
           task_create, a block kept after it so that it stays the heap's. */
        void *tasks_memory = malloc(TASKS * 256);
        if (!tasks_memory || !malloc(16)) {
            printf("out of memory\n");
            return 2;
        }
        free(tasks_memory);
    }
    if (!task_create(reporter, NULL, 1024)) {
        printf("out of memory\n");
        return 2;
    }
    for (int i = 0; i < TASKS && !waves; ++i)
        if (!task_create(turn_taker, NULL, 48)) {
            printf("out of memory at task %d\n", i);
            return 2;
        }
    scheduler_start(START_BY_RESTORE);
}
