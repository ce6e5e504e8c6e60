/* arm-flags: -O1 -g -mthumb -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard --specs=rdimon.specs */
// A hard-float program for the Cortex-M4F: its doubles pass through the
// D registers as the calling convention has them (moves between core and
// D registers, loads of D registers), which FPv4-SP has, and are computed
// by the library in core registers. Then one
// double-precision addition in inline assembly, which FPv4-SP lacks: the
// run ends there, through the undefined-instruction exception.
#include <stdio.h>

__attribute__((noinline)) double scaled(double x, double y)
{
    return x * y + 0.5;
}

int main(void)
{
    volatile double a = 1.5;
    volatile double b = 2.25;
    printf("transfers %d\n", (int)(scaled(a, b) * 1000));
    fflush(stdout);
    double sum;
    __asm__ volatile(".fpu vfpv4\n\t"
                     "vmov d1, %Q1, %R1\n\t"
                     "vmov d2, %Q2, %R2\n\t"
                     "vadd.f64 d0, d1, d2\n\t"
                     "vmov %Q0, %R0, d0\n\t"
                     ".fpu fpv4-sp-d16"
                     : "=r"(sum)
                     : "r"(a), "r"(b)
                     : "d0", "d1", "d2");
    printf("vadd.f64 gave %d\n", (int)(sum * 1000));
    return 0;
}
