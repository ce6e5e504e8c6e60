/* arm-flags: -O1 -g -marm -mcpu=arm926ej-s --specs=rdimon.specs */
/* newlib over semihosting: under a debugger every write it makes stops for
   the debugger to serve, and it must still see each write succeed: the
   exit status is 3 only when printf reports all 9 characters written. */
#include <stdio.h>

int main(void)
{
    return printf("hello %d\n", 42) == 9 ? 3 : 1;
}
