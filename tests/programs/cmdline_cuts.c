/* Asks for its command line once with a buffer that holds it whole, to
 * learn its length L, then once for each argument with a buffer of L plus
 * that argument's number of bytes ("-1": one byte shorter than the line).
 * Prints the size and the length each of those calls gave, one call a
 * line, and exits with 0. */
#include <stdio.h>
#include <stdlib.h>

static char line[65536];

static int semihost(int op, void *block)
{
    register int r0 __asm__("r0") = op;
    register void *r1 __asm__("r1") = block;
#if defined(__thumb__)
    __asm__ volatile("svc 0xab" : "+r"(r0) : "r"(r1) : "memory");
#else
    __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
#endif
    return r0;
}

int main(int argc, char **argv)
{
    unsigned whole[2] = {(unsigned)line, sizeof line};
    semihost(0x15, whole);
    for (int i = 1; i < argc; i++) {
        unsigned block[2] = {(unsigned)line, whole[1] + atoi(argv[i])};
        semihost(0x15, block);
        printf("%d %u\n", (int)(whole[1] + atoi(argv[i])), block[1]);
    }
    return 0;
}
