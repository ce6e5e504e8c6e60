/* A program with a table of 8 KiB in .data and a block from malloc, for
 * the room an initial stack pointer leaves: it prints whether the table
 * still holds what the program was linked with, and whether malloc gave
 * it memory, and ends with 0 when the table is whole, else 1. With the
 * argument "deep" it first takes the whole heap, every byte written, then
 * recurses without end in frames of a few hundred bytes, from the stack
 * its start-up gave it down towards the heap and the table. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "deep.h"

#define TABLE_WORDS 2048
#define TABLE_WORD 0x9E3779B9u

/* Not static: a table nothing writes would go with the constants. */
unsigned table[TABLE_WORDS] = {[0 ... TABLE_WORDS - 1] = TABLE_WORD};

static unsigned mix(unsigned sum, unsigned word, unsigned i)
{
    return sum * 31 + (word ^ i);
}

static int table_whole(void)
{
    unsigned sum = 0, want = 0;
    for (unsigned i = 0; i < TABLE_WORDS; ++i) {
        sum = mix(sum, table[i], i);
        want = mix(want, TABLE_WORD, i);
    }
    return sum == want;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "deep") == 0) {
        take_heap();
        printf("%u\n", descend(0));
    }
    printf("table %s\n", table_whole() ? "whole" : "changed");
    unsigned char *block = malloc(2048);
    if (block) {
        memset(block, 0xa5, 2048);
        unsigned sum = 0;
        for (unsigned i = 0; i < 2048; ++i)
            sum += block[i];
        printf("heap %s\n", sum == 2048u * 0xa5 ? "ok" : "wrong");
        free(block);
    } else {
        printf("heap none\n");
    }
    return table_whole() ? 0 : 1;
}
