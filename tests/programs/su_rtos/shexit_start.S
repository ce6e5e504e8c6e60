/* A start-up without a C library for su_rtos/shexit_main.c: it sets the
   stack, calls main through a register ("mov lr, pc; bx r3") and ends the
   run by SYS_EXIT with the status main returns (0: ApplicationExit, else
   RunTimeError), by the code at the global label _sh_exit right after the
   call, where main's return lands. With FALL_THROUGH a nop lies between
   the call and the label: main returns to the nop, and the start-up falls
   through it into _sh_exit; with TYPED_EXIT as well, _sh_exit is a
   function symbol. With FALL_INTO_TYPED two instructions lie between and
   _sh_exit is a function symbol: the start-up runs on into a function that
   nothing calls (its return missing, as a planted fault). With RAISE_ADD
   or RAISE_MOV the start-up first runs 64 bytes below the stack's top,
   where it clears that block by a call, then raises the stack pointer to
   the top ("add sp, sp, #64"; or "mov sp, r4" and the block cleared
   again by a call after it) and goes into main by a branch, its return
   address _sh_exit: main runs on the start-up's own stack, no task of its
   own. */
    .syntax unified
    .arm
    .text
    .align 2
    .global _start
    .type _start, %function
_start:
#if defined(RAISE_ADD) || defined(RAISE_MOV)
    ldr sp, =__stack_top - 64
    mov r0, sp
    bl clear_block
#if defined(RAISE_ADD)
    add sp, sp, #64
#else
    ldr r4, =__stack_top
    mov sp, r4
    sub r0, r4, #64
    bl clear_block
#endif
    ldr lr, =_sh_exit
    b main
#else
    ldr sp, =__stack_top
    ldr r3, =main
    mov lr, pc
    bx r3
#endif
#if defined(FALL_THROUGH)
    nop
#elif defined(FALL_INTO_TYPED)
    mov r4, r0
    mov r0, r4
#endif
    .size _start, . - _start

    .global _sh_exit
#if defined(TYPED_EXIT) || defined(FALL_INTO_TYPED)
    .type _sh_exit, %function
#endif
_sh_exit:
    cmp r0, #0
    ldreq r1, =0x20026
    ldrne r1, =0x20023
    mov r0, #0x18
    svc 0x123456
    b .
    .ltorg

#if defined(RAISE_ADD) || defined(RAISE_MOV)
/* The 64 bytes from r0 cleared. */
    .align 2
    .type clear_block, %function
clear_block:
    mov r1, #0
    mov r2, #16
1:  str r1, [r0], #4
    subs r2, r2, #1
    bne 1b
    bx lr
    .size clear_block, . - clear_block
#endif

    .section .stack, "aw", %nobits
    .align 3
    .space 4096
__stack_top:
