// Snapshot capabilities: the named items that the system-dump reader and the
// debugger's snapshot reader exchange, a map from text keys to text values.
//
// Keys are unique and kept in byte-wise (strcmp) order, which is also the
// order of the JSON form:
//   { "items" : [ { "key" : "AccessSize", "val" : "true" }, ... ] }
// Items merged from a client never replace an item already present, so the
// simulator's own answers win over what a client proposes; nor are they
// added once the map holds kMaxBytes, so that a client cannot grow the map
// (and every answer that carries it) without end. An item counts its key,
// its value and kItemBytes for the memory it costs besides: items of a few
// bytes each cost many times their text.
#pragma once

#include <cstddef>
#include <map>

#include "utility/ut_string.h"

class SnapshotCapabilities {
public:
    static constexpr size_t kMaxBytes = 1u << 20;
    // A map node and the headers of its two texts.
    static constexpr size_t kItemBytes = 96;
    // The most that merging a JSON text of n bytes adds to bytes(): every
    // item takes at least 20 bytes of the text, and its key and value no
    // more than they take there.
    static size_t mergeBound(size_t n);

    // Stores value under key, replacing an existing value.
    void set(const char *key, const char *value);
    // def when the key is absent; otherwise true exactly for "true", "True"
    // and "1".
    bool getBool(const char *key, bool def) const;
    // A new text in the JSON form above, released through gen_free_hook.
    char *toJson() const;
    // Adds the items of a JSON text whose keys are not present yet. Invalid
    // JSON changes nothing and gives false, and says nothing: the caller
    // warns, as the peer's connection allows.
    bool mergeFromJson(const char *text);
    // Empties the map, then merges (invalid JSON: false, the map emptied).
    bool loadFromJson(const char *text);
    size_t size() const { return items_.size(); }
    // What the items count against kMaxBytes.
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
