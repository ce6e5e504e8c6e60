/* arm-flags: -O1 -g -mcpu=cortex-m3 -mthumb --specs=rdimon.specs */
/* The microcontroller profile's special registers, as a critical section
 * and a priority mask use them: PRIMASK, BASEPRI and FAULTMASK each hold
 * what MSR wrote and MRS reads it back, without touching the program
 * status (the flags set before survive, also an MSR of the read-only
 * IPSR, EPSR and IEPSR). Prints each value; exits 0 when all hold, 1
 * otherwise. */
#include <stdio.h>

#define WRITE(reg, v) __asm__ volatile("msr " #reg ", %0" : : "r"(v) : "memory")
#define READ(reg, v) __asm__ volatile("mrs %0, " #reg : "=r"(v))

int main(void)
{
    unsigned primask, basepri, faultmask, apsr;
    int bad = 0;

    WRITE(primask, 1u);
    WRITE(basepri, 0x40u);
    WRITE(faultmask, 1u);
    /* N and C set, Z and V clear, then read back through APSR, past MSRs
       of the exception number and execution state, which are read-only. */
    __asm__ volatile("mov r1, #0x7F000000\n\tadd r1, r1, #0x1F\n\t"
                     "movs r0, #0\n\tsubs r0, r0, #1\n\t"
                     "msr ipsr, r1\n\tmsr epsr, r1\n\tmsr iepsr, r1\n\tmrs %0, apsr"
                     : "=r"(apsr) : : "r0", "r1", "cc");
    READ(primask, primask);
    READ(basepri, basepri);
    READ(faultmask, faultmask);
    printf("primask %u basepri 0x%x faultmask %u flags 0x%x\n", primask, basepri, faultmask,
           apsr >> 28);
    bad |= primask != 1 || basepri != 0x40 || faultmask != 1 || apsr >> 28 != 0x8;

    WRITE(primask, 0u);
    WRITE(basepri, 0u);
    WRITE(faultmask, 0u);
    READ(primask, primask);
    READ(basepri, basepri);
    READ(faultmask, faultmask);
    printf("primask %u basepri 0x%x faultmask %u\n", primask, basepri, faultmask);
    bad |= primask != 0 || basepri != 0 || faultmask != 0;
    puts(bad ? "FAIL" : "PASS");
    return bad;
}
