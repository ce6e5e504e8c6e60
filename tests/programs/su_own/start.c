/* A program with a start-up of its own, as firmware has one: _start sets
   the stack pointer to the top of the program's .stack section (which the
   toolchain's linker script puts above the heap), clears .bss and calls
   main before anything else; newlib does the rest. Standard output has a
   buffer of the program's, so that nothing is taken from the heap, which
   qemu-arm does not map between .bss and .stack.
   Build with -nostartfiles; OWN_START_THUMB makes _start Thumb code
   ("mov sp, r0"), else it is ARM code ("ldr sp, =__stack_top").
   OWN_ENTRY_FRAME=N names the entry reset_handler, as firmware's (link
   with -Wl,-e,reset_handler), and has it keep N words of its own on the
   stack it set, pushed one at a time before it calls anything: its code
   shows one push, a frame of 4 bytes.

       prog.elf [grow]

   With "grow" (from the command line that semihosting gives), grow lowers
   the stack past its frame behind the compiler's back. Prints one line and
   exits with 0. */
#include <stdio.h>
#include <string.h>

#include "../cmdline/semihost_call.h"

extern void initialise_monitor_handles(void);

#define TEXT(x) #x
#define WORDS(x) TEXT(x)
#if defined(OWN_ENTRY_FRAME)
#define ENTRY "reset_handler"
#define ENTRY_FRAME                                         \
    "    movs r3, #" WORDS(OWN_ENTRY_FRAME) "\n"             \
    "3:  push {r3}\n"                                        \
    "    subs r3, r3, #1\n"                                  \
    "    bne 3b\n"
#else
#define ENTRY "_start"
#define ENTRY_FRAME ""
#endif

__asm__(".pushsection .text\n"
#if defined(OWN_START_THUMB)
        ".syntax unified\n.thumb\n.global " ENTRY "\n.type " ENTRY ", %function\n.thumb_func\n" ENTRY ":\n"
        "    ldr r0, =__stack_top\n"
        "    mov sp, r0\n"
#else
        ".syntax unified\n.arm\n.global " ENTRY "\n.type " ENTRY ", %function\n" ENTRY ":\n"
        "    ldr sp, =__stack_top\n"
#endif
        ENTRY_FRAME
        "    ldr r0, =__bss_start__\n"
        "    ldr r1, =__bss_end__\n"
        "    movs r2, #0\n"
        "1:  cmp r0, r1\n"
        "    bhs 2f\n"
        "    str r2, [r0]\n"
        "    adds r0, r0, #4\n"
        "    b 1b\n"
        "2:  bl main\n"
        "    bl exit\n"
        ".size " ENTRY ", . - " ENTRY "\n"
        ".ltorg\n"
        ".section .stack, \"aw\", %nobits\n"
        ".align 3\n"
        ".space 16384\n"
        "__stack_top:\n"
        ".popsection\n");

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

/* 256 bytes below its frame, which its call-frame information does not
   show. */
int __attribute__((noinline)) grow(int n)
{
    volatile char pad[8];
    pad[0] = (char)n;
    __asm__ volatile("sub sp, sp, #256\n\tadd sp, sp, #256" ::: "memory");
    return pad[0];
}

static int asked(const char *word)
{
    static char line[128];
    struct {
        char *buffer;
        int length;
    } block = {line, sizeof line - 1};
    return semihost(0x15, &block) == 0 && strstr(line, word) != NULL;  /* SYS_GET_CMDLINE */
}

int main(void)
{
    static char out[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    int sum = (int)strlen("own start-up");
    if (asked("grow"))
        sum += grow(3);
    printf("own start-up %d\n", sum);
    return 0;
}
