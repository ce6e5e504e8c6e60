/*
 * Exercises UTList, a doubly linked list with a head, a tail and a count, by building lists from
 * literal values, applying operations in sequence and comparing the values read back from head to
 * tail. That comparison follows next alone, so a wrong prev, tail or count is left for checkLinks
 * to catch. The last test moves from integer nodes to a struct payload with a copy callback. Lists
 * declared outside the fixture are freed by hand at the end of their test.
 */
#include "utility/ut_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint64_t> values(const UTList &l)
{
    std::vector<uint64_t> out;
    for (UTListNode *n = l.head; n; n = n->next)
        out.push_back(static_cast<UTListValueNode *>(n)->value);
    return out;
}

// Links agree both ways and with the count.
void checkLinks(const UTList &l)
{
    // A failed ASSERT returns from this helper alone; the calling test goes on. For an empty list
    // the loop never runs, so the tail must be null and the count zero.
    uint32_t n = 0;
    UTListNode *prev = nullptr;
    for (UTListNode *p = l.head; p; p = p->next) {
        ASSERT_EQ(prev, p->prev);
        prev = p;
        ++n;
    }
    ASSERT_EQ(prev, l.tail);
    ASSERT_EQ(l.count, n);
}

UTList *make(UTList &l, std::initializer_list<uint64_t> vs)
{
    // Appends to whatever the list already holds, so a test that reuses a list relies on it being
    // empty by then, as b is after a splice.
    for (uint64_t v : vs)
        l.appendValue(v);
    return &l;
}

struct ListTest : ::testing::Test {
    UTList a, b;
    ~ListTest() override
    {
        // Runs even when an ASSERT has ended the test early, so the tests need not free a and b
        // themselves.
        a.clearAndFree();
        b.clearAndFree();
    }
};

TEST_F(ListTest, LinkingOperations)
{
    make(a, {2, 3});
    a.prependValue(uint64_t(1));
    a.prependValue(uint32_t(0));
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3}), values(a));
    UTListValueNode *x = new UTListValueNode();
    x->value = 9;
    a.insertBefore(a.head->next, x);
    UTListValueNode *y = new UTListValueNode();
    y->value = 8;
    // A null position stands for the end of the list, so 8 becomes the new tail.
    a.insertBefore(nullptr, y);
    EXPECT_EQ((std::vector<uint64_t>{0, 9, 1, 2, 3, 8}), values(a));
    // unlink takes the node out without freeing it, which is why the delete follows here.
    a.unlink(x);
    delete x;
    EXPECT_EQ(a.tail->next, nullptr);
    // Two steps from the head of 0, 1, 2, 3, 8 reach the 2. The call returns the successor of the
    // freed node, here 3, so a walk can carry on from it.
    EXPECT_EQ(3u, static_cast<UTListValueNode *>(a.removeAndFree(a.head->next->next))->value);
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 3, 8}), values(a));
    // The end of the range is excluded: 1 and 3 go, the tail 8 stays. With a null end, as below,
    // the range runs through the last node.
    a.removeRangeAndFree(a.head->next, a.tail);
    EXPECT_EQ((std::vector<uint64_t>{0, 8}), values(a));
    a.removeFirstAndFree();
    a.removeRangeAndFree(a.head, nullptr);
    EXPECT_EQ(0u, a.count);
    a.removeFirstAndFree();  // empty: nothing
    checkLinks(a);
}

TEST_F(ListTest, SpliceKeepsOrder)
{
    make(a, {1, 4});
    make(b, {2, 3});
    // The nodes of b land before the given position, so 2 and 3 end up between 1 and 4. They now
    // belong to a, and b is left empty but usable.
    a.splice(a.tail, b);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), values(a));
    EXPECT_EQ(0u, b.count);
    EXPECT_EQ(nullptr, b.head);
    a.splice(nullptr, b);  // empty: nothing
    make(b, {5});
    a.splice(nullptr, b);
    make(b, {0});
    a.splice(a.head, b);
    EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3, 4, 5}), values(a));
    checkLinks(a);
    checkLinks(b);
}

TEST_F(ListTest, ReverseSortDuplicatesOnShortLists)
{
    for (auto vs : {std::initializer_list<uint64_t>{}, {7}}) {
        UTList l;
        make(l, vs);
        l.reverse();
        l.sort(false, nullptr, UTList::compareValues);
        l.removeAdjacentDuplicates();
        EXPECT_EQ(std::vector<uint64_t>(vs), values(l));
        checkLinks(l);
        l.clearAndFree();
    }
    make(a, {4, 4});
    a.removeAdjacentDuplicates();
    EXPECT_EQ((std::vector<uint64_t>{4}), values(a));
    checkLinks(a);
}

TEST_F(ListTest, ReverseAndRemoveValues)
{
    make(a, {1, 2, 2, 3, 2, 2, 2, 1});
    a.removeAdjacentDuplicates();
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 2, 1}), values(a));
    // The values read the same both ways, so the reversal shows in the links: the append that
    // follows lands after the last 1 only if the tail was updated too.
    a.reverse();
    a.appendValue(5);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 2, 1, 5}), values(a));
    EXPECT_EQ(a.head->next, a.findValue(2));
    EXPECT_EQ(nullptr, a.findValue(42));
    a.removeValue(2);
    a.removeValue(1);
    EXPECT_EQ((std::vector<uint64_t>{3, 5}), values(a));
    checkLinks(a);
}

int32_t descending(uint64_t x, uint64_t y) { return x < y ? 1 : x > y ? -1 : 0; }

// Orders value nodes by the low byte only, so equal keys are visible.
int32_t byLowByte(void *, const void *pa, const void *pb)
{
    // The sort passes pointers to node pointers, hence the extra dereference before the value is
    // read.
    uint64_t x = (*static_cast<UTListValueNode *const *>(pa))->value & 0xFF;
    uint64_t y = (*static_cast<UTListValueNode *const *>(pb))->value & 0xFF;
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST_F(ListTest, Sort)
{
    make(a, {5, 1, 0xFFFFFFFFFFFFFFFFull, 4, 1, 3});
    a.sort(false, nullptr, UTList::compareValues);
    EXPECT_EQ((std::vector<uint64_t>{1, 1, 3, 4, 5, 0xFFFFFFFFFFFFFFFFull}), values(a));
    checkLinks(a);
    a.sort(true, reinterpret_cast<void *>(descending), UTList::compareValuesWith);
    EXPECT_EQ((std::vector<uint64_t>{0xFFFFFFFFFFFFFFFFull, 5, 4, 3, 1, 1}), values(a));
    checkLinks(a);

    // Stable: equal low bytes keep their order, over 64 nodes too.
    for (uint64_t i = 0; i < 100; ++i)
        b.appendValue(((i * 37) % 5) | (i << 8));
    // The low byte is the sort key and the bits above it hold the insertion index: i = 1 gives
    // 0x102 and i = 6 gives 0x602, both with key 2, so 0x102 must stay ahead.
    b.sort(true, nullptr, byLowByte);
    checkLinks(b);
    UTListValueNode *prev = nullptr;
    for (UTListNode *n = b.head; n; n = n->next) {
        UTListValueNode *v = static_cast<UTListValueNode *>(n);
        if (prev && (prev->value & 0xFF) == (v->value & 0xFF)) {
            ASSERT_LT(prev->value >> 8, v->value >> 8);
        }
        if (prev) {
            ASSERT_LE(prev->value & 0xFF, v->value & 0xFF);
        }
        prev = v;
    }
}

bool isEven(UTListNode *n, void *ctx)
{
    ++*static_cast<int *>(ctx);
    return static_cast<UTListValueNode *>(n)->value % 2 == 0;
}

TEST_F(ListTest, FindIfAndCopies)
{
    make(a, {1, 3, 4, 6});
    int calls = 0;
    EXPECT_EQ(a.head->next->next, a.findIf(&calls, isEven));
    // The search stops at the first match: 1 and 3 are rejected, 4 is accepted, 6 is never tested.
    EXPECT_EQ(3, calls);

    b.appendValue(99);
    b.assignCopies(&a);
    EXPECT_EQ(values(a), values(b));
    EXPECT_NE(a.head, b.head);
    b.appendCopies(nullptr);
    b.appendCopies(&b);  // itself: each value once
    EXPECT_EQ((std::vector<uint64_t>{1, 3, 4, 6, 1, 3, 4, 6}), values(b));
    b.assignCopies(nullptr);
    EXPECT_EQ(0u, b.count);
    checkLinks(b);
}

struct Pair {
    uint32_t x;
    uint32_t y;
};

void copyPair(Pair *to, const Pair *from) { *to = *from; }

TEST_F(ListTest, PayloadListCopy)
{
    UTList dst;
    dst.appendValue(1);  // whatever it held is not freed: it is overwritten
    // Kept because the copy below resets dst without freeing this node, and no other pointer to it
    // would remain.
    UTListNode *stale = dst.head;
    UTListCopyPayloads<Pair>(&dst, nullptr, copyPair);
    EXPECT_EQ(0u, dst.count);
    EXPECT_EQ(nullptr, dst.head);
    ::operator delete(stale);

    UTList src;
    for (uint32_t i = 0; i < 3; ++i) {
        auto *n = new UTListPayloadNode<Pair>;
        n->payload = {i, i * 10};
        src.append(n);
    }
    UTListCopyPayloads<Pair>(&dst, &src, copyPair);
    ASSERT_EQ(3u, dst.count);
    UTListNode *s = src.head;
    uint32_t i = 0;
    for (UTListNode *d = dst.head; d; d = d->next, s = s->next, ++i) {
        EXPECT_NE(s, d);
        EXPECT_EQ(i, static_cast<UTListPayloadNode<Pair> *>(d)->payload.x);
        EXPECT_EQ(i * 10, static_cast<UTListPayloadNode<Pair> *>(d)->payload.y);
    }
    static_cast<UTListPayloadNode<Pair> *>(src.head)->payload.x = 77;
    EXPECT_EQ(0u, static_cast<UTListPayloadNode<Pair> *>(dst.head)->payload.x);
    checkLinks(dst);
    src.clearAndFree();
    dst.clearAndFree();
}

}  // namespace
