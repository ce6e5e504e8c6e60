// Ordered containers of the utility class library: SplaySet and SplayMap.
//
// One design for both: a top-down splay tree (two child links per node, no
// balance data, no parent links) whose nodes are also threaded on a doubly
// linked list in element order. Every search moves the node it finds, or
// the neighbour of the searched place, to the root; the list gives first,
// last, neighbours and iteration without touching the tree. No operation
// recurses, and only insertions allocate (one node each).
//
// Element order is key order under `less`, and among equal keys (neither is
// less than the other, possible through insertMulti) ascending node address,
// which need not be insertion order. Searches can aim at one node among
// equal keys: see find().
//
// Positions: the first element is sentinel.next, the last sentinel.prev, the
// end position the sentinel itself (end()). Walk `next` from first() until
// end() (or `prev` from last()); `count` is the number of elements.
//
// Ownership: nodes come from gen_calloc_hook(1, size) and go back through
// gen_free_hook; keys and values are copied in by their copy constructors
// and destroyed (value first) on removal. A pointer key or value is never
// owned. Nodes never move, so element, key and value addresses stay valid
// until the element is removed. Lookups restructure the tree: even read-only
// use must stay on one thread.
//
// `less` must be a strict weak order on keys and is the only operation the
// containers call on keys besides copy, copy assignment (map scratch key)
// and destruction.
#ifndef OSTRIX_UTILITY_UT_SPLAY_H
#define OSTRIX_UTILITY_UT_SPLAY_H

#include <cstdint>
#include <functional>
#include <new>

#include "base/genalloc.h"

template <typename K>
struct SplaySetNode {
    K key;
    SplaySetNode *left;
    SplaySetNode *right;
    SplaySetNode *next;
    SplaySetNode *prev;
};

template <typename K, typename V>
struct SplayMapNode {
    K key;
    V value;
    SplayMapNode *left;
    SplayMapNode *right;
    SplayMapNode *next;
    SplayMapNode *prev;
};

// The machinery shared by SplaySet and SplayMap. Node holds `key` and the
// four links; Element is what an insertion copies into a node.
template <typename Node, typename K, typename Less>
class SplayTreeBase {
public:
    Node *root;
    Node sentinel;
    uint32_t count;
    [[no_unique_address]] Less less;

    // Exact-node arguments of find(): none stops at the first equal node on
    // the search path; these two place the search before every equal key or
    // after every one.
    static const Node *beforeEqual() { return reinterpret_cast<const Node *>(uintptr_t(1)); }
    static const Node *afterEqual() { return reinterpret_cast<const Node *>(~uintptr_t(0)); }

    Node *first() { return sentinel.next; }
    Node *last() { return sentinel.prev; }
    Node *end() { return &sentinel; }
    const Node *first() const { return sentinel.next; }
    const Node *last() const { return sentinel.prev; }
    const Node *end() const { return &sentinel; }
    bool empty() const { return root == nullptr; }

    // Splay search. exact decides what happens at nodes whose key equals
    // key: null stops at the first one met; a node address seeks that node;
    // beforeEqual()/afterEqual() position before/after all equal keys.
    // Returns the node found, else end(); afterwards the root is the node
    // where the search stopped (the found node, or the element just before
    // or just after the place of (key, exact)).
    Node *find(const K &key, const Node *exact = nullptr)
    {
        if (!root)
            return end();
        Node *headLeft = nullptr;   // assembly header: first of the greater tree
        Node *headRight = nullptr;  // ... and first of the smaller tree
        Node **smallerSlot = &headRight;  // where the next smaller node goes
        Node **greaterSlot = &headLeft;   // where the next greater node goes
        Node *t = root;
        bool found = false;
        uintptr_t want = reinterpret_cast<uintptr_t>(exact);
        for (;;) {
            bool goLeft;
            if (less(key, t->key))
                goLeft = true;
            else if (less(t->key, key))
                goLeft = false;
            else if (!exact || exact == t) {
                found = true;
                break;
            } else
                goLeft = want < reinterpret_cast<uintptr_t>(t);
            if (goLeft) {
                if (!t->left)
                    break;
                if (less(key, t->left->key)) {
                    Node *y = t->left;
                    t->left = y->right;
                    y->right = t;
                    t = y;
                    if (!t->left)
                        break;
                }
                *greaterSlot = t;
                greaterSlot = &t->left;
                t = t->left;
            } else {
                if (!t->right)
                    break;
                if (less(t->right->key, key)) {
                    Node *y = t->right;
                    t->right = y->left;
                    y->left = t;
                    t = y;
                    if (!t->right)
                        break;
                }
                *smallerSlot = t;
                smallerSlot = &t->right;
                t = t->right;
            }
        }
        *smallerSlot = t->left;
        *greaterSlot = t->right;
        t->left = headRight;
        t->right = headLeft;
        root = t;
        return found ? t : end();
    }

    Node *findOrNull(const K &key)
    {
        if (!root || find(key) == end())
            return nullptr;
        return root;
    }

    // First element whose key is not less than key.
    Node *lowerBound(const K &key)
    {
        if (!root)
            return end();
        find(key, beforeEqual());
        return less(root->key, key) ? root->next : root;
    }

    // First element whose key is greater than key.
    Node *upperBound(const K &key)
    {
        if (!root)
            return end();
        find(key, afterEqual());
        return !less(key, root->key) ? root->next : root;
    }

    // Last element whose key is not greater than key.
    Node *floor(const K &key)
    {
        if (!root)
            return end();
        find(key, afterEqual());
        return less(key, root->key) ? root->prev : root;
    }

    // Removes the element at the root. The caller has just found it; the
    // container must not be empty.
    void eraseRoot()
    {
        Node *x = root;
        --count;
        x->prev->next = x->next;
        x->next->prev = x->prev;
        if (!x->left)
            root = x->right;
        else {
            // Every node of the left subtree precedes x, so this search
            // always goes right and leaves the subtree's last node, which
            // has no right child, at the root.
            root = x->left;
            find(x->key, x);
            root->right = x->right;
        }
        destroyNode(x);
    }

    // Removes the first element and returns its key; the default key when
    // empty.
    K popFront()
    {
        if (!root)
            return sentinel.key;
        Node *front = first();
        K key = front->key;
        // Aimed at the first node itself, so that among equal keys the
        // element whose key is returned is the one removed.
        find(key, front);
        eraseRoot();
        return key;
    }

    void clear()
    {
        if (!root)
            return;
        Node *n = sentinel.next;
        while (n != &sentinel) {
            Node *next = n->next;
            destroyNode(n);
            n = next;
        }
        root = nullptr;
        count = 0;
        sentinel.left = sentinel.right = nullptr;
        sentinel.next = sentinel.prev = &sentinel;
    }

protected:
    SplayTreeBase() : root(nullptr), sentinel(), count(0), less()
    {
        sentinel.left = sentinel.right = nullptr;
        sentinel.next = sentinel.prev = &sentinel;
    }
    ~SplayTreeBase() { clear(); }
    SplayTreeBase(const SplayTreeBase &) = delete;
    SplayTreeBase &operator=(const SplayTreeBase &) = delete;

    template <typename... Args>
    static Node *makeNode(const Args &...fields)
    {
        void *mem = gen_calloc_hook(1, sizeof(Node));
        return new (mem) Node{fields..., nullptr, nullptr, nullptr, nullptr};
    }

    static void destroyNode(Node *n)
    {
        n->~Node();
        gen_free_hook(n);
    }

    void linkFirst(Node *n)
    {
        n->left = n->right = nullptr;
        n->next = n->prev = &sentinel;
        sentinel.next = sentinel.prev = n;
        root = n;
    }

    // n becomes the root, after the old root in element order.
    void linkAfterRoot(Node *n)
    {
        Node *r = root;
        n->left = r;
        n->right = r->right;
        r->right = nullptr;
        n->next = r->next;
        r->next->prev = n;
        n->prev = r;
        r->next = n;
        root = n;
    }

    // n becomes the root, before the old root in element order.
    void linkBeforeRoot(Node *n)
    {
        Node *r = root;
        n->right = r;
        n->left = r->left;
        r->left = nullptr;
        n->prev = r->prev;
        r->prev->next = n;
        n->next = r;
        r->prev = n;
        root = n;
    }

    // Unique insertion of a node made from fields (key first).
    template <typename... Args>
    bool insertUnique(const K &key, const Args &...fields)
    {
        if (find(key) != end())
            return false;
        Node *n = makeNode(fields...);
        ++count;
        if (!root)
            linkFirst(n);
        else if (less(root->key, n->key))
            linkAfterRoot(n);
        else
            linkBeforeRoot(n);
        return true;
    }

    template <typename... Args>
    void insertEqual(const Args &...fields)
    {
        Node *n = makeNode(fields...);
        ++count;
        find(n->key, n);
        if (!root) {
            linkFirst(n);
            return;
        }
        Node *r = root;
        bool rootFollows = !less(r->key, n->key) &&
                           (less(n->key, r->key) ||
                            reinterpret_cast<uintptr_t>(r) > reinterpret_cast<uintptr_t>(n));
        if (rootFollows)
            linkBeforeRoot(n);
        else
            linkAfterRoot(n);
    }
};

template <typename K, typename Less = std::less<K>>
class SplaySet : public SplayTreeBase<SplaySetNode<K>, K, Less> {
    typedef SplayTreeBase<SplaySetNode<K>, K, Less> Base;

public:
    typedef SplaySetNode<K> Node;
    typedef K Key;

    SplaySet() = default;
    // An empty set, then insertMulti of every element in list order.
    SplaySet(const SplaySet &other) : Base()
    {
        for (const Node *n = other.first(); n != other.end(); n = n->next)
            insertMulti(n->key);
    }
    SplaySet &operator=(const SplaySet &) = delete;

    // False, and nothing inserted, when an equal key is present.
    bool insert(const K &key) { return this->insertUnique(key, key); }
    void insertMulti(const K &key) { this->insertEqual(key); }

    // insert of every element of other in its list order; null is ignored.
    void insertAll(const SplaySet *other)
    {
        if (!other)
            return;
        for (const Node *n = other->first(); n != other->end(); n = n->next)
            insert(n->key);
    }

    // fn(key) for every element in order; the result is ignored.
    template <typename F>
    void forEach(F fn) const
    {
        for (const Node *n = this->first(); n != this->end(); n = n->next)
            fn(n->key);
    }
};

template <typename K, typename V, typename Less = std::less<K>>
class SplayMap : public SplayTreeBase<SplayMapNode<K, V>, K, Less> {
    typedef SplayTreeBase<SplayMapNode<K, V>, K, Less> Base;

public:
    typedef SplayMapNode<K, V> Node;
    typedef K Key;
    typedef V Value;

    struct Entry {
        K key;
        V value;
    };

    // Kept as the map was constructed (default key and value): operator[]
    // and erase assign only its key; operator[] of an absent key inserts a
    // copy of it. It holds the last key looked up until the next lookup.
    Entry scratch;
    // The argument buffer of the two-argument insertions.
    Entry insertScratch;

    SplayMap() : Base(), scratch(), insertScratch() {}
    // An empty map, insertMulti of every element in list order, then both
    // scratch entries copied.
    SplayMap(const SplayMap &other)
        : Base(), scratch(other.scratch), insertScratch(other.insertScratch)
    {
        for (const Node *n = other.first(); n != other.end(); n = n->next)
            this->insertEqual(n->key, n->value);
    }
    SplayMap &operator=(const SplayMap &) = delete;
    ~SplayMap() { this->clear(); }

    bool insert(const Entry &e) { return this->insertUnique(e.key, e.key, e.value); }
    void insertMulti(const Entry &e) { this->insertEqual(e.key, e.value); }

    bool insert(const K &key, const V &value)
    {
        insertScratch.key = key;
        insertScratch.value = value;
        return insert(insertScratch);
    }

    void insertMulti(const K &key, const V &value)
    {
        insertScratch.key = key;
        insertScratch.value = value;
        insertMulti(insertScratch);
    }

    // The value of the element with key; inserted with the scratch value
    // when absent.
    V &operator[](const K &key)
    {
        scratch.key = key;
        Node *n = this->findOrNull(scratch.key);
        if (n)
            return n->value;
        insertMulti(scratch);
        n = this->findOrNull(scratch.key);
        return n->value;
    }

    // Removes the element with key, if any.
    void erase(const K &key)
    {
        scratch.key = key;
        if (this->find(scratch.key) != this->end())
            this->eraseRoot();
    }

    // fn(value) for every element in order; the result is ignored.
    template <typename F>
    void forEach(F fn) const
    {
        for (const Node *n = this->first(); n != this->end(); n = n->next)
            fn(n->value);
    }

    // A new set (operator new; the caller owns it) holding, by insert, every
    // value in element order for which pred(value) is true. For maps whose
    // values are pointers.
    template <typename SetLess, typename Pred>
    SplaySet<V, SetLess> *select(Pred pred) const
    {
        SplaySet<V, SetLess> *set = new SplaySet<V, SetLess>();
        for (const Node *n = this->first(); n != this->end(); n = n->next) {
            if (pred(n->value))
                set->insert(n->value);
        }
        return set;
    }
};

#endif  // OSTRIX_UTILITY_UT_SPLAY_H
