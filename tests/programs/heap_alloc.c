/* Allocates 64 MB with malloc, writes every page and prints a checksum, as
 * a benchmark with a few megabytes of data would: the heap must reach well
 * beyond 1 MB. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void)
{
    const size_t size = 64u << 20;
    unsigned char *p = malloc(size);
    if (!p) {
        printf("Can't allocate data array.\n");
        return 1;
    }
    for (size_t i = 0; i < size; i += 4096)
        p[i] = (unsigned char)(i >> 12) ^ 0x5a;
    unsigned long sum = 0;
    for (size_t i = 0; i < size; i += 4096)
        sum = sum * 31 + p[i];
    /* A second block after the first still fits. */
    char *q = malloc(1u << 20);
    if (!q) {
        printf("second allocation failed\n");
        return 1;
    }
    memset(q, 1, 1u << 20);
    printf("checksum %lu\n", sum);
    free(q);
    free(p);
    return 0;
}
