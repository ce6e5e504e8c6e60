// Entities remembered by id, and outgoing entity arrays reduced to what
// changed since they were last sent.
//
// A map owns a deep copy (a heap TCS_ENTITY) of every entity stored in it,
// keyed by the entity's id in TcsIdLess order. The map object belongs to its
// holder, which deletes it after TcsEntityMapDestroy. One program thread
// uses the maps; nothing is locked.
#ifndef OSTRIX_TCSERV_RECORDS_TCS_ENTITY_MAP_H
#define OSTRIX_TCSERV_RECORDS_TCS_ENTITY_MAP_H

#include <cstdint>

#include "base/gen_switch.h"
#include "tcserv/records/tcs_entity.h"
#include "tcserv/records/tcs_id.h"
#include "utility/ut_list.h"
#include "utility/ut_splay.h"

// On: the reduction forgets dead entities, so that a later entity with the
// same id counts as new instead of being diffed against the dead record.
GSWITCH_DECLARE(TCSFixDeathEntityLeak, 1);

typedef SplayMap<TCS_ID, TCS_ENTITY *, TcsIdOrder> TcsEntityMap;

// Lists of pointers to entities that stay with their owner; free the nodes
// with UTList::clearAndFree.
typedef UTListPayloadNode<TCS_ENTITY *> TcsEntityPtrNode;

// The stored entity (still the map's), or null.
TCS_ENTITY *TcsEntityMapLookup(TcsEntityMap *map, const TCS_ID &id);
// Applies a received entity: an unknown id is stored; an update is merged
// into the stored entity; a death or a different full entity replaces it; an
// equal full entity changes nothing. True when the map changed; *modified
// tells whether an entity already in the map was changed.
bool TcsEntityMapApply(TcsEntityMap *map, const TCS_ENTITY *entity, bool *modified);
// Destroys the stored entity and removes its key; true when it was there.
bool TcsEntityMapErase(TcsEntityMap *map, const TCS_ID &id);
// TcsEntityMapErase when there is a map.
void TcsEntityMapForget(TcsEntityMap *map, const TCS_ID &id);
// Destroys every stored entity and empties the map.
void TcsEntityMapDestroy(TcsEntityMap *map);
// A new map (operator new) with every entity of the array applied in order.
TcsEntityMap *TcsEntityMapFromArray(const TcsEntityArray *array);
// A new list (operator new) of pointers to the stored entities of type, in
// key order.
UTList *TcsEntityMapListByType(TcsEntityMap *map, int32_t type);
// Records the outgoing array in *holder's map (made on first use) and
// rewrites the array: an entity that can be sent as an update of the stored
// one becomes an update holding only its changed and new items; with prune,
// one that did not change at all leaves the array. Unknown entities and
// those that cannot be updates (parent changed, dead, an item gone) stay
// whole. The order of the remaining entities is not kept.
void TcsEntityMapReduce(TcsEntityMap **holder, TcsEntityArray *array, bool prune);
// The first listed entity whose id equals id, or null.
TCS_ENTITY *TcsEntityPtrListFind(const UTList *list, const TCS_ID &id);

#endif  // OSTRIX_TCSERV_RECORDS_TCS_ENTITY_MAP_H
