/* The scheduler of coro.h. A switch is a call of coro_switch (switch.S),
   which pushes the registers that a call keeps and its return address on
   the running stack, stores the stack pointer, loads the next one and
   pops what lies there, returning into the code that stored it: a
   coroutine that yielded, the start of one that never ran (its stack laid
   out as the switch leaves one, the trampoline or its function as the
   return address), main, or run_tasks' caller once every coroutine has
   ended. A coroutine that starts in its function with the exit routine
   as its return address is entered by coro_start instead, which saves the
   running one the same way. */
#include <stddef.h>
#include <string.h>

#include "coro.h"

extern void coro_switch(uint32_t **save, uint32_t *load);
extern void coro_start(uint32_t **save, uint32_t *top, coro_function *function);

/* What coro_switch pops: eight registers, then where it returns to (the
   same word in the ARM and Thumb-2 switch, r4-r11, as in the switch of
   ARMv4T's Thumb, r8-r11 then r4-r7). */
enum { SAVED_WORDS = 9, SAVED_RETURN = 8 };
enum { MOST = 8 };

static struct coro *ring[MOST];
static unsigned ring_count;
static struct coro *running;
static uint32_t *main_sp;
static int stop_by_svc;

static void coro_trampoline(void);

int coro_create(struct coro *c, coro_function *function, void *arg, enum coro_start start, uint64_t *stack,
                unsigned bytes)
{
    unsigned k = 0;
    while (k < ring_count && ring[k] != c)
        ++k;
    if (k == ring_count) {
        if (ring_count == MOST)
            return 0;
        ring[ring_count++] = c;
    }
    uint32_t *top = (uint32_t *)(stack + bytes / 8);
    c->function = function;
    c->arg = arg;
    c->start = start;
    c->started = 0;
    c->ended = 0;
    if (start == CORO_RETURNS_TO_EXIT) {
        c->sp = top;
    } else {
        c->sp = top - SAVED_WORDS;
        memset(c->sp, 0, SAVED_WORDS * sizeof *c->sp);
        c->sp[SAVED_RETURN] =
            (uint32_t)(start == CORO_RETURNS_TO_TRAMPOLINE ? coro_trampoline : function);
    }
    return 1;
}

void *coro_arg(void)
{
    return running->arg;
}

int coro_ended(const struct coro *c)
{
    return c->ended;
}

/* The next coroutine after from in the ring that has not ended (from
   itself where it is the only one), NULL when none has not. */
static struct coro *next_live(const struct coro *from)
{
    unsigned at = 0;
    while (at < ring_count && ring[at] != from)
        ++at;
    for (unsigned k = 1; k <= ring_count; ++k) {
        struct coro *c = ring[(at + k) % ring_count];
        if (!c->ended)
            return c;
    }
    return NULL;
}

/* Saves the running context's stack pointer in *save and goes on in to. */
static void switch_to(uint32_t **save, struct coro *to)
{
    running = to;
    if (!to->started && to->start == CORO_RETURNS_TO_EXIT) {
        to->started = 1;
        coro_start(save, to->sp, to->function);
    } else {
        to->started = 1;
        coro_switch(save, to->sp);
    }
}

void coro_yield(void)
{
    struct coro *self = running, *to = next_live(self);
    if (to != self)
        switch_to(&self->sp, to);
}

void coro_exit(void)
{
    struct coro *self = running;
    self->ended = 1;
    struct coro *to = next_live(self);
    if (to)
        switch_to(&self->sp, to);
    else if (stop_by_svc)
        __asm__ volatile("svc #1" ::: "memory");
    else
        coro_switch(&self->sp, main_sp);
    for (;;)
        ;
}

static void coro_trampoline(void)
{
    running->function();
    coro_exit();
}

/* The first coroutine that has not ended, NULL when none. */
static struct coro *first_live(void)
{
    for (unsigned k = 0; k < ring_count; ++k)
        if (!ring[k]->ended)
            return ring[k];
    return NULL;
}

void coro_run(void)
{
    struct coro *first = first_live();
    if (first)
        switch_to(&main_sp, first);
}

/* For run_tasks (start.S): the stack pointer that it loads, of the first
   coroutine, which must have been laid out by coro_create with its
   trampoline or its function as the return address. */
uint32_t *coro_first_stack(void)
{
    struct coro *first = first_live();
    stop_by_svc = 1;
    running = first;
    first->started = 1;
    return first->sp;
}
