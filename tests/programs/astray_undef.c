/* The permanently undefined word in main: with no vector table of the
 * program's own, the undefined-instruction exception leads nowhere and the
 * run must end saying so. */
#include <stdio.h>

int main(void)
{
    printf("before\n");
    fflush(stdout);
    __asm__ volatile(".word 0xe7f000f0");
    printf("after\n");
    return 0;
}
