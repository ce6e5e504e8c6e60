/* arm-flags: -O1 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs @SRCDIR@/m_arm_state/ways.S */
/* Thumb code that goes into ARM state, which a processor that runs Thumb
 * code only (-cpu=cortexm3, cortexm4, cortexm4f) does not have: the first
 * instruction there, whatever its condition, raises the undefined-instruction
 * exception, whose vector holds nothing, and the run ends there with an
 * error. The way in is the program's word (m_arm_state/ways.S):
 *   bx, blx     BX and BLX to a register whose bit 0 is clear
 *   blx_label   BLX to an ARM label
 *   ldr         a load of the PC
 *   pop, ldm    POP and LDM of the PC
 *   rfe         an exception return (RFE) to a status with T clear
 * Each way's instruction first runs 100000 times into Thumb code, which is
 * plenty for it to run as host code, and then once into the ARM code. The
 * program prints the address of the word that raises the exception; it
 * would print "went on" after it, and "no such way" for another word. */
#include <stdio.h>
#include <string.h>

extern char arm_code[];
void thumb_target(void);
void way_bx(unsigned target);
void way_blx(unsigned target);
void way_blx_label(unsigned target);
void way_ldr(unsigned target);
void way_pop(unsigned target);
void way_ldm(unsigned target);
void way_rfe(unsigned target);

static const struct {
    const char *word;
    void (*go)(unsigned target);
} ways[] = {
    {"bx", way_bx},   {"blx", way_blx}, {"blx_label", way_blx_label}, {"ldr", way_ldr},
    {"pop", way_pop}, {"ldm", way_ldm}, {"rfe", way_rfe},
};

int main(int argc, char **argv)
{
    for (unsigned i = 0; i < sizeof ways / sizeof ways[0]; i++) {
        if (strcmp(argc > 1 ? argv[1] : "bx", ways[i].word) != 0)
            continue;
        const int label = ways[i].go == way_blx_label;
        printf("ARM code raises at 0x%x\n", (unsigned)arm_code);
        fflush(stdout);
        for (int n = 0; n < 100000; n++)
            ways[i].go(label ? 1 : (unsigned)thumb_target);
        ways[i].go(label ? 0 : (unsigned)arm_code);
        printf("went on\n");
        return 0;
    }
    printf("no such way\n");
    return 2;
}
