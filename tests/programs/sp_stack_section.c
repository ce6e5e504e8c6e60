/* A program whose stack is a section of its own: 64 KiB in ".stack",
 * which the toolchain's default linker script places at 0x80000, far
 * above the program's data and .bss. It prints whether main's frame lies
 * in that section and whether malloc gave it a block that holds what was
 * written; with the argument "all" it then takes its whole heap and prints
 * whether the heap stayed below the section. Status 0 when malloc gave
 * a block, else 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

char stack_section[64 * 1024] __attribute__((section(".stack"), aligned(8)));

int main(int argc, char **argv)
{
    volatile char frame[16];
    const char *here = (const char *)frame;
    frame[0] = 1;
    const int in_section =
        here >= stack_section && here < stack_section + sizeof stack_section;
    printf("frame %s\n", in_section ? "in .stack" : "elsewhere");
    unsigned char *block = malloc(4096);
    if (!block) {
        printf("heap none\n");
        return 1;
    }
    memset(block, 0xa5, 4096);
    unsigned sum = 0;
    for (unsigned i = 0; i < 4096; ++i)
        sum += block[i];
    printf("heap %s\n", sum == 4096u * 0xa5 ? "ok" : "wrong");
    if (argc > 1 && strcmp(argv[1], "all") == 0) {
        char *top = (char *)sbrk(0);
        for (;;) {
            char *p = sbrk(64);
            if (p == (char *)-1)
                break;
            memset(p, 0x6b, 64);
            top = p + 64;
        }
        printf("heap %s\n", top <= stack_section ? "ends below .stack" : "reaches into .stack");
    }
    return 0;
}
