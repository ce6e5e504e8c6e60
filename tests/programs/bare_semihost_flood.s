@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ A semihosting program that asks 200000 times for SYS_SYSTEM, which the
@ simulator does not serve and answers -1, then exits with status 0. The
@ simulator says the first few calls and counts the rest in one line.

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
    cmn     r0, #1
    bne     failed
    subs    r4, r4, #1
    bne     1b
    mov     r0, #0x18               @ SYS_EXIT, ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456
failed:
    mov     r0, #0x18               @ SYS_EXIT, RunTimeError
    ldr     r1, =0x20023
    svc     0x123456
    b       .

block:
    .word   command, 4
command:
    .asciz  "true"
    .align  2
