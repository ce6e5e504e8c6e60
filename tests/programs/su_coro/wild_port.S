/* The vector table at address 0 (section .vectors, placed there by the
   build), the start-up and the handlers of wild.c, in ARM code whatever
   the build's C code is.

   The tick (IRQ) lets tick_isr count it, which is given the handler's
   return address (the interrupted instruction plus 4) and answers 0, or,
   for the planted fault, a word that the handler puts in place of the
   saved return address before it returns by "subs pc, lr, #4": the
   return goes into data. The undefined-instruction handler hands
   fault_report the address of the instruction that raised it, which
   prints the diagnosis and answers where the interrupted code goes on;
   the handler returns there by "movs pc, lr". The other vectors spin.

   _start gives IRQ and Undefined mode 2 KiB of stack each and Supervisor
   mode (main) 8 KiB above them, with IRQ and FIQ masked, clears .bss,
   calls main and exits with what it returns. */
    .syntax unified

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
    ldr pc, reset_target
    ldr pc, undef_target
    b .                         @ SVC
    b .                         @ prefetch abort
    b .                         @ data abort
    b .
    ldr pc, irq_target
    b .                         @ FIQ
reset_target:
    .word _start
undef_target:
    .word Undef_Handler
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
    .global IRQ_Handler
    .type IRQ_Handler, %function
IRQ_Handler:
    push {r0-r3, r12, lr}
    mov r0, lr
    bl tick_isr
    cmp r0, #0
    strne r0, [sp, #20]
    pop {r0-r3, r12, lr}
    subs pc, lr, #4
    .size IRQ_Handler, . - IRQ_Handler

    .align 2
    .global Undef_Handler
    .type Undef_Handler, %function
Undef_Handler:
    push {r0-r3, r12, lr}
    mrs r1, spsr
    tst r1, #0x20
    subne r0, lr, #2
    subeq r0, lr, #4
    bl fault_report
    str r0, [sp, #20]
    pop {r0-r3, r12, lr}
    movs pc, lr
    .size Undef_Handler, . - Undef_Handler

/* The IRQ unmasked and masked again, in the caller's mode. */
    .align 2
    .global irq_enable
    .type irq_enable, %function
irq_enable:
    mrs r0, cpsr
    bic r0, r0, #0x80
    msr cpsr_c, r0
    bx lr
    .size irq_enable, . - irq_enable

    .align 2
    .global irq_disable
    .type irq_disable, %function
irq_disable:
    mrs r0, cpsr
    orr r0, r0, #0x80
    msr cpsr_c, r0
    bx lr
    .size irq_disable, . - irq_disable

    .section .stack, "aw", %nobits
    .align 3
    .space 2048
__irq_stack_top:
    .space 2048
__und_stack_top:
    .space 8192
__svc_stack_top:
