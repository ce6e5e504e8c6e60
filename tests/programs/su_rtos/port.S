/* The port of su_rtos/kernel.c to an ARM7-class processor, in ARM code
   whatever the build's C code is: the vector table at address 0 (section
   .vectors, placed there by the build), the start-up, and the handlers
   that switch tasks.

   Tasks run in System mode on stacks of their own. A task's context lies
   on its own stack below its stack pointer, 17 words: the status, r0-r14
   and its return address plus 4, and the first word of its task control
   block (current_task) says where. Both the tick (IRQ) and a yield (SWI 0)
   save the running task's context there, let the kernel choose the task
   to go on with (kernel_tick, kernel_select) and restore that task's
   context: the registers of System mode by "ldm ... ^" and the status and
   PC by "subs pc, lr, #4". The IRQ's return address is already the
   interrupted instruction plus 4; the SWI's, the instruction after the
   SWI, gets 4 more so that the same return fits.

   start_first_task, called from main in Supervisor mode and outside any
   exception, starts the first task with that same restore.
   start_first_task_rfe (ARMv7) starts it from a frame of its own instead:
   r0-r12 and lr, then the PC and the status that RFE loads, in System
   mode. irq_lock and irq_unlock mask and unmask the IRQ for the kernel's
   critical sections.

   _start gives IRQ mode 2 KiB of stack, the lowest part of section
   .stack, and Supervisor mode (main, the SWI handler) 8 KiB above it,
   clears .bss and calls main. */
    .syntax unified
#include "start_up.inc"

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
    ldr pc, reset_target
    b .                         @ undefined instruction
    ldr pc, swi_target
    b .                         @ prefetch abort
    b .                         @ data abort
    b .
    ldr pc, irq_target
    b .                         @ FIQ
reset_target:
    .word _start
swi_target:
    .word yield_entry
irq_target:
    .word tick_entry
    .size _vectors, . - _vectors

    start_up __irq_stack_top, __svc_stack_top

/* The running task's registers onto its own stack, from the mode of the
   exception: r0 is borrowed on this mode's stack while the task's stack
   pointer is fetched; lr ends pointing at the saved status, which goes
   into the task control block's first word. */
    .macro save_context
    stmdb sp!, {r0}
    stmdb sp, {sp}^
    nop
    sub sp, sp, #4
    ldmia sp!, {r0}
    stmdb r0!, {lr}
    mov lr, r0
    ldmia sp!, {r0}
    stmdb lr, {r0-lr}^
    nop
    sub lr, lr, #60
    mrs r0, spsr
    stmdb lr!, {r0}
    ldr r0, =current_task
    ldr r0, [r0]
    str lr, [r0]
    .endm

/* The context of current_task back, and into that task. */
    .macro restore_context
    ldr r0, =current_task
    ldr r0, [r0]
    ldr lr, [r0]
    ldmfd lr!, {r0}
    msr spsr_cxsf, r0
    ldmfd lr, {r0-r14}^
    nop
    ldr lr, [lr, #60]
    subs pc, lr, #4
    .endm

    .align 2
    .global tick_entry
    .type tick_entry, %function
tick_entry:
    save_context
    bl kernel_tick
    restore_context
    .size tick_entry, . - tick_entry
    .ltorg

    .align 2
    .global yield_entry
    .type yield_entry, %function
yield_entry:
    add lr, lr, #4
    save_context
    bl kernel_select
    restore_context
    .size yield_entry, . - yield_entry
    .ltorg

    .align 2
    .global start_first_task
    .type start_first_task, %function
start_first_task:
    restore_context
    .size start_first_task, . - start_first_task
    .ltorg

#if __ARM_ARCH >= 7
#if defined(__thumb2__)
    .thumb
    .align 2
    .global start_first_task_rfe
    .type start_first_task_rfe, %function
    .thumb_func
#else
    .align 2
    .global start_first_task_rfe
    .type start_first_task_rfe, %function
#endif
start_first_task_rfe:
    cps #0x1f
    mov sp, r0
    pop {r0-r12, lr}
    rfeia sp!
    .size start_first_task_rfe, . - start_first_task_rfe
    .arm
#endif

/* A task function that returns with its stack pointer two words above
   where it began (su_rtos/app.c's planted fault "retoff"). */
    .align 2
    .global leaves_stack_off
    .type leaves_stack_off, %function
leaves_stack_off:
    push {r4, lr}
    pop {r4, lr}
    add sp, sp, #8
    bx lr
    .size leaves_stack_off, . - leaves_stack_off

    .align 2
    .global irq_lock
    .type irq_lock, %function
irq_lock:
    mrs r0, cpsr
    orr r1, r0, #0x80
    msr cpsr_c, r1
    bx lr
    .size irq_lock, . - irq_lock

    .align 2
    .global irq_unlock
    .type irq_unlock, %function
irq_unlock:
    msr cpsr_c, r0
    bx lr
    .size irq_unlock, . - irq_unlock

    .section .stack, "aw", %nobits
    .align 3
    .space 2048
__irq_stack_top:
    .space 8192
__svc_stack_top:
