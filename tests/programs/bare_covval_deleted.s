@ A deleted coverage block (address all ones in ".qvcovfa") whose 8-bit
@ counter in ".qvcovfz" the program nevertheless sets to 1 before it exits.

    .syntax unified
    .arm
    .text
    .global _start
    .type   _start, %function
_start:
    ldr     r2, =counters
    mov     r3, #1
    strb    r3, [r2]
    mov     r0, #2                  @ exit
    mov     r1, #0
    bl      syscall_entry
1:  b       1b
    .size   _start, . - _start
    .ltorg

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .section .qvcovfa, "a"
    .word   0xFFFFFFFF

    .section .qvcovfz, "aw", %nobits
counters:
    .space  1
