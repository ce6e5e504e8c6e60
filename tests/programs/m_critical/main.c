/* Critical sections of Cortex-M firmware under a timer, for the
   simulator's models of the microcontroller profile (the vectors and IRQ
   handler are mcu_irq/vectors.S's):

       ostrix -semihost -cpu=cortexm3 -C "timer 5000 irq" m_critical_m3.elf

   Each kind of section runs three times round work that takes several
   timer periods, then works as long again with the interrupts given back:
   __set_PRIMASK(1) and __set_PRIMASK(0), FAULTMASK set by CPSID F, two
   nested and the usual one (PRIMASK read, CPSID I, PRIMASK written back).
   Prints per kind what PRIMASK or FAULTMASK read inside, how many
   interrupts came inside (none on a board) and whether they came after
   each section; exits with 0 when every kind held them off and gave them
   back, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>

static volatile unsigned ticks;

void c_irq(unsigned where)
{
    (void)where;
    ticks = ticks + 1;
}

void stray_exception(unsigned mode)
{
    printf("stray exception in mode 0x%x\n", mode);
    exit(3);
}

static inline unsigned get_primask(void)
{
    unsigned v;
    __asm__ volatile("mrs %0, primask" : "=r"(v));
    return v;
}

static inline void set_primask(unsigned v)
{
    __asm__ volatile("msr primask, %0" : : "r"(v) : "memory");
}

static inline unsigned get_faultmask(void)
{
    unsigned v;
    __asm__ volatile("mrs %0, faultmask" : "=r"(v));
    return v;
}

/* Some timer periods' worth of instructions. */
static void work(void)
{
    static volatile unsigned sink;
    unsigned sum = 0;
    for (unsigned i = 0; i < 6000; i++) {
        sum = sum * 31 + i;
        sink = sum;
    }
}

/* What one kind's runs saw: the mask read inside (the last run's), the
   interrupts inside all of them, and the runs after which some came. */
struct seen {
    unsigned mask_inside;
    unsigned inside;
    unsigned came_back;
};

static int report(const char *kind, const struct seen *s)
{
    printf("%s: mask %u inside, %u interrupts inside, given back %u of 3\n", kind,
           s->mask_inside, s->inside, s->came_back);
    return s->mask_inside == 1 && s->inside == 0 && s->came_back == 3;
}

static void after(struct seen *s)
{
    const unsigned before = ticks;
    work();
    if (ticks != before)
        s->came_back++;
}

int main(void)
{
    int good = 1;
    struct seen s = {0, 0, 0};

    /* __set_PRIMASK(1) ... __set_PRIMASK(0). */
    for (int round = 0; round < 3; round++) {
        set_primask(1);
        const unsigned t = ticks;
        s.mask_inside = get_primask();
        work();
        s.inside += ticks - t;
        set_primask(0);
        after(&s);
    }
    good &= report("set_primask", &s);

    /* FAULTMASK, which masks the IRQ too. */
    s = (struct seen){0, 0, 0};
    for (int round = 0; round < 3; round++) {
        __asm__ volatile("cpsid f" : : : "memory");
        const unsigned t = ticks;
        s.mask_inside = get_faultmask();
        work();
        s.inside += ticks - t;
        __asm__ volatile("cpsie f" : : : "memory");
        after(&s);
    }
    good &= report("faultmask", &s);

    /* Nested: the inner section reads 1 and writes 1 back, which keeps
       the outer one's mask. */
    s = (struct seen){0, 0, 0};
    for (int round = 0; round < 3; round++) {
        const unsigned outer = get_primask();
        __asm__ volatile("cpsid i" : : : "memory");
        const unsigned t = ticks;
        const unsigned inner = get_primask();
        __asm__ volatile("cpsid i" : : : "memory");
        work();
        set_primask(inner);
        work();
        s.mask_inside = inner;
        s.inside += ticks - t;
        set_primask(outer);
        after(&s);
    }
    good &= report("nested", &s);

    /* The usual section: what it read (0 here) written back. */
    s = (struct seen){0, 0, 0};
    for (int round = 0; round < 3; round++) {
        const unsigned saved = get_primask();
        __asm__ volatile("cpsid i" : : : "memory");
        const unsigned t = ticks;
        s.mask_inside = get_primask() + saved;
        work();
        s.inside += ticks - t;
        set_primask(saved);
        after(&s);
    }
    good &= report("saved", &s);

    puts(good ? "PASS" : "FAIL");
    return good ? 0 : 1;
}
