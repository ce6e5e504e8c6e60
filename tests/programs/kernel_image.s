@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,-T,@SRCDIR@/kernel_image.ld
    .syntax unified
    .arm
    .section .vectors, "ax"
reset:
    ldr     pc, =_start
    .ltorg

    .text
    .global _start
_start:
    ldr     sp, =stack_top
    ldr     r4, =table
    ldr     r0, [r4]
    ldr     r1, [r4, #4]
    ldr     r5, =constant
    ldr     r2, [r5]
    ldr     r6, =counter
    ldr     r3, [r6]
    add     r0, r0, r1
    sub     r0, r0, r2
    add     r0, r0, r3
    str     r0, [r6]
    ldr     r0, [r6]
    ldr     r1, =exit_block
    str     r0, [r1, #4]
    mov     r0, #0x20
    swi     0x123456
1:  b       1b

    .section .rodata
constant:
    .word   9

    .data
table:
    .word   0x11, 0x22
exit_block:
    .word   0x20026, 0

    .bss
counter:
    .space  4

    .section .rtosver, ""
    .byte   10

@ Empty allocated markers: the linker script keeps them at the area bounds.
    .section .ramstart, "a", %note
    .section .ramlimit, "a", %note
    .section .romstart, "a", %note
