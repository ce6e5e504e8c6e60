// Snapshot capabilities: the named items that the system-dump reader and the
// debugger's snapshot reader exchange, a map from text keys to text values.
//
// Keys are unique and kept in byte-wise (strcmp) order, which is also the
// order of the JSON form:
//   { "items" : [ { "key" : "AccessSize", "val" : "true" }, ... ] }
// Items merged from a client never replace an item already present, so the
// simulator's own answers win over what a client proposes; nor are they
// added once the keys and values hold kMaxBytes, so that a client cannot
// grow the map (and every answer that carries it) without end.
#pragma once

#include <cstddef>
#include <map>

#include "utility/ut_string.h"

class SnapshotCapabilities {
public:
    static constexpr size_t kMaxBytes = 1u << 20;

    // Stores value under key, replacing an existing value.
    void set(const char *key, const char *value);
    // def when the key is absent; otherwise true exactly for "true", "True"
    // and "1".
    bool getBool(const char *key, bool def) const;
    // A new text in the JSON form above, released through gen_free_hook.
    char *toJson() const;
    // Adds the items of a JSON text whose keys are not present yet. Invalid
    // JSON warns "Snapshot Reader JsParse error", changes nothing and gives
    // false.
    bool mergeFromJson(const char *text);
    // Empties the map, then merges.
    bool loadFromJson(const char *text);
    size_t size() const { return items_.size(); }
    // The bytes of the keys and values.
    size_t bytes() const { return bytes_; }

private:
    // strcmp order (unsigned bytes), not the UTString container order,
    // which sorts a leading byte from 0x80 first.
    struct ByteOrder {
        bool operator()(const UTString &a, const UTString &b) const;
    };
    std::map<UTString, UTString, ByteOrder> items_;
    size_t bytes_ = 0;
};
