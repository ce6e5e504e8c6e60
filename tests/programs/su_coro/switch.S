/* The switch of coro.c in the build's own code: coro_switch(save, load)
   pushes the registers that a call keeps and its return address on the
   running stack, stores the stack pointer in *save, loads load and pops
   the registers and the return address that lie there, returning into
   the code that stored them. coro_start(save, top, function) saves the
   running context the same way and enters function on the stack whose
   top is top, with coro_exit as its return address.

   ARMv4T's Thumb code pushes and pops only r0-r7 and LR (PC): r8-r11 go
   through r4-r7, below them, and the stack pointer through a low
   register. Its pop into the PC keeps the Thumb state, which every
   function of that build is in. */
    .syntax unified
    .text

#if defined(__thumb2__)
    .thumb
    .align 2
    .global coro_switch
    .type coro_switch, %function
    .thumb_func
coro_switch:
    push {r4-r11, lr}
    str sp, [r0]
    mov sp, r1
    pop {r4-r11, pc}
    .size coro_switch, . - coro_switch

    .align 2
    .global coro_start
    .type coro_start, %function
    .thumb_func
coro_start:
    push {r4-r11, lr}
    str sp, [r0]
    mov sp, r1
    ldr lr, =coro_exit
    bx r2
    .size coro_start, . - coro_start
    .ltorg

#elif defined(__thumb__)
    .thumb
    .align 2
    .global coro_switch
    .type coro_switch, %function
    .thumb_func
coro_switch:
    push {r4-r7, lr}
    mov r4, r8
    mov r5, r9
    mov r6, r10
    mov r7, r11
    push {r4-r7}
    mov r2, sp
    str r2, [r0]
    mov sp, r1
    pop {r4-r7}
    mov r8, r4
    mov r9, r5
    mov r10, r6
    mov r11, r7
    pop {r4-r7, pc}
    .size coro_switch, . - coro_switch

    .align 2
    .global coro_start
    .type coro_start, %function
    .thumb_func
coro_start:
    push {r4-r7, lr}
    mov r4, r8
    mov r5, r9
    mov r6, r10
    mov r7, r11
    push {r4-r7}
    mov r3, sp
    str r3, [r0]
    mov sp, r1
    ldr r3, =coro_exit
    mov lr, r3
    bx r2
    .size coro_start, . - coro_start
    .ltorg

#else
    .arm
    .align 2
    .global coro_switch
    .type coro_switch, %function
coro_switch:
    push {r4-r11, lr}
    str sp, [r0]
    mov sp, r1
    pop {r4-r11, pc}
    .size coro_switch, . - coro_switch

    .align 2
    .global coro_start
    .type coro_start, %function
coro_start:
    push {r4-r11, lr}
    str sp, [r0]
    mov sp, r1
    ldr lr, =coro_exit
    bx r2
    .size coro_start, . - coro_start
    .ltorg
#endif
