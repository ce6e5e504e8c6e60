/* arm-flags: -O1 -g -mcpu=cortex-m3 -mthumb --specs=rdimon.specs */
/* An ARMv7-M program: its newlib start-up and C library call the host with
 * BKPT 0xAB, the microcontroller profile's semihosting call. It runs with
 * -semihost on a processor that runs Thumb code only (-cpu=cortexm3); on one
 * that runs ARM code too the breakpoint stays one, and the run ends with an
 * error at the first call. */
#include <stdio.h>

int main(void)
{
    printf("m-profile\n");
    return 0;
}
