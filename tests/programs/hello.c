/* The bundled example: prints a greeting and a small computed table. */
#include <stdio.h>

static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(int argc, char **argv)
{
    printf("Hello from the simulated ARM core\n");
    for (unsigned i = 0; i < 10; i++)
        printf("fib(%u) = %u\n", i, fib(i));
    (void)argc; (void)argv;
    return 0;
}
