/* The vectors and the IRQ handler of mcu_irq/main.c. The simulator's
   models of the microcontroller profile take exceptions as its other ARM
   models do, at the vectors from address 0 (section .vectors, placed there
   by the build), but in Thumb state: each vector is a Thumb-2
   branch. The IRQ handler gives IRQ mode its stack (its interrupt is not
   taken again while it runs, so it never nests), calls c_irq with the
   address of the interrupted instruction and returns by SUBS PC, LR, #4,
   which restores the interrupted status, in the encoding of the
   application profile, which the models run as the others do. Any other
   exception calls stray_exception with its vector. */
    .syntax unified
    .thumb

    .section .vectors, "ax"
    .global _vectors
_vectors:
    b.w stray
    b.w stray
    b.w stray
    b.w stray
    b.w stray
    b.w stray
    b.w irq_entry
    b.w stray

    .text
    .macro handler name
    .global \name
    .type \name, %function
    .thumb_func
\name:
    .endm

handler irq_entry
    ldr sp, =irq_stack_top
    push {r0-r3, r12, lr}
    sub r0, lr, #4
    bl c_irq
    pop {r0-r3, r12, lr}
    .inst.w 0xf3de8f04  /* subs pc, lr, #4 */

/* The vector taken is where the exception's return address came from:
   not known here, so the mode (the CPSR's low bits) says which it was. */
handler stray
    ldr sp, =irq_stack_top
    .inst.w 0xf3ef8003  /* mrs r0, xpsr */
    and r0, r0, #0x1f
    bl stray_exception
    .ltorg

    .bss
    .balign 8
    .space 1024
irq_stack_top:
