// StringList, and the StringBuffer operations over UTString.
#include "utility/ut_stringlist.h"

#include <cstring>

#include "base/genstrbuf.h"

// Keeps UTString values in a doubly linked list that owns its nodes, and lets StringBuffer take
// UTString text. Insertions go through link and single removals through remove, which keep the
// head, tail and count in step; clear resets all three at once. Nodes hold UTString copies, so
// lists share characters rather than duplicate them. Sorting works on an array of values and
// writes the result back into the existing nodes, while join and split convert between a list and
// delimited text.
StringBuffer::StringBuffer(const UTString &s) : StringBuffer(s.c_str())
{
}

void StringBuffer::append(const UTString &s)
{
    append(s.c_str(), s.length());
}

namespace {

// The links start out null and are filled in by link, which also makes the list the owner of the
// node.
StringListNode *new_node(const UTString &s)
{
    return new StringListNode{s, nullptr, nullptr};
}

}  // namespace

StringList::StringList() : m_head(nullptr), m_tail(nullptr), m_count(0)
{
}

// Delegates first, so head, tail and count are valid before appendList reads them.
StringList::StringList(const StringList &other) : StringList()
{
    appendList(&other);
}

StringList::~StringList()
{
    clear();
}

StringList &StringList::operator=(const StringList &other)
{
    assign(other);
    return *this;
}

void StringList::assign(const StringList &other)
{
    // Without this test, clear would delete the nodes about to be copied.
    if (&other == this) {
        return;
    }
    clear();
    appendList(&other);
}

// The caller owns the returned list; a null list gives null.
StringList *StringList::clone(const StringList *list)
{
    return list == nullptr ? nullptr : new StringList(*list);
}

void StringList::clear()
{
    StringListNode *n = m_head;
    while (n != nullptr) {
        // Read before the delete, since the link dies with the node.
        StringListNode *next = n->next;
        delete n;
        n = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

// Puts node in front of before, or at the tail when before is null. Both of its own links are set
// first, because the neighbours are then reached through them. A missing neighbour means the node
// is a new end of the list, so m_head or m_tail moves instead.
StringListNode *StringList::link(StringListNode *node, StringListNode *before)
{
    node->next = before;
    node->prev = before != nullptr ? before->prev : m_tail;
    if (node->prev != nullptr) {
        node->prev->next = node;
    } else {
        m_head = node;
    }
    if (before != nullptr) {
        before->prev = node;
    } else {
        m_tail = node;
    }
    ++m_count;
    return node;
}

StringListNode *StringList::pushBack(const UTString &s)
{
    return link(new_node(s), nullptr);
}

// A NULL text still adds a node, holding the null string.
StringListNode *StringList::pushBackCStr(const char *text)
{
    return pushBack(UTString(text));
}

StringListNode *StringList::pushBackConcat(const char *a, const char *b)
{
    UTString s;
    s.assignConcat(a, b);
    return pushBack(s);
}

StringListNode *StringList::pushBackConcat(const char *a, const char *b,
                                           const char *c)
{
    UTString s;
    s.assignConcat(a, b, c);
    return pushBack(s);
}

// On an empty list m_head is null, so link appends, which is the same place.
StringListNode *StringList::pushFront(const UTString &s)
{
    return link(new_node(s), m_head);
}

StringListNode *StringList::pushFrontCStr(const char *text)
{
    return pushFront(UTString(text));
}

StringListNode *StringList::pushFrontConcat(const char *a, const char *b)
{
    UTString s;
    s.assignConcat(a, b);
    return pushFront(s);
}

StringListNode *StringList::pushFrontConcat(const char *a, const char *b,
                                            const char *c)
{
    UTString s;
    s.assignConcat(a, b, c);
    return pushFront(s);
}

// A null node means the end of the list. Otherwise node must belong to this list, since link
// changes this list's ends and count.
StringListNode *StringList::insertBefore(StringListNode *node,
                                         const UTString &s)
{
    return link(new_node(s), node);
}

StringListNode *StringList::insertBefore(StringListNode *node,
                                         const char *text)
{
    return insertBefore(node, UTString(text));
}

// Unlinks and deletes node, returning its successor so that a loop can remove while it walks.
StringListNode *StringList::remove(StringListNode *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    StringListNode *next = node->next;
    if (node->prev != nullptr) {
        node->prev->next = next;
    } else {
        m_head = next;
    }
    if (next != nullptr) {
        next->prev = node->prev;
    } else {
        m_tail = node->prev;
    }
    --m_count;
    delete node;
    return next;
}

void StringList::popBack()
{
    if (m_tail != nullptr) {
        remove(m_tail);
    }
}

void StringList::removeAll(const UTString &s)
{
    // s may be the value of a node about to be removed.
    UTString keep(s);
    removeAll(keep.c_str());
}

// NULL or "" removes both null and empty values, as the two compare equal.
void StringList::removeAll(const char *text)
{
    for (StringListNode *n = m_head; n != nullptr;) {
        n = n->value == text ? remove(n) : n->next;
    }
}

// Passing the list itself empties it, because each value is looked up before its node goes.
void StringList::removeAllIn(const StringList *other)
{
    if (other == nullptr) {
        return;
    }
    for (StringListNode *n = m_head; n != nullptr;) {
        n = other->find(n->value) != nullptr ? remove(n) : n->next;
    }
}

StringListNode *StringList::find(const char *text) const
{
    for (StringListNode *n = m_head; n != nullptr; n = n->next) {
        if (n->value == text) {
            return n;
        }
    }
    return nullptr;
}

StringListNode *StringList::find(const UTString &s) const
{
    return find(s.c_str());
}

bool StringList::operator==(const StringList &other) const
{
    if (m_count != other.m_count) {
        return false;
    }
    // Equal counts mean b cannot run out before a, so only a is tested.
    for (StringListNode *a = m_head, *b = other.m_head; a != nullptr;
         a = a->next, b = b->next) {
        if (a->value != b->value) {
            return false;
        }
    }
    return true;
}

void StringList::appendList(const StringList *other)
{
    if (other == nullptr) {
        return;
    }
    // Counted first, so that appending a list to itself ends.
    int32_t n = other->m_count;
    StringListNode *node = other->m_head;
    for (int32_t i = 0; i < n; ++i, node = node->next) {
        pushBack(node->value);
    }
}

// Nodes stay in place and only their values move, so a node pointer held across the call may
// afterwards show another text, or dangle if unique shortened the list.
void StringList::sort(bool stable, bool unique, gen_compare_fn compare)
{
    if (m_count < 2) {
        return;
    }
    // Shared copies: sorting moves pointers, never text. A UTString is one
    // pointer, so the sort may move the values as plain bytes.
    static_assert(sizeof(UTString) == 8, "a string value is one pointer");
    auto *values = new UTString[static_cast<size_t>(m_count)];
    int32_t n = 0;
    for (StringListNode *node = m_head; node != nullptr; node = node->next) {
        values[n++] = node->value;
    }
    if (stable) {
        gen_stable_sort(nullptr, values, static_cast<uint64_t>(n),
                        sizeof(UTString), compare, nullptr);
    } else {
        gen_sort(nullptr, values, static_cast<uint64_t>(n), sizeof(UTString),
                 compare, nullptr);
    }
    int32_t kept = n;
    // Compares neighbours only, so duplicates go only if compare places equal texts together. For
    // a, a, b the second a is skipped, b moves to index 1 and kept ends at 2; one node is then
    // popped.
    if (unique) {
        kept = 1;
        for (int32_t i = 1; i < n; ++i) {
            if (std::strcmp(values[i].c_str(), values[kept - 1].c_str()) != 0) {
                values[kept++] = values[i];
            }
        }
    }
    StringListNode *node = m_head;
    for (int32_t i = 0; i < kept; ++i, node = node->next) {
        node->value = values[i];
    }
    while (m_count > kept) {
        popBack();
    }
    delete[] values;
}

// Appends to result rather than replacing it. With "x" in result, separator ", " and values a and
// b, there are 2 gaps, so 2 * 2 + 2 = 6 characters are added, giving "x, a, b".
void StringList::join(const char *separator, UTString *result) const
{
    if (m_count == 0 || result == nullptr) {
        return;
    }
    size_t sepLen = separator == nullptr ? 0 : std::strlen(separator);
    bool hadText = result->length() > 0;
    int64_t gaps = m_count - 1 + (hadText ? 1 : 0);
    int64_t total = static_cast<int64_t>(sepLen) * gaps;
    for (StringListNode *n = m_head; n != nullptr; n = n->next) {
        total += n->value.length();
    }
    // Leaves result as it was, so a null string stays null.
    if (total == 0) {
        return;
    }
    // One reservation for the whole join.
    char *w = result->appendSpace(static_cast<int32_t>(total));
    bool first = !hadText;
    for (StringListNode *n = m_head; n != nullptr; n = n->next) {
        if (!first && sepLen != 0) {
            std::memcpy(w, separator, sepLen);
            w += sepLen;
        }
        first = false;
        size_t len = static_cast<size_t>(n->value.length());
        std::memcpy(w, n->value.c_str(), len);
        w += len;
    }
}

// Adds to the current contents. Empty pieces are dropped: "a,,b" split at "," adds a and b. Each
// character of separators is a delimiter by itself.
void StringList::split(const char *separators, const char *text)
{
    if (text == nullptr || *text == 0) {
        return;
    }
    if (separators == nullptr || *separators == 0) {
        pushBackCStr(text);
        return;
    }
    const char *start = text;
    for (const char *p = text;; ++p) {
        // The end of the text closes the last piece just as a separator does.
        if (*p == 0 || std::strchr(separators, *p) != nullptr) {
            if (p > start) {
                pushBack(UTString(start, static_cast<int32_t>(p - start)));
            }
            if (*p == 0) {
                break;
            }
            start = p + 1;
        }
    }
}

// The sort passes pointers to array elements, hence the UTString casts. strcmp treats every byte
// as unsigned, so a leading byte of 0x80 or above sorts after ASCII here, unlike with UTString's
// operator<.
int32_t StringList::compareText(void *context, const void *a, const void *b)
{
    (void)context;
    int r = std::strcmp(static_cast<const UTString *>(a)->c_str(),
                        static_cast<const UTString *>(b)->c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
