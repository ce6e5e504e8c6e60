@ Semihosting calls that name more memory than the program has, or a
@ buffer or block that runs past the top of the address space. Each writes
@ one line: the call's name, its answer (r0) and the length of the host
@ file "lengths.out" after it, both as 8 hex digits:
@   big write        SYS_WRITE of 2 GiB from a 256-byte buffer in .data
@   unmade write     SYS_WRITE of 4 KiB at 0x50000000, where nothing is
@   straddling write SYS_WRITE of 64 bytes whose first 16 lie in a page the
@                    program wrote (0x40000000) and the rest in none
@   bss write        SYS_WRITE of an 8 KiB .bss buffer it never touched
@   wrapping buffer  SYS_WRITE of 64 bytes from 0xFFFFFFF0
@   wrapping block   SYS_WRITE whose parameter block lies at 0xFFFFFFF8
@   wrapping read    SYS_READ of 64 bytes of the file into 0xFFFFFFF0
@   wrapping cmdline SYS_GET_CMDLINE into 64 bytes at 0xFFFFFFF0
@   wrapping heapinfo SYS_HEAPINFO whose block lies at 0xFFFFFFF8
@ then "write0 [" what SYS_WRITE0 of the text at 0xFFFFFFFC wrote "]", and
@ "markers intact" when the words at 0x0-0x3f and 0xFFFFFFF0-0xFFFFFFFF
@ still hold the marker 0x5a5a5a5a the program put there before the calls
@ ("ZZZZ", no NUL before the top), else "markers changed". Exit status 0.
@ Run it with -semihost, which makes the pages that the program's own
@ stores touch.

    .syntax unified
    .arm
    .equ    SYS_OPEN, 0x01
    .equ    SYS_CLOSE, 0x02
    .equ    SYS_WRITE0, 0x04
    .equ    SYS_WRITE, 0x05
    .equ    SYS_READ, 0x06
    .equ    SYS_FLEN, 0x0C
    .equ    SYS_GET_CMDLINE, 0x15
    .equ    SYS_HEAPINFO, 0x16
    .equ    SYS_EXIT, 0x18
    .equ    TOP, 0xFFFFFFF0
    .equ    MARKER, 0x5A5A5A5A
    .equ    STRADDLE_PAGE, 0x40000000
    .equ    UNMADE, 0x50000000

@ The three words of a parameter block (registers or constants loaded
@ before).
    .macro  block3 block, a, b, c
    ldr     r12, =\block
    str     \a, [r12]
    str     \b, [r12, #4]
    str     \c, [r12, #8]
    .endm

@ SYS_WRITE of length bytes from buffer to the host file; its line.
    .macro  write buffer, length, name
    ldr     r4, =\buffer
    ldr     r5, =\length
    block3  write_block, r8, r4, r5
    mov     r0, #SYS_WRITE
    ldr     r1, =write_block
    svc     0x123456
    ldr     r1, =\name
    bl      report
    .endm

    .text
    .global _start
_start:
    bl      markers
    ldr     r4, =out_name
    mov     r5, #4                  @ "w"
    mov     r6, #(out_name_end - out_name)
    block3  open_block, r4, r5, r6
    mov     r0, #SYS_OPEN
    ldr     r1, =open_block
    svc     0x123456
    mov     r8, r0
    ldr     r1, =flen_block
    str     r8, [r1]

    write   buffer, 0x80000000, n_big
    write   UNMADE, 4096, n_unmade
    ldr     r0, =STRADDLE_PAGE + 0xFFC
    str     r0, [r0]
    write   STRADDLE_PAGE + 0xFF0, 64, n_straddling
    write   bss_buffer, 8192, n_bss
    write   TOP, 64, n_wrapping_buffer

    @ The block's handle and buffer at the top, its length at 0.
    ldr     r4, =buffer
    mov     r5, #16
    ldr     r12, =0xFFFFFFF8
    str     r8, [r12]
    str     r4, [r12, #4]
    mov     r12, #0
    str     r5, [r12]
    mov     r0, #SYS_WRITE
    ldr     r1, =0xFFFFFFF8
    svc     0x123456
    ldr     r1, =n_wrapping_block
    bl      report
    bl      markers

    ldr     r4, =out_name
    mov     r5, #0                  @ "r"
    mov     r6, #(out_name_end - out_name)
    block3  open_block, r4, r5, r6
    mov     r0, #SYS_OPEN
    ldr     r1, =open_block
    svc     0x123456
    mov     r9, r0
    ldr     r4, =TOP
    mov     r5, #64
    block3  write_block, r9, r4, r5
    mov     r0, #SYS_READ
    ldr     r1, =write_block
    svc     0x123456
    ldr     r1, =n_wrapping_read
    bl      report

    ldr     r12, =write_block
    ldr     r4, =TOP
    str     r4, [r12]
    mov     r4, #64
    str     r4, [r12, #4]
    mov     r0, #SYS_GET_CMDLINE
    ldr     r1, =write_block
    svc     0x123456
    ldr     r1, =n_wrapping_cmdline
    bl      report

    ldr     r12, =heap_pointer
    ldr     r4, =0xFFFFFFF8
    str     r4, [r12]
    mov     r0, #SYS_HEAPINFO
    ldr     r1, =heap_pointer
    svc     0x123456
    ldr     r1, =n_wrapping_heapinfo
    bl      report

    ldr     r1, =write0_open
    mov     r0, #SYS_WRITE0
    svc     0x123456
    ldr     r1, =0xFFFFFFFC
    mov     r0, #SYS_WRITE0
    svc     0x123456
    ldr     r1, =write0_close
    mov     r0, #SYS_WRITE0
    svc     0x123456

    @ The markers as markers() left them?
    ldr     r2, =MARKER
    mov     r4, #0
    mov     r5, #16
1:  ldr     r0, [r4], #4
    cmp     r0, r2
    bne     changed
    subs    r5, r5, #1
    bne     1b
    ldr     r4, =TOP
    mov     r5, #4
2:  ldr     r0, [r4], #4
    cmp     r0, r2
    bne     changed
    subs    r5, r5, #1
    bne     2b
    ldr     r1, =intact
    b       3f
changed:
    ldr     r1, =altered
3:  mov     r0, #SYS_WRITE0
    svc     0x123456

    ldr     r1, =flen_block
    mov     r0, #SYS_CLOSE
    svc     0x123456
    ldr     r1, =flen_block
    str     r9, [r1]
    mov     r0, #SYS_CLOSE
    svc     0x123456
    mov     r0, #SYS_EXIT
    ldr     r1, =0x20026            @ ApplicationExit
    svc     0x123456
    b       .

@ The marker in the 16 words from address 0 and the 4 below the top.
markers:
    ldr     r0, =MARKER
    mov     r1, #0
    mov     r2, #16
1:  str     r0, [r1], #4
    subs    r2, r2, #1
    bne     1b
    ldr     r1, =TOP
    mov     r2, #4
2:  str     r0, [r1], #4
    subs    r2, r2, #1
    bne     2b
    bx      lr

@ r0: a call's answer, r1: its name. Writes the name, the answer and the
@ host file's length.
report:
    push    {r4-r6, lr}
    mov     r4, r0
    mov     r0, #SYS_WRITE0
    svc     0x123456
    mov     r0, #SYS_FLEN
    ldr     r1, =flen_block
    svc     0x123456
    mov     r6, r0
    mov     r0, r4
    ldr     r2, =line + 1
    bl      hex8
    mov     r0, r6
    ldr     r2, =line + 10
    bl      hex8
    mov     r0, #SYS_WRITE0
    ldr     r1, =line
    svc     0x123456
    pop     {r4-r6, pc}

@ r0: a value, r2: where its 8 hex digits go.
hex8:
    mov     r3, #28
1:  mov     r1, r0, lsr r3
    and     r1, r1, #15
    cmp     r1, #10
    addlo   r1, r1, #'0'
    addhs   r1, r1, #('a' - 10)
    strb    r1, [r2], #1
    subs    r3, r3, #4
    bpl     1b
    bx      lr

    .ltorg

    .section .rodata
out_name:       .ascii  "lengths.out"
out_name_end:   .byte   0
n_big:          .asciz  "big write"
n_unmade:       .asciz  "unmade write"
n_straddling:   .asciz  "straddling write"
n_bss:          .asciz  "bss write"
n_wrapping_buffer: .asciz "wrapping buffer"
n_wrapping_block: .asciz "wrapping block"
n_wrapping_read: .asciz "wrapping read"
n_wrapping_cmdline: .asciz "wrapping cmdline"
n_wrapping_heapinfo: .asciz "wrapping heapinfo"
write0_open:    .asciz  "write0 ["
write0_close:   .asciz  "]\n"
intact:         .asciz  "markers intact\n"
altered:        .asciz  "markers changed\n"

    .data
    .align  2
buffer:
    .rept   64
    .word   0x44332211
    .endr
open_block:     .word   0, 0, 0
write_block:    .word   0, 0, 0
flen_block:     .word   0
heap_pointer:   .word   0
line:           .asciz  " 00000000 00000000\n"

    .bss
    .align  12
bss_buffer:
    .space  8192
