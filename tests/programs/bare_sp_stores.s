@ arm-flags: -g -march=armv7-a -nostdlib -Wl,-e,_start
@ Functions without call-frame information (no .cfi directives, or an FDE
@ without a rule, as a naked C function gets) whose frames are made by
@ stores that write the stack pointer back, in ARM and Thumb-2, and by the
@ register arithmetic on SP of the Thumb of ARMv4T and ARMv5TE: the
@ symbol-file converter finds each frame from the code alone. The name of
@ each function ends in its frame size; a_sub_reg, t_mov_sp_reg and
@ t_stored_sp_reg lower the stack by a register amount. Code shared as
@ libgcc's hand-written routines share it goes with them: a function that
@ goes on in another's code, and one that calls past another's start.
@ _start calls them all and exits with 0.

    .syntax unified
    .cfi_sections .debug_frame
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
    bl      a_fde_norule_8
    blx     t_fde_norule_12
    mov     r0, #8
    blx     t_mov_sp_reg
    blx     t_add_sp_lit_1128
    blx     t_mov_sp_imm_20
    blx     t_mov_sp_fp_8
    mov     r0, #0
    blx     t_overwritten_0
    mov     r0, #8
    blx     t_stored_sp_reg
    bl      a_shared_16
    bl      a_goes_on_16
    bl      a_calls_past_8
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

    .type   t_fde_norule_12, %function
    .thumb_func
t_fde_norule_12:
    .cfi_startproc
    str.w   r4, [sp, #-4]!
    push    {r5, r6}
    pop     {r5, r6}
    ldr.w   r4, [sp], #4
    bx      lr
    .cfi_endproc
    .size   t_fde_norule_12, .-t_fde_norule_12

@ alloca in ARMv4T code: SP less a register amount, by way of r3.
    .type   t_mov_sp_reg, %function
    .thumb_func
t_mov_sp_reg:
    mov     r2, sp
    subs    r3, r2, r0
    mov     sp, r3
    mov     sp, r2
    bx      lr
    .size   t_mov_sp_reg, .-t_mov_sp_reg

@ A frame too large for an immediate: the amount from the literal pool.
    .type   t_add_sp_lit_1128, %function
    .thumb_func
t_add_sp_lit_1128:
    ldr     r3, =-1128
    add     sp, r3
    ldr     r3, =1128
    add     sp, r3
    bx      lr
    .ltorg
    .size   t_add_sp_lit_1128, .-t_add_sp_lit_1128

    .type   t_mov_sp_imm_20, %function
    .thumb_func
t_mov_sp_imm_20:
    mov     r3, sp
    subs    r3, #16
    subs    r3, r3, #4
    mov     sp, r3
    add     sp, #20
    bx      lr
    .size   t_mov_sp_imm_20, .-t_mov_sp_imm_20

@ Back from a frame pointer: SP goes up, not down.
    .type   t_mov_sp_fp_8, %function
    .thumb_func
t_mov_sp_fp_8:
    push    {r7, lr}
    add     r7, sp, #0
    mov     sp, r7
    pop     {r7, pc}
    .size   t_mov_sp_fp_8, .-t_mov_sp_fp_8

@ r3 holds SP less r0 until the addition overwrites it.
    .type   t_overwritten_0, %function
    .thumb_func
t_overwritten_0:
    mov     r2, sp
    subs    r3, r2, r0
    adds    r3, r2, r0
    mov     sp, r3
    bx      lr
    .size   t_overwritten_0, .-t_overwritten_0

@ A variable-length array whose address the code also keeps in the frame,
@ as gcc -Os does for ARMv5TE: the store leaves r3 as it was.
    .type   t_stored_sp_reg, %function
    .thumb_func
t_stored_sp_reg:
    push    {r4, r7}
    mov     r2, sp
    subs    r3, r2, r0
    add     r7, sp, #0
    str     r3, [r7, #4]
    mov     sp, r3
    str     r3, [sp, #0]
    mov     sp, r7
    pop     {r4, r7}
    bx      lr
    .size   t_stored_sp_reg, .-t_stored_sp_reg

    .arm
@ a_shared_16 calls a_strd_8 in its body; a_goes_on_16 pushes what it
@ pushes and goes on in its body (libgcc's __aeabi_i2d in __adddf3's), so
@ its frame and calls are those of a_shared_16 too; a_calls_past_8 calls
@ past the test at a_shared_16's start (__aeabi_idivmod past __divsi3's).
    .type   a_shared_16, %function
a_shared_16:
    cmp     r0, r0
.La_shared_entry:
    push    {r4, lr}
.La_shared_body:
    sub     sp, sp, #8
    bl      a_strd_8
    add     sp, sp, #8
    pop     {r4, lr}
    bx      lr
    .size   a_shared_16, .-a_shared_16

    .type   a_goes_on_16, %function
a_goes_on_16:
    push    {r4, lr}
    b       .La_shared_body
    .size   a_goes_on_16, .-a_goes_on_16

    .type   a_calls_past_8, %function
a_calls_past_8:
    push    {r4, lr}
    bl      .La_shared_entry
    pop     {r4, lr}
    bx      lr
    .size   a_calls_past_8, .-a_calls_past_8

    .type   a_fde_norule_8, %function
a_fde_norule_8:
    .cfi_startproc
    str     r4, [sp, #-4]!
    push    {r5}
    pop     {r5}
    ldr     r4, [sp], #4
    bx      lr
    .cfi_endproc
    .size   a_fde_norule_8, .-a_fde_norule_8
