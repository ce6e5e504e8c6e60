// The attribute tree: the in-memory form of an attribute file
// (utility/ut_attribute_file.h).
//
// A tree of named nodes; each node holds its children in insertion order
// and an ordered array of named, typed attributes: "str" (an owned text,
// may be NULL), "int32", "int64", "str_list" and "int32_list". Several
// attributes may share a name; every lookup by name finds the first.
// Children are found by name through an index that names the child added
// last under that name (unnamed children are not indexed).
//
// Getters come in two kinds: the required ones warn
//   "<node>": is missing required <type> attribute "<name>"
// and return the default when the attribute is absent or of another type;
// the ...Optional ones return the default quietly. An "int32" attribute also
// serves the 64-bit getters (sign- or zero-extended as asked); an "int64"
// never serves the 32-bit ones.
//
// A node owns its name, its attributes and its children; texts handed in
// are copied. Texts returned by getters stay owned by the node unless a
// getter says "new". Single-threaded.
#ifndef OSTRIX_UTILITY_UT_ATTRIBUTES_H
#define OSTRIX_UTILITY_UT_ATTRIBUTES_H

#include <cstdint>

#include "utility/ut_splay.h"
#include "utility/ut_string.h"

class StringList;

enum : uint8_t {
    ATTR_STR = 0,
    ATTR_INT32 = 1,
    ATTR_STR_LIST = 2,
    ATTR_INT32_LIST = 3,
    ATTR_INT64 = 4,
};

struct AttributeStringListNode {
    AttributeStringListNode *next;
    char *text;  // owned, may be NULL
};

struct AttributeIntListNode {
    AttributeIntListNode *next;
    int32_t value;
};

struct AttributeRecord {
    uint8_t type;
    char *name;  // owned
    union {
        char *str;
        int32_t i32;
        int64_t i64;
        AttributeStringListNode *strings;
        AttributeIntListNode *ints;
    } value;
    void *tail;  // last list node of the list types
};

class AttributeNode {
public:
    explicit AttributeNode(const char *name);
    ~AttributeNode();
    AttributeNode(const AttributeNode &) = delete;
    AttributeNode &operator=(const AttributeNode &) = delete;

    // "str", "int32", "str_list", "int32_list", "int64"; "" for others.
    static const char *typeName(uint8_t type);

    // ---- Tree ----
    const char *name() const { return name_; }
    AttributeNode *parent() const { return parent_; }
    AttributeNode *findChild(const char *name);
    AttributeNode *findChild(const char *a, const char *b);
    AttributeNode *findChild(const char *a, const char *b, const char *c);
    AttributeNode *addChild(const char *name);
    // findChild, else addChild.
    AttributeNode *child(const char *name);
    // Deletes the indexed child of that name, then addChild.
    AttributeNode *replaceChild(const char *name);
    // Unlinks the child and forgets its name in the index; with del, deletes
    // it and returns NULL, else returns it.
    AttributeNode *removeChild(AttributeNode *child, bool del);
    AttributeNode *removeChild(const char *name, bool del);
    int32_t childCount(bool skip_hidden) const;
    AttributeNode *firstChild(bool skip_hidden) const;
    AttributeNode *nextSibling(bool skip_hidden) const;
    // By the string attributes key1 and key2 and the name (see the source).
    void sortChildren(const char *key1, const char *key2, bool ignore_case,
                      bool fall_back);
    void sortChildren() { sortChildren(nullptr, nullptr, false, false); }
    void moveToFront(const char *name);
    // A new parentless deep copy (not marked as an open block).
    AttributeNode *clone() const;
    // Adds a copy of source (named new_name, or as the source) with its
    // attributes, and with its children when deep.
    AttributeNode *copyChild(const AttributeNode *source, bool deep,
                             const char *new_name);
    // Sets each attribute of source here when overwrite or when absent.
    void copyAttributes(const AttributeNode *source, bool overwrite);
    // New text: the names from the top down, joined with "."; with_file
    // prefixes "<file>:" when the top is an attribute file that read
    // exactly one file.
    char *fullName(bool with_file) const;

    bool isHidden() const { return flags_ & kHidden; }
    void setHidden(bool on) { setFlag(kHidden, on); }
    bool missingReported() const { return flags_ & kMissingReported; }
    bool isOpenBlock() const { return flags_ & kOpenBlock; }
    void setOpenBlock(bool on) { setFlag(kOpenBlock, on); }
    bool isFileRoot() const { return flags_ & kFileRoot; }

    // ---- Attributes ----
    AttributeRecord *findAttribute(const char *name) const;
    bool hasAttribute(const char *name) const { return findAttribute(name) != nullptr; }
    bool removeAttribute(const char *name);
    // The first record of that name if its type is type (or "int32" for
    // "int64"); otherwise warns and returns NULL.
    AttributeRecord *requireAttribute(const char *name, uint8_t type);

    const char *getString(const char *name, const char *def);
    int32_t getInt(const char *name, int32_t def);
    int64_t getInt64(const char *name, int64_t def, bool is_unsigned = false);
    bool getBool(const char *name, bool def);
    AttributeStringListNode *getStringList(const char *name);
    AttributeIntListNode *getIntList(const char *name);
    const char *getStringOptional(const char *name, const char *def) const;
    int32_t getIntOptional(const char *name, int32_t def) const;
    int64_t getInt64Optional(const char *name, int64_t def, bool is_unsigned = false) const;
    bool getBoolOptional(const char *name, bool def) const;
    AttributeStringListNode *getStringListOptional(const char *name) const;
    AttributeIntListNode *getIntListOptional(const char *name) const;
    // "int32" value, or the string read as a number (base 0); the default
    // for -1 or trailing characters.
    int32_t getIntParsed(const char *name, int32_t def);
    int32_t getIntParsedOptional(const char *name, int32_t def) const;
    int64_t getInt64Parsed(const char *name, int64_t def, bool is_unsigned);
    int64_t getInt64ParsedOptional(const char *name, int64_t def, bool is_unsigned) const;
    // New texts: the string (or default) quoted / C-escaped.
    char *getQuotedString(const char *name, const char *def);
    char *getEscapedString(const char *name, const char *def);
    // The string, with a warning when it looks like a drive path whose
    // separators were lost ("C:temp").
    const char *getFilename(const char *name, const char *def);
    const char *getFilenameOptional(const char *name, const char *def) const;
    static bool isTrue(const AttributeRecord *record);

    void addString(const char *name, const char *value);
    void addInt(const char *name, int32_t value);
    void addInt64(const char *name, int64_t value);
    // Replace the first record of that name (true) or append one (false).
    bool setString(const char *name, const char *value);
    bool setInt(const char *name, int32_t value);
    bool setInt64(const char *name, int64_t value);
    void appendString(const char *name, const char *text);
    void addStringList(const char *name, const char *first);
    void addIntList(const char *name, int32_t first);
    void setStringList(const char *name, const char *first);
    void setIntList(const char *name, int32_t first);
    void setStringListFrom(const char *name, const AttributeStringListNode *list);
    void setIntListFrom(const char *name, const AttributeIntListNode *list);
    void appendToStringList(const char *name, const char *element);
    void appendToIntList(const char *name, int32_t element);

    const char *getChildString(const char *child, const char *name, const char *def);
    int32_t getChildInt(const char *child, const char *name, int32_t def);
    int64_t getChildInt64(const char *child, const char *name, int64_t def);
    const char *getChildStringOptional(const char *child, const char *name, const char *def);
    int32_t getChildIntOptional(const char *child, const char *name, int32_t def);
    int64_t getChildInt64Optional(const char *child, const char *name, int64_t def);
    bool getChildBoolOptional(const char *child, const char *name, bool def);
    const char *getGrandchildString(const char *a, const char *b, const char *name, const char *def);
    int32_t getGrandchildInt(const char *a, const char *b, const char *name, int32_t def);
    int64_t getGrandchildInt64(const char *a, const char *b, const char *name, int64_t def);

    // ---- Attribute iteration ----
    uint32_t attributeCount() const { return attr_count_; }
    AttributeRecord *firstAttribute() const;
    AttributeRecord *nextAttribute(const AttributeRecord *record) const;
    static uint8_t attributeType(const AttributeRecord *r) { return r->type; }
    static const char *attributeName(const AttributeRecord *r) { return r->name; }
    static const char *attributeString(const AttributeRecord *r);
    static int32_t attributeInt(const AttributeRecord *r);
    static int64_t attributeInt64(const AttributeRecord *r);
    static AttributeIntListNode *attributeIntList(const AttributeRecord *r);
    static AttributeStringListNode *attributeStringList(const AttributeRecord *r);
    // New NULL-terminated array of the texts of a "str" or "str_list"
    // record (copies when asked, else shared); *count their number. NULL
    // (and 0) for other types and empty lists.
    static char **attributeStrings(const AttributeRecord *r, bool copy, int32_t *count);

protected:
    enum : uint8_t {
        kHidden = 1,
        kMissingReported = 2,
        kOpenBlock = 4,
        kFileRoot = 8,
    };
    void setFlag(uint8_t flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }
    // Set by an attribute file on its root: the files it read.
    const StringList *rootFiles_ = nullptr;

private:
    AttributeRecord *appendRecord(const char *name, uint8_t type);
    static void clearValue(AttributeRecord *r);
    static void copyValue(AttributeRecord *to, const AttributeRecord *from);
    static void pushString(AttributeRecord *r, const char *text);
    static void pushInt(AttributeRecord *r, int32_t value);
    void setFrom(const AttributeRecord *source);
    const AttributeRecord *optional(const char *name, uint8_t type) const;
    const char *checkFilename(const char *name, const char *value) const;
    void link(AttributeNode *child);

    char *name_;
    AttributeNode *parent_ = nullptr;
    AttributeNode *next_ = nullptr;
    AttributeNode *first_ = nullptr;
    AttributeNode *last_ = nullptr;
    uint8_t flags_ = 0;
    uint32_t attr_count_ = 0;
    AttributeRecord *attrs_ = nullptr;
    SplayMap<UTString, AttributeNode *> index_;
};

#endif  // OSTRIX_UTILITY_UT_ATTRIBUTES_H
