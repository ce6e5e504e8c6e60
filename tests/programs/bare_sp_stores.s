@ arm-flags: -g -march=armv7-a -nostdlib -Wl,-e,_start
@ Functions without call-frame information (no .cfi directives) whose
@ frames are made by stores that write the stack pointer back, in ARM and
@ Thumb-2: the symbol-file converter finds each frame from the code alone.
@ The name of each function ends in its frame size; fn_sub_reg lowers the
@ stack by a register amount. _start calls them all and exits with 0.

    .syntax unified
    .text
    .arm
    .global _start
_start:
    bl      a_strd_8
    bl      a_stmdb_16
    bl      a_str_pre_12
    bl      a_strh_pre_4
    bl      a_mixed_40
    mov     r0, #4
    bl      a_sub_reg
    blx     t_strd_8
    blx     t_str_pre_16
    blx     t_push_w_24
    blx     t_mixed_36
    mov     r0, #0x18               @ SYS_EXIT, ADP_Stopped_ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456

    .type   a_strd_8, %function
a_strd_8:
    strd    r4, r5, [sp, #-8]!
    ldrd    r4, r5, [sp], #8
    bx      lr
    .size   a_strd_8, .-a_strd_8

    .type   a_stmdb_16, %function
a_stmdb_16:
    stmdb   sp!, {r4-r6, lr}
    ldmia   sp!, {r4-r6, lr}
    bx      lr
    .size   a_stmdb_16, .-a_stmdb_16

    .type   a_str_pre_12, %function
a_str_pre_12:
    str     r4, [sp, #-12]!
    ldr     r4, [sp], #12
    bx      lr
    .size   a_str_pre_12, .-a_str_pre_12

    .type   a_strh_pre_4, %function
a_strh_pre_4:
    strh    r4, [sp, #-4]!
    add     sp, sp, #4
    bx      lr
    .size   a_strh_pre_4, .-a_strh_pre_4

    .type   a_mixed_40, %function
a_mixed_40:
    push    {r4, lr}
    strd    r6, r7, [sp, #-8]!
    sub     sp, sp, #24
    add     sp, sp, #32
    pop     {r4, lr}
    bx      lr
    .size   a_mixed_40, .-a_mixed_40

    .type   a_sub_reg, %function
a_sub_reg:
    sub     sp, sp, r0
    add     sp, sp, r0
    bx      lr
    .size   a_sub_reg, .-a_sub_reg

    .thumb
    .type   t_strd_8, %function
    .thumb_func
t_strd_8:
    pld     [r0]
    strd    r4, r5, [sp, #-8]!
    ldrd    r4, r5, [sp], #8
    bx      lr
    .size   t_strd_8, .-t_strd_8

    .type   t_str_pre_16, %function
    .thumb_func
t_str_pre_16:
    str     r4, [sp, #-16]!
    ldr     r4, [sp], #16
    bx      lr
    .size   t_str_pre_16, .-t_str_pre_16

    .type   t_push_w_24, %function
    .thumb_func
t_push_w_24:
    push.w  {r4-r8, lr}
    pop.w   {r4-r8, lr}
    bx      lr
    .size   t_push_w_24, .-t_push_w_24

    .type   t_mixed_36, %function
    .thumb_func
t_mixed_36:
    push    {r4, lr}
    strd    r6, r7, [sp, #-8]!
    strb    r0, [sp, #-4]!
    sub     sp, #16
    add     sp, #28
    pop     {r4, pc}
    .size   t_mixed_36, .-t_mixed_36
