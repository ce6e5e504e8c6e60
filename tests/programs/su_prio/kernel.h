/* A small priority-based preemptive kernel (kernel.c, with its port in
   port.S): up to 32 tasks, each of its own priority (0 the highest, 31
   the idle task's), which is also how a task is named; the highest ready
   one runs. Task control blocks and stacks come from the heap (malloc);
   a deleted task's memory goes back to the heap when the idle task next
   runs or at the next task_create, whichever comes first, so that a task
   created after a deletion gets the deleted one's memory. Counting
   semaphores and message queues of pointers, both with time-outs in
   ticks; delays in ticks.

   Ticks come from the timer's IRQ, or, where the program asks for no
   timer (kernel_soft_ticks), from the idle task: each of its turns is a
   tick, and tasks switch only where the kernel itself calls for it. */
#ifndef SU_PRIO_KERNEL_H
#define SU_PRIO_KERNEL_H

#include <stdint.h>

enum {
    PRIO_LOWEST = 31,   /* the idle task's */
    PRIO_SELF = 0xFF,   /* task_delete: the calling task */
    TASK_OPT_FPU = 1    /* the task keeps a VFP context */
};

enum kernel_error { KERNEL_OK, KERNEL_TIMEOUT, KERNEL_FULL, KERNEL_PRIO_TAKEN, KERNEL_NO_MEMORY, KERNEL_NO_TASK };

typedef void task_function(void *arg);

/* The kernel's state before any task: the idle task created. */
void kernel_init(void);
/* The highest-priority task runs, and main goes on no more. */
void kernel_start(void) __attribute__((noreturn));

/* A task running function(arg) at priority prio on a stack of words words
   (with TASK_OPT_FPU a VFP context of its own): KERNEL_OK or why not. The
   new task runs at once if it has the higher priority. */
enum kernel_error task_create(task_function *function, void *arg, unsigned prio, unsigned words, unsigned options);
/* The task at prio (PRIO_SELF: the caller) runs no more; the caller's own
   deletion does not return. */
enum kernel_error task_delete(unsigned prio);
/* Whether a task has the priority; the lowest address of its stack, NULL
   where none. */
int task_exists(unsigned prio);
const void *task_stack_base(unsigned prio);
void task_delay(unsigned ticks);

struct semaphore;
struct semaphore *sem_create(unsigned count);
/* Waits at most timeout ticks (0: for ever): KERNEL_OK or KERNEL_TIMEOUT. */
enum kernel_error sem_pend(struct semaphore *sem, unsigned timeout);
void sem_post(struct semaphore *sem);

struct msg_queue;
struct msg_queue *queue_create(unsigned length);
/* KERNEL_OK, or KERNEL_FULL where no task waits and no room is left. */
enum kernel_error queue_post(struct msg_queue *queue, void *message);
/* The oldest message, waiting at most timeout ticks (0: for ever); NULL at
   the time-out. */
void *queue_pend(struct msg_queue *queue, unsigned timeout);

/* The IRQ masked, and the status before; the status given back. */
unsigned critical_enter(void);
void critical_exit(unsigned status);

extern volatile unsigned kernel_ticks, kernel_switches;
extern int kernel_soft_ticks;

/* Planted faults of the tick. tick_skew_left ticks that interrupt the task
   at tick_skew_prio while tick_skew_safe is set (nothing of its stack in
   use: its stack pointer may move) move its saved context, and its stack
   pointer with it, by tick_skew_bytes (below zero: down, leaving that many
   bytes on its stack that nothing pops; above: up); tick_skew_done counts
   them. With tick_skew_by_switch such a tick leaves the task held and
   goes on with another; the held task goes on from a switch that a task
   calls for (sched), once no task above it is ready. tick_tally_pending
   ticks each count in a table of 2 KiB on the exception stack. */
extern volatile unsigned tick_skew_prio;
extern volatile int tick_skew_left, tick_skew_bytes, tick_skew_by_switch, tick_skew_done, tick_skew_safe;
extern volatile int tick_tally_pending;

#endif
