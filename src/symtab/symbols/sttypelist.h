// Lists of .dnm type records and .dnm source-file records: creation with
// room for a known count, their orders and duplicate removal.
#ifndef OSTRIX_SYMTAB_STTYPELIST_H
#define OSTRIX_SYMTAB_STTYPELIST_H

#include <cstdint>

#include "symtab/files/strecords.h"

struct STList;

// In-memory list marks of a source-file record (its flag word's bits 15 and
// 16), kept in the record's flag byte; clear outside the operations below.
enum : uint8_t {
    ST_SOURCE_FILE_KEPT = 0x40,
    ST_SOURCE_FILE_MARK2 = 0x80,
};
enum : int32_t { ST_LIST_MARKS_SET = 6 };

STList *ST_TypeListCreate(void *owner, int32_t n);
STList *ST_SourceFileListCreate(void *owner, int32_t n);
STList *ST_TypeListCreateFromArray(void *owner, void **array);
int32_t ST_TypeListDestroy(STList *list);
int32_t ST_SourceFileListDestroy(STList *list);
int32_t ST_TypeListClear(STList *list);
int32_t ST_TypeListAdd(STList *list, const ST_Type *type);
int32_t ST_SourceFileListAdd(STList *list, const ST_SourceFile *file);
// a and b point at list elements (record pointers).
int32_t ST_CompareTypesByLocation(void *context, const void *a, const void *b);
int32_t ST_CompareTypesByName(void *context, const void *a, const void *b);
int32_t ST_CompareTypesByKind(void *context, const void *a, const void *b);
int32_t ST_CompareSourceFilesByFullName(void *context, const void *a, const void *b);
int32_t ST_SortTypesByLocation(STList *list);
int32_t ST_SortUniqueTypes(STList *list, int32_t fUnique);
int32_t ST_SortTypesByKind(STList *list);
int32_t ST_ClearSourceFileMarks(STList *list, int32_t fCheck);
int32_t ST_RemoveRepeatedSourceFiles(STList *list);
int32_t ST_SortUniqueSourceFiles(STList *list, int32_t fUnique);

#endif  // OSTRIX_SYMTAB_STTYPELIST_H
