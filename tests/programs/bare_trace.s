@ A program without a C library for the trace log: it loads a constant from
@ its literal pool, stores 0x12345678 into a global, prints a line through
@ the system-call entry (call 0x40001, write) and exits with status 42
@ through call 2. The last instruction before the first call is a byte
@ store, so that a log shows a one-byte write.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r4, =0x12345678         @ a literal-pool load
    ldr     r5, =value
    str     r4, [r5]
    ldr     r6, [r5]
    strb    r4, [r5, #4]
    ldr     r0, =0x40001            @ write: code word and three parameters
    mov     r1, #1                  @ standard output
    ldr     r2, =message
    mov     r3, #(message_end - message)
    bl      syscall_entry
    mov     r0, #2                  @ exit
    mov     r1, #42
    bl      syscall_entry
1:  b       1b

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .data
    .align 2
value:
    .word   0
    .word   0

    .section .rodata
message:
    .ascii  "traced program\n"
message_end:
