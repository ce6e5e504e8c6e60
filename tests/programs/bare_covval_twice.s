@ The coverage program of bare_covval.s with a faulty instrumentation: the
@ single block of "work" bumps its 32-bit counter twice per run, so after two
@ runs the counter says 4 where the simulator counted 2.

    .syntax unified
    .arm
    .text
    .global _start
    .type   _start, %function
_start:
    bl      work
    bl      work
    mov     r0, #2                  @ exit
    mov     r1, #0
    bl      syscall_entry
1:  b       1b
    .size   _start, . - _start

    .type   work, %function
work:                               @ block 0
    ldr     r2, =counters
    ldr     r3, [r2]
    add     r3, r3, #2
    str     r3, [r2]
    bx      lr
    .size   work, . - work
    .ltorg

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .section .qvcovca, "a"
    .word   work

    .section .qvcovcz, "aw", %nobits
counters:
    .space  4
