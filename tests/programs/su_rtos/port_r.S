/* A port of su_rtos/kernel.c to an ARMv7 processor in the manner of the
   Cortex-R ports of real-time kernels (built with SU_RTOS_PORT_R), in ARM
   code whatever the build's C code is: the vector table at address 0
   (section .vectors, placed there by the build), the start-up, and the
   handlers that switch tasks.

   Tasks run in System mode on stacks of their own. A handler saves the
   running task's context on the task's own stack, from the mode of the
   task: its return address and status by "srsdb sp!, #0x1f", then, in
   System mode, r0-r12 and r14, then, where the task has a VFP context,
   the FPSCR and d0-d15, and last the word that says whether it has one;
   the first word of the task control block (current_task) keeps the stack
   pointer. The restore pops the other task's context the same way and
   returns by "rfeia sp!". port_task_fpu says whether the running task has
   a VFP context: a task asks for one by task_uses_fpu, and with
   port_all_tasks_fpu every task has one from its start.

   The yield (SWI 0) saves the context, lets the kernel choose
   (kernel_select) and restores. The tick (IRQ) keeps its return address
   and status on the IRQ stack, runs its C part (kernel_tick_due) on
   Supervisor mode's stack, and only where another task is to run saves
   the context, lets the kernel choose (kernel_tick_switch) and restores;
   otherwise it returns by "movs pc, lr". start_first_task, called from
   main in Supervisor mode, restores the first task's context in System
   mode. irq_lock and irq_unlock mask and unmask the IRQ.

   _start gives IRQ mode 2 KiB of stack and Supervisor mode (main, the
   tick's C part) 8 KiB above it, clears .bss and calls main. */
    .syntax unified
    .fpu vfpv3-d16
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

    .macro save_context
    srsdb sp!, #0x1f
    cps #0x1f
    push {r0-r12, r14}
    ldr r2, =port_task_fpu
    ldr r3, [r2]
    cmp r3, #0
    beq 1f
    vmrs r1, fpscr
    push {r1}
    vpush {d0-d15}
1:  push {r3}
    ldr r0, =current_task
    ldr r0, [r0]
    str sp, [r0]
    .endm

    .macro restore_context
    ldr r0, =current_task
    ldr r0, [r0]
    ldr sp, [r0]
    pop {r3}
    ldr r2, =port_task_fpu
    str r3, [r2]
    cmp r3, #0
    beq 1f
    vpop {d0-d15}
    pop {r1}
    vmsr fpscr, r1
1:  pop {r0-r12, r14}
    rfeia sp!
    .endm

    .text
    .arm
    .align 2
    .global yield_entry
    .type yield_entry, %function
yield_entry:
    save_context
    bl kernel_select
    restore_context
    .size yield_entry, . - yield_entry
    .ltorg

    .align 2
    .global tick_entry
    .type tick_entry, %function
tick_entry:
    sub lr, lr, #4
    push {lr}                   @ on the IRQ stack: where the task goes on
    mrs lr, spsr
    push {lr}                   @ and its status
    cps #0x13                   @ the C part on Supervisor mode's stack
    push {r0-r3, r12, lr}
    bl kernel_tick_due
    cmp r0, #0
    pop {r0-r3, r12, lr}
    cps #0x12
    pop {lr}
    msr spsr_cxsf, lr
    pop {lr}
    bne tick_switch
    movs pc, lr
tick_switch:
    save_context
    bl kernel_tick_switch
    restore_context
    .size tick_entry, . - tick_entry
    .ltorg

    .align 2
    .global start_first_task
    .type start_first_task, %function
start_first_task:
    cps #0x1f
    restore_context
    .size start_first_task, . - start_first_task
    .ltorg

    .align 2
    .global task_uses_fpu
    .type task_uses_fpu, %function
task_uses_fpu:
    ldr r0, =port_task_fpu
    mov r1, #1
    str r1, [r0]
    bx lr
    .size task_uses_fpu, . - task_uses_fpu
    .ltorg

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

    .data
    .align 2
    .global port_task_fpu
port_task_fpu:
    .word 0

    .section .stack, "aw", %nobits
    .align 3
    .space 2048
__irq_stack_top:
    .space 8192
__svc_stack_top:
