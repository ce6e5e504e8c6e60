// See stubs_tcs.h.
#include "sim/stubs_tcs.h"

#include <cstring>
#include <map>

// Makes and compares ids, and keeps an entity's named values in a separate list for each value
// type. The setters go through SetItem and the finders through FindItem, so one name can hold a
// bool, a number and a string side by side. Setters need an entity, while finders treat a null one
// as empty.
const TCS_ID TCS_ID_INVALID = {0, TCS_ENTITY_TYPE_INVALID, 0, 0};

bool TcsIdEquals(const TCS_ID &a, const TCS_ID &b)
{
    return a.num == b.num && a.type == b.type && a.uniquifier == b.uniquifier &&
           a.host_only == b.host_only;
}

bool TcsIdNotEquals(const TCS_ID &a, const TCS_ID &b)
{
    return !TcsIdEquals(a, b);
}

void TcsIdNextForType(TCS_ID *out, int32_t type)
{
    // Counts per type across all callers; a new entry starts at 0 and is raised first, so the
    // first id has num 1.
    static std::map<int32_t, uint64_t> last;
    *out = {++last[type], type, 0, 0};
}

void TcsIdFromPid(TCS_ID *out, uint32_t pid)
{
    *out = {pid, TCS_ENTITY_TYPE_THREAD, 0, 0};
}

bool TcsIdArrayContains(const TcsIdArray *array, const TCS_ID &id)
{
    // A null or empty array matches every id; only a filled one is searched.
    if (!array || array->count == 0)
        return true;
    for (uint32_t i = 0; i < array->count; ++i) {
        if (TcsIdEquals(array->data[i], id))
            return true;
    }
    return false;
}

namespace {

template <typename T, typename V>
void SetItem(std::vector<std::pair<std::string, T>> &items, const char *name, V value)
{
    // Overwriting in place keeps one item per name, which FindItem's first match relies on.
    for (auto &item : items) {
        if (item.first == name) {
            item.second = value;
            return;
        }
    }
    items.emplace_back(name, value);
}

template <typename T>
const T *FindItem(const std::vector<std::pair<std::string, T>> &items, const char *name)
{
    for (const auto &item : items) {
        if (item.first == name)
            return &item.second;
    }
    return nullptr;
}

} // namespace

bool TcsEntitySetBool(TCS_ENTITY *entity, const char *name, bool value)
{
    SetItem(entity->bools, name, value);
    return true;
}

bool TcsEntitySetU32(TCS_ENTITY *entity, const char *name, uint32_t value)
{
    SetItem(entity->u32s, name, value);
    return true;
}

bool TcsEntitySetString(TCS_ENTITY *entity, const char *name, const char *value)
{
    SetItem(entity->strings, name, std::string(value ? value : ""));
    return true;
}

bool TcsEntityFindBool(const TCS_ENTITY *entity, const char *name, bool *out, bool dflt)
{
    const bool *v = entity ? FindItem(entity->bools, name) : nullptr;
    *out = v ? *v : dflt;
    // The result tells a stored value that equals dflt from a missing one.
    return v != nullptr;
}

bool TcsEntityFindU32(const TCS_ENTITY *entity, const char *name, uint32_t *out, uint32_t dflt)
{
    const uint32_t *v = entity ? FindItem(entity->u32s, name) : nullptr;
    *out = v ? *v : dflt;
    return v != nullptr;
}

const char *TcsEntityFindString(const TCS_ENTITY *entity, const char *name)
{
    const std::string *v = entity ? FindItem(entity->strings, name) : nullptr;
    // The text stays the entity's: setting this name again, or adding another string, can
    // invalidate the pointer.
    return v ? v->c_str() : nullptr;
}

void TcsEntityArrayAppend(TcsEntityArray *array, const TCS_ENTITY &entity)
{
    array->entities.push_back(entity);
}
