/* The ways of m_arm_state.c from Thumb code into ARM state, each a
   function of one argument: a target address, whose bit 0 says the
   instruction set as it does for an interworking branch (way_blx_label:
   0 to branch to arm_code, else not at all). Each way sets the Z flag
   before it goes, so that the ARM code's first word, MOVNE r0, #1
   (0x13a00001), would not execute on a processor with ARM state; the
   microcontroller profile faults on it all the same.
   A Thumb target returns to the way's caller.

   BLX to a label and RFE are instructions of the application profile,
   which the simulator's models of the microcontroller profile run as the
   others do; the assembler is told so, and told back at the end, so that
   the object stays one of the microcontroller profile, as the program's
   others are. */
    .syntax unified
    .arch armv7-a
    .thumb
    .text

    .macro way name
    .global \name
    .type \name, %function
    .thumb_func
\name:
    .endm

way way_bx
    movs r3, #0
    bx r0

way way_blx
    push {r4, lr}
    movs r3, #0
    blx r0
    pop {r4, pc}

way way_blx_label
    push {r4, lr}
    cmp r0, #0
    it eq
    blxeq arm_code
    pop {r4, pc}

way way_ldr
    ldr r1, =slots
    str r0, [r1]
    movs r3, #0
    ldr pc, [r1]

way way_pop
    push {r0}
    movs r3, #0
    pop {pc}

way way_ldm
    ldr r1, =slots
    str r0, [r1, #4]
    movs r3, #0
    ldm r1, {r2, pc}

/* The status RFE restores: the program's own (MRS of xPSR, in the
   microcontroller profile's encoding) with Z set and T from the target. */
way way_rfe
    ldr r1, =slots
    .inst.w 0xf3ef8203  /* mrs r2, xpsr */
    bic r2, r2, #0x20
    and r3, r0, #1
    orr r2, r2, r3, lsl #5
    orr r2, r2, #0x40000000
    bic r0, r0, #1
    strd r0, r2, [r1]
    rfeia r1

way thumb_target
    bx lr
    .ltorg

    .arm
    .balign 4
    .global arm_code
arm_code:
    movne r0, #1
    mov r0, #1
    bx lr

    .data
    .balign 8
slots:
    .space 8

    .arch armv7-m
