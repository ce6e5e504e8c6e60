/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs -nostartfiles -T @SRCDIR@/rom_vectors_m3.ld */
/* Cortex-M3 firmware laid out as rom_vectors_m3.c is (rom_vectors_m3.ld):
 * address 0 holds the table of addresses of the microcontroller profile,
 * the initial stack pointer, then the handlers' Thumb addresses, and code
 * follows it. The simulator's models take exceptions at the vectors as
 * code, so that no exception here may reach a handler. The program's word
 * (its command line's last, asked of the host) says which exception it
 * takes:
 *   pointer  a call through a function pointer with bit 0 clear, whose
 *            first instruction raises the undefined-instruction exception
 *            in ARM state
 *   udf      an undefined Thumb instruction
 *   irq      none of its own: it waits with interrupts enabled for the
 *            timer (-C "timer N irq")
 *   branch   writes a Thumb branch to its own handler at the
 *            undefined-instruction vector first, then raises that
 *            exception; the handler then raises the software interrupt,
 *            whose vector still holds the table's address
 * It prints the word and address of the instruction that raises the
 * exception the simulator is to report ("waiting" for irq), and would
 * print "went on" after it, "handler" from a handler the table names, and
 * "no such way" for another word. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char _estack[], __data_load[], __data_start[], __data_end[];
extern char __bss_start__[], __bss_end__[];
extern char udf_site[], svc_site[];
void initialise_monitor_handles(void);
void __libc_init_array(void);
void Reset_Handler(void);
void branch_handler(void);

void _init(void) {}
void _fini(void) {}

static void Default_Handler(void)
{
    printf("handler\n");
    exit(3);
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))_estack, Reset_Handler,   Default_Handler, Default_Handler,
    Default_Handler,         Default_Handler, Default_Handler, 0,
    0,                       0,               0,               Default_Handler,
    Default_Handler,         0,               Default_Handler, Default_Handler,
};

/* Its first instruction, read in ARM state, is undefined there. */
__attribute__((noinline)) void thumb_function(void)
{
    __asm__ volatile("");
}

__attribute__((noinline)) static void raise_udf(void)
{
    __asm__ volatile(".global udf_site\nudf_site: udf #1");
}

/* The branch's handler: the undefined-instruction mode has a stack of its
   own, which nothing set. */
unsigned long long handler_stack[128];

void c_branch_handler(void)
{
    printf("branch handler reached\n");
    printf("raised by 0x%x at 0x%x\n", *(volatile unsigned short *)svc_site,
           (unsigned)svc_site & ~1u);
    fflush(stdout);
    __asm__ volatile(".global svc_site\nsvc_site: svc #1");
    printf("went on\n");
    exit(1);
}

__attribute__((naked)) void branch_handler(void)
{
    __asm__ volatile("movw r0, #:lower16:handler_stack + 1024\n"
                     "movt r0, #:upper16:handler_stack + 1024\n"
                     "mov sp, r0\n"
                     "b c_branch_handler\n");
}

/* A 32-bit Thumb B.W at `from` to `to`, written as two halfwords. */
static void write_branch(unsigned from, unsigned to)
{
    const int offset = (int)(to - (from + 4));
    const unsigned s = (offset >> 24) & 1, i1 = (offset >> 23) & 1, i2 = (offset >> 22) & 1;
    volatile unsigned short *at = (volatile unsigned short *)from;
    at[0] = (unsigned short)(0xF000 | s << 10 | ((offset >> 12) & 0x3FF));
    at[1] = (unsigned short)(0x9000 | (~(i1 ^ s) & 1) << 13 | (~(i2 ^ s) & 1) << 11 |
                             ((offset >> 1) & 0x7FF));
}

static int semihost(int op, void *block)
{
    register int r0 __asm__("r0") = op;
    register void *r1 __asm__("r1") = block;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

/* The last word of the command line (SYS_GET_CMDLINE). */
static const char *program_word(void)
{
    static char line[256];
    struct {
        char *buffer;
        int length;
    } block = {line, sizeof line - 1};
    if (semihost(0x15, &block) != 0)
        return "";
    /* The host may end the line with a space. */
    while (block.length > 0 && line[block.length - 1] == ' ')
        block.length--;
    line[block.length] = 0;
    const char *last = strrchr(line, ' ');
    return last ? last + 1 : line;
}

static int run(const char *word)
{
    if (strcmp(word, "pointer") == 0) {
        const unsigned target = (unsigned)thumb_function & ~1u;
        printf("raised by 0x%x at 0x%x\n", *(volatile unsigned *)target, target);
        fflush(stdout);
        ((void (*)(void))target)();
    } else if (strcmp(word, "udf") == 0) {
        printf("raised by 0x%x at 0x%x\n", *(volatile unsigned short *)udf_site,
               (unsigned)udf_site & ~1u);
        fflush(stdout);
        raise_udf();
    } else if (strcmp(word, "irq") == 0) {
        printf("waiting\n");
        fflush(stdout);
        __asm__ volatile("cpsie i");
        for (volatile unsigned n = 0; n < 100000000; n++)
            ;
    } else if (strcmp(word, "branch") == 0) {
        write_branch(4, (unsigned)branch_handler & ~1u);
        raise_udf();
    } else {
        printf("no such way\n");
        return 2;
    }
    printf("went on\n");
    return 1;
}

/* Interrupts wait for the program, as in most start-ups. */
void Reset_Handler(void)
{
    __asm__ volatile("cpsid i");
    memcpy(__data_start, __data_load, (size_t)(__data_end - __data_start));
    memset(__bss_start__, 0, (size_t)(__bss_end__ - __bss_start__));
    initialise_monitor_handles();
    __libc_init_array();
    exit(run(program_word()));
}
