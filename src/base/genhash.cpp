// Chained hash tables over untyped keys and objects.
#include "base/genhash.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genstr.h"

namespace {

struct HT_Node {
    HT_Node *next;
    void *key;
    uint64_t hash;
    void *object;
};

// Every bucket count is one of these; growing moves to the first one that is
// not below the new item count.
constexpr int32_t kPrimes[] = {
    29,        59,        127,       257,       521,        1049,
    2099,      4201,      8419,      16843,     33703,      67409,
    134837,    269683,    539389,    1078787,   2157587,    4315183,
    8630387,   17260781,  34521589,  69043189,  138086407,  276172823,
    552345671, 1104691373,
};
constexpr int32_t kLargestPrime = 1104691373;

int32_t prime_at_least(int64_t n)
{
    for (int32_t p : kPrimes) {
        if (p >= n) {
            return p;
        }
    }
    return kLargestPrime;
}

HT_Node **new_buckets(int32_t count)
{
    return static_cast<HT_Node **>(gen_calloc_hook(
        static_cast<uint64_t>(count), sizeof(HT_Node *)));
}

}  // namespace

struct HT_Table {
    HT_Node **buckets;
    int32_t count;
    int32_t bucketCount;
    int32_t activeIters;
    HashFunc_PT hash;
    CompareFunc_PT compare;
    FreeFunc_PT keyFree;
    FreeFunc_PT objectFree;
    CloneFunc_PT keyClone;
    CloneFunc_PT objectClone;
    // Holds the table's own address; HT_End answers the address of this word,
    // so the end of every table is distinct and needs no allocation.
    HT_Table *endSentinel;
};

struct HT_Iter {
    HT_Table *table;
    int32_t bucket;
    HT_Node *node;
};

namespace {

HTIter_PT end_of(HT_Table *t)
{
    return reinterpret_cast<HTIter_PT>(&t->endSentinel);
}

// An iterator that has reached the end is the sentinel word, whose first
// field (the word itself) points back at its table; a live iterator's first
// field is its table too, so the address comparison is the only safe test.
bool is_end(HTIter_PT it)
{
    HT_Table *t = *reinterpret_cast<HT_Table **>(it);
    return t != nullptr && it == end_of(t);
}

// Finds key; *link receives the place that points at the found node (the
// bucket head or the previous node's next field), or at the chain's end.
HT_Node *lookup(HT_Table *t, const void *key, uint64_t h, HT_Node ***link)
{
    HT_Node **place = &t->buckets[h % static_cast<uint64_t>(t->bucketCount)];
    while (*place != nullptr) {
        HT_Node *n = *place;
        if (n->hash == h && t->compare(n->key, key) == 0) {
            *link = place;
            return n;
        }
        place = &n->next;
    }
    *link = place;
    return nullptr;
}

void rehash(HT_Table *t, int32_t newCount)
{
    HT_Node **nb = new_buckets(newCount);
    for (int32_t b = 0; b < t->bucketCount; ++b) {
        HT_Node *n = t->buckets[b];
        while (n != nullptr) {
            HT_Node *next = n->next;
            HT_Node **head = &nb[n->hash % static_cast<uint64_t>(newCount)];
            n->next = *head;
            *head = n;
            n = next;
        }
    }
    gen_free_hook(t->buckets);
    t->buckets = nb;
    t->bucketCount = newCount;
}

// Moves it to the first node of the first non-empty bucket from b on; false
// when there is none.
bool settle_from(HT_Iter *it, int32_t b)
{
    HT_Table *t = it->table;
    for (; b < t->bucketCount; ++b) {
        if (t->buckets[b] != nullptr) {
            it->bucket = b;
            it->node = t->buckets[b];
            return true;
        }
    }
    return false;
}

void finish_iter(HT_Iter *it)
{
    it->table->activeIters--;
    gen_free_hook(it);
}

// One step; true while the iterator still stands at an item.
bool step(HTIter_PT *pit)
{
    HT_Iter *it = *pit;
    if (it->node->next != nullptr) {
        it->node = it->node->next;
        return true;
    }
    if (settle_from(it, it->bucket + 1)) {
        return true;
    }
    HT_Table *t = it->table;
    finish_iter(it);
    *pit = end_of(t);
    return false;
}

}  // namespace

HT_PT HT_New(int32_t approxSize, HashFunc_PT hash, CompareFunc_PT compare,
             FreeFunc_PT keyFree, FreeFunc_PT objectFree,
             CloneFunc_PT keyCloneFuncP, CloneFunc_PT objectCloneFuncP)
{
    // A negative size widens to a huge unsigned value and is refused here.
    if (static_cast<uint64_t>(static_cast<int64_t>(approxSize)) >
        static_cast<uint64_t>(kLargestPrime)) {
        gen_error("approxSize far too big in HT_New()\n");
        return nullptr;
    }
    if (hash == nullptr) {
        gen_error("HashFunc_PT NULL in HT_New()\n");
        return nullptr;
    }
    if (compare == nullptr) {
        gen_error("CompareFunc_PT NULL in HT_New()\n");
        return nullptr;
    }
    auto *t = static_cast<HT_Table *>(gen_calloc_hook(1, sizeof(HT_Table)));
    t->bucketCount = approxSize == 0 ? kPrimes[0] : prime_at_least(approxSize);
    t->buckets = new_buckets(t->bucketCount);
    t->hash = hash;
    t->compare = compare;
    t->keyFree = keyFree;
    t->objectFree = objectFree;
    t->endSentinel = t;
    if ((keyCloneFuncP == nullptr) != (objectCloneFuncP == nullptr)) {
        gen_error("Only one of keyCloneFuncP, objectCloneFuncP provided\n");
    } else {
        t->keyClone = keyCloneFuncP;
        t->objectClone = objectCloneFuncP;
    }
    return t;
}

void HT_Delete(HT_PT t)
{
    if (t == nullptr) {
        return;
    }
    if (t->buckets == nullptr) {
        gen_error("HT_Delete() called on NULL or invalid HT_PT\n");
        return;
    }
    for (int32_t b = 0; b < t->bucketCount; ++b) {
        HT_Node *n = t->buckets[b];
        while (n != nullptr) {
            HT_Node *next = n->next;
            if (t->keyFree != nullptr) {
                t->keyFree(n->key);
            }
            if (t->objectFree != nullptr) {
                t->objectFree(n->object);
            }
            gen_free_hook(n);
            n = next;
        }
    }
    if (t->activeIters != 0) {
        gen_error("HT_Delete() called on HT_PT with active iterators\n");
    }
    gen_free_hook(t->buckets);
    gen_free_hook(t);
}

HT_PT HT_Clone(HT_PT t)
{
    if (t == nullptr) {
        return nullptr;
    }
    if (t->keyClone == nullptr) {
        gen_error("HT_Clone() can't clone a HT_PT with not CloneFuncP\n");
        return nullptr;
    }
    HT_PT copy = HT_New(t->count, t->hash, t->compare, t->keyFree,
                        t->objectFree, t->keyClone, t->objectClone);
    for (HTIter_PT it = HT_Begin(t); it != HT_End(t); HTIter_Inc(&it)) {
        void *key = nullptr;
        void *object = nullptr;
        HTIter_GetValue(it, &key, &object);
        void *keyCopy = nullptr;
        void *objectCopy = nullptr;
        t->keyClone(key, &keyCopy);
        t->objectClone(object, &objectCopy);
        HT_InsertItem(copy, keyCopy, objectCopy);
    }
    return copy;
}

size_t HT_ItemBytes(void)
{
    return sizeof(HT_Node) + sizeof(HT_Node *);
}

int32_t HT_GetSize(HT_PT t)
{
    if (t == nullptr) {
        gen_error("HT_GetSize() called on NULL HT_PT\n");
        return -1;
    }
    return t->count;
}

bool HT_InsertItem(HT_PT t, void *key, void *object)
{
    if (t == nullptr) {
        gen_error("HT_InsertItem() called on NULL HT_PT\n");
        return false;
    }
    uint64_t h = t->hash(key);
    HT_Node **link = nullptr;
    if (lookup(t, key, h, &link) != nullptr) {
        return false;
    }
    auto *n = static_cast<HT_Node *>(gen_calloc_hook(1, sizeof(HT_Node)));
    n->key = key;
    n->hash = h;
    n->object = object;
    *link = n;  // the end of the key's chain
    t->count++;
    // Growing moves nodes between chains, which would make a live iterator
    // skip or repeat items; the chains just get longer meanwhile.
    if (t->count > 2 * t->bucketCount && t->activeIters == 0 &&
        t->bucketCount < kLargestPrime) {
        rehash(t, prime_at_least(t->count));
    }
    return true;
}

bool HT_RemoveItem(HT_PT t, const void *key)
{
    if (t == nullptr) {
        gen_error("HT_RemoveItem() called with NULLHT_PT\n");
        return false;
    }
    HT_Node **link = nullptr;
    HT_Node *n = lookup(t, key, t->hash(key), &link);
    if (n == nullptr) {
        return false;
    }
    if (t->keyFree != nullptr) {
        t->keyFree(n->key);
    }
    if (t->objectFree != nullptr) {
        t->objectFree(n->object);
    }
    *link = n->next;
    gen_free_hook(n);
    t->count--;
    return true;
}

bool HT_FindItem(HT_PT t, const void *key, void **keyOut, void **objectOut)
{
    if (t == nullptr) {
        gen_error("HT_FindItem() called with NULL HT_PT\n");
        return false;
    }
    HT_Node **link = nullptr;
    HT_Node *n = lookup(t, key, t->hash(key), &link);
    if (keyOut != nullptr) {
        *keyOut = n != nullptr ? n->key : nullptr;
    }
    if (objectOut != nullptr) {
        *objectOut = n != nullptr ? n->object : nullptr;
    }
    return n != nullptr;
}

HTIter_PT HT_Begin(HT_PT t)
{
    if (t == nullptr) {
        gen_error("HT_Begin() called with NULL HT_PT\n");
        return nullptr;
    }
    HT_Iter probe{t, 0, nullptr};
    if (!settle_from(&probe, 0)) {
        return end_of(t);
    }
    auto *it = static_cast<HT_Iter *>(gen_calloc_hook(1, sizeof(HT_Iter)));
    *it = probe;
    t->activeIters++;
    return it;
}

HTIter_PT HT_End(HT_PT t)
{
    if (t == nullptr) {
        gen_error("HT_End() called on NULL HT_PT\n");
        return nullptr;
    }
    return end_of(t);
}

void HTIter_Inc(HTIter_PT *pit)
{
    if (pit == nullptr || *pit == nullptr) {
        gen_error("HTIter_Inc called with NULL HTIter_PT *\n");
        return;
    }
    if (!is_end(*pit)) {
        step(pit);
    }
}

void HTIter_Advance(HTIter_PT *pit, int32_t n)
{
    if (pit == nullptr || *pit == nullptr) {
        gen_error("HTIter_Inc called with NULL HTIter_PT *\n");
        return;
    }
    for (int32_t i = 0; i < n && !is_end(*pit); ++i) {
        step(pit);
    }
}

void HTIter_Delete(HTIter_PT it)
{
    if (it == nullptr) {
        gen_error("HTIter_Delete() called with NULL HTIter_PT\n");
        return;
    }
    if (!is_end(it)) {
        finish_iter(it);
    }
}

bool HTIter_GetValue(HTIter_PT it, void **keyOut, void **objectOut)
{
    if (it == nullptr) {
        gen_error("HTIter_GetValue() called with NULL HTIter_PT\n");
        return false;
    }
    if (is_end(it)) {
        if (keyOut != nullptr) {
            *keyOut = nullptr;
        }
        return false;
    }
    if (keyOut != nullptr) {
        *keyOut = it->node->key;
    }
    if (objectOut != nullptr) {
        *objectOut = it->node->object;
    }
    return true;
}

uint64_t HT_StringHash(const void *key)
{
    if (key == nullptr) {
        return 0;
    }
    uint64_t h = 0;
    for (auto *p = static_cast<const unsigned char *>(key); *p != 0; ++p) {
        h = ((h << 7) | ((h >> 25) & 0x7F)) ^ *p;
    }
    return h;
}

// A null key hashes like "" and so meets it in one chain: it equals only
// another null key instead of crashing the comparison.
int HT_StringCompare(const void *stored, const void *wanted)
{
    if (stored == nullptr || wanted == nullptr) {
        return (stored != nullptr) - (wanted != nullptr);
    }
    return std::strcmp(static_cast<const char *>(stored),
                       static_cast<const char *>(wanted));
}

void HT_StringFree(void *key)
{
    gen_free_hook(key);
}

bool HT_StringClone(void *value, void **copy)
{
    *copy = gen_strdup(static_cast<const char *>(value));
    return true;
}
