// Intrusive doubly linked list of the utility class library.
//
// The list holds head, tail and count only; the caller's node objects begin
// with the two links (derive from UTListNode). The list never allocates or
// frees a plain node, except in the operations named ...AndFree, which
// release it with the global operator delete. Destroying a UTList does
// nothing to its nodes.
//
// Value operations keep one 64-bit value (a pointer, a 64-bit number, or a
// 32-bit number in the low half) in nodes of their own (UTListValueNode),
// made zero-filled with the global operator new.
//
// Single-threaded: links and count are plain memory.
#ifndef OSTRIX_UTILITY_UT_LIST_H
#define OSTRIX_UTILITY_UT_LIST_H

#include <cstdint>

struct UTListNode {
    UTListNode *next;
    UTListNode *prev;
};

struct UTListValueNode : UTListNode {
    uint64_t value;
};

class UTList {
public:
    // Comparison for sort: context and the addresses of two array elements,
    // each holding a node pointer.
    typedef int32_t (*Compare)(void *ctx, const void *a, const void *b);
    typedef bool (*Predicate)(UTListNode *node, void *ctx);
    typedef int32_t (*ValueCompare)(uint64_t a, uint64_t b);

    UTListNode *head = nullptr;
    UTListNode *tail = nullptr;
    uint32_t count = 0;

    UTList() = default;
    UTList(const UTList &) = delete;
    UTList &operator=(const UTList &) = delete;

    UTListNode *append(UTListNode *node);
    UTListNode *prepend(UTListNode *node);
    // before NULL: at the tail.
    UTListNode *insertBefore(UTListNode *before, UTListNode *node);
    void unlink(UTListNode *node);
    // Returns the former successor.
    UTListNode *removeAndFree(UTListNode *node);
    // From `from` up to but not including `to` (NULL: to the end).
    void removeRangeAndFree(UTListNode *from, UTListNode *to);
    void clearAndFree();
    // Moves every node of other in front of before (NULL: at the tail).
    void splice(UTListNode *before, UTList &other);
    void reverse();
    // Library sort over an array of the node pointers; the stable variant
    // keeps equal nodes in their order. Allocates that array.
    void sort(bool stable, void *ctx, Compare compare);
    UTListNode *findIf(void *ctx, Predicate predicate) const;

    UTListValueNode *appendValue(uint64_t value);
    UTListValueNode *prependValue(uint64_t value);
    UTListValueNode *prependValue(uint32_t value);
    void removeFirstAndFree();
    void appendCopies(const UTList *other);
    void assignCopies(const UTList *other);
    UTListValueNode *findValue(uint64_t value) const;
    void removeValue(uint64_t value);
    void removeAdjacentDuplicates();
    // Sort comparisons for value lists: unsigned order (-1, 0, 1), or the
    // context called as a ValueCompare.
    static int32_t compareValues(void *ctx, const void *a, const void *b);
    static int32_t compareValuesWith(void *ctx, const void *a, const void *b);
};

// Copies a list whose nodes are UTListNode links followed by a Payload:
// every source node from head to tail gets a new node (global operator new)
// whose payload copy(destination payload, source payload) fills, appended in
// order. A null source gives an empty list.
template <typename Payload>
struct UTListPayloadNode : UTListNode {
    Payload payload;
};

template <typename Payload>
UTList *UTListCopyPayloads(UTList *dst, const UTList *src,
                           void (*copy)(Payload *to, const Payload *from))
{
    dst->head = dst->tail = nullptr;
    dst->count = 0;
    if (!src)
        return dst;
    for (UTListNode *n = src->head; n; n = n->next) {
        auto *fresh = new UTListPayloadNode<Payload>;
        copy(&fresh->payload, &static_cast<UTListPayloadNode<Payload> *>(n)->payload);
        dst->append(fresh);
    }
    return dst;
}

// Lists of 32-bit values in nodes of their own (the service-router client
// keeps its lists so).
typedef UTListPayloadNode<uint32_t> UTListU32Node;
// A new node (global operator new) holding *value, appended to list.
void AppendU32Node(UTList *list, const uint32_t *value);
// dst becomes a copy of src made through AppendU32Node, head to tail; a
// null src gives an empty list. Whatever dst held is not freed.
UTList *UTListCopyU32(UTList *dst, const UTList *src);

#endif  // OSTRIX_UTILITY_UT_LIST_H
