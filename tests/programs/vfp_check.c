/* arm-flags: -O1 -g -marm -mcpu=cortex-a9 -mfpu=vfpv3-d16 -mfloat-abi=hard --specs=rdimon.specs */
/* VFP results printed as bit patterns: arithmetic in every rounding mode,
 * flush-to-zero and default NaN, the accumulate forms, comparisons, short
 * vectors, and the integer, single/double, half-precision and fixed-point
 * conversions. Built for a v7 core with hard-float VFP; its output is
 * compared with a reference run. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Copies the bits through memcpy, with no numeric conversion, so NaN payloads, signalling NaNs and
   the sign of zero reach the output as they are. The three helpers below do the same for the other
   type or direction. */
static uint32_t fbits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
static uint64_t dbits(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }
static float fval(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }
static double dval(uint64_t u) { double d; memcpy(&d, &u, 8); return d; }

/* Replaces the whole register: besides the rounding, flush-to-zero and default-NaN bits it clears
   the cumulative flags and the vector LEN and STRIDE that the new value leaves at zero. */
static void set_fpscr(uint32_t v) { __asm__ volatile("vmsr fpscr, %0" : : "r"(v)); }
static uint32_t get_fpscr(void)
{
    uint32_t v;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
}

/* Bit patterns rather than literals, since several have no plain literal: ordinary values, the
   smallest and largest denormals, the normal limits, both infinities, a quiet NaN (0x7FC00001), a
   signalling one (0x7F800002) and both zeros. The conversion tests also read the same words as
   integers. */
static const uint32_t singles[] = {
    0x3F800000, 0xBF800000, 0x3F800001, 0x40490FDB, 0x00000001, 0x807FFFFF, 0x00800000,
    0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00001, 0x7F800002, 0x00000000,
    0x80000000, 0x3EAAAAAB, 0x4B800001, 0x1E3CE508, 0x0C000000, 0xC2F6E979,
};
#define NS (sizeof(singles) / sizeof(singles[0]))

static const uint64_t doubles[] = {
    0x3FF0000000000000ull, 0xBFF0000000000001ull, 0x400921FB54442D18ull, 0x0000000000000001ull,
    0x800FFFFFFFFFFFFFull, 0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull, 0x7FF0000000000000ull,
    0xFFF0000000000000ull, 0x7FF8000000000003ull, 0x7FF0000000000004ull, 0x0000000000000000ull,
    0x8000000000000000ull, 0x3FD5555555555555ull, 0x4340000000000001ull, 0x2000000000000000ull,
};
#define ND (sizeof(doubles) / sizeof(doubles[0]))

static void single_arith(void)
{
    for (unsigned i = 0; i < NS; i++) {
        /* The step of 3 thins the pairs: 20 first operands by 7 second ones give 140 lines per
           mode. Reordering or resizing the table changes which pairs are met. */
        for (unsigned j = 0; j < NS; j += 3) {
            /* Volatile makes the operands unknown to the compiler, so the arithmetic runs under
               the FPSCR mode in force instead of being folded at build time. */
            volatile float a = fval(singles[i]), b = fval(singles[j]);
            volatile float acc = fval(singles[(i + j) % NS]);
            float add = a + b, sub = a - b, mul = a * b, div = a / b;
            float nmul = -(a * b);
            /* VFPv3 has no fused multiply-add, so the product is rounded before the sum is rounded
               again; a build for a core with fused forms could print other bits here. */
            float mla = acc + a * b, mls = acc - a * b;
            float nmla = -acc - a * b, nmls = -acc + a * b;
            printf("s %08lx %08lx: %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx\n",
                   (unsigned long)singles[i], (unsigned long)singles[j],
                   (unsigned long)fbits(add), (unsigned long)fbits(sub), (unsigned long)fbits(mul),
                   (unsigned long)fbits(div), (unsigned long)fbits(nmul), (unsigned long)fbits(mla),
                   (unsigned long)fbits(mls), (unsigned long)fbits(nmla), (unsigned long)fbits(nmls));
        }
    }
}

static void double_arith(void)
{
    for (unsigned i = 0; i < ND; i++) {
        for (unsigned j = 0; j < ND; j += 3) {
            volatile double a = dval(doubles[i]), b = dval(doubles[j]);
            volatile double acc = dval(doubles[(i + j) % ND]);
            double add = a + b, sub = a - b, mul = a * b, div = a / b, mla = acc + a * b;
            printf("d %016llx %016llx: %016llx %016llx %016llx %016llx %016llx\n",
                   (unsigned long long)doubles[i], (unsigned long long)doubles[j],
                   (unsigned long long)dbits(add), (unsigned long long)dbits(sub),
                   (unsigned long long)dbits(mul), (unsigned long long)dbits(div),
                   (unsigned long long)dbits(mla));
        }
    }
}

static void square_roots(void)
{
    for (unsigned i = 0; i < NS; i++) {
        float in = fval(singles[i]), out;
        /* Inline assembly reaches the instruction itself, with no library call. A negative input
           such as -1.0 gives the default NaN, while -0 stays -0. */
        __asm__ volatile("vsqrt.f32 %0, %1" : "=t"(out) : "t"(in));
        printf("sqrts %08lx: %08lx\n", (unsigned long)singles[i], (unsigned long)fbits(out));
    }
    for (unsigned i = 0; i < ND; i++) {
        double in = dval(doubles[i]), out;
        __asm__ volatile("vsqrt.f64 %P0, %P1" : "=w"(out) : "w"(in));
        printf("sqrtd %016llx: %016llx\n", (unsigned long long)doubles[i],
               (unsigned long long)dbits(out));
    }
}

static void compares(void)
{
    for (unsigned i = 0; i < NS; i += 2) {
        for (unsigned j = 0; j < NS; j += 3) {
            float a = fval(singles[i]), b = fval(singles[j]);
            uint32_t flags;
            /* The comparison sets its flags in FPSCR; they are copied to APSR and read from there,
               which is why the condition codes are declared clobbered. The top four bits, NZCV,
               print as 8 for less, 6 for equal, 2 for greater and 3 for unordered, so any NaN
               operand gives 3. */
            __asm__ volatile("vcmp.f32 %1, %2\n\tvmrs APSR_nzcv, fpscr\n\tmrs %0, apsr"
                             : "=r"(flags) : "t"(a), "t"(b) : "cc");
            printf("cmp %08lx %08lx: %lx\n", (unsigned long)singles[i],
                   (unsigned long)singles[j], (unsigned long)(flags >> 28));
        }
    }
}

static void integer_conversions(void)
{
    for (unsigned i = 0; i < NS; i++) {
        float in = fval(singles[i]);
        float r_s, z_s, r_u, z_u;
        /* VCVTR rounds by the FPSCR mode and VCVT always toward zero. The integer result stays in
           a VFP register, so a float variable carries it and fbits prints it unconverted. For
           -123.456 the signed VCVTR gives ffffff85 (-123) in nearest mode and ffffff84 (-124) in
           down mode; the unsigned forms saturate to 0. */
        __asm__ volatile("vcvtr.s32.f32 %0, %1" : "=t"(r_s) : "t"(in));
        __asm__ volatile("vcvt.s32.f32 %0, %1" : "=t"(z_s) : "t"(in));
        __asm__ volatile("vcvtr.u32.f32 %0, %1" : "=t"(r_u) : "t"(in));
        __asm__ volatile("vcvt.u32.f32 %0, %1" : "=t"(z_u) : "t"(in));
        printf("toint %08lx: %08lx %08lx %08lx %08lx\n", (unsigned long)singles[i],
               (unsigned long)fbits(r_s), (unsigned long)fbits(z_s), (unsigned long)fbits(r_u),
               (unsigned long)fbits(z_u));
        /* Here the table's word is itself the integer. 0x3F800001 is 1065353217, too long for a
           float's 24 bits: nearest gives 1065353216, up gives 1065353280. The double holds every
           32-bit integer exactly. */
        volatile int32_t si = (int32_t)singles[i];
        volatile uint32_t ui = singles[i];
        printf("fromint %08lx: %08lx %08lx %016llx\n", (unsigned long)singles[i],
               (unsigned long)fbits((float)si), (unsigned long)fbits((float)ui),
               (unsigned long long)dbits((double)si));
    }
    /* Narrowing depends on the mode: the double nearest pi becomes 40490fdb in nearest mode and
       40490fda in down mode. */
    for (unsigned i = 0; i < ND; i++) {
        volatile double in = dval(doubles[i]);
        printf("dtof %016llx: %08lx\n", (unsigned long long)doubles[i],
               (unsigned long)fbits((float)in));
    }
    /* Widening is exact for numbers, so the modes show only in NaNs and in denormals flushed to
       zero. */
    for (unsigned i = 0; i < NS; i++) {
        volatile float in = fval(singles[i]);
        printf("ftod %08lx: %016llx\n", (unsigned long)singles[i],
               (unsigned long long)dbits((double)in));
    }
}

static void fixed_point(void)
{
    for (unsigned i = 0; i < NS; i++) {
        float v = fval(singles[i]);
        /* These conversions work in place, source and destination being one register, so each
           needs its own copy of the input. They round toward zero and saturate; 16-bit results are
           extended to the full register. With 8 fraction bits -123.456 becomes -31604, printed as
           ffff848c. */
        float sh = v, uh = v, sl = v, ul = v;
        __asm__ volatile("vcvt.s16.f32 %0, %0, #8" : "+t"(sh));
        __asm__ volatile("vcvt.u16.f32 %0, %0, #8" : "+t"(uh));
        __asm__ volatile("vcvt.s32.f32 %0, %0, #16" : "+t"(sl));
        __asm__ volatile("vcvt.u32.f32 %0, %0, #31" : "+t"(ul));
        printf("tofixed %08lx: %08lx %08lx %08lx %08lx\n", (unsigned long)singles[i],
               (unsigned long)fbits(sh), (unsigned long)fbits(uh), (unsigned long)fbits(sl),
               (unsigned long)fbits(ul));
        /* The 16-bit forms read only the low half of the word: for 0xC2F6E979 that is 0xE979,
           -5767/256 signed and 59769/256 unsigned. Fixed to floating point rounds to nearest
           whatever mode FPSCR holds. */
        float fs = fval(singles[i]), fu = fs, fl = fs;
        __asm__ volatile("vcvt.f32.s16 %0, %0, #8" : "+t"(fs));
        __asm__ volatile("vcvt.f32.u16 %0, %0, #8" : "+t"(fu));
        __asm__ volatile("vcvt.f32.s32 %0, %0, #16" : "+t"(fl));
        printf("fromfixed %08lx: %08lx %08lx %08lx\n", (unsigned long)singles[i],
               (unsigned long)fbits(fs), (unsigned long)fbits(fu), (unsigned long)fbits(fl));
    }
    for (unsigned i = 0; i < ND; i++) {
        double d = dval(doubles[i]);
        /* The 16-bit result is sign-extended over the whole D register: pi with 4 fraction bits
           gives 50, printed as 0000000000000032. */
        __asm__ volatile("vcvt.s16.f64 %P0, %P0, #4" : "+w"(d));
        printf("tofixedd %016llx: %016llx\n", (unsigned long long)doubles[i],
               (unsigned long long)dbits(d));
    }
}

static void half_precision(void)
{
    /* Emits no instruction; it lets the assembler accept the half-precision conversions, which the
       FPU named in the build flags lacks. */
    __asm__ volatile(".fpu vfpv3-d16-fp16");
    for (unsigned i = 0; i < NS; i++) {
        float in = fval(singles[i]);
        /* Each conversion writes one half of the register and keeps the other, hence the
           read-write operand. Both together replace the whole seed, so 1.0 gives 3c003c00, and a
           seed digit left in the output would betray a half not written. */
        float out = fval(0x12345678);
        __asm__ volatile("vcvtb.f16.f32 %0, %1\n\tvcvtt.f16.f32 %0, %1" : "+t"(out) : "t"(in));
        float back_b, back_t;
        __asm__ volatile("vcvtb.f32.f16 %0, %1" : "=t"(back_b) : "t"(out));
        /* Takes the top half of the original single as a half-precision number, not the result
           above: 0x3F800000 supplies 0x3F80, which is 1.875. */
        __asm__ volatile("vcvtt.f32.f16 %0, %1" : "=t"(back_t) : "t"(fval(singles[i])));
        printf("half %08lx: %08lx %08lx %08lx\n", (unsigned long)singles[i],
               (unsigned long)fbits(out), (unsigned long)fbits(back_b),
               (unsigned long)fbits(back_t));
    }
}

static void short_vectors(void)
{
    float v[8] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    float zeros[8] = {0};
    float out[8];
    /* The LEN bits are or-ed into this value, so its own LEN and STRIDE must be zero; main clears
       FPSCR just before the call. It goes back before the assembly ends, because compiled code
       expects scalar operations. */
    uint32_t saved = get_fpscr();
    /* LEN 4, STRIDE 1: s8-s11 = s16-s19 + s24-s27; then s14 wraps to s8. */
    __asm__ volatile(
        "vldmia %5, {s8-s15}\n\t"
        "vldmia %1, {s16-s19}\n\t"
        "vldmia %1, {s24-s27}\n\t"
        "vmsr fpscr, %2\n\t"
        "vadd.f32 s8, s16, s24\n\t"
        "vmsr fpscr, %3\n\t"
        "vmul.f32 s14, s16, s24\n\t"
        "vmsr fpscr, %4\n\t"
        "vstmia %0, {s8-s15}\n\t"
        :
        : "r"(out), "r"(v), "r"(saved | 0x00030000), "r"(saved | 0x00020000), "r"(saved),
          "r"(zeros)
        : "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19",
          "s24", "s25", "s26", "s27", "memory");
    /* The addition leaves 2, 4, 6, 8 in s8-s11. The multiplication, LEN 3, puts 1 and 4 in s14 and
       s15 and then 9 over the 2 in s8, so the line holds 9, 4, 6, 8, 0, 0, 1, 4 as bit patterns. */
    printf("vector:");
    for (unsigned i = 0; i < 8; i++)
        printf(" %08lx", (unsigned long)fbits(out[i]));
    printf("\n");
}

int main(void)
{
    /* Bits 22-23 choose the rounding, bit 24 flush-to-zero and bit 25 default NaN; the last entry
       sets them all. */
    static const struct {
        uint32_t fpscr;
        const char *name;
    } modes[] = {
        {0x00000000, "nearest"}, {0x00400000, "up"}, {0x00800000, "down"}, {0x00C00000, "zero"},
        {0x01000000, "fz"}, {0x02000000, "dn"}, {0x03C00000, "fz dn zero"},
    };
    for (unsigned m = 0; m < sizeof(modes) / sizeof(modes[0]); m++) {
        /* The mode also holds while printf runs, but results are passed to it as integers, so it
           cannot change how they print. */
        set_fpscr(modes[m].fpscr);
        printf("== %s\n", modes[m].name);
        single_arith();
        double_arith();
        square_roots();
        compares();
        integer_conversions();
        fixed_point();
        half_precision();
    }
    set_fpscr(0);
    short_vectors();
    return 0;
}
