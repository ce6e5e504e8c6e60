@ The program that the COFF loader's tests turn into a COFF executable: its
@ sections are .text, .bss and .syscall only. It checks that its .bss word
@ starts cleared, prints a line through the system-call entry and exits with
@ the status it kept in .bss (42).

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r4, =counter
    ldr     r0, [r4]
    cmp     r0, #0
    bne     failed
    mov     r0, #42
    str     r0, [r4]
    ldr     r0, =0x40001            @ write: code word and three parameters
    mov     r1, #1                  @ standard output
    adr     r2, message
    mov     r3, #(message_end - message)
    bl      syscall_entry
    mov     r0, #2                  @ exit
    ldr     r1, [r4]
    bl      syscall_entry
failed:
    mov     r0, #2
    mov     r1, #1
    bl      syscall_entry
1:  b       1b
message:
    .ascii  "Hello from a COFF program\n"
message_end:
    .align  2
    .ltorg

    .bss
counter:
    .space  4

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr
