/* A program with a start-up of its own that runs its stack on its .stack
 * section (4 KiB at 0x20000) and reads popped frames below its stack
 * pointer there: each of 256 rounds of a loop, long enough to be
 * translated, pushes and pops a frame of two words, at the section's top
 * in the first 128 rounds and 16 bytes lower in the others, whose first
 * pop is a translated block's where translation is on. Every 64th round
 * reads the word 8 bytes below the stack pointer (4 reads, at 0x20ff8,
 * in the frame popped since the first round) and the one 24 bytes below
 * it (at 0x20fe8: in the lower frame in the last 2 of those rounds, and
 * below every stack pointer the program had, memory that was never its
 * stack, in the first 2). It then moves its stack pointer to a second stack, a section of its own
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
1:  movs r7, #0             @ the frame's depth below the top
    cmp r4, #128
    bhi 4f
    movs r7, #16
4:  mov r0, sp
    subs r0, r0, r7
    mov sp, r0
    push {r2, r3}
    pop {r2, r3}            @ the frame popped: the stack reached it
    mov r0, sp
    adds r0, r0, r7
    mov sp, r0
    mov r1, sp
    subs r1, #8
    tst r4, r5
    bne 2f
    ldr r3, [r1]            @ below the stack pointer, in a popped frame
    adds r6, r6, r3
    subs r1, #16
    ldr r3, [r1]            @ in the lower frame once it was popped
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
