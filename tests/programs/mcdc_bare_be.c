/* arm-flags: -mbig-endian -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start */
/* The MC/DC sections of mcdc_sections.h on a big-endian target without a C
   library: every word of .qvmcdca and of the counter sections is stored
   most significant byte first. The decisions run as in the full run of
   mcdc_demo.c, then the program leaves through the semihosting exit call. */
#include "mcdc_sections.h"

static volatile int inputs[] = {0, 1, 1, 0, 1, 1};

void _start(void)
{
    both(inputs[0], inputs[1]);
    both(inputs[2], inputs[3]);
    both(inputs[4], inputs[5]);
    one(inputs[1]);
    one(inputs[0]);
    register unsigned reason __asm__("r0") = 0x18;     /* SYS_EXIT */
    register unsigned code __asm__("r1") = 0x20026;    /* application exit */
    __asm__ volatile("svc 0x123456" : : "r"(reason), "r"(code) : "memory");
    for (;;)
        ;
}
