/* A program with a start-up of its own, linked with stack_after_bss.ld,
 * that runs its stack from the top of the 64 KiB .stack section right
 * after .bss: it pushes and pops a frame of two words there, asks
 * SYS_HEAPINFO as a start-up may, and then reads the popped frame's lower
 * word, 8 bytes below its stack pointer. One line with SYS_WRITE0, and
 * status 0. Built for ARM, Thumb and Thumb-2 code from this one source
 * (unified syntax in the Thumb forms of ARMv4T). */
    .syntax unified
#ifdef __thumb__
    .thumb
#define SEMIHOSTING svc 0xab
#else
    .arm
#define SEMIHOSTING svc 0x123456
#endif
    .text
    .global _start
    .type _start, %function
_start:
    ldr r0, =__stack_top
    mov sp, r0
    movs r2, #7
    push {r2, r3}
    pop {r2, r3}            @ the frame popped: the stack reached it
    movs r0, #0x16          @ SYS_HEAPINFO
    ldr r1, =info
    SEMIHOSTING
    mov r1, sp
    subs r1, #8
    ldr r3, [r1]            @ below the stack pointer, in the popped frame
    ldr r1, =message
    movs r0, #4             @ SYS_WRITE0
    SEMIHOSTING
    movs r0, #0x18          @ SYS_EXIT
    ldr r1, =0x20026        @ ADP_Stopped_ApplicationExit
    SEMIHOSTING
    .ltorg

    .data
    .align 2
info: .word block
block: .space 16
message: .asciz "popped frame read after SYS_HEAPINFO\n"

    .bss
    .space 64
