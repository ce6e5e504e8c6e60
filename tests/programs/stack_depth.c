/* Recursion on the stack: with an argument N, N calls deep, each with a
 * frame of about 1 KB, then a checksum of what the frames held; without
 * one, without end, until the stack runs out. */
#include <stdio.h>
#include <stdlib.h>

static unsigned down(unsigned depth, unsigned limit)
{
    volatile unsigned char frame[1000];
    for (unsigned i = 0; i < sizeof frame; i += 100)
        frame[i] = (unsigned char)(depth + i);
    unsigned sum = limit == 0 || depth < limit ? down(depth + 1, limit) * 31 : 0;
    for (unsigned i = 0; i < sizeof frame; i += 100)
        sum += frame[i];
    return sum;
}

int main(int argc, char **argv)
{
    unsigned limit = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 0;
    printf("recursing\n");
    fflush(stdout);
    printf("checksum %u\n", down(0, limit));
    return 0;
}
