/*
 * Builds, orders and thins lists of type records and source-file records on top of the general
 * STList. The elements are record pointers, so sorting and duplicate removal move pointers only;
 * the records stay where they are, apart from two mark bits borrowed in a source file's flags.
 * Types are made unique by sorting on name and comparing neighbours. Source files first lose
 * repeated pointers by marking, then are sorted by full name and lose distinct records with equal
 * names. Each shrinking pass works in place and ends the array with a null.
 */
#include "symtab/symbols/sttypelist.h"

#include <cstring>

#include "base/genalloc.h"

#include "symtab/core/staccess.h"
#include "symtab/core/stlist.h"
#include "symtab/symbols/stdloload.h"

namespace {

enum : uint8_t { TYPE_LOCAL_TO_PROC = 8 };

// Sorting hands over the address of an array slot, so one dereference is needed to reach the
// record pointer.
const ST_Type *type_at(const void *element)
{
    return *static_cast<const ST_Type *const *>(element);
}

ST_SourceFile *file_at(const STList *list, int32_t i)
{
    return static_cast<ST_SourceFile *>(list->elements[i]);
}

// Comparing instead of subtracting keeps the sign right for operands far apart, where a difference
// would overflow.
int32_t diff(int32_t a, int32_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// The 32-bit kind word: stm in the low byte, the flag byte next to it.
int32_t kind_word(const ST_Type *t)
{
    // With stm 5 and flags 2 the word is 0x0205, so flags outweigh stm when types are ordered by
    // kind.
    return static_cast<int32_t>(t->stm) | (static_cast<int32_t>(t->flags) << 8);
}

// A type without a dnm gets -1 and so sorts ahead of index 0.
int32_t dnm_index(const ST_Type *t)
{
    return t->dnm ? t->dnm->iDnm : -1;
}

// If nothing was dropped, n is the old count and the null lands one slot past the last element, so
// the array needs that spare slot.
void terminate(STList *list, int32_t n)
{
    list->count = n;
    if (list->elements)
        list->elements[n] = nullptr;
}

void sort_list(STList *list, gen_compare_fn compare)
{
    if (list && list->count > 1)
        ST_Sort(nullptr, list->elements, list->count, sizeof(void *), compare, nullptr);
}

bool same_type(const ST_Type *a, const ST_Type *b)
{
    // A type local to a procedure never equals another, even one with the same name, size and
    // kind.
    if ((a->flags & TYPE_LOCAL_TO_PROC) || (b->flags & TYPE_LOCAL_TO_PROC))
        return false;
    return strcmp(ST_UseNameFromType(a), ST_UseNameFromType(b)) == 0 && a->size == b->size &&
           kind_word(a) == kind_word(b);
}

// Reserves n + 1 zeroed slots, the extra one for the closing null, and leaves the count alone: n =
// 3 gives max 4. A negative n skips the reservation.
STList *sized(STList *list, int32_t n)
{
    if (list && n >= 0) {
        list->max = n + 1;
        list->elements = static_cast<void **>(gen_realloc_array(list->elements, list->max, sizeof(void *)));
        memset(list->elements, 0, sizeof(void *) * static_cast<size_t>(list->max));
    }
    return list;
}

}  // namespace

STList *ST_TypeListCreate(void *owner, int32_t n)
{
    return sized(STList_Create(owner), n);
}

STList *ST_SourceFileListCreate(void *owner, int32_t n)
{
    return sized(STList_Create(owner), n);
}

STList *ST_TypeListCreateFromArray(void *owner, void **array)
{
    return STList_CreateFromArray(owner, array);
}

int32_t ST_TypeListDestroy(STList *list)
{
    return STList_Destroy(list);
}

int32_t ST_SourceFileListDestroy(STList *list)
{
    return STList_Destroy(list);
}

int32_t ST_TypeListClear(STList *list)
{
    return STList_Clear(list);
}

int32_t ST_TypeListAdd(STList *list, const ST_Type *type)
{
    return STList_DataAdd(list, type);
}

int32_t ST_SourceFileListAdd(STList *list, const ST_SourceFile *file)
{
    return STList_DataAdd(list, file);
}

int32_t ST_CompareTypesByLocation(void *, const void *a, const void *b)
{
    const ST_Type *x = type_at(a), *y = type_at(b);
    if (int32_t d = diff(dnm_index(x), dnm_index(y)))
        return d;
    if (int32_t d = diff(x->iDbg, y->iDbg))
        return d;
    return diff(x->iSym, y->iSym);
}

// Name and kind come first so that equal types become neighbours for ST_SortUniqueTypes; location
// settles ties.
int32_t ST_CompareTypesByName(void *context, const void *a, const void *b)
{
    const ST_Type *x = type_at(a), *y = type_at(b);
    if (int32_t d = strcmp(ST_UseNameFromType(x), ST_UseNameFromType(y)))
        return d;
    if (int32_t d = diff(kind_word(x), kind_word(y)))
        return d;
    return ST_CompareTypesByLocation(context, a, b);
}

int32_t ST_CompareTypesByKind(void *, const void *a, const void *b)
{
    return diff(kind_word(type_at(a)), kind_word(type_at(b)));
}

int32_t ST_CompareSourceFilesByFullName(void *, const void *a, const void *b)
{
    const ST_SourceFile *x = *static_cast<const ST_SourceFile *const *>(a);
    const ST_SourceFile *y = *static_cast<const ST_SourceFile *const *>(b);
    return strcmp(ST_FullNameFromSourceFile(x), ST_FullNameFromSourceFile(y));
}

int32_t ST_SortTypesByLocation(STList *list)
{
    sort_list(list, ST_CompareTypesByLocation);
    return 0;
}

int32_t ST_SortTypesByKind(STList *list)
{
    sort_list(list, ST_CompareTypesByKind);
    return 0;
}

int32_t ST_SortUniqueTypes(STList *list, int32_t fUnique)
{
    if (!list)
        return -1;
    sort_list(list, ST_CompareTypesByName);
    if (!fUnique || list->count < 2)
        return 0;
    int32_t kept = 1;
    for (int32_t i = 1; i < list->count; ++i) {
        const ST_Type *t = static_cast<const ST_Type *>(list->elements[i]);
        // The comparison is with the last kept entry: A, A, B keeps A, moves B to slot 1 and ends
        // with count 2.
        if (!same_type(static_cast<const ST_Type *>(list->elements[kept - 1]), t))
            list->elements[kept++] = list->elements[i];
    }
    terminate(list, kept);
    return 0;
}

int32_t ST_ClearSourceFileMarks(STList *list, int32_t fCheck)
{
    if (!list)
        return 0;
    for (int32_t i = 0; i < list->count; ++i) {
        ST_SourceFile *f = file_at(list, i);
        if (!f)
            continue;
        // The check stops at the first marked file. Those before it had no marks to lose, so a
        // refusal changes nothing.
        if (fCheck && (f->flags & (ST_SOURCE_FILE_KEPT | ST_SOURCE_FILE_MARK2)))
            return ST_LIST_MARKS_SET;
        f->flags &= static_cast<uint8_t>(~(ST_SOURCE_FILE_KEPT | ST_SOURCE_FILE_MARK2));
    }
    return 0;
}

int32_t ST_RemoveRepeatedSourceFiles(STList *list)
{
    if (!list || list->count < 2)
        return 0;
    // Marks live in the shared records, so a leftover one would make a first occurrence look like
    // a repeat.
    if (ST_ClearSourceFileMarks(list, 1) != 0)
        return ST_LIST_MARKS_SET;
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        ST_SourceFile *f = file_at(list, i);
        // Null entries cannot carry a mark and are all kept; f, g, f becomes f, g.
        if (f && (f->flags & ST_SOURCE_FILE_KEPT))
            continue;
        if (f)
            f->flags |= ST_SOURCE_FILE_KEPT;
        list->elements[kept++] = f;
    }
    terminate(list, kept);
    // The shortened list still holds each marked file once, so this pass reaches every mark set
    // above.
    ST_ClearSourceFileMarks(list, 0);
    return 0;
}

int32_t ST_SortUniqueSourceFiles(STList *list, int32_t fUnique)
{
    if (!list || list->count < 2)
        return 0;
    if (fUnique)
        if (int32_t r = ST_RemoveRepeatedSourceFiles(list))
            return r;
    sort_list(list, ST_CompareSourceFilesByFullName);
    if (fUnique) {
        int32_t n = ST_Unique(nullptr, list->elements, list->count, sizeof(void *), ST_CompareSourceFilesByFullName,
                              ST_Swap8);
        terminate(list, n);
    }
    return 0;
}
