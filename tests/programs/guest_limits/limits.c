/* What a program may do to the memory it runs in. The first argument
 * chooses what runs:
 *   code N     writes N times into its own code (main's first word), then
 *              returns 0
 *   spcode     moves the stack pointer into its own code, pushes a word
 *              there and comes back, then returns 0
 *   oom        takes 1 MiB blocks from malloc, touching each page, until
 *              malloc fails; prints how many it got, frees them and
 *              returns 0
 * Each prints its name first. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NOINLINE __attribute__((noinline, noclone))

int main(int argc, char **argv);

static NOINLINE void write_code(int times)
{
    /* Thumb code's address has its lowest bit set. */
    volatile uint32_t *code = (volatile uint32_t *)((uintptr_t)main & ~(uintptr_t)3);
    for (int i = 0; i < times; i++)
        *code = 0;
}

static NOINLINE void push_into_code(void)
{
    uintptr_t at = ((uintptr_t)main & ~(uintptr_t)3) + 64;
    __asm__ volatile("mov r12, sp\n\t"
                     "mov sp, %0\n\t"
                     "push {r0}\n\t"
                     "pop {r0}\n\t"
                     "mov sp, r12\n\t"
                     :
                     : "l"(at)
                     : "r0", "r12", "memory");
}

struct block {
    struct block *next;
};

static unsigned take_all(void)
{
    struct block *list = NULL;
    unsigned count = 0;
    for (;;) {
        struct block *b = malloc(1u << 20);
        if (!b)
            break;
        for (size_t i = 0; i < (1u << 20); i += 4096)
            ((volatile char *)b)[i] = (char)count;
        b->next = list;
        list = b;
        count++;
    }
    while (list) {
        struct block *next = list->next;
        free(list);
        list = next;
    }
    return count;
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    printf("%s\n", what);
    fflush(stdout);
    if (!strcmp(what, "code")) {
        write_code(argc > 2 ? atoi(argv[2]) : 1);
    } else if (!strcmp(what, "spcode")) {
        push_into_code();
    } else if (!strcmp(what, "oom")) {
        printf("blocks %u\n", take_all());
    } else {
        printf("usage: code N | spcode | oom\n");
        return 2;
    }
    return 0;
}
