@ arm-flags: -g -marm -march=armv7-a -nostdlib -Wl,-e,_start
@ Per-mode stacks set the way bare-metal start-up code sets them: from
@ Supervisor mode, "cps #mode" into IRQ, Abort and Undefined mode, a stack
@ pointer each, and back to Supervisor mode; then every stack pointer is
@ read back in its own mode. Then "cps" in User mode, which must leave the
@ mode alone. Started in User mode (as under a user-mode emulator) only the
@ second half runs. Output through semihosting; exit status 0 when every
@ check held, else the number of the failed check.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r1, =open_block         @ SYS_OPEN ":tt" for writing: standard output
    mov     r0, #0x01
    svc     0x123456
    ldr     r1, =tt_handle
    str     r0, [r1]
    mrs     r0, cpsr
    and     r0, r0, #0x1F
    cmp     r0, #0x13
    bne     from_user
    adr     r0, msg_svc
    bl      print

    mov     r4, sp                  @ Supervisor stack as the loader set it
    cps     #0x12                   @ IRQ
    ldr     sp, =irq_stack
    cps     #0x17                   @ Abort
    ldr     sp, =abt_stack
    cps     #0x1B                   @ Undefined
    ldr     sp, =und_stack
    cps     #0x13                   @ back to Supervisor

    mov     r9, #1
    mrs     r0, cpsr
    and     r0, r0, #0x1F
    cmp     r0, #0x13
    bne     fail
    mov     r9, #2
    cmp     sp, r4
    bne     fail
    mov     r9, #3
    cps     #0x12
    ldr     r0, =irq_stack
    cmp     sp, r0
    bne     fail
    mov     r9, #4
    cps     #0x17
    ldr     r0, =abt_stack
    cmp     sp, r0
    bne     fail
    mov     r9, #5
    cps     #0x1B
    ldr     r0, =und_stack
    cmp     sp, r0
    bne     fail
    cps     #0x13
    adr     r0, msg_stacks
    bl      print
    cps     #0x10                   @ into User mode

from_user:
    cps     #0x13                   @ ignored in User mode
    cpsid   i                       @ so is this
    mov     r9, #6
    mrs     r0, cpsr
    and     r1, r0, #0x1F
    cmp     r1, #0x10
    bne     fail
    mov     r9, #7
    tst     r0, #0x80
    bne     fail
    adr     r0, msg_user
    bl      print
    mov     r9, #0

fail:
    ldr     r1, =exit_block
    str     r9, [r1, #4]
    mov     r0, #0x20               @ SYS_EXIT_EXTENDED
    svc     0x123456
1:  b       1b

print:                              @ SYS_WRITE of the string at r0
    mov     r2, #0
1:  ldrb    r3, [r0, r2]
    cmp     r3, #0
    addne   r2, r2, #1
    bne     1b
    ldr     r1, =write_block
    ldr     r3, =tt_handle
    ldr     r3, [r3]
    str     r3, [r1]
    str     r0, [r1, #4]
    str     r2, [r1, #8]
    mov     r0, #0x05
    svc     0x123456
    bx      lr

tt_name:    .asciz ":tt"
msg_svc:    .asciz "started in Supervisor mode\n"
msg_stacks: .asciz "IRQ, Abort and Undefined stacks set and read back\n"
msg_user:   .asciz "cps in User mode left the mode and the masks\n"
    .ltorg

    .data
    .balign 4
exit_block: .word 0x20026, 0
open_block: .word tt_name, 4, 3
write_block: .word 0, 0, 0
tt_handle:  .word 0
    .balign 8
    .space  64
irq_stack:
    .space  64
abt_stack:
    .space  64
und_stack:
