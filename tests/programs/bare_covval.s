@ A program built with coverage instrumentation, without a C library: the
@ routine "work" has two coverage blocks (its entry and an interior block
@ reached by falling through), each bumping its 32-bit counter in ".qvcovcz";
@ the block addresses are listed in ".qvcovca". _start runs "work" twice and
@ exits with status 0 through the ".syscall" entry (call 2), so at the exit
@ both counters hold 2, as the simulator counts.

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
    add     r3, r3, #1
    str     r3, [r2]
work_tail:                          @ block 1
    ldr     r3, [r2, #4]
    add     r3, r3, #1
    str     r3, [r2, #4]
    bx      lr
    .size   work, . - work
    .ltorg

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .section .qvcovca, "a"
    .word   work, work_tail

    .section .qvcovcz, "aw", %nobits
counters:
    .space  8
