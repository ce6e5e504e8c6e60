// Identifiers of target entities as the debugger sees them.
//
// A TCS_ID is a plain value: copied and passed by value, never allocated on
// its own. Every default-initialised id is TCS_ID_INVALID, which is also the
// parent of the top-level entity and the answer of the conversions below
// when there is no entity. Every id of type 0 equals TCS_ID_INVALID, whatever
// its other fields hold; only an id received with an unknown type can have
// type 0 and a non-zero number.
//
// The number counters, the uniquifier counter and the host-only permission
// are process-wide, unlocked: one program thread uses them.
//
// Warnings and errors go through the base library's message functions and
// never stop the process; each operation then returns its fallback value.
#ifndef OSTRIX_TCSERV_RECORDS_TCS_ID_H
#define OSTRIX_TCSERV_RECORDS_TCS_ID_H

#include <cstddef>
#include <cstdint>

#include "utility/ut_list.h"
#include "utility/ut_splay.h"

// Kinds of entity. Valid types are 1 to 10; 0, 11 and every value outside
// 0..11 are invalid.
typedef int32_t TCS_ENTITY_TYPE;
enum : int32_t {
    TCS_ENTITY_TYPE_INVALID = 0,
    TCS_ENTITY_TYPE_DEBUGGER = 1,
    TCS_ENTITY_TYPE_REMOTE = 2,
    TCS_ENTITY_TYPE_CLUSTER = 3,
    TCS_ENTITY_TYPE_BOARD = 4,
    TCS_ENTITY_TYPE_MEMORY = 5,
    TCS_ENTITY_TYPE_CPU = 6,
    TCS_ENTITY_TYPE_APPLICATION = 7,
    TCS_ENTITY_TYPE_ADDRESS_SPACE = 8,
    TCS_ENTITY_TYPE_THREAD = 9,
    TCS_ENTITY_TYPE_GROUP = 10,
    TCS_ENTITY_TYPE_MAX = 11,
};

struct TCS_ID {
    uint64_t num = 0;          // unique within one type
    int32_t type = TCS_ENTITY_TYPE_INVALID;
    int32_t uniquifier = 0;    // 0 for every thread id that stands for a pid
    uint8_t host_only = 0;     // meant for this side only; never sent

    int32_t getType() const { return type; }
    int32_t getUniquifier() const { return uniquifier; }
    // Whether host-only ids may be made (false unless TcsIdAllowHostOnly ran).
    static bool isHostOnlyFlagAllowed();
};

// Constant-initialised, so it holds before any code runs.
inline constexpr TCS_ID TCS_ID_INVALID{};

// ---- Construction and access ----------------------------------------------
// The constructors given host_only true while host-only ids are not allowed
// warn "Attempting to create a host only TCS_ID." and still set the flag.

TCS_ID TcsIdInit(void);
TCS_ID TcsIdMake(uint32_t num, int32_t type, int32_t uniquifier, bool host_only);
TCS_ID TcsIdMake64(uint64_t num, int32_t type, int32_t uniquifier, bool host_only);
// {next number of the type, type, 0, false}; numbers start at 1 per type and
// are never reused.
TCS_ID TcsIdNextForType(int32_t type);
// The id with the next value of the one uniquifier counter (first 1).
TCS_ID TcsIdMakeUnique(uint64_t num, int32_t type, bool host_only);
uint64_t TcsIdGetNumber(const TCS_ID &id);
bool TcsIdIsHostOnly(const TCS_ID &id);
void TcsIdAllowHostOnly(void);
// Sets the flag; allowed only after TcsIdAllowHostOnly (else an assertion
// ends the process).
void TcsIdSetHostOnly(TCS_ID *id);

// ---- Comparison -----------------------------------------------------------

bool TcsIdEquals(const TCS_ID &a, const TCS_ID &b);
bool TcsIdNotEquals(const TCS_ID &a, const TCS_ID &b);
// Strict total order: type (signed), number (unsigned), uniquifier (signed),
// host_only (false first). Ids of type 0 with different numbers are equal but
// ordered.
bool TcsIdLess(const TCS_ID &a, const TCS_ID &b);

// The order of the ordered containers keyed by TCS_ID.
struct TcsIdOrder {
    bool operator()(const TCS_ID &a, const TCS_ID &b) const { return TcsIdLess(a, b); }
};

// ---- Process ids ------------------------------------------------------------

uint32_t TcsNumberToPid(uint32_t num);
// {pid, thread, 0, false}.
TCS_ID TcsIdFromPid(uint32_t pid);
// The process a request designates: a thread id gives the low 32 bits of its
// number, TCS_ID_INVALID the pid field, anything else 0 with a warning.
uint32_t TcsIdToPid(uint32_t pid, const TCS_ID &tcs_id);
// The pid of a thread id whose uniquifier is 0; else 0 with a warning.
uint32_t TcsIdThreadToPid(const TCS_ID &tcs_id);
// The thread a request designates: a thread id as it is, TCS_ID_INVALID the
// thread of pid, anything else TCS_ID_INVALID with a warning.
TCS_ID TcsIdForRequest(uint32_t pid, const TCS_ID &tcs_id);

// ---- Log form -------------------------------------------------------------

// Room for the longest log form with its NUL.
enum : size_t { TCS_ID_LOG_TEXT_SIZE = 80 };
// The protocol log's form of the id into buffer (at least
// TCS_ID_LOG_TEXT_SIZE bytes): "(Root node/INVALID ENTITY)" for any id of
// type 0, else e.g. "(0x00000011, Thread, uniquifier: 3)" or
// "(0x00000002_00000007, CPU)". Returns buffer.
const char *TcsIdLogText(const TCS_ID &id, char *buffer, size_t size);
// The name of an entity type of 1-10 ("Debugger" ... "Group"), as the log
// form shows it; null for any other value.
const char *TcsEntityTypeName(int32_t type);

// ---- Wire form ------------------------------------------------------------
// Four u32 words: number low, number high, type, uniquifier. host_only never
// travels. The transport's codecs put and get the words.

void TcsIdWireInit(TCS_ID *id);
void TcsIdWireFree(TCS_ID *id);
// Reports the error "Attempting to send a TCS_ID with the host flag set."
// for a host-only id, and gives the words in any case.
void TcsIdToWords(const TCS_ID &id, uint32_t words[4]);
// A type word not below 11 (unsigned) warns "Invalid TCS_ENTITY type %d
// received." and becomes 0; host_only is always false.
TCS_ID TcsIdFromWords(const uint32_t words[4]);

// ---- Collections ----------------------------------------------------------

// Counted array; data holds count ids and belongs to the array. Its
// message functions (init, free, print, put, get) are generated with the
// interface's other records.
struct TcsIdArray {
    uint32_t count;
    TCS_ID *data;
};
// True when an element equals id; an empty (or null) array contains every id.
bool TcsIdArrayContains(const TcsIdArray *array, const TCS_ID &id);

// A list of ids: UTList nodes made with operator new, each owning its id.
struct TcsIdListNode : UTListNode {
    TCS_ID id;
};
typedef UTList TcsIdList;
void TcsIdListAppend(TcsIdList *list, const TCS_ID &id);
// empty_value when the list is empty, else whether a node's id equals id.
bool TcsIdListContains(const TcsIdList *list, const TCS_ID &id, bool empty_value);
// Unlinks and frees the first node equal to id; true when there was one.
bool TcsIdListRemove(TcsIdList *list, const TCS_ID &id);
void TcsIdListClear(TcsIdList *list);

typedef SplaySet<TCS_ID, TcsIdOrder> TcsIdSet;
bool TcsIdSetErase(TcsIdSet *set, const TCS_ID &id);
bool TcsIdSetContains(TcsIdSet *set, const TCS_ID &id);
// A new list (operator new; clear it with TcsIdListClear, then delete it)
// holding the set's ids in set order.
TcsIdList *TcsIdSetToList(const TcsIdSet *set);

#endif  // OSTRIX_TCSERV_RECORDS_TCS_ID_H
