// Sorting, searching and pseudo-random numbers: see gensort.h.
#include "base/gensort.h"

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/gensys.h"

namespace {

constexpr int kStackDepth = 64;
// Ranges of fewer than 6 elements are finished by the pairwise exchange loop instead of being
// partitioned.
constexpr uint64_t kExchangeBelow = 6;
constexpr uint64_t kNinetherFrom = 36;
constexpr uint64_t kStableOnStack = 64;

// The sequence x <- (A x + C) mod M with M = 2^31 - 1, worked in 16-bit
// halves so that no intermediate value passes 32 bits.
constexpr int32_t kA = 16807;
constexpr int32_t kCHigh = 0;
constexpr int32_t kCLow = 12345;
// The two halves of M: 0x7FFF x 65536 + 0xFFFF = 2147483647.
constexpr int32_t kMHigh = 0x7FFF;
constexpr int32_t kMLow = 0xFFFF;

gen_random_state shared_state = {0, 0};
bool shared_seeded = false;

char *at(void *p)
{
    return static_cast<char *>(p);
}

// Comparison of the sort: plain, or with ties broken by initial position.
struct Order {
    void *context;
    gen_compare_fn compare;
    gen_swap_fn swap;
    uint64_t size;
    char *base;       // element of index[0]
    uint32_t *index;  // null for the plain sort

    // The distance is taken from the start of the whole array, not of the current range, so base
    // must stay fixed while sort_ranges narrows lo and hi.
    uint32_t *slot(char *e) const
    {
        return index + static_cast<uint64_t>(e - base) / size;
    }

    int32_t cmp(char *a, char *b) const
    {
        // With an index no two different elements compare equal, which is what makes the unstable
        // partitioning below give a stable result.
        int32_t r = compare(context, a, b);
        if (r == 0 && index != nullptr)
            r = static_cast<int32_t>(*slot(a) - *slot(b));
        return r;
    }

    void exchange(char *a, char *b) const
    {
        // The position travels with its element; if only one of the two moved, later ties would be
        // decided by the wrong positions.
        swap(a, b, size);
        if (index != nullptr) {
            uint32_t *x = slot(a);
            uint32_t *y = slot(b);
            uint32_t t = *x;
            *x = *y;
            *y = t;
        }
    }
};

// Quicksort with an explicit stack: the current range is lo to hi, and one part of each partition
// is stacked while the loop goes on with the other. The stack being empty after a finished range
// means that the whole array is sorted.
void sort_ranges(const Order &o, char *lo, char *hi)
{
    struct Range {
        char *lo;
        char *hi;
    } stack[kStackDepth];
    int depth = 0;
    const uint64_t size = o.size;

    for (;;) {
        uint64_t n = static_cast<uint64_t>(hi - lo) / size;
        // Each pass over j leaves the smallest remaining element at i. The test of n keeps an
        // empty or single-element range out of the loop.
        if (n < kExchangeBelow) {
            for (char *i = lo; n > 1 && i < hi - size; i += size)
                for (char *j = i + size; j < hi; j += size)
                    if (o.cmp(i, j) > 0)
                        o.exchange(i, j);
            if (depth == 0)
                return;
            --depth;
            lo = stack[depth].lo;
            hi = stack[depth].hi;
            continue;
        }

        char *p = at(gen_choose_pivot(o.context, lo, hi, n, size, o.compare));
        char *i = lo;
        char *j = hi - size;
        // The pivot stays inside the array and p follows it. Elements before i order no later than
        // the pivot and those after j no earlier. For 7 2 9 4 1 8 the pivot is the first element,
        // 7; three exchanges give 1 2 4 7 9 8, with p on the 7.
        while (i < j) {
            while (i < p && o.cmp(i, p) <= 0)
                i += size;
            while (p < j && o.cmp(p, j) <= 0)
                j -= size;
            if (i == j)
                break;
            o.exchange(i, j);
            // The exchange may have moved the pivot itself. Then p takes its new place and only
            // the other end advances, since the end now on the pivot must not step past it.
            if (i == p) {
                p = j;
                i += size;
            } else if (j == p) {
                p = i;
                j -= size;
            } else {
                i += size;
                j -= size;
            }
        }

        uint64_t left = static_cast<uint64_t>(p - lo) / size;
        uint64_t right = static_cast<uint64_t>(hi - (p + size)) / size;
        // A part of one element is already in order. In the example above 3 elements lie left and
        // 2 right, so the left part is stacked and the right one comes next.
        if (left >= 2) {
            if (right > 0) {
                // Push the longer part: the depth stays below log2(count).
                if (right - 1 >= left) {
                    stack[depth++] = {p + size, hi};
                    hi = p;
                } else {
                    stack[depth++] = {lo, p};
                    lo = p + size;
                }
            } else {
                hi = p;
            }
        } else if (right > 0) {
            lo = p + size;
        } else {
            if (depth == 0)
                return;
            --depth;
            lo = stack[depth].lo;
            hi = stack[depth].hi;
        }
    }
}

}  // namespace

void gen_sort(void *context, void *base, uint64_t count, uint64_t size,
              gen_compare_fn compare, gen_swap_fn swap)
{
    if (count == 0 || base == nullptr || size == 0)
        return;
    gen_quicksort(context, base, at(base) + count * size, size, compare,
                  swap != nullptr ? swap : gen_default_swap);
}

void gen_stable_sort(void *context, void *base, uint64_t count, uint64_t size,
                     gen_compare_fn compare, gen_swap_fn swap)
{
    if (count == 0 || base == nullptr || size == 0)
        return;
    // Up to 64 positions live on the stack, and longer arrays use the heap. Positions are 32 bits
    // wide and ties compare by their signed difference, so count has to stay within that range.
    uint32_t local[kStableOnStack];
    uint32_t *index = local;
    if (count > kStableOnStack)
        index = static_cast<uint32_t *>(gen_calloc_hook(count, 4));
    for (uint64_t i = 0; i < count; ++i)
        index[i] = static_cast<uint32_t>(i);
    gen_quicksort_indexed(context, index, base, at(base) + count * size, size,
                          compare, swap != nullptr ? swap : gen_default_swap);
    if (index != local)
        gen_free_hook(index);
}

void gen_quicksort(void *context, void *first, void *end, uint64_t size,
                   gen_compare_fn compare, gen_swap_fn swap)
{
    if (size == 0 || at(end) <= at(first))
        return;
    Order o = {context, compare, swap, size, at(first), nullptr};
    sort_ranges(o, at(first), at(end));
}

void gen_quicksort_indexed(void *context, uint32_t *index, void *first,
                           void *end, uint64_t size, gen_compare_fn compare,
                           gen_swap_fn swap)
{
    if (size == 0 || at(end) <= at(first))
        return;
    Order o = {context, compare, swap, size, at(first), index};
    sort_ranges(o, at(first), at(end));
}

void *gen_choose_pivot(void *context, void *first, void *end, uint64_t count,
                       uint64_t size, gen_compare_fn compare)
{
    char *lo = at(first);
    char *last = at(end) - size;
    char *middle = lo + (count + 1) / 2 * size;
    // Nine samples are spread an eighth of the range apart. For 40 elements s spans 5, so the
    // medians come from positions 0, 5, 10, then 15, 20, 25, then 29, 34, 39. Ties are not broken
    // by position here, which affects only the choice of pivot and not the final order.
    if (count >= kNinetherFrom) {
        uint64_t s = count / 8 * size;
        lo = at(gen_median3(context, lo, lo + s, lo + 2 * s, compare));
        middle = at(gen_median3(context, middle - s, middle, middle + s, compare));
        last = at(gen_median3(context, last - 2 * s, last - s, last, compare));
    }
    return gen_median3(context, lo, middle, last, compare);
}

void *gen_median3(void *context, void *a, void *b, void *c,
                  gen_compare_fn compare)
{
    // Two or three comparisons settle it, and nothing is moved. For 3, 1, 2 the first finds a
    // above b, the second b below c, and the third a above c, so c is returned.
    if (compare(context, a, b) <= 0) {
        if (compare(context, b, c) > 0)
            return compare(context, a, c) > 0 ? a : c;
        return b;
    }
    if (compare(context, b, c) < 0)
        return compare(context, a, c) > 0 ? c : a;
    return b;
}

void gen_default_swap(void *a, void *b, uint64_t size)
{
    uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    // Whole words are used only when both addresses and the size allow it, so no word access is
    // misaligned and no bytes are left over.
    if (pa % 4 == 0 && pb % 4 == 0 && size % 4 == 0) {
        uint32_t *x = static_cast<uint32_t *>(a);
        uint32_t *y = static_cast<uint32_t *>(b);
        for (uint64_t i = 0; i < size / 4; ++i) {
            uint32_t t = x[i];
            x[i] = y[i];
            y[i] = t;
        }
        return;
    }
    unsigned char *x = static_cast<unsigned char *>(a);
    unsigned char *y = static_cast<unsigned char *>(b);
    for (uint64_t i = 0; i < size; ++i) {
        unsigned char t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

int32_t gen_strptr_compare(void * /*context*/, const void *a, const void *b)
{
    // The elements are themselves string pointers, so a and b are pointers to pointers and need
    // one more dereference.
    return gen_strcmp(*static_cast<const char *const *>(a),
                      *static_cast<const char *const *>(b));
}

void *gen_bsearch(void *context, const void *key, const void *base,
                  uint64_t count, uint64_t size, gen_compare_fn compare)
{
    const char *b = static_cast<const char *>(base);
    // A null base is searched as an empty array.
    uint64_t n = base != nullptr ? count : 0;
    while (n > 0) {
        uint64_t half = n / 2;
        const char *m = b + half * size;
        // The key is always the first argument, so it may have another type than the elements if
        // compare expects that. Among equal elements the first one probed is returned, not
        // necessarily the lowest.
        int32_t r = compare(context, key, m);
        if (r == 0)
            return const_cast<char *>(m);
        if (r > 0) {
            b = m + size;
            n = n - half - 1;
        } else {
            n = half;
        }
    }
    return nullptr;
}

void gen_random_seed(uint32_t seed, gen_random_state *state)
{
    if (state == nullptr)
        return;
    // Brings the seed into 0 .. 2^31 - 2, the range the step works in. A seed of 65537 becomes
    // high 1, low 1; 0x7FFFFFFF becomes 0, which is usable because the step adds a non-zero
    // constant.
    uint32_t x = seed % 0x7FFFFFFFu;
    state->low = static_cast<int32_t>(x & 0xFFFF);
    state->high = static_cast<int32_t>(x >> 16);
}

void gen_random_seed_shared(uint32_t seed)
{
    gen_random_seed(seed, &shared_state);
    shared_seeded = true;
}

void gen_random_seed_from_time(void)
{
    gen_random_seed_shared(static_cast<uint32_t>(gen_time_hook(nullptr)));
}

int32_t gen_random_step(gen_random_state *state)
{
    if (state == nullptr)
        return 0;
    // From 200000, high 3 and low 3392, the products give low 5369 after the carry of 870 and high
    // 51291.
    int32_t low = state->low * kA + kCLow;
    int32_t high = state->high * kA + kCHigh + (low >> 16);
    low &= 0xFFFF;
    // Takes off q times M in one go, with q estimated from the high half alone, so the loop below
    // still has to settle borrows and the last multiple. In the example q is 1, leaving high 18524
    // and low -60166; one borrow gives 18523 and 5370, that is 1213928698.
    int32_t q = high / kMHigh;
    high -= q * kMHigh;
    low -= q * kMLow;
    for (;;) {
        while (low < 0) {
            low += 0x10000;
            --high;
        }
        while (low > 0xFFFF) {
            low -= 0x10000;
            ++high;
        }
        // Ends with the value in 0 .. M - 1; a value of exactly M is reduced to 0.
        if (high < 0) {
            high += kMHigh;
            low += kMLow;
        } else if (high > kMHigh || (high == kMHigh && low >= kMLow)) {
            high -= kMHigh;
            low -= kMLow;
        } else {
            break;
        }
    }
    state->low = low;
    state->high = high;
    return high * 65536 + low;
}

int32_t gen_random(void)
{
    // Seeding the shared sequence beforehand makes the results repeatable; otherwise the first
    // call takes the time.
    if (!shared_seeded)
        gen_random_seed_from_time();
    return gen_random_step(&shared_state);
}
