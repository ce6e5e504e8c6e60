/* arm-flags: -g -march=armv7-a -mthumb -nostdlib -Wl,-e,_start -Wl,--fix-cortex-a8 */
/* A Thumb-2 program whose 32-bit branch spans two 4 KiB pages after a
   32-bit instruction, as the Cortex-A8's erratum has it: the linker
   (--fix-cortex-a8) sends the branch through a stub of its own past the
   code, a function symbol without a name. The program writes one line by
   semihosting and exits with 0. */
    .syntax unified
    .thumb
    .text
    .global _start
    .type _start, %function
    .thumb_func
_start:
    movs r0, #4                 @ SYS_WRITE0
    movw r1, #:lower16:line
    movt r1, #:upper16:line
    svc 0xab
    movs r0, #0x18              @ SYS_EXIT, ApplicationExit
    b.w 1f
finish:
    movw r1, #0x26
    movt r1, #0x2
    svc 0xab
    .space 0xffa - (. - _start)
1:  add.w r2, r2, #1
    b.w finish
line:
    .asciz "through the linker's stub\n"
    .size _start, . - _start
