@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0
@ Ends with SYS_EXIT_EXTENDED whose parameter block lies at 0x00F00000,
@ where nothing was loaded: under -noallocmem the block cannot be read.
@ Should the call return, the program says "the exit call returned" and
@ exits with status 0 through SYS_EXIT.

    .section .vectors, "ax"
vectors:
    b       _start
    b       .
    b       .
    b       .

    .text
    .global _start
_start:
    mov     r0, #0x20               @ SYS_EXIT_EXTENDED
    ldr     r1, =0x00F00000
    svc     0x123456
    mov     r0, #0x04               @ SYS_WRITE0
    adr     r1, returned
    svc     0x123456
    mov     r0, #0x18               @ SYS_EXIT, ApplicationExit
    ldr     r1, =0x20026
    svc     0x123456
    b       .

returned:
    .asciz  "the exit call returned\n"
    .align  2
