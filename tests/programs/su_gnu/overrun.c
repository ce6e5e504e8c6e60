/* A newlib program whose function overrun lowers the stack nearly 4 KiB
   past its frame behind the compiler's back, far past the program's worst
   case, after main has called printf (which makes main one of newlib's
   recursive clusters, through the functions whose address the program
   takes). Built as su_overrun_arm.elf, su_overrun_thumb.elf and
   su_overrun_v4t.elf; prints one line and exits with 0. */
#include <stdio.h>

int __attribute__((noinline)) overrun(int n)
{
    volatile char pad[8];
    pad[0] = (char)n;
    /* 8 x 496 bytes: an immediate that ARM, Thumb-2 and ARMv4T's Thumb
       code each encode. */
    __asm__ volatile(".rept 8\n\tsub sp, sp, #496\n\t.endr\n\t"
                     ".rept 8\n\tadd sp, sp, #496\n\t.endr" ::: "memory");
    return pad[0];
}

int main(void)
{
    printf("overrun: %d\n", overrun(3));
    return 0;
}
