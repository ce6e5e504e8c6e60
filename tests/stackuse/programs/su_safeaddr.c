/* A program with a safe-address table for the stack-usage tests: its
   ".qvxsafeaddr" section names the entry of keep as receiving safe
   addresses in r0 and r4, and the entry of use_address in r0. No C
   library. */
#define NOINLINE __attribute__((noinline))

volatile int sink;

NOINLINE int use_address(int *p)
{
    sink = *p;
    return *p + 1;
}

NOINLINE int keep(int *p)
{
    return use_address(p) * 2;
}

int main(void)
{
    int x = 20;
    return keep(&x) == 42 ? 0 : 1;
}

/* Table keys are instruction addresses; a word naming a Thumb function
   gets the Thumb bit from the linker, whatever the addend: the Thumb build
   has no table. */
#ifndef __thumb__
__asm__("    .section .qvxsafeaddr, \"\"\n"
        "    .word keep, 0, 4, 0xffffffff\n"
        "    .word use_address, 0, 0xffffffff\n"
        "    .previous\n");
#endif
