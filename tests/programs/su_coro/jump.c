/* Tasks that switch by setjmp and longjmp: a task gives way by "if
   (!setjmp(self)) longjmp(other, 1)", and a task that has not run yet is
   started by jump_start, which moves the stack pointer to the top of the
   task's stack by an inline "mov sp" and calls the task's function
   there. Three tasks take 10, 11 and 12 turns, walking a recursion each
   turn; the last to end goes back by a longjmp into main's jmp_buf. */
#include <stddef.h>

#include "app.h"

enum { JUMPERS = 3, DEEP_TASK = 1, BIG_TASK = 2 };

struct jtask {
    jmp_buf context;
    uint32_t *top;
    int index, started, done;
};

volatile int jump_turns, jump_walked, jump_ended;
static struct jtask jtasks[JUMPERS];
static struct jtask *jrunning;
static jmp_buf *jump_back;

static void jump_to(struct jtask *to) __attribute__((noreturn));

/* The next task after from that has not ended, NULL when none. */
static struct jtask *next_live(const struct jtask *from)
{
    for (int k = 1; k <= JUMPERS; ++k) {
        struct jtask *t = &jtasks[(from->index + k) % JUMPERS];
        if (!t->done)
            return t;
    }
    return NULL;
}

static void jump_yield(void)
{
    struct jtask *self = jrunning, *other = next_live(self);
    if (other != self && !setjmp(self->context))
        jump_to(other);
}

static void __attribute__((noinline, noreturn)) jumper(struct jtask *self)
{
    for (int i = 0; i < 10 + self->index; ++i) {
        jump_walked += (self->index == DEEP_TASK && i == 3 ? walk_turn() : walk(5));
        if (self->index == BIG_TASK && i == 4)
            jump_walked += look_big();
        ++jump_turns;
        jump_yield();
    }
    self->done = 1;
    ++jump_ended;
    struct jtask *other = next_live(self);
    if (other)
        jump_to(other);
    longjmp(*jump_back, 1);
}

static void __attribute__((noinline, noclone, noreturn)) jump_start(struct jtask *task)
{
    __asm__ volatile("mov sp, %0" : : "r"(task->top) : "memory");
    jumper(task);
}

static void jump_to(struct jtask *to)
{
    jrunning = to;
    if (!to->started) {
        to->started = 1;
        jump_start(to);
    }
    longjmp(to->context, 1);
}

void jump_begin(coro_stack *stacks, jmp_buf *back)
{
    jump_back = back;
    for (int k = 0; k < JUMPERS; ++k) {
        jtasks[k].index = k;
        jtasks[k].top = (uint32_t *)(stacks[k] + STACK_BYTES / 8);
    }
    jump_to(&jtasks[0]);
}
