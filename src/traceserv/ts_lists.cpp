// The trace-server link's small containers and its traceables document.
#include "traceserv/ts_lists.h"

#include <algorithm>
#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/genstrbuf.h"
#include "utility/ut_json.h"

// ---- Pointer queue ----------------------------------------------------------------------

namespace {

// Moves the elements into a new array of capacity slots. A front-only
// queue puts them at the end, so that every new slot lies in front of
// them; a queue that also gives room behind them centres them.
void Reshape(TsPointerQueue *q, uint32_t capacity)
{
    // capacity must be at least q->count, or the unsigned subtraction below wraps. Growth passes
    // more than the old capacity, and TsPointerQueueCompact takes a maximum that includes count.
    auto **items = static_cast<uint32_t **>(gen_calloc_hook(capacity, sizeof(uint32_t *)));
    // A new queue is full in front after one push (start 1 becomes 0), so the second push grows it
    // from 3 slots to 8. The one element then lands at 7 when front-only, or at (8 - 1) / 2 = 3
    // when centred.
    uint32_t start = q->frontOnly ? capacity - q->count : (capacity - q->count) / 2;
    if (q->count)
        memcpy(items + start, q->items + q->start, q->count * sizeof(uint32_t *));
    gen_free_hook(q->items);
    q->items = items;
    q->capacity = capacity;
    q->start = start;
}

}  // namespace

// Overwrites *q without releasing anything, so a queue that still holds an array must go through
// TsPointerQueueDestroy first.
void TsPointerQueueInit(TsPointerQueue *q, bool frontOnly, bool ownsElements)
{
    *q = TsPointerQueue();
    q->frontOnly = frontOnly;
    q->ownsElements = ownsElements;
    q->capacity = 3;
    q->start = 1;
    q->items = static_cast<uint32_t **>(gen_calloc_hook(q->capacity, sizeof(uint32_t *)));
}

uint32_t *TsPointerQueuePushFront(TsPointerQueue *q, uint32_t value)
{
    // A default-made or destroyed queue has no array yet and gets one here. The flags go in by
    // value, so they survive the reset of *q inside the init.
    if (!q->items)
        TsPointerQueueInit(q, q->frontOnly, q->ownsElements);
    // Only room in front counts: slots freed behind the elements by popping are not reused until
    // the array is reshaped.
    if (q->start == 0) {
        // Both sizes stay far below 2^32 slots: the allocator gives up first.
        Reshape(q, q->capacity * 2 + 2);
    }
    auto *element = static_cast<uint32_t *>(gen_calloc_hook(1, sizeof(uint32_t)));
    *element = value;
    q->items[--q->start] = element;
    ++q->count;
    return element;
}

uint32_t *TsPointerQueueBack(const TsPointerQueue *q)
{
    return q->count ? q->items[q->start + q->count - 1] : nullptr;
}

uint32_t *TsPointerQueuePopBack(TsPointerQueue *q)
{
    // The count drops but start stays, so the next oldest element becomes the back. The caller
    // owns the result even when ownsElements is set, because the destroy loop no longer reaches
    // it.
    uint32_t *element = TsPointerQueueBack(q);
    if (element)
        q->items[q->start + --q->count] = nullptr;
    return element;
}

void TsPointerQueueCompact(TsPointerQueue *q)
{
    if (!q->items)
        return;
    // With 5 elements in 18 slots a first call gives 9 and a second 5. The array is then full with
    // start 0, so the next push grows it again.
    uint32_t capacity = std::max({q->count, q->capacity / 2, 3u});
    if (capacity != q->capacity)
        Reshape(q, capacity);
}

void TsPointerQueueDestroy(TsPointerQueue *q)
{
    // Without ownership the 4-byte blocks outlive the queue, and whoever kept their pointers has
    // to free them.
    if (q->ownsElements)
        for (uint32_t i = 0; i < q->count; ++i)
            gen_free_hook(q->items[q->start + i]);
    gen_free_hook(q->items);
    bool frontOnly = q->frontOnly;
    bool owns = q->ownsElements;
    *q = TsPointerQueue();
    // The mode outlives the contents, so a later push starts a queue of the same kind.
    q->frontOnly = frontOnly;
    q->ownsElements = owns;
}

// ---- Named-record list ------------------------------------------------------------------

TsNamedRecord *TsNamedRecordListAdd(TsNamedRecordList *list, const char *name, uint64_t value)
{
    // The limit also bounds the doubling: 5, 10, 20 and so on up to 655360, far inside int32_t.
    if (list->count >= TS_NAMED_RECORD_LIMIT)
        return nullptr;
    if (list->count == list->capacity) {
        int32_t grown = list->capacity ? list->capacity * 2 : 5;
        // Growing may move the array, so a record pointer from an earlier add is good only until
        // the next add.
        list->records = static_cast<TsNamedRecord *>(
            gen_realloc_array(list->records, grown, sizeof(TsNamedRecord)));
        list->capacity = grown;
    }
    TsNamedRecord *r = &list->records[list->count++];
    *r = {gen_strdup(name), value, -1, 0, 0};
    return r;
}

void TsNamedRecordListFree(TsNamedRecordList *list)
{
    for (int32_t i = 0; i < list->count; ++i)
        gen_free_hook(list->records[i].name);
    gen_free_hook(list->records);
    *list = TsNamedRecordList();
}

// ---- Configuration-description record ---------------------------------------------------

TsConfigDescEntry *TsConfigDescriptionAddEntry(TsConfigDescription *d)
{
    // This reallocates on each add, so entry pointers returned earlier must not be kept across it.
    d->entries = static_cast<TsConfigDescEntry *>(
        gen_realloc_array(d->entries, d->numEntries + 1, sizeof(TsConfigDescEntry)));
    // The caller fills in the three texts. They must come from the allocation hooks, since
    // TsConfigDescriptionFree releases them there.
    TsConfigDescEntry *e = &d->entries[d->numEntries++];
    *e = {nullptr, nullptr, nullptr, 0, 15, 15};
    return e;
}

TsConfigDescValue *TsConfigDescriptionAddValue(TsConfigDescription *d, const char *name,
                                               uint64_t value)
{
    d->values = static_cast<TsConfigDescValue *>(
        gen_realloc_array(d->values, d->numValues + 1, sizeof(TsConfigDescValue)));
    TsConfigDescValue *v = &d->values[d->numValues++];
    *v = {gen_strdup(name), value};
    return v;
}

void TsConfigDescriptionFree(TsConfigDescription *d)
{
    for (uint32_t i = 0; i < d->numEntries; ++i) {
        gen_free_hook(d->entries[i].name);
        gen_free_hook(d->entries[i].label);
        gen_free_hook(d->entries[i].help);
    }
    for (uint32_t i = 0; i < d->numValues; ++i)
        gen_free_hook(d->values[i].name);
    gen_free_hook(d->entries);
    gen_free_hook(d->values);
    *d = TsConfigDescription();
}

// ---- Traced targets as JSON --------------------------------------------------------------

namespace {

JsonValue *traceables = nullptr;

}  // namespace

void TsTraceablesAdd(uint32_t pid, uint32_t arch, const char *name)
{
    JsonValue *list = nullptr;
    if (!traceables) {
        traceables = JsonNewObject();
        JsonObjectAdd(traceables, "traceables", JsonNewArray());
    }
    JsonObjectGet(traceables, "traceables", &list);
    JsonValue *entry = JsonNewObject();
    JsonObjectAddUInt32(entry, "PID", pid);
    JsonObjectAddUInt32(entry, "TraceArchitecture", arch);
    JsonObjectAddString(entry, "Name", name);
    // An appended entry belongs to the array; a refused one still belongs to this function.
    if (!JsonArrayAppend(list, entry))
        JsonFree(entry);
}

void TsTraceablesFree(void)
{
    JsonFree(traceables);
    // Null makes TsTraceablesText return null again and lets the next add build a new document.
    traceables = nullptr;
}

char *TsTraceablesText(void)
{
    if (!traceables)
        return nullptr;
    StringBuffer text;
    JsonWriteCompact(&text, traceables);
    return text.release(false);
}
