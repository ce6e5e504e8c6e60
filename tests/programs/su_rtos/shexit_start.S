/* A start-up without a C library for su_rtos/shexit_main.c: it sets the
   stack, calls main through a register ("mov lr, pc; bx r3") and ends the
   run by SYS_EXIT with the status main returns (0: ApplicationExit, else
   RunTimeError), by the code at the global label _sh_exit right after the
   call, where main's return lands. With FALL_THROUGH a nop lies between
   the call and the label: main returns to the nop, and the start-up falls
   through it into _sh_exit; with TYPED_EXIT as well, _sh_exit is a
   function symbol. With FALL_INTO_TYPED two instructions lie between and
   _sh_exit is a function symbol: the start-up runs on into a function that
   nothing calls (its return missing, as a planted fault). */
    .syntax unified
    .arm
    .text
    .align 2
    .global _start
    .type _start, %function
_start:
    ldr sp, =__stack_top
    ldr r3, =main
    mov lr, pc
    bx r3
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

    .section .stack, "aw", %nobits
    .align 3
    .space 4096
__stack_top:
