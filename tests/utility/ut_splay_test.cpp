/*
 * Checks SplaySet and SplayMap, search trees whose nodes also form a circular doubly linked list
 * closed by a sentinel, which doubles as end(). Searches restructure the tree and bring the node
 * they reach to the root, and eraseRoot removes whatever is there, so the tests pair a find with
 * an eraseRoot. Small cases pin down roots, bounds, reference counts and destruction, while seeded
 * random runs compare each container with its standard counterpart. checkStructure ties the views
 * together by requiring the in-order walk of the tree to equal the list.
 */
#include "utility/ut_splay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/alloc_count.h"
#include "base/genalloc.h"
#include "utility/ut_string.h"

namespace {

typedef SplaySet<uint64_t> U64Set;
typedef SplayMap<uint64_t, uint64_t> U64Map;

// Nodes are compared as integers because the built-in < on pointers to separate allocations has no
// specified result.
inline uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Element order: key, then node address.
template <typename C, typename N>
bool precedes(C &c, const N *a, const N *b)
{
    if (c.less(a->key, b->key))
        return true;
    if (c.less(b->key, a->key))
        return false;
    // Neither key is less than the other, so they count as equal and the address decides. This
    // makes the order strict even among duplicates.
    return addr(a) < addr(b);
}

// Full structural check: list and count, the sentinel, and the tree as a
// search tree under the element order whose in-order walk is the list.
template <typename C>
void checkStructure(C &c)
{
    typedef typename C::Node Node;
    ASSERT_EQ(c.root == nullptr, c.count == 0u);
    ASSERT_EQ(nullptr, c.sentinel.left);
    ASSERT_EQ(nullptr, c.sentinel.right);
    std::vector<const Node *> list;
    for (const Node *n = c.first(); n != c.end(); n = n->next) {
        // For the last node, next is the sentinel, so this also checks that the sentinel points
        // back at the tail.
        ASSERT_EQ(n, n->next->prev);
        list.push_back(n);
        // Ends the walk if the links form a loop that misses the sentinel; without this bound such
        // a list would be followed forever.
        ASSERT_LE(list.size(), c.count);
    }
    ASSERT_EQ(c.count, list.size());
    for (size_t i = 1; i < list.size(); ++i)
        ASSERT_TRUE(precedes(c, list[i - 1], list[i])) << "list out of order at " << i;
    std::vector<const Node *> inorder;
    std::vector<const Node *> stack;
    const Node *n = c.root;
    // Uses an explicit stack instead of recursion, so a tree that has degenerated into a long
    // chain cannot exhaust the call stack.
    while (n || !stack.empty()) {
        while (n) {
            stack.push_back(n);
            n = n->left;
        }
        n = stack.back();
        stack.pop_back();
        inorder.push_back(n);
        n = n->right;
    }
    ASSERT_EQ(list, inorder);
}

template <typename C>
std::vector<uint64_t> keys(C &c)
{
    std::vector<uint64_t> out;
    for (auto *n = c.first(); n != c.end(); n = n->next)
        out.push_back(n->key);
    return out;
}

template <typename C>
std::vector<uint64_t> keysBackwards(C &c)
{
    std::vector<uint64_t> out;
    for (auto *n = c.last(); n != c.end(); n = n->prev)
        out.push_back(n->key);
    return out;
}

TEST(SplayTest, EmptyContainer)
{
    U64Set s;
    EXPECT_EQ(s.end(), s.find(5));
    EXPECT_EQ(nullptr, s.root);
    EXPECT_EQ(nullptr, s.findOrNull(5));
    EXPECT_EQ(s.end(), s.lowerBound(5));
    EXPECT_EQ(s.end(), s.upperBound(5));
    EXPECT_EQ(s.end(), s.floor(5));
    // With nothing to remove, popFront returns a zero key, or a null pointer for pointer keys as
    // below. A set that can hold the key 0 has to look at count to tell the two cases apart.
    EXPECT_EQ(0u, s.popFront());
    EXPECT_EQ(s.end(), s.first());
    EXPECT_EQ(s.end(), s.last());
    s.clear();
    EXPECT_EQ(0u, s.count);
    checkStructure(s);

    SplaySet<int *> ptrs;
    EXPECT_EQ(nullptr, ptrs.popFront());
}

TEST(SplayTest, FirstInsertionLinksSentinelBothWays)
{
    U64Set s;
    EXPECT_TRUE(s.insert(7));
    auto *n = s.root;
    EXPECT_EQ(n, s.sentinel.next);
    EXPECT_EQ(n, s.sentinel.prev);
    EXPECT_EQ(s.end(), n->next);
    EXPECT_EQ(s.end(), n->prev);
    EXPECT_EQ(1u, s.count);

    // A duplicate is refused, leaves the list alone and ends at the root.
    EXPECT_TRUE(s.insert(3));
    EXPECT_TRUE(s.insert(9));
    // The refused insertion still splays, so 7 is back at the root afterwards. The first eraseRoot
    // below depends on that and removes 7 without a find.
    EXPECT_FALSE(s.insert(7));
    EXPECT_EQ(3u, s.count);
    EXPECT_EQ(n, s.root);
    EXPECT_EQ((std::vector<uint64_t>{3, 7, 9}), keys(s));

    s.eraseRoot();
    s.find(3);
    s.eraseRoot();
    s.find(9);
    s.eraseRoot();
    EXPECT_EQ(nullptr, s.root);
    EXPECT_EQ(0u, s.count);
    // Once empty, the sentinel is linked to itself in both directions, as in a new container.
    EXPECT_EQ(s.end(), s.sentinel.next);
    EXPECT_EQ(s.end(), s.sentinel.prev);
    EXPECT_TRUE(s.insert(1));  // accepted as new
    checkStructure(s);
}

TEST(SplayTest, SearchLeavesFoundNodeOrNeighbourAtRoot)
{
    U64Set s;
    for (uint64_t k : {10, 20, 30, 40, 50})
        s.insert(k);
    auto *n = s.find(30);
    ASSERT_NE(s.end(), n);
    EXPECT_EQ(n, s.root);
    EXPECT_EQ(30u, n->key);
    EXPECT_EQ(s.root, s.findOrNull(30));

    // A miss returns end() but still changes the tree. For 35 the search may finish at either
    // neighbour, 30 or 40; below the smallest or above the largest key there is just one
    // candidate.
    EXPECT_EQ(s.end(), s.find(35));
    EXPECT_TRUE(s.root->key == 30 || s.root->key == 40);
    EXPECT_EQ(s.end(), s.find(5));
    EXPECT_EQ(10u, s.root->key);
    EXPECT_EQ(s.end(), s.find(99));
    EXPECT_EQ(50u, s.root->key);
    checkStructure(s);

    // Removing a root without a left child makes its right child the root.
    s.find(10);
    // 10 is the smallest key, so with it at the root nothing can lie to its left.
    ASSERT_EQ(nullptr, s.root->left);
    auto *right = s.root->right;
    s.eraseRoot();
    EXPECT_EQ(right, s.root);
    checkStructure(s);
}

TEST(SplayTest, EqualKeysOrderedByNodeAddress)
{
    U64Set s;
    s.insert(1);
    s.insert(9);
    for (int i = 0; i < 3; ++i)
        s.insertMulti(5);
    EXPECT_EQ(5u, s.count);
    checkStructure(s);

    std::vector<U64Set::Node *> fives;
    for (auto *n = s.first(); n != s.end(); n = n->next) {
        if (n->key == 5)
            fives.push_back(n);
    }
    ASSERT_EQ(3u, fives.size());
    EXPECT_LT(addr(fives[0]), addr(fives[1]));
    EXPECT_LT(addr(fives[1]), addr(fives[2]));

    for (auto *f : fives) {
        // The second argument narrows the search from any node with key 5 to the one at this
        // address.
        EXPECT_EQ(f, s.find(5, f));
        EXPECT_EQ(f, s.root);
    }
    // Among equal keys lowerBound gives the first node in list order and floor the last, here the
    // lowest and the highest address.
    EXPECT_EQ(fives[0], s.lowerBound(5));
    EXPECT_EQ(fives[2], s.floor(5));
    EXPECT_EQ(9u, s.upperBound(5)->key);
    EXPECT_FALSE(s.insert(5));
    EXPECT_EQ(5u, s.count);

    // Removal aimed at the middle one.
    s.find(5, fives[1]);
    s.eraseRoot();
    // fives[1] has been freed and must not be touched from here on; its two neighbours are now
    // linked directly.
    EXPECT_EQ(fives[0], s.lowerBound(5));
    EXPECT_EQ(fives[2], s.floor(5));
    EXPECT_EQ(fives[2], fives[0]->next);
    checkStructure(s);
}

TEST(SplayTest, BoundsAtTheEdges)
{
    U64Set s;
    for (uint64_t k : {10, 20, 30})
        s.insert(k);
    EXPECT_EQ(s.end(), s.lowerBound(31));
    EXPECT_EQ(s.end(), s.upperBound(30));
    EXPECT_EQ(s.end(), s.floor(9));
    // lowerBound is the first key not below its argument, upperBound the first key above it, and
    // floor the last key not above it. For 20 the first two therefore differ, 20 against 30, while
    // floor(29) falls back to 20.
    EXPECT_EQ(10u, s.lowerBound(0)->key);
    EXPECT_EQ(20u, s.lowerBound(20)->key);
    EXPECT_EQ(30u, s.upperBound(20)->key);
    EXPECT_EQ(20u, s.floor(29)->key);
    EXPECT_EQ(30u, s.floor(~uint64_t(0))->key);
}

TEST(SplayTest, PopFrontInKeyOrder)
{
    // The array elements are never read. Their addresses are the keys, and within one array these
    // rise with the index, so the pops must come out as 0, 1, 2, 3, 4.
    int values[5];
    SplaySet<int *> s;
    for (int i : {3, 1, 4, 0, 2})
        s.insert(&values[i]);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(&values[i], s.popFront());
    EXPECT_EQ(0u, s.count);
    EXPECT_EQ(nullptr, s.popFront());
}

// Pointers ordered by what they point to: distinct pointers can be equal
// keys, and popFront must hand back the pointer it removed.
struct PointeeLess {
    bool operator()(const int *a, const int *b) const { return *a < *b; }
};

TEST(SplayTest, PopFrontAmongEqualPointeesReturnsTheRemovedElement)
{
    // Equal contents make the four keys equal under PointeeLess, so the node address alone orders
    // them. Comparing pointers rather than pointees shows whether popFront returned the very
    // element that was first.
    int same[4] = {7, 7, 7, 7};
    SplaySet<int *, PointeeLess> s;
    for (int i : {2, 0, 3, 1})
        s.insertMulti(&same[i]);
    std::set<int *> seen;
    for (int i = 0; i < 4; ++i) {
        int *first = s.first()->key;
        int *popped = s.popFront();
        EXPECT_EQ(first, popped);
        seen.insert(popped);
        checkStructure(s);
    }
    EXPECT_EQ(4u, seen.size());
}

TEST(SplayTest, ClearAndReuse)
{
    U64Set s;
    s.clear();
    for (uint64_t k = 0; k < 100; ++k)
        s.insertMulti(k % 10);
    s.clear();
    EXPECT_EQ(nullptr, s.root);
    EXPECT_EQ(0u, s.count);
    EXPECT_EQ(s.end(), s.first());
    EXPECT_TRUE(s.insert(4));
    checkStructure(s);
}

TEST(SplayTest, LookupsDoNotAllocate)
{
    U64Set s;
    // 7919 shares no factor with 500, so the 1000 products cover each key from 0 to 499 exactly
    // twice.
    for (uint64_t k = 0; k < 1000; ++k)
        s.insertMulti((k * 7919) % 500);
    // Created after the insertions, which do allocate, so that it sees just the lookups and
    // removals.
    AllocationCounter counter;
    // Keys from 500 to 599 are not in the set, so failed searches are covered as well.
    for (uint64_t k = 0; k < 600; ++k) {
        s.find(k);
        s.findOrNull(k);
        s.lowerBound(k);
        s.upperBound(k);
        s.floor(k);
    }
    for (int i = 0; i < 300; ++i) {
        if (s.find(static_cast<uint64_t>(i)) != s.end())
            s.eraseRoot();
        s.popFront();
    }
    EXPECT_EQ(0, counter.allocations());
    checkStructure(s);
}

TEST(SplayTest, DegenerateShapesNeedNoRecursion)
{
    // Ascending insertion leaves a chain; a search of the far end then walks
    // its whole length. A recursive walk of 200000 levels would overflow.
    U64Set s;
    const uint64_t n = 200000;
    for (uint64_t k = 0; k < n; ++k)
        s.insert(k);
    EXPECT_NE(s.end(), s.find(0));
    EXPECT_EQ(0u, s.root->key);
    // The condition tests k before decrementing it, so the unsigned counter runs from n - 1 down
    // to 0 without wrapping. The keys inserted are 399999 down to 200000, none of them present
    // yet.
    for (uint64_t k = n; k-- > 0;)
        s.insert(k + n);
    EXPECT_EQ(2 * n, s.count);
    EXPECT_EQ(n - 1, s.floor(n - 1)->key);
    // The largest key asked for is 999 * 131 = 130869, which is below 2n, and the keys differ. So
    // each find succeeds and each eraseRoot removes the intended node, for 1000 removals in total.
    for (uint64_t k = 0; k < 1000; ++k) {
        s.find(k * 131);
        s.eraseRoot();
    }
    EXPECT_EQ(2 * n - 1000, s.count);
    s.clear();
}

// Seeded random operation sequences against std::multiset / std::multimap.
class SplayRandomTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SplayRandomTest, SetMatchesMultiset)
{
    std::mt19937 rng(GetParam());
    // At most 200 different keys over 3000 steps make duplicates, hits and misses all frequent.
    uint64_t range = 1 + rng() % 200;
    U64Set s;
    std::multiset<uint64_t> ref;
    for (int step = 0; step < 3000; ++step) {
        uint64_t k = rng() % range;
        switch (rng() % 9) {
        case 0:
        case 1: {
            bool fresh = ref.count(k) == 0;
            EXPECT_EQ(fresh, s.insert(k));
            if (fresh)
                ref.insert(k);
            ASSERT_EQ(k, s.root->key);
            break;
        }
        case 2:
        case 3:
            s.insertMulti(k);
            ref.insert(k);
            ASSERT_EQ(k, s.root->key);
            break;
        case 4: {
            auto *n = s.find(k);
            ASSERT_EQ(ref.count(k) != 0, n != s.end());
            if (n != s.end()) {
                ASSERT_EQ(n, s.root);
                s.eraseRoot();
                // Erasing through an iterator takes out a single element, as eraseRoot does;
                // erasing by key would drop every duplicate.
                ref.erase(ref.find(k));
            }
            break;
        }
        case 5: {
            auto *n = s.lowerBound(k);
            auto it = ref.lower_bound(k);
            ASSERT_EQ(it == ref.end(), n == s.end());
            if (n != s.end()) {
                ASSERT_EQ(*it, n->key);
                // The key alone would not show which of several equal nodes was returned. A
                // smaller predecessor proves that it is the first of them.
                ASSERT_TRUE(n->prev == s.end() || n->prev->key < k);
            }
            break;
        }
        case 6: {
            auto *n = s.upperBound(k);
            auto it = ref.upper_bound(k);
            ASSERT_EQ(it == ref.end(), n == s.end());
            if (n != s.end()) {
                ASSERT_EQ(*it, n->key);
                ASSERT_TRUE(n->prev == s.end() || n->prev->key <= k);
            }
            break;
        }
        case 7: {
            auto *n = s.floor(k);
            // floor has no direct counterpart in the multiset: it is the element just before
            // upper_bound, and there is none when upper_bound is already the beginning.
            auto it = ref.upper_bound(k);
            ASSERT_EQ(it == ref.begin(), n == s.end());
            if (n != s.end()) {
                ASSERT_EQ(*std::prev(it), n->key);
                ASSERT_TRUE(n->next == s.end() || n->next->key > k);
            }
            break;
        }
        case 8:
            if (rng() % 4 == 0) {
                // An empty set pops 0, which may also be a real key; the size comparison after the
                // switch separates the two.
                uint64_t expect = ref.empty() ? 0 : *ref.begin();
                ASSERT_EQ(expect, s.popFront());
                if (!ref.empty())
                    ref.erase(ref.begin());
            } else if (rng() % 50 == 0) {
                s.clear();
                ref.clear();
            } else {
                ASSERT_EQ(ref.count(k) != 0, s.findOrNull(k) != nullptr);
            }
            break;
        }
        ASSERT_EQ(ref.size(), s.count);
        // A full check visits each node, so it runs on every hundredth step and once more at the
        // end.
        if (step % 100 == 0) {
            checkStructure(s);
            ASSERT_EQ(std::vector<uint64_t>(ref.begin(), ref.end()), keys(s));
            ASSERT_EQ(std::vector<uint64_t>(ref.rbegin(), ref.rend()), keysBackwards(s));
        }
    }
    checkStructure(s);
    ASSERT_EQ(std::vector<uint64_t>(ref.begin(), ref.end()), keys(s));
}

TEST_P(SplayRandomTest, MapMatchesMultimap)
{
    std::mt19937 rng(GetParam() * 7 + 1);
    uint64_t range = 1 + rng() % 100;
    U64Map m;
    std::multimap<uint64_t, uint64_t> ref;
    for (int step = 0; step < 2000; ++step) {
        uint64_t k = rng() % range;
        uint64_t v = rng();
        switch (rng() % 6) {
        case 0: {
            bool fresh = ref.count(k) == 0;
            EXPECT_EQ(fresh, m.insert(k, v));
            if (fresh)
                ref.emplace(k, v);
            break;
        }
        case 1:
            m.insertMulti(k, v);
            ref.emplace(k, v);
            break;
        case 2: {
            uint64_t &slot = m[k];
            auto it = ref.find(k);
            if (it == ref.end())
                it = ref.emplace(k, 0);
            // Which of several equal keys operator[] reaches is the
            // splay's business; it must be one of them.
            bool matches = false;
            for (auto r = ref.equal_range(k); r.first != r.second; ++r.first)
                matches = matches || r.first->second == slot;
            ASSERT_TRUE(matches);
            // With several equal keys the test cannot tell which reference entry belongs to this
            // slot, even if the values match. It writes through the slot only when the key is
            // unique, and then updates both sides.
            if (ref.count(k) == 1) {
                slot = v;
                it->second = v;
            }
            break;
        }
        case 3: {
            // Among equal keys erase removes the one its search meets first;
            // a search just before it meets the same one at the root.
            auto *n = m.find(k);
            ASSERT_EQ(ref.count(k) != 0, n != m.end());
            if (n != m.end()) {
                // Copied before m.erase(k) below frees the node. The value tells which of the
                // equal reference entries has to go.
                uint64_t gone = n->value;
                auto r = ref.equal_range(k);
                while (r.first->second != gone)
                    ++r.first;
                ref.erase(r.first);
            }
            m.erase(k);
            break;
        }
        case 4: {
            auto *n = m.findOrNull(k);
            ASSERT_EQ(ref.count(k) != 0, n != nullptr);
            break;
        }
        case 5: {
            auto *n = m.lowerBound(k);
            auto it = ref.lower_bound(k);
            ASSERT_EQ(it == ref.end(), n == m.end());
            if (n != m.end()) {
                ASSERT_EQ(it->first, n->key);
            }
            break;
        }
        }
        ASSERT_EQ(ref.size(), m.count);
        if (step % 100 == 0)
            checkStructure(m);
    }
    checkStructure(m);
    // Values match as multisets per key.
    std::multiset<std::pair<uint64_t, uint64_t>> got, want;
    // Equal keys are ordered by node address in the map but by insertion in the multimap, so the
    // pairs are sorted into multisets before they are compared.
    for (auto *n = m.first(); n != m.end(); n = n->next)
        got.emplace(n->key, n->value);
    for (auto &kv : ref)
        want.emplace(kv.first, kv.second);
    EXPECT_EQ(want, got);
}

// The upper limit is excluded, so seeds 1 to 40 are used, for both parameterized tests.
INSTANTIATE_TEST_SUITE_P(Seeds, SplayRandomTest, ::testing::Range(1u, 41u));

TEST(SplayMapTest, IndexInsertsDefaultOnceAndKeepsAddresses)
{
    U64Map m;
    uint64_t *slot = &m[42];
    EXPECT_EQ(0u, *slot);
    EXPECT_EQ(1u, m.count);
    *slot = 5;
    EXPECT_EQ(slot, &m[42]);
    EXPECT_EQ(1u, m.count);
    // Writes the keys 0, 3, ... 297. One of them is 42, reached at k = 14, so the existing slot is
    // overwritten with 14 and the count ends at 100, not 101.
    for (uint64_t k = 0; k < 100; ++k)
        m[k * 3] = k;
    EXPECT_EQ(slot, &m[42]);  // nodes never move
    EXPECT_EQ(14u, *slot);
    m.erase(1000);  // absent: only the splay
    EXPECT_EQ(100u, m.count);
    m.erase(42);
    EXPECT_EQ(nullptr, m.findOrNull(42));
    EXPECT_EQ(99u, m.count);
}

TEST(SplayMapTest, StringKeysKeepTheLastLookedUpKey)
{
    SplayMap<UTString, uint64_t> m;
    UTString key("alpha");
    m[key] = 1;
    // One reference in the node, one in scratch, one here.
    EXPECT_EQ(3u, key.refCount());
    UTString other("beta");
    m[other] = 2;
    // Looking up the other key replaced the one in scratch, so the first key is down to its node
    // and the local variable.
    EXPECT_EQ(2u, key.refCount());
    EXPECT_EQ(3u, other.refCount());
    m.erase(key);
    // erase puts its argument into scratch and frees the node, so one reference comes and one
    // goes. The second key loses its place in scratch and drops from 3 to 2.
    EXPECT_EQ(2u, key.refCount());  // now only held here and in scratch
    EXPECT_EQ(2u, other.refCount());
    EXPECT_EQ(1u, m.count);
    EXPECT_TRUE(m.insert(UTString("gamma"), 3));
    EXPECT_FALSE(m.insert(UTString("gamma"), 4));
    EXPECT_EQ(3u, m.findOrNull(UTString("gamma"))->value);
}

TEST(SplayMapTest, StringSetOrderAndSharing)
{
    SplaySet<UTString> s;
    UTString b("b");
    for (const char *t : {"b", "\x80", "a", "ab", ""})
        s.insert(UTString(t));
    // A separately built string with the same text is refused: the text decides, not the identity
    // of the string.
    EXPECT_FALSE(s.insert(b));
    std::vector<std::string> order;
    for (auto *n = s.first(); n != s.end(); n = n->next)
        order.push_back(n->key.c_str());
    // The first byte compares signed: 0x80 sorts before even "".
    EXPECT_EQ((std::vector<std::string>{"\x80", "", "a", "ab", "b"}), order);

    UTString kept("zz");
    s.insert(kept);
    EXPECT_EQ(2u, kept.refCount());  // the node shares the text
    SplaySet<UTString> copy(s);
    EXPECT_EQ(3u, kept.refCount());
    EXPECT_EQ(UTString("\x80"), copy.popFront());
    if (s.find(kept) != s.end())
        s.eraseRoot();
    // The references left are the local variable and the node in copy. Unlike the map lookups
    // above, this find leaves no extra reference behind.
    EXPECT_EQ(2u, kept.refCount());
    copy.clear();
    EXPECT_EQ(1u, kept.refCount());
}

struct CStrLess {
    bool operator()(const char *a, const char *b) const { return strcmp(a, b) < 0; }
};

TEST(SplayMapTest, TextKeysCompareTexts)
{
    SplayMap<const char *, uint64_t, CStrLess> m;
    // Two arrays with the same text at different addresses: comparing the pointers themselves
    // would not find one by the other.
    char a[] = "name";
    char b[] = "name";
    m.insertMulti(a, 1);
    ASSERT_NE(nullptr, m.findOrNull(b));
    EXPECT_EQ(1u, m.findOrNull(b)->value);
    EXPECT_EQ(a, m.findOrNull(b)->key);  // the map does not copy the text
}

// A record that counts its copies and destructions.
struct Tracked {
    static int live;
    static std::vector<int> destroyed;
    int id;
    explicit Tracked(int i = 0) : id(i) { ++live; }
    Tracked(const Tracked &o) : id(o.id) { ++live; }
    Tracked &operator=(const Tracked &o)
    {
        // Assignment creates no object, so the live count stays as it is; the constructors and the
        // destructor keep the balance.
        id = o.id;
        return *this;
    }
    ~Tracked()
    {
        --live;
        destroyed.push_back(id);
    }
};
int Tracked::live = 0;
std::vector<int> Tracked::destroyed;

TEST(SplayMapTest, RecordValuesDestroyedOncePerElementInKeyOrder)
{
    Tracked::live = 0;
    {
        SplayMap<int32_t, Tracked> m;
        int base = Tracked::live;  // sentinel and scratch entries
        for (int k : {5, 1, 3})
            m.insert(k, Tracked(k));
        // The temporaries passed to insert are gone by the end of each statement, which leaves one
        // stored record per key. They did enter the destruction log, so it is emptied before the
        // removals are checked.
        EXPECT_EQ(base + 3, Tracked::live);
        Tracked::destroyed.clear();
        if (m.find(3) != m.end())
            m.eraseRoot();
        EXPECT_EQ((std::vector<int>{3}), Tracked::destroyed);
        Tracked::destroyed.clear();
        m.clear();
        // The order is that of the keys, not that of insertion, which was 5 before 1.
        EXPECT_EQ((std::vector<int>{1, 5}), Tracked::destroyed);
        EXPECT_EQ(base, Tracked::live);
    }
    EXPECT_EQ(0, Tracked::live);
}

TEST(SplayMapTest, CopiesAreIndependentAndNest)
{
    typedef SplayMap<uint64_t, uint64_t> Inner;
    SplayMap<int32_t, Inner> outer;
    // The outer index creates an empty inner map on first use, and the inner index then adds to it
    // in place.
    outer[1][10] = 100;
    outer[1][11] = 110;
    outer[2][20] = 200;
    EXPECT_EQ(2u, outer.count);
    EXPECT_EQ(2u, outer.findOrNull(1)->value.count);
    EXPECT_EQ(0u, outer.scratch.value.count);  // the scratch value stays empty

    // The copy duplicates the inner maps too, so erasing 10 from copy[1] leaves outer[1]
    // untouched.
    SplayMap<int32_t, Inner> copy(outer);
    EXPECT_EQ(2u, copy.count);
    copy[1].erase(10);
    copy.erase(2);
    EXPECT_EQ(2u, outer.count);
    EXPECT_EQ(100u, outer[1][10]);
    EXPECT_EQ(1u, copy[1].count);
    checkStructure(copy);

    U64Set s;
    for (uint64_t k : {3, 3, 1, 2})
        s.insertMulti(k);
    U64Set sc(s);
    // The two sets have different nodes, and nodes with equal keys are ordered by address, so the
    // comparison is by key.
    EXPECT_EQ(keys(s), keys(sc));
    sc.popFront();
    EXPECT_EQ(4u, s.count);
}

TEST(SplayMapTest, ForEachSelectInsertAll)
{
    int objs[6];
    SplayMap<uint64_t, int *> m;
    for (uint64_t k = 0; k < 6; ++k)
        m[k] = &objs[5 - k];
    std::vector<int *> seen;
    m.forEach([&](int *p) { seen.push_back(p); });
    ASSERT_EQ(6u, seen.size());
    // Key 0 was given the last object, so a walk in key order meets the highest address first.
    EXPECT_EQ(&objs[5], seen[0]);

    // The result is a new heap-allocated set owned by the caller, hence the delete below. It holds
    // the pointers themselves as keys, so objs[1] comes first although the map reaches objs[5]
    // before it.
    auto *odd = m.select<std::less<int *>>(
        [&](int *p) { return (p - objs) % 2 == 1; });
    EXPECT_EQ(3u, odd->count);
    EXPECT_EQ(&objs[1], odd->first()->key);  // ordered by the set's own order
    delete odd;

    U64Set a, b;
    a.insert(1);
    b.insert(1);
    b.insert(2);
    // The 1 already present is skipped, so just the 2 is added; a null source adds nothing.
    a.insertAll(&b);
    a.insertAll(nullptr);
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), keys(a));
}

}  // namespace
