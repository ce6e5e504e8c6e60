/* Asks for its command line once with a buffer that holds it whole, to
 * learn its length L, then once for each argument with a buffer of L plus
 * that argument's number of bytes ("-1": one byte shorter than the line).
 * Prints the size and the length each of those calls gave, one call a
 * line, and exits with 0. */
#include <stdio.h>
#include <stdlib.h>
#include "cmdline/semihost_call.h"

static char line[65536];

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
