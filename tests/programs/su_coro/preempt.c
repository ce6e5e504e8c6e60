/* A small preemptive kernel whose handlers switch tasks in the tasks' own
   mode (preempt_port.S), and its application. The tick (IRQ) and the
   yield (SVC 0) hand the kernel the running task's stack pointer, where
   its context lies, and take back the stack pointer of the task to go on
   with: round-robin among the ready tasks, a new one at every tick.

   A producer sends 200 items through a ring of 8 to the worker, yielding
   while the ring is full and delaying a tick after every 8 items; once it
   has sent them its function returns, into task_exit, which the kernel
   planted as every task's first return address. The worker walks a
   recursion for each item, as deep as its bound of 5 (preempt.bounds); a
   spinner only counts, until it has been interrupted by 16 ticks, then
   stops for good; the monitor prints one line once all this is done and
   exits with 0. Run it with a timer:

       ostrix -semihost -cpu=cortexa8 -C "timer 20000 irq" prog.elf [words]

   Planted faults (words from the command line that semihosting gives),
   which leave the output as it is: "deep" has the worker walk one level
   past the bound once; "big" has the worker look at a table of 3,000
   bytes once, past the 2,048 bytes that the edits give its function (its
   stack holds 4,096); "irqbig" has one tick count itself in a table of
   3,000 bytes on IRQ mode's stack of 4 KiB, past the 2,048 that the
   edits give IRQ_Handler. "skew8", "skew68", "skew200" and "skewup8" have
   the first tick that interrupts the spinner move its stack pointer, before
   the handler saves its context there, 8, 68 or 200 bytes down (words that
   nothing pops) or 8 bytes up (as if it had popped two words more than it
   pushed) and go on with the spinner; "skew8every" and the others so
   every tick that interrupts it. With "byyield" such a tick goes on with
   another task instead, and the spinner goes on at the next yield of
   another task, in that task's SVC. The spinner does not use its stack
   while it counts, so it goes on right whatever its stack pointer. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../su_rtos/command_words.h"

extern void initialise_monitor_handles(void);
extern void start_first_task(uint32_t *sp) __attribute__((noreturn));

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

#if defined(TASKS_IN_SVC)
#define TASK_STATUS 0x13u
#define TASK_MODE_NAME "supervisor"
#else
#define TASK_STATUS 0x1Fu
#define TASK_MODE_NAME "system"
#endif

/* A saved context as the handlers leave it, lowest word first: r4-r11,
   r0-r3, r12, lr, the return address and the status. */
enum { CTX_LR = 13, CTX_PC = 14, CTX_STATUS = 15, CTX_WORDS = 16 };

enum task_state { READY, DELAYED, HELD, DONE };

struct task {
    uint32_t *sp;
    enum task_state state;
    unsigned wake;
};

typedef void task_function(void);

enum { MOST_TASKS = 6, ITEMS = 200, RING = 8, SPINNER_TICKS = 16 };

static struct task tasks[MOST_TASKS];
static int task_count, current;
static struct task *spinning;
volatile unsigned kernel_ticks, kernel_switches;

/* The planted faults of the tick: how far it moves the spinner's stack
   pointer, the first time or every time. */
static volatile int skew_bytes, skew_left, skew_every, skew_by_yield, census_pending;
static volatile int held = -1;

void task_exit(void) __attribute__((noreturn));

static struct task *task_create(task_function *function, uint64_t *stack, unsigned bytes)
{
    if (task_count == MOST_TASKS)
        return NULL;
    struct task *task = &tasks[task_count];
    uint32_t *context = (uint32_t *)(stack + bytes / 8) - CTX_WORDS;
    memset(context, 0, CTX_WORDS * sizeof *context);
    context[CTX_LR] = (uint32_t)task_exit;
    context[CTX_PC] = (uint32_t)function & ~1u;
    /* The task's mode, the IRQ enabled, the state of the function's code. */
    context[CTX_STATUS] = TASK_STATUS | (((uint32_t)function & 1) << 5);
    task->sp = context;
    task->state = READY;
    ++task_count;
    return task;
}

/* The next ready task after the running one (the idle task, the first
   created, only when none other is ready), which becomes the running one;
   its stack pointer. */
static uint32_t *select_next(void)
{
    int next = current;
    for (int k = 1; k <= task_count; ++k) {
        const int at = (current + k) % task_count;
        if (at != 0 && tasks[at].state == READY) {
            next = at;
            break;
        }
    }
    if (tasks[next].state != READY)
        next = 0;
    if (next != current)
        ++kernel_switches;
    current = next;
    return tasks[current].sp;
}

/* 0 from a table of 3,000 bytes of tick counts. */
static int __attribute__((noinline)) tick_census(unsigned ticks)
{
    volatile unsigned char table[3000];
    for (int i = 0; i < 3000; ++i)
        table[i] = (unsigned char)(ticks + i);
    return table[2999] - (unsigned char)(ticks + 2999);
}

static volatile int census_total;
static volatile unsigned spinner_ticks;
/* What the tick that tick_count counted does with the spinner that it
   interrupted: goes on with it, or holds it until the next yield. */
static int keep_spinner, hold_spinner;

/* The tick's count, on IRQ mode's stack: wakes the tasks whose delay is
   over. The bytes by which the handler is to move the stack pointer of
   the task it interrupted: 0 but for the planted faults. */
int tick_count(void)
{
    ++kernel_ticks;
    for (int k = 0; k < task_count; ++k)
        if (tasks[k].state == DELAYED && (int)(kernel_ticks - tasks[k].wake) >= 0)
            tasks[k].state = READY;
    if (census_pending) {
        census_pending = 0;
        census_total += tick_census(kernel_ticks);
    }
    if (&tasks[current] != spinning)
        return 0;
    ++spinner_ticks;
    if (!skew_left && !skew_every)
        return 0;
    skew_left = 0;
    if (skew_by_yield)
        hold_spinner = 1;
    else
        keep_spinner = 1;
    return skew_bytes;
}

/* The tick's switch, on the interrupted task's stack: its context at sp;
   the stack pointer of the task to go on with. */
uint32_t *tick_switch(uint32_t *sp)
{
    tasks[current].sp = sp;
    if (keep_spinner) {
        keep_spinner = 0;
        return sp;
    }
    if (hold_spinner) {
        hold_spinner = 0;
        tasks[current].state = HELD;
        held = current;
    }
    return select_next();
}

/* The yield's switch: a task that a tick held goes on first. */
uint32_t *svc_switch(uint32_t *sp)
{
    tasks[current].sp = sp;
    if (held >= 0) {
        tasks[held].state = READY;
        if (held != current)
            ++kernel_switches;
        current = held;
        held = -1;
        return tasks[current].sp;
    }
    return select_next();
}

/* SVC 0. A task in Supervisor mode loses its lr to the SVC, so the
   compiler keeps it around the call. */
static void __attribute__((noinline)) yield(void)
{
    __asm__ volatile("svc #0" ::: "memory", "lr");
}

static void task_delay(unsigned ticks)
{
    __asm__ volatile("cpsid i" ::: "memory");
    tasks[current].wake = kernel_ticks + ticks;
    tasks[current].state = DELAYED;
    yield();
    __asm__ volatile("cpsie i" ::: "memory");
}

/* The running task stops for good. */
static void __attribute__((noreturn)) task_stop(void)
{
    __asm__ volatile("cpsid i" ::: "memory");
    tasks[current].state = DONE;
    yield();
    for (;;)
        ;
}

void task_exit(void)
{
    task_stop();
}

static volatile int ring[RING];
static volatile unsigned ring_head, ring_tail;
static volatile int received, item_sum, walked, producer_done, deep_once, big_once;
static volatile unsigned spins;

int __attribute__((noinline)) walk(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + walk(n - 1);
}

/* 0 from a table of 3,000 bytes. */
static int __attribute__((noinline)) fill_big(int seed)
{
    volatile unsigned char table[3000];
    for (int i = 0; i < 3000; ++i)
        table[i] = (unsigned char)(seed + i);
    return table[2999] - (unsigned char)(seed + 2999);
}

static void producer(void)
{
    for (int i = 1; i <= ITEMS; ++i) {
        while (ring_tail - ring_head == RING)
            yield();
        ring[ring_tail % RING] = i;
        ++ring_tail;
        if (i % 8 == 0)
            task_delay(1);
    }
    producer_done = 1;
}

static void worker(void)
{
    for (;;) {
        while (ring_tail == ring_head)
            yield();
        const int item = ring[ring_head % RING];
        ++ring_head;
        item_sum += item;
        int walk_of = walk(5);
        if (deep_once && item == ITEMS / 2) {
            deep_once = 0;
            walk_of = walk(6) - 6;
        }
        if (big_once && item == ITEMS / 4) {
            big_once = 0;
            walk_of += fill_big(item);
        }
        walked += walk_of;
        ++received;
    }
}

static void spinner(void)
{
    while (spinner_ticks < SPINNER_TICKS)
        ++spins;
    task_stop();
}

static void idle(void)
{
    for (;;)
        ;
}

static void monitor(void)
{
    for (;;) {
        task_delay(2);
        if (received == ITEMS && producer_done && spinner_ticks >= SPINNER_TICKS && !deep_once && !big_once &&
            !census_pending && held < 0) {
            printf("preempt (%s mode): %d items summed to %d, walked %d, spins %s, ticks %s, switches %s\n",
                   TASK_MODE_NAME, received, item_sum, walked, spins > 0 ? "yes" : "no",
                   kernel_ticks >= 20 ? "many" : "few", kernel_switches >= 50 ? "many" : "few");
            exit(0);
        }
    }
}

/* The spinner's stack holds 16 down-moves of 200 bytes below its top, and
   16 up-moves of 8 above it, where the kernel is told it ends. */
enum { STACK_BYTES = 4096, SPINNER_BYTES = 8192, ABOVE_SPINNER = 256 };
static uint64_t idle_stack[64], monitor_stack[STACK_BYTES / 8], producer_stack[STACK_BYTES / 8],
    worker_stack[STACK_BYTES / 8], spinner_stack[(SPINNER_BYTES + ABOVE_SPINNER) / 8];

int main(void)
{
    static char out[160];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    read_command_line();
    deep_once = asked("deep");
    big_once = asked("big");
    census_pending = asked("irqbig");
    static const struct {
        const char *word;
        int bytes;
    } skews[] = {{"skew8", -8}, {"skew68", -68}, {"skew200", -200}, {"skewup8", 8}};
    for (unsigned k = 0; k < sizeof skews / sizeof skews[0]; ++k) {
        char every[32];
        snprintf(every, sizeof every, "%severy", skews[k].word);
        if (asked(skews[k].word) || asked(every)) {
            skew_bytes = skews[k].bytes;
            skew_every = asked(every);
            skew_left = !skew_every;
        }
    }
    skew_by_yield = asked("byyield");
    if (!task_create(idle, idle_stack, sizeof idle_stack) ||
        !task_create(monitor, monitor_stack, sizeof monitor_stack) ||
        !task_create(producer, producer_stack, sizeof producer_stack) ||
        !task_create(worker, worker_stack, sizeof worker_stack) ||
        !(spinning = task_create(spinner, spinner_stack, SPINNER_BYTES))) {
        printf("no room for tasks\n");
        return 2;
    }
    current = 1;
    start_first_task(tasks[current].sp);
}
