@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ A semihosting program that makes the simulator say a great deal without
@ stopping: it asks for SYS_SYSTEM, which the simulator does not serve and
@ answers -1 with a line for the user, 200000 times, then sets flood_done
@ to 1 and exits with status 0. Under a debugger each line is a message it
@ did not ask for.

    .equ    CALLS, 200000

    .section .vectors, "ax"
vectors:
    b       _start
    b       .
    b       .
    b       .

    .text
    .global _start
_start:
    ldr     r4, =CALLS
1:  mov     r0, #0x12               @ SYS_SYSTEM
    adr     r1, block
    svc     0x123456
    subs    r4, r4, #1
    bne     1b
    ldr     r0, =flood_done
    mov     r1, #1
    str     r1, [r0]
    mov     r0, #0x18               @ SYS_EXIT, ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456
    b       .

block:
    .word   command, 4
command:
    .asciz  "true"
    .align  2

    .data
    .global flood_done
flood_done:
    .word   0
