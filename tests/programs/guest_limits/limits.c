/* What a program may do to the memory it runs in. The first argument
 * chooses what runs:
 *   code N     writes N times into its own code (main's first word), then
 *              returns 0
 *   spcode     moves the stack pointer into its own code, pushes a word
 *              there and comes back, then returns 0
 *   oom [S]    takes 1 MiB blocks from malloc, touching a byte every S
 *              bytes (4096: each page), until malloc fails; prints how many
 *              it got, frees them and returns 0
 *   unaligned K  makes one access of kind K at an address that is not a
 *              multiple of 4 (ldm, stm, push; on ARMv6 and later also ldrd,
 *              strd, ldrex, strex, ldrexh) or 4 but not 8 (ldrexd, and
 *              ldrd4, which is aligned enough), then returns 0; a kind the
 *              build cannot make returns 2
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

/* Aligned to 8, so that buffer + 1 is misaligned for every size and
 * buffer + 4 only for doublewords. */
static uint32_t buffer[8] __attribute__((aligned(8)));

#if defined(__ARM_ARCH) && __ARM_ARCH >= 7 && (!defined(__thumb__) || defined(__thumb2__))
#define HAVE_V7_ACCESSES 1
#endif

static NOINLINE int unaligned_access(const char *kind)
{
    char *odd = (char *)buffer + 1;
    if (!strcmp(kind, "ldm")) {
        __asm__ volatile("ldmia %0!, {r2, r3}" : "+l"(odd) : : "r2", "r3", "memory");
    } else if (!strcmp(kind, "stm")) {
        __asm__ volatile("stmia %0!, {r2, r3}" : "+l"(odd) : : "r2", "r3", "memory");
    } else if (!strcmp(kind, "push")) {
        __asm__ volatile("mov r12, sp\n\t"
                         "mov sp, %0\n\t"
                         "push {r0, r1}\n\t"
                         "mov sp, r12\n\t"
                         :
                         : "l"((char *)buffer + 17)
                         : "r12", "memory");
#ifdef HAVE_V7_ACCESSES
    } else if (!strcmp(kind, "ldrd")) {
        __asm__ volatile("ldrd r2, r3, [%0]" : : "r"(odd) : "r2", "r3", "memory");
    } else if (!strcmp(kind, "ldrd4")) {
        __asm__ volatile("ldrd r2, r3, [%0]" : : "r"((char *)buffer + 4) : "r2", "r3", "memory");
    } else if (!strcmp(kind, "strd")) {
        __asm__ volatile("strd r2, r3, [%0]" : : "r"(odd) : "r2", "r3", "memory");
    } else if (!strcmp(kind, "ldrex")) {
        __asm__ volatile("ldrex r2, [%0]\n\tclrex" : : "r"(odd) : "r2", "memory");
    } else if (!strcmp(kind, "strex")) {
        __asm__ volatile("ldrex r2, [%0]\n\t"
                         "strex r3, r2, [%1]"
                         :
                         : "r"(buffer), "r"(odd)
                         : "r2", "r3", "memory");
    } else if (!strcmp(kind, "ldrexh")) {
        __asm__ volatile("ldrexh r2, [%0]\n\tclrex" : : "r"(odd) : "r2", "memory");
    } else if (!strcmp(kind, "ldrexd")) {
        __asm__ volatile("ldrexd r2, r3, [%0]\n\tclrex" : : "r"((char *)buffer + 4) : "r2", "r3", "memory");
#endif
    } else {
        return 2;
    }
    return 0;
}

struct block {
    struct block *next;
};

static unsigned take_all(size_t stride)
{
    struct block *list = NULL;
    unsigned count = 0;
    for (;;) {
        struct block *b = malloc(1u << 20);
        if (!b)
            break;
        for (size_t i = 0; i < (1u << 20); i += stride)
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
        const int stride = argc > 2 ? atoi(argv[2]) : 4096;
        printf("blocks %u\n", take_all(stride > 0 ? (size_t)stride : 4096));
    } else if (!strcmp(what, "unaligned")) {
        return unaligned_access(argc > 2 ? argv[2] : "");
    } else {
        printf("usage: code N | spcode | oom | unaligned KIND\n");
        return 2;
    }
    return 0;
}
