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
   mode. start_first_task_movs, _subs and _ldm, given the task's saved
   context, set the task's stack pointer and lr by visiting System mode
   ("cps #0x1f ... cps #0x13", before ARMv6 "msr cpsr_c, #0xdf ... #0xd3")
   and go into the task by "movs pc, lr", "subs pc, lr, #4" or "ldm sp!,
   {r0, pc}^" (in the build's code where it has the instruction, else in
   ARM code). init_irq_stack sets IRQ mode's stack by visiting IRQ mode
   from the caller's. irq_lock and irq_unlock mask and unmask the IRQ for
   the kernel's critical sections.

   _start gives IRQ mode 2 KiB of stack, the lowest part of section
   .stack, and Supervisor mode (main, the SWI handler) 8 KiB above it,
   clears .bss and calls main. With MAIN_IN_SYSTEM, _start gives only
   Supervisor mode its stack, runs the C library's set-up there and calls
   main in System mode, on 8 KiB of its own above the others; main sets
   IRQ mode's stack, and the starts go back to Supervisor mode first. */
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

#if defined(MAIN_IN_SYSTEM)
    start_up_system __svc_stack_top, __sys_stack_top
#define CALLER_MODE 0xDF
#else
    start_up __irq_stack_top, __svc_stack_top
#define CALLER_MODE 0xD3
#endif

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
#if defined(MAIN_IN_SYSTEM)
    msr cpsr_c, #0xD3
#endif
    restore_context
    .size start_first_task, . - start_first_task
    .ltorg

/* Into System mode and back to Supervisor mode, where the task's stack
   pointer and lr are set between. */
#if __ARM_ARCH >= 6
#define TO_SYSTEM_MODE cps #0x1f
#define TO_SUPERVISOR_MODE cps #0x13
#else
#define TO_SYSTEM_MODE msr cpsr_c, #0xDF
#define TO_SUPERVISOR_MODE msr cpsr_c, #0xD3
#endif

/* r0: the first task's saved context (kernel.c: the status, r0-r14, the
   return address plus 4). Its stack pointer and lr by a visit of System
   mode, its status into Supervisor mode's SPSR, its return address in lr
   and its r0 in r0, then the return given. */
    .macro start_by_visit ret
#if defined(MAIN_IN_SYSTEM)
    TO_SUPERVISOR_MODE
#endif
    TO_SYSTEM_MODE
    ldr sp, [r0, #56]
    ldr lr, [r0, #60]
    TO_SUPERVISOR_MODE
    ldr r1, [r0]
    msr spsr_cxsf, r1
    ldr lr, [r0, #64]
    ldr r0, [r0, #4]
    \ret
    .endm

    .macro return_by_movs
    sub lr, lr, #4
    movs pc, lr
    .endm

    .macro return_by_subs
    subs pc, lr, #4
    .endm

    .macro return_by_ldm
    sub lr, lr, #4
    push {r0, lr}
    ldm sp!, {r0, pc}^
    .endm

#if defined(__thumb2__)
    .thumb
    .align 2
    .global start_first_task_movs
    .type start_first_task_movs, %function
    .thumb_func
start_first_task_movs:
    start_by_visit return_by_movs
    .size start_first_task_movs, . - start_first_task_movs

    .align 2
    .global start_first_task_subs
    .type start_first_task_subs, %function
    .thumb_func
start_first_task_subs:
    start_by_visit return_by_subs
    .size start_first_task_subs, . - start_first_task_subs
    .arm
#else
    .align 2
    .global start_first_task_movs
    .type start_first_task_movs, %function
start_first_task_movs:
    start_by_visit return_by_movs
    .size start_first_task_movs, . - start_first_task_movs

    .align 2
    .global start_first_task_subs
    .type start_first_task_subs, %function
start_first_task_subs:
    start_by_visit return_by_subs
    .size start_first_task_subs, . - start_first_task_subs
#endif

    .align 2
    .global start_first_task_ldm
    .type start_first_task_ldm, %function
start_first_task_ldm:
    start_by_visit return_by_ldm
    .size start_first_task_ldm, . - start_first_task_ldm

    .align 2
    .global init_irq_stack
    .type init_irq_stack, %function
init_irq_stack:
    msr cpsr_c, #0xD2
    ldr sp, =__irq_stack_top
    msr cpsr_c, #CALLER_MODE
    bx lr
    .size init_irq_stack, . - init_irq_stack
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
#if defined(MAIN_IN_SYSTEM)
    .space 8192
__sys_stack_top:
#endif
