// Cross-reference lists of the queries (sorted and made unique), symbol
// lists of one debug file, the cross-reference index of a debug file by
// file and line, and the library-wide progress callback of long searches.
#ifndef OSTRIX_SYMTAB_STXREF_H
#define OSTRIX_SYMTAB_STXREF_H

#include <cstdint>

#include "symtab/core/stlist.h"
#include "symtab/files/strecords.h"

// One element of a cross-reference list; the list copies it whole.
struct ST_CrossReferenceElem {
    int32_t iDnm;
    int32_t iSourceFile;
    int32_t iLine;
    int32_t iCol;
    int32_t kind;
    uint32_t spare;
    uint64_t data;
};
static_assert(sizeof(ST_CrossReferenceElem) == 32);

// The owner is the symbol table whose files name the elements' sources.
STList *STCrossReferenceList_Create(void *owner, int32_t initialSize);
int32_t STCrossReferenceList_Free(STList *list);
int32_t STCrossReferenceList_Clear(STList *list);
int32_t STCrossReferenceList_Add(STList *list, const ST_CrossReferenceElem *element);
// 1 when an equal element is there already; -1 for no list.
int32_t STCrossReferenceList_AddUnique(STList *list, const ST_CrossReferenceElem *element);
// By kind, source file's relative name, program file, line, column.
int32_t STCrossReferenceList_Sort(STList *list);
int32_t STCrossReferenceList_SortUnique(STList *list);
int32_t STCrossReferenceList_SortByISym(STList *list);

// Elements begin with a symbol index of the list's debug file.
STList *STSymList_Create(STDbg *dbg, int32_t initialSize);
int32_t STSymList_Free(STList *list);
int32_t STSymList_Clear(STList *list);
int32_t STSymList_Add(STList *list, const void *element);
_ST_Sym *STSymList_SymAt(const STList *list, int32_t index);

// Keeps the link labels of `labels` that are the link label of a symbol of
// `syms`; with keepWhenDisjoint, a list with none of them stays as it is.
int32_t STLinkLabelList_IntersectWithSyms(STList *labels, const STList *syms, int32_t keepWhenDisjoint);

// The References / Location table as an index of the cross references
// sorted by file, line, column, symbol and kind.
int32_t STDbg_CrossReferenceIndexBuild(STDbg *dbg);
// The first index entry of the run of cross references of file iFile with
// a line in [lineBegin, lineEnd), and their number; null when none.
int32_t *STDbg_CrossReferencesFind(STDbg *dbg, int32_t iFile, int32_t lineBegin, int32_t lineEnd, int32_t *count);

// ---- progress ----
struct ST_ProgressData {
    void *pointer;
    int32_t value;
};
typedef int32_t (*ST_ProgressFcn)(int32_t done, int32_t total, const char *text, ST_ProgressData *data);
typedef void (*ST_ProgressFinishFcn)(ST_ProgressData *data);

enum : int32_t { ST_PROGRESS_START = -2, ST_PROGRESS_END = -3 };

void ST_SetProgressFcn(ST_ProgressFcn callback);
// Once the callback has asked to stop, it is not called again until the
// end of the progress, and every call answers its stop value.
int32_t ST_CallProgressFcn(int32_t done, int32_t total, const char *text);
int32_t ST_EndProgress(ST_ProgressFinishFcn finish);
int32_t ST_DefaultProgressFcn(int32_t done, int32_t total, const char *text, ST_ProgressData *data);

#endif  // OSTRIX_SYMTAB_STXREF_H
