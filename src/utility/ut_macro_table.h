// The definition table of the configuration language: names (macros) with
// text values, as the "define" and "eval" directives, the ${NAME}
// references and the attribute files' directory definitions use them.
//
// The table is a handle of one pointer to its body; callers keep the handle
// by value and pass its address. create() makes the body, destroy() frees it
// (and, with bit 0 of the flag, the handle itself, which must then have been
// made with new). Names are case-sensitive byte strings; the empty name is an
// ordinary key. A value given as NULL is stored as the null string and reads
// back as "". Each entry also keeps a flag byte that is stored and never
// read back.
//
// Values handed out by lookup stay valid until the entry is changed or
// removed. Single-threaded: lookups restructure the tree.
#ifndef OSTRIX_UTILITY_UT_MACRO_TABLE_H
#define OSTRIX_UTILITY_UT_MACRO_TABLE_H

#include <cstdint>

#include "utility/ut_splay.h"
#include "utility/ut_string.h"

struct ut_macro_value {
    UTString value;
    uint8_t flag;
};

struct ut_macro_body {
    SplayMap<UTString, ut_macro_value> map;
};

class ut_macro_table {
public:
    ut_macro_table() = default;
    // Frees the body when destroy() was not called.
    ~ut_macro_table();
    ut_macro_table(const ut_macro_table &) = delete;
    ut_macro_table &operator=(const ut_macro_table &) = delete;

    void create();
    // Frees every entry and the body; bit 0 of flags also deletes this.
    void destroy(int32_t flags);

    // Replaces value and flag of an existing entry, else inserts one.
    void set(const UTString &name, const UTString &value, uint8_t flag);
    void set(const char *name, const char *value, uint8_t flag);
    // Counted texts, each copied as exactly that many bytes.
    void set(const char *name, int32_t name_length, const char *value,
             int32_t value_length, uint8_t flag);

    void remove(const UTString &name);
    void remove(const char *name);
    void remove(const char *name, int32_t name_length);

    // The value's characters, or NULL when the name is absent.
    const char *lookup(const UTString &name);
    const char *lookup(const char *name);
    const char *lookup(const char *name, int32_t name_length);

    // Copies in every entry of other whose name is not yet present; a NULL
    // table does nothing.
    void merge(ut_macro_table *other);

    // The entries in name order (NULL body: none), for callers that walk
    // them.
    ut_macro_body *body() const { return body_; }

private:
    // The map's scratch key holds the name looked for, so that a lookup
    // builds no string of its own.
    ut_macro_value *findScratch();
    void setScratch(const UTString &value, uint8_t flag);
    void removeScratch();

    ut_macro_body *body_ = nullptr;
};

#endif  // OSTRIX_UTILITY_UT_MACRO_TABLE_H
