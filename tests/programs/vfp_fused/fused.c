/* Single-precision arithmetic that gcc contracts, from -O2 on, into the
 * fused multiply-accumulates of VFPv4 and FPv4-SP: a * b + c (VFMA),
 * c - a * b (VFMS), -(a * b) - c (VFNMA) and a * b - c (VFNMS), rounded
 * once. It prints each result's bits, and the exception flags of FPSCR
 * where a case sets its rounding mode or flush-to-zero, so that every
 * build prints the same lines on every processor that has the
 * instructions. */
#include <stdio.h>
#include <string.h>

/* Out of the compiler's reach, so that the arithmetic runs. */
static volatile float one_ulp = 1.0f + 0x1p-23f;
static volatile float quarter_ulp = 0x1p-24f;
static volatile float tiny_a = 0x1p-126f, tiny_b = 0.5f + 0x1p-24f;
static volatile float inf = __builtin_inff(), zero = 0.0f, nan = __builtin_nanf("0x123");
static volatile float sink;
static volatile unsigned fpscr_sink;

static unsigned bits(float f)
{
    unsigned u;
    memcpy(&u, &f, sizeof u);
    return u;
}

static void set_fpscr(unsigned value)
{
    __asm__ volatile("vmsr fpscr, %0" : : "r"(value) : "memory");
}

static unsigned get_fpscr(void)
{
    unsigned value;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(value) : : "memory");
    return value;
}

/* The cumulative flags (IDC, IXC, UFC, OFC, DZC, IOC) after a case. */
static unsigned flags(void)
{
    return get_fpscr() & 0x9f;
}

static __attribute__((noinline)) float fma_(float a, float b, float c) { return a * b + c; }
static __attribute__((noinline)) float fms_(float a, float b, float c) { return c - a * b; }
static __attribute__((noinline)) float fnma_(float a, float b, float c) { return -(a * b) - c; }
static __attribute__((noinline)) float fnms_(float a, float b, float c) { return a * b - c; }

static void rounding(void)
{
    static const char *const names[4] = {"nearest", "up", "down", "toward zero"};
    for (unsigned mode = 0; mode < 4; mode++) {
        set_fpscr(mode << 22);
        const float a = one_ulp, d = quarter_ulp;
        const float up = fma_(a, a, d), down = fnma_(a, a, d);
        printf("%-11s %08x %08x flags %02x\n", names[mode], bits(up), bits(down), flags());
    }
    set_fpscr(0);
}

static void special(void)
{
    const float a = one_ulp;
    const float p = a * a;
    sink = p;
    /* The product's rounding error, which the rounded product cannot show. */
    printf("error %08x %08x\n", bits(fnms_(a, a, sink)), bits(fms_(a, a, sink)));

    set_fpscr(0);
    printf("tiny %08x flags %02x\n", bits(fma_(tiny_a, tiny_b, zero)), flags());
    set_fpscr(1u << 24);
    printf("tiny flushed %08x flags %02x\n", bits(fma_(tiny_a, tiny_b, zero)), flags());
    set_fpscr(0);
    printf("inf*0+nan %08x flags %02x\n", bits(fma_(inf, zero, nan)), flags());
    set_fpscr(0);
    printf("nan negated %08x %08x flags %02x\n", bits(fms_(nan, one_ulp, zero)),
           bits(fnma_(one_ulp, one_ulp, nan)), flags());
    set_fpscr(1u << 25);
    printf("default nan %08x flags %02x\n", bits(fnms_(one_ulp, one_ulp, nan)), flags());
    set_fpscr(0);
}

/* Long loops, run often enough for the simulator's faster paths. */
static void loops(void)
{
    float x[64], y[64];
    for (int i = 0; i < 64; i++) {
        x[i] = one_ulp * (float)(i + 1) / 7.0f;
        y[i] = quarter_ulp * (float)(64 - i) + 1.0f / (float)(i + 3);
    }
    float dot = 0.0f, poly = 0.0f;
    for (int round = 0; round < 200; round++) {
        for (int i = 0; i < 64; i++)
            dot = x[i] * y[i] + dot;
        poly = 0.0f;
        for (int i = 63; i >= 0; i--)
            poly = poly * 0.75f - x[i];
    }
    printf("dot %08x poly %08x\n", bits(dot), bits(poly));
}

int main(void)
{
    rounding();
    special();
    loops();
    return 0;
}
