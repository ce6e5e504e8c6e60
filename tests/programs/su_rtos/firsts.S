/* su_rtos/firsts.c's task function whose return address is overwritten on
   its own stack (a planted fault) with the address of hijack, which
   nothing calls there: the task "returns" into hijack. In the build's
   code, ARM or Thumb-2. */
    .syntax unified
    .text
#if defined(__thumb2__)
    .thumb
    .align 2
    .global smasher
    .type smasher, %function
    .thumb_func
smasher:
    push {r4, lr}
    ldr r4, =hijack
    str r4, [sp, #4]
    pop {r4, pc}
    .ltorg
    .size smasher, . - smasher
#else
    .arm
    .align 2
    .global smasher
    .type smasher, %function
smasher:
    push {r4, lr}
    ldr r4, =hijack
    str r4, [sp, #4]
    pop {r4, lr}
    bx lr
    .ltorg
    .size smasher, . - smasher
#endif
