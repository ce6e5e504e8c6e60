/* The vectors and the IRQ handler of m_irq_rules/main.c. Each vector is a
   Thumb-2 branch, as the simulator's models of the microcontroller profile
   take exceptions at the vectors from address 0 in Thumb state. The IRQ
   handler takes its stack the first time (IRQ mode's stack pointer is 0
   until then) and keeps it after, so that an entry while the handler runs,
   which must not happen, nests on the same stack and shows in the depth
   main.c counts, instead of overwriting the frame below it. It calls c_irq
   with the address of the interrupted instruction and returns by
   SUBS PC, LR, #4. Any other exception calls stray_exception with the mode
   it was taken in. */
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
    cmp sp, #0
    it eq
    ldreq sp, =irq_stack_top
    push {r0-r3, r12, lr}
    sub r0, lr, #4
    bl c_irq
    pop {r0-r3, r12, lr}
    .inst.w 0xf3de8f04  /* subs pc, lr, #4 */

handler stray
    ldr sp, =irq_stack_top
    .inst.w 0xf3ef8003  /* mrs r0, xpsr */
    and r0, r0, #0x1f
    bl stray_exception
    .ltorg

    .bss
    .balign 8
    .space 2048
irq_stack_top:
