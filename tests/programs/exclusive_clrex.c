/* arm-flags: -O1 -g -marm -march=armv7-a -mfloat-abi=soft --specs=rdimon.specs */
/* The local exclusive monitor: a load-exclusive and store-exclusive pair
 * succeeds (status 0) and stores; CLREX between them makes the store fail
 * (status 1) and leaves memory alone; a store-exclusive with no
 * load-exclusive before it fails too. Prints each status and the word. */
#include <stdint.h>
#include <stdio.h>

static volatile uint32_t word = 41;

static uint32_t pair(uint32_t value, int clear)
{
    uint32_t status, old;
    if (clear)
        __asm__ volatile("ldrex %1, [%2]\n\tclrex\n\tstrex %0, %3, [%2]"
                         : "=&r"(status), "=&r"(old)
                         : "r"(&word), "r"(value)
                         : "memory");
    else
        __asm__ volatile("ldrex %1, [%2]\n\tstrex %0, %3, [%2]"
                         : "=&r"(status), "=&r"(old)
                         : "r"(&word), "r"(value)
                         : "memory");
    return status;
}

static uint32_t lone_store(uint32_t value)
{
    uint32_t status;
    __asm__ volatile("clrex\n\tstrex %0, %2, [%1]" : "=&r"(status) : "r"(&word), "r"(value) : "memory");
    return status;
}

int main(void)
{
    uint32_t s = pair(42, 0);
    printf("ldrex/strex: status %u, word %u\n", (unsigned)s, (unsigned)word);
    s = pair(99, 1);
    printf("ldrex/clrex/strex: status %u, word %u\n", (unsigned)s, (unsigned)word);
    s = lone_store(7);
    printf("strex alone: status %u, word %u\n", (unsigned)s, (unsigned)word);
    return s == 1 && word == 42 ? 0 : 1;
}
