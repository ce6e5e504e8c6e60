/*
 * Holds text items in a sorted map and keeps a running count of what they cost, so that the bound
 * is checked without walking the map. set stores local answers without a bound, while merging from
 * JSON checks each item against it. Both paths update bytes_ with the map, and toJson writes the
 * items back in map order.
 */
#include "coverage/feeders_caps.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/genstrbuf.h"
#include "utility/ut_json.h"

bool SnapshotCapabilities::ByteOrder::operator()(const UTString &a, const UTString &b) const
{
    // A null text compares as empty, since strcmp must not get a null pointer.
    const char *x = a.c_str() ? a.c_str() : "";
    const char *y = b.c_str() ? b.c_str() : "";
    return std::strcmp(x, y) < 0;
}

void SnapshotCapabilities::set(const char *key, const char *value)
{
    UTString k(key ? key : "");
    UTString v(value ? value : "");
    auto it = items_.find(k);
    if (it == items_.end()) {
        bytes_ += size_t(k.length()) + kItemBytes;
        it = items_.emplace(k, UTString()).first;
    }
    // The old value's length leaves the count before the new one enters; a new item starts with an
    // empty value. "AccessSize" with "true" counts 10 + 96 + 4 = 110.
    bytes_ -= size_t(it->second.length());
    it->second = v;
    bytes_ += size_t(v.length());
}

size_t SnapshotCapabilities::mergeBound(size_t n)
{
    // For n = 100 this is 100 + 96 * 6 = 676.
    const size_t bound = n + kItemBytes * (n / 20 + 1);
    return bound < kMaxBytes ? bound : kMaxBytes;
}

bool SnapshotCapabilities::getBool(const char *key, bool def) const
{
    auto it = items_.find(UTString(key ? key : ""));
    if (it == items_.end())
        return def;
    const UTString &v = it->second;
    return v == "true" || v == "True" || v == "1";
}

char *SnapshotCapabilities::toJson() const
{
    JsonValue *root = JsonNewObject();
    JsonValue *array = JsonNewArray();
    for (const auto &[key, value] : items_) {
        JsonValue *item = JsonNewObject();
        JsonObjectAdd(item, "key", JsonNewString(key.c_str() ? key.c_str() : ""));
        JsonObjectAdd(item, "val", JsonNewString(value.c_str() ? value.c_str() : ""));
        JsonArrayAppend(array, item);
    }
    JsonObjectAdd(root, "items", array);
    StringBuffer text;
    JsonWriteCompact(&text, root);
    JsonFree(root);
    return gen_strdup(text.text());
}

bool SnapshotCapabilities::mergeFromJson(const char *text)
{
    UTString error;
    JsonValue *root = JsParse(text ? text : "", &error);
    if (!root)
        return false;
    JsonValue *array = nullptr;
    if (JsonObjectGet(root, "items", &array) && array->kind == JSON_ARRAY) {
        for (uint32_t i = 0; i < array->count; ++i) {
            const JsonValue *item = array->u.items[i];
            const char *key = nullptr;
            const char *value = nullptr;
            if (!JsonObjectGetString(item, "key", &key) || !JsonObjectGetString(item, "val", &value))
                continue;
            // An item that would pass the bound is skipped, and smaller ones behind it are still
            // tried.
            const size_t added = std::strlen(key) + std::strlen(value) + kItemBytes;
            if (bytes_ + added > kMaxBytes)
                continue;
            // emplace keeps an existing item: local answers are never replaced.
            if (items_.emplace(UTString(key), UTString(value)).second)
                bytes_ += added;
        }
    }
    JsonFree(root);
    return true;
}

bool SnapshotCapabilities::loadFromJson(const char *text)
{
    items_.clear();
    bytes_ = 0;
    return mergeFromJson(text);
}
