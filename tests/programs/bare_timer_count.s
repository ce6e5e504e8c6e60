@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ Counts the interrupts that come during a loop of 200 rounds with IRQ and
@ FIQ enabled, and exits with that count as its status (0 when none came):
@ runs with the same period give the same status, runs with periods some
@ cycles apart different ones. The IRQ and FIQ handlers of its vector table
@ add one to r3 (banked in neither mode) and return. Run it with an
@ interrupt timer of a period from about 30 cycles up ("-timer", -C "timer
@ N irq"), which keeps the count below 256.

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
    mov     r3, #0
    mov     r4, #200
    msr     cpsr_c, #0x13           @ supervisor mode, IRQ and FIQ enabled
1:  subs    r4, r4, #1
    bne     1b
    msr     cpsr_c, #0xD3           @ no interrupt counts after the loop
    mov     r1, r3
    mov     r0, #2                  @ exit
    bl      syscall_entry
hang:
    b       hang

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr
