/* The "deep" run of the programs on the room a stack pointer leaves
 * (sp_room.c, sp_section_heap/section_heap.c): take the whole heap, every
 * byte written, then recurse without end in frames of a few hundred bytes,
 * from the stack the start-up gave down towards the heap, until the
 * simulator stops the run. */
#include <string.h>
#include <unistd.h>

static __attribute__((noinline, noclone)) unsigned descend(unsigned depth)
{
    volatile unsigned frame[48];
    for (unsigned i = 0; i < 48; ++i)
        frame[i] = depth + i;
    return descend(depth + 1) + frame[0] + frame[47];
}

static void take_heap(void)
{
    for (;;) {
        char *p = sbrk(64);
        if (p == (char *)-1)
            return;
        memset(p, 0x6b, 64);
    }
}
