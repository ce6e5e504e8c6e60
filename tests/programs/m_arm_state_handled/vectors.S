/* The vectors of m_arm_state_handled.c, Thumb-2 branches at address 0
   (section .vectors, placed there by the build), as firmware for the
   microcontroller profile has them, and its assembler: the
   undefined-instruction handler, which gives Undefined mode its stack,
   tells c_undefined its return address and returns by SUBS PC, LR, #4 (the
   application profile's exception return, which the simulator's models of
   the microcontroller profile run as the others do), restoring the saved
   status; way_bx; and plain_asm_function, declared without .thumb_func, so
   that its symbol's address has bit 0 clear. Any other exception calls
   stray_exception. */
    .syntax unified
    .thumb

    .section .vectors, "ax"
    .global _vectors
_vectors:
    b.w stray
    b.w undefined_entry
    b.w stray
    b.w stray
    b.w stray
    b.w stray
    b.w stray
    b.w stray

    .text
    .macro handler name
    .global \name
    .type \name, %function
    .thumb_func
\name:
    .endm

handler undefined_entry
    ldr sp, =handler_stack_top
    push {r0-r3, r12, lr}
    mov r0, lr
    bl c_undefined
    pop {r0-r3, r12, lr}
    .inst.w 0xf3de8f04  /* subs pc, lr, #4 */

handler stray
    ldr sp, =handler_stack_top
    mov r0, lr
    bl stray_exception

handler way_bx
    bx r0
    .ltorg

    .global plain_asm_function
plain_asm_function:
    bx lr

    .bss
    .balign 8
    .space 1024
handler_stack_top:
