/* A small preemptive kernel (kernel.c, with its port in port.S): tasks in
   System mode on stacks from malloc, round-robin among the ready ones with
   a time slice of two ticks (kernel_slice_ticks), delays counted in ticks
   and queues of ints that block their sender while full and their
   receiver while empty. */
#ifndef SU_RTOS_KERNEL_H
#define SU_RTOS_KERNEL_H

#include <stdint.h>

struct task;
struct queue;
typedef void task_function(void *arg);

/* A task running function(arg) on a stack of words words; NULL when
   memory runs out. A task function that returns goes on in task_exit. */
struct task *task_create(task_function *function, void *arg, unsigned words);
/* The same on the stack given (8-byte aligned, words words and two more
   above them), such as that of a task that has ended. */
struct task *task_create_on(task_function *function, void *arg, uint32_t *stack, unsigned words);
void task_delay(unsigned ticks);
void task_exit(void) __attribute__((noreturn));
/* Another task deleted: it runs no more, and its stack may be given to a
   task created since. */
void task_kill(struct task *task);
/* Whether the task has ended: its stack is no longer used. */
int task_ended(const struct task *task);
/* The next ready task runs (SWI 0); the caller goes on at its next turn. */
void yield(void);

struct queue *queue_create(unsigned length);
void queue_send(struct queue *queue, int value);
int queue_receive(struct queue *queue);

/* The Cortex-R port (port_r.S): the running task has a VFP context from
   now on, which the port saves and restores with its registers; with
   port_all_tasks_fpu set, every task created has one from its start. */
void task_uses_fpu(void);
extern int port_all_tasks_fpu;

/* IRQ mode's stack set, by visiting IRQ mode from the caller's mode. */
void init_irq_stack(void);

/* The IRQ masked, and the status before; the status given back. */
unsigned irq_lock(void);
void irq_unlock(unsigned status);

enum start_how {
    START_BY_RESTORE, /* the port's context restore, from main */
    START_BY_RFE,     /* ARMv7: a frame of its own and RFE */
    /* The task's stack pointer and return address set by visiting System
       mode, then an exception return from Supervisor mode: */
    START_BY_MOVS,    /* "movs pc, lr" */
    START_BY_SUBS,    /* "subs pc, lr, #4" */
    START_BY_LDM      /* "ldm sp!, {r0, pc}^" (ARM code) */
};
/* Starts the tasks created so far, the first created first; main goes on
   no more. */
void scheduler_start(enum start_how how) __attribute__((noreturn));

extern volatile unsigned kernel_ticks, kernel_switches;
/* The ticks of a time slice: 2 unless the program sets another before
   scheduler_start. */
extern unsigned kernel_slice_ticks;

/* Planted faults of the tick: tick_skew_left ticks that keep
   tick_skew_target running move its saved context, and its stack pointer
   with it, by tick_skew_bytes (below zero: down, leaving that many bytes
   on its stack, which nothing pops; above: up, as if it popped them); with
   tick_skew_by_yield such a tick switches to another task instead, and
   the target goes on at the next yield, whichever task yields. The tick
   moves nothing until the target has set tick_skew_armed, once it runs
   its own code: at its first instruction, before it ran anything, a task
   moved looks the same as one begun afresh. Once yield_skew_target has yielded, the next yield of another task moves the
   target's saved context by tick_skew_bytes, once.
   tick_census_pending ticks each count their ticks in an 8 KiB table on
   the IRQ stack. */
extern struct task *tick_skew_target, *yield_skew_target;
extern volatile int tick_skew_left, tick_skew_bytes, tick_skew_by_yield, tick_skew_armed, tick_census_pending;

#endif
