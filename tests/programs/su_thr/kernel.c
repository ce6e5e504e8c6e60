/* The kernel of kernel.h. The ready threads of each priority wait in a
   list, the running one at its head; execute_thread is the head of the
   highest priority's list, the one the scheduler (port.S) runs next, and
   current_thread the one running, NULL while the scheduler waits or
   chooses. A service that makes another thread the one to run gives the
   processor up at once (thread_give_up); a tick that does so leaves the
   switch to the port's context restore. Everything that changes the lists
   runs with the IRQ masked. */
#include "kernel.h"

/* The port's frames (port.S), lowest word first. Each begins with its
   type: 1 for a frame saved by an interrupt or built for a new thread, 0
   for one saved by a call of thread_give_up. An interrupt frame holds the
   status (at ARMv7's port after the rest, as RFE takes it), r0-r12, lr
   and the PC where the thread goes on; a call's frame the status, r4-r11
   and lr. Where the thread uses the VFP, d0-d15 and the FPSCR (a call's:
   d8-d15 and the FPSCR) lie between the status and r0 (r4), at ARMv7's
   port between the type and r0. */
#if defined(THR_PORT_V7)
enum { INTERRUPT_WORDS = 17, INTERRUPT_R0 = 1, INTERRUPT_PC = 15, INTERRUPT_STATUS = 16 };
#else
enum { INTERRUPT_WORDS = 17, INTERRUPT_STATUS = 1, INTERRUPT_R0 = 2, INTERRUPT_PC = 16 };
#endif
enum { CALL_WORDS = 11, VFP_INTERRUPT_WORDS = 33, VFP_CALL_WORDS = 17 };

struct thread *volatile current_thread, *volatile execute_thread;
volatile unsigned kernel_ticks, kernel_switches;
void (*kernel_tick_hook)(struct thread *interrupted, int preempted);

static struct thread *ready_head[PRIORITIES], *ready_tail[PRIORITIES];
static struct thread *sleepers;

extern void thread_give_up(void);
extern void scheduler_enter(void) __attribute__((noreturn));

void thread_shell(void);

struct thread *thread_current(void)
{
    return current_thread;
}

static int frame_words(const struct thread *thread)
{
    const int interrupt = thread->saved_sp[0] != 0;
    int words = interrupt ? INTERRUPT_WORDS : CALL_WORDS;
#if defined(__ARM_FP)
    if (thread->uses_vfp)
        words += interrupt ? VFP_INTERRUPT_WORDS : VFP_CALL_WORDS;
#endif
    return words;
}

static void choose_execute(void)
{
    for (unsigned p = 0; p < PRIORITIES; ++p)
        if (ready_head[p]) {
            execute_thread = ready_head[p];
            return;
        }
    execute_thread = NULL;
}

static void ready_add(struct thread *thread)
{
    const unsigned p = thread->priority;
    thread->state = THREAD_READY;
    thread->ready_next = NULL;
    if (ready_tail[p])
        ready_tail[p]->ready_next = thread;
    else
        ready_head[p] = thread;
    ready_tail[p] = thread;
    choose_execute();
}

static void ready_remove(struct thread *thread, enum thread_state state)
{
    const unsigned p = thread->priority;
    struct thread **at = &ready_head[p], *before = NULL;
    while (*at != thread) {
        before = *at;
        at = &before->ready_next;
    }
    *at = thread->ready_next;
    if (ready_tail[p] == thread)
        ready_tail[p] = before;
    thread->state = state;
    choose_execute();
}

/* The head of its priority's list to the tail. */
static void ready_rotate(unsigned p)
{
    struct thread *head = ready_head[p];
    if (!head || !head->ready_next)
        return;
    ready_head[p] = head->ready_next;
    head->ready_next = NULL;
    ready_tail[p]->ready_next = head;
    ready_tail[p] = head;
    choose_execute();
}

/* From a thread, the IRQ masked: another thread runs first where the
   last change made it the one to run. */
static void preempt_check(void)
{
    if (execute_thread != current_thread) {
        ++kernel_switches;
        thread_give_up();
    }
}

static void list_append(struct thread **list, struct thread *thread)
{
    thread->wait_next = NULL;
    while (*list)
        list = &(*list)->wait_next;
    *list = thread;
}

static void list_remove(struct thread **list, struct thread *thread)
{
    while (*list != thread)
        list = &(*list)->wait_next;
    *list = thread->wait_next;
}

static struct thread *list_take(struct thread **list)
{
    struct thread *first = *list;
    if (first)
        *list = first->wait_next;
    return first;
}

/* The IRQ masked: the running thread waits in list until a service hands
   it what it waits for, and goes on masked. */
static void wait_in(struct thread **list)
{
    struct thread *self = current_thread;
    list_append(list, self);
    ready_remove(self, THREAD_WAITING);
    ++kernel_switches;
    thread_give_up();
}

void thread_create(struct thread *thread, void (*entry)(uint32_t), uint32_t arg, void *stack, size_t bytes,
                   unsigned priority, unsigned slice, int uses_vfp)
{
    uint32_t *top = (uint32_t *)((uintptr_t)((unsigned char *)stack + bytes) & ~(uintptr_t)7);
    thread->entry = entry;
    thread->arg = arg;
    thread->priority = priority < PRIORITIES ? priority : PRIORITIES - 1;
    thread->slice = thread->slice_left = slice;
    thread->uses_vfp = uses_vfp != 0;
    thread->wait_next = NULL;
    /* An interrupt frame that goes on in thread_shell in Supervisor mode,
       the IRQ enabled, in the state of thread_shell's code. */
    thread->saved_sp = top - INTERRUPT_WORDS;
    for (int i = 0; i < INTERRUPT_WORDS; ++i)
        thread->saved_sp[i] = 0;
    thread->saved_sp[0] = 1;
    thread->saved_sp[INTERRUPT_STATUS] = 0x13 | (((uint32_t)thread_shell & 1) << 5);
    thread->saved_sp[INTERRUPT_PC] = (uint32_t)thread_shell & ~1u;
#if defined(__ARM_FP)
    if (thread->uses_vfp) {
        /* Zeros for the VFP registers and the FPSCR, between the type (and
           the status) and r0. */
        const int head = INTERRUPT_R0;
        uint32_t *frame = thread->saved_sp - VFP_INTERRUPT_WORDS;
        for (int i = 0; i < head; ++i)
            frame[i] = thread->saved_sp[i];
        for (int i = head; i < head + VFP_INTERRUPT_WORDS; ++i)
            frame[i] = 0;
        thread->saved_sp = frame;
    }
#endif
    const unsigned status = irq_lock();
    ready_add(thread);
    if (current_thread)
        preempt_check();
    irq_unlock(status);
}

/* Where every thread begins (the PC of its first frame): its entry, and
   when that returns, the thread has completed and gives the processor up
   for good. */
void thread_shell(void)
{
    struct thread *self = current_thread;
    self->entry(self->arg);
    irq_lock();
    ready_remove(self, THREAD_COMPLETED);
    ++kernel_switches;
    thread_give_up();
    for (;;)
        ;
}

void thread_sleep(unsigned ticks)
{
    const unsigned status = irq_lock();
    struct thread *self = current_thread;
    if (ticks == 0) {
        ready_rotate(self->priority);
        preempt_check();
    } else {
        self->wake_tick = kernel_ticks + ticks;
        list_append(&sleepers, self);
        ready_remove(self, THREAD_SLEEPING);
        ++kernel_switches;
        thread_give_up();
    }
    irq_unlock(status);
}

void thread_relinquish(void)
{
    thread_sleep(0);
}

void thread_suspend_self(void)
{
    irq_lock();
    ready_remove(current_thread, THREAD_SUSPENDED);
    ++kernel_switches;
    thread_give_up();
    for (;;)
        ;
}

void kernel_start(void)
{
    irq_lock();
    choose_execute();
    scheduler_enter();
}

void thread_frame_shift(struct thread *thread, int bytes)
{
    const int words = bytes / 4, size = frame_words(thread);
    uint32_t *from = thread->saved_sp, *to = from + words;
    if (words < 0) {
        for (int i = 0; i < size; ++i)
            to[i] = from[i];
        for (int i = size; i < size - words; ++i)
            to[i] = 0x5ca1ab1e ^ kernel_ticks ^ (unsigned)i;
    } else {
        for (int i = size - 1; i >= 0; --i)
            to[i] = from[i];
    }
    thread->saved_sp = to;
}

/* The tick's work, in IRQ mode on the IRQ stack, the interrupted thread's
   context saved: sleepers whose time has come ready again, the running
   thread's time slice counted down. */
void tick_isr(void)
{
    ++kernel_ticks;
    for (struct thread **at = &sleepers; *at;) {
        struct thread *thread = *at;
        if ((int)(kernel_ticks - thread->wake_tick) >= 0) {
            *at = thread->wait_next;
            ready_add(thread);
        } else {
            at = &thread->wait_next;
        }
    }
    struct thread *running = current_thread;
    if (running && running->slice && --running->slice_left == 0) {
        running->slice_left = running->slice;
        if (ready_head[running->priority] == running)
            ready_rotate(running->priority);
    }
    const int preempted = running && execute_thread != running;
    if (preempted)
        ++kernel_switches;
    if (kernel_tick_hook)
        kernel_tick_hook(running, preempted);
}

void queue_create(struct queue *queue, uint32_t *words, unsigned size)
{
    queue->words = words;
    queue->size = size;
    queue->count = queue->head = 0;
    queue->senders = queue->receivers = NULL;
}

/* A receiver that waits takes the message at once; a sender that finds
   the queue full waits until a receiver has made room for its message. */
void queue_send(struct queue *queue, uint32_t message)
{
    const unsigned status = irq_lock();
    struct thread *receiver = list_take(&queue->receivers);
    if (receiver) {
        receiver->message = message;
        ready_add(receiver);
        preempt_check();
    } else if (queue->count < queue->size) {
        unsigned at = queue->head + queue->count;
        if (at >= queue->size)
            at -= queue->size;
        queue->words[at] = message;
        ++queue->count;
    } else {
        current_thread->message = message;
        wait_in(&queue->senders);
    }
    irq_unlock(status);
}

uint32_t queue_receive(struct queue *queue)
{
    const unsigned status = irq_lock();
    uint32_t message;
    if (queue->count) {
        message = queue->words[queue->head];
        if (++queue->head == queue->size)
            queue->head = 0;
        --queue->count;
        struct thread *sender = list_take(&queue->senders);
        if (sender) {
            unsigned at = queue->head + queue->count;
            if (at >= queue->size)
                at -= queue->size;
            queue->words[at] = sender->message;
            ++queue->count;
            ready_add(sender);
            preempt_check();
        }
    } else {
        wait_in(&queue->receivers);
        message = current_thread->message;
    }
    irq_unlock(status);
    return message;
}

void semaphore_create(struct semaphore *semaphore, unsigned count)
{
    semaphore->count = count;
    semaphore->waiters = NULL;
}

void semaphore_get(struct semaphore *semaphore)
{
    const unsigned status = irq_lock();
    if (semaphore->count)
        --semaphore->count;
    else
        wait_in(&semaphore->waiters);
    irq_unlock(status);
}

/* A waiter takes the count at once. */
void semaphore_put(struct semaphore *semaphore)
{
    const unsigned status = irq_lock();
    struct thread *waiter = list_take(&semaphore->waiters);
    if (waiter) {
        ready_add(waiter);
        preempt_check();
    } else {
        ++semaphore->count;
    }
    irq_unlock(status);
}

void mutex_create(struct mutex *mutex)
{
    mutex->owner = NULL;
    mutex->nesting = 0;
    mutex->waiters = NULL;
}

void mutex_get(struct mutex *mutex)
{
    const unsigned status = irq_lock();
    if (!mutex->owner) {
        mutex->owner = current_thread;
        mutex->nesting = 1;
    } else if (mutex->owner == current_thread) {
        ++mutex->nesting;
    } else {
        wait_in(&mutex->waiters);
    }
    irq_unlock(status);
}

/* The first waiter owns the mutex at once. */
void mutex_put(struct mutex *mutex)
{
    const unsigned status = irq_lock();
    if (mutex->owner == current_thread && --mutex->nesting == 0) {
        struct thread *waiter = list_take(&mutex->waiters);
        mutex->owner = waiter;
        if (waiter) {
            mutex->nesting = 1;
            ready_add(waiter);
            preempt_check();
        }
    }
    irq_unlock(status);
}

void flags_create(struct event_flags *group)
{
    group->flags = 0;
    group->waiters = NULL;
}

static int flags_met(uint32_t flags, uint32_t wanted, unsigned mode)
{
    return (mode & FLAGS_AND) ? (flags & wanted) == wanted : (flags & wanted) != 0;
}

void flags_set(struct event_flags *group, uint32_t flags)
{
    const unsigned status = irq_lock();
    group->flags |= flags;
    for (struct thread *waiter = group->waiters, *next; waiter; waiter = next) {
        next = waiter->wait_next;
        if (flags_met(group->flags, waiter->wanted_flags, waiter->flags_mode)) {
            waiter->got_flags = group->flags;
            if (waiter->flags_mode & FLAGS_CLEAR)
                group->flags &= ~waiter->wanted_flags;
            list_remove(&group->waiters, waiter);
            ready_add(waiter);
        }
    }
    preempt_check();
    irq_unlock(status);
}

uint32_t flags_get(struct event_flags *group, uint32_t wanted, unsigned mode)
{
    const unsigned status = irq_lock();
    uint32_t got;
    if (flags_met(group->flags, wanted, mode)) {
        got = group->flags;
        if (mode & FLAGS_CLEAR)
            group->flags &= ~wanted;
    } else {
        struct thread *self = current_thread;
        self->wanted_flags = wanted;
        self->flags_mode = mode;
        wait_in(&group->waiters);
        got = self->got_flags;
    }
    irq_unlock(status);
    return got;
}

/* A byte pool is a row of pieces, each after a header word that holds its
   size in bytes (a multiple of 8, the header's own 8 bytes counted) and,
   in bit 0, whether it is taken. */
void byte_pool_create(struct byte_pool *pool, void *memory, size_t bytes)
{
    pool->memory = memory;
    pool->bytes = bytes & ~(size_t)7;
    *(uint32_t *)pool->memory = (uint32_t)pool->bytes;
}

void *byte_allocate(struct byte_pool *pool, size_t bytes)
{
    const uint32_t need = (uint32_t)((bytes + 7) & ~(size_t)7) + 8;
    const unsigned status = irq_lock();
    void *found = NULL;
    for (size_t at = 0; at < pool->bytes;) {
        uint32_t *header = (uint32_t *)(pool->memory + at);
        uint32_t size = *header & ~7u;
        if (!(*header & 1)) {
            /* Free pieces that follow join this one first. */
            while (at + size < pool->bytes && !(*(uint32_t *)(pool->memory + at + size) & 1))
                size += *(uint32_t *)(pool->memory + at + size) & ~7u;
            *header = size;
            if (size >= need) {
                if (size - need >= 16) {
                    *(uint32_t *)(pool->memory + at + need) = size - need;
                    size = need;
                }
                *header = size | 1;
                found = header + 2;
                break;
            }
        }
        at += size;
    }
    irq_unlock(status);
    return found;
}

void byte_release(struct byte_pool *pool, void *piece)
{
    (void)pool;
    const unsigned status = irq_lock();
    ((uint32_t *)piece)[-2] &= ~1u;
    irq_unlock(status);
}

void block_pool_create(struct block_pool *pool, void *memory, size_t block_bytes, unsigned blocks)
{
    pool->free = NULL;
    pool->available = blocks;
    unsigned char *block = memory;
    for (unsigned i = 0; i < blocks; ++i, block += block_bytes) {
        *(void **)block = pool->free;
        pool->free = block;
    }
}

void *block_allocate(struct block_pool *pool)
{
    const unsigned status = irq_lock();
    void *block = pool->free;
    if (block) {
        pool->free = *(void **)block;
        --pool->available;
    }
    irq_unlock(status);
    return block;
}

void block_release(struct block_pool *pool, void *block)
{
    const unsigned status = irq_lock();
    *(void **)block = pool->free;
    pool->free = block;
    ++pool->available;
    irq_unlock(status);
}
