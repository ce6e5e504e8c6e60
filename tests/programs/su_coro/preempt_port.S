/* The port of preempt.c to an ARMv7-A processor, in the build's own code
   (ARM or Thumb-2; the vector table is ARM code): the vector table at
   address 0 (section .vectors, placed there by the build), the start-up
   and the handlers that switch tasks.

   Tasks run in System mode, or with TASKS_IN_SVC in Supervisor mode
   (TASK_MODE), each on a stack of its own. A handler saves the running
   task's context on the task's own stack: its return address and status
   by "srsdb sp!, #TASK_MODE", then, in the task's mode, r0-r3, r12 and
   lr, then r4-r11; the kernel (C) gets that stack pointer in r0 and
   returns the stack pointer of the task to go on with, whose registers
   the handler pops before "rfeia sp!". The tick (IRQ) first counts
   itself on IRQ mode's own stack (tick_count), which also says by how
   many bytes to move the interrupted task's stack pointer (0, but for a
   planted fault), then switches as the kernel's tick_switch says; the
   yield (SVC 0) switches as svc_switch says. The kernel's switches run
   on the stack of the task that the handler interrupted, below its
   saved context. start_first_task, called from main in Supervisor mode outside any
   exception, pops the first task's context, laid out as a handler leaves
   one, the same way.

   _start gives IRQ mode 4 KiB of stack and Supervisor mode (main) 8 KiB
   above it, with IRQ and FIQ masked, clears .bss, calls main and exits
   with what it returns. */
    .syntax unified

#if defined(TASKS_IN_SVC)
#define TASK_MODE 0x13
#else
#define TASK_MODE 0x1f
#endif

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
    ldr pc, irq_target
    b .                         @ FIQ
reset_target:
    .word _start
svc_target:
    .word SVC_Handler
irq_target:
    .word IRQ_Handler
    .size _vectors, . - _vectors

    .text
    .arm
    .align 2
    .global _start
    .type _start, %function
_start:
    msr cpsr_c, #0xD2
    ldr sp, =__irq_stack_top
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

#if defined(__thumb2__)
    .thumb
#define FUNCTION(name) .align 2; .global name; .type name, %function; .thumb_func; name:
#else
#define FUNCTION(name) .align 2; .global name; .type name, %function; name:
#endif

/* The running task's context onto its stack, r0 pointing at it. */
    .macro save_context
    srsdb sp!, #TASK_MODE
    cps #TASK_MODE
    push {r0-r3, r12, lr}
    push {r4-r11}
    mov r0, sp
    .endm

/* The context of the task whose stack pointer r0 holds back, and into
   that task. */
    .macro restore_context
    mov sp, r0
    pop {r4-r11}
    pop {r0-r3, r12, lr}
    rfeia sp!
    .endm

FUNCTION(IRQ_Handler)
    sub lr, lr, #4
    push {r0-r3, r12, lr}
    bl tick_count
    cps #TASK_MODE              @ a planted fault's move of the task's
    add sp, sp, r0              @ stack pointer, by 0 bytes without one
    cps #0x12
    pop {r0-r3, r12, lr}
    save_context
    bl tick_switch
    restore_context
    .size IRQ_Handler, . - IRQ_Handler

FUNCTION(SVC_Handler)
    save_context
    bl svc_switch
    restore_context
    .size SVC_Handler, . - SVC_Handler

FUNCTION(start_first_task)
    cps #TASK_MODE
    restore_context
    .size start_first_task, . - start_first_task

    .section .stack, "aw", %nobits
    .align 3
    .space 4096
__irq_stack_top:
    .space 8192
__svc_stack_top:
