@ The body of the dtrace fixtures (see dtv_prog.s): a loop that writes one
@ trace record per iteration through r5 with the instrumentation's idioms,
@ calls the C part and sums its results; then the sum is printed and the
@ program exits with its low byte. The including file sets TRACEBUF_SIZE
@ and ITERATIONS.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     sp, =stack_top
    ldr     r5, =tracebuf           @ the trace write pointer
    ldr     r8, =settings
    ldr     r9, [r8, #4]            @ further r5 advance per iteration
    ldr     r8, [r8]                @ iterations
    mov     r4, #0
    mov     r7, #0
    .global dtv_loop
dtv_loop:
    mov     r6, #0                  @ an interrupted window restarts here
    eor     r6, r6, #0              @ opens a restartable window
    mov     r6, #0x100
    add     r6, r6, #20             @ record kind 276
    str     r6, [r5, #0]
    str     r4, [r5, #4]
    add     r5, r5, #8
    eor     r6, r6, #1              @ ends the block
    add     r5, r5, r9
    mov     r0, r4
    bl      work
    add     r7, r7, r0
    add     r4, r4, #1
    cmp     r4, r8
    blt     dtv_loop
    ldr     r1, =result
    str     r7, [r1]
    ldr     r0, =0x40001            @ write: code word and three parameters
    mov     r1, #1
    ldr     r2, =message
    mov     r3, #(message_end - message)
    bl      syscall_entry
    and     r1, r7, #0xFF
    .global before_exit
before_exit:
    mov     r0, #2                  @ exit with the sum's low byte
    bl      syscall_entry
1:  b       1b

@ Entered by the simulator itself with SP lowered by 256: writes its own
@ record (kind 273 and its SP) and clobbers what it may; the simulator puts
@ the registers back (all but r5) once the instruction before its last has
@ run, so the last one never runs.
    .global dtrace_interrupt_handler
    .type   dtrace_interrupt_handler, %function
dtrace_interrupt_handler:
    mov     r6, #0x100
    add     r6, r6, #17             @ record kind 273
    str     r6, [r5, #0]
    str     sp, [r5, #4]
    add     r5, r5, #8
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r7, #0
    mov     r8, #0
    mov     lr, #0
    mov     r6, #0
    bx      lr
    .size   dtrace_interrupt_handler, . - dtrace_interrupt_handler

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .data
    .align 2
    .global settings
settings:
    .word   ITERATIONS
    .word   0
    .global result
result:
    .word   0

    .section .rodata
message:
    .ascii  "dtrace fixture\n"
message_end:

    .section .traceconfigspace, "aw"
    .global traceconfigspace
traceconfigspace:
    .space  24
    .size   traceconfigspace, 24

    .section .tracebuf, "aw", %nobits
    .global tracebuf
tracebuf:
    .space  TRACEBUF_SIZE
    .size   tracebuf, TRACEBUF_SIZE

    .section .guard, "aw", %nobits
    .global guard
guard:
    .space  64
