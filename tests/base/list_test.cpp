/*
 * Exercises a list that can be pushed, popped and walked from either end. Ends are numbered 0 and
 * 1, and each has a sentinel that iterators reach when they run off that side, so a walk toward
 * one end stops when its iterator equals that end's sentinel. Most cases build a list, change it,
 * and compare full walks with the expected values; walking in both directions catches links that
 * are right one way only. Misuse is checked through captured messages, and allocation counts guard
 * the operations that should not allocate.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/alloc_count.h"
#include "base/genlist.h"
#include "base/message_capture.h"

namespace {

// Stores small numbers directly in the pointer, with Num as the inverse. The values are never
// dereferenced, so the list must treat them as opaque.
void *V(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}
uintptr_t Num(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Values walked from end `from` toward the other end, checking that the
// walk_list ends exactly at the opposite sentinel.
std::vector<uintptr_t> walk_list(List_PT l, int32_t from = 0)
{
    std::vector<uintptr_t> out;
    // A walk from end 0 heads for end 1 and the reverse. Begin takes the starting end, while Next
    // and End take the destination.
    int32_t to = 1 - from;
    ListIter_PT it = List_Begin(l, from);
    // The loop leaves the iterator on a sentinel, which belongs to the list, so no ListIter_Delete
    // follows.
    while (it != List_End(l, to)) {
        void *v = nullptr;
        EXPECT_TRUE(ListIter_GetValue(it, &v));
        out.push_back(Num(v));
        ListIter_Next(&it, to);
    }
    return out;
}

// Pushes at end 1, so a walk from end 0 gives the values in the order written. Without freeFunc
// the list leaves the values alone when it is cleared or deleted.
List_PT list_of(std::initializer_list<uintptr_t> values,
                FreeFunc_PT freeFunc = nullptr)
{
    List_PT l = List_New(freeFunc, nullptr);
    for (uintptr_t v : values) {
        List_Push(l, V(v), 1);
    }
    return l;
}

// Shared by every test that uses record_free, so each of them clears it first. The order of
// entries is the order in which values were freed.
std::vector<uintptr_t> g_freed_items;
void record_free(void *v)
{
    g_freed_items.push_back(Num(v));
}

TEST(TwoEndedList, PushPopPeekAtBothEnds)
{
    List_PT l = List_New(nullptr, nullptr);
    // The third push goes to the other end: a, then a b, then c a b.
    List_Push(l, V('a'), 1);
    List_Push(l, V('b'), 1);
    List_Push(l, V('c'), 0);
    EXPECT_EQ(walk_list(l, 0), (std::vector<uintptr_t>{'c', 'a', 'b'}));
    EXPECT_EQ(walk_list(l, 1), (std::vector<uintptr_t>{'b', 'a', 'c'}));
    EXPECT_EQ(List_GetSize(l), 3);

    void *v = nullptr;
    struct Peek {
        // Counts inward from the chosen end, starting at 0. From end 1 the list c a b gives b, a,
        // c for 0, 1, 2, and 3 is already past the last value.
        uint32_t n;
        int32_t end;
        bool found;
        uintptr_t value;
    } const peeks[] = {
        {0, 0, true, 'c'}, {0, 1, true, 'b'}, {1, 1, true, 'a'},
        {2, 1, true, 'c'}, {2, 0, true, 'b'}, {3, 0, false, 0},
        {0xFFFFFFFFu, 1, false, 0},
    };
    for (const Peek &p : peeks) {
        SCOPED_TRACE(p.n);
        // A marker that must survive a failed peek, showing that the output is written only on
        // success.
        v = V(77);
        EXPECT_EQ(List_PeekNFromEnd(l, p.n, &v, p.end), p.found);
        EXPECT_EQ(Num(v), p.found ? p.value : 77u);
    }
    ASSERT_TRUE(List_PeekEnd(l, &v, 1));
    EXPECT_EQ(Num(v), uintptr_t('b'));

    EXPECT_TRUE(List_Pop(l, &v, 0));
    EXPECT_EQ(Num(v), uintptr_t('c'));
    EXPECT_TRUE(List_Pop(l, &v, 1));
    EXPECT_EQ(Num(v), uintptr_t('b'));
    EXPECT_EQ(walk_list(l), (std::vector<uintptr_t>{'a'}));
    // The last item: both ends empty afterwards.
    EXPECT_TRUE(List_Pop(l, &v, 1));
    EXPECT_EQ(List_GetSize(l), 0);
    EXPECT_FALSE(List_Pop(l, &v, 0));
    EXPECT_FALSE(List_PeekEnd(l, &v, 0));
    EXPECT_FALSE(List_PeekEnd(l, &v, 1));
    // Still a working list after becoming empty.
    List_Push(l, V(5), 0);
    EXPECT_EQ(walk_list(l, 1), (std::vector<uintptr_t>{5}));
    List_Delete(l);
}

TEST(TwoEndedList, PopHandsValueOverWithoutFreeing)
{
    // A popped value belongs to the caller, so the free function must not see it. Clear frees the
    // remaining 2 and 3 from end 0 onward and leaves a usable list, and Delete frees whatever is
    // still in it, here 9.
    g_freed_items.clear();
    List_PT l = list_of({1, 2, 3}, record_free);
    void *v = nullptr;
    List_Pop(l, &v, 0);
    EXPECT_TRUE(g_freed_items.empty());
    List_Clear(l);
    EXPECT_EQ(g_freed_items, (std::vector<uintptr_t>{2, 3}));
    EXPECT_EQ(List_GetSize(l), 0);
    EXPECT_EQ(List_Begin(l, 0), List_End(l, 1));
    g_freed_items.clear();
    List_Push(l, V(9), 1);
    List_Delete(l);
    EXPECT_EQ(g_freed_items, (std::vector<uintptr_t>{9}));
}

TEST(TwoEndedList, HasValueComparesPointers)
{
    List_PT l = list_of({4, 8});
    EXPECT_TRUE(List_HasValue(l, V(8)));
    EXPECT_FALSE(List_HasValue(l, V(5)));
    List_Delete(l);
}

TEST(TwoEndedList, EmptyListBeginIsOppositeSentinel)
{
    List_PT l = List_New(nullptr, nullptr);
    // Started after List_New, so it counts only the Begin and End calls: an empty list hands out
    // its existing sentinel rather than a new iterator.
    AllocationCounter counter;
    EXPECT_EQ(List_Begin(l, 0), List_End(l, 1));
    EXPECT_EQ(List_Begin(l, 1), List_End(l, 0));
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_NE(List_End(l, 0), List_End(l, 1));
    void *v = V(3);
    // A sentinel has no value, so the call fails and leaves v as it was.
    EXPECT_FALSE(ListIter_GetValue(List_End(l, 0), &v));
    EXPECT_EQ(v, V(3));
    ListIter_Delete(List_End(l, 0));  // sentinels are left alone
    List_Delete(l);
}

TEST(TwoEndedList, StepsFromSentinels)
{
    List_PT l = list_of({1, 2, 3});
    // Stepping toward the end a sentinel stands for stays there.
    ListIter_PT it = List_End(l, 1);
    ListIter_Next(&it, 1);
    EXPECT_EQ(it, List_End(l, 1));
    // Stepping back from "one after the end" starts afresh at the end-1 node.
    ListIter_Next(&it, 0);
    void *v = nullptr;
    ASSERT_TRUE(ListIter_GetValue(it, &v));
    EXPECT_EQ(Num(v), 3u);
    // From node 3 the three steps go to 2, to 1, and then off the list onto the end-0 sentinel.
    ListIter_Next(&it, 0);
    ListIter_Next(&it, 0);
    ListIter_Next(&it, 0);
    EXPECT_EQ(it, List_End(l, 0));
    // Stepping inward from the end-0 sentinel re-enters the list at its first node, the value 1.
    ListIter_Next(&it, 1);
    ASSERT_TRUE(ListIter_GetValue(it, &v));
    EXPECT_EQ(Num(v), 1u);
    // The iterator stands on a node again rather than a sentinel, so it has to be released.
    ListIter_Delete(it);
    List_Delete(l);
}

TEST(TwoEndedList, DelCurNextRemovesAndMovesOn)
{
    g_freed_items.clear();
    List_PT l = list_of({1, 2, 3, 4}, record_free);
    // Delete every even value during a forward walk.
    ListIter_PT it = List_Begin(l, 0);
    while (it != List_End(l, 1)) {
        void *v = nullptr;
        ListIter_GetValue(it, &v);
        if (Num(v) % 2 == 0) {
            // Deleting already moves the iterator to the next node, so Next belongs only in the
            // other branch; doing both would skip a value. Here 2 is removed and the iterator
            // lands on 3, then 4 is removed and it lands on the end-1 sentinel.
            EXPECT_TRUE(ListIter_DelCurNext(&it, 1));
        } else {
            ListIter_Next(&it, 1);
        }
    }
    EXPECT_EQ(walk_list(l), (std::vector<uintptr_t>{1, 3}));
    EXPECT_EQ(walk_list(l, 1), (std::vector<uintptr_t>{3, 1}));
    EXPECT_EQ(g_freed_items, (std::vector<uintptr_t>{2, 4}));
    EXPECT_EQ(List_GetSize(l), 2);
    // The last node toward end 1: the iterator lands on the end-1 sentinel.
    it = List_Begin(l, 1);
    EXPECT_TRUE(ListIter_DelCurNext(&it, 1));
    EXPECT_EQ(it, List_End(l, 1));
    EXPECT_FALSE(ListIter_DelCurNext(&it, 1));
    EXPECT_EQ(walk_list(l), (std::vector<uintptr_t>{1}));
    // The only node: both ends empty.
    it = List_Begin(l, 0);
    EXPECT_TRUE(ListIter_DelCurNext(&it, 0));
    EXPECT_EQ(it, List_End(l, 0));
    EXPECT_EQ(List_GetSize(l), 0);
    EXPECT_EQ(List_Begin(l, 0), List_End(l, 1));
    List_Delete(l);
}

TEST(TwoEndedList, InsBeside)
{
    List_PT l = list_of({1, 2});
    // After the end-1 node: becomes the new end-1 value.
    ListIter_PT it = List_Begin(l, 1);
    // The last argument names the side of the iterator's node that receives the new value, 1 for
    // after and 0 for before.
    EXPECT_TRUE(ListIter_InsBeside(it, V(3), 1));
    EXPECT_EQ(List_GetSize(l), 3);
    void *v = nullptr;
    List_PeekEnd(l, &v, 1);
    EXPECT_EQ(Num(v), 3u);
    // Before the (unchanged) iterator node 2.
    EXPECT_TRUE(ListIter_InsBeside(it, V(20), 0));
    ListIter_Delete(it);
    // Before the end-0 node: the new end-0 value.
    it = List_Begin(l, 0);
    // V(0) is a null pointer, which is stored and walked like any other value.
    EXPECT_TRUE(ListIter_InsBeside(it, V(0), 0));
    ListIter_Delete(it);
    EXPECT_EQ(walk_list(l), (std::vector<uintptr_t>{0, 1, 20, 2, 3}));
    EXPECT_EQ(walk_list(l, 1), (std::vector<uintptr_t>{3, 2, 20, 1, 0}));

    // Beside the sentinels: inward pushes at the near end, outward refused.
    MessageCapture msgs;
    // Inserting inward from a sentinel acts like a push at that end: 100 becomes the first value
    // and 200 the last, taking the size from 5 to 7.
    EXPECT_TRUE(ListIter_InsBeside(List_End(l, 0), V(100), 1));
    EXPECT_TRUE(ListIter_InsBeside(List_End(l, 1), V(200), 0));
    EXPECT_FALSE(ListIter_InsBeside(List_End(l, 0), V(7), 0));
    EXPECT_FALSE(ListIter_InsBeside(List_End(l, 1), V(7), 1));
    EXPECT_EQ(walk_list(l), (std::vector<uintptr_t>{100, 0, 1, 20, 2, 3, 200}));
    EXPECT_EQ(List_GetSize(l), 7);
    EXPECT_EQ(msgs.texts(),
              (std::vector<std::string>{
                  "ListIter_InsBeside() told to insert item before a "
                  "ListIter_PT which references one before the beginning of "
                  "the list - invalid\n",
                  "ListIter_InsBeside() told to insert item after a "
                  "ListIter_PT which references one after the end of the "
                  "list - invalid\n"}));
    List_Delete(l);
}

// Copies values by adding 1000; fails on the value 2.
bool clone_plus(void *v, void **copy)
{
    if (Num(v) == 2) {
        return false;
    }
    *copy = V(Num(v) + 1000);
    return true;
}

TEST(TwoEndedList, Clone)
{
    // Without a clone function the new list receives the same pointers. With one, it receives what
    // the function returns, so 5 and 6 become 1005 and 1006.
    List_PT plain = list_of({1, 2, 3});
    List_PT copy = List_Clone(plain);
    EXPECT_EQ(walk_list(copy), (std::vector<uintptr_t>{1, 2, 3}));
    List_Delete(copy);
    List_Delete(plain);

    List_PT l = List_New(nullptr, clone_plus);
    List_Push(l, V(5), 1);
    List_Push(l, V(6), 1);
    copy = List_Clone(l);
    EXPECT_EQ(walk_list(copy), (std::vector<uintptr_t>{1005, 1006}));
    List_Delete(copy);

    // The list is now 1, 2, 5, 6. A clone that starts at end 0 has already copied 1 when 2 fails,
    // so a partly built copy has to be given up. The caller gets null, and the source must be
    // unchanged.
    List_Push(l, V(2), 0);
    List_Push(l, V(1), 0);  // the failing value is second from end 0
    MessageCapture msgs;
    EXPECT_EQ(List_Clone(l), nullptr);
    EXPECT_EQ(msgs.texts(),
              std::vector<std::string>{"List_Clone node cloe failed\n"});
    EXPECT_EQ(walk_list(l), (std::vector<uintptr_t>{1, 2, 5, 6}));
    List_Delete(l);
}

TEST(TwoEndedList, MisuseIsReported)
{
    List_PT l = list_of({1});
    MessageCapture msgs;
    void *v = nullptr;
    // A pointer to a null iterator and a null pointer to an iterator are separate mistakes;
    // ListIter_Next reports both with the same text.
    ListIter_PT none = nullptr;
    List_Delete(nullptr);
    List_Clear(nullptr);
    EXPECT_EQ(List_Clone(nullptr), nullptr);
    EXPECT_EQ(List_GetSize(nullptr), -1);
    EXPECT_FALSE(List_Push(nullptr, v, 0));
    EXPECT_FALSE(List_Push(l, v, 2));
    EXPECT_FALSE(List_Pop(nullptr, &v, 0));
    EXPECT_FALSE(List_Pop(l, &v, -1));
    EXPECT_FALSE(List_HasValue(nullptr, v));
    EXPECT_FALSE(List_PeekEnd(nullptr, &v, 0));
    EXPECT_FALSE(List_PeekEnd(l, &v, 3));
    EXPECT_FALSE(List_PeekNFromEnd(nullptr, 0, &v, 0));
    EXPECT_FALSE(List_PeekNFromEnd(l, 0, &v, 2));
    EXPECT_EQ(List_Begin(nullptr, 0), nullptr);
    EXPECT_EQ(List_Begin(l, 2), nullptr);
    EXPECT_EQ(List_End(nullptr, 0), nullptr);
    EXPECT_EQ(List_End(l, 2), nullptr);
    ListIter_Next(&none, 0);
    ListIter_Next(nullptr, 0);
    // A valid iterator, so that the calls using it fail on the end number alone.
    ListIter_PT sentinel = List_End(l, 0);
    ListIter_Next(&sentinel, 5);
    EXPECT_FALSE(ListIter_GetValue(nullptr, &v));
    ListIter_Delete(nullptr);
    EXPECT_FALSE(ListIter_DelCurNext(&none, 0));
    EXPECT_FALSE(ListIter_DelCurNext(&sentinel, 7));
    // One message for each call above, in the same order, so adding or moving a call means
    // changing this list at the same place. A null argument and a bad end number have different
    // texts.
    EXPECT_EQ(msgs.texts(),
              (std::vector<std::string>{
                  "List_Delete() passed a NULL List_PT\n",
                  "List_Clear() passed a NULL List_PT\n",
                  "List_Clone() passed a NULL List_PT\n",
                  "List_GetSize() passed a NULL List_PT\n",
                  "List_Push() passed a NULL List_PT\n",
                  "List_Push() called with !(whichEnd in {0,1})\n",
                  "List_Pop() passed a NULL List_PT\n",
                  "List_Pop() called with !(whichEnd in {0,1})\n",
                  "List_HasValue() passed a NULL List_PT\n",
                  "List_PeekEnd() passed a NULL List_PT\n",
                  "List_PeekEnd() called with !(whichEnd in {0,1})\n",
                  "List_PeekNFromEnd() passed a NULL List_PT\n",
                  "List_PeekNFromEnd() called with !(whichEnd in {0,1})\n",
                  "List_Begin() passed a NULL List_PT\n",
                  "List_Begin() called with !(whichEnd in {0,1})\n",
                  "List_End() passed a NULL List_PT\n",
                  "List_End() called with !(whichEnd in {0,1})\n",
                  "ListIter_Next() passed a NULL ListIter_PT\n",
                  "ListIter_Next() passed a NULL ListIter_PT\n",
                  "ListIter_Next() called with !(whichEnd in {0,1})\n",
                  "ListIter_GetValue() passed a NULL ListIter_PT\n",
                  "ListIter_Delete() passed a NULL ListIter_PT\n",
                  "ListIter_DelCurNext() passed a NULL ListIter_PT\n",
                  "ListIter_DelCurNext() called with !(whichEnd in {0,1})\n",
              }));
    for (const CapturedMessage &m : msgs.all()) {
        EXPECT_EQ(m.code, GEN_MSG_ERROR);
    }
    // Drops the messages already checked, so the two insertion errors can be counted on their own.
    msgs.clear();
    EXPECT_FALSE(ListIter_InsBeside(nullptr, v, 0));
    EXPECT_FALSE(ListIter_InsBeside(sentinel, v, 2));
    EXPECT_EQ(msgs.all().size(), 2u);
    // The single value is still there: none of the refused calls changed the list.
    EXPECT_EQ(List_GetSize(l), 1);
    List_Delete(l);
}

TEST(TwoEndedList, OnlyPushAndInsertAllocateAfterBegin)
{
    // The list and the iterator are made before the counter starts, so whatever they allocate is
    // not counted.
    List_PT l = list_of({1, 2, 3, 4});
    ListIter_PT it = List_Begin(l, 0);
    AllocationCounter counter;
    void *v = nullptr;
    List_PeekEnd(l, &v, 0);
    List_PeekNFromEnd(l, 2, &v, 1);
    List_HasValue(l, V(4));
    ListIter_Next(&it, 1);
    // The iterator has moved to 2; deleting that leaves it on 3. The pop then takes 4 from end 1,
    // a different node, so the iterator stays valid and the loop needs a single step to reach the
    // sentinel.
    ListIter_DelCurNext(&it, 1);
    List_Pop(l, &v, 1);
    while (it != List_End(l, 1)) {
        ListIter_Next(&it, 1);
    }
    EXPECT_EQ(counter.allocations(), 0);
    List_Delete(l);
}

}  // namespace
