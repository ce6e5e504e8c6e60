/* switch_to(from, to) of su_coop/coop.c, in ARM code whatever the
   build's C code is: the registers that a call keeps (r4-r11) and the
   return address onto the running stack, its stack pointer into *from,
   the stack pointer to, and the registers and return address that lie
   there popped, returning into the code that stored them. ARMv4T's pop
   into the PC keeps the state, so there it pops the return address and
   returns by "bx lr". */
    .syntax unified
    .arm
    .text
    .align 2
    .global switch_to
    .type switch_to, %function
switch_to:
    push {r4-r11, lr}
    str sp, [r0]
    mov sp, r1
#if __ARM_ARCH >= 5
    pop {r4-r11, pc}
#else
    pop {r4-r11, lr}
    bx lr
#endif
    .size switch_to, . - switch_to
