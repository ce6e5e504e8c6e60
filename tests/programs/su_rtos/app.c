/* Tasks on the kernel of kernel.h, which a timer's IRQs preempt: a
   producer sends 300 items through a queue of 8 to a consumer, which
   recurses in work for each, as deep as its bound of 6 (see app.bounds);
   a spinner only counts; a filler, on a stack of 96 words, sums a small
   table now and then; the monitor, the first task to run, prints one line
   once all items came (and the faults asked for below were planted) and
   exits with 0. Run it with a timer:

       ostrix -semihost -C "timer 20000 irq" prog.elf [words]

   Words (from the command line that semihosting gives): "rfe" starts the
   first task by the port's ARMv7 start (START_BY_RFE) instead of its
   context restore, "startmovs", "startsubs" and "startldm" by the starts
   that set the task's stack pointer by visiting System mode before their
   exception return; "irqhelper" has main set IRQ mode's stack again by
   init_irq_stack (which main always does where the start-up enters it in
   System mode, MAIN_IN_SYSTEM); "ends" has the producer return once it
   has sent its items, into task_exit; "reuse" adds a task that returns
   after a few delays, and once it has ended the monitor creates another
   task on its stack, 16 words larger (task_create_on), whose frames reach
   down where the first one's ended. Planted faults: "deep" has the consumer's
   recursion go one level past its bound once; "skew" has three ticks that
   keep the spinner running leave two words on its stack that nothing pops
   (8 bytes lower each time); "skew8", "skew68" and "skew96" have one such
   tick leave 8 bytes, a whole saved context (17 words) or 24 words there,
   "skewup8" one pop two words more than it pushed; with "byyield" that
   tick switches to another task, and the spinner goes on at the next
   task's yield instead of by the tick's own return; "fill" has the filler
   fill a table of 128 words once, more than its stack, which runs into a
   block that main takes for it below; "irqbig" has one tick count its
   ticks in an 8 KiB table, on an IRQ stack of 2 KiB, which runs into
   memory that nothing else uses, and "irqbig3" three ticks in a row;
   "retoff" adds a task that returns with its stack pointer two words above
   where it began (leaves_stack_off, port.S). The faults leave the output
   as it is. */
#include <stdio.h>
#include <stdlib.h>

#include "command_words.h"
#include "kernel.h"

extern void initialise_monitor_handles(void);
extern void leaves_stack_off(void *arg);

/* WORKLOAD multiplies the work below (1 unless the build defines it):
   the benchmark of the validation's cost raises it for a long run. */
#ifndef WORKLOAD
#define WORKLOAD 1
#endif

enum { ITEMS = 300 * WORKLOAD };

static struct queue *items;
static volatile int received, item_sum, work_sum, fills, deep_once, fill_once;
static volatile unsigned spins;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

int __attribute__((noinline)) work(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + work(n - 1);
}

static volatile int producer_ends;

static void producer(void *arg)
{
    (void)arg;
    for (int i = 1; i <= ITEMS; ++i) {
        queue_send(items, i);
        if ((i & 3) == 0)
            task_delay(1);
    }
    while (!producer_ends)
        task_delay(100);
}

static void consumer(void *arg)
{
    (void)arg;
    for (;;) {
        const int value = queue_receive(items);
        item_sum += value;
        int worked = work(6);
        if (deep_once && value == ITEMS / 2) {
            deep_once = 0;
            worked = work(7) - 7; /* the same sum */
        }
        work_sum += worked;
        ++received;
    }
}

static void spinner(void *arg)
{
    (void)arg;
    for (;;) {
        ++spins;
        tick_skew_armed = 1;
    }
}

/* 127 from a table of 128 words. */
int __attribute__((noinline)) fill_table(int seed)
{
    volatile int table[128];
    for (int i = 0; i < 128; ++i)
        table[i] = seed + i;
    return table[127] - table[0];
}

/* 127 from a table of 4 words. */
int __attribute__((noinline)) sum_small(int seed)
{
    volatile int table[4];
    for (int i = 0; i < 4; ++i)
        table[i] = seed + i * 42;
    return table[3] - table[0] + 1;
}

static void filler(void *arg)
{
    (void)arg;
    for (;;) {
        int got;
        if (fill_once) {
            fill_once = 0;
            got = fill_table(fills);
        } else {
            got = sum_small(fills);
        }
        if (got == 127)
            ++fills;
        task_delay(3);
    }
}

/* The stack that "reuse" gives a brief task, and once it has ended, a
   successor; the words the brief task has of it. */
enum { BRIEF_WORDS = 48, SUCCESSOR_WORDS = 64 };
static uint32_t *reused_stack;
static struct task *brief_task;
static volatile int successor_delays;

static void brief(void *arg)
{
    (void)arg;
    for (int i = 0; i < 3; ++i)
        task_delay(1);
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

static void monitor(void *arg)
{
    (void)arg;
    for (;;) {
        task_delay(4);
        if (brief_task && task_ended(brief_task)) {
            brief_task = NULL;
            if (!task_create_on(successor, NULL, reused_stack, SUCCESSOR_WORDS))
                exit(2);
        }
        /* Every planted fault done too, and the successor of "reuse" has
           run. */
        if (received == ITEMS && fills >= 3 && spins > 0 && !deep_once && !fill_once && tick_skew_left == 0 &&
            !tick_census_pending && (!reused_stack || successor_delays >= 5)) {
            printf("kernel: %d items summed to %d, work %d, filler %s, ticks %s, switches %s\n", received, item_sum,
                   work_sum, fills >= 3 ? "yes" : "no", kernel_ticks >= 100 ? "many" : "few",
                   kernel_switches >= 100 ? "many" : "few");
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
#if defined(MAIN_IN_SYSTEM)
    init_irq_stack();
#else
    if (asked("irqhelper"))
        init_irq_stack();
#endif
    enum start_how how = START_BY_RESTORE;
    static const struct {
        const char *word;
        enum start_how how;
    } starts[] = {{"rfe", START_BY_RFE},
                  {"startmovs", START_BY_MOVS},
                  {"startsubs", START_BY_SUBS},
                  {"startldm", START_BY_LDM}};
    for (unsigned k = 0; k < sizeof starts / sizeof starts[0]; ++k)
        if (asked(starts[k].word))
            how = starts[k].how;
#if __ARM_ARCH < 7
    if (how == START_BY_RFE) {
        printf("rfe: no RFE before ARMv7\n");
        return 2;
    }
#endif
    deep_once = asked("deep");
    fill_once = asked("fill");
    producer_ends = asked("ends");
    tick_census_pending = asked("irqbig") ? 1 : asked("irqbig3") ? 3 : 0;
    items = queue_create(8);
    if (!task_create(monitor, NULL, 1024) || !task_create(producer, NULL, 128) ||
        !task_create(consumer, NULL, 128)) {
        printf("out of memory\n");
        return 2;
    }
    struct task *spinning = task_create(spinner, NULL, 64);
    static const struct {
        const char *word;
        int ticks, bytes;
    } skews[] = {{"skew", 3, -8}, {"skew8", 1, -8}, {"skew68", 1, -68}, {"skew96", 1, -96}, {"skewup8", 1, 8}};
    for (unsigned k = 0; k < sizeof skews / sizeof skews[0]; ++k)
        if (asked(skews[k].word)) {
            tick_skew_target = spinning;
            tick_skew_left = skews[k].ticks;
            tick_skew_bytes = skews[k].bytes;
        }
    tick_skew_by_yield = asked("byyield");
    if (asked("retoff") && !task_create(leaves_stack_off, NULL, 32))
        return 2;
    if (asked("reuse")) {
        reused_stack = malloc((SUCCESSOR_WORDS + 2) * sizeof *reused_stack);
        if (!reused_stack || !(brief_task = task_create_on(brief, NULL, reused_stack, BRIEF_WORDS)))
            return 2;
    }
    /* What the filler's table runs into below its stack. */
    if (fill_once && !malloc(1024))
        return 2;
    if (!spinning || !task_create(filler, NULL, 96)) {
        printf("out of memory\n");
        return 2;
    }
    scheduler_start(how);
}
