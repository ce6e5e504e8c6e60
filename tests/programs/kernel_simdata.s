@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,-T,@SRCDIR@/kernel_image.ld -Wa,-I@SRCDIR@
@ The kernel image of kernel_image.s with a simulator data record that
@ describes its task context (version 102): the domain field's offset, the
@ current-task-context word and the executable-name offsets.
    .include "kernel_image.s"

    .section .simdataver, ""
    .word   102

    .section .simdata, ""
    .word   0, 0x30, 0, 0, current_task_context, 0, 0, 0x40, 0x44

    .data
current_task_context:
    .word   0
