// The small containers of the trace-server link: the pointer queue that
// carries a session's delayed commands, the named-record list and the
// configuration-description record, all with owned texts, and the one
// document that lists the traced targets as JSON.
//
// Storage and texts come from the allocation hooks (base/genalloc.h); each
// container frees what it owns. Single-threaded.
#ifndef OSTRIX_TRACESERV_TS_LISTS_H
#define OSTRIX_TRACESERV_TS_LISTS_H

#include <cstdint>

// ---- Pointer queue ----------------------------------------------------------------------
// Elements live in items[start, start + count); each is a 4-byte block that
// the queue made from the caller's value. They are added at the front and
// taken from the back, so the back is the oldest. When the front is full the
// array grows to twice its capacity plus 2 and the elements move to its end
// (frontOnly: all the new room is in front of them) or to its middle.
struct TsPointerQueue {
    bool frontOnly = false;
    bool ownsElements = true;
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint32_t start = 0;
    uint32_t **items = nullptr;
};

// An empty queue of capacity 3 with start 1.
void TsPointerQueueInit(TsPointerQueue *q, bool frontOnly, bool ownsElements);
// Adds a new copy of value at the front; returns the element.
uint32_t *TsPointerQueuePushFront(TsPointerQueue *q, uint32_t value);
// The oldest element, taken out of the queue (the caller frees it through
// gen_free_hook); null when the queue is empty.
uint32_t *TsPointerQueuePopBack(TsPointerQueue *q);
// The oldest element, left in place; null when empty.
uint32_t *TsPointerQueueBack(const TsPointerQueue *q);
// Shrinks the array to the largest of count, half the capacity and 3,
// placing the elements as growth does.
void TsPointerQueueCompact(TsPointerQueue *q);
// Frees the array, and the elements when the queue owns them.
void TsPointerQueueDestroy(TsPointerQueue *q);

// ---- Named-record list ------------------------------------------------------------------
struct TsNamedRecord {
    char *name;  // owned
    uint64_t value;
    int16_t index;  // -1 until someone numbers the record
    uint16_t flags;
    uint32_t extra;
};

enum : int32_t { TS_NAMED_RECORD_LIMIT = 500000 };

// Capacity 5 at the first add, doubling.
struct TsNamedRecordList {
    int32_t count = 0;
    int32_t capacity = 0;
    TsNamedRecord *records = nullptr;
};

// The new record (name copied), or null when the list already holds
// TS_NAMED_RECORD_LIMIT records.
TsNamedRecord *TsNamedRecordListAdd(TsNamedRecordList *list, const char *name, uint64_t value);
void TsNamedRecordListFree(TsNamedRecordList *list);

// ---- Configuration-description record ---------------------------------------------------
struct TsConfigDescEntry {
    char *name;   // owned, as the two texts after it
    char *label;
    char *help;
    uint8_t kind;
    uint32_t low;
    uint32_t high;
};

struct TsConfigDescValue {
    char *name;  // owned
    uint64_t value;
};

// Both lists grow by exactly one entry per add.
struct TsConfigDescription {
    uint32_t numEntries = 0;
    TsConfigDescEntry *entries = nullptr;
    uint32_t numValues = 0;
    TsConfigDescValue *values = nullptr;
};

// A fresh entry: null texts, kind 0, low and high 15.
TsConfigDescEntry *TsConfigDescriptionAddEntry(TsConfigDescription *d);
// The text is copied.
TsConfigDescValue *TsConfigDescriptionAddValue(TsConfigDescription *d, const char *name,
                                               uint64_t value);
void TsConfigDescriptionFree(TsConfigDescription *d);

// ---- Traced targets as JSON --------------------------------------------------------------
// One document for the process: {"traceables": [{"PID": pid,
// "TraceArchitecture": arch, "Name": name}, ...]}, made on the first add.
void TsTraceablesAdd(uint32_t pid, uint32_t arch, const char *name);
void TsTraceablesFree(void);
// The compact JSON text (the caller's, gen_free_hook), or null before the
// first add.
char *TsTraceablesText(void);

#endif  // OSTRIX_TRACESERV_TS_LISTS_H
