/* The cooperative scheduler of coop.h. A switch is a call of switch_to
   (switch.S), which pushes the registers that a call keeps and its return
   address on the running stack, stores the stack pointer, loads the next
   one and pops what lies there, returning into the code that stored it:
   a task that yielded, or the start of one never run (its stack laid out
   as switch_to leaves one, its function as the return address), or, once
   every task has ended, coop_run's caller. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "coop.h"

extern void switch_to(uint32_t **from, uint32_t *to);

struct coop_task {
    uint32_t *sp;
    struct coop_task *next;
    int ended;
};

/* What switch_to pops: r4-r11, then where it returns to. */
enum { SAVED_WORDS = 9, SAVED_RETURN = 8 };

static struct coop_task *first, *last, *running;
static uint32_t *caller_sp;

int coop_create(coop_function *function, unsigned words)
{
    words = (words + 1) & ~1u; /* the stack's top 8-byte aligned */
    uint32_t *stack = malloc(words * sizeof *stack);
    struct coop_task *task = malloc(sizeof *task);
    if (!stack || !task)
        return 0;
    task->sp = stack + words - SAVED_WORDS;
    memset(task->sp, 0, SAVED_WORDS * sizeof *task->sp);
    task->sp[SAVED_RETURN] = (uint32_t)function;
    task->ended = 0;
    task->next = NULL;
    if (last)
        last->next = task;
    else
        first = task;
    last = task;
    return 1;
}

/* The next task after the running one that has not ended, or NULL. */
static struct coop_task *next_live(void)
{
    struct coop_task *task = running;
    do {
        task = task->next ? task->next : first;
        if (!task->ended)
            return task;
    } while (task != running);
    return NULL;
}

void coop_yield(void)
{
    struct coop_task *from = running, *to = next_live();
    if (to == from)
        return;
    running = to;
    switch_to(&from->sp, to->sp);
}

void coop_exit(void)
{
    struct coop_task *from = running;
    from->ended = 1;
    running = next_live();
    if (running)
        switch_to(&from->sp, running->sp);
    else
        switch_to(&from->sp, caller_sp);
    for (;;)
        ;
}

void coop_run(void)
{
    running = first;
    if (running)
        switch_to(&caller_sp, running->sp);
}
