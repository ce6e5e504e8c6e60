@ A program without a C library: it prints a line through the system-call
@ entry (call 0x40001, write, with three parameters) and exits with status 42
@ through call 2. The simulator keeps a breakpoint on the entry of the
@ ".syscall" section; the instruction there only returns.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r0, =0x40001            @ write: code word and three parameters
    mov     r1, #1                  @ standard output
    ldr     r2, =message
    mov     r3, #(message_end - message)
    bl      syscall_entry
    cmp     r0, #(message_end - message)
    bne     failed
    mov     r0, #2                  @ exit
    mov     r1, #42
    bl      syscall_entry
failed:
    mov     r0, #2
    mov     r1, #1
    bl      syscall_entry
1:  b       1b

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .section .rodata
message:
    .ascii  "Hello from a bare ARM program\n"
message_end:
