// JSON document model, reader and writer.
//
// A document is a tree of JsonValue records: null, Boolean, 64-bit integer
// (there are no fractions or exponents), string (8-bit text, one byte per
// character), object (members in insertion order) and array. A value owns
// everything below it; JsonFree releases a whole tree. Every block, the
// texts included, comes from the allocation hooks (base/genalloc.h), so
// exhausted memory ends the process with exit code 3. A text handed to
// JsonNewStringOwned must come from gen_calloc_hook too.
//
// Accessors never fail loudly: NULL arguments and values of the wrong kind
// give false. The reader (JsParse) never stops the program on bad input; it
// gathers readable messages ("Error: ..." lines) and gives NULL. It accepts
// at most JSON_MAX_NESTING nested arrays and objects.
//
// Not thread-safe: a tree belongs to one user.
#ifndef OSTRIX_UTILITY_UT_JSON_H
#define OSTRIX_UTILITY_UT_JSON_H

#include <cstdint>

class StringBuffer;
class UTString;

enum : uint32_t {
    JSON_NULL = 0,
    JSON_BOOL = 1,
    JSON_INTEGER = 2,
    JSON_STRING = 3,
    JSON_OBJECT = 4,
    JSON_ARRAY = 5,
};

// Deepest nesting of arrays and objects that the readers accept; deeper
// input is refused instead of exhausting the stack.
enum : int32_t { JSON_MAX_NESTING = 512 };

struct JsonValue;

struct JsonMember {
    char *name;
    JsonValue *value;
};

struct JsonValue {
    uint32_t kind;  // any kind above JSON_ARRAY is written as null
    union {
        uint8_t boolean;
        int64_t integer;
        char *string;
        JsonValue **items;     // JSON_ARRAY
        JsonMember **members;  // JSON_OBJECT
    } u;
    uint32_t count;
    uint32_t capacity;
};

JsonValue *JsonNewNull(void);
JsonValue *JsonNewBool(bool flag);
JsonValue *JsonNewInteger(int64_t value);
JsonValue *JsonNewString(const char *text);  // copied; NULL stays NULL
JsonValue *JsonNewStringOwned(char *text);   // taken over
JsonValue *JsonNewArray(void);
JsonValue *JsonNewObject(void);
void JsonFree(JsonValue *value);             // NULL allowed

// ---- Arrays ----------------------------------------------------------------

// The array takes value over when the result is true; on false the caller
// keeps it.
bool JsonArrayAppend(JsonValue *array, JsonValue *value);

// Each item becomes a new element; false for a NULL array or items, or a
// value that is no array.
bool JsonArrayAppendInt8s(JsonValue *array, const int8_t *items, uint32_t n);
bool JsonArrayAppendUInt8s(JsonValue *array, const uint8_t *items, uint32_t n);
bool JsonArrayAppendInt16s(JsonValue *array, const int16_t *items, uint32_t n);
bool JsonArrayAppendInt32s(JsonValue *array, const int32_t *items, uint32_t n);
bool JsonArrayAppendUInt32s(JsonValue *array, const uint32_t *items, uint32_t n);
bool JsonArrayAppendInt64s(JsonValue *array, const int64_t *items, uint32_t n);
bool JsonArrayAppendUInt64s(JsonValue *array, const uint64_t *items, uint32_t n);
bool JsonArrayAppendBools(JsonValue *array, const uint8_t *items, uint32_t n);
bool JsonArrayAppendStrings(JsonValue *array, const char *const *items, uint32_t n);

// Elements [first, first + n) into out; true when all had the expected kind.
// False for NULL pointers, a non-array, n = 0 or a range past the end, and
// at the first element of another kind (the earlier ones are stored).
// Integers are cut to the low bits of the item type without a range check.
bool JsonArrayGetInt8s(const JsonValue *array, uint32_t first, int8_t *out, uint32_t n);
bool JsonArrayGetUInt8s(const JsonValue *array, uint32_t first, uint8_t *out, uint32_t n);
bool JsonArrayGetUInt16s(const JsonValue *array, uint32_t first, uint16_t *out, uint32_t n);
bool JsonArrayGetInt32s(const JsonValue *array, uint32_t first, int32_t *out, uint32_t n);
bool JsonArrayGetUInt32s(const JsonValue *array, uint32_t first, uint32_t *out, uint32_t n);
bool JsonArrayGetInt64s(const JsonValue *array, uint32_t first, int64_t *out, uint32_t n);
bool JsonArrayGetUInt64s(const JsonValue *array, uint32_t first, uint64_t *out, uint32_t n);
bool JsonArrayGetBools(const JsonValue *array, uint32_t first, uint8_t *out, uint32_t n);
// Pointers into the tree.
bool JsonArrayGetStrings(const JsonValue *array, uint32_t first, const char **out, uint32_t n);

// ---- Objects ---------------------------------------------------------------

// Appends a member (the name is copied; names may repeat). The object takes
// value over when the result is true.
bool JsonObjectAdd(JsonValue *object, const char *name, JsonValue *value);
// As JsonObjectAdd, but an existing member of that name gets the new value
// in place (the old one is freed).
bool JsonObjectSet(JsonValue *object, const char *name, JsonValue *value);
// The first member of that name; *out stays owned by the object.
bool JsonObjectGet(const JsonValue *object, const char *name, JsonValue **out);
// Removes the first member of that name; its value goes to *out, or is
// freed when out is NULL. Later members move down.
bool JsonObjectRemove(JsonValue *object, const char *name, JsonValue **out);

bool JsonObjectAddInt64(JsonValue *object, const char *name, int64_t value);
bool JsonObjectAddInt32(JsonValue *object, const char *name, int32_t value);
bool JsonObjectAddUInt32(JsonValue *object, const char *name, uint32_t value);
bool JsonObjectAddUInt16(JsonValue *object, const char *name, uint16_t value);
bool JsonObjectAddUInt8(JsonValue *object, const char *name, uint8_t value);
bool JsonObjectAddBool(JsonValue *object, const char *name, bool value);
bool JsonObjectAddString(JsonValue *object, const char *name, const char *value);
bool JsonObjectAddNull(JsonValue *object, const char *name);

// True when the member exists with the expected kind; *out untouched
// otherwise. Integers are cut to the low bits without a range check.
bool JsonObjectGetInt64(const JsonValue *object, const char *name, int64_t *out);
bool JsonObjectGetUInt64(const JsonValue *object, const char *name, uint64_t *out);
bool JsonObjectGetInt32(const JsonValue *object, const char *name, int32_t *out);
bool JsonObjectGetUInt32(const JsonValue *object, const char *name, uint32_t *out);
bool JsonObjectGetInt16(const JsonValue *object, const char *name, int16_t *out);
bool JsonObjectGetUInt16(const JsonValue *object, const char *name, uint16_t *out);
bool JsonObjectGetInt8(const JsonValue *object, const char *name, int8_t *out);
bool JsonObjectGetUInt8(const JsonValue *object, const char *name, uint8_t *out);
bool JsonObjectGetBool(const JsonValue *object, const char *name, bool *out);
// Pointer into the tree.
bool JsonObjectGetString(const JsonValue *object, const char *name, const char **out);

// ---- Text ------------------------------------------------------------------

// { "a" : 1, "b" : [ true, "x" ] }; a NULL value is written as null.
void JsonWriteCompact(StringBuffer *buffer, const JsonValue *value);
// One member or element per line, indent spaces per level (0: one line),
// starting at level; tight drops the blank after "{", "[" and ",".
void JsonWriteIndented(StringBuffer *buffer, const JsonValue *value, int32_t indent,
                       int32_t level, bool tight);
// One string literal: control bytes, 0x7F and bytes from 0x80 as \u00xx,
// quote and backslash escaped, "/" as is; NULL as "(null)".
void JsonWriteString(StringBuffer *buffer, const char *text);

// Reads the first value of text (what follows it is not looked at). On
// success *error is emptied; on failure the result is NULL and *error holds
// one "Error: ..." line per problem. error may be NULL.
JsonValue *JsParse(const char *text, UTString *error);

#endif  // OSTRIX_UTILITY_UT_JSON_H
