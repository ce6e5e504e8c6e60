/*
 * Keeps growable pointer arrays, sorts and searches arrays of fixed-size elements, and allocates
 * the chunks of a memory stack. A list's copySize decides ownership: 0 stores the caller's
 * pointers, a positive size stores blocks the list allocates and frees, and ST_LIST_CONST wraps a
 * borrowed array that additions may not change. Additions go through STList_DataAdd, which picks
 * the stored form and keeps a null after the last element. ST_Unique and ST_BSearch rely on the
 * order ST_Sort produces, so they need the same comparison. A memory stack needs ST_MemStackInit
 * before its first chunk.
 */
#include "symtab/core/stlist.h"

#include <cstring>

#include "base/genalloc.h"
#include "symtab/core/stconfig.h"

namespace {

STList *new_list(void *owner, int32_t copySize)
{
    STList *list = static_cast<STList *>(gen_calloc_hook(1, sizeof(STList)));
    list->owner = owner;
    list->copySize = copySize;
    return list;
}

// Appends one pointer as stored (copying is the caller's business).
void push(STList *list, void *stored)
{
    // Room is needed for the element and the null after it. Starting empty, max goes 0, 2, 4, 8:
    // the second push already grows the array, as two slots hold one element and the terminator.
    if (list->count + 1 >= list->max) {
        list->max = 2 * list->count + 2;
        list->elements =
            static_cast<void **>(gen_realloc_array(list->elements, list->max, sizeof(void *)));
    }
    list->elements[list->count++] = stored;
    list->elements[list->count] = nullptr;
}

void *stored_form(const STList *list, const void *element)
{
    if (list->copySize > 0)
        return gen_memdup(element, static_cast<uint64_t>(list->copySize));
    return const_cast<void *>(element);
}

template <typename T>
void swap_as(void *a, void *b, int words)
{
    T *x = static_cast<T *>(a), *y = static_cast<T *>(b);
    for (int i = 0; i < words; ++i) {
        T t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

}  // namespace

STList *STList_Create(void *owner) { return new_list(owner, 0); }

STList *STList_CreateWithCopySize(void *owner, int32_t copySize)
{
    return new_list(owner, copySize);
}

STList *STList_CreateFromArray(void *owner, void **array)
{
    // The length is found by walking to the null entry, so the array must end in one. max stays 0
    // because the list does not own the array.
    STList *list = new_list(owner, ST_LIST_CONST);
    list->elements = array;
    int32_t n = 0;
    while (array && array[n])
        ++n;
    list->count = n;
    return list;
}

int32_t STList_Init(void *owner, STList *list) { return STList_InitWithCopySize(owner, list, 0); }

int32_t STList_InitWithCopySize(void *owner, STList *list, int32_t copySize)
{
    if (!list)
        return -1;
    memset(list, 0, sizeof *list);
    list->owner = owner;
    list->copySize = copySize;
    return 0;
}

int32_t STList_DataAdd(STList *list, const void *element)
{
    if (!list)
        return -1;
    // A null element would read as the end of the array, so it is turned away with 1.
    if (!element)
        return 1;
    if (list->copySize == ST_LIST_CONST) {
        ST_Error("[STList_DataAdd]: attempt to modify a const list");
        return 0;
    }
    push(list, stored_form(list, element));
    return 0;
}

int32_t STList_DataAddIfUnique(STList *list, const void *element)
{
    if (!list)
        return -1;
    if (!element)
        return 1;
    // Uniqueness is by pointer value. A copying list holds the addresses of its own copies, which
    // say nothing about the caller's pointer, so the search is skipped and the element goes
    // straight to the add.
    if (list->copySize != 0) {
        ST_Error("[STList_DataAddIfUnique]: copySize is not 0");
        return STList_DataAdd(list, element);
    }
    for (int32_t i = 0; i < list->count; ++i)
        if (list->elements[i] == element)
            return 1;
    return STList_DataAdd(list, element);
}

int32_t STList_AppendList(STList *list, const STList *other)
{
    if (!list)
        return 1;
    if (!other || other->count == 0)
        return 0;
    // Counted first: the other list may be this one.
    int32_t n = other->count;
    // elements is read afresh on each turn, so a list appended to itself is followed even after
    // growth moves its array.
    for (int32_t i = 0; i < n; ++i)
        STList_DataAdd(list, other->elements[i]);
    return 0;
}

void *ST_ListElementGet(const STList *list, int32_t index)
{
    if (!list || index == -1)
        return nullptr;
    // The unsigned comparison also catches negative indices: -2 becomes 4294967294 and is
    // reported, while -1 was already answered quietly.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(list->count)) {
        ST_Error("[ST_ListElementGet]: bad ind (%d)", index);
        return nullptr;
    }
    return list->elements[index];
}

int32_t STList_Clear(STList *list)
{
    if (!list)
        return -1;
    if (list->copySize == ST_LIST_CONST) {
        // The wrapped array is borrowed; the list becomes a plain empty one.
        list->elements = nullptr;
        list->count = list->max = list->copySize = 0;
        return 0;
    }
    // Only a copying list owns its blocks; with copySize 0 just the pointer array is freed.
    // copySize itself survives, so a cleared list goes on copying.
    if (list->copySize > 0)
        for (int32_t i = 0; i < list->count; ++i)
            gen_free_hook(list->elements[i]);
    gen_free_hook(list->elements);
    list->elements = nullptr;
    list->count = list->max = 0;
    return 0;
}

int32_t STList_Destroy(STList *list)
{
    if (!list)
        return 0;
    STList_Clear(list);
    // The list structure is freed too, so this suits lists from the create functions; one set up
    // by STList_Init lives in the caller's storage and is emptied with STList_Clear.
    gen_free_hook(list);
    return 0;
}

STList *ST_ListCreate(void *owner) { return STList_Create(owner); }

STList *ST_ListCreateWithCapacity(void *owner, int32_t n)
{
    STList *list = STList_Create(owner);
    if (n >= 0) {
        // The extra slot holds the terminator, so n additions fit without growth: with n = 4, max
        // is 5 and only the fifth push reallocates.
        list->max = n + 1;
        list->elements = static_cast<void **>(gen_calloc_hook(list->max, sizeof(void *)));
    }
    return list;
}

STList *ST_ListCreateFromArray(void *owner, void **array)
{
    return STList_CreateFromArray(owner, array);
}

// A copy that would share owned element blocks (or a borrowed array) with
// its source would free them twice, or never: a copying list's copy owns
// copies of its own, and a const list's copy is a plain pointer list.
STList *ST_ListCopy(const STList *list)
{
    if (!list)
        return nullptr;
    STList *copy = new_list(list->owner, list->copySize == ST_LIST_CONST ? 0 : list->copySize);
    copy->max = list->count + 1;
    copy->elements = static_cast<void **>(gen_calloc_hook(copy->max, sizeof(void *)));
    for (int32_t i = 0; i < list->count; ++i)
        copy->elements[i] = stored_form(copy, list->elements[i]);
    copy->count = list->count;
    return copy;
}

int32_t ST_ListAssign(STList *target, const STList *source)
{
    if (!target || !source)
        return 1;
    if (target == source)
        return 0;
    // The target lets go of what it held: owned copies are freed, a borrowed
    // array is dropped (the target then owns the array it gets).
    if (target->copySize > 0)
        for (int32_t i = 0; i < target->count; ++i)
            gen_free_hook(target->elements[i]);
    if (target->copySize == ST_LIST_CONST) {
        target->elements = nullptr;
        // max 0 forces a fresh array below, since even an empty source needs one slot for the
        // terminator.
        target->max = 0;
        target->copySize = 0;
    }
    if (target->max < source->count + 1) {
        gen_free_hook(target->elements);
        target->max = source->count + 1;
        target->elements = static_cast<void **>(gen_calloc_hook(target->max, sizeof(void *)));
    }
    // The target's copySize decides whether elements are copied, whatever the source does.
    for (int32_t i = 0; i < source->count; ++i)
        target->elements[i] = stored_form(target, source->elements[i]);
    target->count = source->count;
    target->elements[target->count] = nullptr;
    return 0;
}

int32_t ST_ListDestroy(STList *list) { return STList_Destroy(list); }
int32_t ST_ListFree(STList *list) { return STList_Destroy(list); }
int32_t ST_ListClear(STList *list) { return STList_Clear(list); }
int32_t ST_ListAdd(STList *list, const void *element) { return STList_DataAdd(list, element); }
int32_t ST_ListAppend(STList *list, const void *element) { return STList_DataAdd(list, element); }

void ST_Sort(void *context, void *base, int32_t count, int32_t size, gen_compare_fn compare,
             gen_swap_fn swap)
{
    if (count <= 0 || !base)
        return;
    gen_stable_sort(context, base, static_cast<uint64_t>(count), static_cast<uint64_t>(size),
                    compare, swap);
}

int32_t ST_Unique(void *context, void *base, int32_t count, int32_t size, gen_compare_fn compare,
                  gen_swap_fn swap)
{
    if (count <= 0 || !base)
        return 0;
    char *p = static_cast<char *>(base);
    int32_t kept = 1;
    for (int32_t i = 1; i < count; ++i) {
        // Comparing with the last kept element finds only neighbouring repeats, so equal elements
        // must already be adjacent. A new element is swapped down into place, and what it
        // displaces was already examined: 1 1 2 2 3 ends as 1 2 3 2 1 with 3 returned.
        char *last = p + static_cast<int64_t>(kept - 1) * size;
        char *cur = p + static_cast<int64_t>(i) * size;
        if (compare(context, last, cur) != 0) {
            if (i != kept)
                swap(p + static_cast<int64_t>(kept) * size, cur, static_cast<uint64_t>(size));
            ++kept;
        }
    }
    return kept;
}

int32_t ST_SortUnique(void *context, void *base, int32_t count, int32_t size,
                      gen_compare_fn compare, gen_swap_fn swap)
{
    ST_Sort(context, base, count, size, compare, swap);
    return ST_Unique(context, base, count, size, compare, swap);
}

void *ST_BSearch(void *context, int32_t *hint, const void *key, const void *base, int32_t count,
                 int32_t size, gen_compare_fn compare)
{
    const char *p = static_cast<const char *>(base);
    int32_t h = hint ? *hint : -1;
    if (h != -1 && (h < 0 || h >= count)) {
        ST_Error("[ST_BSearch]: ignoring invalid hint");
        h = -1;
    }
    int32_t lo = 0, n = count > 0 ? count : 0;
    // A hint that misses still narrows the range: with count 10 and hint 3, a greater key leaves
    // lo 4 and n 6, so index 7 is tried next. If the key is not found, *hint keeps its value.
    if (h != -1) {
        int32_t c = compare(context, key, p + static_cast<int64_t>(h) * size);
        if (c == 0)
            return const_cast<char *>(p + static_cast<int64_t>(h) * size);
        if (c > 0) {
            lo = h + 1;
            n = count - h - 1;
        } else {
            n = h;
        }
    }
    while (n > 0) {
        int32_t mid = n / 2;
        const char *e = p + static_cast<int64_t>(lo + mid) * size;
        int32_t c = compare(context, key, e);
        if (c == 0) {
            if (hint)
                *hint = lo + mid;
            return const_cast<char *>(e);
        }
        if (c > 0) {
            lo = lo + mid + 1;
            n = n - mid - 1;
        } else {
            n = mid;
        }
    }
    return nullptr;
}

// These ignore the size argument, so the one chosen must match the element size given to the sort.
void ST_Swap4(void *a, void *b, uint64_t) { swap_as<uint32_t>(a, b, 1); }
void ST_Swap8(void *a, void *b, uint64_t) { swap_as<uint64_t>(a, b, 1); }
// Moves 4-byte halves, so elements need only 4-byte alignment.
void ST_Swap8As2x4(void *a, void *b, uint64_t) { swap_as<uint32_t>(a, b, 2); }
void ST_Swap16(void *a, void *b, uint64_t) { swap_as<uint64_t>(a, b, 2); }
void ST_Swap24(void *a, void *b, uint64_t) { swap_as<uint64_t>(a, b, 3); }
void ST_Swap48(void *a, void *b, uint64_t) { swap_as<uint64_t>(a, b, 6); }
void ST_Swap104(void *a, void *b, uint64_t) { swap_as<uint64_t>(a, b, 13); }

int32_t ST_ComparePointers(void *, const void *a, const void *b)
{
    // Orders by the stored pointer values, not by what they point to.
    uintptr_t x = *static_cast<const uintptr_t *>(a), y = *static_cast<const uintptr_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int32_t ST_CompareInt64(void *, const void *a, const void *b)
{
    int64_t x = *static_cast<const int64_t *>(a), y = *static_cast<const int64_t *>(b);
    // Compared rather than subtracted, as a 64-bit difference may not fit the int32_t result.
    return x < y ? -1 : x > y ? 1 : 0;
}

int32_t ST_MemStackInit(ST_MemStack *stack, int32_t elemSize, int32_t elemsPerChunk)
{
    // Nothing is allocated yet. With 16-byte elements the default gives chunks of 16 * 510 = 8160
    // bytes, header included.
    if (elemsPerChunk == 0)
        elemsPerChunk = 510;
    stack->current = stack->end = nullptr;
    stack->chunks = nullptr;
    stack->elemSize = elemSize;
    stack->chunkSize = elemSize * elemsPerChunk;
    return 0;
}

void ST_MemStackFree(ST_MemStack *stack)
{
    ST_MemStackChunk *c = stack->chunks;
    while (c) {
        ST_MemStackChunk *next = c->next;
        gen_free_hook(c);
        c = next;
    }
    stack->current = stack->end = nullptr;
    stack->elemSize = stack->chunkSize = 0;
    stack->chunks = nullptr;
}

void *ST_MemStackChunkAlloc(ST_MemStack *stack, int32_t bytes)
{
    int64_t elem = stack->elemSize > 0 ? stack->elemSize : 1;
    int64_t want = bytes > 0 ? bytes : 0;
    // The request is rounded up to whole elements: 50 bytes of 24-byte elements become 72.
    if (want % elem != 0) {
        ST_Error("[ST_MemStackChunkAlloc]: bytesRequested / elemSize mismatch!");
        want = (want / elem + 1) * elem;
    }
    // The header takes 32 bytes rounded up to whole elements, so data starts at a multiple of the
    // element size: 48 for 24-byte elements, 100 for 100-byte ones.
    int64_t header = elem * ((32 + elem - 1) / elem);
    int64_t size = want + header;
    if (size < stack->chunkSize)
        size = stack->chunkSize;
    // The outgoing chunk's fill state is saved in its header, because current and end are about to
    // move to the new block.
    if (stack->chunks) {
        stack->chunks->endOfUse = stack->current;
        stack->chunks->bytesLeft = static_cast<uint32_t>(stack->end - stack->current);
    }
    char *block = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(size)));
    ST_MemStackChunk *chunk = reinterpret_cast<ST_MemStackChunk *>(block);
    chunk->next = stack->chunks;
    chunk->data = block + header;
    stack->chunks = chunk;
    // The requested bytes count as used at once; the free part runs from here to end.
    stack->current = chunk->data + want;
    stack->end = block + size;
    return chunk->data;
}
