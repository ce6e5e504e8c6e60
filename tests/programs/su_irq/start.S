/* The vector table, start-up and exception handlers of main.c and
   sched.c: firmware that takes its own exceptions. The vectors lie at address 0 (section
   .vectors, placed there by the build) and reach their handlers by a
   branch or by a load of the PC; each handler is ARM code, but the IRQ
   handler, which with THUMB2_HANDLER is Thumb-2 code reached by the load's
   change of state. _start gives the IRQ, FIQ and Undefined modes and
   Supervisor mode (where main runs) a stack each in section .stack,
   clears .bss and calls main.

   IRQ: pushes on the IRQ stack and calls c_irq; while irq_nesting is set
   it saves its return, changes to Supervisor mode with interrupts enabled
   and calls c_irq on the interrupted stack, where another IRQ may come.
   FIQ, SVC and undefined instruction: call c_fiq, c_svc (with r0, whose
   result goes back in r0) and c_undef on their modes' stacks. Each
   returns by a form of its own: "ldm sp!, {..., pc}^", "subs pc, lr, #4",
   "movs pc, lr".

   With RESET_BRANCH the reset vector is a branch to _start, else a load
   of the PC.

   With SCHED (ARMv7) the IRQ handler is a scheduler's: it saves the
   interrupted task's registers on that task's stack (SRS, then a push in
   Supervisor mode), asks switch_task for the stack pointer of the task to
   go on with, and returns into it from there (RFE). */
    .syntax unified

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
#if defined(RESET_BRANCH)
    b _start
#else
    ldr pc, reset_target
#endif
    b undef_entry
    ldr pc, svc_target
    b .
    b .
    b .
    ldr pc, irq_target
    b fiq_entry
reset_target:
    .word _start
svc_target:
    .word svc_entry
irq_target:
#if defined(SCHED)
    .word sched_entry
#else
    .word irq_entry
#endif
    .size _vectors, . - _vectors

    .text
    .arm
    .align 2
    .global _start
    .type _start, %function
_start:
    msr cpsr_c, #0xD2
    ldr sp, =__irq_stack_top
    msr cpsr_c, #0xD1
    ldr sp, =__fiq_stack_top
    msr cpsr_c, #0xDB
    ldr sp, =__und_stack_top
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
    .global enable_interrupts
    .type enable_interrupts, %function
enable_interrupts:
    mrs r0, cpsr
    bic r0, r0, #0xC0
    msr cpsr_c, r0
    bx lr
    .size enable_interrupts, . - enable_interrupts

#if defined(SCHED)
    .align 2
    .global sched_entry
    .type sched_entry, %function
sched_entry:
    sub lr, lr, #4
    srsdb sp!, #0x13
    cps #0x13
    push {r0-r12, lr}
    mov r0, sp
    bl switch_task
    mov sp, r0
    pop {r0-r12, lr}
    rfeia sp!
    .size sched_entry, . - sched_entry
#elif defined(THUMB2_HANDLER)
    .thumb
    .align 2
    .global irq_entry
    .type irq_entry, %function
    .thumb_func
irq_entry:
    push {r0-r3, r12, lr}
    ldr r0, =irq_nesting
    ldr r0, [r0]
    cbnz r0, 2f
    bl c_irq
    pop {r0-r3, r12, lr}
    subs pc, lr, #4
2:  mrs r0, spsr
    push {r0}
    cps #0x13
    cpsie if
    push {r1, lr}
    bl c_irq
    pop {r1, lr}
    cpsid i
    cps #0x12
    pop {r0}
    msr spsr_cxsf, r0
    pop {r0-r3, r12, lr}
    subs pc, lr, #4
    .size irq_entry, . - irq_entry
    .ltorg
#else
    .align 2
    .global irq_entry
    .type irq_entry, %function
irq_entry:
    sub lr, lr, #4
    push {r0-r3, r12, lr}
    ldr r0, =irq_nesting
    ldr r0, [r0]
    cmp r0, #0
    bne 2f
    bl c_irq
    ldmfd sp!, {r0-r3, r12, pc}^
2:  mrs r0, spsr
    push {r0}
    msr cpsr_c, #0x13
    push {r1, lr}
    bl c_irq
    pop {r1, lr}
    msr cpsr_c, #0x92
    pop {r0}
    msr spsr_cxsf, r0
    ldmfd sp!, {r0-r3, r12, pc}^
    .size irq_entry, . - irq_entry
    .ltorg
#endif

    .arm
    .align 2
    .global fiq_entry
    .type fiq_entry, %function
fiq_entry:
    push {r0-r3, r12, lr}
    bl c_fiq
    pop {r0-r3, r12, lr}
    subs pc, lr, #4
    .size fiq_entry, . - fiq_entry

    .align 2
    .global svc_entry
    .type svc_entry, %function
svc_entry:
    push {r0-r3, r12, lr}
    bl c_svc
    str r0, [sp]
    pop {r0-r3, r12, lr}
    movs pc, lr
    .size svc_entry, . - svc_entry

    .align 2
    .global undef_entry
    .type undef_entry, %function
undef_entry:
    push {r0-r3, r12, lr}
    bl c_undef
    ldmfd sp!, {r0-r3, r12, pc}^
    .size undef_entry, . - undef_entry

    .section .stack, "aw", %nobits
    .align 3
    .space 512
__und_stack_top:
    .space 512
__fiq_stack_top:
    .space 2048
__irq_stack_top:
    .space 16384
__svc_stack_top:
