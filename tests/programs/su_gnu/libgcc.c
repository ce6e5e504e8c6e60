/* A newlib program as users write theirs, unchanged for stack-usage
   validation (built as su_lgc_arm.elf, su_lgc_thumb.elf, su_lgc_v5te.elf
   and su_lgc_v4t.elf), that leans on libgcc's hand-written routines:
   double arithmetic and comparisons in software, printf("%f"), integer and
   64-bit division, a switch of calls (in the Thumb of ARMv5TE a table that
   a libgcc helper reads), setjmp and longjmp, and a variable-length array.

       prog.elf [N]

   Prints two lines for N (default 7) and exits with 0. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

static jmp_buf back;

int __attribute__((noinline)) inc(int x) { return x + 1; }
int __attribute__((noinline)) dec(int x) { return x - 1; }
int __attribute__((noinline)) neg(int x) { return -x; }

int __attribute__((noinline)) pick(int c, int x)
{
    switch (c) {
    case 0: return inc(x);
    case 1: return dec(x) * 3;
    case 2: return neg(x) + 5;
    case 3: return inc(dec(x)) ^ 6;
    case 4: return dec(neg(x)) - 7;
    case 5: return neg(inc(x)) * 8;
    case 6: return inc(x) + dec(x);
    default: return x;
    }
}

/* Its frame's size only the run knows; the Thumb of ARMv5TE keeps the
   array's address in the frame as well. */
int __attribute__((noinline)) spread(int n)
{
    int v[n];
    for (int i = 0; i < n; ++i)
        v[i] = i * i;
    int s = 0;
    for (int i = 0; i < n; ++i)
        s += v[i] % 7;
    return s;
}

double __attribute__((noinline)) series(double x, int n)
{
    double r = 0, p = 1;
    for (int i = 0; i < n; ++i) {
        r += p / (i + 1);
        p *= x;
    }
    return r < x ? x - r : r;
}

void __attribute__((noinline)) leave(int n)
{
    if (n > 3)
        longjmp(back, n);
}

int main(int argc, char **argv)
{
    const int n = argc > 1 ? atoi(argv[1]) : 7;
    int s = spread(n * 100);
    for (int c = 0; c < 8; ++c)
        s += pick(c, n + c);
    const long long big = 1000000007LL * n;
    const int jumped = setjmp(back);
    if (!jumped)
        leave(n);
    const float f = (float)n - 0.25f;
    printf("%d %lld %d %d\n", s, big / (n + 3), s / (n - 9), jumped);
    printf("%f %.3f\n", series(0.5, n), (double)f);
    return 0;
}
