/* arm-flags: -O1 -g -march=armv7-a -mthumb --specs=rdimon.specs */
/* A Thumb-2 program: runs on an ARMv7-A model, and ends with an error on a
 * processor without Thumb-2. */
#include <stdio.h>

int main(void)
{
    volatile unsigned x = 0x12345678;
    printf("thumb2 %x\n", (x >> 4) | (x << 28));
    return 0;
}
