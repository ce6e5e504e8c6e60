/* The kernel of kernel.h. Every task is on one ring in the order of its
   creation, the idle task (which the kernel makes at the start) among
   them; the next ready one after the running one runs at a yield, when
   the running one blocks, and at the end of its time slice. The port
   (port.S) keeps each task's context on the task's own stack and reads
   and writes the first word of its task control block. */
#include <stdlib.h>
#include <string.h>

#include "kernel.h"

enum task_state { READY, DELAYED, BLOCKED, DONE, HELD };

struct task {
    uint32_t *context; /* the port's: where the task's saved registers lie */
    struct task *next;
    enum task_state state;
    unsigned wake;
};

struct queue {
    int *items;
    unsigned length, count, head;
    struct task *sender, *receiver;
};

#if defined(SU_RTOS_PORT_R)
/* The Cortex-R port's saved context (port_r.S), lowest first: whether it
   holds a VFP context, then that context (d0-d15 and the FPSCR), r0-r12,
   r14, the return address and the status. */
enum { CONTEXT_FLAG = 0, CONTEXT_R0 = 1, CONTEXT_LR = 14, CONTEXT_RETURN = 15, CONTEXT_STATUS = 16, CONTEXT_WORDS = 17 };
enum { VFP_WORDS = 33 };
int port_all_tasks_fpu;
#else
/* The port's saved context: the status, r0-r14, the return address plus
   4, lowest first. */
enum { CONTEXT_STATUS = 0, CONTEXT_R0 = 1, CONTEXT_SP = 14, CONTEXT_LR = 15, CONTEXT_RETURN = 16, CONTEXT_WORDS = 17 };
#endif

struct task *volatile current_task;
volatile unsigned kernel_ticks, kernel_switches;
unsigned kernel_slice_ticks = 2;
struct task *tick_skew_target, *yield_skew_target;
volatile int tick_skew_left, tick_skew_bytes = -8, tick_skew_by_yield, tick_skew_armed, tick_census_pending;

static struct task *last_created, *idle_task, *held_task;
static unsigned slice_ticks;
static volatile unsigned idle_spins, census_total;

extern void start_first_task(void) __attribute__((noreturn));
extern void start_first_task_rfe(uint32_t *frame) __attribute__((noreturn));
extern void start_first_task_movs(uint32_t *context) __attribute__((noreturn));
extern void start_first_task_subs(uint32_t *context) __attribute__((noreturn));
extern void start_first_task_ldm(uint32_t *context) __attribute__((noreturn));

struct task *task_create(task_function *function, void *arg, unsigned words)
{
    words = (words + 1) & ~1u; /* the stack's top 8-byte aligned */
    /* Two words above the top: a planted fault that moves a task's stack
       pointer up by two words finds them. */
    uint32_t *stack = malloc((words + 2) * sizeof *stack);
    return stack ? task_create_on(function, arg, stack, words) : NULL;
}

struct task *task_create_on(task_function *function, void *arg, uint32_t *stack, unsigned words)
{
    words = (words + 1) & ~1u;
    struct task *task = malloc(sizeof *task);
    if (!task)
        return NULL;
    uint32_t *top = stack + words;
    uint32_t *context = top - CONTEXT_WORDS;
    memset(context, 0, CONTEXT_WORDS * sizeof *context);
    /* System mode, the IRQ enabled, the state of the function's code. */
    context[CONTEXT_STATUS] = 0x1F | (((uint32_t)function & 1) << 5);
    context[CONTEXT_R0] = (uint32_t)arg;
    context[CONTEXT_LR] = (uint32_t)task_exit;
#if defined(SU_RTOS_PORT_R)
    context[CONTEXT_RETURN] = (uint32_t)function & ~1u;
    if (port_all_tasks_fpu) {
        /* A VFP context of zeros below the rest, and the word that says so. */
        context -= VFP_WORDS;
        memset(context, 0, (VFP_WORDS + 1) * sizeof *context);
        context[CONTEXT_FLAG] = 1;
    }
#else
    context[CONTEXT_SP] = (uint32_t)top;
    context[CONTEXT_RETURN] = ((uint32_t)function & ~1u) + 4;
#endif
    task->context = context;
    task->state = READY;
    task->wake = 0;
    const unsigned status = irq_lock();
    if (last_created) {
        task->next = last_created->next;
        last_created->next = task;
    } else {
        task->next = task;
    }
    last_created = task;
    irq_unlock(status);
    return task;
}

/* The next ready task after the running one, the running one if no other
   is ready, the idle task if none is. */
static void select_next(void)
{
    struct task *task = current_task;
    for (;;) {
        task = task->next;
        if (task->state == READY && task != idle_task)
            break;
        if (task == current_task) {
            task = idle_task;
            break;
        }
    }
    if (task != current_task)
        ++kernel_switches;
    current_task = task;
}

/* The task's saved context moved by bytes, its stack pointer with it:
   down, with what it leaves on the stack marked, or up. */
static void shift_context(struct task *task, int bytes)
{
    const int words = bytes / 4;
    unsigned size = CONTEXT_WORDS;
#if defined(SU_RTOS_PORT_R)
    if (task->context[CONTEXT_FLAG])
        size += VFP_WORDS;
#endif
    uint32_t *moved = task->context + words;
    memmove(moved, task->context, size * sizeof *moved);
    for (int i = 0; i < -words; ++i)
        moved[size + i] = 0x5ca1ab1e ^ kernel_ticks ^ (unsigned)i;
#if !defined(SU_RTOS_PORT_R)
    moved[CONTEXT_SP] += (uint32_t)bytes;
#endif
    task->context = moved;
}

/* The yield's (SWI 0) choice: a task that a tick held goes on first. Once
   yield_skew_target has yielded, another task's yield moves the target's
   saved context by tick_skew_bytes (a planted fault), while nothing runs
   on the target's stack. */
void kernel_select(void)
{
    static int skew_target_yielded;
    slice_ticks = 0;
    if (yield_skew_target && yield_skew_target == current_task) {
        skew_target_yielded = 1;
    } else if (yield_skew_target && skew_target_yielded) {
        shift_context(yield_skew_target, tick_skew_bytes);
        yield_skew_target = NULL;
    }
    if (held_task) {
        held_task->state = READY;
        if (held_task != current_task)
            ++kernel_switches;
        current_task = held_task;
        held_task = NULL;
        return;
    }
    select_next();
}

/* An 8 KiB table of tick counts on the IRQ stack. */
static unsigned __attribute__((noinline)) tick_census(unsigned ticks)
{
    volatile unsigned table[2048];
    for (unsigned i = 0; i < 2048; ++i)
        table[i] = ticks + i;
    return table[2047] - table[0];
}

/* The tick's (IRQ) count, which wakes the tasks whose delay is over: 1
   when another task is to run, at the end of the running one's time slice
   (or for a planted fault of tick_skew_by_yield). */
int kernel_tick_due(void)
{
    ++kernel_ticks;
    struct task *task = last_created;
    do {
        if (task->state == DELAYED && (int)(kernel_ticks - task->wake) >= 0)
            task->state = READY;
        task = task->next;
    } while (task != last_created);
    if (tick_census_pending > 0) {
        --tick_census_pending;
        census_total += tick_census(kernel_ticks);
    }
    if (++slice_ticks < kernel_slice_ticks && current_task != idle_task) {
        if (tick_skew_left > 0 && current_task == tick_skew_target && tick_skew_armed) {
            --tick_skew_left;
            shift_context(current_task, tick_skew_bytes);
            if (tick_skew_by_yield) {
                held_task = current_task;
                held_task->state = HELD;
                return 1;
            }
        }
        return 0;
    }
    return 1;
}

/* The tick's choice of the task to run next. */
void kernel_tick_switch(void)
{
    slice_ticks = 0;
    select_next();
}

/* The tick of a port that saved the running task's context first. */
void kernel_tick(void)
{
    if (kernel_tick_due())
        kernel_tick_switch();
}

void task_delay(unsigned ticks)
{
    const unsigned status = irq_lock();
    current_task->wake = kernel_ticks + ticks;
    current_task->state = DELAYED;
    yield();
    irq_unlock(status);
}

void task_exit(void)
{
    irq_lock();
    current_task->state = DONE;
    yield();
    for (;;)
        ;
}

void task_kill(struct task *task)
{
    const unsigned status = irq_lock();
    task->state = DONE;
    irq_unlock(status);
}

int task_ended(const struct task *task)
{
    return task->state == DONE;
}

void __attribute__((noinline)) yield(void)
{
    __asm__ volatile("svc 0" ::: "memory");
}

struct queue *queue_create(unsigned length)
{
    struct queue *queue = malloc(sizeof *queue);
    int *items = malloc(length * sizeof *items);
    if (!queue || !items)
        return NULL;
    memset(queue, 0, sizeof *queue);
    queue->items = items;
    queue->length = length;
    return queue;
}

/* The task that waits in *waiting ready again. */
static void wake_waiting(struct task **waiting)
{
    if (*waiting) {
        (*waiting)->state = READY;
        *waiting = NULL;
    }
}

/* Called with the IRQ masked: the running task waits in *waiting until
   woken, and goes on masked. */
static void block_in(struct task **waiting)
{
    *waiting = current_task;
    current_task->state = BLOCKED;
    yield();
}

void queue_send(struct queue *queue, int value)
{
    const unsigned status = irq_lock();
    while (queue->count == queue->length)
        block_in(&queue->sender);
    unsigned at = queue->head + queue->count;
    if (at >= queue->length)
        at -= queue->length;
    queue->items[at] = value;
    ++queue->count;
    wake_waiting(&queue->receiver);
    irq_unlock(status);
}

int queue_receive(struct queue *queue)
{
    const unsigned status = irq_lock();
    while (queue->count == 0)
        block_in(&queue->receiver);
    const int value = queue->items[queue->head];
    if (++queue->head == queue->length)
        queue->head = 0;
    --queue->count;
    wake_waiting(&queue->sender);
    irq_unlock(status);
    return value;
}

static void idle(void *arg)
{
    (void)arg;
    for (;;)
        ++idle_spins;
}

void scheduler_start(enum start_how how)
{
    idle_task = task_create(idle, NULL, 64);
    current_task = idle_task->next; /* the first created */
#if __ARM_ARCH >= 7 && !defined(SU_RTOS_PORT_R)
    if (how == START_BY_RFE) {
        /* r0-r12 and lr, then the PC and the status, from the context that
           task_create laid out, right below the top of the stack. */
        const uint32_t *context = current_task->context;
        const uint32_t arg = context[CONTEXT_R0], lr = context[CONTEXT_LR],
                       pc = context[CONTEXT_RETURN] - 4, status = context[CONTEXT_STATUS];
        uint32_t *frame = (uint32_t *)context[CONTEXT_SP] - 16;
        memset(frame, 0, 16 * sizeof *frame);
        frame[0] = arg;
        frame[13] = lr;
        frame[14] = pc;
        frame[15] = status;
        start_first_task_rfe(frame);
    }
#endif
#if !defined(SU_RTOS_PORT_R)
    if (how == START_BY_MOVS)
        start_first_task_movs(current_task->context);
    if (how == START_BY_SUBS)
        start_first_task_subs(current_task->context);
    if (how == START_BY_LDM)
        start_first_task_ldm(current_task->context);
#endif
    (void)how;
    start_first_task();
}
