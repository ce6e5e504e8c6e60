@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.text=0x8000 -Wl,--section-start=.stack=0x20000 -Wl,-Tbss=0x1f000
@ A semihosting program with a start-up of its own and its stack a .stack
@ section of 4 KiB at 0x20000, just above its .bss: it asks SYS_HEAPINFO,
@ pushes 3 KiB of frames in the section, writes a word to memory nothing
@ loaded (a page made on touch), one line with SYS_WRITE0, and exits with
@ status 0. Its stack is its own: with -sp at the section's top its frames
@ lie where its linker script put them.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    mov r0, #0x16          @ SYS_HEAPINFO
    ldr r1, =blockptr
    svc 0x123456
    mov r4, #0
1:  push {r0-r11}           @ 48 bytes a turn, 64 turns: 3 KiB of frames
    add r4, r4, #1
    cmp r4, #64
    blt 1b
    ldr r0, =0x00012000     @ memory nothing loaded: a page made on touch
    str r4, [r0]
    ldr r0, =msg
    mov r1, r0
    mov r0, #4              @ SYS_WRITE0
    svc 0x123456
    mov r0, #0x18
    ldr r1, =0x20026
    svc 0x123456
    .data
blockptr: .word block
block: .space 16
msg: .asciz "own start-up ran\n"
    .bss
    .space 64
    .section .stack,"aw",%nobits
    .space 4096
