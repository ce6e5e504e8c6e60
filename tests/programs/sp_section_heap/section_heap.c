/* A program linked with stack_after_bss.ld, whose 64 KiB stack section
 * lies right after .bss, where newlib's malloc starts its heap: with a
 * stack pointer at the section's top the heap and the stack share it, as
 * they do on a board. It takes 40 blocks of 1000 bytes from malloc, fills
 * each, then checks them all, and prints how many it got and whether they
 * held what was written; status 0 when it got all 40 whole, else 2. With
 * the argument "deep" it first takes the whole heap, every byte written,
 * then recurses without end in frames of a few hundred bytes, down from
 * the stack its start-up gave it towards the heap. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../sp_room/deep.h"

#define BLOCKS 40
#define BLOCK_BYTES 1000

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "deep") == 0) {
        take_heap();
        printf("%u\n", descend(0));
    }
    unsigned char *blocks[BLOCKS];
    int got = 0;
    while (got < BLOCKS) {
        blocks[got] = malloc(BLOCK_BYTES);
        if (!blocks[got])
            break;
        memset(blocks[got], got + 1, BLOCK_BYTES);
        got++;
    }
    int whole = 1;
    for (int i = 0; i < got; i++)
        for (int j = 0; j < BLOCK_BYTES; j++)
            whole &= blocks[i][j] == (unsigned char)(i + 1);
    printf("%d of %d blocks, %s\n", got, BLOCKS, whole ? "whole" : "changed");
    return got == BLOCKS && whole ? 0 : 2;
}
