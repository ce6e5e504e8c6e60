/* An instruction that ARMv4T processors lack (ARMv5's clz), reached three
 * ways as the argument chooses: "code" runs it in main, where the processor
 * model is to blame; "data" calls a copy of it in data, where only a program
 * gone astray runs; "violation" runs it in main after a write into the
 * program's read-only data, so that the run went wrong before. */
#include <string.h>

static unsigned copy[] = {0xe16f0f11u /* clz r0, r1 */, 0xe12fff1eu /* bx lr */};
static const unsigned constant = 1;

int main(int argc, char **argv)
{
    const char *how = argc > 1 ? argv[1] : "";
    if (strcmp(how, "data") == 0) {
        ((void (*)(void))copy)();
    } else {
        if (strcmp(how, "violation") == 0)
            *(volatile unsigned *)&constant = 2;
        __asm__ volatile(".word 0xe16f0f11" ::: "r0");
    }
    return 0;
}
