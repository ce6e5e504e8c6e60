/* Tasks on the kernel of kernel.h with the Cortex-R port (port_r.S),
   which saves a task's VFP registers only where the task has a VFP
   context: a producer, without one, sends 200 numbers through a queue of
   4 to fputask, which asks for one (task_uses_fpu) and sums the numbers
   times 1.5 in a double in the VFP's registers across its waits. Both wait
   in the queue's yield, at one place, each on its own stack. Two yielders,
   one function on two stacks, yield by an SWI of their own code, at one
   place too; a spinner takes ticks without yielding. The monitor prints
   one line once all came and exits with 0.
   Run it with a VFP and a timer:

       ostrix -semihost -cpu=cortexa9 -vfp -C "timer 20000 irq" prog.elf [words]

   Words (from the command line that semihosting gives): "allfpu" gives
   every task a VFP context from its start; "yieldskew" has another task's
   yield move the saved context of the first yielder, which its own yield
   left, 8 bytes down, once, leaving two words on its stack that nothing
   pops (a planted fault). The output is the same. */
#include <stdio.h>
#include <stdlib.h>

#include "command_words.h"
#include "kernel.h"

extern void initialise_monitor_handles(void);

/* WORKLOAD multiplies the work below (1 unless the build defines it):
   the benchmark of the validation's cost raises it for a long run. */
#ifndef WORKLOAD
#define WORKLOAD 1
#endif

enum { ITEMS = 200 * WORKLOAD };

static struct queue *items;
static volatile int received, total, yields, spins;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

static void producer(void *arg)
{
    (void)arg;
    for (int i = 1; i <= ITEMS; ++i)
        queue_send(items, i);
    for (;;)
        task_delay(100);
}

/* The sum stays in a VFP register across the waits in queue_receive,
   where other tasks run. */
static void __attribute__((noinline)) sum_in_vfp(void)
{
    double sum = 0.0;
    for (int i = 0; i < ITEMS; ++i) {
        sum += 1.5 * (double)queue_receive(items);
        ++received;
    }
    total = (int)sum;
}

static void fputask(void *arg)
{
    (void)arg;
    if (!port_all_tasks_fpu)
        task_uses_fpu();
    sum_in_vfp();
    for (;;)
        task_delay(100);
}

/* Counts for ever, on no stack but its top. */
static void spinner(void *arg)
{
    (void)arg;
    for (;;)
        ++spins;
}

/* Yields for ever from its own code, on no stack but its top. */
static void yielder(void *arg)
{
    (void)arg;
    for (;;) {
        ++yields;
        __asm__ volatile("svc 0" ::: "memory");
    }
}

static void monitor(void *arg)
{
    (void)arg;
    for (;;) {
        task_delay(4);
        if (received == ITEMS && yields > 0 && spins > 0 && !yield_skew_target) {
            printf("fpu: %d items, sum %d, ticks %s\n", received, total, kernel_ticks >= 20 ? "many" : "few");
            exit(0);
        }
    }
}

int main(void)
{
    static char out[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    read_command_line();
    port_all_tasks_fpu = asked("allfpu");
    items = queue_create(4);
    struct task *first_yielder = NULL;
    if (!task_create(monitor, NULL, 1024) || !task_create(producer, NULL, 128) ||
        !task_create(fputask, NULL, 256) || !(first_yielder = task_create(yielder, NULL, 64)) ||
        !task_create(yielder, NULL, 64) || !task_create(spinner, NULL, 64)) {
        printf("out of memory\n");
        return 2;
    }
    if (asked("yieldskew")) {
        tick_skew_bytes = -8;
        yield_skew_target = first_yielder;
    }
    scheduler_start(START_BY_RESTORE);
}
