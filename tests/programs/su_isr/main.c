/* Firmware whose assembler IRQ handler (start.S) asks c_irq at every
   timer tick whether a switch is due, every third tick, and calls
   switch_context when it is. main works on, calling a function over and
   over, until the fifth switch. Run it with a timer:

       ostrix -semihost -C "timer 20000 irq" prog.elf

   Prints the switches and the ticks they took, and exits with 0. */
#include <stdio.h>

extern void initialise_monitor_handles(void);
extern void enable_interrupts(void);
extern void disable_interrupts(void);

static volatile int ticks, switches, ticks_at_fifth;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

int c_irq(void)
{
    ++ticks;
    return ticks % 3 == 0;
}

void switch_context(void)
{
    if (++switches == 5)
        ticks_at_fifth = ticks;
}

int __attribute__((noinline)) work(int n)
{
    volatile int sum = 0;
    for (int k = 0; k < n; ++k)
        sum += k;
    return sum;
}

int main(void)
{
    static char out[128];
    initialise_monitor_handles();
    setvbuf(stdout, out, _IOLBF, sizeof out);
    enable_interrupts();
    int sum = 0;
    for (long round = 0; switches < 5 && round < 10000000; ++round)
        sum += work(10);
    disable_interrupts();
    printf("switches %d after %d ticks%s\n", switches, ticks_at_fifth, sum > 0 ? "" : " without work");
    return 0;
}
