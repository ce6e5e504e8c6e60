// Two-ended doubly linked lists of untyped values.
#include "base/genlist.h"

#include "base/genalloc.h"
#include "base/genout.h"

namespace {

// link[0] points toward end 0, link[1] toward end 1, so every operation at
// an end is written once with the end number as an index.
struct List_Node {
    // Null where the node is the last one in that direction.
    List_Node *link[2];
    void *value;
};

}  // namespace

// A position in a list. Iterators on a node are allocated and belong to the caller; the two with a
// null node are the sentinels embedded in the list itself.
struct List_Iter {
    List_Rec *list;
    List_Node *node;
};

struct List_Rec {
    // Equals the number of linked nodes. Both end pointers are null when it is 0, and both are set
    // otherwise.
    int32_t count;
    List_Node *end[2];
    // end-0 sentinel: one before the beginning; end-1: one after the end.
    List_Iter sentinel[2];
    // Either function may be null: values are then not released, or are copied as plain pointers.
    FreeFunc_PT freeFunc;
    CloneFunc_PT cloneFunc;
};

namespace {

bool bad_end(int32_t e)
{
    return e != 0 && e != 1;
}

bool is_sentinel(const List_Iter *it)
{
    return it->node == nullptr;
}

// The end a sentinel stands for.
int32_t sentinel_end(const List_Iter *it)
{
    // Comparing addresses is enough, because only the list's own two sentinels have a null node.
    return it == &it->list->sentinel[0] ? 0 : 1;
}

List_Node *new_node(void *value)
{
    // The zeroed links matter: push sets only the link toward the old end node and relies on the
    // outer one being null.
    auto *n = static_cast<List_Node *>(gen_calloc_hook(1, sizeof(List_Node)));
    n->value = value;
    return n;
}

void push(List_Rec *l, void *value, int32_t e)
{
    List_Node *n = new_node(value);
    // For A, B and a push of C at end 1, C gets B as link[0], B gets C as link[1], and end[1]
    // moves to C.
    n->link[1 - e] = l->end[e];
    if (l->end[e] == nullptr) {
        l->end[0] = l->end[1] = n;
    } else {
        l->end[e]->link[e] = n;
        l->end[e] = n;
    }
    l->count++;
}

// Unlinks n, fixing the ends when it was an end node.
void unlink(List_Rec *l, List_Node *n)
{
    // Each pass repairs one direction. Taking C from A, B, C clears B's link[1] in the first pass
    // and moves end[1] to B in the second; a lone node leaves both ends null. The node itself is
    // neither changed nor released, so callers can still read its value.
    for (int32_t e = 0; e < 2; ++e) {
        List_Node *toward = n->link[e];
        List_Node *away = n->link[1 - e];
        if (toward != nullptr) {
            toward->link[1 - e] = away;
        } else {
            l->end[e] = away;
        }
    }
    l->count--;
}

ListIter_PT begin(List_Rec *l, int32_t e)
{
    // In an empty list the start is already past the far end, so a walk from end 0 that stops at
    // List_End(l, 1) does not run at all.
    if (l->end[e] == nullptr) {
        return &l->sentinel[1 - e];
    }
    auto *it = static_cast<List_Iter *>(gen_calloc_hook(1, sizeof(List_Iter)));
    it->list = l;
    it->node = l->end[e];
    return it;
}

void next(ListIter_PT *pit, int32_t e)
{
    List_Iter *it = *pit;
    // A sentinel stays put when asked to go further out. In the other direction it enters the list
    // at its own end: from sentinel 0 toward end 1, the first node is next.
    if (is_sentinel(it)) {
        if (sentinel_end(it) != e) {
            *pit = begin(it->list, 1 - e);
        }
        return;
    }
    List_Node *n = it->node->link[e];
    if (n != nullptr) {
        it->node = n;
        return;
    }
    // Running off the list releases the iterator and hands out the sentinel instead, so a
    // completed walk leaves nothing to delete and copies of the old pointer become invalid. The
    // list is read first because it is needed after the release.
    List_Rec *l = it->list;
    gen_free_hook(it);
    *pit = &l->sentinel[e];
}

}  // namespace

List_PT List_New(FreeFunc_PT freeFunc, CloneFunc_PT cloneFunc)
{
    auto *l = static_cast<List_Rec *>(gen_calloc_hook(1, sizeof(List_Rec)));
    l->sentinel[0].list = l;
    l->sentinel[1].list = l;
    l->freeFunc = freeFunc;
    l->cloneFunc = cloneFunc;
    return l;
}

void List_Delete(List_PT l)
{
    if (l == nullptr) {
        gen_error("List_Delete() passed a NULL List_PT\n");
        return;
    }
    // The sentinels live inside the list record, so pointers obtained from List_End end with it.
    List_Clear(l);
    gen_free_hook(l);
}

void List_Clear(List_PT l)
{
    if (l == nullptr) {
        gen_error("List_Clear() passed a NULL List_PT\n");
        return;
    }
    List_Node *n = l->end[0];
    while (n != nullptr) {
        // Read before the node is released. The ends and the count are reset only after the loop,
        // so freeFunc must not use this list.
        List_Node *following = n->link[1];
        if (l->freeFunc != nullptr) {
            l->freeFunc(n->value);
        }
        gen_free_hook(n);
        n = following;
    }
    l->end[0] = l->end[1] = nullptr;
    l->count = 0;
}

List_PT List_Clone(List_PT l)
{
    if (l == nullptr) {
        gen_error("List_Clone() passed a NULL List_PT\n");
        return nullptr;
    }
    List_PT copy = List_New(l->freeFunc, l->cloneFunc);
    for (List_Node *n = l->end[0]; n != nullptr; n = n->link[1]) {
        // Without a cloneFunc both lists hold the same pointers; if there is a freeFunc, each list
        // would then release them.
        void *value = n->value;
        if (l->cloneFunc != nullptr && !l->cloneFunc(n->value, &value)) {
            gen_error("List_Clone node cloe failed\n");
            // Releases the values cloned so far through freeFunc, along with the partial list.
            List_Delete(copy);
            return nullptr;
        }
        push(copy, value, 1);
    }
    return copy;
}

int32_t List_GetSize(List_PT l)
{
    if (l == nullptr) {
        gen_error("List_GetSize() passed a NULL List_PT\n");
        return -1;
    }
    return l->count;
}

bool List_Push(List_PT l, void *value, int32_t whichEnd)
{
    if (l == nullptr) {
        gen_error("List_Push() passed a NULL List_PT\n");
        return false;
    }
    if (bad_end(whichEnd)) {
        gen_error("List_Push() called with !(whichEnd in {0,1})\n");
        return false;
    }
    push(l, value, whichEnd);
    return true;
}

bool List_Pop(List_PT l, void **valueOut, int32_t whichEnd)
{
    if (l == nullptr) {
        gen_error("List_Pop() passed a NULL List_PT\n");
        return false;
    }
    if (bad_end(whichEnd)) {
        gen_error("List_Pop() called with !(whichEnd in {0,1})\n");
        return false;
    }
    // The value passes to the caller and freeFunc is not called, even when valueOut is null.
    // Iterators still on this node become invalid.
    List_Node *n = l->end[whichEnd];
    if (n == nullptr) {
        return false;
    }
    if (valueOut != nullptr) {
        *valueOut = n->value;
    }
    unlink(l, n);
    gen_free_hook(n);
    return true;
}

bool List_HasValue(List_PT l, const void *value)
{
    if (l == nullptr) {
        gen_error("List_HasValue() passed a NULL List_PT\n");
        return false;
    }
    for (List_Node *n = l->end[0]; n != nullptr; n = n->link[1]) {
        // Compares the pointers, not what they point to.
        if (n->value == value) {
            return true;
        }
    }
    return false;
}

bool List_PeekEnd(List_PT l, void **valueOut, int32_t whichEnd)
{
    if (l == nullptr) {
        gen_error("List_PeekEnd() passed a NULL List_PT\n");
        return false;
    }
    if (bad_end(whichEnd)) {
        gen_error("List_PeekEnd() called with !(whichEnd in {0,1})\n");
        return false;
    }
    List_Node *n = l->end[whichEnd];
    if (n == nullptr) {
        return false;
    }
    if (valueOut != nullptr) {
        *valueOut = n->value;
    }
    return true;
}

bool List_PeekNFromEnd(List_PT l, uint32_t n, void **valueOut,
                       int32_t whichEnd)
{
    if (l == nullptr) {
        gen_error("List_PeekNFromEnd() passed a NULL List_PT\n");
        return false;
    }
    if (bad_end(whichEnd)) {
        gen_error("List_PeekNFromEnd() called with !(whichEnd in {0,1})\n");
        return false;
    }
    // n counts from 0 at the chosen end: in A, B, C with end 1, n = 1 starts at C and steps back
    // to B. An n of the list size or more returns false and leaves valueOut alone.
    List_Node *node = l->end[whichEnd];
    for (uint32_t i = 0; i < n && node != nullptr; ++i) {
        node = node->link[1 - whichEnd];
    }
    if (node == nullptr) {
        return false;
    }
    if (valueOut != nullptr) {
        *valueOut = node->value;
    }
    return true;
}

ListIter_PT List_Begin(List_PT l, int32_t whichEnd)
{
    if (l == nullptr) {
        gen_error("List_Begin() passed a NULL List_PT\n");
        return nullptr;
    }
    if (bad_end(whichEnd)) {
        gen_error("List_Begin() called with !(whichEnd in {0,1})\n");
        return nullptr;
    }
    return begin(l, whichEnd);
}

ListIter_PT List_End(List_PT l, int32_t whichEnd)
{
    if (l == nullptr) {
        gen_error("List_End() passed a NULL List_PT\n");
        return nullptr;
    }
    if (bad_end(whichEnd)) {
        gen_error("List_End() called with !(whichEnd in {0,1})\n");
        return nullptr;
    }
    // Belongs to the list and has a fixed address, so iterators can be compared with it by
    // pointer.
    return &l->sentinel[whichEnd];
}

void ListIter_Next(ListIter_PT *pit, int32_t whichEnd)
{
    if (pit == nullptr || *pit == nullptr) {
        gen_error("ListIter_Next() passed a NULL ListIter_PT\n");
        return;
    }
    if (bad_end(whichEnd)) {
        gen_error("ListIter_Next() called with !(whichEnd in {0,1})\n");
        return;
    }
    next(pit, whichEnd);
}

bool ListIter_GetValue(ListIter_PT it, void **valueOut)
{
    if (it == nullptr) {
        gen_error("ListIter_GetValue() passed a NULL ListIter_PT\n");
        return false;
    }
    if (is_sentinel(it)) {
        return false;
    }
    if (valueOut != nullptr) {
        *valueOut = it->node->value;
    }
    return true;
}

void ListIter_Delete(ListIter_PT it)
{
    if (it == nullptr) {
        gen_error("ListIter_Delete() passed a NULL ListIter_PT\n");
        return;
    }
    // Sentinels are accepted and left alone, so callers need not know whether their walk reached
    // the end.
    if (!is_sentinel(it)) {
        gen_free_hook(it);
    }
}

bool ListIter_DelCurNext(ListIter_PT *pit, int32_t whichEnd)
{
    if (pit == nullptr || *pit == nullptr) {
        gen_error("ListIter_DelCurNext() passed a NULL ListIter_PT\n");
        return false;
    }
    if (bad_end(whichEnd)) {
        gen_error("ListIter_DelCurNext() called with !(whichEnd in {0,1})\n");
        return false;
    }
    if (is_sentinel(*pit)) {
        return false;
    }
    // List and node are saved first because next may release the iterator. Stepping must come
    // before unlinking, while the node's links still lead to its neighbours, and freeFunc runs
    // last, when the list is consistent again.
    List_Rec *l = (*pit)->list;
    List_Node *n = (*pit)->node;
    next(pit, whichEnd);
    unlink(l, n);
    if (l->freeFunc != nullptr) {
        l->freeFunc(n->value);
    }
    gen_free_hook(n);
    return true;
}

bool ListIter_InsBeside(ListIter_PT it, void *value, int32_t whichEnd)
{
    if (it == nullptr) {
        gen_error("ListIter_InsBeside() passed a NULL ListIter_PT\n");
        return false;
    }
    if (bad_end(whichEnd)) {
        gen_error("ListIter_InsBeside() called with !(whichEnd in {0,1})\n");
        return false;
    }
    List_Rec *l = it->list;
    if (is_sentinel(it)) {
        int32_t at = sentinel_end(it);
        if (at == whichEnd) {
            gen_error(at == 0
                          ? "ListIter_InsBeside() told to insert item before a "
                            "ListIter_PT which references one before the "
                            "beginning of the list - invalid\n"
                          : "ListIter_InsBeside() told to insert item after a "
                            "ListIter_PT which references one after the end of "
                            "the list - invalid\n");
            return false;
        }
        // Beside "one before the beginning", toward end 1, is the beginning.
        push(l, value, at);
        return true;
    }
    // The iterator stays on its node, so inserting X and then Y beside A toward end 1 gives A, Y,
    // X.
    List_Node *cur = it->node;
    List_Node *n = new_node(value);
    List_Node *neighbour = cur->link[whichEnd];
    n->link[whichEnd] = neighbour;
    n->link[1 - whichEnd] = cur;
    cur->link[whichEnd] = n;
    if (neighbour != nullptr) {
        neighbour->link[1 - whichEnd] = n;
    } else {
        // The current node was the outermost one, so the new node takes over as the end.
        l->end[whichEnd] = n;
    }
    l->count++;
    return true;
}
