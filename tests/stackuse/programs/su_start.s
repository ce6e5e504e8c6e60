@ Start-up of the stack-usage test programs: it calls main and exits with
@ main's status through the system-call entry (call 2). It keeps the stack
@ pointer the simulator sets up: the run-time stack validator measures every
@ frame from that one.
@ The simulator keeps a breakpoint on the entry of the ".syscall" section;
@ the instruction there only returns.

    .syntax unified
    .text
    .global _start
    .type   _start, %function
    .arm
_start:
    bl      main
    mov     r1, r0
    mov     r0, #2                  @ exit
    bl      syscall_entry
1:  b       1b
    .size   _start, . - _start

    .section .syscall, "ax"
    .type   syscall_entry, %function
syscall_entry:
    mov     pc, lr
    .size   syscall_entry, . - syscall_entry
