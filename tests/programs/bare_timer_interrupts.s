@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ Counts the interrupts it takes: the IRQ and FIQ handlers of its vector
@ table add one to r3 (banked in neither mode) and return. main runs a
@ loop of 100000 rounds with both interrupts enabled, then exits through
@ the system-call entry with status 0 when it took at least one, else 3.
@ Run it with an interrupt timer ("-timer", -C "timer N irq", -C "timer N
@ fiq").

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
    ldr     r4, =100000
1:  subs    r4, r4, #1
    bne     1b
    cmp     r3, #0
    moveq   r1, #3
    movne   r1, #0
    mov     r0, #2                  @ exit
    bl      syscall_entry
hang:
    b       hang

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr
