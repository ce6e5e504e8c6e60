/* A newlib program as users write theirs, unchanged for stack-usage
   validation (built as su_gnu_arm.elf and su_gnu_thumb.elf at -O2,
   su_gnu_v5te.elf at -Os, su_gnu_v4t.elf at -O1 and su_gnu_v4t_o2.elf at
   -O2): printf, strlen, a recursion whose bound walk.bounds gives, an
   alloca, a table of function pointers, and a call through a pointer that
   ARM and Thumb-2 code make a tail call ("bx r3"; the Thumb code of ARMv5TE
   and ARMv4T calls through the pointer instead, by a BL to a "bx r3" in
   ARMv4T's).

       prog.elf [DEPTH [grow|-] [STATUS]]

   walk recurses DEPTH levels (default 30); with "grow", grow lowers the
   stack past its frame behind the compiler's back. Prints one line and
   exits with STATUS (default 0). */
#include <alloca.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* DEPTH instances of walk on the stack at the deepest. */
int __attribute__((noinline)) walk(int n)
{
    volatile int mark = n;
    if (n > 1)
        mark += walk(n - 1);
    return mark;
}

/* A frame whose size only the run knows. */
int __attribute__((noinline)) fill(int n)
{
    char *p = alloca((unsigned)n);
    memset(p, 1, (unsigned)n);
    return p[n - 1];
}

static int square(int x) { return x * x; }
static int negate(int x) { return -x; }
static int twice(int x) { return 2 * x; }
int (*const operations[])(int) = {square, negate};

/* At -O2 "bx" to f: a call that no BL or BLX shows. */
int __attribute__((noinline)) apply(int (*f)(int), int x) { return f(x); }

/* 256 bytes below its frame, which its call-frame information does not
   show. */
int __attribute__((noinline)) grow(int n)
{
    volatile char pad[8];
    pad[0] = (char)n;
    __asm__ volatile("sub sp, sp, #256\n\tadd sp, sp, #256" ::: "memory");
    return pad[0];
}

int main(int argc, char **argv)
{
    const int depth = argc > 1 ? atoi(argv[1]) : 30;
    int sum = walk(depth) + fill(argc * 40) + apply(twice, 3);
    for (int i = 0; i < 2; ++i)
        sum += operations[(i + argc) & 1](i + 3);
    if (argc > 2 && strcmp(argv[2], "grow") == 0)
        sum += grow(depth);
    printf("walk(%d): %d, %u\n", depth, sum, (unsigned)strlen(argv[0]));
    return argc > 3 ? atoi(argv[3]) : 0;
}
