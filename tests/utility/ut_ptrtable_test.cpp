#include "utility/ut_ptrtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/genalloc.h"

namespace {

// Laid out like an ELF64 section header: a word, the key at byte 8 (as a
// program header's p_offset) and another at byte 16 (as sh_addr).
struct PtrRecord {
    uint64_t id;
    uint64_t key8;
    uint64_t key16;
};
static_assert(offsetof(PtrRecord, key8) == 8 && offsetof(PtrRecord, key16) == 16);

std::vector<uint64_t> ids(const std::vector<PtrRecord *> &v)
{
    std::vector<uint64_t> out;
    for (PtrRecord *r : v)
        out.push_back(r->id);
    return out;
}

TEST(PointerTableTest, SmallAndPartitionedSortsOfEqualKeys)
{
    // Equal keys are swapped too: the exchange sort of five reverses them,
    // the partition of six puts them in this order.
    for (auto [n, expect] : {std::pair<size_t, std::vector<uint64_t>>{5, {4, 3, 2, 1, 0}},
                             {6, {4, 5, 3, 0, 1, 2}}}) {
        std::vector<PtrRecord> recs(n);
        std::vector<PtrRecord *> ptrs;
        for (size_t i = 0; i < n; ++i) {
            recs[i] = {i, 7, 7};
            ptrs.push_back(&recs[i]);
        }
        SortPointersByKey8(ptrs.data(), ptrs.data() + n);
        EXPECT_EQ(expect, ids(ptrs)) << n;
    }
}

TEST(PointerTableTest, SortedDistinctInputKeepsItsOrder)
{
    for (size_t n : {2, 5, 6, 7, 50}) {
        std::vector<PtrRecord> recs(n);
        std::vector<PtrRecord *> ptrs;
        for (size_t i = 0; i < n; ++i) {
            recs[i] = {i, i * 10, 1000 - i};
            ptrs.push_back(&recs[i]);
        }
        SortPointersByKey8(ptrs.data(), ptrs.data() + n);
        std::vector<uint64_t> expect(n);
        for (size_t i = 0; i < n; ++i)
            expect[i] = i;
        EXPECT_EQ(expect, ids(ptrs)) << n;
        SortPointersByKey16(ptrs.data(), ptrs.data() + n);
        std::reverse(expect.begin(), expect.end());
        EXPECT_EQ(expect, ids(ptrs)) << n;
    }
}

TEST(PointerTableTest, RandomSortsMatchReference)
{
    std::mt19937_64 rng(12345);
    for (int round = 0; round < 300; ++round) {
        size_t n = rng() % 300;
        uint64_t range = 1 + rng() % (round % 3 == 0 ? 4 : 1000000);
        std::vector<PtrRecord> recs(n);
        std::vector<PtrRecord *> ptrs;
        for (size_t i = 0; i < n; ++i) {
            // The top bit set on some keys: the order is unsigned.
            recs[i] = {i, (rng() % range) | (rng() % 2 ? 0x8000000000000000ull : 0), rng() % range};
            ptrs.push_back(&recs[i]);
        }
        std::vector<PtrRecord *> sorted = ptrs;
        SortPointersByKey16(sorted.data(), sorted.data() + n);
        for (size_t i = 1; i < n; ++i)
            ASSERT_LE(sorted[i - 1]->key16, sorted[i]->key16) << round;
        std::vector<PtrRecord *> a = ptrs, b = sorted;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << "not a permutation, round " << round;

        SortPointersByKey8(ptrs.data(), ptrs.data() + n);
        for (size_t i = 1; i < n; ++i)
            ASSERT_LE(ptrs[i - 1]->key8, ptrs[i]->key8) << round;

        // Search against the definition over the sorted table.
        for (int probe = 0; probe < 20 && n; ++probe) {
            PtrRecord want = {0, 0, rng() % (range + 2)};
            PtrRecord *wp = &want;
            int32_t expect = -1;
            for (size_t i = 0; i < n; ++i) {
                if (sorted[i]->key16 == want.key16) {
                    expect = static_cast<int32_t>(i);
                    break;
                }
                if (sorted[i]->key16 < want.key16)
                    expect = static_cast<int32_t>(i);
            }
            ASSERT_EQ(expect, SearchPointersByKey16(sorted.data(), static_cast<uint32_t>(n), &wp));
        }
    }
}

TEST(PointerTableTest, OrganPipeInput)
{
    // Rising then falling keys split badly around the middle pivot (the
    // parts shrink by a few elements per level).
    const size_t n = 20000;
    std::vector<PtrRecord> recs(n);
    std::vector<PtrRecord *> ptrs(n);
    for (size_t i = 0; i < n; ++i) {
        recs[i] = {i, i < n / 2 ? i : n - i, 0};
        ptrs[i] = &recs[i];
    }
    SortPointersByKey8(ptrs.data(), ptrs.data() + n);
    for (size_t i = 1; i < n; ++i)
        ASSERT_LE(ptrs[i - 1]->key8, ptrs[i]->key8);
}

TEST(PointerTableTest, SearchTable)
{
    PtrRecord recs[4] = {{0, 10, 0}, {1, 20, 0}, {2, 20, 0}, {3, 30, 0}};
    PtrRecord *ptrs[4] = {&recs[0], &recs[1], &recs[2], &recs[3]};
    struct {
        uint64_t key;
        int32_t index;
    } const cases[] = {{20, 1}, {25, 2}, {5, -1}, {40, 3}, {10, 0}, {30, 3}};
    for (const auto &c : cases) {
        PtrRecord want = {9, c.key, 0};
        PtrRecord *wp = &want;
        EXPECT_EQ(c.index, SearchPointersByKey8(ptrs, 4, &wp)) << c.key;
    }
    PtrRecord want = {9, 20, 0};
    PtrRecord *wp = &want;
    EXPECT_EQ(-1, SearchPointersByKey8(ptrs, 0, &wp));
}

std::vector<uint32_t> valuesOf(const SafeAddrValTables &t, size_t n)
{
    return std::vector<uint32_t>(t.values, t.values + n);
}

TEST(SafeAddrTableTest, Load64)
{
    const uint64_t ones = ~uint64_t(0);
    uint64_t words[] = {7, 1, 2, ones, 9, ones};
    SafeAddrValTables t;
    SafeAddrValLoadTable64(&t, false, words, sizeof words);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 0xFFFFFFFF, 0xFFFFFFFF}), valuesOf(t, 4));
    EXPECT_EQ(2u, t.keyMap.count);
    EXPECT_EQ(&t.values[0], t.keyMap[7]);
    EXPECT_EQ(&t.values[3], t.keyMap[9]);
    gen_free_hook(t.values);
}

TEST(SafeAddrTableTest, Load32SwappedAndRepeatedKey)
{
    uint32_t words[] = {5, 0x11, 0xFFFFFFFF, 5, 0x22, 0x33, 0xFFFFFFFF, 0x1234, 0xFFFFFFFF};
    for (uint32_t &w : words)
        w = __builtin_bswap32(w);
    // Trailing bytes after the last whole word are ignored, but the swap
    // refuses a size that is not a multiple of the word: keep it whole.
    SafeAddrValTables t;
    SafeAddrValLoadTable32(&t, true, words, sizeof words);
    EXPECT_EQ((std::vector<uint32_t>{0x11, 0xFFFFFFFF, 0x22, 0x33, 0xFFFFFFFF, 0xFFFFFFFF}),
              valuesOf(t, 6));
    EXPECT_EQ(2u, t.keyMap.count);
    EXPECT_EQ(&t.values[2], t.keyMap[5]);  // the later group wins
    EXPECT_EQ(&t.values[5], t.keyMap[0x1234]);
    gen_free_hook(t.values);
}

TEST(SafeAddrTableTest, EmptySectionLoadsNothing)
{
    uint64_t word = 0;
    SafeAddrValTables t;
    SafeAddrValLoadTable64(&t, false, &word, 0);
    EXPECT_EQ(nullptr, t.values);
    EXPECT_EQ(0u, t.keyMap.count);
}

TEST(SafeAddrTableDeathTest, MissingTerminatorStops)
{
    const uint64_t ones = ~uint64_t(0);
    // The word after the table looks like a terminator; reading it would
    // hide the fault.
    uint64_t words[] = {7, 1, 2, ones};
    EXPECT_EXIT(
        {
            SafeAddrValTables t;
            SafeAddrValLoadTable64(&t, false, words, 3 * sizeof(uint64_t));
        },
        ::testing::ExitedWithCode(1), "SafeAddrVal: check failed");
    uint64_t keyOnly[] = {7, 1, ones, 9};
    EXPECT_EXIT(
        {
            SafeAddrValTables t;
            SafeAddrValLoadTable64(&t, false, keyOnly, sizeof keyOnly);
        },
        ::testing::ExitedWithCode(1), "SafeAddrVal: check failed");
}

}  // namespace
