// Lists, stable sort, hinted binary search and chunked memory stacks of the
// symbol-table library.
//
// STList keeps an array of element pointers that grows 2n + 2 and stays
// null-terminated once anything was added, so callers may walk it without
// the count. copySize 0 stores the given pointers; N > 0 stores owned
// zero-filled copies of N bytes; -1 marks a const list over a borrowed array.
#ifndef OSTRIX_SYMTAB_STLIST_H
#define OSTRIX_SYMTAB_STLIST_H

#include <cstdint>

#include "base/gensort.h"

struct STList {
    void *owner;
    void **elements;
    int32_t count;
    int32_t max;
    int32_t copySize;
    void *copyData;
};

enum : int32_t { ST_LIST_CONST = -1 };

// Results: 0 success, -1 null list, 1 null element.
STList *STList_Create(void *owner);
STList *STList_CreateWithCopySize(void *owner, int32_t copySize);
STList *STList_CreateFromArray(void *owner, void **array);
int32_t STList_Init(void *owner, STList *list);
int32_t STList_InitWithCopySize(void *owner, STList *list, int32_t copySize);
int32_t STList_DataAdd(STList *list, const void *element);
int32_t STList_DataAddIfUnique(STList *list, const void *element);
int32_t STList_AppendList(STList *list, const STList *other);
void *ST_ListElementGet(const STList *list, int32_t index);
int32_t STList_Clear(STList *list);
int32_t STList_Destroy(STList *list);

STList *ST_ListCreate(void *owner);
STList *ST_ListCreateWithCapacity(void *owner, int32_t n);
STList *ST_ListCreateFromArray(void *owner, void **array);
STList *ST_ListCopy(const STList *list);
int32_t ST_ListAssign(STList *target, const STList *source);
int32_t ST_ListDestroy(STList *list);
int32_t ST_ListFree(STList *list);
int32_t ST_ListClear(STList *list);
int32_t ST_ListAdd(STList *list, const void *element);
int32_t ST_ListAppend(STList *list, const void *element);

// Stable sort through the base library; swap null selects its default.
void ST_Sort(void *context, void *base, int32_t count, int32_t size, gen_compare_fn compare,
             gen_swap_fn swap);
// On a sorted array: moves the distinct elements to the front (duplicates
// end up behind them) and gives their number. swap is required.
int32_t ST_Unique(void *context, void *base, int32_t count, int32_t size, gen_compare_fn compare,
                  gen_swap_fn swap);
int32_t ST_SortUnique(void *context, void *base, int32_t count, int32_t size,
                      gen_compare_fn compare, gen_swap_fn swap);
// compare is called (context, key, element). A hint (optional) is a position
// tried first; a found element's position is written back into it.
void *ST_BSearch(void *context, int32_t *hint, const void *key, const void *base, int32_t count,
                 int32_t size, gen_compare_fn compare);

void ST_Swap4(void *a, void *b, uint64_t size);
void ST_Swap8(void *a, void *b, uint64_t size);
void ST_Swap8As2x4(void *a, void *b, uint64_t size);
void ST_Swap16(void *a, void *b, uint64_t size);
void ST_Swap24(void *a, void *b, uint64_t size);
void ST_Swap48(void *a, void *b, uint64_t size);
void ST_Swap104(void *a, void *b, uint64_t size);
int32_t ST_ComparePointers(void *context, const void *a, const void *b);
int32_t ST_CompareInt64(void *context, const void *a, const void *b);

// Chunked memory stack: many small blocks, one allocation per chunk, all
// freed at once. A chunk starts with a header padded to whole elements and
// to at least 32 bytes.
struct ST_MemStackChunk {
    ST_MemStackChunk *next;
    char *data;
    char *endOfUse;      // fill level when the stack moved on
    uint32_t bytesLeft;  // bytes still free then
};

struct ST_MemStack {
    char *current;
    char *end;
    int32_t elemSize;
    int32_t chunkSize;
    ST_MemStackChunk *chunks;
};

int32_t ST_MemStackInit(ST_MemStack *stack, int32_t elemSize, int32_t elemsPerChunk);
void ST_MemStackFree(ST_MemStack *stack);
// Starts a new chunk and hands out bytes from it.
void *ST_MemStackChunkAlloc(ST_MemStack *stack, int32_t bytes);
inline void *ST_MemStackAlloc(ST_MemStack *stack, int32_t bytes)
{
    if (bytes >= 0 && stack->current && stack->end - stack->current >= bytes) {
        void *p = stack->current;
        stack->current += bytes;
        return p;
    }
    return ST_MemStackChunkAlloc(stack, bytes);
}

#endif  // OSTRIX_SYMTAB_STLIST_H
