/*
 * Exercises lists of link labels: marking, filtering by mark, removing duplicates, intersecting
 * and sorting. Each test builds lists of pointers into the fixture's four labels and translates
 * the result back to label numbers, so an expected list is just a row of indexes. The labels share
 * one mark field across all lists, so the tests also check that operations leave it as they found
 * it.
 */
#include "symtab/core/stlabellist.h"

#include <gtest/gtest.h>

#include <vector>

#include "symtab/core/staccess.h"

namespace {

class Labels : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const char *const names[] = {"d", "b", "c", "a"};
        for (int i = 0; i < 4; ++i) {
            labels[i] = {};
            labels[i].useName = ST_IssFromMemoryString(names[i]);
            // Origins run 3, 2, 1, 0, so sorting by origin gives another order than sorting by
            // name.
            labels[i].iDbg = 3 - i;
            labels[i].mark = 5;  // low bits belong to others
        }
    }
    // The list refers to the fixture's labels without copying them; the test must destroy the
    // list.
    STList *list_of(std::vector<int> which)
    {
        STList *list = STList_Create(nullptr);
        for (int i : which)
            STList_DataAdd(list, &labels[i]);
        return list;
    }
    std::vector<int> order(const STList *list)
    {
        std::vector<int> out;
        for (int32_t i = 0; i < list->count; ++i)
            out.push_back(static_cast<int>(static_cast<ST_LinkLabel *>(list->elements[i]) - labels));
        // The slot after the last element has to hold null.
        EXPECT_EQ(list->elements[list->count], nullptr);
        return out;
    }
    ST_LinkLabel labels[4];
};

TEST_F(Labels, MarksKeepTheLowBits)
{
    STList *list = list_of({0, 1, 2});
    ST_SetListMarks(list);
    // The list mark is the bit worth 64, added to the 5 already there.
    EXPECT_EQ(labels[0].mark, 64 + 5);
    int32_t n = 0;
    ST_CountListMarks(list, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ST_ClearListMarks(list, 1), ST_LIST_MARKED);
    EXPECT_EQ(ST_ClearListMarks(list, 0), 0);
    EXPECT_EQ(labels[2].mark, 5);
    EXPECT_EQ(ST_ClearListMarks(list, 1), 0);
    ST_MarkLinkLabel(&labels[1]);
    ST_RemoveMarkedFromList(list);
    EXPECT_EQ(order(list), (std::vector<int>{0, 2}));
    // Filtering also takes the mark off the label it removed.
    EXPECT_EQ(labels[1].mark, 5);
    ST_MarkLinkLabel(&labels[2]);
    ST_KeepMarkedInList(list);
    EXPECT_EQ(order(list), (std::vector<int>{2}));
    EXPECT_EQ(labels[2].mark, 5);
    STList_Destroy(list);
    EXPECT_EQ(ST_SetListMarks(nullptr), 0);
}

TEST_F(Labels, UniqueAndIntersect)
{
    labels[2].flagsB = 128;
    STList *list = list_of({0, 1, 0, 2, 1, 3});
    EXPECT_EQ(ST_UniqueLinkLabelList(list, 1, 0), 0);
    // First occurrences stay in order. Label 2 occurs once but goes too, because of its flagsB.
    EXPECT_EQ(order(list), (std::vector<int>{0, 1, 3}));
    for (const ST_LinkLabel &l : labels)
        EXPECT_EQ(l.mark, 5);
    ST_MarkLinkLabel(&labels[0]);
    // A label still marked beforehand makes the call return ST_LIST_MARKED.
    EXPECT_EQ(ST_UniqueLinkLabelList(list, 0, 0), ST_LIST_MARKED);
    ST_UnmarkLinkLabel(&labels[0]);

    STList *other = list_of({3, 2});
    EXPECT_EQ(ST_IntersectLinkLabelLists(list, other, 0), 0);
    EXPECT_EQ(order(list), (std::vector<int>{3}));
    STList *disjoint = list_of({2});
    // The lists share nothing. With 1 as last argument the list is left alone, with 0 it is
    // emptied; both return 0.
    EXPECT_EQ(ST_IntersectLinkLabelLists(list, disjoint, 1), 0);
    EXPECT_EQ(order(list), (std::vector<int>{3}));
    EXPECT_EQ(ST_IntersectLinkLabelLists(list, disjoint, 0), 0);
    EXPECT_EQ(list->count, 0);
    for (const ST_LinkLabel &l : labels)
        EXPECT_EQ(l.mark, 5);
    STList_Destroy(list);
    STList_Destroy(other);
    STList_Destroy(disjoint);
}

TEST_F(Labels, Sorting)
{
    STList *list = list_of({0, 1, 2, 3});
    ST_SortLinkLabelListByName(list);
    EXPECT_EQ(order(list), (std::vector<int>{3, 1, 2, 0}));
    ST_SortLinkLabelListByOrigin(list);
    EXPECT_EQ(order(list), (std::vector<int>{3, 2, 1, 0}));
    STList_Destroy(list);
}

}  // namespace
