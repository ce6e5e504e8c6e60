/* Tasks on the cooperative scheduler of coop.h, which main runs and which
   returns into main once every task has ended: a counter yields 50 times;
   a walker recurses in walk, as deep as its bound of 5 (see app.bounds),
   20 times, yielding between; a filler sums a small table 10 times on a
   stack of 64 words. main prints one line after the scheduler returned
   and exits with 0:

       ostrix -semihost prog.elf [fill]

   With the word "fill" (from the command line that semihosting gives),
   the filler fills a table of 96 words once, more than its stack holds
   (a planted fault; the memory below its stack is a block that main
   takes for it). The output is the same. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../cmdline/semihost_call.h"
#include "coop.h"

extern void initialise_monitor_handles(void);

/* WORKLOAD multiplies the work below (1 unless the build defines it):
   the benchmark of the validation's cost raises it for a long run. */
#ifndef WORKLOAD
#define WORKLOAD 1
#endif

enum { COUNTS = 50 * WORKLOAD, WALKS = 20 * WORKLOAD, FILLS = 10 * WORKLOAD };

static volatile int counted, walked, filled, fill_once;

int __attribute__((noinline)) walk(int n)
{
    volatile int here = n;
    return n <= 1 ? here : here + walk(n - 1);
}

/* 95 from a table of 96 words. */
int __attribute__((noinline)) fill_table(int seed)
{
    volatile int table[96];
    for (int i = 0; i < 96; ++i)
        table[i] = seed + i;
    return table[95] - table[0];
}

/* 3 from a table of 4 words. */
int __attribute__((noinline)) sum_small(int seed)
{
    volatile int table[4];
    for (int i = 0; i < 4; ++i)
        table[i] = seed + i;
    return table[3] - table[0];
}

static void counter(void)
{
    for (int i = 0; i < COUNTS; ++i) {
        ++counted;
        coop_yield();
    }
    coop_exit();
}

static void walker(void)
{
    for (int i = 0; i < WALKS; ++i) {
        walked += walk(5);
        coop_yield();
    }
    coop_exit();
}

static void filler(void)
{
    for (int i = 0; i < FILLS; ++i) {
        if (fill_once) {
            fill_once = 0;
            filled += fill_table(i) - 92;
        } else {
            filled += sum_small(i);
        }
        coop_yield();
    }
    coop_exit();
}

int main(void)
{
    static char line[128];
    initialise_monitor_handles();
    struct {
        char *buffer;
        int length;
    } block = {line, sizeof line - 1};
    fill_once = semihost(0x15, &block) == 0 && strstr(line, " fill") != NULL;
    /* What the filler's table runs into below its stack. */
    if (!coop_create(counter, 64) || !coop_create(walker, 64) || (fill_once && !malloc(512)) ||
        !coop_create(filler, 64)) {
        printf("out of memory\n");
        return 2;
    }
    coop_run();
    printf("coop: counted %d, walked %d, filled %d\n", counted, walked, filled);
    return 0;
}
