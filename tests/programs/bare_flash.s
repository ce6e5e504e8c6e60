@ A program without a C library that drives an Intel-style flash at
@ 0xFF800000: when the first halfword is still erased it programs 0x1234
@ there (0x40, then the data), polls the status until bit 7 says ready,
@ returns to array reads (0xFF) and exits with status 5 when the halfword
@ reads back; when it already holds 0x1234 it exits with status 7. Any other
@ outcome exits with status 1.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r4, =0xFF800000
    ldr     r5, =0x1234
    ldrh    r6, [r4]
    cmp     r6, r5
    moveq   r1, #7
    beq     leave
    ldr     r7, =0xFFFF
    cmp     r6, r7
    bne     failed
    mov     r0, #0x40
    strh    r0, [r4]
    strh    r5, [r4]
poll:
    ldrh    r6, [r4]
    tst     r6, #0x80
    beq     poll
    mov     r0, #0xFF
    strh    r0, [r4]
    ldrh    r6, [r4]
    cmp     r6, r5
    bne     failed
    mov     r1, #5
leave:
    mov     r0, #2                  @ exit
    bl      syscall_entry
failed:
    mov     r0, #2
    mov     r1, #1
    bl      syscall_entry
1:  b       1b

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr
