/* A program whose own fault handler diagnoses an undefined instruction
   and lets the interrupted code go on (wild_port.S). main counts while a
   timer's ticks (IRQs) come, until 12 have come, and prints one line with
   the faults its handler caught; exit status 0. Run it with a timer:

       ostrix -semihost -C "timer 20000 irq" prog.elf [wild]

   With the word "wild" (from the command line that semihosting gives),
   the fifth tick returns into heap_pool, a block of data that main has
   filled with a pattern that is an undefined instruction in ARM and in
   Thumb code alike (as a debugging allocator fills its free memory): the
   handler of the undefined instruction prints "fault: undefined
   instruction at 0x..." with that address and has main go on where the
   tick came, and main prints its line with 1 fault caught. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "../su_rtos/command_words.h"

extern void initialise_monitor_handles(void);
extern void irq_enable(void);
extern void irq_disable(void);

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

enum { TICKS = 12, WILD_TICK = 5, POOL_WORDS = 256, WILD_WORD = 16 };

/* UDF in ARM code; in Thumb code its first halfword (0xdefe) is UDF too. */
#define POISON 0xe7ffdefeu

static uint32_t heap_pool[POOL_WORDS] __attribute__((aligned(8)));
static volatile unsigned ticks, spins;
static volatile int wild, faults;
/* Where the tick that went wild had come, while that is not yet resumed. */
static volatile uint32_t resume_at;

/* The IRQ: given its return address (the interrupted instruction plus
   4); 0, or the one that the planted fault returns to instead. */
uint32_t tick_isr(uint32_t return_address)
{
    if (++ticks == WILD_TICK && wild) {
        resume_at = return_address - 4;
        return (uint32_t)&heap_pool[WILD_WORD] + 4;
    }
    return 0;
}

/* The undefined-instruction exception, raised at address: the diagnosis,
   and where the code goes on, which only the wild tick's leaves known. */
uint32_t fault_report(uint32_t address)
{
    printf("fault: undefined instruction at 0x%lx\n", (unsigned long)address);
    const uint32_t resume = resume_at;
    resume_at = 0;
    if (!resume) {
        printf("fault: nowhere to go on\n");
        exit(3);
    }
    ++faults;
    return resume;
}

int main(void)
{
    static char out[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    read_command_line();
    wild = asked("wild");
    for (int i = 0; i < POOL_WORDS; ++i)
        heap_pool[i] = POISON;
    irq_enable();
    while (ticks < TICKS)
        ++spins;
    irq_disable();
    printf("wild: %u ticks, %d fault%s caught\n", ticks, faults, faults == 1 ? "" : "s");
    return 0;
}
