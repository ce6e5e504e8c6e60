/* Functions of main.c that move the stack pointer above where it was at
   their call (they give back 8 bytes of their caller's frame) and then
   never call or return, in ARM code, or in Thumb code where the build
   makes Thumb code (ARMv4T's, or Thumb-2): the run ends otherwise. And one
   that goes back into its caller's code so, which then returns. */
    .syntax unified
    .text
#if defined(__thumb__)
    .thumb
#define FUNCTION(name) .global name; .type name, %function; .thumb_func; name:
#define STATE 1
#else
    .arm
#define FUNCTION(name) .global name; .type name, %function; name:
#define STATE 0
#endif

/* Spins until the run's time limit. */
    .align 2
FUNCTION(leave_and_spin)
    push {r4, lr}
    add sp, sp, #16
1:  b 1b
    .size leave_and_spin, . - leave_and_spin

/* Branches where nothing was loaded: the fetch ends the run. */
    .align 2
FUNCTION(leave_and_fault)
    push {r4, lr}
    add sp, sp, #16
    ldr r3, =0xF0000000 + STATE
    bx r3
    .ltorg
    .size leave_and_fault, . - leave_and_fault

/* Stores into its own code until the eleventh refused store ends the run. */
    .align 2
FUNCTION(leave_and_store)
    push {r4, lr}
    add sp, sp, #16
    ldr r2, =leave_and_store
    movs r1, #20
1:  str r1, [r2]
    subs r1, r1, #1
    bne 1b
2:  b 2b
    .ltorg
    .size leave_and_store, . - leave_and_store

/* Calls over_pop, which gives back 4 bytes of this function's frame and
   branches back into it past the call; from there it returns as usual. */
    .align 2
FUNCTION(leave_and_branch)
    push {r4, lr}
    mov r4, sp
    bl over_pop
.Lback:
    mov sp, r4
    pop {r4, pc}
    .size leave_and_branch, . - leave_and_branch

    .align 2
FUNCTION(over_pop)
    push {r4, lr}
    add sp, sp, #12
    b .Lback
    .size over_pop, . - over_pop
