@ Start-up of the stack-usage test programs: it sets the stack, calls main
@ and exits with main's status through the system-call entry (call 2).
@ The simulator keeps a breakpoint on the entry of the ".syscall" section;
@ the instruction there only returns.

    .syntax unified
    .text
    .global _start
    .type   _start, %function
    .arm
_start:
    ldr     sp, =stack_top
    bl      main
    mov     r1, r0
    mov     r0, #2                  @ exit
    bl      syscall_entry
1:  b       1b
    .ltorg
    .size   _start, . - _start

    .section .syscall, "ax"
    .type   syscall_entry, %function
syscall_entry:
    mov     pc, lr
    .size   syscall_entry, . - syscall_entry

    .bss
    .align  3
    .space  4096
stack_top:
