@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ A program with its own vector table at address 0: the undefined word in
@ _start enters the undefined-instruction vector, whose handler exits with
@ status 42 through the system-call entry. Loaded vectors run like any code.

    .syntax unified
    .arm
    .section .vectors, "ax"
vectors:
    b       _start                  @ reset
    b       undefined_handler       @ undefined instruction
    b       hang                    @ software interrupt
    b       hang                    @ prefetch abort
    b       hang                    @ data abort
    b       hang
    b       hang                    @ IRQ
    b       hang                    @ FIQ

    .text
    .global _start
_start:
    .word   0xe7f000f0              @ permanently undefined
    mov     r0, #2
    mov     r1, #1                  @ not reached
    bl      syscall_entry
hang:
    b       hang

undefined_handler:
    mov     r0, #2                  @ exit
    mov     r1, #42
    bl      syscall_entry
    b       hang

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr
