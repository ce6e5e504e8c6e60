/* What Cortex-M firmware relies on when a timer interrupts it, for the
   simulator's models of the microcontroller profile (the vectors and IRQ
   handler are vectors.S's):

       ostrix -semihost -cpu=cortexm3 -C "timer 5000 irq" m_irq_rules_m3.elf WAY

   WAY is one of:
     ldrex      main adds 1 to a counter 100000 times by LDREX/STREX while
                the handler adds 1000000 with a plain load and store: the
                exception's entry and return clear the exclusive monitor,
                so that no add is lost.
     atomic     the same with the compiler's atomics (__atomic_fetch_add).
     unmask     the handler unmasks the interrupts inside itself (the
                critical-section helper main uses, CPSIE I, and PRIMASK
                written) and works longer than the timer's period, for its
                first 20 interrupts: the interrupt it serves is not taken
                again until it returns. Reads PRIMASK at its entry, which
                the entry leaves as main had it (0).
     masked_return  the handler masks the interrupts (CPSID I) once and
                returns: PRIMASK stays set in main, no tick comes while
                main spins, until main unmasks.
     wfi        waits for 50 ticks by WFI in a loop: one pass per tick.
     masked_wfi the same with the interrupts masked around WFI, unmasked
                for a moment after each wake-up.
     wfi_alone  WFI where nothing can wake it (run without a timer).
     sev        SEV, then WFE, which the event lets go on (no timer).
     wfe_alone  WFE where nothing can wake it (run without a timer).
   Without a WAY, ldrex and atomic. Prints what each saw; exits with 0 when
   it is what a board gives, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum way { LDREX, ATOMIC, UNMASK, MASKED_RETURN, WFI, MASKED_WFI, WFI_ALONE, SEV, WFE_ALONE };

static volatile enum way way;
static volatile unsigned ticks;
static volatile unsigned counter, handler_adds;
static volatile unsigned depth, deepest, primask_inside, events, long_ones, masked_once;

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

/* The critical section main and the handler share. */
static void critical_add(volatile unsigned *p, unsigned n)
{
    __asm__ volatile("cpsid i" : : : "memory");
    *p += n;
    __asm__ volatile("cpsie i" : : : "memory");
}

static void spin(unsigned n)
{
    for (volatile unsigned i = 0; i < n; i++)
        ;
}

void c_irq(unsigned where)
{
    (void)where;
    if (++depth > deepest)
        deepest = depth;
    switch (way) {
    case LDREX:
    case ATOMIC:
        counter = counter + 1000000;
        handler_adds = handler_adds + 1;
        break;
    case UNMASK:
        if (long_ones) {
            long_ones = long_ones - 1;
            primask_inside |= get_primask();
            critical_add(&events, 1);
            spin(150);
            set_primask(1);
            spin(20);
            set_primask(0);
            spin(150);
        }
        break;
    case MASKED_RETURN:
        if (!masked_once) {
            masked_once = 1;
            __asm__ volatile("cpsid i" : : : "memory");
        }
        break;
    default:
        break;
    }
    ticks = ticks + 1;
    depth = depth - 1;
}

/* The sum and the handler's count read together, the timer held off. */
static int added_exactly(const char *name, unsigned adds)
{
    __asm__ volatile("cpsid i" : : : "memory");
    const unsigned sum = counter, interrupts = handler_adds;
    __asm__ volatile("cpsie i" : : : "memory");
    const unsigned expected = adds + 1000000u * interrupts;
    printf("%s: %u adds in main, %u interrupts, sum %s\n", name, adds, interrupts,
           sum == expected ? "exact" : "wrong");
    if (sum != expected)
        printf("%s: %u where %u was due\n", name, sum, expected);
    return sum == expected;
}

static int run_ldrex(void)
{
    way = LDREX;
    counter = handler_adds = 0;
    for (unsigned i = 0; i < 100000; i++) {
        unsigned value, failed;
        __asm__ volatile("1: ldrex %0, [%2]\n"
                         "   adds %0, %0, #1\n"
                         "   strex %1, %0, [%2]\n"
                         "   cmp %1, #0\n"
                         "   bne 1b"
                         : "=&r"(value), "=&r"(failed)
                         : "r"(&counter)
                         : "cc", "memory");
    }
    return added_exactly("ldrex", 100000);
}

static int run_atomic(void)
{
    way = ATOMIC;
    counter = handler_adds = 0;
    for (unsigned i = 0; i < 100000; i++)
        __atomic_fetch_add(&counter, 1, __ATOMIC_SEQ_CST);
    return added_exactly("atomic", 100000);
}

static int run_unmask(void)
{
    long_ones = 20;
    way = UNMASK;
    while (long_ones)
        critical_add(&events, 0);
    /* And some short ones after. */
    const unsigned start = ticks;
    while (ticks - start < 20)
        critical_add(&events, 0);
    printf("unmask: 20 long interrupts and 20 short, deepest %u, PRIMASK inside %u\n", deepest,
           primask_inside);
    return deepest == 1 && primask_inside == 0;
}

static int run_masked_return(void)
{
    way = MASKED_RETURN;
    while (!masked_once)
        ;
    const unsigned primask = get_primask(), at = ticks;
    spin(20000);
    const unsigned masked_ticks = ticks - at;
    __asm__ volatile("cpsie i" : : : "memory");
    const unsigned start = ticks;
    while (ticks == start)
        ;
    printf("masked_return: PRIMASK %u after the handler's return, %u ticks while masked, ticks again "
           "once unmasked\n",
           primask, masked_ticks);
    return primask == 1 && masked_ticks == 0;
}

static int run_wfi(int masked)
{
    way = masked ? MASKED_WFI : WFI;
    /* Waits for a first tick, so that the count starts at one. */
    const unsigned first = ticks;
    while (ticks == first)
        ;
    const unsigned start = ticks;
    unsigned passes = 0;
    if (masked) {
        __asm__ volatile("cpsid i" : : : "memory");
        while (ticks - start < 50) {
            __asm__ volatile("wfi\n\tcpsie i\n\tisb\n\tcpsid i" : : : "memory");
            passes++;
        }
        __asm__ volatile("cpsie i" : : : "memory");
    } else {
        while (ticks - start < 50) {
            __asm__ volatile("wfi" : : : "memory");
            passes++;
        }
    }
    printf("%s: %u passes for 50 ticks\n", masked ? "masked_wfi" : "wfi", passes);
    return passes >= 50 && passes <= 52;
}

int main(int argc, char **argv)
{
    const char *name = argc > 1 ? argv[1] : "";
    int good;
    if (!*name)
        good = run_ldrex() & run_atomic();
    else if (!strcmp(name, "ldrex"))
        good = run_ldrex();
    else if (!strcmp(name, "atomic"))
        good = run_atomic();
    else if (!strcmp(name, "unmask"))
        good = run_unmask();
    else if (!strcmp(name, "masked_return"))
        good = run_masked_return();
    else if (!strcmp(name, "wfi"))
        good = run_wfi(0);
    else if (!strcmp(name, "masked_wfi"))
        good = run_wfi(1);
    else if (!strcmp(name, "wfi_alone") || !strcmp(name, "wfe_alone")) {
        way = name[2] == 'i' ? WFI_ALONE : WFE_ALONE;
        puts("waiting");
        fflush(stdout);
        if (way == WFI_ALONE)
            __asm__ volatile("wfi" : : : "memory");
        else
            __asm__ volatile("wfe" : : : "memory");
        puts("went on");
        good = 0;
    } else if (!strcmp(name, "sev")) {
        way = SEV;
        __asm__ volatile("sev\n\twfe" : : : "memory");
        puts("sev: WFE went on after SEV");
        good = 1;
    } else {
        printf("no way \"%s\"\n", name);
        good = 0;
    }
    return good ? 0 : 1;
}
