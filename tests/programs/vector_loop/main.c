/* An exception whose vector raises it again, for vector_loop_arm.c and
   vector_loop_m3.c: vectors.S puts an undefined instruction at the
   undefined-instruction vector (0x4) and an SVC at the software-interrupt
   vector (0x8). The program's word says which it raises first:
       udf   an undefined instruction (raise_udf)
       svc   an SVC that is no semihosting call (raise_svc)
   Either leads to its vector, whose instruction raises the exception again,
   at once and for ever: the simulator ends the run. The program prints the
   address of the instruction that raises it first; it would print "went
   on" after it, and "no such way" for another word. */
#include <stdio.h>
#include <string.h>

void raise_udf(void);
void raise_svc(void);

int main(int argc, char **argv)
{
    const char *word = argc > 1 ? argv[1] : "udf";
    void (*raise)(void) = strcmp(word, "udf") == 0   ? raise_udf
                          : strcmp(word, "svc") == 0 ? raise_svc
                                                     : 0;
    if (!raise) {
        printf("no such way\n");
        return 2;
    }
    printf("raised first at 0x%x\n", (unsigned)raise & ~1u);
    fflush(stdout);
    raise();
    printf("went on\n");
    return 1;
}
