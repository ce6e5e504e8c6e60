@ Start-up of the system-call query program: like su_start.s, but its
@ system-call entry is global so that C code calls it as
@ su_system_call(code, argument); the result comes back in r0.

    .syntax unified
    .text
    .global _start
    .type   _start, %function
    .arm
_start:
    bl      main
    mov     r1, r0
    mov     r0, #2                  @ exit
    bl      su_system_call
1:  b       1b
    .size   _start, . - _start

    .section .syscall, "ax"
    .global su_system_call
    .type   su_system_call, %function
su_system_call:
    mov     pc, lr
    .size   su_system_call, . - su_system_call
