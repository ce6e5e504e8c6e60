/* arm-flags: -O2 -g -marm -march=armv7-a+fp -mfloat-abi=hard --specs=rdimon.specs */
/* Floating point in loops long enough to run as host code, the FPSCR's
 * cumulative flags cleared before each kind of work and read after it:
 * exact work (integers carried in doubles: recursion, compares,
 * subtractions, halvings, conversions) raises none, inexact work raises
 * inexact, and overflows, divisions by zero and invalid operations their
 * own; exact work leaves flags already set as they were. Prints what each
 * kind raised in every pass and in any, and its results. */
#include <stdint.h>
#include <stdio.h>

static void set_fpscr(uint32_t v) { __asm__ volatile("vmsr fpscr, %0" : : "r"(v)); }
static uint32_t get_fpscr(void)
{
    uint32_t v;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
}

static volatile double big = 1e300, zero = 0.0;
static volatile float fbig = 1e30f;

static double fib(double n)
{
    return n < 2.0 ? n : fib(n - 1.0) + fib(n - 2.0);
}

// Exact work: the Fibonacci number, halved and truncated back and forth.
static double exact_work(int i)
{
    const double f = fib(10.0 + (double)(i % 4));
    const long whole = (long)f;
    const double half = (double)(whole / 2);
    return f - (half + half) + (double)whole * 0.5;
}

// What one kind of work raised in every pass and in any pass.
struct raised {
    uint32_t every;
    uint32_t any;
};

static void note(struct raised *r, uint32_t flags)
{
    r->every &= flags;
    r->any |= flags;
}

static void show(const char *kind, const struct raised *r)
{
    printf("%-9s every 0x%02x any 0x%02x\n", kind, (unsigned)r->every, (unsigned)r->any);
}

int main(void)
{
    // Cumulative flags: IOC 0x01, DZC 0x02, OFC 0x04, UFC 0x08, IXC 0x10.
    const uint32_t flags = 0x9F;
    struct raised exact = {flags, 0}, kept = {flags, 0}, inexact = {flags, 0},
                  overflow = {flags, 0}, by_zero = {flags, 0}, invalid = {flags, 0};
    double sum = 0.0, quotients = 0.0;
    float singles = 0.0f;
    for (int i = 0; i < 40; i++) {
        set_fpscr(0);
        sum += exact_work(i);
        note(&exact, get_fpscr() & flags);

        set_fpscr(flags);
        sum += exact_work(i + 1);
        note(&kept, get_fpscr() & flags);

        set_fpscr(0);
        quotients += 1.0 / (3.0 + (double)i);
        singles += 1.0f / (float)(7 + i);
        note(&inexact, get_fpscr() & flags);

        set_fpscr(0);
        volatile double o = big * big;
        volatile float fo = fbig * fbig;
        note(&overflow, get_fpscr() & flags);

        set_fpscr(0);
        volatile double z = 1.0 / zero;
        note(&by_zero, get_fpscr() & flags);

        set_fpscr(0);
        volatile double nan = z - z;
        note(&invalid, get_fpscr() & flags);
        (void)o;
        (void)fo;
        (void)nan;
    }
    set_fpscr(0);
    show("exact", &exact);
    show("kept", &kept);
    show("inexact", &inexact);
    show("overflow", &overflow);
    show("by zero", &by_zero);
    show("invalid", &invalid);
    printf("sum %.17g quotients %.17g singles %.9g\n", sum, quotients, (double)singles);
    return 0;
}
