// See tcs_entity_map.h.
#include "tcserv/records/tcs_entity_map.h"

#include "base/genexit.h"

namespace {

// Entities in the map are separate heap objects, so pointers to them do not depend on the caller's
// record or its array.
TCS_ENTITY *NewCopy(const TCS_ENTITY *entity)
{
    TCS_ENTITY *copy = new TCS_ENTITY;
    TcsEntityCopy(copy, entity);
    return copy;
}

// delete alone would free only the record: the item arrays, names and strings have to be released
// first.
void DeleteEntity(TCS_ENTITY *entity)
{
    TcsEntityDestroy(entity);
    delete entity;
}

} // namespace

TCS_ENTITY *TcsEntityMapLookup(TcsEntityMap *map, const TCS_ID &id)
{
    TcsEntityMap::Node *node = map->findOrNull(id);
    return node ? node->value : nullptr;
}

// Returns whether the record was taken in, while *modified tells a change to a known entity from a
// first insertion. A new id gives true and false, an identical full record false and false.
bool TcsEntityMapApply(TcsEntityMap *map, const TCS_ENTITY *entity, bool *modified)
{
    ASSERT(entity != nullptr, "tcs_entity != NULL", __FILE__, __LINE__, 0);
    ASSERT(modified != nullptr, "modified != NULL", __FILE__, __LINE__, 0);
    *modified = false;
    TCS_ENTITY *stored = TcsEntityMapLookup(map, entity->tcs_id);
    if (!stored) {
        map->insert(entity->tcs_id, NewCopy(entity));
        return true;
    }
    *modified = true;
    if (entity->update) {
        // Merging an update keeps the stored flags: an update that also says
        // death does not kill the stored entity.
        TcsEntityMerge(stored, entity);
        return true;
    }
    // A death record is applied even when it equals the stored one. The entity then stays in the
    // map, marked dead.
    if (!entity->death && TcsEntityEquals(entity, stored)) {
        *modified = false;
        return false;
    }
    TcsEntityAssign(stored, entity);
    return true;
}

bool TcsEntityMapErase(TcsEntityMap *map, const TCS_ID &id)
{
    if (map->find(id) == map->end())
        return false;
    // The search left the node at the root.
    DeleteEntity(map->root->value);
    map->eraseRoot();
    return true;
}

void TcsEntityMapForget(TcsEntityMap *map, const TCS_ID &id)
{
    if (map)
        TcsEntityMapErase(map, id);
}

void TcsEntityMapDestroy(TcsEntityMap *map)
{
    for (TcsEntityMap::Node *n = map->first(); n != map->end(); n = n->next)
        DeleteEntity(n->value);
    map->clear();
}

TcsEntityMap *TcsEntityMapFromArray(const TcsEntityArray *array)
{
    TcsEntityMap *map = new TcsEntityMap;
    for (uint32_t i = 0; i < array->count; ++i) {
        // TcsEntityMapApply insists on a non-null pointer, but the answer is not needed here.
        bool modified;
        TcsEntityMapApply(map, &array->entities[i], &modified);
    }
    return map;
}

// The nodes point at the map's own entities, so they hold only as long as those stay in the map.
UTList *TcsEntityMapListByType(TcsEntityMap *map, int32_t type)
{
    UTList *list = new UTList;
    for (TcsEntityMap::Node *n = map->first(); n != map->end(); n = n->next) {
        if (n->value->getType() == type) {
            TcsEntityPtrNode *node = new TcsEntityPtrNode;
            node->payload = n->value;
            list->append(node);
        }
    }
    return list;
}

void TcsEntityMapReduce(TcsEntityMap **holder, TcsEntityArray *array, bool prune)
{
    if (!*holder)
        *holder = new TcsEntityMap;
    TcsEntityMap *map = *holder;
    TcsIdSet drop;
    for (uint32_t i = 0; i < array->count; ++i) {
        const TCS_ENTITY *e = &array->entities[i];
        const TCS_ID id = e->tcs_id;
        const bool dead = e->death != 0;
        TCS_ENTITY *stored = TcsEntityMapLookup(map, id);
        if (stored) {
            TCS_ENTITY diff;
            TcsEntityInit(&diff, id, e->parent_tcs_id, true, false);
            // Compared while stored still has the old state. The full record is saved next, before
            // the array element may be replaced by the diff; otherwise the map would keep only the
            // changed items.
            const bool updates = TcsEntityDiff(&diff, stored, e);
            TcsEntityAssign(stored, e);
            if (updates) {
                // Only noted for now: TcsEntityArrayRemoveAt moves the last element into the gap,
                // and this loop would then skip it.
                if (prune && TcsEntityItemCount(&diff) == 0)
                    drop.insert(id);
                TcsEntityArrayReplaceAt(array, i, &diff);
            }
            // Needed on both paths: a failed diff may hold items, and a successful one was copied
            // into the array.
            TcsEntityDestroy(&diff);
        } else {
            map->insert(id, NewCopy(e));
        }
        if (dead && GSWITCH(TCSFixDeathEntityLeak))
            TcsEntityMapForget(map, id);
    }
    for (const TcsIdSet::Node *n = drop.first(); n != drop.end(); n = n->next) {
        // Positions are looked up afresh by id, since each removal may have moved another element.
        if (TCS_ENTITY *e = TcsEntityArrayFind(array, n->key))
            TcsEntityArrayRemoveAt(array, uint32_t(e - array->entities));
    }
}

TCS_ENTITY *TcsEntityPtrListFind(const UTList *list, const TCS_ID &id)
{
    for (UTListNode *n = list->head; n; n = n->next) {
        TCS_ENTITY *entity = static_cast<TcsEntityPtrNode *>(n)->payload;
        if (TcsIdEquals(entity->tcs_id, id))
            return entity;
    }
    return nullptr;
}
