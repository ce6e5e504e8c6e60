/* main of su_rtos/shexit_start.S, in ARM code without a C library: sums
   the squares of 1 to 10, writes one line by SYS_WRITE0 and returns 0 when
   the sum is 385. */
static void write0(const char *text)
{
    register int r0 __asm__("r0") = 4;
    register const char *r1 __asm__("r1") = text;
    __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
}

static int __attribute__((noinline)) square(int n)
{
    return n * n;
}

static int __attribute__((noinline)) twice(int n)
{
    return square(n) + square(n);
}

int main(void)
{
    int sum = 0;
    for (volatile int n = 1; n <= 10; ++n)
        sum += square(n);
    sum += twice(0);
    write0(sum == 385 ? "main returned into the start-up: 385\n" : "wrong sum\n");
    return sum == 385 ? 0 : 1;
}
