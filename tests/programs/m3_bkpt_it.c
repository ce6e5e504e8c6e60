/* arm-flags: -O1 -g -mcpu=cortex-m3 -mthumb --specs=rdimon.specs */
/* BKPT runs whatever the condition of the IT block it stands in: the
 * semihosting call BKPT 0xAB in the slot whose condition fails writes its
 * line all the same (-semihost -cpu=cortexm3), before main's own. */
#include <stdio.h>

static const char message[] = "written by the BKPT in the IT block's failing slot\n";

int main(void)
{
    register unsigned call __asm__("r0") = 4; /* SYS_WRITE0 */
    register const char *text __asm__("r1") = message;
    unsigned first_slot = 0;
    /* Z set: the first slot (EQ) runs, the second (NE) fails. */
    __asm__ volatile("cmp r0, r0\n\t"
                     "ite eq\n\t"
                     "moveq %0, #1\n\t"
                     "bkpt 0xab\n\t"
                     : "+l"(first_slot), "+r"(call)
                     : "r"(text)
                     : "cc", "memory");
    printf("the IT block's first slot ran: %u\n", first_slot);
    return 0;
}
