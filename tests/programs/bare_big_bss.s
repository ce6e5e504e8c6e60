@ A small program whose .bss claims 0xff000000 bytes: the loader must not
@ make its pages up front. It checks that the first and the last word of
@ .bss read zero, writes both, reads them back and exits 0 (1 on a
@ mismatch) through the system-call entry.

    .syntax unified
    .arm
    .text
    .global _start
_start:
    ldr     r4, =big_first
    ldr     r5, =big_last
    ldr     r0, [r4]
    ldr     r1, [r5]
    orrs    r0, r0, r1
    bne     failed
    ldr     r2, =0x5a5a5a5a
    str     r2, [r4]
    str     r2, [r5]
    ldr     r0, [r4]
    ldr     r1, [r5]
    cmp     r0, r2
    cmpeq   r1, r2
    bne     failed
    mov     r0, #2                  @ exit
    mov     r1, #0
    bl      syscall_entry
failed:
    mov     r0, #2
    mov     r1, #1
    bl      syscall_entry
1:  b       1b

    .section .syscall, "ax"
syscall_entry:
    mov     pc, lr

    .bss
    .align  4
big_first:
    .space  0xff000000 - 4
big_last:
    .space  4
