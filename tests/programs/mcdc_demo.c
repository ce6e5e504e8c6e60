/* A program carrying the four MC/DC sections of mcdc_sections.h. With an
   argument each decision is evaluated once only (words 0x1 and 0x2), so
   that two runs leave different counters; without, the words become 0xB
   (paths 0, 1 and 3) and 3. */
#include <stdio.h>

#include "mcdc_sections.h"

int main(int argc, char **argv)
{
    int n = both(0, 1) + one(1);
    if (argc < 2)
        n += both(1, 0) + both(1, 1) + one(0);
    printf("decisions taken true: %d\n", n);
    (void)argv;
    return 0;
}
