/* A program whose .bss ends close below the section ".stack" that the
 * toolchain's default linker script places at 0x80000, where it keeps a
 * scratch array: it sums the array, then takes a block from malloc that
 * runs from the end of .bss on over the section, fills it and reads it
 * back. main runs on the stack its start-up was given, far above. Status 0
 * when the block holds what was written. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK (64u << 10)

/* Ends .bss in the last page below 0x80000. */
char filler[0x69800];
unsigned scratch[1024] __attribute__((section(".stack")));

int main(void)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < 1024; i++)
        scratch[i] = i;
    for (unsigned i = 0; i < 1024; i++)
        sum += scratch[i];
    unsigned char *block = malloc(BLOCK);
    if (!block) {
        printf("scratch %u, heap none\n", sum);
        return 1;
    }
    memset(block, 0x5a, BLOCK);
    unsigned long total = 0;
    for (unsigned i = 0; i < BLOCK; i += 64)
        total += block[i];
    const int over = block < (unsigned char *)scratch && block + BLOCK > (unsigned char *)scratch;
    printf("scratch %u, heap %s, %s .stack\n", sum, total == 0x5aul * (BLOCK / 64) ? "ok" : "wrong",
           over ? "over" : "not over");
    free(block);
    return total == 0x5aul * (BLOCK / 64) ? 0 : 1;
}
