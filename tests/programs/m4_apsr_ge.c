/* arm-flags: -O1 -g -mcpu=cortex-m4 -mthumb -mfloat-abi=soft --specs=rdimon.specs */
/* The GE flags of the Cortex-M4's DSP instructions in the application
 * status: MRS of APSR and xPSR reads them; MSR writes the flags and Q
 * (APSR_nzcvq), the GE flags (APSR_g) or both (APSR_nzcvqg), each leaving
 * the others as they were. SEL shows the GE flags as the processor holds
 * them (read before a call, as the C library's string functions use the
 * GE flags too). Prints each value; exits 0 when all hold, 1 otherwise. */
#include <stdio.h>

static unsigned set_ge_all(void)
{
    unsigned out;
    __asm__ volatile("mov r0, #0x01010101\n\tsadd8 r1, r0, r0\n\tmrs %0, apsr"
                     : "=r"(out) : : "r0", "r1", "cc");
    return out;
}

/* What SEL picks with GE as it stands: all ones where a GE flag is set. */
static unsigned ge_mask(void)
{
    unsigned out;
    __asm__ volatile("mvn r0, #0\n\tmov r1, #0\n\tsel %0, r0, r1" : "=r"(out) : : "r0", "r1");
    return out;
}

int main(void)
{
    unsigned apsr, xpsr, after, sel;
    int bad = 0;

    apsr = set_ge_all();
    __asm__ volatile("mrs %0, xpsr" : "=r"(xpsr));
    printf("apsr GE 0x%x xpsr GE 0x%x\n", (apsr >> 16) & 0xF, (xpsr >> 16) & 0xF);
    bad |= ((apsr >> 16) & 0xF) != 0xF || ((xpsr >> 16) & 0xF) != 0xF;

    /* APSR_g: GE cleared, N and C (set here) kept. */
    set_ge_all();
    __asm__ volatile("mov r0, #0\n\tmovs r1, #0\n\tsubs r1, r1, #1\n\tmsr apsr_g, r0\n\t"
                     "mrs %0, apsr"
                     : "=r"(after) : : "r0", "r1", "cc");
    sel = ge_mask();
    printf("after apsr_g: flags 0x%x sel 0x%08x\n", after >> 28, sel);
    bad |= after >> 28 != 0x8 || sel != 0;

    /* APSR_nzcvq: the flags written, GE kept. */
    set_ge_all();
    __asm__ volatile("mov r0, #0x60000000\n\tmsr apsr_nzcvq, r0\n\tmrs %0, apsr"
                     : "=r"(after) : : "r0", "cc");
    sel = ge_mask();
    printf("after apsr_nzcvq: flags 0x%x sel 0x%08x\n", after >> 28, sel);
    bad |= after >> 28 != 0x6 || sel != 0xFFFFFFFF;

    /* APSR_nzcvqg: both. */
    set_ge_all();
    __asm__ volatile("mov r0, #0x00050000\n\tmsr apsr_nzcvqg, r0\n\tmrs %0, apsr"
                     : "=r"(after) : : "r0", "cc");
    sel = ge_mask();
    printf("after apsr_nzcvqg: flags 0x%x sel 0x%08x\n", after >> 28, sel);
    bad |= after >> 28 != 0 || sel != 0x00FF00FF;
    puts(bad ? "FAIL" : "PASS");
    return bad;
}
