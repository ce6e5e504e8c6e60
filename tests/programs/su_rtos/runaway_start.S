/* The vector table, start-up and IRQ handler of su_rtos/runaway.c. The
   vectors lie at address 0 (section .vectors, placed there by the build).
   _start gives IRQ mode its stack at 0xE0000000 and Supervisor mode
   (main) its stack at 0xF0000000, far above the program and far from each
   other, clears .bss and calls main. irq_entry calls c_irq on the IRQ
   stack and returns by "ldm sp!, {..., pc}^". enter_task(function, top)
   goes into function in System mode, on a stack whose top is top, by an
   exception return ("movs pc, lr") from Supervisor mode, and enables
   interrupts as it goes. */
    .syntax unified
#include "start_up.inc"

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
    ldr pc, reset_target
    b .
    b .
    b .
    b .
    b .
    ldr pc, irq_target
    b .
reset_target:
    .word _start
irq_target:
    .word irq_entry
    .size _vectors, . - _vectors

    start_up 0xE0000000, 0xF0000000

    .align 2
    .global enable_interrupts
    .type enable_interrupts, %function
enable_interrupts:
    mrs r0, cpsr
    bic r0, r0, #0xC0
    msr cpsr_c, r0
    bx lr
    .size enable_interrupts, . - enable_interrupts

    .align 2
    .global irq_entry
    .type irq_entry, %function
irq_entry:
    sub lr, lr, #4
    push {r0-r3, r12, lr}
    bl c_irq
    ldmfd sp!, {r0-r3, r12, pc}^
    .size irq_entry, . - irq_entry

    .align 2
    .global enter_task
    .type enter_task, %function
enter_task:
    msr cpsr_c, #0xDF           @ System mode: its stack pointer
    mov sp, r1
    msr cpsr_c, #0xD3
    mov r2, #0x1F               @ System mode, interrupts enabled,
    tst r0, #1                  @ the state of the function's code
    orrne r2, r2, #0x20
    msr spsr_cxsf, r2
    bic lr, r0, #1
    movs pc, lr
    .size enter_task, . - enter_task
