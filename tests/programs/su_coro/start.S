/* The vector table at address 0 (section .vectors, placed there by the
   build), the start-up and the SVC that stops the coroutines of coro.c,
   in ARM code whatever the build's C code is.

   _start runs main in Supervisor mode, with IRQ and FIQ masked, on 32 KiB
   of stack (main may keep the coroutines' stacks in its frame), clears
   .bss first and exits with what main returns.

   run_tasks, called from main, pushes the registers that a call keeps
   and its return address, keeps the stack pointer in run_tasks_frame and
   starts the first coroutine by the pop of coro_switch from the stack
   that coro_first_stack lays out (in the order of ARMv4T's Thumb switch
   in that build). When the last coroutine has ended, its exit routine
   makes SVC 1: the handler, in Supervisor mode, takes that frame back
   and returns into run_tasks' caller from it by "ldmfd sp!, {r4-r11,
   pc}^", which also gives back the status that the SVC interrupted, the
   state of main's code among it. */
    .syntax unified

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
    ldr pc, reset_target
    b .                         @ undefined instruction
    ldr pc, svc_target
    b .                         @ prefetch abort
    b .                         @ data abort
    b .
    b .                         @ IRQ
    b .                         @ FIQ
reset_target:
    .word _start
svc_target:
    .word svc_entry
    .size _vectors, . - _vectors

    .text
    .arm
    .align 2
    .global _start
    .type _start, %function
_start:
    msr cpsr_c, #0xD3
    ldr sp, =__svc_stack_top
    ldr r0, =__bss_start__
    ldr r1, =__bss_end__
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b
    bl main
    bl exit
    .size _start, . - _start
    .ltorg

    .align 2
    .global run_tasks
    .type run_tasks, %function
run_tasks:
    push {r4-r11, lr}
    ldr r1, =run_tasks_frame
    str sp, [r1]
    sub sp, sp, #4              @ 8-byte aligned for the call
    bl coro_first_stack
    mov sp, r0
#if defined(__thumb__) && !defined(__thumb2__)
    ldmia sp!, {r8-r11}
    ldmia sp!, {r4-r7, lr}
    bx lr
#else
    pop {r4-r11, pc}
#endif
    .size run_tasks, . - run_tasks
    .ltorg

    .align 2
    .global svc_entry
    .type svc_entry, %function
svc_entry:
    ldr sp, =run_tasks_frame
    ldr sp, [sp]
    ldmfd sp!, {r4-r11, pc}^
    .size svc_entry, . - svc_entry
    .ltorg

    .bss
    .align 2
run_tasks_frame:
    .space 4

    .section .stack, "aw", %nobits
    .align 3
    .space 32768
__svc_stack_top:
