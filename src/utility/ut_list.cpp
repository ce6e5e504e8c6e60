/*
 * Keeps head, tail and count in step while nodes are linked, moved, sorted and released. An empty
 * list has both ends null, and the outer links of the end nodes are null, so insertion and removal
 * choose between patching a neighbour and patching head or tail. The value operations build on the
 * same linking code but cast each node to UTListValueNode, so they may only be used on lists made
 * wholly of such nodes. Sorting goes through a temporary pointer array, after which the links are
 * rebuilt.
 */
#include "utility/ut_list.h"

#include <new>

#include "base/genalloc.h"
#include "base/gensort.h"

UTListNode *UTList::append(UTListNode *node)
{
    node->next = nullptr;
    node->prev = tail;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
    return node;
}

UTListNode *UTList::prepend(UTListNode *node)
{
    node->prev = nullptr;
    node->next = head;
    if (head)
        head->prev = node;
    else
        tail = node;
    head = node;
    ++count;
    return node;
}

UTListNode *UTList::insertBefore(UTListNode *before, UTListNode *node)
{
    // With no successor given the node goes to the tail, which also covers an empty list.
    if (!before)
        return append(node);
    node->next = before;
    node->prev = before->prev;
    if (before->prev)
        before->prev->next = node;
    else
        head = node;
    before->prev = node;
    ++count;
    return node;
}

// The node must be in this list: a null link is taken to mean that it is an end, and head, tail
// and count are changed on that basis.
void UTList::unlink(UTListNode *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        tail = node->prev;
    node->next = node->prev = nullptr;
    --count;
}

// Releases storage without running a destructor, so the node must come from the global operator
// new and hold nothing that needs its own clean-up.
UTListNode *UTList::removeAndFree(UTListNode *node)
{
    // Saved first because unlink clears the node's links.
    UTListNode *next = node->next;
    unlink(node);
    ::operator delete(node);
    return next;
}

void UTList::removeRangeAndFree(UTListNode *from, UTListNode *to)
{
    // If to does not follow from, the loop runs on and frees everything up to the tail.
    while (from && from != to)
        from = removeAndFree(from);
}

void UTList::clearAndFree()
{
    UTListNode *n = head;
    while (n) {
        UTListNode *next = n->next;
        ::operator delete(n);
        n = next;
    }
    head = tail = nullptr;
    count = 0;
}

void UTList::splice(UTListNode *before, UTList &other)
{
    // Splicing a list into itself would tie its ends together and then empty it, so it is left
    // alone.
    if (!other.head || &other == this)
        return;
    UTListNode *first = other.head;
    UTListNode *last = other.tail;
    // With A, B here, before at B and X, Y in other, after is A; the result is A, X, Y, B with
    // count 4, and other ends up empty.
    UTListNode *after = before ? before->prev : tail;
    first->prev = after;
    if (after)
        after->next = first;
    else
        head = first;
    last->next = before;
    if (before)
        before->prev = last;
    else
        tail = last;
    count += other.count;
    other.head = other.tail = nullptr;
    other.count = 0;
}

void UTList::reverse()
{
    if (count < 2)
        return;
    UTListNode *n = head;
    while (n) {
        // The old successor must be kept, since the swap below overwrites next with the old prev.
        UTListNode *next = n->next;
        n->next = n->prev;
        n->prev = next;
        n = next;
    }
    UTListNode *oldHead = head;
    head = tail;
    tail = oldHead;
}

void UTList::sort(bool stable, void *ctx, Compare compare)
{
    if (count < 2)
        return;
    uint32_t n = count;
    UTListNode **nodes = static_cast<UTListNode **>(gen_calloc_hook(n, sizeof(UTListNode *)));
    uint32_t i = 0;
    for (UTListNode *p = head; p; p = p->next)
        nodes[i++] = p;
    if (stable)
        gen_stable_sort(ctx, nodes, n, sizeof(UTListNode *), compare, nullptr);
    else
        gen_sort(ctx, nodes, n, sizeof(UTListNode *), compare, nullptr);
    // Only the array holds the new order at this point; every link is rewritten from it, with null
    // at both ends. The early return for fewer than two nodes ensures that nodes[n - 1] exists.
    head = nodes[0];
    tail = nodes[n - 1];
    for (i = 0; i < n; ++i) {
        nodes[i]->prev = i ? nodes[i - 1] : nullptr;
        nodes[i]->next = i + 1 < n ? nodes[i + 1] : nullptr;
    }
    gen_free_hook(nodes);
}

UTListNode *UTList::findIf(void *ctx, Predicate predicate) const
{
    for (UTListNode *n = head; n; n = n->next) {
        if (predicate(n, ctx))
            return n;
    }
    return nullptr;
}

UTListValueNode *UTList::appendValue(uint64_t value)
{
    UTListValueNode *n = new UTListValueNode();
    n->value = value;
    append(n);
    return n;
}

UTListValueNode *UTList::prependValue(uint64_t value)
{
    UTListValueNode *n = new UTListValueNode();
    n->value = value;
    prepend(n);
    return n;
}

UTListValueNode *UTList::prependValue(uint32_t value)
{
    // Widening fills the upper half with zeros, so findValue and removeValue match the same number
    // later.
    return prependValue(static_cast<uint64_t>(value));
}

void UTList::removeFirstAndFree()
{
    if (head)
        removeAndFree(head);
}

void UTList::appendCopies(const UTList *other)
{
    if (!other)
        return;
    // Counted, so that appending a list to itself copies each value once.
    uint32_t n = other->count;
    UTListNode *p = other->head;
    for (uint32_t i = 0; i < n && p; ++i, p = p->next)
        appendValue(static_cast<UTListValueNode *>(p)->value);
}

void UTList::assignCopies(const UTList *other)
{
    // Clearing first would destroy the source when a list is assigned to itself.
    if (other == this)
        return;
    clearAndFree();
    appendCopies(other);
}

UTListValueNode *UTList::findValue(uint64_t value) const
{
    for (UTListNode *n = head; n; n = n->next) {
        if (static_cast<UTListValueNode *>(n)->value == value)
            return static_cast<UTListValueNode *>(n);
    }
    return nullptr;
}

void UTList::removeValue(uint64_t value)
{
    UTListNode *n = head;
    while (n) {
        if (static_cast<UTListValueNode *>(n)->value == value)
            n = removeAndFree(n);
        else
            n = n->next;
    }
}

// Compares neighbours only: 5, 5, 7, 5 becomes 5, 7, 5. Sort first to leave each value once.
void UTList::removeAdjacentDuplicates()
{
    if (!head)
        return;
    UTListNode *n = head->next;
    while (n) {
        if (static_cast<UTListValueNode *>(n)->value ==
            static_cast<UTListValueNode *>(n->prev)->value)
            n = removeAndFree(n);
        else
            n = n->next;
    }
}

int32_t UTList::compareValues(void *, const void *a, const void *b)
{
    uint64_t va = (*static_cast<UTListValueNode *const *>(a))->value;
    uint64_t vb = (*static_cast<UTListValueNode *const *>(b))->value;
    // Compared rather than subtracted: a 64-bit difference such as 0x100000000 would become 0 when
    // cut to the 32-bit result.
    return va < vb ? -1 : va > vb ? 1 : 0;
}

int32_t UTList::compareValuesWith(void *ctx, const void *a, const void *b)
{
    // The sort context is the comparison function itself, so sort must be given a ValueCompare as
    // ctx with this callback.
    ValueCompare cmp = reinterpret_cast<ValueCompare>(ctx);
    return cmp((*static_cast<UTListValueNode *const *>(a))->value,
               (*static_cast<UTListValueNode *const *>(b))->value);
}

void AppendU32Node(UTList *list, const uint32_t *value)
{
    UTListU32Node *node = new UTListU32Node;
    node->payload = *value;
    list->append(node);
}

UTList *UTListCopyU32(UTList *dst, const UTList *src)
{
    dst->head = dst->tail = nullptr;
    dst->count = 0;
    if (!src)
        return dst;
    for (UTListNode *n = src->head; n; n = n->next)
        AppendU32Node(dst, &static_cast<UTListU32Node *>(n)->payload);
    return dst;
}
