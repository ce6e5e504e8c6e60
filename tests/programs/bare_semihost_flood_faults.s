@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ A semihosting program that asks 20 times for SYS_SYSTEM, which the
@ simulator does not serve and answers -1, then stores into its own code
@ until the limit of faults ends the run: the calls not shown are still
@ counted in a line as the run ends.

    .equ    CALLS, 20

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
    adr     r5, _start
    mov     r4, #20
2:  str     r4, [r5]                @ into the program's own code
    subs    r4, r4, #1
    bne     2b
    mov     r0, #0x18               @ SYS_EXIT, ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456
    b       .

block:
    .word   command, 4
command:
    .asciz  "true"
    .align  2
