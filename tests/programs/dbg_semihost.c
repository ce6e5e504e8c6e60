/* arm-flags: -O1 -g -marm -mcpu=arm926ej-s --specs=rdimon.specs */
/* newlib over semihosting: under a debugger every write and read it makes
   stops for the debugger to serve, and it must see each served as it would
   be alone. The exit status is 3 only when printf reports all 9 characters
   written and the line read back is "abc" (standalone, with that input). */
#include <stdio.h>
#include <string.h>

int main(void)
{
    char line[16] = "";
    const int written = printf("hello %d\n", 42);
    if (!fgets(line, sizeof line, stdin))
        return 2;
    return written == 9 && strcmp(line, "abc\n") == 0 ? 3 : 1;
}
