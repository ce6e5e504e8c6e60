/* A program that never ends: only a time limit stops its run. */
#include <stdio.h>

int main(void)
{
    volatile unsigned n = 0;
    printf("looping\n");
    fflush(stdout);
    for (;;)
        n++;
    return 0;
}
