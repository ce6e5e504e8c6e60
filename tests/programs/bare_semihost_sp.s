@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ A semihosting program without newlib's start-up, which never asks for
@ SYS_HEAPINFO: a vector table of a few words at address 0 and code at
@ 0x8000 that pushes and pops a few words on the stack it was started with,
@ writes one line with SYS_WRITE0 and exits with status 0. Its stack is its
@ own: any initial stack pointer with room for those words runs it.

    .section .vectors, "ax"
vectors:
    b       _start
    b       .
    b       .
    b       .

    .text
    .global _start
_start:
    push    {r4, r5, lr}
    ldr     r4, =0x5eed
    push    {r4}
    pop     {r5}
    cmp     r4, r5
    bne     failed
    mov     r0, #4                  @ SYS_WRITE0
    adr     r1, message
    svc     0x123456
    pop     {r4, r5, lr}
    mov     r0, #0x18               @ SYS_EXIT, ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456
failed:
    mov     r0, #0x18               @ SYS_EXIT, RunTimeError
    ldr     r1, =0x20023
    svc     0x123456
    b       .

message:
    .asciz  "bare semihosting program ran\n"
    .align  2
