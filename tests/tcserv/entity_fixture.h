// Small helpers for the entity tests: ids, entities released at the end of
// scope, records shaped as the message reader leaves them, and a readable
// one-line description for failure messages.
#ifndef OSTRIX_TESTS_TCSERV_ENTITY_FIXTURE_H
#define OSTRIX_TESTS_TCSERV_ENTITY_FIXTURE_H

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "tcserv/records/tcs_entity.h"

inline TCS_ID Id(uint64_t num, int32_t type, int32_t uniquifier = 0, uint8_t host_only = 0)
{
    return TCS_ID{num, type, uniquifier, host_only};
}

// The ids of a target's remote, its first CPU and a thread.
const TCS_ID kRemote = Id(1, TCS_ENTITY_TYPE_REMOTE);
const TCS_ID kCpu = Id(1, TCS_ENTITY_TYPE_CPU);
const TCS_ID kThread = Id(0x11, TCS_ENTITY_TYPE_THREAD);

// An entity owned by the scope.
struct Entity {
    TCS_ENTITY e;
    Entity(const TCS_ID &id, const TCS_ID &parent, bool update = false, bool death = false)
    {
        TcsEntityInit(&e, id, parent, update, death);
    }
    Entity() { TcsEntityInitEmpty(&e); }
    ~Entity() { TcsEntityDestroy(&e); }
    Entity(const Entity &) = delete;
    Entity &operator=(const Entity &) = delete;
};

// An array owned by the scope.
struct Array {
    TcsEntityArray a;
    Array() { TcsEntityArrayInit(&a); }
    ~Array() { TcsEntityArrayDestroy(&a); }
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;
};

// Bool items as a message reader leaves them: an array of exactly n items
// ("b0", "b1", ...) and a capacity of 0, in place of the entity's bool items.
inline void SetReceivedBools(TCS_ENTITY *e, uint32_t n)
{
    uint32_t held = e->num_bool_items > e->bool_item_slots ? e->num_bool_items : e->bool_item_slots;
    for (uint32_t i = 0; e->bool_items && i < held; ++i)
        TcsBoolItemFree(&e->bool_items[i]);
    gen_free_hook(e->bool_items);
    e->bool_items = static_cast<TcsBoolItem *>(gen_calloc_hook(n, sizeof(TcsBoolItem)));
    for (uint32_t i = 0; i < n; ++i) {
        std::string name = "b" + std::to_string(i);
        e->bool_items[i].name = gen_strdup(name.c_str());
        e->bool_items[i].value = i & 1;
    }
    e->num_bool_items = n;
    e->bool_item_slots = 0;
}

inline std::string IdText(const TCS_ID &id)
{
    char buf[TCS_ID_LOG_TEXT_SIZE];
    return TcsIdLogText(id, buf, sizeof buf);
}

// Id, parent, flags and the items kind by kind in array order.
inline std::string Describe(const TCS_ENTITY *e)
{
    std::string s = IdText(e->tcs_id) + " parent " + IdText(e->parent_tcs_id);
    if (e->update)
        s += " update";
    if (e->death)
        s += " death";
    char buf[64];
    for (uint32_t i = 0; i < e->num_bool_items; ++i)
        s += std::string(" b:") + e->bool_items[i].name + "=" + (e->bool_items[i].value ? "1" : "0");
    for (uint32_t i = 0; i < e->num_uint32_items; ++i) {
        std::snprintf(buf, sizeof buf, "%" PRIu32, e->uint32_items[i].value);
        s += std::string(" u32:") + e->uint32_items[i].name + "=" + buf;
    }
    for (uint32_t i = 0; i < e->num_uint64_items; ++i) {
        std::snprintf(buf, sizeof buf, "%" PRIu64, e->uint64_items[i].value);
        s += std::string(" u64:") + e->uint64_items[i].name + "=" + buf;
    }
    for (uint32_t i = 0; i < e->num_string_items; ++i) {
        const char *v = e->string_items[i].value;
        s += std::string(" s:") + e->string_items[i].name + "=" + (v ? "\"" + std::string(v) + "\"" : "null");
    }
    for (uint32_t i = 0; i < e->num_tcs_id_items; ++i)
        s += std::string(" id:") + e->tcs_id_items[i].name + "=" + IdText(e->tcs_id_items[i].value);
    return s;
}

#endif  // OSTRIX_TESTS_TCSERV_ENTITY_FIXTURE_H
