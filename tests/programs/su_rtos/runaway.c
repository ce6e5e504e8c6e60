/* A recursion without end (descend), on a stack that the program's own
   start-up (runaway_start.S) sets far above everything else: in main, on
   the Supervisor stack at 0xF0000000 ("main"), in the handler of a timer's
   first IRQ, on the IRQ stack at 0xE0000000 ("irq"), or in a task that
   main enters by an exception return, in System mode on a stack at
   0xD0000000 ("task"), as the command line that semihosting gives says.
   Each goes down until the run ends, at the simulator's memory ceiling:

       ostrix -semihost -memory_ceiling 64 -C "timer 20000 irq" prog.elf main|irq|task

   Without one of the words it prints how to run it and exits with 2. */
#include <stdio.h>

#include "command_words.h"

extern void initialise_monitor_handles(void);
extern void enable_interrupts(void);
extern void enter_task(void (*function)(void), unsigned top) __attribute__((noreturn));

/* A depth that descend never reaches. */
static volatile int bottom = -1;
static volatile int irq_recursion;

/* newlib's exit runs these, which its own start-up files would give. */
void _init(void) {}
void _fini(void) {}

int __attribute__((noinline)) descend(int n)
{
    volatile int here = n;
    return n == bottom ? here : here + descend(n + 1);
}

void c_irq(void)
{
    if (irq_recursion)
        descend(0);
}

static void task(void)
{
    descend(0);
    for (;;)
        ;
}

int main(void)
{
    initialise_monitor_handles();
    read_command_line();
    if (asked("main"))
        return descend(0);
    if (asked("irq")) {
        irq_recursion = 1;
        enable_interrupts();
        for (;;)
            ;
    }
    if (asked("task"))
        enter_task(task, 0xD0000000u);
    printf("usage: runaway main|irq|task\n");
    return 2;
}
