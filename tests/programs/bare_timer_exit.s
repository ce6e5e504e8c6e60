@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ Ends by the semihosting exit call after a loop of 5000 rounds with the
@ IRQ enabled, and has a store and more after the call, which must never
@ run: a run under an interrupt timer ("-C "timer N irq"") counts the same
@ instructions and cycles whether it is stepped, batched or translated.
@ The IRQ handler of its vector table adds one to r3 and returns.

    .syntax unified
    .arm
    .section .vectors, "ax"
vectors:
    b       _start                  @ reset
    b       hang                    @ undefined instruction
    b       hang                    @ software interrupt
    b       hang                    @ prefetch abort
    b       hang                    @ data abort
    b       hang
    b       interrupt               @ IRQ
interrupt:                          @ FIQ
    add     r3, r3, #1
    subs    pc, lr, #4

    .text
    .global _start
_start:
    msr     cpsr_c, #0x13           @ supervisor mode, IRQ and FIQ enabled
    mov     r3, #0
    ldr     r4, =5000
    ldr     r5, =past_exit
1:  subs    r4, r4, #1
    bne     1b
    mov     r0, #0x18               @ SYS_EXIT, ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456
    str     r3, [r5]                @ never runs
    b       1b
hang:
    b       hang

    .data
past_exit:
    .word   0
