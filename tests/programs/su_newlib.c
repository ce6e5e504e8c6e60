/* arm-flags: -O0 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_newlib/twin.c */
/* Stack-usage validation of a program built the way users build theirs:
   newlib's start-up and semihosting (rdimon.specs), frame-pointer code
   (-O0: the frames live below a frame pointer), a file-local function whose
   name the other file's file-local function has too, and calls through
   function pointers, from a table in read-only data and from a variable.
   Prints "done" and exits with 0. */
#include <string.h>
#include <unistd.h>

int twin_other(int x);

static int twin(int x)
{
    char buffer[64];
    memset(buffer, x, sizeof buffer);
    return buffer[3] + 1;
}

static int square(int x) { return x * x; }
static int negate(int x) { return -x; }

int (*const operations[])(int) = {square, negate};

int main(void)
{
    int (*volatile through)(int) = twin;
    int sum = through(1) + twin_other(2);
    for (int i = 0; i < 2; ++i)
        sum += operations[i](i + 3);
    write(1, "done\n", 5);
    return sum == 11 ? 0 : 1;
}
