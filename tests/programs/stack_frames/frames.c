/* Stacks as programs use them. The first argument chooses what runs:
 *   recurse BYTES [fill]  a recursion without end whose frames take BYTES
 *                         each (alloca), touched at their lowest byte only,
 *                         or written whole from their lowest byte up
 *   frame                 one frame of 12 MiB, its first and last byte
 *                         written
 *   small                 a recursion without end with a frame of about 72
 *                         bytes
 *   heap                  64 MiB from malloc, every byte written, and a
 *                         checksum
 *   alloc                 the same with 1 MiB, for a small memory
 *   task                  1 MiB from malloc written and summed by a
 *                         function run on the stack in .bss
 *   noinit                the same with 64 KiB of .noinit, which the
 *                         start-up leaves as it finds it, run on a stack
 *                         from malloc filled first as an RTOS fills a
 *                         task's stack to measure it later
 *   switch                a recursion run on a stack of 256 KiB from malloc,
 *                         then on one in .bss, each entered and left by
 *                         setting the stack pointer
 * The first three end only when the stack overflows. */
#include <alloca.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NOINLINE __attribute__((noinline, noclone))

static NOINLINE unsigned recurse(unsigned bytes, int fill, unsigned depth)
{
    volatile unsigned char *frame = alloca(bytes);
    if (fill)
        memset((void *)frame, (int)(depth & 0xff), bytes);
    else
        frame[0] = (unsigned char)depth;
    return recurse(bytes, fill, depth + 1) + frame[0];
}

static NOINLINE unsigned big_frame(void)
{
    volatile unsigned char frame[12u << 20];
    frame[0] = 1;
    frame[sizeof frame - 1] = 2;
    return frame[0] + frame[sizeof frame - 1];
}

static NOINLINE unsigned small(unsigned depth)
{
    volatile unsigned local[16];
    local[0] = depth;
    local[15] = depth * 3;
    return small(depth + 1) + local[0] + local[15];
}

static unsigned heap(size_t size)
{
    unsigned *p = malloc(size);
    if (!p)
        return 0;
    memset(p, 0x5a, size);
    for (size_t i = 0; i < size / 4; i += 997)
        p[i] = (unsigned)i * 2654435761u;
    unsigned sum = 0;
    for (size_t i = 0; i < size / 4; i += 331)
        sum = sum * 31 + p[i];
    free(p);
    return sum;
}

/* A recursion of about 100 KiB in frames of a few hundred bytes, each
 * frame written whole, and a line printed from the deepest one. */
static NOINLINE unsigned descend(unsigned depth)
{
    volatile unsigned frame[64];
    for (unsigned i = 0; i < 64; ++i)
        frame[i] = depth * 64 + i;
    unsigned sum = depth < 300 ? descend(depth + 1) : (printf("deepest %u\n", depth), 0);
    for (unsigned i = 0; i < 64; i += 7)
        sum = sum * 7 + frame[i];
    return sum;
}

static unsigned switched_result;

static void on_other_stack(void)
{
    switched_result = descend(0);
}

static unsigned char bss_stack[256u << 10] __attribute__((aligned(8)));

/* Calls fn with the stack pointer at top and puts it back after. */
static NOINLINE void call_on_stack(void (*fn)(void), void *top)
{
    __asm__ volatile("mov r4, sp\n\t"
                     "mov sp, %1\n\t"
                     "blx %0\n\t"
                     "mov sp, r4"
                     :
                     : "r"(fn), "r"(top)
                     : "r0", "r1", "r2", "r3", "r4", "r12", "lr", "memory", "cc");
}

static unsigned char *task_block;
static size_t task_size;
static unsigned task_sum;

/* Takes new pages of the block while the stack pointer is elsewhere. */
static void touch_block(void)
{
    memset(task_block, 0x3c, task_size);
    unsigned sum = 0;
    for (size_t i = 0; i < task_size; i += 4093)
        sum = sum * 31 + task_block[i] + (unsigned)i;
    task_sum = sum;
}

static unsigned char noinit_block[64u << 10] __attribute__((noinit));

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    printf("%s\n", what);
    fflush(stdout);
    if (strcmp(what, "recurse") == 0 && argc > 2)
        printf("%u\n", recurse((unsigned)strtoul(argv[2], NULL, 0), argc > 3, 0));
    else if (strcmp(what, "frame") == 0)
        printf("%u\n", big_frame());
    else if (strcmp(what, "small") == 0)
        printf("%u\n", small(0));
    else if (strcmp(what, "heap") == 0)
        printf("checksum %u\n", heap(64u << 20));
    else if (strcmp(what, "alloc") == 0)
        printf("checksum %u\n", heap(1u << 20));
    else if (strcmp(what, "task") == 0) {
        task_size = 1u << 20;
        task_block = malloc(task_size);
        if (!task_block)
            return 1;
        call_on_stack(touch_block, bss_stack + sizeof bss_stack);
        printf("task %u\n", task_sum);
    } else if (strcmp(what, "noinit") == 0) {
        const size_t size = 16u << 10;
        unsigned char *stack = malloc(size);
        if (!stack)
            return 1;
        memset(stack, 0xa5, size);
        task_block = noinit_block;
        task_size = sizeof noinit_block;
        call_on_stack(touch_block, stack + size);
        printf("noinit %u\n", task_sum);
        free(stack);
    } else if (strcmp(what, "switch") == 0) {
        const size_t size = 256u << 10;
        unsigned char *block = malloc(size);
        if (!block)
            return 1;
        call_on_stack(on_other_stack, block + size);
        printf("malloc stack %u\n", switched_result);
        call_on_stack(on_other_stack, bss_stack + sizeof bss_stack);
        printf("bss stack %u\n", switched_result);
        free(block);
    } else {
        return 2;
    }
    return 0;
}
