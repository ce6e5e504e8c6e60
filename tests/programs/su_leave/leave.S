/* Functions of main.c that move the stack pointer above where it was at
   their call (they give back 8 bytes of their caller's frame) and then
   never call or return, in ARM code, or in Thumb code where the build
   makes Thumb code (ARMv4T's, or Thumb-2): the run ends otherwise. */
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
