// Chained hash tables over untyped keys and objects.
//
// The table never looks inside a key or an object: it hashes and compares
// keys, and frees or copies keys and objects, only through the functions
// given to HT_New. Every node keeps the key's full 64-bit hash, so growing
// the table never calls the hash function again and keys are compared only
// when their hashes are equal.
//
// Bucket counts are always one of a fixed list of primes (29 up to
// 1104691373). The table grows when it holds more than two items per bucket,
// to about one item per bucket, except while an iterator is active: an
// iterator made by HT_Begin stays active until it steps past the last item or
// is given to HTIter_Delete, and an abandoned one keeps the table from ever
// growing again.
//
// Misuse (null tables or iterators, missing functions, oversized requests)
// is reported through gen_error with a message naming the operation and
// answered with false, null or -1; it never ends the program. Lookups,
// removal and iteration steps allocate nothing; inserting allocates one node
// (and a new bucket array when the table grows). Single-threaded.
#ifndef OSTRIX_BASE_GENHASH_H
#define OSTRIX_BASE_GENHASH_H

#include <cstddef>
#include <cstdint>

// Shared with the two-ended lists: a release of one stored pointer, and a
// copy of one value into *copy answering whether it succeeded.
typedef void (*FreeFunc_PT)(void *value);
typedef bool (*CloneFunc_PT)(void *value, void **copy);

typedef uint64_t (*HashFunc_PT)(const void *key);
// (stored key, wanted key): 0 when equal.
typedef int (*CompareFunc_PT)(const void *stored, const void *wanted);

typedef struct HT_Table *HT_PT;
typedef struct HT_Iter *HTIter_PT;

// approxSize 0 gives 29 buckets, else the first prime not below it; a size
// above 1104691373 (or negative), or a missing hash or compare function,
// gives null. Clone functions come both or neither: one alone is reported and
// dropped. Free functions may be null.
HT_PT HT_New(int32_t approxSize, HashFunc_PT hash, CompareFunc_PT compare,
             FreeFunc_PT keyFree, FreeFunc_PT objectFree,
             CloneFunc_PT keyCloneFuncP, CloneFunc_PT objectCloneFuncP);
// Frees every key and object through the free functions, then the table.
void HT_Delete(HT_PT table);
// Deep copy through the clone functions; null without them.
HT_PT HT_Clone(HT_PT table);
int32_t HT_GetSize(HT_PT table);
// The bytes one item takes in a table beyond its key and object: its node
// and at most one bucket (a table grows its buckets to one per item at
// most), for callers that bound what their items cost.
size_t HT_ItemBytes(void);

// False, changing nothing, when the key is already present.
bool HT_InsertItem(HT_PT table, void *key, void *object);
// Frees the stored key and object through the free functions.
bool HT_RemoveItem(HT_PT table, const void *key);
// Out-parameters may be null; both are set to null when the key is missing.
bool HT_FindItem(HT_PT table, const void *key, void **keyOut,
                 void **objectOut);

// An iterator at the first item, or HT_End(table) for an empty table.
HTIter_PT HT_Begin(HT_PT table);
// The end sentinel: an iterator has finished exactly when it equals this.
HTIter_PT HT_End(HT_PT table);
// Step one item (n items); on reaching the end the iterator is released and
// *iter becomes HT_End(table).
void HTIter_Inc(HTIter_PT *iter);
void HTIter_Advance(HTIter_PT *iter, int32_t n);
// Abandons an iterator before its end; the end sentinel is left alone.
void HTIter_Delete(HTIter_PT iter);
// At the end: false, *keyOut set to null, *objectOut untouched.
bool HTIter_GetValue(HTIter_PT iter, void **keyOut, void **objectOut);

// Ready-made functions for tables keyed by NUL-terminated text.
uint64_t HT_StringHash(const void *key);
int HT_StringCompare(const void *stored, const void *wanted);
void HT_StringFree(void *key);
bool HT_StringClone(void *value, void **copy);

#endif  // OSTRIX_BASE_GENHASH_H
