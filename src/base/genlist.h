// Two-ended doubly linked lists of untyped values.
//
// The two ends are numbered: whichEnd 0 is the beginning, 1 the end; any
// other value is misuse. Each end has a sentinel iterator (List_End): the
// end-0 sentinel stands one before the beginning, the end-1 sentinel one
// after the end. A walk from end 0 to end 1 is
//     for (ListIter_PT it = List_Begin(l, 0); it != List_End(l, 1);
//          ListIter_Next(&it, 1)) ...
// and the mirror image walks back. An iterator that steps off the list is
// released and becomes the sentinel; one abandoned earlier is released with
// ListIter_Delete.
//
// The free function (optional) is called on a value whenever the list
// discards it (clear, delete, delete through an iterator), never on a value
// handed out by List_Pop. Misuse is reported through gen_error with a message
// naming the operation and answered with false, null, -1 or no effect.
// Pushing and inserting allocate one node; everything else but List_Begin,
// List_New and List_Clone allocates nothing. Single-threaded.
#ifndef OSTRIX_BASE_GENLIST_H
#define OSTRIX_BASE_GENLIST_H

#include <cstdint>

// Shared with the hash tables (identical redeclaration).
typedef void (*FreeFunc_PT)(void *value);
typedef bool (*CloneFunc_PT)(void *value, void **copy);

typedef struct List_Rec *List_PT;
typedef struct List_Iter *ListIter_PT;

List_PT List_New(FreeFunc_PT freeFunc, CloneFunc_PT cloneFunc);
void List_Delete(List_PT list);
void List_Clear(List_PT list);
// Values are copied through the clone function, or taken as they are when
// there is none; a failing clone gives null and leaves the source alone.
List_PT List_Clone(List_PT list);
int32_t List_GetSize(List_PT list);

bool List_Push(List_PT list, void *value, int32_t whichEnd);
bool List_Pop(List_PT list, void **valueOut, int32_t whichEnd);
bool List_HasValue(List_PT list, const void *value);
bool List_PeekEnd(List_PT list, void **valueOut, int32_t whichEnd);
// n = 0 is the end node itself.
bool List_PeekNFromEnd(List_PT list, uint32_t n, void **valueOut,
                       int32_t whichEnd);

// An iterator at the end-whichEnd node; for an empty list the opposite
// sentinel (nothing allocated).
ListIter_PT List_Begin(List_PT list, int32_t whichEnd);
ListIter_PT List_End(List_PT list, int32_t whichEnd);
// Moves one node toward whichEnd; from the opposite sentinel it starts again
// at the far end.
void ListIter_Next(ListIter_PT *iter, int32_t whichEnd);
// False at a sentinel (*valueOut untouched).
bool ListIter_GetValue(ListIter_PT iter, void **valueOut);
void ListIter_Delete(ListIter_PT iter);
// Deletes the current node (freeing its value) after stepping toward
// whichEnd.
bool ListIter_DelCurNext(ListIter_PT *iter, int32_t whichEnd);
// Inserts next to the iterator on the side of whichEnd (0 before, 1 after).
bool ListIter_InsBeside(ListIter_PT iter, void *value, int32_t whichEnd);

#endif  // OSTRIX_BASE_GENLIST_H
