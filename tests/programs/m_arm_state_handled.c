/* arm-flags: -O1 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/m_arm_state_handled/vectors.S */
/* Thumb code that strays into ARM state, which a processor that runs Thumb
 * code only (-cpu=cortexm3, cortexm4, cortexm4f) lacks, in a program with
 * its own Thumb vectors at address 0 (m_arm_state_handled/vectors.S), as
 * firmware has: the processor takes the undefined-instruction exception in
 * Thumb state, and the handler runs. The way in is the program's word:
 *   bx        BX to a register whose bit 0 is clear
 *   pointer   a call through a function pointer without bit 0
 *   asm       a call through the address of an assembler function
 *             declared without .thumb_func (its symbol has bit 0 clear)
 * Each way first goes 100000 times into Thumb code, plenty for it to run
 * as host code, then once into ARM state. The handler is told the return
 * address the exception left (4 past the instruction, which ran in ARM
 * state) and goes back to the instruction once by the exception return,
 * which restores the saved status: with T clear, as the state the
 * exception came from, the instruction raises the exception again there;
 * the handler then prints both addresses and ends the program with 0. It
 * would print "went on" after the way, and "no such way" for another
 * word. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void way_bx(unsigned target);
void plain_asm_function(void);

/* Returns at once in Thumb state; its first instruction raises the
   exception in ARM state. */
__attribute__((noinline)) void thumb_function(void)
{
    __asm__ volatile("");
}

__attribute__((noinline)) static void way_pointer(unsigned target)
{
    ((void (*)(void))target)();
}

/* Called by the undefined-instruction handler with its return address:
   returns to have it go back to the instruction that raised it. */
void c_undefined(unsigned lr)
{
    static unsigned entries, first;
    if (entries++ == 0) {
        first = lr;
        return;
    }
    printf("undefined-instruction handler: raised at 0x%x, again at 0x%x after its return\n",
           first - 4, lr - 4);
    exit(0);
}

void stray_exception(unsigned lr)
{
    printf("stray exception, return address 0x%x\n", lr);
    exit(3);
}

int main(int argc, char **argv)
{
    const unsigned thumb = (unsigned)thumb_function;
    const struct {
        const char *word;
        void (*go)(unsigned target);
        unsigned arm_target;
    } ways[] = {
        {"bx", way_bx, thumb & ~1u},
        {"pointer", way_pointer, thumb & ~1u},
        {"asm", way_pointer, (unsigned)plain_asm_function},
    };
    for (unsigned i = 0; i < sizeof ways / sizeof ways[0]; i++) {
        if (strcmp(argc > 1 ? argv[1] : "bx", ways[i].word) != 0)
            continue;
        for (int n = 0; n < 100000; n++)
            ways[i].go(thumb);
        printf("into ARM state at 0x%x\n", ways[i].arm_target);
        fflush(stdout);
        ways[i].go(ways[i].arm_target);
        printf("went on\n");
        return 1;
    }
    printf("no such way\n");
    return 2;
}
