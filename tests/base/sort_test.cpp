/*
 * Checks sorting, bisection search and the random generator against known answers or reference
 * results. The comparison functions receive the caller's context pointer, which the tests use to
 * count comparisons, and AllocationCounter shows when a sort takes memory. Input for the larger
 * sorts comes from the seeded generator under test, so a failing case can be repeated from its
 * size and range. The shared random sequence and the time hook are global state: the tests seed
 * the first before reading it and put the second back after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "base/gensort.h"
#include "base/gensys.h"

namespace {

// Passed as the context of compare_int to count its calls; a null context turns counting off.
struct Counter {
    int64_t comparisons = 0;
};

int32_t compare_int(void *ctx, const void *a, const void *b)
{
    if (ctx != nullptr)
        ++static_cast<Counter *>(ctx)->comparisons;
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    // Comparing instead of subtracting keeps the result right for values far apart, where x - y
    // could overflow.
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Only key takes part in the comparison. tag marks where an element started, which makes the order
// of equal keys visible.
struct Pair {
    int key;
    char tag;
};

int32_t compare_pair_key(void *, const void *a, const void *b)
{
    // Subtraction is enough here because the keys in these tests lie between 0 and 2.
    return static_cast<const Pair *>(a)->key - static_cast<const Pair *>(b)->key;
}

// A deterministic scramble so that failures reproduce.
std::vector<int> scrambled(size_t n, uint32_t seed, int range)
{
    gen_random_state st;
    gen_random_seed(seed, &st);
    std::vector<int> v(n);
    // gen_random_step gives no negative values, so the remainder lies in 0 to range - 1.
    for (int &x : v)
        x = gen_random_step(&st) % range;
    return v;
}

int swap_count = 0;

// Counts the call and leaves the exchange to the default swap, so the sort still works while the
// test sees that the caller's function was used.
void counting_swap(void *a, void *b, uint64_t size)
{
    ++swap_count;
    gen_default_swap(a, b, size);
}

}  // namespace

TEST(Sort, SmallAndEmptyArrays)
{
    Counter c;
    int one = 5;
    // With one element or none there is nothing to compare, so the counter must still be 0 after
    // these three calls.
    gen_sort(&c, &one, 1, sizeof(int), compare_int, nullptr);
    gen_sort(&c, &one, 0, sizeof(int), compare_int, nullptr);
    gen_stable_sort(&c, &one, 1, sizeof(int), compare_int, nullptr);
    EXPECT_EQ(c.comparisons, 0);

    int v[] = {5, 1, 4, 1, 3};
    gen_sort(nullptr, v, 5, sizeof(int), compare_int, nullptr);
    EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{1, 1, 3, 4, 5}));
}

TEST(Sort, MatchesReferenceOverManySizes)
{
    // Sizes around the exchange-sort limit (6) and the nine-element pivot
    // threshold (36), with few and many distinct values.
    for (size_t n : {2u, 5u, 6u, 7u, 35u, 36u, 37u, 100u, 1000u, 5000u}) {
        for (int range : {3, 1000000}) {
            std::vector<int> v = scrambled(n, static_cast<uint32_t>(n * 31 + range), range);
            // The copy is taken before sorting. Comparing whole vectors also catches lost or
            // doubled values, which a mere order check would miss.
            std::vector<int> want = v;
            std::sort(want.begin(), want.end());
            gen_sort(nullptr, v.data(), v.size(), sizeof(int), compare_int, nullptr);
            EXPECT_EQ(v, want) << "n=" << n << " range=" << range;
        }
    }
}

TEST(Sort, SortedReversedAndEqualInputsTerminate)
{
    std::vector<int> asc(2000);
    for (size_t i = 0; i < asc.size(); ++i)
        asc[i] = static_cast<int>(i);
    // desc is the mirror image of asc, so after sorting both must be equal.
    std::vector<int> desc(asc.rbegin(), asc.rend());
    std::vector<int> same(1000, 7);

    gen_sort(nullptr, asc.data(), asc.size(), sizeof(int), compare_int, nullptr);
    EXPECT_TRUE(std::is_sorted(asc.begin(), asc.end()));
    gen_sort(nullptr, desc.data(), desc.size(), sizeof(int), compare_int, nullptr);
    EXPECT_EQ(desc, asc);
    Counter c;
    // With 1000 equal elements no comparison tells them apart, and the sort must still finish and
    // leave the values as they were.
    gen_sort(&c, same.data(), same.size(), sizeof(int), compare_int, nullptr);
    EXPECT_EQ(same, std::vector<int>(1000, 7));
    EXPECT_GT(c.comparisons, 0);
}

TEST(Sort, StableKeepsInitialOrderOfEqualKeys)
{
    // Key 0 belongs to b and d, key 1 to a and c. Keeping the initial order within a key gives
    // "bdac".
    Pair p[] = {{1, 'a'}, {0, 'b'}, {1, 'c'}, {0, 'd'}};
    gen_stable_sort(nullptr, p, 4, sizeof(Pair), compare_pair_key, nullptr);
    std::string order;
    for (const Pair &x : p)
        order += x.tag;
    EXPECT_EQ(order, "bdac");

    // Beyond 64 elements the position array is allocated (and released).
    std::vector<Pair> many(100);
    // Since 7 leaves remainder 1 when divided by 3, the keys run 0, 1, 2, 0, 1, 2 and so on. The
    // tag is the index, at most 99, so it must rise within a key after sorting.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {static_cast<int>((i * 7) % 3), static_cast<char>(i)};
    // The counter is made after many is filled, so the vector's own memory does not count towards
    // the expected 1.
    AllocationCounter allocs;
    gen_stable_sort(nullptr, many.data(), many.size(), sizeof(Pair), compare_pair_key, nullptr);
    EXPECT_EQ(allocs.allocations(), 1);
    for (size_t i = 1; i < many.size(); ++i) {
        ASSERT_LE(many[i - 1].key, many[i].key);
        if (many[i - 1].key == many[i].key) {
            EXPECT_LT(static_cast<unsigned char>(many[i - 1].tag),
                      static_cast<unsigned char>(many[i].tag));
        }
    }
}

TEST(Sort, PlainSortAllocatesNothing)
{
    std::vector<int> v = scrambled(3000, 9, 50);
    AllocationCounter allocs;
    gen_sort(nullptr, v.data(), v.size(), sizeof(int), compare_int, nullptr);
    // 64 elements are the most that the stable sort handles without allocating its position array.
    gen_stable_sort(nullptr, v.data(), 64, sizeof(int), compare_int, nullptr);
    EXPECT_EQ(allocs.allocations(), 0);
}

TEST(Sort, CallerSwapAndStringPointers)
{
    const char *names[] = {"pear", nullptr, "apple", "Zebra", ""};
    // The elements are the pointers themselves, so the size is that of a pointer and the texts
    // stay where they are.
    gen_sort(nullptr, names, 5, sizeof(char *), gen_strptr_compare, counting_swap);
    EXPECT_GT(swap_count, 0);
    // NULL reads as "" and sorts first with it, in some order.
    EXPECT_TRUE(names[0] == nullptr || *names[0] == '\0');
    EXPECT_TRUE(names[1] == nullptr || *names[1] == '\0');
    // The order goes by character code, which puts "Z" (90) before "a" (97).
    EXPECT_STREQ(names[2], "Zebra");
    EXPECT_STREQ(names[3], "apple");
    EXPECT_STREQ(names[4], "pear");
}

TEST(Sort, DefaultSwapBytewiseAndWordwise)
{
    alignas(8) unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    alignas(8) unsigned char b[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    gen_default_swap(a, b, 8);
    EXPECT_EQ(a[0], 9);
    EXPECT_EQ(b[7], 8);
    unsigned char c[13] = {1, 2, 3, 4, 5, 6, 0, 11, 12, 13, 14, 15, 16};
    // The elements start at offsets 1 and 7, next to each other. 2, 3, 4, 5, 6, 0 trades places
    // with 11 to 16, and the leading 1 must stay untouched.
    gen_default_swap(c + 1, c + 7, 6);  // unaligned six-byte elements
    EXPECT_EQ(std::vector<unsigned char>(c, c + 13),
              (std::vector<unsigned char>{1, 11, 12, 13, 14, 15, 16, 2, 3, 4, 5, 6, 0}));
}

TEST(Sort, MedianOfThreeAndPivot)
{
    int v[] = {3, 1, 2};
    // Three values have six orders. next_permutation wraps from 3 2 1 to 1 2 3, so six rounds
    // starting at 3 1 2 visit them all.
    for (int perm = 0; perm < 6; ++perm) {
        int *m = static_cast<int *>(gen_median3(nullptr, &v[0], &v[1], &v[2], compare_int));
        EXPECT_EQ(*m, 2) << v[0] << v[1] << v[2];
        std::next_permutation(v, v + 3);
    }
    // 40 elements lie above the threshold of 36. As w[i] equals i, the value found is also its
    // position, and in sorted input that must be the middle, 40 / 2 = 20.
    int w[40];
    for (int i = 0; i < 40; ++i)
        w[i] = i;
    int *p = static_cast<int *>(gen_choose_pivot(nullptr, w, w + 40, 40, sizeof(int), compare_int));
    EXPECT_EQ(*p, 20);
}

TEST(Search, BisectionTable)
{
    // The keys cover a value below the first element, one in a gap, one above the last, and a hit
    // on each element.
    int v[] = {1, 3, 5};
    struct {
        int key;
        int index;  // -1: not found
    } cases[] = {{0, -1}, {1, 0}, {3, 1}, {4, -1}, {5, 2}, {6, -1}};
    for (const auto &c : cases) {
        void *r = gen_bsearch(nullptr, &c.key, v, 3, sizeof(int), compare_int);
        if (c.index < 0)
            EXPECT_EQ(r, nullptr) << c.key;
        else
            EXPECT_EQ(r, &v[c.index]) << c.key;
    }
    int key = 1;
    // A count of 0 finds nothing, although the key 1 is present in v.
    EXPECT_EQ(gen_bsearch(nullptr, &key, v, 0, sizeof(int), compare_int), nullptr);
}

TEST(Random, SequencesRepeatAndStayInRange)
{
    gen_random_state a;
    gen_random_state b;
    gen_random_seed(12345, &a);
    gen_random_seed(12345, &b);
    for (int i = 0; i < 1000; ++i) {
        int32_t x = gen_random_step(&a);
        EXPECT_EQ(x, gen_random_step(&b));
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 0x7FFFFFFF);
    }
    // The 16-bit halves give the same sequence as the plain 64-bit formula.
    gen_random_seed(0xFFFFFFFFu, &a);
    // 0xFFFFFFFF is twice 0x7FFFFFFF plus 1, so x starts at 1 and the first step gives 16807 +
    // 12345 = 29152. Products stay far below 64 bits because x is less than 2^31.
    uint64_t x = 0xFFFFFFFFu % 0x7FFFFFFFu;
    for (int i = 0; i < 1000; ++i) {
        x = (16807 * x + 12345) % 0x7FFFFFFFu;
        ASSERT_EQ(static_cast<uint64_t>(gen_random_step(&a)), x) << i;
    }
    gen_random_seed(1, &a);
    gen_random_seed(2, &b);
    EXPECT_NE(gen_random_step(&a), gen_random_step(&b));
}

TEST(Random, SharedSequenceSeedsOnce)
{
    gen_random_seed_shared(77);
    int32_t first = gen_random();
    int32_t second = gen_random();
    // Seeding again with the same value must restart the sequence from its first number.
    gen_random_seed_shared(77);
    EXPECT_EQ(gen_random(), first);
    EXPECT_EQ(gen_random(), second);

    // Seeding from the time reads gen_time_hook.
    gen_time_fn saved = gen_time_hook;
    // The stub clock returns 77, so seeding from the time must act like seeding with 77. The real
    // hook is restored before the check, so that later tests do not see the stub.
    gen_time_hook = [](int64_t *) -> int64_t { return 77; };
    gen_random_seed_from_time();
    gen_time_hook = saved;
    EXPECT_EQ(gen_random(), first);
}
