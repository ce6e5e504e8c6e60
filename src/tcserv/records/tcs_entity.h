// Entity records: what the server tells the debugger about one entity of the
// target, and counted arrays of them.
//
// A full entity (update and death false) describes every item; an item it
// lacks has its default. An update entity carries only what changed since
// the last record of its id. A death entity announces that the entity is
// gone. Items are named values of five kinds (bool, u32, string, TCS_ID,
// u64); within a kind a name occurs once (byte-for-byte comparison).
//
// Memory: every array (item arrays, entity storage, the pointer list of
// TcsEntityArrayFindByType) comes from gen_calloc_hook and goes back through
// gen_free_hook; names and string values are gen_strdup copies released with
// gen_free_hook. An entity owns its arrays, names and strings; copies are
// always deep, and nothing holds on to what a caller passes in. The record
// is a plain struct: copying it with = shares its arrays, so move entities
// between owners only with TcsEntityCopy / TcsEntityAssign.
//
// Capacity: a slot count of 0 with items present (a record read from a
// message, where slot counts do not travel) means the array holds exactly
// count slots; every operation that adds items or entities first sets such
// a capacity to the count. Item arrays grow 1, 2, 4, ...; entity storage 16,
// 32, .... Slots beyond the count hold a null name and a zero value (an empty
// entity for entity storage).
//
// One program thread uses entities; nothing is locked.
#ifndef OSTRIX_TCSERV_RECORDS_TCS_ENTITY_H
#define OSTRIX_TCSERV_RECORDS_TCS_ENTITY_H

#include <cstdint>

#include "tcserv/records/tcs_id.h"
#include "utility/ut_list.h"

struct TcsBoolItem {
    char *name;
    uint8_t value;
};
struct TcsU32Item {
    char *name;
    uint32_t value;
};
struct TcsStringItem {
    char *name;
    char *value;
};
struct TcsIdItem {
    char *name;
    TCS_ID value;
};
struct TcsU64Item {
    char *name;
    uint64_t value;
};

// The kinds come in this order in the record and on the wire: bool, u32,
// string, TCS_ID, u64.
class TCS_ENTITY {
public:
    TCS_ID tcs_id;
    TCS_ID parent_tcs_id;      // TCS_ID_INVALID for the top-level entity
    uint8_t update = 0;
    uint8_t death = 0;
    uint32_t num_bool_items = 0;
    uint32_t bool_item_slots = 0;
    TcsBoolItem *bool_items = nullptr;
    uint32_t num_uint32_items = 0;
    uint32_t uint32_item_slots = 0;
    TcsU32Item *uint32_items = nullptr;
    uint32_t num_string_items = 0;
    uint32_t string_item_slots = 0;
    TcsStringItem *string_items = nullptr;
    uint32_t num_tcs_id_items = 0;
    uint32_t tcs_id_item_slots = 0;
    TcsIdItem *tcs_id_items = nullptr;
    uint32_t num_uint64_items = 0;
    uint32_t uint64_item_slots = 0;
    TcsU64Item *uint64_items = nullptr;

    int32_t getType() const { return tcs_id.type; }
};

// ---- Life cycle ---------------------------------------------------------------

// A record with no items, every count and capacity 0, no arrays; whatever
// the record held before is not released.
void TcsEntityInit(TCS_ENTITY *entity, const TCS_ID &tcs_id, const TCS_ID &parent_tcs_id,
                   bool update, bool death);
void TcsEntityInitEmpty(TCS_ENTITY *entity);
// Makes dst (not yet holding anything) a deep copy of src, each array of
// exactly its count slots, none for a count of 0.
void TcsEntityCopy(TCS_ENTITY *dst, const TCS_ENTITY *src);
// dst releases its arrays and becomes a deep copy of src with src's
// capacities. dst and src are never the same record.
void TcsEntityAssign(TCS_ENTITY *dst, const TCS_ENTITY *src);
// Releases the five arrays with their names and strings and leaves an entity
// without items; the record itself belongs to its owner.
void TcsEntityDestroy(TCS_ENTITY *entity);

TCS_ID TcsEntityGetParent(const TCS_ENTITY *entity);
bool TcsEntityIsUpdate(const TCS_ENTITY *entity);
bool TcsEntityIsDeath(const TCS_ENTITY *entity);
uint32_t TcsEntityItemCount(const TCS_ENTITY *entity);

// Slot initialisers and releases, for the message readers: an item starts
// with a null name and a zero value; releasing frees the name (and a string
// value) and leaves the slot as initialised.
void TcsBoolItemInit(TcsBoolItem *item);
void TcsBoolItemFree(TcsBoolItem *item);
void TcsU32ItemInit(TcsU32Item *item);
void TcsU32ItemFree(TcsU32Item *item);
void TcsStringItemInit(TcsStringItem *item);
void TcsStringItemFree(TcsStringItem *item);
void TcsIdItemInit(TcsIdItem *item);
void TcsIdItemFree(TcsIdItem *item);
void TcsU64ItemInit(TcsU64Item *item);
void TcsU64ItemFree(TcsU64Item *item);

// ---- Items ------------------------------------------------------------------

// Sets the named item, or appends it; names and strings are copied (a null
// string is kept as null). Always true.
bool TcsEntitySetBool(TCS_ENTITY *entity, const char *name, bool value);
bool TcsEntitySetU32(TCS_ENTITY *entity, const char *name, uint32_t value);
bool TcsEntitySetString(TCS_ENTITY *entity, const char *name, const char *value);
bool TcsEntitySetTcsId(TCS_ENTITY *entity, const char *name, const TCS_ID &value);
bool TcsEntitySetU64(TCS_ENTITY *entity, const char *name, uint64_t value);

// True when the item exists; out (may be null) then receives its value.
// Absent, out receives if_update for an update entity and if_full otherwise.
// A reader of a received entity passes its current setting as if_update, so
// that an update lacking the item leaves the setting alone. The string
// finder hands out the entity's own string.
bool TcsEntityFindBool(const TCS_ENTITY *entity, const char *name, bool *out, bool if_update,
                       bool if_full);
bool TcsEntityFindU32(const TCS_ENTITY *entity, const char *name, uint32_t *out,
                      uint32_t if_update, uint32_t if_full);
bool TcsEntityFindString(const TCS_ENTITY *entity, const char *name, const char **out,
                         const char *if_update, const char *if_full);
bool TcsEntityFindTcsId(const TCS_ENTITY *entity, const char *name, TCS_ID *out,
                        const TCS_ID &if_update, const TCS_ID &if_full);
bool TcsEntityFindU64(const TCS_ENTITY *entity, const char *name, uint64_t *out,
                      uint64_t if_update, uint64_t if_full);

// ---- Combination and comparison -----------------------------------------------

// Takes src's parent and sets every item of src in dst (dst's other items
// and its flags stay). Different ids: warning, dst unchanged, false.
bool TcsEntityMerge(TCS_ENTITY *dst, const TCS_ENTITY *src);
// Same id, parent, death flag and item sets (the update flag is not
// compared; strings compare with null read as "").
bool TcsEntityEquals(const TCS_ENTITY *a, const TCS_ENTITY *b);
// diff, prepared by the caller as TcsEntityInit(new's id, new's parent,
// update true, death false), receives the changed and new items. False
// when new cannot be sent as an update of old: parents differ, either is
// dead, or new lacks an item of old.
bool TcsEntityDiff(TCS_ENTITY *diff, const TCS_ENTITY *old_entity,
                   const TCS_ENTITY *new_entity);
// Whether an entity of type owner may be an ancestor of one of type owned.
bool TcsEntityTypeOwns(int32_t owner, int32_t owned);

// ---- Entity arrays ----------------------------------------------------------

struct TcsEntityArray {
    uint32_t count;
    uint32_t entity_slots;     // 0 with count > 0 and storage: exactly count
    TCS_ENTITY *entities;
};

void TcsEntityArrayInit(TcsEntityArray *array);
// Destroys the entity in every slot and releases the storage; the array is
// left empty. Clear does the same.
void TcsEntityArrayDestroy(TcsEntityArray *array);
void TcsEntityArrayClear(TcsEntityArray *array);
// Makes dst (not yet holding anything) a deep copy of src.
void TcsEntityArrayCopy(TcsEntityArray *dst, const TcsEntityArray *src);
// Appends a deep copy; the caller keeps its entity.
void TcsEntityArrayAppend(TcsEntityArray *array, const TCS_ENTITY *entity);
uint32_t TcsEntityArrayCount(const TcsEntityArray *array);
uint32_t TcsEntityArrayCountType(const TcsEntityArray *array, int32_t type);
// The first entity whose id equals id, or null.
TCS_ENTITY *TcsEntityArrayFind(const TcsEntityArray *array, const TCS_ID &id);
// A new list of pointers to the entities of type, in array order, and its
// length in *count (may be null); null and 0 when there is none. The caller
// releases the list (gen_free_hook), not the entities; the pointers hold
// until the array changes.
TCS_ENTITY **TcsEntityArrayFindByType(const TcsEntityArray *array, int32_t type,
                                      uint32_t *count);
// Overwrites element pos with a deep copy; false for a position past the
// count or no entity.
bool TcsEntityArrayReplaceAt(TcsEntityArray *array, uint32_t pos, const TCS_ENTITY *entity);
// Removes element pos, moving the last element into its place; false for a
// position past the count.
bool TcsEntityArrayRemoveAt(TcsEntityArray *array, uint32_t pos);

// ---- Entity lists -------------------------------------------------------------
// Entities embedded in UTList nodes (made with operator new).

typedef UTListPayloadNode<TCS_ENTITY> TcsEntityListNode;
// Appends a node holding a deep copy of entity.
void TcsEntityListAppend(UTList *list, const TCS_ENTITY *entity);
// dst (empty) receives a node with a deep copy of each entity of src, in
// order; a null src gives an empty list.
UTList *TcsEntityListCopy(UTList *dst, const UTList *src);
// Destroys each node's entity, frees the nodes, and empties the list.
void TcsEntityListClear(UTList *list);

#endif  // OSTRIX_TCSERV_RECORDS_TCS_ENTITY_H
