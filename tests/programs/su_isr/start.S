/* Vectors, start-up and an IRQ handler written as assembler code often
   writes one: its code goes on past a local label without a type
   ("exit_without_switch:"), which a branch of its own reaches. The vectors
   lie at address 0 (section .vectors, placed there by the build) and reach
   the handler by a load of the PC from a word that holds its address.

   The handler's own label: with TYPED_HANDLER a global function symbol
   without a size (".type irq_handler, %function", no ".size"), else a
   local label without a type, which only the vectors' word names.

   The handler pushes on the IRQ stack, asks c_irq whether a switch is due
   and, when it is, calls switch_context; either way it returns at
   exit_without_switch, by a pop and "subs pc, lr, #4". _start gives IRQ
   mode and Supervisor mode (where main runs) a stack each in section
   .stack, clears .bss and calls main. */
    .syntax unified

    .section .vectors, "ax"
    .arm
    .global _vectors
    .type _vectors, %function
_vectors:
    ldr pc, reset_target
    b .
    b .
    b .
    b .
    b .
    ldr pc, irq_target
    b .
reset_target:
    .word _start
irq_target:
    .word irq_handler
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

    .align 2
    .global enable_interrupts
    .type enable_interrupts, %function
enable_interrupts:
    mrs r0, cpsr
    bic r0, r0, #0x80
    msr cpsr_c, r0
    bx lr
    .size enable_interrupts, . - enable_interrupts

    .global disable_interrupts
    .type disable_interrupts, %function
disable_interrupts:
    mrs r0, cpsr
    orr r0, r0, #0x80
    msr cpsr_c, r0
    bx lr
    .size disable_interrupts, . - disable_interrupts

    .align 2
#if defined(TYPED_HANDLER)
    .global irq_handler
    .type irq_handler, %function
#endif
irq_handler:
    push {r0-r3, r12, lr}
    bl c_irq
    cmp r0, #0
    beq exit_without_switch
    bl switch_context
exit_without_switch:
    pop {r0-r3, r12, lr}
    subs pc, lr, #4

    .section .stack, "aw", %nobits
    .align 3
    .space 2048
__irq_stack_top:
    .space 16384
__svc_stack_top:
