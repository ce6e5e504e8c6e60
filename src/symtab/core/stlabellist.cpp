/*
 * Filters, intersects and sorts lists of label pointers in place. Set membership is recorded in
 * the labels themselves: one pass marks them and another keeps or drops by the mark, which avoids
 * comparing lists pairwise. A label may sit in several lists, so marks left from elsewhere would
 * falsify a result; the duplicate and intersection operations therefore check for them first and
 * clear their own before returning.
 */
#include "symtab/core/stlabellist.h"

#include "symtab/core/staccess.h"
#include "symtab/core/stname.h"

namespace {

ST_LinkLabel *label_at(const STList *list, int32_t i)
{
    return static_cast<ST_LinkLabel *>(list->elements[i]);
}

bool any_marked(const STList *list)
{
    for (int32_t i = 0; i < list->count; ++i)
        if (ST_IsLinkLabelMarked(label_at(list, i)))
            return true;
    return false;
}

// Keeps the labels for which keep() holds, in order, and terminates the
// array again.
template <typename Keep>
void filter(STList *list, Keep keep)
{
    // out never passes i, so no label is overwritten before it is read. The terminator fits
    // because the array has a slot past its count.
    int32_t out = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        ST_LinkLabel *l = label_at(list, i);
        if (keep(l))
            list->elements[out++] = l;
    }
    list->count = out;
    if (list->elements)
        list->elements[out] = nullptr;
}

int32_t by_name(void *, const void *a, const void *b)
{
    // The sort hands over addresses of array slots, hence the extra dereference to reach the
    // label.
    const ST_LinkLabel *x = *static_cast<ST_LinkLabel *const *>(a);
    const ST_LinkLabel *y = *static_cast<ST_LinkLabel *const *>(b);
    return ST_StrCmp(ST_UseNameFromLinkLabel(x), ST_UseNameFromLinkLabel(y));
}

int32_t three_way(int32_t x, int32_t y)
{
    return x < y ? -1 : x > y ? 1 : 0;
}

int32_t by_origin(void *, const void *a, const void *b)
{
    const ST_LinkLabel *x = *static_cast<ST_LinkLabel *const *>(a);
    const ST_LinkLabel *y = *static_cast<ST_LinkLabel *const *>(b);
    // A label without a dnm counts as -1 and so sorts before non-negative iDnm values; iDbg and
    // iSym only break ties.
    int32_t c = three_way(x->dnm ? x->dnm->iDnm : -1, y->dnm ? y->dnm->iDnm : -1);
    if (c == 0)
        c = three_way(x->iDbg, y->iDbg);
    if (c == 0)
        c = three_way(x->iSym, y->iSym);
    return c;
}

}  // namespace

int32_t ST_IsLinkLabelMarked(const ST_LinkLabel *label)
{
    return label->mark >= 64;
}

void ST_MarkLinkLabel(ST_LinkLabel *label)
{
    // Clears 128 while setting 64 and keeps the low six bits: 130 becomes 66.
    label->mark = static_cast<uint8_t>((label->mark & 63) | 64);
}

void ST_UnmarkLinkLabel(ST_LinkLabel *label)
{
    label->mark &= 63;
}

int32_t ST_ClearListMarks(STList *list, int32_t check)
{
    if (!list)
        return 0;
    for (int32_t i = 0; i < list->count; ++i) {
        ST_LinkLabel *l = label_at(list, i);
        // Labels passed before this point were unmarked, so stopping here leaves the whole list as
        // it was.
        if (check && ST_IsLinkLabelMarked(l))
            return ST_LIST_MARKED;
        ST_UnmarkLinkLabel(l);
    }
    return 0;
}

int32_t ST_SetListMarks(STList *list)
{
    if (!list)
        return 0;
    for (int32_t i = 0; i < list->count; ++i)
        ST_MarkLinkLabel(label_at(list, i));
    return 0;
}

int32_t ST_CountListMarks(STList *list, int32_t *count)
{
    int32_t n = 0;
    if (list)
        for (int32_t i = 0; i < list->count; ++i)
            n += ST_IsLinkLabelMarked(label_at(list, i)) ? 1 : 0;
    if (count)
        *count = n;
    return 0;
}

int32_t ST_RemoveMarkedFromList(STList *list)
{
    if (!list)
        return 0;
    filter(list, [](ST_LinkLabel *l) {
        if (!ST_IsLinkLabelMarked(l))
            return true;
        // The mark is cleared as the label leaves, since the list no longer reaches it afterwards.
        ST_UnmarkLinkLabel(l);
        return false;
    });
    return 0;
}

int32_t ST_KeepMarkedInList(STList *list)
{
    if (!list)
        return 0;
    filter(list, [](ST_LinkLabel *l) {
        if (!ST_IsLinkLabelMarked(l))
            return false;
        ST_UnmarkLinkLabel(l);
        return true;
    });
    return 0;
}

int32_t ST_UniqueLinkLabelList(STList *list, int32_t dropFlag128, int32_t dropBit1)
{
    if (!list || list->count < 2)
        return 0;
    // A mark set beforehand would make a first occurrence look like a repeat.
    if (any_marked(list))
        return ST_LIST_MARKED;
    // Kept labels are marked as they pass, so later copies drop out; the
    // kept ones are unmarked again at the end.
    filter(list, [&](ST_LinkLabel *l) {
        if (ST_IsLinkLabelMarked(l))
            return false;
        if ((dropFlag128 && (l->flagsB & 128)) || (dropBit1 && (l->flagsC & 1)))
            return false;
        ST_MarkLinkLabel(l);
        return true;
    });
    ST_ClearListMarks(list, 0);
    return 0;
}

int32_t ST_IntersectLinkLabelLists(STList *a, STList *b, int32_t keepWhenDisjoint)
{
    if (!a || !b)
        return 0;
    if (any_marked(a) || any_marked(b))
        return ST_LIST_MARKED;
    ST_SetListMarks(b);
    // If marking b marked nothing in a, the lists are disjoint and the flag leaves a as it is.
    // Otherwise a = [p, q] with b = [q, r] becomes [q]; repeats within a survive.
    if (!(keepWhenDisjoint && !any_marked(a)))
        filter(a, [](ST_LinkLabel *l) { return ST_IsLinkLabelMarked(l) != 0; });
    // Each label kept in a also stands in b, so clearing b removes all marks set here.
    ST_ClearListMarks(b, 0);
    return 0;
}

int32_t ST_SortLinkLabelListByName(STList *list)
{
    if (list)
        ST_Sort(nullptr, list->elements, list->count, sizeof(void *), by_name, ST_Swap8);
    return 0;
}

int32_t ST_SortLinkLabelListByOrigin(STList *list)
{
    if (list)
        ST_Sort(nullptr, list->elements, list->count, sizeof(void *), by_origin, ST_Swap8);
    return 0;
}
