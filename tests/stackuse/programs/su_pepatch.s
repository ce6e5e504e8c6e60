@ A program built as for function entry and exit logging: main and work
@ call the logging helpers at their patched entry and exit places, which
@ the ".qvpepatch" table lists. stray, called after main's logged exit,
@ logs an exit that no entry opened.
@ The value logged is the one in r1 when a helper starts. Exits 0.

    .include "su_start.s"

    .text
    .global main
    .type   main, %function
main:
    push    {r4, lr}
    ldr     r1, =0x1111
.Lmain_entry:
    bl      __qvx_log_fee_p
    bl      work
    ldr     r1, =0x2222
.Lmain_exit:
    bl      __qvx_log_fee_e
    bl      stray
    mov     r0, #0
    pop     {r4, pc}
    .ltorg
    .size   main, . - main

    .global work
    .type   work, %function
work:
    push    {r4, lr}
    ldr     r1, =0x3333
.Lwork_entry:
    bl      __qvx_log_fee_p
    ldr     r1, =0x4444
.Lwork_exit:
    bl      __qvx_log_fee_e
    pop     {r4, pc}
    .ltorg
    .size   work, . - work

    .global stray
    .type   stray, %function
stray:
    push    {r4, lr}
    ldr     r1, =0x5555
.Lstray_exit:
    bl      __qvx_log_fee_e
    pop     {r4, pc}
    .ltorg
    .size   stray, . - stray

@ The logging helpers: the simulator's validator watches their first and
@ last instructions.
    .global __qvx_log_fee_p
    .type   __qvx_log_fee_p, %function
__qvx_log_fee_p:
    nop
    bx      lr
    .size   __qvx_log_fee_p, . - __qvx_log_fee_p

    .global __qvx_log_fee_e
    .type   __qvx_log_fee_e, %function
__qvx_log_fee_e:
    nop
    bx      lr
    .size   __qvx_log_fee_e, . - __qvx_log_fee_e

@ Version 1; per patched place: address, flags (16 bits), kind (1 entry,
@ 2 exit), length (the patched bytes), then length x 2 bytes of data.
    .section .qvpepatch, "", %progbits
    .word   1
    .macro  patch place, kind
    .word   \place
    .hword  0
    .byte   \kind, 4
    .word   0, 0
    .endm
    patch   .Lmain_entry, 1
    patch   .Lwork_entry, 1
    patch   .Lwork_exit, 2
    patch   .Lmain_exit, 2
    patch   .Lstray_exit, 2
