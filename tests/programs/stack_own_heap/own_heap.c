/* A program with a start-up of its own (own_start/start.c), as firmware
 * has: _start sets the stack pointer to the top of the 64 KiB .stack
 * section that stack_after_bss.ld puts right after .bss and calls main
 * through no library start-up. newlib's malloc takes memory from the end of .bss (its
 * "end") up to the stack pointer of the moment, so the heap lies in the
 * .stack section below the stack, in memory the stack never reached. Each
 * of 64 rounds takes 16 blocks from malloc, fills them, checks and frees
 * every other one, then the rest; printf, whose buffer is taken from the
 * heap too, says what the blocks held and whether the heap lay in the
 * stack section. A few KiB of heap in all. Status 0 when every block held
 * what was written. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char _stack[], __stack_top[];

static int holds(const unsigned char *p, size_t n, unsigned char v)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != v)
            return 0;
    return 1;
}

static size_t block_size(int i, int round)
{
    return 24 + 40 * (size_t)((i + round) % 16);
}

int main(void)
{
    unsigned char *blocks[16];
    int good = 1, in_section = 1;
    unsigned long sum = 0;
    for (int round = 0; round < 64; round++) {
        for (int i = 0; i < 16; i++) {
            const size_t n = block_size(i, round);
            blocks[i] = malloc(n);
            if (!blocks[i]) {
                printf("malloc failed\n");
                return 1;
            }
            in_section &= blocks[i] >= (unsigned char *)_stack &&
                          blocks[i] + n <= (unsigned char *)__stack_top;
            memset(blocks[i], i + round, n);
        }
        for (int i = 0; i < 16; i += 2) {
            good &= holds(blocks[i], block_size(i, round), (unsigned char)(i + round));
            free(blocks[i]);
        }
        for (int i = 1; i < 16; i += 2) {
            const size_t n = block_size(i, round);
            good &= holds(blocks[i], n, (unsigned char)(i + round));
            sum += blocks[i][n / 2];
            free(blocks[i]);
        }
    }
    printf("heap %s, %s .stack, sum %lu\n", good ? "ok" : "wrong", in_section ? "in" : "not in",
           sum);
    return good ? 0 : 1;
}
