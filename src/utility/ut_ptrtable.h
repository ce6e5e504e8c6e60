// Tables that live beside the ordered containers:
//   - sort and search of arrays of record pointers by an unsigned 64-bit
//     field of the records (byte 8: ELF64 p_offset; byte 16: ELF64 sh_addr);
//   - loading of a safe-address section into one array of 32-bit values
//     and a map from each group key to the start of its values.
#ifndef OSTRIX_UTILITY_UT_PTRTABLE_H
#define OSTRIX_UTILITY_UT_PTRTABLE_H

#include <cstdint>

#include "utility/ut_splay.h"

// In-place, not stable; parts below 6 elements finish by exchange sort.
// The arrays do not own their records. Callers sort only tables of two or
// more pointers.
void SortPointersByKey8(void **first, void **end);
void SortPointersByKey16(void **first, void **end);
// Index of the first element whose key equals the sought record's key;
// when none does, the last element whose key is smaller; -1 when the array
// is empty or every key is greater. The array must be sorted.
int32_t SearchPointersByKey8(void *const *array, uint32_t count, void *const *sought);
int32_t SearchPointersByKey16(void *const *array, uint32_t count, void *const *sought);

template <typename T>
inline void SortPointersByKey8(T **first, T **end)
{
    SortPointersByKey8(reinterpret_cast<void **>(first), reinterpret_cast<void **>(end));
}
template <typename T>
inline void SortPointersByKey16(T **first, T **end)
{
    SortPointersByKey16(reinterpret_cast<void **>(first), reinterpret_cast<void **>(end));
}
template <typename T>
inline int32_t SearchPointersByKey8(T *const *array, uint32_t count, T *const *sought)
{
    return SearchPointersByKey8(reinterpret_cast<void *const *>(array), count,
                                reinterpret_cast<void *const *>(sought));
}
template <typename T>
inline int32_t SearchPointersByKey16(T *const *array, uint32_t count, T *const *sought)
{
    return SearchPointersByKey16(reinterpret_cast<void *const *>(array), count,
                                 reinterpret_cast<void *const *>(sought));
}

// The part of the stack-usage validator that a safe-address table fills:
// the key map (group key -> first value of the group) and the value array,
// which the validator owns (gen_calloc_hook(count, 4)).
struct SafeAddrValTables {
    SplayMap<uint64_t, uint32_t *> keyMap;
    uint32_t *values = nullptr;
};

// Section contents: groups of a key word and value words, each group ended
// by an all-ones word; 8-byte words (64) or 4-byte words (32). With
// swapBytes the words are byte-swapped in place first. A key met twice keeps
// its later group in the map. A table that does not end exactly after a
// terminator stops the program with "SafeAddrVal: check failed\n"; nothing
// beyond the contents is read.
void SafeAddrValLoadTable64(SafeAddrValTables *tables, bool swapBytes, void *contents,
                            uint64_t size);
void SafeAddrValLoadTable32(SafeAddrValTables *tables, bool swapBytes, void *contents,
                            uint64_t size);

#endif  // OSTRIX_UTILITY_UT_PTRTABLE_H
