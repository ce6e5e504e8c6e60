/* The port of su_prio/kernel.c, in ARM code whatever the build's C code
   is: the vector table at address 0 (section .vectors, placed there by
   the build), the start-up, the context switch that sched calls
   (task_switch), the first task's start (start_first), the IRQ entry and
   the critical sections.

   Tasks run in Supervisor mode, each on its own stack, where its context
   is saved. Two ways to save and restore it:

   - The ARM7/ARM9 way (the default, any ARM processor): the frame is,
     from its top down, the PC where the task goes on, lr, r12-r0 and the
     status. task_switch pushes lr twice (the PC, then lr), r0-r12 and the
     status it reads (Thumb where its caller is), and the restore pops the
     status into the SPSR and the rest by "ldmfd sp!, {r0-r12, lr, pc}^",
     which loads the status from the SPSR: an exception return with no
     exception taken. The IRQ entry keeps three registers on the IRQ stack
     only until Supervisor mode, the task's, is reached, and builds the
     same frame there.
   - With PRIO_PORT_RFE (ARMv7-A/R): the frame is, from its top down, the
     status and the PC that RFE loads, then lr and r12-r0. The IRQ entry
     stores the PC and the status on the task's stack by "srsdb sp!,
     #0x13", changes to Supervisor mode (cps) and pushes the rest;
     task_switch builds the same frame by hand; the restore pops r0-r12
     and lr and returns by "rfeia sp!".

   Where the task has a VFP context (the second word of its TCB), d0-d15
   and then the FPSCR lie right below the frame. The first word of the TCB
   is the saved stack pointer.

   The IRQ entry counts the interrupt's nesting, and in the outermost one
   keeps the task's stack pointer in its TCB and runs the interrupt's body
   (tick_isr) on the exception stack, a static block of its own, then
   int_exit, which may choose another task, with the IRQ masked
   throughout; it goes on by restoring the context of current_tcb, the
   interrupted task or the chosen one.

   _start gives IRQ mode 256 bytes of stack and Supervisor mode (main)
   4 KiB, turns the VFP on where the build has one, clears .bss and calls
   main. */
    .syntax unified
#if defined(__ARM_FP)
    .fpu vfpv3-d16
#endif

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
    ldr pc, reset_target
    b .                         @ undefined instruction
    b .                         @ SVC: the kernel takes none
    b .                         @ prefetch abort
    b .                         @ data abort
    b .
    ldr pc, irq_target
    b .                         @ FIQ
reset_target:
    .word _start
irq_target:
    .word irq_entry
    .size _vectors, . - _vectors

    .text
    .arm
    .align 2
    .global _start
    .type _start, %function
_start:
    msr cpsr_c, #0xD2
    ldr sp, =irq_stack_top
    msr cpsr_c, #0xD3
    ldr sp, =svc_stack_top
#if defined(__ARM_FP)
    mrc p15, 0, r0, c1, c0, 2
    orr r0, r0, #0xF00000       @ cp10 and cp11 for all
    mcr p15, 0, r0, c1, c0, 2
    isb
    mov r0, #0x40000000         @ FPEXC.EN
    vmsr fpexc, r0
#endif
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

/* The VFP context of the task whose TCB is in \tcb pushed where it has
   one; r2 is scratch. */
    .macro save_vfp tcb
#if defined(__ARM_FP)
    ldr r2, [\tcb, #4]
    cmp r2, #0
    beq 1f
    vmrs r2, fpscr
    stmfd sp!, {r2}
    vpush {d0-d15}
1:
#endif
    .endm

    .macro restore_vfp tcb
#if defined(__ARM_FP)
    ldr r2, [\tcb, #4]
    cmp r2, #0
    beq 1f
    vpop {d0-d15}
    ldmfd sp!, {r2}
    vmsr fpscr, r2
1:
#endif
    .endm

/* high_ready_tcb becomes current_tcb, and its stack pointer sp; r0 ends
   holding its TCB. */
    .macro switch_to_high_ready
    ldr r0, =high_ready_tcb
    ldr r1, =current_tcb
    ldr r0, [r0]
    str r0, [r1]
    ldr r1, =high_ready_prio
    ldr r2, =current_prio
    ldr r1, [r1]
    str r1, [r2]
    ldr sp, [r0]
    .endm

/* Into the task whose TCB is in r0 and whose stack pointer is in sp. */
    .macro restore_context
    restore_vfp r0
#if defined(PRIO_PORT_RFE)
    pop {r0-r12, lr}
    rfeia sp!
#else
    ldmfd sp!, {r0}
    msr spsr_cxsf, r0
    ldmfd sp!, {r0-r12, lr, pc}^
#endif
    .endm

/* The interrupt's nesting counted; in the outermost, the task's stack
   pointer into the TCB in r1 and the exception stack taken. Then the
   body, and the task that current_tcb says goes on. */
    .macro run_interrupt_body
    ldr r0, =int_nesting
    ldr r2, [r0]
    add r2, r2, #1
    str r2, [r0]
    cmp r2, #1
    streq sp, [r1]
    ldreq sp, =exception_stack_top
    bl tick_isr
    bl int_exit
    ldr r0, =current_tcb
    ldr r0, [r0]
    ldr sp, [r0]
    restore_context
    .endm

    .align 2
    .global task_switch
    .type task_switch, %function
task_switch:
#if defined(PRIO_PORT_RFE)
    sub sp, sp, #8              @ room for the PC and status that RFE loads
    push {r0-r12, lr}
    mrs r0, cpsr
    tst lr, #1                  @ called from Thumb code: it goes on in Thumb state
    orrne r0, r0, #0x20
    str lr, [sp, #56]
    str r0, [sp, #60]
#else
    stmfd sp!, {lr}             @ the PC where the task goes on
    stmfd sp!, {lr}
    stmfd sp!, {r0-r12}
    mrs r0, cpsr
    tst lr, #1                  @ called from Thumb code: it goes on in Thumb state
    orrne r0, r0, #0x20
    stmfd sp!, {r0}
#endif
    ldr r1, =current_tcb
    ldr r1, [r1]
    save_vfp r1
    str sp, [r1]
    switch_to_high_ready
    restore_context
    .size task_switch, . - task_switch
    .ltorg

    .align 2
    .global start_first
    .type start_first, %function
start_first:
    switch_to_high_ready
    restore_context
    .size start_first, . - start_first
    .ltorg

    .align 2
    .global irq_entry
    .type irq_entry, %function
irq_entry:
#if defined(PRIO_PORT_RFE)
    sub lr, lr, #4
    srsdb sp!, #0x13            @ the PC and status onto the task's stack
    cps #0x13
    push {r0-r12, lr}
#else
    stmfd sp!, {r1-r3}          @ scratch, on the IRQ stack
    mov r1, sp
    add sp, sp, #12             @ the IRQ stack as it was; r1 still finds them
    sub r2, lr, #4              @ where the task goes on
    mrs r3, spsr                @ and its status
    msr cpsr_c, #0xD3           @ Supervisor mode, IRQ and FIQ masked: the task's stack
    stmfd sp!, {r2}
    stmfd sp!, {lr}
    stmfd sp!, {r4-r12}
    ldmfd r1, {r4-r6}           @ the task's r1-r3
    stmfd sp!, {r4-r6}
    stmfd sp!, {r0}
    stmfd sp!, {r3}
#endif
    ldr r1, =current_tcb
    ldr r1, [r1]
    save_vfp r1
    run_interrupt_body
    .size irq_entry, . - irq_entry
    .ltorg

    .align 2
    .global critical_enter
    .type critical_enter, %function
critical_enter:
    mrs r0, cpsr
    orr r1, r0, #0xC0
    msr cpsr_c, r1
    bx lr
    .size critical_enter, . - critical_enter

    .align 2
    .global critical_exit
    .type critical_exit, %function
critical_exit:
    msr cpsr_c, r0
    bx lr
    .size critical_exit, . - critical_exit

    .bss
    .align 3
    .global exception_stack
exception_stack:
    .space 4096
exception_stack_top:

    .section .stack, "aw", %nobits
    .align 3
    .space 256
irq_stack_top:
    .space 4096
svc_stack_top:
