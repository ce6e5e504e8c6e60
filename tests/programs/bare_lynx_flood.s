@ A program of the LynxOS system-call interface ("-lynx") that makes the
@ simulator say a great deal without stopping: it asks for call 999, which
@ the simulator does not implement and answers -1 with a line for the
@ user, 200000 times, then sets flood_done to 1 and exits with status 0.
@ Under a debugger each line is a message it did not ask for. The calls
@ go through the system-call entry, the ".syscall" section, where the
@ simulator keeps a breakpoint; the instruction there only returns.

    .equ    CALLS, 200000

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r4, =CALLS
1:  ldr     r0, =999                @ no such call
    mov     r1, #0
    bl      syscall_entry
    subs    r4, r4, #1
    bne     1b
    ldr     r0, =flood_done
    mov     r1, #1
    str     r1, [r0]
    mov     r0, #9                  @ exit
    mov     r1, #0
    bl      syscall_entry
    b       .

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .data
    .global flood_done
flood_done:
    .word   0
