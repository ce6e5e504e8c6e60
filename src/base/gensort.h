// Sorting, searching and pseudo-random numbers.
//
// The library's own in-place quicksort over elements of any size, with a
// comparison that receives a context value and a caller-supplied swap; a
// stable variant that breaks ties by initial position; a bisection search
// in the same calling style; and a small linear congruential generator with
// one shared, lazily seeded sequence.
//
// The sorts allocate nothing (except the position array of a stable sort of
// more than 64 elements) and use a fixed stack of 64 ranges instead of
// recursion. The shared random state is process-wide and unlocked.
#ifndef OSTRIX_BASE_GENSORT_H
#define OSTRIX_BASE_GENSORT_H

#include <cstdint>

// Negative, zero or positive as a orders before, equal to or after b.
typedef int32_t (*gen_compare_fn)(void *context, const void *a, const void *b);
// Exchanges the two elements of size bytes.
typedef void (*gen_swap_fn)(void *a, void *b, uint64_t size);

// Sorts count elements of size bytes at base; swap null uses
// gen_default_swap.
void gen_sort(void *context, void *base, uint64_t count, uint64_t size,
              gen_compare_fn compare, gen_swap_fn swap);
// The same, keeping the initial order of elements that compare equal.
void gen_stable_sort(void *context, void *base, uint64_t count, uint64_t size,
                     gen_compare_fn compare, gen_swap_fn swap);

// The sort of [first, end) itself; swap must not be null.
void gen_quicksort(void *context, void *first, void *end, uint64_t size,
                   gen_compare_fn compare, gen_swap_fn swap);
// The same with index, the initial positions of the elements from first
// on, breaking ties (and swapped along with the elements).
void gen_quicksort_indexed(void *context, uint32_t *index, void *first,
                           void *end, uint64_t size, gen_compare_fn compare,
                           gen_swap_fn swap);
// Pivot of [first, end) of count elements: a median of three, of medians of
// three from 36 elements on.
void *gen_choose_pivot(void *context, void *first, void *end, uint64_t count,
                       uint64_t size, gen_compare_fn compare);
// Whichever of a, b, c holds the median element.
void *gen_median3(void *context, void *a, void *b, void *c,
                  gen_compare_fn compare);
// 4 bytes at a time when both addresses and size are multiples of 4, else
// bytewise.
void gen_default_swap(void *a, void *b, uint64_t size);
// Compares two string pointers by their texts (null reads as "").
int32_t gen_strptr_compare(void *context, const void *a, const void *b);

// An element of the sorted array at base for which compare(context, key,
// element) is 0, or null.
void *gen_bsearch(void *context, const void *key, const void *base,
                  uint64_t count, uint64_t size, gen_compare_fn compare);

// A pseudo-random sequence: value = high x 65536 + low, low holding 16 bits.
struct gen_random_state {
    int32_t low;
    int32_t high;
};

void gen_random_seed(uint32_t seed, gen_random_state *state);
// Seeds the shared sequence.
void gen_random_seed_shared(uint32_t seed);
// Seeds the shared sequence with the current time (gen_time_hook).
void gen_random_seed_from_time(void);
// Advances state and returns its new value (0 .. 2^31 - 2).
int32_t gen_random_step(gen_random_state *state);
// The next value of the shared sequence, seeded from the time on first use.
int32_t gen_random(void);

#endif  // OSTRIX_BASE_GENSORT_H
