/* A program with a start-up of its own that runs its stack on its .stack
 * section (4 KiB at 0x20000) and reads below its stack pointer there:
 * 256 rounds of a loop, long enough to be translated, read the word 8
 * bytes below the stack pointer every 64th round (4 reads, at 0x20ff8).
 * It then moves its stack pointer to a second stack, a section of its own
 * above the first (0x30000), and reads the first one's words in another
 * 256 rounds, by single loads and by a block load: memory of a stack the
 * program no longer runs on, data like any other. One line with
 * SYS_WRITE0, and status 0. Built for ARM, Thumb and Thumb-2 code from
 * this one source (unified syntax in the Thumb forms of ARMv4T). */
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
    ldr r0, =stack_top
    mov sp, r0
    movs r4, #1
    lsls r4, r4, #8
    movs r5, #63
    movs r6, #0
1:  mov r1, sp
    subs r1, #8
    tst r4, r5
    bne 2f
    ldr r3, [r1]            @ below the stack pointer, on its stack
    adds r6, r6, r3
2:  subs r4, r4, #1
    bne 1b

    ldr r0, =other_top
    mov sp, r0
    ldr r1, =stack_top
    subs r1, #8
    movs r4, #1
    lsls r4, r4, #8
3:  ldr r3, [r1]            @ the first stack's memory, from the second
    adds r6, r6, r3
    ldmia r1!, {r2, r3}
    subs r1, #8
    adds r6, r6, r2
    subs r4, r4, #1
    bne 3b

    ldr r1, =message
    movs r0, #4             @ SYS_WRITE0
    SEMIHOSTING
    movs r0, #0x18          @ SYS_EXIT
    ldr r1, =0x20026        @ ADP_Stopped_ApplicationExit
    SEMIHOSTING
    .ltorg

    .data
message: .asciz "stack reads done\n"

    .section .stack,"aw",%nobits
    .space 4096
stack_top:
    .section .other_stack,"aw",%nobits
    .space 4096
other_top:
