/* Calls of known frames for the stack-usage tests: leaf, mid calling leaf,
   the recursive fact, and main calling both. No C library. */
#define NOINLINE __attribute__((noinline))

volatile int sink;

NOINLINE int leaf(int a)
{
    volatile int buf[4];
    buf[0] = a;
    buf[3] = a + 1;
    return buf[0] + buf[3];
}

NOINLINE int mid(int a)
{
    return leaf(a) + 1;
}

NOINLINE int fact(int n)
{
    return n <= 1 ? 1 : n * fact(n - 1);
}

int main(void)
{
    volatile int r[2];
    r[0] = mid(3);
    r[1] = fact(3);
    sink = r[0] + r[1];
    return r[0] == 8 && r[1] == 6 ? 0 : 1;
}
