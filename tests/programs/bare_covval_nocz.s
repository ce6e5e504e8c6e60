@ A coverage block listed in ".qvcovca" with no counter section beside it:
@ coverage validation refuses the program before it runs.

    .syntax unified
    .arm
    .text
    .global _start
    .type   _start, %function
_start:
    mov     r0, #2                  @ exit
    mov     r1, #0
    bl      syscall_entry
1:  b       1b
    .size   _start, . - _start

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .section .qvcovca, "a"
    .word   _start
