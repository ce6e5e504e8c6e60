/*
 * Checks pointer lists, the array helpers for sorting, removing duplicates, swapping and
 * searching, and the chunked memory stack. The list tests run from growth and termination through
 * lists that hold plain pointers, copies or a borrowed array. The array helpers work on raw
 * records of a given size, and the sort takes its comparison and swap as functions. Messages
 * collected in StMessages show where a call reports a problem while its return value still looks
 * ordinary. g_items supplies distinct addresses; its contents are not read.
 */
#include "symtab/core/stlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "symtab/st_messages.h"

namespace {

int g_items[8];

TEST(StList, GrowsGeometricallyAndStaysTerminated)
{
    STList *list = STList_Create(nullptr);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(STList_DataAdd(list, &g_items[i]), 0);
        capacities.push_back(list->max);
    }
    // Capacity includes the slot for the closing null. One element needs 2 slots, two need 3 and
    // get 4, three still fit in 4, and four need 5 and get 8.
    EXPECT_EQ(capacities, (std::vector<int32_t>{2, 4, 4, 8, 8}));
    EXPECT_EQ(list->count, 5);
    EXPECT_EQ(list->elements[4], &g_items[4]);
    EXPECT_EQ(list->elements[5], nullptr);
    // Three results to keep apart: 0 is success, 1 a null element or, for the unique variant, one
    // already present, and -1 a null list.
    EXPECT_EQ(STList_DataAdd(list, nullptr), 1);
    EXPECT_EQ(STList_DataAdd(nullptr, &g_items[0]), -1);
    EXPECT_EQ(STList_DataAddIfUnique(list, &g_items[2]), 1);
    EXPECT_EQ(STList_DataAddIfUnique(list, &g_items[5]), 0);
    EXPECT_EQ(list->count, 6);
    // Appending a list to itself doubles it.
    EXPECT_EQ(STList_AppendList(list, list), 0);
    // Six elements appended to themselves give twelve, so the sixth shows up again at index 11 and
    // the terminator moves to 12.
    EXPECT_EQ(list->count, 12);
    EXPECT_EQ(list->elements[11], &g_items[5]);
    EXPECT_EQ(list->elements[12], nullptr);
    EXPECT_EQ(STList_AppendList(nullptr, list), 1);
    EXPECT_EQ(STList_Destroy(list), 0);
    EXPECT_EQ(STList_Destroy(nullptr), 0);
}

TEST(StList, ElementGetAndBadIndexes)
{
    StMessages msgs;
    STList *list = ST_ListCreate(nullptr);
    ST_ListAdd(list, &g_items[0]);
    EXPECT_EQ(ST_ListElementGet(list, 0), &g_items[0]);
    // Index -1 yields null silently, while -2 and an index equal to the count also leave a
    // message.
    EXPECT_EQ(ST_ListElementGet(list, -1), nullptr);
    EXPECT_EQ(msgs.size(), 0u);
    EXPECT_EQ(ST_ListElementGet(list, -2), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_ListElementGet]: bad ind (-2)");
    EXPECT_EQ(ST_ListElementGet(list, 1), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_ListElementGet]: bad ind (1)");
    ST_ListFree(list);
}

TEST(StList, CopyingAndConstLists)
{
    StMessages msgs;
    STList *copies = STList_CreateWithCopySize(nullptr, 8);
    int64_t v = 42;
    STList_DataAdd(copies, &v);
    v = 7;
    EXPECT_EQ(*static_cast<int64_t *>(copies->elements[0]), 42);
    // On a copying list the unique add reports the problem but still appends, so the call returns
    // 0 and the count reaches 2, with 42 and then 7 stored.
    EXPECT_EQ(STList_DataAddIfUnique(copies, &v), 0);
    EXPECT_EQ(msgs.last(), "<libst>: [STList_DataAddIfUnique]: copySize is not 0");
    EXPECT_EQ(copies->count, 2);

    // The copy of a copying list owns copies of its own (both are destroyed).
    STList *again = ST_ListCopy(copies);
    EXPECT_NE(again->elements[0], copies->elements[0]);
    EXPECT_EQ(*static_cast<int64_t *>(again->elements[1]), 7);
    EXPECT_EQ(again->elements[2], nullptr);
    STList *plain = ST_ListCreate(&v);
    ST_ListAdd(plain, &g_items[0]);
    EXPECT_EQ(ST_ListAssign(again, plain), 0);
    EXPECT_EQ(again->count, 1);
    EXPECT_EQ(ST_ListAssign(nullptr, plain), 1);
    STList_Destroy(again);
    STList_Destroy(copies);

    void *array[] = {&g_items[0], &g_items[1], &g_items[2], nullptr};
    STList *fixed = ST_ListCreateFromArray(nullptr, array);
    // The count comes from the closing null in the array, which is why the array must end with
    // one. A max of 0 goes with the list not owning its storage.
    EXPECT_EQ(fixed->count, 3);
    EXPECT_EQ(fixed->max, 0);
    msgs.clear();
    // The refused add returns 0 just like a successful one. Only the message and the unchanged
    // count give it away.
    EXPECT_EQ(STList_DataAdd(fixed, &g_items[3]), 0);
    EXPECT_EQ(msgs.last(), "<libst>: [STList_DataAdd]: attempt to modify a const list");
    EXPECT_EQ(fixed->count, 3);
    STList *fixedCopy = ST_ListCopy(fixed);
    EXPECT_EQ(fixedCopy->elements[2], &g_items[2]);
    EXPECT_EQ(STList_DataAdd(fixedCopy, &g_items[3]), 0);
    EXPECT_EQ(fixedCopy->count, 4);
    STList_Destroy(fixedCopy);
    STList *assigned = ST_ListCreateFromArray(nullptr, array);
    // Assigning over a const list must replace its storage, not write through it, or array[0]
    // would change in the caller's array.
    EXPECT_EQ(ST_ListAssign(assigned, plain), 0);
    EXPECT_EQ(array[0], &g_items[0]);  // the borrowed array is left alone
    STList_Destroy(assigned);
    // Cleared, a const list is an ordinary empty pointer list.
    STList_Clear(fixed);
    EXPECT_EQ(STList_DataAdd(fixed, &g_items[3]), 0);
    EXPECT_EQ(fixed->count, 1);
    EXPECT_EQ(array[0], &g_items[0]);
    STList_Destroy(fixed);
    STList_Destroy(plain);

    STList *sized = ST_ListCreateWithCapacity(nullptr, 3);
    // Three requested elements plus the terminator make 4 slots, so the append that follows needs
    // no growth.
    EXPECT_EQ(sized->max, 4);
    ST_ListAppend(sized, &g_items[0]);
    EXPECT_EQ(sized->max, 4);
    ST_ListDestroy(sized);
}

TEST(StList, SortUniqueIsStable)
{
    int64_t values[] = {3, 1, 3, 2, 1};
    // The values 3, 1, 3, 2, 1 sort to 1, 1, 2, 3, 3 and shrink to 1, 2, 3. The result is the
    // number of values kept, and slots past it are not checked.
    EXPECT_EQ(ST_SortUnique(nullptr, values, 5, 8, ST_CompareInt64, ST_Swap8), 3);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 3);
    EXPECT_EQ(ST_Unique(nullptr, values, 0, 8, ST_CompareInt64, ST_Swap8), 0);

    // Equal keys keep their order: sort pairs by the first word only.
    struct Pair {
        // key has to stay first, because ST_CompareInt64 is handed whole pairs and reads the
        // int64_t at their start.
        int64_t key, tag;
    } pairs[100];
    // The keys run 0, 2, 4, 1, 3 and repeat, so each of the five keys occurs twenty times with
    // rising tags. A stable sort keeps those tags rising within a key.
    for (int i = 0; i < 100; ++i)
        pairs[i] = {(i * 7) % 5, i};
    ST_Sort(nullptr, pairs, 100, sizeof(Pair), ST_CompareInt64, ST_Swap16);
    for (int i = 1; i < 100; ++i) {
        ASSERT_LE(pairs[i - 1].key, pairs[i].key);
        if (pairs[i - 1].key == pairs[i].key) {
            ASSERT_LT(pairs[i - 1].tag, pairs[i].tag);
        }
    }
    ST_Sort(nullptr, nullptr, 0, 8, ST_CompareInt64, nullptr);
}

TEST(StList, SwapsExchangeWholeRecords)
{
    for (int size : {4, 8, 16, 24, 48, 104}) {
        unsigned char a[104], b[104];
        memset(a, 0xAA, sizeof a);
        memset(b, 0x55, sizeof b);
        gen_swap_fn fn = size == 4 ? ST_Swap4 : size == 8 ? ST_Swap8 : size == 16 ? ST_Swap16
                       : size == 24 ? ST_Swap24 : size == 48 ? ST_Swap48 : ST_Swap104;
        fn(a, b, size);
        for (int i = 0; i < 104; ++i) {
            // Bytes from size up to 104 must keep their old fill, which catches a swap that moves
            // more than its record.
            ASSERT_EQ(a[i], i < size ? 0x55 : 0xAA) << size;
            ASSERT_EQ(b[i], i < size ? 0xAA : 0x55) << size;
        }
    }
    uint32_t x[2] = {1, 2}, y[2] = {3, 4};
    ST_Swap8As2x4(x, y, 8);
    EXPECT_EQ(x[0], 3u);
    EXPECT_EQ(y[1], 2u);
    int a = 0, b = 0;
    const void *pa = &a, *pb = &b;
    EXPECT_EQ(ST_ComparePointers(nullptr, &pa, &pa), 0);
    // The order of a and b in memory is not fixed, so the test asks only that swapping the
    // arguments flips the sign.
    EXPECT_EQ(ST_ComparePointers(nullptr, &pa, &pb), -ST_ComparePointers(nullptr, &pb, &pa));
}

int32_t key_compare(void *, const void *key, const void *element)
{
    return ST_CompareInt64(nullptr, key, element);
}

TEST(StList, BinarySearchWithHints)
{
    StMessages msgs;
    int64_t sorted[] = {10, 20, 30, 40, 50};
    for (int32_t start : {-1, 0, 1, 2, 3, 4}) {
        for (int i = 0; i < 5; ++i) {
            int32_t hint = start;
            EXPECT_EQ(ST_BSearch(nullptr, &hint, &sorted[i], sorted, 5, 8, key_compare), &sorted[i]);
            // When the hint already names the right element, its value afterwards is left
            // unchecked.
            if (start != i) {
                EXPECT_EQ(hint, i);
            }
        }
        int64_t missing = 35;
        int32_t hint = start;
        EXPECT_EQ(ST_BSearch(nullptr, &hint, &missing, sorted, 5, 8, key_compare), nullptr);
    }
    EXPECT_EQ(msgs.size(), 0u);
    int32_t hint = 7;
    int64_t key = 40;
    // Hint 7 lies outside the five elements. It is reported and dropped, the search still finds
    // 40, and the hint is rewritten to 3.
    EXPECT_EQ(ST_BSearch(nullptr, &hint, &key, sorted, 5, 8, key_compare), &sorted[3]);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_BSearch]: ignoring invalid hint");
    EXPECT_EQ(hint, 3);
    EXPECT_EQ(ST_BSearch(nullptr, nullptr, &key, sorted, 0, 8, key_compare), nullptr);
}

TEST(StList, MemoryStacks)
{
    StMessages msgs;
    ST_MemStack stack;
    ST_MemStackInit(&stack, 8, 0);
    EXPECT_EQ(stack.chunkSize, 4080);
    // The header takes 32 bytes, so 506 elements fit the first chunk.
    std::vector<char *> blocks;
    // 32 + 506 * 8 = 4080 fills the first chunk exactly, so allocation 507 opens a second one. The
    // new chunk goes to the front, leaving the full one as its next.
    for (int i = 0; i < 507; ++i)
        blocks.push_back(static_cast<char *>(ST_MemStackAlloc(&stack, 8)));
    EXPECT_EQ(blocks[1] - blocks[0], 8);
    ASSERT_NE(stack.chunks, nullptr);
    ASSERT_NE(stack.chunks->next, nullptr);
    EXPECT_EQ(stack.chunks->next->next, nullptr);
    EXPECT_EQ(stack.chunks->next->bytesLeft, 0u);
    EXPECT_EQ(msgs.size(), 0u);
    // A request bigger than a chunk gets a chunk of its own size.
    char *big = static_cast<char *>(ST_MemStackAlloc(&stack, 8000));
    memset(big, 1, 8000);
    // The block reaches exactly to the end of its chunk, so nothing is left over behind it.
    EXPECT_EQ(stack.end - big, 8000);
    // A request of a partial element is rounded up.
    ST_MemStackChunkAlloc(&stack, 5);
    EXPECT_EQ(msgs.last(), "<libst>: [ST_MemStackChunkAlloc]: bytesRequested / elemSize mismatch!");
    EXPECT_EQ(stack.current - stack.chunks->data, 8);
    ST_MemStackFree(&stack);
    EXPECT_EQ(stack.chunks, nullptr);
    EXPECT_EQ(stack.chunkSize, 0);

    // The freed stack is set up again with 48-byte elements. Its first block starts 48 bytes into
    // the chunk, a multiple of the element size.
    ST_MemStackInit(&stack, 48, 2);
    char *p = static_cast<char *>(ST_MemStackAlloc(&stack, 48));
    EXPECT_EQ(p - reinterpret_cast<char *>(stack.chunks), 48);  // header padded to an element
    ST_MemStackFree(&stack);
}

}  // namespace
