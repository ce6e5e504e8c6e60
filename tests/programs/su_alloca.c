/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs */
/* A frame the symbol-file converter knows only in part: the stack pointer
   is lowered by an amount known only at run time, below a frame pointer. */
#include <alloca.h>
#include <string.h>

int fill(int n)
{
    char *p = alloca((unsigned)n);
    memset(p, 1, (unsigned)n);
    return p[n - 1];
}

int main(int argc, char **argv)
{
    (void)argv;
    return fill(argc * 16) - 1;
}
