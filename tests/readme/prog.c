/* The reader's own program, which the README's commands build as prog.c:
 * newlib over semihosting, unchanged. */
#include <stdio.h>
#include <string.h>

int main(void)
{
    const char *word = "simulated";
    printf("%s has %u letters\n", word, (unsigned)strlen(word));
    return 0;
}
