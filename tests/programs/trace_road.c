/* A newlib program for the trace collector's road: a global with known
   bytes that the collector reads, and enough work (printf through the C
   library) to wrap a small trace ring several times before it exits with 5. */
#include <stdio.h>

unsigned char marker[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

int main(void)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < sizeof marker; i++)
        sum += marker[i];
    printf("trace road %u\n", sum);
    return 5;
}
