#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genhash.h"
#include "base/genstr.h"
#include "base/alloc_count.h"
#include "base/message_capture.h"

namespace {

// Keys are small integers stored in the pointers; hashing them to
// themselves makes the bucket of a key (key mod bucket count) and so the
// iteration order predictable, which is how the tests see the bucket count.
uint64_t identity_hash(const void *key)
{
    return reinterpret_cast<uintptr_t>(key);
}
int pointer_compare(const void *a, const void *b)
{
    return a == b ? 0 : 1;
}
void *K(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}
uintptr_t N(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

HT_PT new_int_table(int32_t size)
{
    return HT_New(size, identity_hash, pointer_compare, nullptr, nullptr,
                  nullptr, nullptr);
}

// Keys in iteration order; the walk runs to the end so the iterator ends.
std::vector<uintptr_t> walk(HT_PT t)
{
    std::vector<uintptr_t> keys;
    for (HTIter_PT it = HT_Begin(t); it != HT_End(t); HTIter_Inc(&it)) {
        void *key = nullptr;
        EXPECT_TRUE(HTIter_GetValue(it, &key, nullptr));
        keys.push_back(N(key));
    }
    return keys;
}

// A prime bucket count B puts key B (and only multiples of B) in bucket 0,
// which the walk visits first.
bool has_bucket_count(HT_PT t, uintptr_t b)
{
    return !walk(t).empty() && walk(t).front() % b == 0;
}

TEST(HashTable, BucketCountIsFirstListedPrimeNotBelowSize)
{
    struct Case {
        int32_t size;
        uintptr_t buckets;
    } const cases[] = {
        {0, 29},     {1, 29},       {29, 29},     {30, 59},
        {59, 59},    {60, 127},     {1049, 1049}, {1050, 2099},
        {4202, 8419}, {269684, 539389},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        HT_PT t = new_int_table(c.size);
        ASSERT_NE(t, nullptr);
        // Key 1 sorts after key B only when B lands in bucket 0.
        ASSERT_TRUE(HT_InsertItem(t, K(1), nullptr));
        ASSERT_TRUE(HT_InsertItem(t, K(c.buckets), nullptr));
        EXPECT_EQ(walk(t), (std::vector<uintptr_t>{c.buckets, 1}));
        HT_Delete(t);
    }
}

TEST(HashTable, NewRefusesBadArguments)
{
    struct Case {
        int32_t size;
        HashFunc_PT hash;
        CompareFunc_PT compare;
        const char *message;
    } const cases[] = {
        {1104691374, identity_hash, pointer_compare,
         "approxSize far too big in HT_New()\n"},
        {-1, identity_hash, pointer_compare,
         "approxSize far too big in HT_New()\n"},
        {INT32_MIN, nullptr, nullptr, "approxSize far too big in HT_New()\n"},
        {10, nullptr, pointer_compare, "HashFunc_PT NULL in HT_New()\n"},
        {10, nullptr, nullptr, "HashFunc_PT NULL in HT_New()\n"},
        {10, identity_hash, nullptr, "CompareFunc_PT NULL in HT_New()\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        MessageCapture msgs;
        EXPECT_EQ(HT_New(c.size, c.hash, c.compare, nullptr, nullptr, nullptr,
                         nullptr),
                  nullptr);
        ASSERT_EQ(msgs.all().size(), 1u);
        EXPECT_EQ(msgs.all()[0].code, GEN_MSG_ERROR);
        EXPECT_EQ(msgs.all()[0].text, c.message);
    }
}

TEST(HashTable, OneCloneFunctionAloneIsDroppedButTableIsMade)
{
    MessageCapture msgs;
    HT_PT t = HT_New(0, HT_StringHash, HT_StringCompare, nullptr, nullptr,
                     HT_StringClone, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(msgs.texts(), std::vector<std::string>{
                                "Only one of keyCloneFuncP, objectCloneFuncP "
                                "provided\n"});
    msgs.clear();
    // Both were dropped, so the table cannot be cloned.
    EXPECT_EQ(HT_Clone(t), nullptr);
    EXPECT_EQ(msgs.texts(),
              std::vector<std::string>{
                  "HT_Clone() can't clone a HT_PT with not CloneFuncP\n"});
    HT_Delete(t);
}

TEST(HashTable, InsertFindRemove)
{
    HT_PT t = HT_New(0, HT_StringHash, HT_StringCompare, nullptr, nullptr,
                     nullptr, nullptr);
    char key1[] = "alpha";
    char key2[] = "alpha";  // equal text, other address
    int a = 1, b = 2;
    EXPECT_TRUE(HT_InsertItem(t, key1, &a));
    // A second insert of an equal key changes nothing.
    EXPECT_FALSE(HT_InsertItem(t, key2, &b));
    EXPECT_EQ(HT_GetSize(t), 1);

    void *k = K(99), *o = K(99);
    EXPECT_TRUE(HT_FindItem(t, "alpha", &k, &o));
    EXPECT_EQ(k, key1);
    EXPECT_EQ(o, &a);
    EXPECT_TRUE(HT_FindItem(t, "alpha", nullptr, nullptr));

    k = K(99), o = K(99);
    EXPECT_FALSE(HT_FindItem(t, "beta", &k, &o));
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(o, nullptr);

    EXPECT_FALSE(HT_RemoveItem(t, "beta"));
    EXPECT_TRUE(HT_RemoveItem(t, "alpha"));
    EXPECT_FALSE(HT_RemoveItem(t, "alpha"));
    EXPECT_EQ(HT_GetSize(t), 0);
    EXPECT_FALSE(HT_FindItem(t, "alpha", nullptr, nullptr));
    HT_Delete(t);
}

// Every key hashes alike, so everything sits in one chain and only the
// comparison tells keys apart; removing from the middle must keep the chain.
uint64_t constant_hash(const void *)
{
    return 7;
}
int int_compare(const void *a, const void *b)
{
    return a == b ? 0 : (N(a) < N(b) ? -1 : 1);
}

TEST(HashTable, CollidingKeysShareAChain)
{
    HT_PT t = HT_New(0, constant_hash, int_compare, nullptr, nullptr, nullptr,
                     nullptr);
    for (uintptr_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(HT_InsertItem(t, K(i), K(i * 10)));
    }
    // Appended at the chain's end, so insertion order.
    EXPECT_EQ(walk(t), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(HT_RemoveItem(t, K(3)));
    EXPECT_TRUE(HT_RemoveItem(t, K(1)));
    EXPECT_TRUE(HT_RemoveItem(t, K(5)));
    EXPECT_EQ(walk(t), (std::vector<uintptr_t>{2, 4}));
    void *o = nullptr;
    EXPECT_TRUE(HT_FindItem(t, K(4), nullptr, &o));
    EXPECT_EQ(N(o), 40u);
    HT_Delete(t);
}

TEST(HashTable, GrowsWhenLoadPassesTwoPerBucket)
{
    HT_PT t = new_int_table(0);
    for (uintptr_t k = 1; k <= 58; ++k) {
        ASSERT_TRUE(HT_InsertItem(t, K(k), nullptr));
    }
    // 58 items in 29 buckets: not yet over twice the bucket count.
    EXPECT_TRUE(has_bucket_count(t, 29));
    EXPECT_EQ(walk(t).front(), 29u);
    ASSERT_TRUE(HT_InsertItem(t, K(59), nullptr));
    // 59 > 58: regrown to the first prime not below 59.
    EXPECT_EQ(walk(t).front(), 59u);
    EXPECT_EQ(walk(t).size(), 59u);
    for (uintptr_t k = 1; k <= 59; ++k) {
        EXPECT_TRUE(HT_FindItem(t, K(k), nullptr, nullptr)) << k;
    }
    // The 119th item (119 > 118) regrows to 127.
    for (uintptr_t k = 60; k <= 127; ++k) {
        ASSERT_TRUE(HT_InsertItem(t, K(k), nullptr));
    }
    EXPECT_EQ(walk(t).front(), 127u);
    HT_Delete(t);
}

TEST(HashTable, ActiveIteratorHoldsOffGrowth)
{
    HT_PT t = new_int_table(0);
    for (uintptr_t k = 1; k <= 58; ++k) {
        HT_InsertItem(t, K(k), nullptr);
    }
    HTIter_PT it = HT_Begin(t);
    ASSERT_NE(it, HT_End(t));
    HT_InsertItem(t, K(59), nullptr);
    HT_InsertItem(t, K(60), nullptr);
    HTIter_Delete(it);
    // Still 29 buckets: 29, 58 in bucket 0 (59 went to bucket 1).
    std::vector<uintptr_t> keys = walk(t);
    ASSERT_EQ(keys.size(), 60u);
    EXPECT_EQ(keys[0], 29u);
    EXPECT_EQ(keys[1], 58u);
    // Once no iterator is active the next insert regrows (61 > 58), to the
    // first prime not below the item count.
    HT_InsertItem(t, K(127), nullptr);
    EXPECT_EQ(walk(t).front(), 127u);
    HT_Delete(t);
}

TEST(HashTable, AbandonedIteratorBlocksGrowthUntilDeleted)
{
    HT_PT t = new_int_table(0);
    HT_InsertItem(t, K(1), nullptr);
    HTIter_PT it = HT_Begin(t);
    for (uintptr_t k = 2; k <= 100; ++k) {
        HT_InsertItem(t, K(k), nullptr);
    }
    // Still 29 buckets after 100 items.
    {
        std::vector<uintptr_t> keys = walk(t);
        EXPECT_EQ(keys[0], 29u);
    }
    MessageCapture msgs;
    HT_Delete(t);  // deleted all the same, with a report
    EXPECT_EQ(msgs.texts(),
              std::vector<std::string>{
                  "HT_Delete() called on HT_PT with active iterators\n"});
    // The table that counted it is gone; release the iterator record itself.
    gen_free_hook(it);
}

TEST(HashTable, EmptyTableBeginIsEndAndCountsNoIterator)
{
    HT_PT t = new_int_table(0);
    EXPECT_EQ(HT_Begin(t), HT_End(t));
    void *k = K(5), *o = K(5);
    EXPECT_FALSE(HTIter_GetValue(HT_End(t), &k, &o));
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(o, K(5));  // left alone at the end
    // No iterator was counted: growth still happens.
    for (uintptr_t k2 = 1; k2 <= 59; ++k2) {
        HT_InsertItem(t, K(k2), nullptr);
    }
    EXPECT_EQ(walk(t).front(), 59u);
    // The ends of two tables differ.
    HT_PT other = new_int_table(0);
    EXPECT_NE(HT_End(t), HT_End(other));
    HT_Delete(other);
    HT_Delete(t);
}

TEST(HashTable, IteratorVisitsEveryItemOnceAndAdvanceStops)
{
    HT_PT t = new_int_table(0);
    std::set<uintptr_t> inserted;
    for (uintptr_t k = 3; k < 400; k += 7) {
        HT_InsertItem(t, K(k), K(k + 1));
        inserted.insert(k);
    }
    std::vector<uintptr_t> seen = walk(t);
    EXPECT_EQ(std::set<uintptr_t>(seen.begin(), seen.end()), inserted);
    EXPECT_EQ(seen.size(), inserted.size());

    HTIter_PT it = HT_Begin(t);
    HTIter_Advance(&it, 3);
    void *k = nullptr, *o = nullptr;
    ASSERT_TRUE(HTIter_GetValue(it, &k, &o));
    EXPECT_EQ(N(k), seen[3]);
    EXPECT_EQ(N(o), seen[3] + 1);
    // Far beyond the end: stops at the end and finishes the iterator.
    HTIter_Advance(&it, 1000000);
    EXPECT_EQ(it, HT_End(t));
    HTIter_Inc(&it);  // nothing at the end
    EXPECT_EQ(it, HT_End(t));
    HTIter_Delete(it);  // the end sentinel is left alone
    // No iterator is active now: 400 items regrow the table.
    for (uintptr_t k2 = 1000; k2 < 1400; ++k2) {
        HT_InsertItem(t, K(k2), nullptr);
    }
    EXPECT_TRUE(HT_FindItem(t, K(1399), nullptr, nullptr));
    HT_Delete(t);
}

TEST(HashTable, NullArgumentsAreReportedNotFatal)
{
    MessageCapture msgs;
    EXPECT_EQ(HT_GetSize(nullptr), -1);
    EXPECT_FALSE(HT_InsertItem(nullptr, K(1), K(1)));
    EXPECT_FALSE(HT_RemoveItem(nullptr, K(1)));
    EXPECT_FALSE(HT_FindItem(nullptr, K(1), nullptr, nullptr));
    EXPECT_EQ(HT_Begin(nullptr), nullptr);
    EXPECT_EQ(HT_End(nullptr), nullptr);
    HTIter_Inc(nullptr);
    HTIter_PT none = nullptr;
    HTIter_Inc(&none);
    HTIter_Advance(nullptr, 2);
    HTIter_Delete(nullptr);
    EXPECT_FALSE(HTIter_GetValue(nullptr, nullptr, nullptr));
    HT_Delete(nullptr);                 // silently ignored
    EXPECT_EQ(HT_Clone(nullptr), nullptr);  // silently too
    EXPECT_EQ(msgs.texts(),
              (std::vector<std::string>{
                  "HT_GetSize() called on NULL HT_PT\n",
                  "HT_InsertItem() called on NULL HT_PT\n",
                  "HT_RemoveItem() called with NULLHT_PT\n",
                  "HT_FindItem() called with NULL HT_PT\n",
                  "HT_Begin() called with NULL HT_PT\n",
                  "HT_End() called on NULL HT_PT\n",
                  "HTIter_Inc called with NULL HTIter_PT *\n",
                  "HTIter_Inc called with NULL HTIter_PT *\n",
                  "HTIter_Inc called with NULL HTIter_PT *\n",
                  "HTIter_Delete() called with NULL HTIter_PT\n",
                  "HTIter_GetValue() called with NULL HTIter_PT\n",
              }));
    for (const CapturedMessage &m : msgs.all()) {
        EXPECT_EQ(m.code, GEN_MSG_ERROR);
    }
}

// Free functions that record what they were given.
std::vector<std::string> g_freed;
void record_key_free(void *p)
{
    g_freed.push_back(std::string("k:") + static_cast<char *>(p));
    gen_free_hook(p);
}
void record_object_free(void *p)
{
    g_freed.push_back("o:" + std::to_string(N(p)));
}

TEST(HashTable, RemoveAndDeleteReleaseKeysAndObjects)
{
    g_freed.clear();
    HT_PT t = HT_New(4, HT_StringHash, HT_StringCompare, record_key_free,
                     record_object_free, nullptr, nullptr);
    HT_InsertItem(t, gen_strdup("one"), K(1));
    HT_InsertItem(t, gen_strdup("two"), K(2));
    HT_InsertItem(t, gen_strdup("three"), K(3));
    // A refused duplicate is not freed: it still belongs to the caller.
    char *dup = gen_strdup("two");
    EXPECT_FALSE(HT_InsertItem(t, dup, K(9)));
    EXPECT_TRUE(g_freed.empty());
    gen_free_hook(dup);

    EXPECT_TRUE(HT_RemoveItem(t, "two"));
    EXPECT_EQ(g_freed, (std::vector<std::string>{"k:two", "o:2"}));
    g_freed.clear();
    HT_Delete(t);
    std::multiset<std::string> freed(g_freed.begin(), g_freed.end());
    EXPECT_EQ(freed, (std::multiset<std::string>{"k:one", "o:1", "k:three",
                                                 "o:3"}));
}

bool clone_object(void *value, void **copy)
{
    *copy = K(N(value) + 100);
    return true;
}

TEST(HashTable, CloneCopiesThroughCloneFunctions)
{
    HT_PT t = HT_New(0, HT_StringHash, HT_StringCompare, HT_StringFree,
                     nullptr, HT_StringClone, clone_object);
    for (int i = 0; i < 100; ++i) {
        HT_InsertItem(t, gen_strdup(std::to_string(i).c_str()), K(i));
    }
    HT_PT c = HT_Clone(t);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(HT_GetSize(c), 100);
    void *origKey = nullptr;
    HT_FindItem(t, "42", &origKey, nullptr);
    HT_Delete(t);  // the copy owns its own keys
    for (int i = 0; i < 100; ++i) {
        void *k = nullptr, *o = nullptr;
        ASSERT_TRUE(HT_FindItem(c, std::to_string(i).c_str(), &k, &o));
        EXPECT_STREQ(static_cast<char *>(k), std::to_string(i).c_str());
        EXPECT_EQ(N(o), static_cast<uintptr_t>(i + 100));
    }
    HT_Delete(c);
}

TEST(HashTable, StringFunctions)
{
    EXPECT_EQ(HT_StringHash("ab"), 12514u);  // 97 * 128 XOR 98
    EXPECT_EQ(HT_StringHash(nullptr), 0u);
    EXPECT_EQ(HT_StringHash(""), 0u);
    // Long enough for bits to leave the top of the 64-bit word.
    EXPECT_EQ(HT_StringHash("abcdefgh"), 55040582706936054u);
    EXPECT_EQ(HT_StringHash("abcdefghijk"), 7190435815696366124u);
    EXPECT_EQ(HT_StringCompare("a", "a"), 0);
    EXPECT_LT(HT_StringCompare("a", "b"), 0);
    EXPECT_GT(HT_StringCompare("b", "a"), 0);
    void *copy = nullptr;
    char text[] = "text";
    EXPECT_TRUE(HT_StringClone(text, &copy));
    EXPECT_NE(copy, static_cast<void *>(text));
    EXPECT_STREQ(static_cast<char *>(copy), "text");
    HT_StringFree(copy);
}

TEST(HashTable, NullKeyInStringTableDiffersFromEmptyText)
{
    // Both hash to 0; the comparison must tell them apart, not crash.
    HT_PT t = HT_New(0, HT_StringHash, HT_StringCompare, nullptr, nullptr,
                     nullptr, nullptr);
    char empty[] = "";
    EXPECT_TRUE(HT_InsertItem(t, empty, K(1)));
    EXPECT_TRUE(HT_InsertItem(t, nullptr, K(2)));
    void *o = nullptr;
    EXPECT_TRUE(HT_FindItem(t, nullptr, nullptr, &o));
    EXPECT_EQ(o, K(2));
    EXPECT_TRUE(HT_FindItem(t, "", nullptr, &o));
    EXPECT_EQ(o, K(1));
    HT_Delete(t);
}

TEST(HashTable, LookupRemoveAndIterationAllocateNothing)
{
    HT_PT t = new_int_table(0);
    for (uintptr_t k = 1; k <= 50; ++k) {
        HT_InsertItem(t, K(k), nullptr);
    }
    AllocationCounter counter;
    for (uintptr_t k = 1; k <= 60; ++k) {
        HT_FindItem(t, K(k), nullptr, nullptr);
    }
    HT_RemoveItem(t, K(7));
    EXPECT_EQ(counter.allocations(), 0);
    HTIter_PT it = HT_Begin(t);  // the one allocation of a walk
    EXPECT_EQ(counter.allocations(), 1);
    counter.reset();
    while (it != HT_End(t)) {
        HTIter_GetValue(it, nullptr, nullptr);
        HTIter_Inc(&it);
    }
    HT_FindItem(t, K(3), nullptr, nullptr);
    HT_RemoveItem(t, K(3));
    EXPECT_EQ(counter.allocations(), 0);
    HT_Delete(t);
}

}  // namespace
