// StringList: a doubly linked list of UTString values.
//
// The list owns its nodes (allocated with the global operator new, which
// routes to the allocation hooks); the strings in them are shared values, so
// copying a list copies pointers and counts, never text. Besides the list
// operations it sorts (through the library sort, on an array of shared
// values), joins and splits. Not thread-safe; a list belongs to one user.
//
// The StringBuffer operations over UTString (base/genstrbuf.h) are defined
// beside it, since the base library cannot see UTString.
#ifndef OSTRIX_UTILITY_UT_STRINGLIST_H
#define OSTRIX_UTILITY_UT_STRINGLIST_H

#include <cstdint>

#include "base/gensort.h"
#include "utility/ut_string.h"

struct StringListNode {
    UTString value;
    StringListNode *next;
    StringListNode *prev;
};

class StringList {
public:
    StringList();
    StringList(const StringList &other);
    ~StringList();
    StringList &operator=(const StringList &other);
    void assign(const StringList &other);
    // A new list holding copies of every string, or null for a null list.
    static StringList *clone(const StringList *list);
    void clear();

    StringListNode *head() const { return m_head; }
    StringListNode *tail() const { return m_tail; }
    int32_t count() const { return m_count; }

    StringListNode *pushBack(const UTString &s);
    StringListNode *pushBackCStr(const char *text);
    // The concatenation of the texts, NULL read as "".
    StringListNode *pushBackConcat(const char *a, const char *b);
    StringListNode *pushBackConcat(const char *a, const char *b,
                                   const char *c);
    StringListNode *pushFront(const UTString &s);
    StringListNode *pushFrontCStr(const char *text);
    StringListNode *pushFrontConcat(const char *a, const char *b);
    StringListNode *pushFrontConcat(const char *a, const char *b,
                                    const char *c);
    // Before node; a null node means at the tail.
    StringListNode *insertBefore(StringListNode *node, const UTString &s);
    StringListNode *insertBefore(StringListNode *node, const char *text);
    // Unlinks and frees node; returns the node that followed it.
    StringListNode *remove(StringListNode *node);
    void popBack();
    // Every node equal to the text (NULL equals the empty string).
    void removeAll(const UTString &s);
    void removeAll(const char *text);
    // Every node whose string occurs in other; a null other does nothing.
    void removeAllIn(const StringList *other);
    StringListNode *find(const char *text) const;
    StringListNode *find(const UTString &s) const;
    bool operator==(const StringList &other) const;
    // Appends copies of the other list's strings; null does nothing.
    void appendList(const StringList *other);

    // Sorts with compare, which receives a null context and pointers to two
    // UTString values (compareText is the usual one); with unique, equal
    // neighbours after sorting keep only the first.
    void sort(bool stable, bool unique, gen_compare_fn compare);
    // Extends *result in place by the strings with separator between them
    // (and before the first when *result was not empty). A null separator
    // adds none. Nothing for an empty list or a null result.
    void join(const char *separator, UTString *result) const;
    // Appends the non-empty pieces of text between characters of the
    // separator set; an empty set appends the whole text.
    void split(const char *separators, const char *text);
    static int32_t compareText(void *context, const void *a, const void *b);

private:
    StringListNode *link(StringListNode *node, StringListNode *before);

    StringListNode *m_head;
    StringListNode *m_tail;
    int32_t m_count;
};

#endif  // OSTRIX_UTILITY_UT_STRINGLIST_H
