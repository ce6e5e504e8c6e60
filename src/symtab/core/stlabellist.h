// Set operations over lists of link labels, through the mark byte of each
// label (values 64 and 128). Two of them may not run interleaved: a label
// found marked on entry answers 6.
#ifndef OSTRIX_SYMTAB_STLABELLIST_H
#define OSTRIX_SYMTAB_STLABELLIST_H

#include <cstdint>

#include "symtab/core/stlist.h"
#include "symtab/files/strecords.h"

enum : int32_t { ST_LIST_MARKED = 6 };

int32_t ST_IsLinkLabelMarked(const ST_LinkLabel *label);
void ST_MarkLinkLabel(ST_LinkLabel *label);
void ST_UnmarkLinkLabel(ST_LinkLabel *label);

int32_t ST_ClearListMarks(STList *list, int32_t check);
int32_t ST_SetListMarks(STList *list);
int32_t ST_CountListMarks(STList *list, int32_t *count);
int32_t ST_RemoveMarkedFromList(STList *list);
int32_t ST_KeepMarkedInList(STList *list);
int32_t ST_UniqueLinkLabelList(STList *list, int32_t dropFlag128, int32_t dropBit1);
int32_t ST_IntersectLinkLabelLists(STList *a, STList *b, int32_t keepWhenDisjoint);
int32_t ST_SortLinkLabelListByName(STList *list);
int32_t ST_SortLinkLabelListByOrigin(STList *list);

#endif  // OSTRIX_SYMTAB_STLABELLIST_H
