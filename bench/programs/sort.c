/* Sorts pseudo-random arrays with a hand-written quicksort (insertion sort
 * for short runs) and checks the result is ordered. */
#include <stdint.h>
#include <stdio.h>

/* Each round fills the array afresh, sorts it in place, counts neighbours out of order and folds
   two elements into a checksum; any pair out of order makes the exit status 1. */
#define COUNT 20000
#define ROUNDS 70

static int32_t data[COUNT];

static void insertion(int32_t *a, int n)
{
    for (int i = 1; i < n; i++) {
        int32_t v = a[i];
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

static void quicksort(int32_t *a, int n)
{
    while (n > 16) {
        int32_t x = a[0], y = a[n / 2], z = a[n - 1];
        /* The median of the first, middle and last elements: 5, 9, 7 gives 7. */
        int32_t pivot = x < y ? (y < z ? y : (x < z ? z : x)) : (x < z ? x : (y < z ? z : y));
        int i = 0, j = n - 1;
        for (;;) {
            /* Both scans stop at elements equal to the pivot, so they need no bounds test: the
               pivot itself, and later the swapped elements, stop them. */
            while (a[i] < pivot)
                i++;
            while (a[j] > pivot)
                j--;
            if (i >= j)
                break;
            int32_t t = a[i];
            a[i] = a[j];
            a[j] = t;
            i++;
            j--;
        }
        /* Recurse into the smaller side, loop on the larger one. */
        if (j + 1 < n - j - 1) {
            /* The recursive call gets at most half of n, so 20000 elements nest at most 11
               recursive calls deep. */
            quicksort(a, j + 1);
            a += j + 1;
            n -= j + 1;
        } else {
            quicksort(a + j + 1, n - j - 1);
            n = j + 1;
        }
    }
    insertion(a, n);
}

int main(void)
{
    uint32_t seed = 1;
    uint32_t sum = 0;
    int bad = 0;
    for (int r = 0; r < ROUNDS; r++) {
        for (int i = 0; i < COUNT; i++) {
            /* These shifts keep a nonzero seed nonzero; a seed of 0 would stay 0. */
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            data[i] = (int32_t)(seed % 1000000u) - 500000;
        }
        quicksort(data, COUNT);
        for (int i = 1; i < COUNT; i++)
            bad += data[i - 1] > data[i];
        sum = sum * 31u + (uint32_t)data[COUNT / 3] + (uint32_t)data[COUNT - 1];
    }
    printf("sort sum %08lx unordered %d\n", (unsigned long)sum, bad);
    return bad != 0;
}
