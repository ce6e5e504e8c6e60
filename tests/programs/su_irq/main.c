/* Firmware that takes interrupts while it works (start.S has its vectors
   and handlers): main recurses in work, as deep as its bound of 6 (see
   irq.bounds), over and over while a timer's IRQs come; each IRQ calls
   irq_work, bounded at 3. main also calls its own SVC handler and runs one
   undefined instruction, which the handler steps over. Run it with a timer:

       ostrix -semihost -C "timer 20000 irq" [-C "timer 3000 fiq"] prog.elf [words]

   Words (from the command line that semihosting gives): "nest" has the
   IRQ handler enable interrupts again on the interrupted stack and spin,
   so that another IRQ comes inside it; "deep" makes main's recursion one
   level deeper than its bound once, "irqdeep" irq_work's; "grow" has
   main's callee grow lower the stack past its frame behind the compiler's
   back, "irqgrow" the IRQ handler's. Prints one line (whether IRQs came,
   nested, and came with an FIQ inside) and exits with 0. */
#include <stdio.h>
#include <string.h>

#include "../cmdline/semihost_call.h"

extern void initialise_monitor_handles(void);

/* Read by the IRQ handler: whether it lets another interrupt in. */
volatile int irq_nesting;

static volatile int ticks, nested, fiqs, fiqs_in_irq, undefs, in_irq, spins, irq_depth = 3, grow_once;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

int __attribute__((noinline)) work(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + work(n - 1);
}

int __attribute__((noinline)) irq_work(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + irq_work(n - 1);
}

/* 256 bytes below its frame, which its call-frame information does not
   show. */
int __attribute__((noinline)) grow(int n)
{
    volatile char pad[8];
    pad[0] = (char)n;
    __asm__ volatile("sub sp, sp, #256\n\tadd sp, sp, #256" ::: "memory");
    return pad[0];
}

void c_irq(void)
{
    ++ticks;
    if (in_irq)
        ++nested;
    ++in_irq;
    irq_work(irq_depth);
    irq_depth = 3;
    if (grow_once) {
        grow_once = 0;
        grow(1);
    }
    /* Long enough for the FIQ timer to come inside; with nesting, the
       first two long enough for the next IRQ too. */
    const int longer = irq_nesting && in_irq == 1 && spins < 2;
    for (volatile int i = 0; i < (longer ? 4000 : 300); ++i)
        ;
    spins += longer;
    --in_irq;
}

void c_fiq(void)
{
    ++fiqs;
    if (in_irq)
        ++fiqs_in_irq;
}

int c_svc(int x)
{
    return 2 * x + 1;
}

void c_undef(void)
{
    ++undefs;
}

static int own_svc(int x)
{
    register int r0 __asm__("r0") = x;
    __asm__ volatile("svc 1" : "+r"(r0) : : "memory");
    return r0;
}

static void undefined_instruction(void)
{
#if defined(__thumb__)
    __asm__ volatile(".inst.n 0xde01" ::: "memory");
#else
    __asm__ volatile(".inst 0xe7f001f1" ::: "memory");
#endif
}

/* start.S: IRQ and FIQ enabled (ARM code, which the Thumb of ARMv4T
   needs for it). */
extern void enable_interrupts(void);

static char line[128];

/* Whether the command line has the word. */
static int asked(const char *word)
{
    const size_t n = strlen(word);
    for (const char *at = strstr(line, word); at; at = strstr(at + 1, word))
        if ((at == line || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0'))
            return 1;
    return 0;
}

int main(void)
{
    static char out[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    struct {
        char *buffer;
        int length;
    } block = {line, sizeof line - 1};
    if (semihost(0x15, &block) != 0) /* SYS_GET_CMDLINE */
        line[0] = '\0';
    irq_nesting = asked("nest");
    if (asked("irqdeep"))
        irq_depth = 4;
    grow_once = asked("irqgrow");
    enable_interrupts();
    int sum = 0;
    for (int round = 0; round < 300; ++round)
        sum += work(6);
    if (asked("deep"))
        sum += work(7);
    if (asked("grow"))
        sum += grow(2);
    sum += own_svc(20);
    undefined_instruction();
    sum += undefs;
    printf("sum %d irqs %s nested %s fiq-in-irq %s\n", sum, ticks > 0 ? "yes" : "no", nested > 0 ? "yes" : "no",
           fiqs_in_irq > 0 ? "yes" : "no");
    return 0;
}
