/* arm-flags: -O1 -g -mcpu=cortex-m3 -mthumb --specs=rdimon.specs */
/* The microcontroller profile's special registers, as a critical section
 * and a priority mask use them: PRIMASK, BASEPRI and FAULTMASK each hold
 * what MSR wrote and MRS reads it back, without touching the program
 * status (the flags set before survive, also an MSR of the read-only
 * IPSR, EPSR and IEPSR). Each keeps the bits the processor has
 * (PRIMASK and FAULTMASK 1, BASEPRI 8, CONTROL 2 and FPCA with a
 * floating-point unit: the bit written here), BASEPRI_MAX writes only
 * where it raises the mask, and MSP and PSP are stack pointers: MSP the one
 * the program runs on. Prints each value; exits 0 when all hold, 1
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

    /* Widths: all ones (all but nPRIV and SPSEL for CONTROL). */
    unsigned control;
    WRITE(primask, 0xFFFFFFFFu);
    WRITE(faultmask, 0xFFFFFFFFu);
    WRITE(basepri, 0x12345u);
    WRITE(control, 0xFFFFFFFCu);
    READ(primask, primask);
    READ(faultmask, faultmask);
    READ(basepri, basepri);
    READ(control, control);
    WRITE(primask, 0u);
    WRITE(faultmask, 0u);
    WRITE(control, 0u);
    printf("widths: primask %u faultmask %u basepri 0x%x control 0x%x\n", primask, faultmask,
           basepri, control);
    bad |= primask != 1 || faultmask != 1 || basepri != 0x45 || (control != 0 && control != 4);

    /* BASEPRI_MAX over 0x40: not 0x80, nor 0; 0x20; then over 0: 0x80. */
    unsigned max[4];
    WRITE(basepri, 0x40u);
    WRITE(basepri_max, 0x80u);
    READ(basepri, max[0]);
    WRITE(basepri_max, 0u);
    READ(basepri, max[1]);
    WRITE(basepri_max, 0x20u);
    READ(basepri_max, max[2]);
    WRITE(basepri, 0u);
    WRITE(basepri_max, 0x80u);
    READ(basepri, max[3]);
    WRITE(basepri, 0u);
    printf("basepri_max: 0x%x 0x%x 0x%x 0x%x\n", max[0], max[1], max[2], max[3]);
    bad |= max[0] != 0x40 || max[1] != 0x40 || max[2] != 0x20 || max[3] != 0x80;

    /* MSP is the stack pointer: read, and moved 64 bytes down and back. */
    unsigned msp, sp, moved, psp;
    __asm__ volatile("mrs %0, msp\n\tmov %1, sp" : "=r"(msp), "=r"(sp));
    __asm__ volatile("mov r2, sp\n\tsub r3, r2, #64\n\tmsr msp, r3\n\t"
                     "mov %0, sp\n\tmsr msp, r2\n\tsub %0, r2, %0"
                     : "=r"(moved) : : "r2", "r3", "memory");
    WRITE(psp, 0x20001000u);
    READ(psp, psp);
    printf("msp is sp: %s, msr msp moves it: %s, psp 0x%x\n", msp == sp ? "yes" : "no",
           moved == 64 ? "yes" : "no", psp);
    bad |= msp != sp || moved != 64 || psp != 0x20001000u;
    puts(bad ? "FAIL" : "PASS");
    return bad;
}
