/* arm-flags: -O1 -g -marm -march=armv7-a -mfloat-abi=soft --specs=rdimon.specs */
/* SETEND changes the byte order of data accesses only: between SETEND BE
 * and SETEND LE a word load of a little-endian constant reads its bytes
 * swapped, a halfword load and a word store too, while the instructions
 * themselves still run as they were built. Prints what it read. */
#include <stdint.h>
#include <stdio.h>

static volatile uint32_t constant = 0x11223344;
static volatile uint32_t stored;

int main(void)
{
    uint32_t word, half, swapped_ok;
    __asm__ volatile("setend be\n\t"
                     "ldr %0, [%3]\n\t"
                     "ldrh %1, [%3]\n\t"
                     "str %0, [%4]\n\t"
                     "rev %2, %0\n\t"
                     "setend le\n\t"
                     : "=&r"(word), "=&r"(half), "=&r"(swapped_ok)
                     : "r"(&constant), "r"(&stored)
                     : "memory");
    printf("word read big-endian: 0x%08x\n", (unsigned)word);
    printf("halfword read big-endian: 0x%04x\n", (unsigned)half);
    printf("word stored big-endian, read little-endian: 0x%08x\n", (unsigned)stored);
    printf("byte-swapped value matches: %s\n", swapped_ok == constant ? "yes" : "no");
    return word == 0x44332211 && half == 0x4433 && stored == 0x11223344 ? 0 : 1;
}
