/* File-local functions, a call through a pointer and a frame of run-time
   size for the stack-usage tests. No C library. */
#define NOINLINE __attribute__((noinline))

typedef int (*Op)(int);

NOINLINE static int twice(int a)
{
    volatile int b[2];
    b[0] = a;
    b[1] = a;
    return b[0] + b[1];
}

Op volatile op = twice;

NOINLINE int through_pointer(int a)
{
    return op(a) + 1;
}

NOINLINE int sized(int n)
{
    volatile char *p = __builtin_alloca(n);
    p[0] = (char)n;
    return p[0];
}

int main(void)
{
    return twice(1) + through_pointer(2) + sized(4) == 11 ? 0 : 1;
}
