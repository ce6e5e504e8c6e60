/* A newlib program as users write theirs, unchanged for stack-usage
   validation (built as su_str_arm.elf, su_str_thumb.elf, su_str_v5te.elf
   and su_str_v4t.elf): newlib's strcpy, whose call-frame information says
   nothing of the registers its code pushes, strcmp, whose symbol's size
   runs past its code into the next function of the link, printf, and a
   variable-length array.

       prog.elf [WORD [SIZE [unbuffered]]]

   Copies WORD (default "tree") into an array of SIZE bytes (default 3000)
   and prints it with the sign of its order against "tree", with
   "unbuffered" to an unbuffered standard output (newlib's printf then
   formats into a buffer of its own by calling itself once). Exits with
   0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A frame whose size only the run knows. */
int __attribute__((noinline)) order(const char *word, int size)
{
    char copy[size];
    strcpy(copy, word);
    const int o = strcmp(copy, "tree");
    printf("%s %d\n", copy, o > 0 ? 1 : o < 0 ? -1 : 0);
    return o;
}

int main(int argc, char **argv)
{
    const char *word = argc > 1 ? argv[1] : "tree";
    const int needed = (int)strlen(word) + 1;
    int size = argc > 2 ? atoi(argv[2]) : 3000;
    if (argc > 3 && strcmp(argv[3], "unbuffered") == 0)
        setvbuf(stdout, NULL, _IONBF, 0);
    if (size < needed)
        size = needed;
    order(word, size);
    return 0;
}
