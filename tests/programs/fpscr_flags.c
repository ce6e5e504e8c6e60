/* arm-flags: -O1 -g -mthumb -march=armv7-a+fp -mfloat-abi=hard --specs=rdimon.specs */
/* The cumulative exception flags of FPSCR: for each operation, in single
 * and in double precision, FPSCR is cleared, the operation runs, and FPSCR
 * is printed (VMRS), so each line shows what that operation set: division
 * by zero, invalid operations, overflow, underflow, inexact. Then the
 * same in round-toward-zero and with flush-to-zero. */
#include <float.h>
#include <stdint.h>
#include <stdio.h>

static void set_fpscr(uint32_t v) { __asm__ volatile("vmsr fpscr, %0" : : "r"(v)); }
static uint32_t get_fpscr(void)
{
    uint32_t v;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
}

static volatile float fzero = 0.0f, fone = 1.0f, ftwo = 2.0f, fthree = 3.0f, fmax = FLT_MAX,
                      fmin = FLT_MIN, fminus = -1.0f, ftiny = 1e-45f;
static volatile double dzero = 0.0, done = 1.0, dtwo = 2.0, dthree = 3.0, dmax = DBL_MAX,
                       dmin = DBL_MIN, dminus = -1.0;

static float fsqrt(float x)
{
    float r;
    __asm__ volatile("vsqrt.f32 %0, %1" : "=t"(r) : "t"(x));
    return r;
}

static double dsqrt(double x)
{
    double r;
    __asm__ volatile("vsqrt.f64 %P0, %P1" : "=w"(r) : "w"(x));
    return r;
}

static uint32_t base;

static void show(const char *what)
{
    printf("%-22s FPSCR 0x%08x\n", what, (unsigned)get_fpscr());
    set_fpscr(base);
}

static void run(const char *title, uint32_t mode)
{
    volatile float f;
    volatile double d;
    base = mode;
    printf("%s\n", title);
    set_fpscr(base);
    f = fone / fzero; show("single 1/0");
    f = fzero / fzero; show("single 0/0");
    f = fmax * ftwo; show("single FLT_MAX*2");
    f = fmin / fthree; show("single FLT_MIN/3");
    f = fone / fthree; show("single 1/3");
    f = fsqrt(fminus); show("single sqrt(-1)");
    f = ftiny + fone; show("single denormal+1");
    d = done / dzero; show("double 1/0");
    d = dzero / dzero; show("double 0/0");
    d = dmax * dtwo; show("double DBL_MAX*2");
    d = dmin / dthree; show("double DBL_MIN/3");
    d = done / dthree; show("double 1/3");
    d = dsqrt(dminus); show("double sqrt(-1)");
    d = (double)(fone / fthree); show("single to double");
    f = (float)(done / dthree); show("double to single");
    (void)f;
    (void)d;
}

int main(void)
{
    run("round to nearest", 0);
    run("round toward zero", 3u << 22);
    run("flush-to-zero", 1u << 24);
    set_fpscr(0);
    return 0;
}
