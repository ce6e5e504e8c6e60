/* The port of su_thr/kernel.c, in ARM code whatever the build's C code
   is: the vector table at address 0 (section .vectors, placed there by
   the build), the start-up, the scheduler and the interrupt's entry.

   Threads run in Supervisor mode on stacks of their own; the first word of
   a thread's control block holds its stack pointer while it does not run,
   the second whether its frames hold the VFP registers. The scheduler runs
   in Supervisor mode on the system stack, whose top system_stack_ptr
   holds (the stack main ran on): with interrupts enabled it waits for
   execute_thread, then makes it current_thread and resumes it from the
   frame on its stack. A frame saved by an interrupt (type 1) goes back by
   "ldmia sp!, {r0-r12, lr, pc}^" in Supervisor mode, the status in SPSR
   first, or with THR_PORT_V7 by "rfeia sp!"; one saved by a call of
   thread_give_up (type 0) by a plain return to its caller. Frames are laid
   out as kernel.c says.

   The IRQ saves r0-r3 on the IRQ stack and calls ctx_save: where no
   thread ran (the scheduler waited) it drops them; otherwise it moves to
   Supervisor mode and saves the interrupted thread's whole context on the
   thread's stack. The tick's work (tick_isr) runs on the IRQ stack, then
   ctx_restore resumes the same thread where no other is to run, or else
   leaves the interrupted thread's context where it is, clears
   current_thread and branches to the scheduler on the system stack. With
   THR_PORT_V7 the IRQ saves the return state by "srsdb sp!, #0x13" and
   the rest on the Supervisor mode's stack at once, which ctx_save drops
   where no thread ran.

   thread_give_up, called once the kernel has chosen the thread to run
   next (execute_thread, maybe none), pushes r4-r11, lr and the status on
   the running thread's stack, stores the stack pointer in its control
   block, clears current_thread and branches to the scheduler on the
   system stack.

   _start gives IRQ mode 2 KiB of stack over 10 KiB that nothing uses, and
   Supervisor mode 4 KiB above them, which main runs on and then the
   scheduler; it clears .bss and calls main, with IRQ masked. Any other
   exception ends the run with a failure (stray_exception). */
    .syntax unified
#if defined(__ARM_FP)
    .fpu vfpv3-d16
#endif

    .equ MODE_IRQ_MASKED, 0xD2
    .equ MODE_SVC_MASKED, 0xD3
    .equ MODE_SVC_OPEN, 0x13
    .equ TCB_SP, 0
    .equ TCB_VFP, 4

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
    ldr pc, reset_target
    ldr pc, stray_target        @ undefined instruction
    ldr pc, stray_target        @ SWI (semihosting's are served, no exception)
    ldr pc, stray_target        @ prefetch abort
    ldr pc, stray_target        @ data abort
    ldr pc, stray_target
    ldr pc, irq_target
    ldr pc, stray_target        @ FIQ
reset_target:
    .word _start
irq_target:
    .word irq_vector_entry
stray_target:
    .word stray_exception
    .size _vectors, . - _vectors

    .text
    .arm
    .align 2
    .global _start
    .type _start, %function
_start:
    msr cpsr_c, #MODE_IRQ_MASKED
    ldr sp, =__irq_stack_top
    msr cpsr_c, #MODE_SVC_MASKED
    ldr sp, =__system_stack_top
#if defined(__ARM_FP)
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

/* The VFP registers of a thread that uses them, below its other
   registers: d0-d15 and the FPSCR of an interrupted one, d8-d15 and the
   FPSCR of one that calls; \tcb its control block, \scratch a register
   free to use. */
    .macro vfp_save tcb, scratch, first
#if defined(__ARM_FP)
    ldr \scratch, [\tcb, #TCB_VFP]
    cmp \scratch, #0
    beq 9f
    vmrs \scratch, fpscr
    stmdb sp!, {\scratch}
    vstmdb sp!, {\first-d15}
9:
#endif
    .endm

    .macro vfp_restore tcb, scratch, first
#if defined(__ARM_FP)
    ldr \scratch, [\tcb, #TCB_VFP]
    cmp \scratch, #0
    beq 9f
    vldmia sp!, {\first-d15}
    ldmia sp!, {\scratch}
    vmsr fpscr, \scratch
9:
#endif
    .endm

/* In Supervisor mode, sp at the interrupt frame of the thread whose
   control block r4 holds: into the thread. */
    .macro resume_interrupt_frame
#if defined(THR_PORT_V7)
    add sp, sp, #4              @ the type
    vfp_restore r4, r0, d0
    pop {r0-r12, lr}
    rfeia sp!
#else
    ldmia sp!, {r0, r1}         @ the type, the status
    vfp_restore r4, r0, d0
    msr spsr_cxsf, r1
    ldmia sp!, {r0-r12, lr, pc}^
#endif
    .endm

/* The scheduler: the system stack, IRQ enabled while no thread is ready
   (a tick that comes meanwhile comes back here), then execute_thread
   resumed, IRQ masked, from the frame on its stack. */
    .align 2
    .global sched_loop
    .type sched_loop, %function
sched_loop:
    msr cpsr_c, #MODE_SVC_OPEN
    ldr r1, =execute_thread
1:  ldr r4, [r1]
    cmp r4, #0
    beq 1b
    msr cpsr_c, #MODE_SVC_MASKED
    ldr r1, =current_thread
    str r4, [r1]
    ldr sp, [r4, #TCB_SP]
    ldr r0, [sp]
    cmp r0, #0
    beq 2f
    resume_interrupt_frame
2:  ldmia sp!, {r0, r1}         @ the type, the status
    vfp_restore r4, r0, d8
    ldmia sp!, {r4-r11, lr}
    msr cpsr_cxsf, r1
    bx lr
    .size sched_loop, . - sched_loop
    .ltorg

/* Into the scheduler for the first time, from main (kernel_start). */
    .align 2
    .global scheduler_enter
    .type scheduler_enter, %function
scheduler_enter:
    ldr r0, =system_stack_ptr
    ldr sp, [r0]
    b sched_loop
    .size scheduler_enter, . - scheduler_enter
    .ltorg

/* The running thread gives the processor up: its frame of a call on its
   stack, and the scheduler on the system stack. It goes on by this call's
   return, with the status it had at the call. */
    .align 2
    .global thread_give_up
    .type thread_give_up, %function
thread_give_up:
    mrs r1, cpsr
    orr r2, r1, #0xC0
    msr cpsr_c, r2
    stmdb sp!, {r4-r11, lr}
    ldr r2, =current_thread
    ldr r3, [r2]
    vfp_save r3, r0, d8
    mov r0, #0
    stmdb sp!, {r0, r1}         @ the type, the status
    str sp, [r3, #TCB_SP]
    str r0, [r2]
    ldr r0, =system_stack_ptr
    ldr sp, [r0]
    b sched_loop
    .size thread_give_up, . - thread_give_up
    .ltorg

#if defined(THR_PORT_V7)

/* The IRQ: its return state and the interrupted registers on the
   Supervisor mode's stack, the thread's or the system stack. */
    .align 2
    .global irq_vector_entry
    .type irq_vector_entry, %function
irq_vector_entry:
    sub lr, lr, #4
    srsdb sp!, #0x13
    cps #0x13
    push {r0-r12, lr}
    bl ctx_save
    cps #0x12
    bl tick_isr
    b ctx_restore
    .size irq_vector_entry, . - irq_vector_entry

/* Supervisor mode: the frame finished on the interrupted thread's stack,
   or where the scheduler waited, dropped. */
    .align 2
    .global ctx_save
    .type ctx_save, %function
ctx_save:
    ldr r0, =current_thread
    ldr r1, [r0]
    cmp r1, #0
    bne 1f
    add sp, sp, #64
    bx lr
1:  vfp_save r1, r2, d0
    mov r2, #1
    push {r2}
    str sp, [r1, #TCB_SP]
    bx lr
    .size ctx_save, . - ctx_save
    .ltorg

#else

/* The IRQ: r0-r3 on the IRQ stack, the status and the PC where the
   interrupted code goes on in r0 and r1 for ctx_save. */
    .align 2
    .global irq_vector_entry
    .type irq_vector_entry, %function
irq_vector_entry:
    stmdb sp!, {r0-r3}
    mrs r0, spsr
    sub r1, lr, #4
    bl ctx_save
    bl tick_isr
    b ctx_restore
    .size irq_vector_entry, . - irq_vector_entry

/* IRQ mode, r0 the interrupted status, r1 its PC, its r0-r3 on the IRQ
   stack: where the scheduler waited, nothing is kept; a thread's whole
   context goes onto the thread's stack, from Supervisor mode. Back in IRQ
   mode, the IRQ stack as the interrupt found it. */
    .align 2
    .global ctx_save
    .type ctx_save, %function
ctx_save:
    ldr r2, =current_thread
    ldr r2, [r2]
    cmp r2, #0
    bne 1f
    add sp, sp, #16
    bx lr
1:  msr cpsr_c, #MODE_SVC_MASKED
    stmdb sp!, {r1}             @ the PC
    stmdb sp!, {r4-r12, lr}
    mov r4, r0
    mov r5, r2
    msr cpsr_c, #MODE_IRQ_MASKED
    ldmia sp!, {r0-r3}
    msr cpsr_c, #MODE_SVC_MASKED
    stmdb sp!, {r0-r3}
    vfp_save r5, r0, d0
    mov r0, #1
    stmdb sp!, {r0, r4}         @ the type, the status
    str sp, [r5, #TCB_SP]
    msr cpsr_c, #MODE_IRQ_MASKED
    bx lr
    .size ctx_save, . - ctx_save
    .ltorg

#endif

/* IRQ mode, the tick's work done: the interrupted thread goes on where
   the kernel chose no other; otherwise the scheduler chooses. */
    .align 2
    .global ctx_restore
    .type ctx_restore, %function
ctx_restore:
    ldr r0, =current_thread
    ldr r4, [r0]
    cmp r4, #0
    beq 2f
    ldr r1, =execute_thread
    ldr r1, [r1]
    cmp r4, r1
    bne 1f
    msr cpsr_c, #MODE_SVC_MASKED
    ldr sp, [r4, #TCB_SP]
    resume_interrupt_frame
1:  mov r1, #0
    str r1, [r0]                @ its context stays on its stack
2:  msr cpsr_c, #MODE_SVC_MASKED
    ldr r0, =system_stack_ptr
    ldr sp, [r0]
    b sched_loop
    .size ctx_restore, . - ctx_restore
    .ltorg

/* Any exception but the IRQ (an instruction this processor lacks, such as
   the VFP's without one): said, and the run ends with a failure. */
    .align 2
    .global stray_exception
    .type stray_exception, %function
stray_exception:
    mov r0, #0x04               @ SYS_WRITE0
    adr r1, stray_message
    svc 0x123456
    mov r0, #0x18               @ SYS_EXIT
    ldr r1, =0x20023            @ a run-time error
    svc 0x123456
    b .
stray_message:
    .asciz "su_thr: an exception the port does not take\n"
    .align 2
    .size stray_exception, . - stray_exception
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
    .global system_stack_ptr
system_stack_ptr:
    .word __system_stack_top

    .section .stack, "aw", %nobits
    .align 3
    .space 10240
    .space 2048
__irq_stack_top:
    .space 4096
__system_stack_top:
