/* Tasks on the priority kernel of kernel.h. The starter, the highest,
   creates the others and deletes itself. A producer sends 200 numbers
   through a queue of 4, taking a slot of a counting semaphore for each
   and delaying a tick every fourth, then deletes itself; a consumer sums
   them, scaled by 1.5 in a double that stays in a register across its
   waits (with a VFP, a VFP context of its own), and recurses in work for
   each, as deep as its bound of 6 (see app.bounds). A pinger and a ponger
   hand two semaphores back and forth 100 times, the pinger summing halves
   in a double as well (with a VFP context where there is one), then the
   pinger deletes itself. A spinner counts in bursts, a tick's delay
   between them. The monitor creates a task on the memory of the deleted
   starter (of its size), once that one has deleted itself a larger one on
   the same memory, deletes that one itself and creates a smaller one
   there; then it times out ten times on a semaphore nobody posts, and
   prints one line once all is done (and the faults asked for below were
   planted) and exits with 0. Run it with a timer:

       ostrix -semihost -C "timer 20000 irq" prog.elf [words]

   or with the word "notick" and no timer: the idle task's turns are the
   ticks, and tasks switch only where the kernel calls for it.

   Planted faults (words of the command line that semihosting gives):
   "deep" has the consumer's recursion go one level past its bound once;
   "fill" has the ponger fill a table of 320 words once, past the 1 KiB
   that the edits give it (its stack has 2 KiB); "irqbig" has one tick
   count in a table of 2 KiB on the exception stack, past the 1 KiB that
   app_held.bounds gives the IRQ handler (the exception stack has 4 KiB).
   "skew8", "skew68", "skew200" and "skewup8" have one tick that
   interrupts the spinner's burst move its saved context, and its stack
   pointer with it, 8, 68 or 200 bytes down (leaving them on its stack) or
   8 bytes up; "skew8every", "skew68every", "skew200every" and
   "skewup8every" have every such tick do so, until 1 KiB in all; with
   "byyield" such a tick leaves the spinner held and goes on with
   another task, and the spinner goes on from a switch that a task calls
   for later. The output is the same. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "../su_rtos/command_words.h"
#include "kernel.h"

extern void initialise_monitor_handles(void);

/* WORKLOAD multiplies the work below (1 unless the build defines it):
   the benchmark of the validation's cost raises it for a long run. */
#ifndef WORKLOAD
#define WORKLOAD 1
#endif

enum { ITEMS = 200 * WORKLOAD, ROUNDS = 100 * WORKLOAD, TIMEOUTS = 10 };

enum {
    PRIO_STARTER = 1,
    PRIO_MONITOR = 2,
    PRIO_PASSING = 3, /* the tasks the monitor creates and deletes */
    PRIO_CONSUMER = 4,
    PRIO_PRODUCER = 5,
    PRIO_PONGER = 6,
    PRIO_PINGER = 7,
    PRIO_SPINNER = 30
};

/* Stack sizes in words: those of the tasks the monitor creates on the
   starter's memory differ from every other task's, so that no other
   freed block fits them. */
enum {
    STARTER_WORDS = 320,
    LARGER_WORDS = 328,
    SMALLER_WORDS = 288,
    MONITOR_WORDS = 1024,
    CONSUMER_WORDS = 512,
    PRODUCER_WORDS = 256,
    PONGER_WORDS = 512,
    PINGER_WORDS = 256,
    SPINNER_WORDS = 768
};

#if defined(__ARM_FP)
#define FPU_TASK TASK_OPT_FPU
#else
#define FPU_TASK 0
#endif

static struct msg_queue *items;
static struct semaphore *slots, *ping, *pong, *never;
static volatile int received, item_sum, work_sum, scaled_sum, rounds, halves_sum, timeouts, reused, fills;
static volatile int deep_once, fill_once, skew_needed, skews_gone_on;
static volatile unsigned spins, spin_burst, larger_turns;
static const void *starter_stack;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

int __attribute__((noinline)) work(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + work(n - 1);
}

/* 319 from a table of 320 words. */
int __attribute__((noinline)) fill_table(int seed)
{
    volatile int table[320];
    for (int i = 0; i < 320; ++i)
        table[i] = seed + i;
    return table[319] - table[0];
}

static void producer(void *arg)
{
    (void)arg;
    for (int i = 1; i <= ITEMS; ++i) {
        sem_pend(slots, 0);
        queue_post(items, (void *)(intptr_t)i);
        if ((i & 3) == 0)
            task_delay(1);
    }
    task_delete(PRIO_SELF);
}

static void consumer(void *arg)
{
    (void)arg;
    double scaled = 0.0;
    for (;;) {
        const int value = (int)(intptr_t)queue_pend(items, 0);
        sem_post(slots);
        item_sum += value;
        scaled += 1.5 * value;
        scaled_sum = (int)scaled;
        int worked = work(6);
        if (deep_once && value == ITEMS / 2) {
            deep_once = 0;
            worked = work(7) - 7; /* the same sum */
        }
        work_sum += worked;
        ++received;
    }
}

static void pinger(void *arg)
{
    (void)arg;
    double halves = 0.0;
    for (int round = 1; round <= ROUNDS; ++round) {
        sem_post(ping);
        sem_pend(pong, 0);
        halves += 0.5 * round;
    }
    halves_sum = (int)halves;
    task_delete(PRIO_SELF);
}

static void ponger(void *arg)
{
    (void)arg;
    for (;;) {
        sem_pend(ping, 0);
        if (fill_once && rounds == ROUNDS / 2) {
            fill_once = 0;
            fills += fill_table(rounds) == 319;
        }
        ++rounds;
        sem_post(pong);
    }
}

/* Spins in bursts in which nothing on its stack is in use, so that a
   planted fault may move its stack pointer then. The room below its frame
   is what the faults that move it up on every tick take. */
static void __attribute__((noinline)) spin_bursts(void)
{
    volatile uint32_t room[272];
    room[0] = 0;
    (void)room[0];
    for (;;) {
        tick_skew_safe = 1;
        for (unsigned i = spin_burst; i > 0; --i)
            ++spins;
        tick_skew_safe = 0;
        /* The moves planted so far, each followed by the spinner going on
           where it was moved to. */
        skews_gone_on = tick_skew_done;
        task_delay(1);
    }
}

static void spinner(void *arg)
{
    (void)arg;
    spin_bursts();
}

/* Created on the starter's memory, of its size: delays, then deletes
   itself. */
static void passing(void *arg)
{
    (void)arg;
    for (int i = 0; i < 3; ++i)
        task_delay(1);
    task_delete(PRIO_SELF);
}

/* Created on that memory once more, larger: delays until the monitor
   deletes it, with a table of its own on the stack. */
static void larger(void *arg)
{
    (void)arg;
    volatile int table[24];
    for (int i = 0; i < 24; ++i)
        table[i] = i;
    (void)table[23];
    for (;;) {
        task_delay(1);
        ++larger_turns;
    }
}

/* And smaller: delays, then deletes itself. */
static void smaller(void *arg)
{
    (void)arg;
    task_delay(2);
    task_delete(PRIO_SELF);
}

/* A task of the function at PRIO_PASSING, counted where its stack begins
   where the starter's began. */
static void create_on_starter_memory(task_function *function, unsigned words)
{
    if (task_create(function, NULL, PRIO_PASSING, words, 0) != KERNEL_OK)
        exit(2);
    if (task_stack_base(PRIO_PASSING) == starter_stack)
        ++reused;
}

static void monitor(void *arg)
{
    (void)arg;
    create_on_starter_memory(passing, STARTER_WORDS);
    while (task_exists(PRIO_PASSING))
        task_delay(1);
    create_on_starter_memory(larger, LARGER_WORDS);
    while (larger_turns < 3)
        task_delay(1);
    task_delete(PRIO_PASSING);
    create_on_starter_memory(smaller, SMALLER_WORDS);
    while (task_exists(PRIO_PASSING))
        task_delay(1);
    for (int i = 0; i < TIMEOUTS; ++i)
        if (sem_pend(never, 2) == KERNEL_TIMEOUT)
            ++timeouts;
    for (;;) {
        task_delay(4);
        /* Every planted fault done too. */
        if (received == ITEMS && rounds == ROUNDS && !task_exists(PRIO_PRODUCER) && !task_exists(PRIO_PINGER) &&
            spins > 0 && !deep_once && !fill_once && !tick_tally_pending && skews_gone_on >= skew_needed) {
            printf("prio: %d items summed to %d, work %d, scaled %d, rounds %d (%d), time-outs %d, reused %d\n",
                   received, item_sum, work_sum, scaled_sum, rounds, halves_sum, timeouts, reused);
            exit(0);
        }
    }
}

static void starter(void *arg)
{
    (void)arg;
    static const struct {
        task_function *function;
        unsigned prio, words, options;
    } tasks[] = {
        {monitor, PRIO_MONITOR, MONITOR_WORDS, 0},     {consumer, PRIO_CONSUMER, CONSUMER_WORDS, FPU_TASK},
        {producer, PRIO_PRODUCER, PRODUCER_WORDS, 0},  {ponger, PRIO_PONGER, PONGER_WORDS, 0},
        {pinger, PRIO_PINGER, PINGER_WORDS, FPU_TASK}, {spinner, PRIO_SPINNER, SPINNER_WORDS, 0},
    };
    for (unsigned k = 0; k < sizeof tasks / sizeof tasks[0]; ++k)
        if (task_create(tasks[k].function, NULL, tasks[k].prio, tasks[k].words, tasks[k].options) != KERNEL_OK)
            exit(2);
    starter_stack = task_stack_base(PRIO_STARTER);
    task_delete(PRIO_SELF);
}

int main(void)
{
    static char out[160];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    read_command_line();
    kernel_soft_ticks = asked("notick");
    /* Bursts of a few ticks' length under a timer. */
    spin_burst = kernel_soft_ticks ? 200 : 4000;
    deep_once = asked("deep");
    fill_once = asked("fill");
    tick_tally_pending = asked("irqbig");
    static const struct {
        const char *word;
        int bytes, ticks;
    } skews[] = {{"skew8", -8, 1},         {"skew68", -68, 1},        {"skew200", -200, 1},
                 {"skewup8", 8, 1},        {"skew8every", -8, 128},   {"skew68every", -68, 15},
                 {"skew200every", -200, 5}, {"skewup8every", 8, 128}};
    for (unsigned k = 0; k < sizeof skews / sizeof skews[0]; ++k)
        if (asked(skews[k].word)) {
            tick_skew_prio = PRIO_SPINNER;
            tick_skew_bytes = skews[k].bytes;
            tick_skew_left = skews[k].ticks;
            skew_needed = skews[k].ticks < 3 ? skews[k].ticks : 3;
        }
    tick_skew_by_switch = asked("byyield");
    kernel_init();
    items = queue_create(4);
    slots = sem_create(4);
    ping = sem_create(0);
    pong = sem_create(0);
    never = sem_create(0);
    if (!items || !slots || !ping || !pong || !never ||
        task_create(starter, NULL, PRIO_STARTER, STARTER_WORDS, 0) != KERNEL_OK) {
        printf("out of memory\n");
        return 2;
    }
    kernel_start();
}
