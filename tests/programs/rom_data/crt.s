@ The vector table at address 0 and the reset handler of the ROM images.
@ Every vector but reset spins. Reset, the entry point as well, sets the
@ stack pointer to the top of the stack section in RAM and calls the C
@ start-up, in the ARM or Thumb code the program was built for.

    .syntax unified
    .arm
    .section .vectors, "ax"
    b       _start                  @ reset
    b       .                       @ undefined instruction
    b       .                       @ software interrupt
    b       .                       @ prefetch abort
    b       .                       @ data abort
    b       .
    b       .                       @ IRQ
    b       .                       @ FIQ

    .text
    .arm
    .global _start
    .type   _start, %function
_start:
    ldr     sp, =__stack_top
    ldr     r0, =rom_cstart
    bx      r0
    .pool
