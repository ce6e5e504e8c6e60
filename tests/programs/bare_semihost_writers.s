@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ The semihosting calls that write host data into the program's memory,
@ each asked to write over the program's own code (which refuses the
@ write) and at 0x00F00000, where nothing was loaded (which refuses it
@ under -noallocmem): SYS_GET_CMDLINE, SYS_HEAPINFO, SYS_READ of a host
@ file (/dev/zero) and of ":semihosting-features", and SYS_ELAPSED, which
@ is not served. One line a call: its name, the place and "-1" when it
@ answered -1, else "answered". Then "code intact" when the code the calls
@ were asked to write over still holds its words, else "code changed",
@ and exit status 0. The program uses no stack.

    .equ    UNLOADED, 0x00F00000
    .equ    VICTIM_WORDS, 16
    .equ    NOP, 0xE1A00000         @ mov r0, r0

    .section .vectors, "ax"
vectors:
    b       _start
    b       .
    b       .
    b       .

@ Opens the named file in the mode; the handle goes to the word at handle.
    .macro  open name, length, mode, handle
    ldr     r1, =open_block
    ldr     r0, =\name
    str     r0, [r1]
    mov     r0, #\mode
    str     r0, [r1, #4]
    mov     r0, #\length
    str     r0, [r1, #8]
    mov     r0, #0x01               @ SYS_OPEN
    svc     0x123456
    ldr     r1, =\handle
    str     r0, [r1]
    .endm

@ SYS_READ of count bytes from the handle's file into the target.
    .macro  read handle, target, count, label, place
    ldr     r1, =read_block
    ldr     r0, =\handle
    ldr     r0, [r0]
    str     r0, [r1]
    ldr     r0, =\target
    str     r0, [r1, #4]
    mov     r0, #\count
    str     r0, [r1, #8]
    mov     r0, #0x06               @ SYS_READ
    svc     0x123456
    ldr     r1, =\label
    ldr     r2, =\place
    bl      report
    .endm

@ Every call once into the target.
    .macro  calls target, place
    ldr     r1, =cmdline_block
    ldr     r0, =\target
    str     r0, [r1]
    mov     r0, #4096               @ room for any path of the program
    str     r0, [r1, #4]
    mov     r0, #0x15               @ SYS_GET_CMDLINE
    svc     0x123456
    ldr     r1, =n_cmdline
    ldr     r2, =\place
    bl      report

    ldr     r1, =heap_pointer
    ldr     r0, =\target
    str     r0, [r1]
    mov     r0, #0x16               @ SYS_HEAPINFO
    svc     0x123456
    ldr     r1, =n_heapinfo
    ldr     r2, =\place
    bl      report

    open    zero_name, 9, 1, zero_handle
    read    zero_handle, \target, 16, n_read, \place
    open    features_name, 21, 0, features_handle
    read    features_handle, \target, 5, n_features, \place

    ldr     r1, =\target
    mov     r0, #0x30               @ SYS_ELAPSED
    svc     0x123456
    ldr     r1, =n_elapsed
    ldr     r2, =\place
    bl      report
    .endm

    .text
    .global _start
_start:
    calls   victim, p_code
    calls   UNLOADED, p_unloaded

    ldr     r4, =victim
    mov     r5, #VICTIM_WORDS
    ldr     r6, =NOP
1:  ldr     r0, [r4], #4
    cmp     r0, r6
    bne     changed
    subs    r5, r5, #1
    bne     1b
    ldr     r1, =intact
    b       2f
changed:
    ldr     r1, =altered
2:  mov     r0, #0x04               @ SYS_WRITE0
    svc     0x123456
    mov     r0, #0x18               @ SYS_EXIT, ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456
    b       .

@ r0: a call's answer, r1: its name, r2: the place. Writes the line.
report:
    mov     r5, r0
    mov     r0, #0x04               @ SYS_WRITE0
    svc     0x123456
    mov     r1, r2
    mov     r0, #0x04
    svc     0x123456
    ldr     r1, =answered
    cmn     r5, #1
    ldreq   r1, =minus_one
    mov     r0, #0x04
    svc     0x123456
    bx      lr

    .ltorg

@ The code the calls are asked to write over.
victim:
    .rept   VICTIM_WORDS
    mov     r0, r0
    .endr

    .section .rodata
n_cmdline:      .asciz  "SYS_GET_CMDLINE"
n_heapinfo:     .asciz  "SYS_HEAPINFO"
n_read:         .asciz  "SYS_READ /dev/zero"
n_features:     .asciz  "SYS_READ :semihosting-features"
n_elapsed:      .asciz  "SYS_ELAPSED"
p_code:         .asciz  " code"
p_unloaded:     .asciz  " unloaded"
minus_one:      .asciz  " -1\n"
answered:       .asciz  " answered\n"
intact:         .asciz  "code intact\n"
altered:        .asciz  "code changed\n"
zero_name:      .asciz  "/dev/zero"
features_name:  .asciz  ":semihosting-features"

    .data
    .align  2
open_block:     .word   0, 0, 0
read_block:     .word   0, 0, 0
cmdline_block:  .word   0, 0
heap_pointer:   .word   0
zero_handle:    .word   0
features_handle: .word  0
