/* A program with a start-up of its own, as own_heap.c's, on the 64 KiB
 * .stack section that stack_after_bss.ld puts right after .bss, that reads
 * popped frames in three common shapes, each frame deeper than any before
 * it, so that nothing but the frame itself took the stack that far:
 *  - a function returns the address of its local array, which a leaf
 *    callee filled;
 *  - a function returns memory it took with alloca, which a leaf callee
 *    filled;
 *  - a function whose frame is only written keeps the frame's address.
 * The frames hold no read of their own at or above their stack pointer.
 * The caller reads the lowest byte or word of each after the function
 * returned, prints the three addresses it read and ends with status 0. */
#include <alloca.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The pointer as the compiler cannot follow it: a local's address that
 * outlives its function is kept, not replaced by a null pointer. */
static void *opaque(void *p)
{
    __asm__ volatile("" : "+r"(p));
    return p;
}

__attribute__((noinline)) static void fill(volatile unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        p[i] = (unsigned char)(i + 1);
}

__attribute__((noinline)) static unsigned char *local_array(void)
{
    unsigned char buf[1024];
    fill(buf, sizeof buf);
    return opaque(buf);
}

__attribute__((noinline)) static unsigned char *allocated(size_t n)
{
    unsigned char *p = alloca(n);
    fill(p, n);
    return opaque(p);
}

static volatile unsigned *kept;

__attribute__((noinline)) static void only_written(unsigned seed)
{
    volatile unsigned words[768];
    for (int i = 0; i < 768; i++)
        words[i] = seed + (unsigned)i;
    kept = opaque((void *)words);
}

int main(void)
{
    volatile unsigned sum = 0;
    unsigned char *a = local_array();
    sum += a[0];
    unsigned char *b = allocated(2048);
    sum += b[0];
    only_written(7);
    const volatile unsigned *c = kept;
    sum += c[0];
    printf("popped frames read at %p %p %p\n", (void *)a, (void *)b, (const void *)c);
    return 0;
}
