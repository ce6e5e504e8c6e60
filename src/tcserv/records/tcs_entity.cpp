// See tcs_entity.h.
#include "tcserv/records/tcs_entity.h"

#include <cstring>
#include <functional>
#include <type_traits>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genstr.h"

namespace {

// One item kind of the record: its count, capacity and array, and the text
// of the assertion that guards its capacity.
template <typename Item>
struct Kind {
    // Pointers to members let a single template body work on whichever of the record's field
    // groups a Kind names. For instance, e->*kU32.count is e->num_uint32_items.
    uint32_t TCS_ENTITY::*count;
    uint32_t TCS_ENTITY::*slots;
    Item *TCS_ENTITY::*items;
    // SetItem hands this text to ASSERT, so a failure names the fields of the kind concerned
    // rather than the template's locals.
    const char *overflow;
};

constexpr Kind<TcsBoolItem> kBool = {&TCS_ENTITY::num_bool_items, &TCS_ENTITY::bool_item_slots,
                                     &TCS_ENTITY::bool_items,
                                     "(num_bool_items > bool_item_slots) == false"};
constexpr Kind<TcsU32Item> kU32 = {&TCS_ENTITY::num_uint32_items, &TCS_ENTITY::uint32_item_slots,
                                   &TCS_ENTITY::uint32_items,
                                   "(num_uint32_items > uint32_item_slots) == false"};
constexpr Kind<TcsStringItem> kString = {
    &TCS_ENTITY::num_string_items, &TCS_ENTITY::string_item_slots, &TCS_ENTITY::string_items,
    "(num_string_items > string_item_slots) == false"};
constexpr Kind<TcsIdItem> kTcsId = {&TCS_ENTITY::num_tcs_id_items, &TCS_ENTITY::tcs_id_item_slots,
                                    &TCS_ENTITY::tcs_id_items,
                                    "(num_tcs_id_items > tcs_id_item_slots) == false"};
constexpr Kind<TcsU64Item> kU64 = {&TCS_ENTITY::num_uint64_items, &TCS_ENTITY::uint64_item_slots,
                                   &TCS_ENTITY::uint64_items,
                                   "(num_uint64_items > uint64_item_slots) == false"};

// Every kind, in the order in which merges and diffs take them.
template <typename F>
void ForEachKind(F f)
{
    // Each constant has its own Kind type, so f has to be a generic callable such as a lambda
    // taking const auto &. The u64 kind comes third here, although it stands last in the record.
    f(kBool);
    f(kU32);
    f(kU64);
    f(kString);
    f(kTcsId);
}

bool NamesEqual(const char *a, const char *b)
{
    return gen_strcmp(a, b) == 0;
}

// Value handling per item type: the string item owns its value, the others
// hold plain values.
template <typename Item, typename V>
void StoreValue(Item &item, V value)
{
    // The branch is picked at compile time, because gen_strdup and gen_free_hook only make sense
    // for the string item's pointer value.
    if constexpr (std::is_same_v<Item, TcsStringItem>) {
        // Copied before the old value goes: value may be the old value itself.
        char *copy = gen_strdup(value);
        gen_free_hook(item.value);
        item.value = copy;
    } else if constexpr (std::is_same_v<Item, TcsBoolItem>) {
        // Any nonzero input is stored as 1, so two true values set through here compare equal byte
        // for byte.
        item.value = value ? 1 : 0;
    } else {
        item.value = value;
    }
}

// General case for the plain numbers. The two non-template overloads below win over it for
// strings, whose text counts rather than their address, and for ids, which have their own
// comparison.
template <typename Item>
bool ValuesEqual(const Item &a, const Item &b)
{
    return a.value == b.value;
}
bool ValuesEqual(const TcsStringItem &a, const TcsStringItem &b)
{
    return gen_strcmp(a.value, b.value) == 0;
}
bool ValuesEqual(const TcsIdItem &a, const TcsIdItem &b)
{
    return TcsIdEquals(a.value, b.value);
}

// The slot is reset after the release, so no freed pointer stays behind in it. DestroyKind also
// passes slots beyond the count, so gen_free_hook gets called with null names.
template <typename Item>
void FreeItem(Item &item)
{
    gen_free_hook(item.name);
    item = Item{};
}
// Being a non-template, this overload is preferred for string items. With the template above, the
// value string would be dropped without being released.
void FreeItem(TcsStringItem &item)
{
    gen_free_hook(item.name);
    gen_free_hook(item.value);
    item = TcsStringItem{};
}

// Writes over dst without releasing anything, so dst must be a fresh slot. The plain value is
// assigned, while the name gets its own allocation that dst then owns.
template <typename Item>
void CopyItem(Item &dst, const Item &src)
{
    dst.name = gen_strdup(src.name);
    dst.value = src.value;
}
void CopyItem(TcsStringItem &dst, const TcsStringItem &src)
{
    dst.name = gen_strdup(src.name);
    dst.value = gen_strdup(src.value);
}

uint32_t Max(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

// The slots come zeroed, that is with a null name and a zero value. SetItem and DestroyKind both
// count on this for slots that were never filled.
template <typename Item>
Item *AllocItems(uint32_t n)
{
    return static_cast<Item *>(gen_calloc_hook(n, sizeof(Item)));
}

// The slots an array really holds: its capacity, or its count for a record
// read from a message.
template <typename Item>
uint32_t HeldSlots(const TCS_ENTITY *e, const Kind<Item> &k)
{
    // A record with count 3 and slots 4 holds 4; one read from a message with count 3 and slots 0
    // holds 3. Without an array the answer is 0, whatever the count says.
    return e->*k.items ? Max(e->*k.count, e->*k.slots) : 0;
}

template <typename Item>
void DestroyKind(TCS_ENTITY *e, const Kind<Item> &k)
{
    Item *items = e->*k.items;
    // Taken before the fields are cleared below, since it is worked out from them.
    uint32_t held = HeldSlots(e, k);
    for (uint32_t i = 0; i < held; ++i)
        FreeItem(items[i]);
    gen_free_hook(items);
    // Clearing all three fields leaves the kind as in a new record: a second destroy finds nothing
    // to free, and a later SetItem starts with a new array.
    e->*k.items = nullptr;
    e->*k.count = 0;
    e->*k.slots = 0;
}

// dst holds no array of the kind; it gets capacity slots and src's items.
template <typename Item>
void CopyKind(TCS_ENTITY *dst, const TCS_ENTITY *src, const Kind<Item> &k, uint32_t capacity)
{
    // A count without an array has nothing to copy.
    uint32_t count = src->*k.items ? src->*k.count : 0;
    // The capacity is never below the number of items to be copied. For a source with count 3 and
    // slots 4, TcsEntityCopy asks for 3 and TcsEntityAssign for 4, so only the latter keeps the
    // spare slot.
    capacity = Max(capacity, count);
    dst->*k.count = count;
    dst->*k.slots = capacity;
    // A capacity of 0 must leave a null pointer: SetItem allocates the first slot only when there
    // is no array, and doubling a capacity of 0 would get it nowhere.
    dst->*k.items = capacity ? AllocItems<Item>(capacity) : nullptr;
    for (uint32_t i = 0; i < count; ++i)
        CopyItem((dst->*k.items)[i], (src->*k.items)[i]);
}

// Linear search that returns the entity's own slot, so SetItem can write through the result. With
// a count of 0 the loop ends before the array pointer is read, which makes a null array fine for
// an empty kind.
template <typename Item>
Item *FindItem(const TCS_ENTITY *e, const Kind<Item> &k, const char *name)
{
    Item *items = e->*k.items;
    uint32_t count = e->*k.count;
    for (uint32_t i = 0; i < count; ++i) {
        if (NamesEqual(items[i].name, name))
            return &items[i];
    }
    return nullptr;
}

// Overwrites the named item or appends a new one, which is what keeps a name unique within its
// kind. The value parameter is a copy, so an id or number read from this same entity stays good
// when the array moves.
template <typename Item, typename V>
bool SetItem(TCS_ENTITY *e, const Kind<Item> &k, const char *name, V value)
{
    // These are references to the record's own fields: the assignments below change the entity,
    // and FindItem sees them too.
    uint32_t &count = e->*k.count;
    uint32_t &slots = e->*k.slots;
    Item *&items = e->*k.items;
    // With count 3 and slots 0, the growth test below would not match and the assertion would fail
    // on append. Setting slots to 3 makes the array count as full, so it grows to 6.
    if (slots == 0 && count > 0 && items)
        slots = count;
    // An existing item keeps its name and position; only the value changes, and neither count nor
    // capacity is touched.
    if (Item *item = FindItem(e, k, name)) {
        StoreValue(*item, value);
        return true;
    }
    if (!items) {
        items = AllocItems<Item>(1);
        slots = 1;
    } else if (count == slots) {
        // Items move over whole: their names and strings stay theirs.
        Item *grown = AllocItems<Item>(uint64_t(slots) * 2);
        // Going from 2 slots to 4 copies the bytes of two items and leaves slots 2 and 3 zeroed.
        // Only the old array is then freed; running FreeItem on its items would release names that
        // the new array now uses.
        std::memcpy(static_cast<void *>(grown), items, sizeof(Item) * count);
        gen_free_hook(items);
        items = grown;
        slots *= 2;
    }
    // The slot at index count is written next, so count must be strictly below the capacity. This
    // is checked after any growth.
    ASSERT(!(count > slots) && count < slots, k.overflow, __FILE__, __LINE__, 0);
    Item &slot = items[count];
    slot.name = gen_strdup(name);
    // StoreValue releases the slot's former string first. In an unused slot that pointer is null,
    // so there is no old string to lose.
    StoreValue(slot, value);
    ++count;
    return true;
}

// The result tells whether the item exists, even when out is null. For strings, *out is the
// pointer held by the item, so it lasts only until that item is changed or released.
template <typename Item, typename V>
bool FindValue(const TCS_ENTITY *e, const Kind<Item> &k, const char *name, V *out, V if_update,
               V if_full)
{
    if (const Item *item = FindItem(e, k, name)) {
        if (out)
            *out = item->value;
        return true;
    }
    if (out)
        *out = e->update ? if_update : if_full;
    return false;
}

// Item order does not matter: {x=1, y=2} equals {y=2, x=1}. Equal counts plus a match for each
// item of a are enough because names are unique within a kind; no second pass over b is needed.
template <typename Item>
bool KindEquals(const TCS_ENTITY *a, const TCS_ENTITY *b, const Kind<Item> &k)
{
    if (a->*k.count != b->*k.count)
        return false;
    for (uint32_t i = 0; i < a->*k.count; ++i) {
        const Item &item = (a->*k.items)[i];
        const Item *other = FindItem(b, k, item.name);
        if (!other || !ValuesEqual(item, *other))
            return false;
    }
    return true;
}

// The changed and new items of one kind into diff; false when new lacks an
// item of old.
template <typename Item>
bool DiffKind(TCS_ENTITY *diff, const TCS_ENTITY *o, const TCS_ENTITY *n, const Kind<Item> &k)
{
    // First pass: items known to both sides, kept only if their value changed. Old {a=1, b=2}
    // against new {a=1, b=3, c=4} puts b=3 into diff here, and the second pass adds c=4.
    for (uint32_t i = 0; i < o->*k.count; ++i) {
        const Item &old_item = (o->*k.items)[i];
        const Item *new_item = FindItem(n, k, old_item.name);
        // An update can only set items, not take them away, so a missing one rules out a diff.
        // Items stored in diff before this point stay there, and the caller still has to destroy
        // it.
        if (!new_item)
            return false;
        if (!ValuesEqual(old_item, *new_item))
            SetItem(diff, k, new_item->name, new_item->value);
    }
    for (uint32_t i = 0; i < n->*k.count; ++i) {
        const Item &new_item = (n->*k.items)[i];
        // Items found in old were dealt with by the first pass, so only names new to the record
        // are added.
        if (!FindItem(o, k, new_item.name))
            SetItem(diff, k, new_item.name, new_item.value);
    }
    return true;
}

// Both bounds are exclusive: the INVALID and MAX markers themselves are not valid types.
bool ValidType(int32_t type)
{
    return type > TCS_ENTITY_TYPE_INVALID && type < TCS_ENTITY_TYPE_MAX;
}

} // namespace

// ---- Life cycle -----------------------------------------------------------

void TcsEntityInit(TCS_ENTITY *entity, const TCS_ID &tcs_id, const TCS_ID &parent_tcs_id,
                   bool update, bool death)
{
    *entity = TCS_ENTITY{};
    entity->tcs_id = tcs_id;
    entity->parent_tcs_id = parent_tcs_id;
    entity->update = update ? 1 : 0;
    entity->death = death ? 1 : 0;
}

void TcsEntityInitEmpty(TCS_ENTITY *entity)
{
    TcsEntityInit(entity, TCS_ID_INVALID, TCS_ID_INVALID, false, false);
}

void TcsEntityCopy(TCS_ENTITY *dst, const TCS_ENTITY *src)
{
    // Flags go in as false and are then copied as bytes, so a flag byte other than 0 or 1 reaches
    // dst unchanged instead of being turned into 1.
    TcsEntityInit(dst, src->tcs_id, src->parent_tcs_id, false, false);
    dst->update = src->update;
    dst->death = src->death;
    ForEachKind([&](const auto &k) { CopyKind(dst, src, k, src->*k.count); });
}

void TcsEntityAssign(TCS_ENTITY *dst, const TCS_ENTITY *src)
{
    // Without this test, destroying dst would release the very items that are about to be copied.
    if (dst == src)
        return;
    // The arrays must go before CopyKind runs, since it overwrites the pointers without releasing
    // them. dst therefore has to be an initialised entity, and src must not share arrays with it.
    TcsEntityDestroy(dst);
    dst->tcs_id = src->tcs_id;
    dst->parent_tcs_id = src->parent_tcs_id;
    dst->update = src->update;
    dst->death = src->death;
    ForEachKind([&](const auto &k) { CopyKind(dst, src, k, HeldSlots(src, k)); });
}

// Ids and flags are left as they were; only the item fields are reset. Callers that need a blank
// record use TcsEntityInitEmpty.
void TcsEntityDestroy(TCS_ENTITY *entity)
{
    ForEachKind([&](const auto &k) { DestroyKind(entity, k); });
}

TCS_ID TcsEntityGetParent(const TCS_ENTITY *entity)
{
    return entity->parent_tcs_id;
}

bool TcsEntityIsUpdate(const TCS_ENTITY *entity)
{
    return entity->update != 0;
}

bool TcsEntityIsDeath(const TCS_ENTITY *entity)
{
    return entity->death != 0;
}

// Counts items, not spare slots. TcsEntityMapReduce relies on a result of 0 to recognise an update
// that changes nothing.
uint32_t TcsEntityItemCount(const TCS_ENTITY *entity)
{
    return entity->num_bool_items + entity->num_uint32_items + entity->num_string_items +
           entity->num_tcs_id_items + entity->num_uint64_items;
}

void TcsBoolItemInit(TcsBoolItem *item)
{
    *item = TcsBoolItem{};
}
void TcsBoolItemFree(TcsBoolItem *item)
{
    FreeItem(*item);
}
void TcsU32ItemInit(TcsU32Item *item)
{
    *item = TcsU32Item{};
}
void TcsU32ItemFree(TcsU32Item *item)
{
    FreeItem(*item);
}
void TcsStringItemInit(TcsStringItem *item)
{
    *item = TcsStringItem{};
}
void TcsStringItemFree(TcsStringItem *item)
{
    // Resolves to the string overload of FreeItem, so the value string is released along with the
    // name.
    FreeItem(*item);
}
void TcsIdItemInit(TcsIdItem *item)
{
    *item = TcsIdItem{};
}
void TcsIdItemFree(TcsIdItem *item)
{
    FreeItem(*item);
}
void TcsU64ItemInit(TcsU64Item *item)
{
    *item = TcsU64Item{};
}
void TcsU64ItemFree(TcsU64Item *item)
{
    FreeItem(*item);
}

// ---- Items ----------------------------------------------------------------

bool TcsEntitySetBool(TCS_ENTITY *entity, const char *name, bool value)
{
    return SetItem(entity, kBool, name, value);
}

bool TcsEntitySetU32(TCS_ENTITY *entity, const char *name, uint32_t value)
{
    return SetItem(entity, kU32, name, value);
}

bool TcsEntitySetString(TCS_ENTITY *entity, const char *name, const char *value)
{
    return SetItem(entity, kString, name, value);
}

bool TcsEntitySetTcsId(TCS_ENTITY *entity, const char *name, const TCS_ID &value)
{
    return SetItem(entity, kTcsId, name, value);
}

bool TcsEntitySetU64(TCS_ENTITY *entity, const char *name, uint64_t value)
{
    return SetItem(entity, kU64, name, value);
}

bool TcsEntityFindBool(const TCS_ENTITY *entity, const char *name, bool *out, bool if_update,
                       bool if_full)
{
    uint8_t value = 0;
    // The item stores a byte, so the lookup goes through a local byte and is converted to bool
    // afterwards. The template arguments are spelled out because V could not be deduced from a mix
    // of uint8_t pointer and bool defaults.
    bool found = FindValue<TcsBoolItem, uint8_t>(entity, kBool, name, out ? &value : nullptr,
                                                 if_update, if_full);
    if (out)
        *out = value != 0;
    return found;
}

bool TcsEntityFindU32(const TCS_ENTITY *entity, const char *name, uint32_t *out,
                      uint32_t if_update, uint32_t if_full)
{
    return FindValue(entity, kU32, name, out, if_update, if_full);
}

bool TcsEntityFindString(const TCS_ENTITY *entity, const char *name, const char **out,
                         const char *if_update, const char *if_full)
{
    return FindValue(entity, kString, name, out, if_update, if_full);
}

bool TcsEntityFindTcsId(const TCS_ENTITY *entity, const char *name, TCS_ID *out,
                        const TCS_ID &if_update, const TCS_ID &if_full)
{
    return FindValue(entity, kTcsId, name, out, if_update, if_full);
}

bool TcsEntityFindU64(const TCS_ENTITY *entity, const char *name, uint64_t *out,
                      uint64_t if_update, uint64_t if_full)
{
    return FindValue(entity, kU64, name, out, if_update, if_full);
}

// ---- Combination and comparison -------------------------------------------

bool TcsEntityMerge(TCS_ENTITY *dst, const TCS_ENTITY *src)
{
    // Checked before anything is written, so a mismatch leaves the parent and the items of dst
    // untouched.
    if (TcsIdNotEquals(dst->tcs_id, src->tcs_id)) {
        gen_warning("%s", "Entity id mismatch when merging from one entity into another.");
        return false;
    }
    // The parent is taken over even when src carries no items, so a merge can also move the entity
    // under another parent.
    dst->parent_tcs_id = src->parent_tcs_id;
    ForEachKind([&](const auto &k) {
        // By index: merging an entity into itself leaves its arrays as they are.
        for (uint32_t i = 0; i < src->*k.count; ++i)
            SetItem(dst, k, (src->*k.items)[i].name, (src->*k.items)[i].value);
    });
    return true;
}

bool TcsEntityEquals(const TCS_ENTITY *a, const TCS_ENTITY *b)
{
    if (TcsIdNotEquals(a->tcs_id, b->tcs_id) || TcsIdNotEquals(a->parent_tcs_id, b->parent_tcs_id))
        return false;
    // Compared as truth values: death bytes of 1 and 2 both mean dead and count as equal.
    if ((a->death != 0) != (b->death != 0))
        return false;
    bool equal = true;
    // ForEachKind has no early exit; once one kind differs, the short-circuit skips the comparison
    // for the remaining ones.
    ForEachKind([&](const auto &k) { equal = equal && KindEquals(a, b, k); });
    return equal;
}

bool TcsEntityDiff(TCS_ENTITY *diff, const TCS_ENTITY *old_entity, const TCS_ENTITY *new_entity)
{
    ASSERT(old_entity && new_entity, "old_entity && new_entity", __FILE__, __LINE__, 0);
    // Ids are not compared, so the caller must pass two records of the same entity, as
    // TcsEntityMapReduce does by looking the old one up by id.
    if (TcsIdNotEquals(old_entity->parent_tcs_id, new_entity->parent_tcs_id))
        return false;
    if (old_entity->death || new_entity->death)
        return false;
    bool ok = true;
    // After the first kind that fails, later kinds are skipped. diff may then be partly filled and
    // must not be used as an update, only destroyed.
    ForEachKind([&](const auto &k) { ok = ok && DiffKind(diff, old_entity, new_entity, k); });
    return ok;
}

bool TcsEntityTypeOwns(int32_t owner, int32_t owned)
{
    if (!ValidType(owner) || !ValidType(owned)) {
        gen_warning("%s",
                    "Attempting to determine TCS_ENTITY_TYPE ownership of an invalid type.\n");
        return false;
    }
    // The order of these tests matters. Types up to REMOTE may own a group, and this has to be
    // settled before the later test that denies groups to other owners.
    if (owner <= TCS_ENTITY_TYPE_REMOTE && owned == TCS_ENTITY_TYPE_GROUP)
        return true;
    // A group may own any valid type, another group included.
    if (owner == TCS_ENTITY_TYPE_GROUP)
        return true;
    if (owned == TCS_ENTITY_TYPE_GROUP)
        return false;
    // Between types other than groups, the smaller number owns the larger one, so such a type does
    // not own itself.
    return owner < owned;
}

// ---- Entity arrays --------------------------------------------------------

namespace {

// Zeroed memory is not relied on for an empty entity: each slot is initialised so that its ids are
// TCS_ID_INVALID. TcsEntityAssign and TcsEntityDestroy can then be used on any slot.
TCS_ENTITY *AllocEntities(uint32_t n)
{
    TCS_ENTITY *storage = static_cast<TCS_ENTITY *>(gen_calloc_hook(n, sizeof(TCS_ENTITY)));
    for (uint32_t i = 0; i < n; ++i)
        TcsEntityInitEmpty(&storage[i]);
    return storage;
}

// The entity counterpart of HeldSlots: count 5 with entity_slots 0 gives 5, count 5 with
// entity_slots 16 gives 16.
uint32_t HeldEntities(const TcsEntityArray *array)
{
    return array->entities ? Max(array->count, array->entity_slots) : 0;
}

// Needed before the count or the storage changes. With count 5 and entity_slots 0, an append would
// neither match the growth test nor pass the assertion.
void SettleCapacity(TcsEntityArray *array)
{
    if (array->entity_slots == 0 && array->count > 0 && array->entities)
        array->entity_slots = array->count;
}

} // namespace

void TcsEntityArrayInit(TcsEntityArray *array)
{
    array->count = 0;
    array->entity_slots = 0;
    array->entities = nullptr;
}

void TcsEntityArrayDestroy(TcsEntityArray *array)
{
    uint32_t held = HeldEntities(array);
    // Covers spare slots as well as counted ones; destroying an empty entity just finds no arrays.
    for (uint32_t i = 0; i < held; ++i)
        TcsEntityDestroy(&array->entities[i]);
    gen_free_hook(array->entities);
    // Left empty rather than dangling, should the record be used again.
    TcsEntityArrayInit(array);
}

void TcsEntityArrayClear(TcsEntityArray *array)
{
    TcsEntityArrayDestroy(array);
}

void TcsEntityArrayCopy(TcsEntityArray *dst, const TcsEntityArray *src)
{
    dst->count = src->count;
    // The copy keeps the source's capacity, spare slots included. A source read from a message
    // with count 5 and entity_slots 0 gives a copy with 5 slots.
    dst->entity_slots = HeldEntities(src);
    dst->entities = dst->entity_slots ? AllocEntities(dst->entity_slots) : nullptr;
    for (uint32_t i = 0; i < src->count; ++i)
        TcsEntityAssign(&dst->entities[i], &src->entities[i]);
}

void TcsEntityArrayAppend(TcsEntityArray *array, const TCS_ENTITY *entity)
{
    SettleCapacity(array);
    // An element of the array itself must survive the storage moving.
    TCS_ENTITY own_copy;
    const TCS_ENTITY *inside = nullptr;
    // std::less and std::less_equal give a total order even for pointers into unrelated objects,
    // where the built-in operators promise none. The range covers the held slots, not just the
    // counted ones.
    if (array->entities && std::less_equal<const TCS_ENTITY *>()(array->entities, entity) &&
        std::less<const TCS_ENTITY *>()(entity, array->entities + HeldEntities(array))) {
        // Growing frees the old storage, which would leave entity pointing into released memory.
        // The deep copy is made before that and serves as the source instead.
        TcsEntityCopy(&own_copy, entity);
        inside = entity;
        entity = &own_copy;
    }
    if (!array->entities) {
        array->entities = AllocEntities(16);
        // The 17th append finds count 16 equal to entity_slots 16 and doubles the storage to 32.
        array->entity_slots = 16;
    } else if (array->count == array->entity_slots) {
        // Entities move over whole: their arrays stay theirs.
        TCS_ENTITY *grown = AllocEntities(array->entity_slots * 2);
        // The empty entities overwritten here own no arrays, so nothing is lost. The old elements
        // must not be destroyed, because the new storage now holds their array pointers.
        std::memcpy(static_cast<void *>(grown), array->entities,
                    sizeof(TCS_ENTITY) * array->count);
        gen_free_hook(array->entities);
        array->entities = grown;
        array->entity_slots *= 2;
    }
    ASSERT(!(array->count > array->entity_slots) && array->count < array->entity_slots,
           "(count > entity_slots) == false", __FILE__, __LINE__, 0);
    TcsEntityAssign(&array->entities[array->count], entity);
    ++array->count;
    // TCS_ENTITY has no destructor that releases its arrays, so the temporary copy has to be
    // destroyed by hand.
    if (inside)
        TcsEntityDestroy(&own_copy);
}

uint32_t TcsEntityArrayCount(const TcsEntityArray *array)
{
    return array->count;
}

uint32_t TcsEntityArrayCountType(const TcsEntityArray *array, int32_t type)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < array->count; ++i) {
        if (array->entities[i].getType() == type)
            ++n;
    }
    return n;
}

// The result points into the array's storage, so an append that grows it or a removal can make the
// pointer stale.
TCS_ENTITY *TcsEntityArrayFind(const TcsEntityArray *array, const TCS_ID &id)
{
    for (uint32_t i = 0; i < array->count; ++i) {
        if (TcsIdEquals(array->entities[i].tcs_id, id))
            return &array->entities[i];
    }
    return nullptr;
}

TCS_ENTITY **TcsEntityArrayFindByType(const TcsEntityArray *array, int32_t type,
                                      uint32_t *count)
{
    // Set first, so that the early return for an empty array also reports 0.
    if (count)
        *count = 0;
    if (!array->entities || array->count == 0)
        return nullptr;
    // Sized for the case that every entity matches; with fewer matches the tail of the list stays
    // unused.
    TCS_ENTITY **list =
        static_cast<TCS_ENTITY **>(gen_calloc_hook(array->count, sizeof(TCS_ENTITY *)));
    uint32_t n = 0;
    for (uint32_t i = 0; i < array->count; ++i) {
        if (array->entities[i].getType() == type)
            list[n++] = &array->entities[i];
    }
    if (count)
        *count = n;
    // With no match the list is freed here, so a null result leaves the caller nothing to release.
    if (n == 0) {
        gen_free_hook(list);
        return nullptr;
    }
    return list;
}

bool TcsEntityArrayReplaceAt(TcsEntityArray *array, uint32_t pos, const TCS_ENTITY *entity)
{
    if (pos >= array->count || !entity)
        return false;
    // entity may itself be an element of this array: the same position is a no-op in
    // TcsEntityAssign, and another position has arrays of its own.
    TcsEntityAssign(&array->entities[pos], entity);
    return true;
}

bool TcsEntityArrayRemoveAt(TcsEntityArray *array, uint32_t pos)
{
    // Must come before the count drops. With count 3 and entity_slots 0, the capacity becomes 3;
    // otherwise a count of 2 would make the storage look one slot smaller than it is.
    SettleCapacity(array);
    if (pos >= array->count)
        return false;
    TcsEntityDestroy(&array->entities[pos]);
    --array->count;
    // Removing position 1 of 4 lowers the count to 3 and moves element 3 into slot 1, so array
    // order is not kept. If the last element was removed, there is nothing to move.
    if (pos != array->count) {
        // The last entity moves whole into the freed slot.
        array->entities[pos] = array->entities[array->count];
        // After the plain assignment two slots share the same arrays. The old one is initialised,
        // not destroyed, since destroying it would free what now belongs to slot pos.
        TcsEntityInitEmpty(&array->entities[array->count]);
    }
    return true;
}

// ---- Entity lists ---------------------------------------------------------

void TcsEntityListAppend(UTList *list, const TCS_ENTITY *entity)
{
    TcsEntityListNode *node = new TcsEntityListNode;
    TcsEntityCopy(&node->payload, entity);
    list->append(node);
}

UTList *TcsEntityListCopy(UTList *dst, const UTList *src)
{
    return UTListCopyPayloads<TCS_ENTITY>(dst, src, &TcsEntityCopy);
}

void TcsEntityListClear(UTList *list)
{
    UTListNode *n = list->head;
    while (n) {
        // Read before the node is deleted, because the link lives in the node.
        UTListNode *next = n->next;
        TcsEntityListNode *node = static_cast<TcsEntityListNode *>(n);
        TcsEntityDestroy(&node->payload);
        delete node;
        n = next;
    }
    // The nodes were deleted without going through the list, so its ends and count are reset by
    // hand.
    list->head = list->tail = nullptr;
    list->count = 0;
}
