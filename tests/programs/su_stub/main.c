/* Calls through a pointer by a BL to a branch through a register, as the
   Thumb code of ARMv4T has to make them (it has no BLX to a register), in
   each place such a branch may lie: the last instruction inside the
   caller's symbol ("bx r3", as gcc puts it at -Os and -O2), just past the
   caller's symbol ("bx r3", as at -O1), and "mov pc, r3" inside it. The
   callers are stubs.S's, in the instruction set of the build.

       prog.elf [hidden]

   With "hidden", dispatch_hidden also calls, the same way, a function whose
   address the program holds in no word: a call the symbol files cannot
   know. Prints one line and exits with 0. */
#include <stdio.h>
#include <string.h>

int dispatch_inside(int (*f)(int), int x);
int dispatch_past(int (*f)(int), int x);
int dispatch_mov_pc(int (*f)(int), int x);
int dispatch_hidden(int x);
int into_own_code(int x);

static int add_one(int x) { return x + 1; }
static int twice(int x) { return 2 * x; }
int (*const handlers[])(int) = {add_one, twice};

int main(int argc, char **argv)
{
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += dispatch_inside(handlers[i & 1], i);
        sum += dispatch_past(handlers[(i + 1) & 1], 3 * i);
        sum += dispatch_mov_pc(handlers[i & 1], 10 * i);
    }
    sum += into_own_code(-1);  /* adds nothing */
    if (argc > 1 && strcmp(argv[1], "hidden") == 0)
        sum += dispatch_hidden(5);
    printf("sum %d\n", sum);
    return 0;
}
