@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ A zr microkernel in miniature: its own vector table at 0, an interrupt
@ stack section, the running-task and interrupt-level words, and a
@ software-interrupt handler that returns with movs pc, lr. The main code
@ makes task 5 the running task, raises the interrupt twice and exits with
@ status 0 through the system-call entry.

    .syntax unified
    .arm
    .section .vectors, "ax"
vectors:
    b       _start                  @ reset
    b       hang                    @ undefined instruction
    b       swi_handler             @ software interrupt
    b       hang                    @ prefetch abort
    b       hang                    @ data abort
    b       hang
    b       hang                    @ IRQ
    b       hang                    @ FIQ

    .text
    .global _start
_start:
    ldr     r1, =zr_kernel_running_task
    mov     r0, #5
    str     r0, [r1]
first_swi:
    svc     0x10
after_first:
    mov     r2, #1
second_swi:
    svc     0x10
after_second:
    mov     r0, #2                  @ exit with status 0
    mov     r1, #0
    bl      syscall_entry
hang:
    b       hang

swi_handler:
    mov     r3, #7
    movs    pc, lr
    .ltorg

    .data
    .global zr_kernel_running_task
    .type   zr_kernel_running_task, %object
    .size   zr_kernel_running_task, 4
zr_kernel_running_task:
    .word   0
    .global zr_kernel_interrupt_level
    .type   zr_kernel_interrupt_level, %object
    .size   zr_kernel_interrupt_level, 4
zr_kernel_interrupt_level:
    .word   0
.ifdef ZR_TRACE_INDEX
@ A kernel that traces its tasks itself.
    .global zr_kernel_task_trace_index_00
    .type   zr_kernel_task_trace_index_00, %object
    .size   zr_kernel_task_trace_index_00, 4
zr_kernel_task_trace_index_00:
    .word   0
.endif

    .section .istack, "aw", %nobits
    .space  256

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr
