/*
 * Sorts and searches arrays of record pointers by a 64-bit key at a fixed byte offset, and turns a
 * section of words into a value array with a map into it. The public functions only choose the
 * offset or the word size for shared templates. A search depends on the ascending order that the
 * sort for the same offset leaves. The section loader counts the words first, then fills an array
 * of exactly that size and enters the start of each group in the map.
 */
#include "utility/ut_ptrtable.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/gennumber.h"

namespace {

template <size_t Offset>
inline uint64_t keyOf(const void *record)
{
    // Copied bytewise, so the field needs no alignment; the record must reach at least eight bytes
    // past Offset.
    uint64_t key;
    memcpy(&key, static_cast<const char *>(record) + Offset, sizeof key);
    return key;
}

inline void swapPointers(void **a, void **b)
{
    void *t = *a;
    *a = *b;
    *b = t;
}

// Quicksort with the pivot at the middle; its key is read from the pivot's
// current place at every comparison. The smaller part is sorted by a nested
// call and the larger one by the loop, so the depth stays logarithmic
// whatever the input (the result is the same as sorting the left part
// first: the two parts are disjoint).
template <size_t Offset>
void sortPointers(void **a, int64_t n)
{
    for (;;) {
        if (n < 6) {
            for (int64_t i = 0; i + 1 < n; ++i) {
                for (int64_t j = i + 1; j < n; ++j) {
                    if (!(keyOf<Offset>(a[i]) < keyOf<Offset>(a[j])))
                        swapPointers(&a[i], &a[j]);
                }
            }
            return;
        }
        // For 6 elements the pivot is at 3, for 7 at 4. This branch has at least 6, so p is inside
        // the array.
        int64_t p = (n + (n % 2)) / 2;
        int64_t i = 0;
        int64_t j = n - 1;
        // i never passes p and j never falls below it. Keys 5 1 4 2 6 3 with the pivot 2 at index
        // 3 become 2 1 4 5 6 3, then 1 2 4 5 6 3, with p at 1.
        while (i < j) {
            while (i < p && keyOf<Offset>(a[i]) < keyOf<Offset>(a[p]))
                ++i;
            while (p < j && keyOf<Offset>(a[p]) < keyOf<Offset>(a[j]))
                --j;
            if (i == j)
                break;
            swapPointers(&a[i], &a[j]);
            // The swap moved the pivot itself, so p must follow it; otherwise the next comparisons
            // would use another key.
            if (i == p) {
                p = j;
                ++i;
            } else if (j == p) {
                p = i;
                --j;
            } else {
                ++i;
                --j;
            }
        }
        // The pivot is now in its final place and belongs to neither part, so each round works on
        // fewer elements.
        int64_t leftCount = p;
        int64_t rightCount = n - p - 1;
        void **right = a + p + 1;
        if (leftCount < rightCount) {
            if (leftCount >= 2)
                sortPointers<Offset>(a, leftCount);
            a = right;
            n = rightCount;
        } else {
            if (rightCount >= 1)
                sortPointers<Offset>(right, rightCount);
            n = leftCount;
        }
    }
}

template <size_t Offset>
int32_t searchPointers(void *const *array, uint32_t count, void *const *sought)
{
    if (count == 0)
        return -1;
    uint64_t key = keyOf<Offset>(*sought);
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(count) - 1;
    // Ends with lo at the first key not below the sought one, which also picks the first of
    // several equal keys.
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        if (keyOf<Offset>(array[mid]) < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // The end test comes first so that array[lo] exists. In 10 20 20 40, a sought 20 gives 1, 30
    // gives 2, 50 gives 3 and 5 gives -1.
    if (lo == static_cast<int32_t>(count) || key < keyOf<Offset>(array[lo]))
        --lo;
    return lo;
}

// The validator's check: a failed one ends the program. Should a replaced
// exit hook return, the caller stops loading.
bool safeAddrCheck(bool condition)
{
    if (!condition)
        gen_fatal(1, "SafeAddrVal: check failed\n");
    return condition;
}

template <typename Word>
Word readWord(const void *contents, uint64_t index)
{
    Word w;
    memcpy(&w, static_cast<const char *>(contents) + index * sizeof(Word), sizeof w);
    return w;
}

// Two passes, so that the value array is allocated once at its exact size.
template <typename Word>
void loadSafeAddrTable(SafeAddrValTables *tables, bool swapBytes, void *contents,
                       uint64_t size)
{
    const Word terminator = static_cast<Word>(~Word(0));
    if (swapBytes)
        gen_switch_endian(contents, size, sizeof(Word));
    uint64_t n = size / sizeof(Word);

    // count takes in values and terminators but not keys. With T as the terminator, 7 1 2 T 9 T
    // gives 4.
    uint64_t pos = 0;
    uint64_t count = 0;
    bool terminated = true;
    while (pos < n) {
        // The first word of a group is its key by position, even if it is all ones.
        ++pos;  // the key word
        terminated = false;
        while (pos < n) {
            ++count;
            if (readWord<Word>(contents, pos++) == terminator) {
                terminated = true;
                break;
            }
        }
    }
    if (!safeAddrCheck(terminated && pos == n))
        return;

    uint32_t *values = static_cast<uint32_t *>(gen_calloc_hook(count, 4));
    tables->values = values;

    pos = 0;
    uint64_t index = 0;
    while (pos < n && index < count) {
        uint64_t key = readWord<Word>(contents, pos++);
        // For 7 1 2 T 9 T the values are 1 2 T T, with key 7 at index 0 and key 9 at index 3.
        tables->keyMap[key] = &values[index];
        while (pos < n && index < count) {
            Word w = readWord<Word>(contents, pos++);
            // Only the low 32 bits are kept. The terminator is stored as well, as 0xffffffff, and
            // marks the end of the group; the test below uses the full word.
            values[index++] = static_cast<uint32_t>(w);
            if (w == terminator)
                break;
        }
    }
    if (!safeAddrCheck(pos == n))
        return;
    safeAddrCheck(index == count);
}

}  // namespace

void SortPointersByKey8(void **first, void **end) { sortPointers<8>(first, end - first); }

void SortPointersByKey16(void **first, void **end) { sortPointers<16>(first, end - first); }

int32_t SearchPointersByKey8(void *const *array, uint32_t count, void *const *sought)
{
    return searchPointers<8>(array, count, sought);
}

int32_t SearchPointersByKey16(void *const *array, uint32_t count, void *const *sought)
{
    return searchPointers<16>(array, count, sought);
}

void SafeAddrValLoadTable64(SafeAddrValTables *tables, bool swapBytes, void *contents,
                            uint64_t size)
{
    loadSafeAddrTable<uint64_t>(tables, swapBytes, contents, size);
}

void SafeAddrValLoadTable32(SafeAddrValTables *tables, bool swapBytes, void *contents,
                            uint64_t size)
{
    loadSafeAddrTable<uint32_t>(tables, swapBytes, contents, size);
}
