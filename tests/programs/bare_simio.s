@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ A program without a C library that talks to an external peripheral owning
@ 0x40000000-0x40000fff: it stores the address of a data word at 0x30 (the
@ peripheral reads that word back from target memory while it answers the
@ next load), loads a word from 0x10 and expects the data word plus one,
@ stores 0xA5A5A5A5 at 0x20, then stores 1 at 0x44 and loads 0x48 until it
@ reads 1; the peripheral raises IRQ meanwhile, whose handler at the vector
@ sets r8. It exits with status 42, or 1 when a value is wrong or no
@ interrupt was taken.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    mov     r8, #0
    ldr     r4, =0x40000000
    ldr     r0, =magic
    str     r0, [r4, #0x30]
    ldr     r1, [r4, #0x10]
    ldr     r2, =0x600DF00E
    cmp     r1, r2
    bne     failed
    ldr     r0, =0xA5A5A5A5
    str     r0, [r4, #0x20]
    mov     r0, #1
    str     r0, [r4, #0x44]
wait:
    ldr     r1, [r4, #0x48]
    cmp     r1, #1
    bne     wait
    cmp     r8, #1
    bne     failed
    mov     r0, #2                  @ exit
    mov     r1, #42
    bl      syscall_entry
failed:
    mov     r0, #2
    mov     r1, #1
    bl      syscall_entry
1:  b       1b

    .section .vectors, "ax"
    b       _start                  @ reset
    b       failed                  @ undefined instruction
    b       failed                  @ software interrupt
    b       failed                  @ prefetch abort
    b       failed                  @ data abort
    b       failed
    b       irq
    b       failed                  @ FIQ
irq:
    mov     r8, #1
    subs    pc, lr, #4

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .data
magic:
    .word   0x600DF00D
