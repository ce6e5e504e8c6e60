/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -T @SRCDIR@/stack_after_bss.ld */
/* A program linked with stack_after_bss.ld, whose 64 KiB stack section
 * lies right after .bss, where newlib's heap starts: it takes blocks from
 * malloc, frees every other one, takes a larger one that reuses their
 * room, and frees the rest, each block checked; it says whether the heap
 * lay in the stack section. A few KiB of heap in all. Status 0 when every
 * block held what was written. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char _stack[];

static int holds(const unsigned char *p, size_t n, unsigned char v)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != v)
            return 0;
    return 1;
}

int main(void)
{
    unsigned char *blocks[8];
    int good = 1;
    for (int i = 0; i < 8; i++) {
        blocks[i] = malloc(200 + 50 * i);
        if (!blocks[i]) {
            printf("malloc failed\n");
            return 1;
        }
        memset(blocks[i], i + 1, 200 + 50 * i);
    }
    const int in_section = blocks[0] >= (unsigned char *)_stack;
    for (int i = 0; i < 8; i += 2) {
        good &= holds(blocks[i], 200 + 50 * i, i + 1);
        free(blocks[i]);
    }
    unsigned char *again = malloc(600);
    if (!again) {
        printf("malloc failed\n");
        return 1;
    }
    memset(again, 0x77, 600);
    good &= holds(again, 600, 0x77);
    free(again);
    for (int i = 1; i < 8; i += 2) {
        good &= holds(blocks[i], 200 + 50 * i, i + 1);
        free(blocks[i]);
    }
    printf("heap %s, %s .stack\n", good ? "ok" : "wrong", in_section ? "in" : "not in");
    return good ? 0 : 1;
}
