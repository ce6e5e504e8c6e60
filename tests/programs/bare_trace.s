@ A program without a C library for the trace log: it loads a constant from
@ its literal pool, stores 0x12345678 into a global, prints a line through
@ the system-call entry (call 0x40001, write) and exits with status 42
@ through call 2. A load of twelve registers makes more data accesses in
@ one instruction than the trace's per-instruction limit allows, and a byte
@ store shows a one-byte write.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r4, =0x12345678         @ a literal-pool load
    ldr     r7, =block
    ldmia   r7, {r0-r3, r5-r12}     @ twelve reads in one instruction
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
block:
    .word   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12

    .section .rodata
message:
    .ascii  "traced program\n"
message_end:
