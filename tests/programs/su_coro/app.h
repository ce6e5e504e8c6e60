/* What su_coro/app.c shares with jump.c: the coroutines' stacks, the
   work of a turn and the planted faults. */
#ifndef SU_CORO_APP_H
#define SU_CORO_APP_H

#include <setjmp.h>
#include <stdint.h>

enum { STACKS = 4, STACK_BYTES = 4096 };
typedef uint64_t coro_stack[STACK_BYTES / 8];

/* 1 + 2 + ... + n, n calls deep. */
int walk(int n);
/* What a turn walks: walk(5), 15, also where the fault "deep" has it
   walk one level deeper, past the bound of 5 that app.bounds gives. */
int walk_turn(void);
/* A turn's look at a table of 3,000 bytes on the stack, past the 2,048
   bytes that app.bounds gives the tasks' functions, where the fault
   "big" asks for it; 0 either way. */
int look_big(void);
extern volatile int deep_once, big_once;

/* The setjmp/longjmp tasks on the stacks given; they end by a longjmp
   to back. Their turns and what they walked. */
void jump_begin(coro_stack *stacks, jmp_buf *back);
extern volatile int jump_turns, jump_walked, jump_ended;

#endif
