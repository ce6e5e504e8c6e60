/* A small preemptive kernel of threads (kernel.c, with its port in
   port.S). Threads run in Supervisor mode, each on a stack of its own; the
   scheduler runs on a system stack of its own and waits there, interrupts
   enabled, while no thread is ready. Priorities from 0 (the highest) to
   PRIORITIES - 1, round robin among the ready threads of one priority at
   the end of a time slice counted in ticks; sleeps counted in ticks;
   message queues of words, counting semaphores, mutexes, event flags, a
   byte pool and a block pool. Waits last until the wait is met. A thread
   whose entry returns has completed: it stays suspended for good. */
#ifndef SU_THR_KERNEL_H
#define SU_THR_KERNEL_H

#include <stddef.h>
#include <stdint.h>

enum { PRIORITIES = 32 };

enum thread_state { THREAD_READY, THREAD_SLEEPING, THREAD_WAITING, THREAD_SUSPENDED, THREAD_COMPLETED };

struct thread {
    /* The port's, at these offsets: where the thread's frame lies while
       it does not run, and whether its frames hold the VFP registers. */
    uint32_t *saved_sp;
    uint32_t uses_vfp;
    void (*entry)(uint32_t arg);
    uint32_t arg;
    unsigned priority;
    enum thread_state state;
    struct thread *ready_next;
    struct thread *wait_next; /* on a wait list or the sleepers' */
    unsigned wake_tick;
    unsigned slice, slice_left; /* ticks; 0: no time slicing */
    uint32_t wanted_flags, got_flags;
    unsigned flags_mode;
    uint32_t message; /* a queue's word handed over while it waited */
};

/* The thread ready to run entry(arg) on the stack of bytes bytes at stack
   (8-byte aligned). With uses_vfp its frames hold the VFP registers, on a
   port built for a VFP. Before kernel_start, or from a thread. */
void thread_create(struct thread *thread, void (*entry)(uint32_t), uint32_t arg, void *stack, size_t bytes,
                   unsigned priority, unsigned slice, int uses_vfp);
void thread_sleep(unsigned ticks);
/* The next ready thread of the caller's priority runs; the caller goes on
   at its turn. */
void thread_relinquish(void);
/* The caller runs no more. */
void thread_suspend_self(void) __attribute__((noreturn));
/* The threads run; the caller goes on no more. */
void kernel_start(void) __attribute__((noreturn));

struct thread *thread_current(void);
extern volatile unsigned kernel_ticks, kernel_switches;

/* Called by each tick after its work, in IRQ mode: the interrupted thread
   (NULL where the scheduler waited) and whether another runs next. */
extern void (*kernel_tick_hook)(struct thread *interrupted, int preempted);
/* The saved frame of a thread that does not run moved by bytes (a
   multiple of 4), its stack pointer with it: below zero down, the words
   it leaves marked, above up. For planted faults. */
void thread_frame_shift(struct thread *thread, int bytes);

struct queue {
    uint32_t *words;
    unsigned size, count, head;
    struct thread *senders, *receivers;
};
void queue_create(struct queue *queue, uint32_t *words, unsigned size);
void queue_send(struct queue *queue, uint32_t message);
uint32_t queue_receive(struct queue *queue);

struct semaphore {
    unsigned count;
    struct thread *waiters;
};
void semaphore_create(struct semaphore *semaphore, unsigned count);
void semaphore_get(struct semaphore *semaphore);
void semaphore_put(struct semaphore *semaphore);

struct mutex {
    struct thread *owner;
    unsigned nesting;
    struct thread *waiters;
};
void mutex_create(struct mutex *mutex);
void mutex_get(struct mutex *mutex);
void mutex_put(struct mutex *mutex);

enum { FLAGS_OR = 0, FLAGS_AND = 1, FLAGS_CLEAR = 2 };
struct event_flags {
    uint32_t flags;
    struct thread *waiters;
};
void flags_create(struct event_flags *group);
void flags_set(struct event_flags *group, uint32_t flags);
/* Waits until any (FLAGS_OR) or all (FLAGS_AND) of wanted are set; the
   flags then, those wanted cleared with FLAGS_CLEAR. */
uint32_t flags_get(struct event_flags *group, uint32_t wanted, unsigned mode);

struct byte_pool {
    unsigned char *memory;
    size_t bytes;
};
void byte_pool_create(struct byte_pool *pool, void *memory, size_t bytes);
/* NULL where no free piece holds bytes. */
void *byte_allocate(struct byte_pool *pool, size_t bytes);
void byte_release(struct byte_pool *pool, void *piece);

struct block_pool {
    void *free;
    unsigned available;
};
void block_pool_create(struct block_pool *pool, void *memory, size_t block_bytes, unsigned blocks);
/* NULL where every block is taken. */
void *block_allocate(struct block_pool *pool);
void block_release(struct block_pool *pool, void *block);

/* The port's: the IRQ masked, and the status before; the status given
   back. */
unsigned irq_lock(void);
void irq_unlock(unsigned status);

#endif
