/* The kernel of kernel.h. The ready tasks are the set bits of a mask, one
   per priority; the events (semaphores, queues) keep the priorities of
   the tasks that wait in a mask of their own. The port (port.S) reads and
   writes the first two words of a task control block, the saved stack
   pointer and whether the task has a VFP context, and switches from
   current_tcb to high_ready_tcb (task_switch, called by sched), starts the
   first task (start_first) and runs the tick's body (tick_isr, then
   int_exit) on an exception stack of its own. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"

enum task_state { TASK_READY, TASK_DELAYED, TASK_WAITING, TASK_HELD, TASK_DELETED };

struct tcb {
    uint32_t *sp;  /* the port's: where the saved context lies */
    uint32_t fpu;  /* the port's: nonzero where it holds the VFP's registers */
    uint32_t *stack;
    unsigned prio;
    enum task_state state;
    unsigned delay;         /* ticks left of a delay or a wait's time-out */
    uint32_t *waiting_in;   /* the waiting mask of the event waited for */
    int timed_out;
    void *message;
    struct tcb *next_deleted;
};

struct semaphore {
    uint32_t waiting;
    unsigned count;
};

struct msg_queue {
    uint32_t waiting;
    void **items;
    unsigned length, count, head;
};

/* The saved context of a task, lowest word first, as the port lays it out
   (port.S); a VFP context (d0-d15, then the FPSCR) lies right below it. */
#if defined(PRIO_PORT_RFE)
enum { CTX_R0 = 0, CTX_LR = 13, CTX_PC = 14, CTX_STATUS = 15 };
#else
enum { CTX_STATUS = 0, CTX_R0 = 1, CTX_LR = 14, CTX_PC = 15 };
#endif
enum { CTX_WORDS = 16, VFP_CTX_WORDS = 33 };
enum { MODE_SVC = 0x13, STATUS_THUMB = 0x20 };

/* The port's. */
struct tcb *current_tcb, *high_ready_tcb;
unsigned current_prio, high_ready_prio;
volatile unsigned int_nesting;
extern void task_switch(void);
extern void start_first(void) __attribute__((noreturn));

volatile unsigned kernel_ticks, kernel_switches;
int kernel_soft_ticks;
volatile unsigned tick_skew_prio = PRIO_LOWEST + 1;
volatile int tick_skew_left, tick_skew_bytes, tick_skew_by_switch, tick_skew_done, tick_skew_safe;
volatile int tick_tally_pending;

static struct tcb *tcb_table[PRIO_LOWEST + 1];
static uint32_t ready_mask, counting_mask; /* ready; with a delay or time-out counting */
static struct tcb *deleted_tasks, *held_tcb;
static int kernel_running;
static uint8_t lowest_in_byte[256];
static volatile unsigned idle_turns, tally_total;

/* Tasks call malloc on stacks that lie in the heap, which the C library's
   own _sbrk takes for its limit (the stack pointer): the heap is a block
   of its own here. */
static char heap_memory[48 * 1024] __attribute__((aligned(8)));

void *_sbrk(ptrdiff_t increment)
{
    static size_t used;
    if (increment < 0 ? (size_t)-increment > used : (size_t)increment > sizeof heap_memory - used) {
        errno = ENOMEM;
        return (void *)-1;
    }
    void *before = heap_memory + used;
    used += (size_t)increment;
    return before;
}

/* The lowest set bit of mask (the highest priority), 32 for none: ARMv4T
   has no instruction that counts zeros. */
static unsigned lowest_bit(uint32_t mask)
{
    for (unsigned shift = 0; shift < 32; shift += 8) {
        const unsigned byte = (mask >> shift) & 0xFF;
        if (byte)
            return shift + lowest_in_byte[byte];
    }
    return 32;
}

static void make_ready(struct tcb *tcb)
{
    tcb->state = TASK_READY;
    ready_mask |= 1u << tcb->prio;
}

/* The calling task waits in the event's mask, at most timeout ticks (0:
   for ever), until sched switches away from it. */
static void wait_in(uint32_t *waiting, unsigned timeout)
{
    struct tcb *tcb = current_tcb;
    ready_mask &= ~(1u << tcb->prio);
    *waiting |= 1u << tcb->prio;
    tcb->waiting_in = waiting;
    tcb->delay = timeout;
    if (timeout)
        counting_mask |= 1u << tcb->prio;
    tcb->timed_out = 0;
    tcb->state = TASK_WAITING;
}

/* The highest-priority task waiting in the mask ready again, NULL where
   none waits. */
static struct tcb *wake_one(uint32_t *waiting)
{
    if (!*waiting)
        return NULL;
    const unsigned prio = lowest_bit(*waiting);
    struct tcb *tcb = tcb_table[prio];
    *waiting &= ~(1u << prio);
    tcb->waiting_in = NULL;
    tcb->delay = 0;
    counting_mask &= ~(1u << prio);
    make_ready(tcb);
    return tcb;
}

/* The memory of the deleted tasks back to the heap; the IRQ masked. */
static void reap_deleted(void)
{
    while (deleted_tasks) {
        struct tcb *tcb = deleted_tasks;
        deleted_tasks = tcb->next_deleted;
        free(tcb->stack);
        free(tcb);
    }
}

/* The highest-priority ready task runs. A task held by a planted fault
   goes on first once no task above it is ready. */
void sched(void)
{
    const unsigned status = critical_enter();
    if (kernel_running && int_nesting == 0) {
        if (held_tcb && lowest_bit(ready_mask) > held_tcb->prio) {
            make_ready(held_tcb);
            held_tcb = NULL;
        }
        const unsigned prio = lowest_bit(ready_mask);
        if (prio != current_prio) {
            high_ready_prio = prio;
            high_ready_tcb = tcb_table[prio];
            ++kernel_switches;
            task_switch();
        }
    }
    critical_exit(status);
}

/* Where a task's function returns. */
static void task_end(void)
{
    for (;;)
        task_delete(PRIO_SELF);
}

enum kernel_error task_create(task_function *function, void *arg, unsigned prio, unsigned words, unsigned options)
{
    if (prio > PRIO_LOWEST)
        return KERNEL_PRIO_TAKEN;
    words = (words + 1) & ~1u; /* the top 8-byte aligned */
    const unsigned status = critical_enter();
    reap_deleted();
    if (tcb_table[prio]) {
        critical_exit(status);
        return KERNEL_PRIO_TAKEN;
    }
    /* Two words above the top: a planted fault that moves the task's stack
       pointer up finds them. */
    uint32_t *stack = malloc((words + 2) * sizeof *stack);
    struct tcb *tcb = stack ? malloc(sizeof *tcb) : NULL;
    if (!tcb) {
        free(stack);
        critical_exit(status);
        return KERNEL_NO_MEMORY;
    }
    memset(tcb, 0, sizeof *tcb);
    tcb->stack = stack;
    tcb->prio = prio;
#if defined(__ARM_FP)
    tcb->fpu = (options & TASK_OPT_FPU) != 0;
#else
    (void)options;
#endif
    uint32_t *context = stack + words - CTX_WORDS;
    memset(context, 0, CTX_WORDS * sizeof *context);
    context[CTX_STATUS] = MODE_SVC | ((uint32_t)function & 1 ? STATUS_THUMB : 0);
    context[CTX_R0] = (uint32_t)arg;
    context[CTX_LR] = (uint32_t)task_end;
    context[CTX_PC] = (uint32_t)function & ~1u;
    if (tcb->fpu) {
        /* Zeros for d0-d15 and the FPSCR. */
        context -= VFP_CTX_WORDS;
        memset(context, 0, VFP_CTX_WORDS * sizeof *context);
    }
    tcb->sp = context;
    tcb_table[prio] = tcb;
    make_ready(tcb);
    critical_exit(status);
    sched();
    return KERNEL_OK;
}

enum kernel_error task_delete(unsigned prio)
{
    const unsigned status = critical_enter();
    if (prio == PRIO_SELF)
        prio = current_prio;
    struct tcb *tcb = prio < PRIO_LOWEST ? tcb_table[prio] : NULL;
    if (!tcb) {
        critical_exit(status);
        return KERNEL_NO_TASK;
    }
    ready_mask &= ~(1u << prio);
    counting_mask &= ~(1u << prio);
    if (tcb->waiting_in)
        *tcb->waiting_in &= ~(1u << prio);
    if (held_tcb == tcb)
        held_tcb = NULL;
    tcb->state = TASK_DELETED;
    tcb_table[prio] = NULL;
    tcb->next_deleted = deleted_tasks;
    deleted_tasks = tcb;
    if (tcb == current_tcb)
        sched(); /* for good */
    critical_exit(status);
    return KERNEL_OK;
}

int task_exists(unsigned prio)
{
    return prio <= PRIO_LOWEST && tcb_table[prio] != NULL;
}

const void *task_stack_base(unsigned prio)
{
    return task_exists(prio) ? tcb_table[prio]->stack : NULL;
}

void task_delay(unsigned ticks)
{
    if (ticks) {
        const unsigned status = critical_enter();
        ready_mask &= ~(1u << current_prio);
        counting_mask |= 1u << current_prio;
        current_tcb->delay = ticks;
        current_tcb->state = TASK_DELAYED;
        critical_exit(status);
    }
    sched();
}

struct semaphore *sem_create(unsigned count)
{
    const unsigned status = critical_enter();
    struct semaphore *sem = malloc(sizeof *sem);
    critical_exit(status);
    if (sem) {
        sem->waiting = 0;
        sem->count = count;
    }
    return sem;
}

enum kernel_error sem_pend(struct semaphore *sem, unsigned timeout)
{
    const unsigned status = critical_enter();
    if (sem->count > 0) {
        --sem->count;
        critical_exit(status);
        return KERNEL_OK;
    }
    wait_in(&sem->waiting, timeout);
    sched();
    const int timed_out = current_tcb->timed_out;
    current_tcb->timed_out = 0;
    critical_exit(status);
    return timed_out ? KERNEL_TIMEOUT : KERNEL_OK;
}

void sem_post(struct semaphore *sem)
{
    const unsigned status = critical_enter();
    if (!wake_one(&sem->waiting))
        ++sem->count;
    critical_exit(status);
    sched();
}

struct msg_queue *queue_create(unsigned length)
{
    const unsigned status = critical_enter();
    struct msg_queue *queue = malloc(sizeof *queue);
    void **items = malloc(length * sizeof *items);
    critical_exit(status);
    if (!queue || !items)
        return NULL;
    memset(queue, 0, sizeof *queue);
    queue->items = items;
    queue->length = length;
    return queue;
}

enum kernel_error queue_post(struct msg_queue *queue, void *message)
{
    const unsigned status = critical_enter();
    struct tcb *waiter = wake_one(&queue->waiting);
    if (waiter) {
        waiter->message = message;
    } else if (queue->count == queue->length) {
        critical_exit(status);
        return KERNEL_FULL;
    } else {
        unsigned at = queue->head + queue->count;
        if (at >= queue->length)
            at -= queue->length;
        queue->items[at] = message;
        ++queue->count;
    }
    critical_exit(status);
    sched();
    return KERNEL_OK;
}

void *queue_pend(struct msg_queue *queue, unsigned timeout)
{
    const unsigned status = critical_enter();
    void *message;
    if (queue->count > 0) {
        message = queue->items[queue->head];
        if (++queue->head == queue->length)
            queue->head = 0;
        --queue->count;
    } else {
        wait_in(&queue->waiting, timeout);
        current_tcb->message = NULL;
        sched();
        message = current_tcb->timed_out ? NULL : current_tcb->message;
        current_tcb->timed_out = 0;
    }
    critical_exit(status);
    return message;
}

/* One tick: delays and time-outs counted down, the tasks whose count ran
   out ready. */
static void time_tick(void)
{
    ++kernel_ticks;
    for (uint32_t counting = counting_mask; counting;) {
        const unsigned prio = lowest_bit(counting);
        counting &= ~(1u << prio);
        struct tcb *tcb = tcb_table[prio];
        if (--tcb->delay)
            continue;
        counting_mask &= ~(1u << prio);
        if (tcb->waiting_in) {
            *tcb->waiting_in &= ~(1u << prio);
            tcb->waiting_in = NULL;
            tcb->timed_out = 1;
        }
        make_ready(tcb);
    }
}

/* The task's saved context moved by bytes, and its stack pointer with it:
   down, with what it leaves on the stack marked, or up. */
static void shift_context(struct tcb *tcb, int bytes)
{
    const int words = bytes / 4;
    const unsigned size = CTX_WORDS + (tcb->fpu ? VFP_CTX_WORDS : 0);
    uint32_t *moved = tcb->sp + words;
    memmove(moved, tcb->sp, size * sizeof *moved);
    for (int i = 0; i < -words; ++i)
        moved[size + (unsigned)i] = 0x5ca1ab1eu ^ (unsigned)i;
    tcb->sp = moved;
}

/* Counts the ticks in a table of 2 KiB. */
static unsigned __attribute__((noinline)) tick_tally(unsigned ticks)
{
    volatile unsigned table[512];
    for (unsigned i = 0; i < 512; ++i)
        table[i] = ticks + i;
    return table[511] - table[0];
}

/* The tick's body, on the exception stack with the IRQ masked, once the
   port has saved the interrupted task's context. */
void tick_isr(void)
{
    time_tick();
    if (tick_tally_pending > 0) {
        --tick_tally_pending;
        tally_total += tick_tally(kernel_ticks);
    }
    if (tick_skew_left > 0 && current_prio == tick_skew_prio && tick_skew_safe) {
        --tick_skew_left;
        ++tick_skew_done;
        shift_context(current_tcb, tick_skew_bytes);
        if (tick_skew_by_switch) {
            held_tcb = current_tcb;
            held_tcb->state = TASK_HELD;
            ready_mask &= ~(1u << current_prio);
        }
    }
}

/* The end of an interrupt: where it ends the outermost one, the highest-
   priority ready task becomes the one the port goes on with. */
void int_exit(void)
{
    if (--int_nesting == 0) {
        const unsigned prio = lowest_bit(ready_mask);
        if (prio != current_prio) {
            current_prio = prio;
            current_tcb = tcb_table[prio];
            ++kernel_switches;
        }
    }
}

/* Reaps the deleted tasks, and where there is no timer, ticks. */
static void idle(void *arg)
{
    (void)arg;
    for (;;) {
        const unsigned status = critical_enter();
        reap_deleted();
        if (kernel_soft_ticks)
            time_tick();
        critical_exit(status);
        ++idle_turns;
        sched();
    }
}

void kernel_init(void)
{
    for (unsigned byte = 1; byte < 256; ++byte) {
        unsigned bit = 0;
        while (!(byte & (1u << bit)))
            ++bit;
        lowest_in_byte[byte] = (uint8_t)bit;
    }
    task_create(idle, NULL, PRIO_LOWEST, 256, 0);
}

void kernel_start(void)
{
    high_ready_prio = lowest_bit(ready_mask);
    high_ready_tcb = tcb_table[high_ready_prio];
    kernel_running = 1;
    start_first();
}
