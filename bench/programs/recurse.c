/* Recursion in doubles whose arithmetic is exact: Fibonacci, Takeuchi and
 * Ackermann functions and a Collatz walk over small integers carried as
 * doubles (compares, additions, subtractions and halvings of integers, as
 * recursive numeric code often does). Every result is an integer, so no
 * operation is inexact. Prints the results; ends with status 1 and "FAIL"
 * when one is not the expected one. */
#include <stdio.h>

#define FIB_N 30.0
#define TAK_ROUNDS 60
#define ACK_N 8.0
#define COLLATZ_LIMIT 30000.0
// The results of a correct run.
#define EXPECT_FIB 1346269.0
#define EXPECT_TAK 520.0
#define EXPECT_ACK 2045.0
#define EXPECT_COLLATZ 2864311.0

static double fib(double n)
{
    if (n < 2.0)
        return 1.0;
    return fib(n - 1.0) + fib(n - 2.0);
}

static double tak(double x, double y, double z)
{
    if (y >= x)
        return z;
    return tak(tak(x - 1.0, y, z), tak(y - 1.0, z, x), tak(z - 1.0, x, y));
}

static double ack(double m, double n)
{
    if (m == 0.0)
        return n + 1.0;
    if (n == 0.0)
        return ack(m - 1.0, 1.0);
    return ack(m - 1.0, ack(m, n - 1.0));
}

// The steps of the Collatz walk from n to 1; halving is exact, and the
// test for an even number is a compare of the truncated half.
static double collatz(double n)
{
    double steps = 0.0;
    while (n != 1.0) {
        const double half = (double)(long)(n * 0.5);
        n = half + half == n ? half : 3.0 * n + 1.0;
        steps += 1.0;
    }
    return steps;
}

int main(void)
{
    const double f = fib(FIB_N);
    double t = 0.0;
    for (int r = 0; r < TAK_ROUNDS; r++)
        t += tak(18.0 + (double)(r % 3), 12.0, 6.0);
    const double a = ack(3.0, ACK_N);
    double c = 0.0;
    for (double n = 1.0; n <= COLLATZ_LIMIT; n += 1.0)
        c += collatz(n);
    printf("recurse fib %.0f tak %.0f ack %.0f collatz %.0f\n", f, t, a, c);
    if (f != EXPECT_FIB || t != EXPECT_TAK || a != EXPECT_ACK || c != EXPECT_COLLATZ) {
        printf("FAIL\n");
        return 1;
    }
    return 0;
}
