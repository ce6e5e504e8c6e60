/* arm-flags: -O1 -g -mcpu=cortex-m3 -mthumb --specs=rdimon.specs */
/* An ARMv7-M program: its semihosting and start-up belong to the
 * microcontroller profile, which this simulator does not model; the run must
 * end with an error rather than run silently. */
#include <stdio.h>

int main(void)
{
    printf("m-profile\n");
    return 0;
}
