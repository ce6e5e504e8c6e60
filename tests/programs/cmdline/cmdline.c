/* What a program is given as its command line, twice: the words its C
 * library's start-up made of it (argc, the last word) and the whole line as
 * the program asks for it itself with a 64 KiB buffer. Prints
 *   crt N LAST
 *   own LENGTH RESULT
 *   LINE
 * and exits with 0. */
#include <stdio.h>
#include <string.h>
#include "semihost_call.h"

static char line[65536];

int main(int argc, char **argv)
{
    printf("crt %d %s\n", argc, argc > 1 ? argv[argc - 1] : "-");
    unsigned block[2] = {(unsigned)line, sizeof line};
    const int result = semihost(0x15, block);
    printf("own %u %d\n", block[1], result);
    printf("%s\n", line);
    return 0;
}
