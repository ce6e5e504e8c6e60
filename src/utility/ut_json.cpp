/*
 * Builds, edits, writes and parses trees of JsonValue nodes, with integers held in 64 bits and
 * strings as NUL-terminated bytes. A value that JsonArrayAppend, JsonObjectAdd or JsonObjectSet
 * accepts belongs to that container, and JsonFree on the root releases the whole tree; when one of
 * these returns false, the caller still owns the value. For reading, JsParse sets up a JsonParser
 * whose pos moves through the text and whose error collects messages. The array and object readers
 * fetch their elements through the parser's read_value pointer, so another notation can reuse
 * them. A recorded error makes JsParse discard the tree, even if one was built.
 */
#include "utility/ut_json.h"

#include <cstdarg>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genstrbuf.h"
#include "utility/ut_json_reader.h"
#include "utility/ut_string.h"

namespace {

// Capacity of a new array or object; doubled when full.
uint32_t json_initial_capacity = 4;

// The block comes zeroed, so count, capacity and the payload in u start at 0 and callers set just
// what differs.
JsonValue *new_value(uint32_t kind)
{
    JsonValue *v = static_cast<JsonValue *>(gen_calloc_hook(1, sizeof(JsonValue)));
    v->kind = kind;
    return v;
}

// Null text gives null, which lets a string value hold no text at all. Otherwise the result is a
// separate block that the caller must release with gen_free_hook.
char *copy_text(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text);
    // The extra zeroed byte is the terminator, as the memcpy below copies the n text bytes alone.
    char *copy = static_cast<char *>(gen_calloc_hook(n + 1, 1));
    std::memcpy(copy, text, n);
    return copy;
}

// Arrays and objects share this setup: both keep a growable block of pointers. It is allocated
// through u.items even for an object, which later reads the same storage as u.members.
JsonValue *new_container(uint32_t kind)
{
    JsonValue *v = new_value(kind);
    v->capacity = json_initial_capacity;
    v->u.items = static_cast<JsonValue **>(gen_calloc_hook(v->capacity, sizeof(void *)));
    return v;
}

// Room for one more element; false when the count is at its limit.
bool make_room(JsonValue *v)
{
    if (v->count < v->capacity)
        return true;
    // Without this stop, count++ in the callers would wrap to 0 and lose track of the stored
    // elements.
    if (v->count == UINT32_MAX)
        return false;
    // The doubling is done in 64 bits, because a capacity of 0x80000000 would wrap to 0 in 32
    // bits. Here it becomes 0x100000000 and is then cut to UINT32_MAX. A capacity of 0 restarts at
    // 4.
    uint64_t grown = v->capacity ? static_cast<uint64_t>(v->capacity) * 2 : 4;
    if (grown > UINT32_MAX)
        grown = UINT32_MAX;
    v->u.items = static_cast<JsonValue **>(
        gen_realloc_array(v->u.items, static_cast<int64_t>(grown), sizeof(void *)));
    v->capacity = static_cast<uint32_t>(grown);
    return true;
}

bool is_array(const JsonValue *v)
{
    return v && v->kind == JSON_ARRAY;
}

bool is_object(const JsonValue *v)
{
    return v && v->kind == JSON_OBJECT;
}

// Linear search in insertion order with an exact, case-sensitive compare. With duplicate names the
// first one is found; -1 means there is none. The caller must have checked that object is an
// object and name is not null.
int32_t find_member(const JsonValue *object, const char *name)
{
    for (uint32_t i = 0; i < object->count; ++i) {
        const char *n = object->u.members[i]->name;
        if (n && std::strcmp(n, name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Null stands for a missing name, a wrong kind or a bad argument alike, so the typed getters need
// a single test.
const JsonValue *member_of_kind(const JsonValue *object, const char *name, uint32_t kind)
{
    JsonValue *v;
    // The order matters: v is set only when JsonObjectGet succeeds, and the || keeps v->kind from
    // being read otherwise. The value itself is not null, since JsonObjectAdd and JsonObjectSet
    // refuse null.
    if (!JsonObjectGet(object, name, &v) || v->kind != kind)
        return nullptr;
    return v;
}

// Shared body of the bulk appends: make turns one C element into a new value. It is not all or
// nothing; if an append fails at index 3, elements 0 to 2 stay in the array. With n of 0 and a
// non-null items pointer it succeeds without change.
template <typename T, typename Make>
bool append_all(JsonValue *array, const T *items, uint32_t n, Make make)
{
    if (!is_array(array) || !items)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        JsonValue *v = make(items[i]);
        if (!JsonArrayAppend(array, v)) {
            // The rejected value has no owner yet, so it is freed here; those already appended
            // belong to the array.
            JsonFree(v);
            return false;
        }
    }
    return true;
}

// Shared body of the bulk getters: copies n elements starting at index first, each of which must
// have the given kind. Unlike append_all, n of 0 counts as failure. On a kind mismatch the entries
// of out before the bad element have already been written, so callers should use out only after
// true.
template <typename T, typename Take>
bool get_all(const JsonValue *array, uint32_t first, T *out, uint32_t n, uint32_t kind, Take take)
{
    if (!is_array(array) || !out || n == 0)
        return false;
    // The sum is taken in 64 bits: first 0xFFFFFFFF with n 2 gives 0x100000001, where 32 bits
    // would wrap to 1 and pass the check.
    if (static_cast<uint64_t>(first) + n > array->count)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const JsonValue *v = array->u.items[first + i];
        if (!v || v->kind != kind)
            return false;
        out[i] = take(v);
    }
    return true;
}

// For values created just for this call: ownership passes in either way, so a refused value is
// freed here. This is why the JsonObjectAdd wrappers below can pass a fresh value without keeping
// a pointer to it.
bool add_new(JsonValue *object, const char *name, JsonValue *value)
{
    if (JsonObjectAdd(object, name, value))
        return true;
    JsonFree(value);
    return false;
}

}  // namespace

JsonValue *JsonNewNull(void)
{
    return new_value(JSON_NULL);
}

JsonValue *JsonNewBool(bool flag)
{
    JsonValue *v = new_value(JSON_BOOL);
    v->u.boolean = flag ? 1 : 0;
    return v;
}

JsonValue *JsonNewInteger(int64_t value)
{
    JsonValue *v = new_value(JSON_INTEGER);
    v->u.integer = value;
    return v;
}

// The text is copied, so the caller keeps its own. Null text still gives a string value, one whose
// u.string is null.
JsonValue *JsonNewString(const char *text)
{
    return JsonNewStringOwned(copy_text(text));
}

// Takes over text without copying. JsonFree later passes it to gen_free_hook, so it must be a
// block from the matching allocator, not a literal or a stack buffer.
JsonValue *JsonNewStringOwned(char *text)
{
    JsonValue *v = new_value(JSON_STRING);
    v->u.string = text;
    return v;
}

JsonValue *JsonNewArray(void)
{
    return new_container(JSON_ARRAY);
}

JsonValue *JsonNewObject(void)
{
    return new_container(JSON_OBJECT);
}

// Frees a value and everything below it, recursing once per nesting level. Null is accepted, which
// the error paths in the readers rely on. The value must not still be in a container, or the
// container would free it a second time.
void JsonFree(JsonValue *value)
{
    if (!value)
        return;
    switch (value->kind) {
    case JSON_STRING:
        gen_free_hook(value->u.string);
        break;
    case JSON_ARRAY:
        for (uint32_t i = 0; i < value->count; ++i)
            JsonFree(value->u.items[i]);
        gen_free_hook(value->u.items);
        break;
    case JSON_OBJECT:
        // Each member is a block of its own with a name block and a value, so three things go
        // before the pointer array does.
        for (uint32_t i = 0; i < value->count; ++i) {
            JsonMember *m = value->u.members[i];
            gen_free_hook(m->name);
            JsonFree(m->value);
            gen_free_hook(m);
        }
        gen_free_hook(value->u.members);
        break;
    default:
        break;
    }
    gen_free_hook(value);
}

// ---- Arrays ----------------------------------------------------------------

bool JsonArrayAppend(JsonValue *array, JsonValue *value)
{
    // make_room comes last in the test, so a rejected call does not grow the array.
    if (!is_array(array) || !value || !make_room(array))
        return false;
    array->u.items[array->count++] = value;
    return true;
}

bool JsonArrayAppendInt8s(JsonValue *array, const int8_t *items, uint32_t n)
{
    return append_all(array, items, n, [](int8_t v) { return JsonNewInteger(v); });
}

bool JsonArrayAppendUInt8s(JsonValue *array, const uint8_t *items, uint32_t n)
{
    return append_all(array, items, n, [](uint8_t v) { return JsonNewInteger(v); });
}

bool JsonArrayAppendInt16s(JsonValue *array, const int16_t *items, uint32_t n)
{
    return append_all(array, items, n, [](int16_t v) { return JsonNewInteger(v); });
}

bool JsonArrayAppendInt32s(JsonValue *array, const int32_t *items, uint32_t n)
{
    return append_all(array, items, n, [](int32_t v) { return JsonNewInteger(v); });
}

bool JsonArrayAppendUInt32s(JsonValue *array, const uint32_t *items, uint32_t n)
{
    return append_all(array, items, n, [](uint32_t v) { return JsonNewInteger(v); });
}

bool JsonArrayAppendInt64s(JsonValue *array, const int64_t *items, uint32_t n)
{
    return append_all(array, items, n, [](int64_t v) { return JsonNewInteger(v); });
}

// Values above the signed maximum are stored by their bit pattern: 18446744073709551615 is held as
// -1. JsonArrayGetUInt64s casts back and returns the first number.
bool JsonArrayAppendUInt64s(JsonValue *array, const uint64_t *items, uint32_t n)
{
    return append_all(array, items, n,
                      [](uint64_t v) { return JsonNewInteger(static_cast<int64_t>(v)); });
}

bool JsonArrayAppendBools(JsonValue *array, const uint8_t *items, uint32_t n)
{
    return append_all(array, items, n, [](uint8_t v) { return JsonNewBool(v != 0); });
}

// Each string is copied into the array. A null entry in items is accepted and becomes a string
// value without text.
bool JsonArrayAppendStrings(JsonValue *array, const char *const *items, uint32_t n)
{
    return append_all(array, items, n, [](const char *v) { return JsonNewString(v); });
}

// The stored 64-bit integer is cast to the element type, as in the other integer getters here; a
// stored 300 comes out as 44, its low eight bits.
bool JsonArrayGetInt8s(const JsonValue *array, uint32_t first, int8_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_INTEGER,
                   [](const JsonValue *v) { return static_cast<int8_t>(v->u.integer); });
}

bool JsonArrayGetUInt8s(const JsonValue *array, uint32_t first, uint8_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_INTEGER,
                   [](const JsonValue *v) { return static_cast<uint8_t>(v->u.integer); });
}

bool JsonArrayGetUInt16s(const JsonValue *array, uint32_t first, uint16_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_INTEGER,
                   [](const JsonValue *v) { return static_cast<uint16_t>(v->u.integer); });
}

bool JsonArrayGetInt32s(const JsonValue *array, uint32_t first, int32_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_INTEGER,
                   [](const JsonValue *v) { return static_cast<int32_t>(v->u.integer); });
}

bool JsonArrayGetUInt32s(const JsonValue *array, uint32_t first, uint32_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_INTEGER,
                   [](const JsonValue *v) { return static_cast<uint32_t>(v->u.integer); });
}

bool JsonArrayGetInt64s(const JsonValue *array, uint32_t first, int64_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_INTEGER,
                   [](const JsonValue *v) { return v->u.integer; });
}

bool JsonArrayGetUInt64s(const JsonValue *array, uint32_t first, uint64_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_INTEGER,
                   [](const JsonValue *v) { return static_cast<uint64_t>(v->u.integer); });
}

bool JsonArrayGetBools(const JsonValue *array, uint32_t first, uint8_t *out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_BOOL,
                   [](const JsonValue *v) { return static_cast<uint8_t>(v->u.boolean ? 1 : 0); });
}

// The pointers written to out are borrowed from the array's values and stay valid just as long as
// those values do. An entry is null where the string value holds no text.
bool JsonArrayGetStrings(const JsonValue *array, uint32_t first, const char **out, uint32_t n)
{
    return get_all(array, first, out, n, JSON_STRING,
                   [](const JsonValue *v) { return static_cast<const char *>(v->u.string); });
}

// ---- Objects ---------------------------------------------------------------

bool JsonObjectAdd(JsonValue *object, const char *name, JsonValue *value)
{
    if (!is_object(object) || !name || !value || !make_room(object))
        return false;
    JsonMember *m = static_cast<JsonMember *>(gen_calloc_hook(1, sizeof(JsonMember)));
    m->name = copy_text(name);
    m->value = value;
    object->u.members[object->count++] = m;
    return true;
}

// Replaces the value in place, so the member keeps its position and name, or adds a new member at
// the end. The old value is freed, and pointers obtained earlier through JsonObjectGet become
// invalid.
bool JsonObjectSet(JsonValue *object, const char *name, JsonValue *value)
{
    if (!is_object(object) || !name || !value)
        return false;
    int32_t i = find_member(object, name);
    if (i < 0)
        return JsonObjectAdd(object, name, value);
    JsonMember *m = object->u.members[i];
    // Setting the value that is already there must not free it, or the member would point to
    // released memory.
    if (m->value != value)
        JsonFree(m->value);
    m->value = value;
    return true;
}

// The result in out is borrowed: the object still owns it and the caller must not free it. On
// failure out is left untouched.
bool JsonObjectGet(const JsonValue *object, const char *name, JsonValue **out)
{
    if (!is_object(object) || !name || !out)
        return false;
    int32_t i = find_member(object, name);
    if (i < 0)
        return false;
    *out = object->u.members[i]->value;
    return true;
}

// With out given, the removed value passes to the caller, who must free it; with out null it is
// freed here. The remaining members keep their order.
bool JsonObjectRemove(JsonValue *object, const char *name, JsonValue **out)
{
    if (!is_object(object) || !name)
        return false;
    int32_t i = find_member(object, name);
    if (i < 0)
        return false;
    JsonMember *m = object->u.members[i];
    if (out)
        *out = m->value;
    else
        JsonFree(m->value);
    gen_free_hook(m->name);
    gen_free_hook(m);
    // Number of members after the removed one: with a count of 5 and i of 1, three pointers move
    // down a place. For the last member it is 0 and nothing moves.
    uint32_t later = object->count - static_cast<uint32_t>(i) - 1;
    std::memmove(&object->u.members[i], &object->u.members[i + 1], later * sizeof(JsonMember *));
    // After the move the last slot repeats its neighbour, so it is cleared while the count drops.
    object->u.members[--object->count] = nullptr;
    return true;
}

bool JsonObjectAddInt64(JsonValue *object, const char *name, int64_t value)
{
    return add_new(object, name, JsonNewInteger(value));
}

bool JsonObjectAddInt32(JsonValue *object, const char *name, int32_t value)
{
    return add_new(object, name, JsonNewInteger(value));
}

bool JsonObjectAddUInt32(JsonValue *object, const char *name, uint32_t value)
{
    return add_new(object, name, JsonNewInteger(value));
}

bool JsonObjectAddUInt16(JsonValue *object, const char *name, uint16_t value)
{
    return add_new(object, name, JsonNewInteger(value));
}

bool JsonObjectAddUInt8(JsonValue *object, const char *name, uint8_t value)
{
    return add_new(object, name, JsonNewInteger(value));
}

bool JsonObjectAddBool(JsonValue *object, const char *name, bool value)
{
    return add_new(object, name, JsonNewBool(value));
}

// A null value adds a string member without text, not a JSON null; JsonObjectAddNull is the call
// for that.
bool JsonObjectAddString(JsonValue *object, const char *name, const char *value)
{
    return add_new(object, name, JsonNewString(value));
}

bool JsonObjectAddNull(JsonValue *object, const char *name)
{
    return add_new(object, name, JsonNewNull());
}

// Generates one getter per integer type. Each leaves out untouched and returns false if the member
// is missing or is not an integer. The cast keeps the low bits of the stored value, which brings
// back large unsigned 64-bit numbers but turns 300 into 44 for an 8-bit type.
#define JSON_GET_INTEGER(fn, T)                                                 \
    bool fn(const JsonValue *object, const char *name, T *out)                  \
    {                                                                           \
        const JsonValue *v = out ? member_of_kind(object, name, JSON_INTEGER)   \
                                 : nullptr;                                     \
        if (!v)                                                                 \
            return false;                                                       \
        *out = static_cast<T>(v->u.integer);                                    \
        return true;                                                            \
    }

JSON_GET_INTEGER(JsonObjectGetInt64, int64_t)
JSON_GET_INTEGER(JsonObjectGetUInt64, uint64_t)
JSON_GET_INTEGER(JsonObjectGetInt32, int32_t)
JSON_GET_INTEGER(JsonObjectGetUInt32, uint32_t)
JSON_GET_INTEGER(JsonObjectGetInt16, int16_t)
JSON_GET_INTEGER(JsonObjectGetUInt16, uint16_t)
JSON_GET_INTEGER(JsonObjectGetInt8, int8_t)
JSON_GET_INTEGER(JsonObjectGetUInt8, uint8_t)

#undef JSON_GET_INTEGER

bool JsonObjectGetBool(const JsonValue *object, const char *name, bool *out)
{
    const JsonValue *v = out ? member_of_kind(object, name, JSON_BOOL) : nullptr;
    if (!v)
        return false;
    *out = v->u.boolean != 0;
    return true;
}

// The text remains owned by the object and goes away when the member is replaced or removed. It
// can be null on success, if the value was made from null text.
bool JsonObjectGetString(const JsonValue *object, const char *name, const char **out)
{
    const JsonValue *v = out ? member_of_kind(object, name, JSON_STRING) : nullptr;
    if (!v)
        return false;
    *out = v->u.string;
    return true;
}

// ---- Writing ---------------------------------------------------------------

namespace {

// The replacement of each byte in a string literal; NULL: the byte itself.
struct EscapeTable {
    char text[256][7];
    constexpr EscapeTable() : text()
    {
        const char hex[] = "0123456789abcdef";
        for (int c = 0; c < 256; ++c) {
            if (c < 0x20 || c >= 0x7F) {
                const char u[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
                for (int i = 0; i < 7; ++i)
                    text[c][i] = u[i];
            }
        }
        const char *shorts[][2] = {{"\b", "\\b"}, {"\t", "\\t"}, {"\n", "\\n"},
                                   {"\f", "\\f"}, {"\r", "\\r"}, {"\"", "\\\""},
                                   {"\\", "\\\\"}};
        for (const auto &s : shorts) {
            unsigned char c = static_cast<unsigned char>(s[0][0]);
            text[c][0] = s[1][0];
            text[c][1] = s[1][1];
            text[c][2] = 0;
        }
    }
};

// Being constexpr, the table is complete before any code runs, so writing does not depend on
// initialization order.
constexpr EscapeTable kEscapes;

// StringBuffer::append takes its length as int32_t, so longer text goes out in pieces of at most
// 0x40000000 bytes; 0x50000000 bytes are sent as 0x40000000 and then 0x10000000. A length of 0
// appends nothing.
void append_long(StringBuffer *buffer, const char *text, size_t n)
{
    while (n > 0) {
        size_t piece = n > 0x40000000 ? 0x40000000 : n;
        buffer->append(text, static_cast<int32_t>(piece));
        text += piece;
        n -= piece;
    }
}

bool is_container(const JsonValue *value)
{
    return value && (value->kind == JSON_OBJECT || value->kind == JSON_ARRAY);
}

void append_spaces(StringBuffer *buffer, int64_t n)
{
    for (; n > 0; --n)
        buffer->appendChar(' ');
}

}  // namespace

// Writes null for a null pointer and for any kind not listed, which includes JSON_NULL. The
// container writers below call it after they have checked buffer, which is used here without a
// test.
void JsWriteScalar(StringBuffer *buffer, const JsonValue *value)
{
    if (!value) {
        buffer->append("null");
        return;
    }
    switch (value->kind) {
    case JSON_BOOL:
        buffer->append(value->u.boolean ? "true" : "false");
        break;
    case JSON_INTEGER: {
        // The longest number, -9223372036854775808, takes 20 characters and a terminator, so 32
        // bytes are enough.
        char num[32];
        gen_snprintf(num, sizeof num, "%I64d", value->u.integer);
        buffer->append(num);
        break;
    }
    case JSON_STRING:
        JsonWriteString(buffer, value->u.string);
        break;
    default:
        buffer->append("null");
        break;
    }
}

// Copies stretches that need no escape in one go and breaks off only at bytes with a table entry.
// For a"b it appends a, then \", then b. Null text is written as the quoted word (null).
void JsonWriteString(StringBuffer *buffer, const char *text)
{
    if (!buffer)
        return;
    buffer->appendChar('"');
    if (!text)
        text = "(null)";
    const char *run = text;
    const char *p = text;
    for (; *p; ++p) {
        // The cast is needed where char is signed: byte 0xE9 would otherwise be a negative index
        // into the table.
        const char *replacement = kEscapes.text[static_cast<unsigned char>(*p)];
        if (!replacement[0])
            continue;
        append_long(buffer, run, static_cast<size_t>(p - run));
        buffer->append(replacement);
        run = p + 1;
    }
    // Writes what follows the last escaped byte, or the whole text if nothing was escaped.
    append_long(buffer, run, static_cast<size_t>(p - run));
    buffer->appendChar('"');
}

// Writes on a single line with fixed spacing: an array of 1 and 2 gives [ 1, 2 ], an object gives
// { "a" : 1 }. An empty container has two spaces between its brackets, one from the opening and
// one from the closing.
void JsonWriteCompact(StringBuffer *buffer, const JsonValue *value)
{
    if (!buffer)
        return;
    if (!is_container(value)) {
        JsWriteScalar(buffer, value);
        return;
    }
    bool object = value->kind == JSON_OBJECT;
    buffer->append(object ? "{ " : "[ ");
    for (uint32_t i = 0; i < value->count; ++i) {
        if (i)
            buffer->append(", ");
        if (object) {
            JsonWriteString(buffer, value->u.members[i]->name);
            buffer->append(" : ");
            JsonWriteCompact(buffer, value->u.members[i]->value);
        } else {
            JsonWriteCompact(buffer, value->u.items[i]);
        }
    }
    buffer->append(object ? " }" : " ]");
}

// Level is the depth of the line on which this value starts: contents are indented by (level + 1)
// * indent and the closing bracket by level * indent. With indent 2 at level 0, items get two
// spaces and the closing bracket none. An indent of 0 or less keeps everything on one line. Tight
// leaves out the space after the opening bracket and after commas.
void JsonWriteIndented(StringBuffer *buffer, const JsonValue *value, int32_t indent,
                       int32_t level, bool tight)
{
    if (!buffer)
        return;
    if (!is_container(value)) {
        JsWriteScalar(buffer, value);
        return;
    }
    bool object = value->kind == JSON_OBJECT;
    buffer->appendChar(object ? '{' : '[');
    if (!tight)
        buffer->appendChar(' ');
    if (indent > 0)
        buffer->appendChar('\n');
    for (uint32_t i = 0; i < value->count; ++i) {
        if (i) {
            buffer->append(tight ? "," : ", ");
            if (indent > 0)
                buffer->appendChar('\n');
        }
        if (indent > 0)
            append_spaces(buffer, static_cast<int64_t>(level + 1) * indent);
        if (object) {
            JsonWriteString(buffer, value->u.members[i]->name);
            buffer->append(" : ");
            JsonWriteIndented(buffer, value->u.members[i]->value, indent, level + 1, tight);
        } else {
            JsonWriteIndented(buffer, value->u.items[i], indent, level + 1, tight);
        }
    }
    if (indent > 0) {
        buffer->appendChar('\n');
        append_spaces(buffer, static_cast<int64_t>(level) * indent);
    } else {
        // On one line this space is written even when tight, so 1 and 2 come out as [1,2 ].
        buffer->appendChar(' ');
    }
    buffer->appendChar(object ? '}' : ']');
}

// ---- Reader machinery shared with the status-text reader -------------------

void JsParserInit(JsonParser *parser, const char *text, JsonValue *(*read_value)(JsonParser *))
{
    if (!text)
        text = "";
    parser->error.clear();
    parser->start = text;
    parser->pos = text;
    // End points at the terminator, so reading *end is still valid and yields 0.
    parser->end = text + std::strlen(text);
    parser->depth = 0;
    // The array and object readers call this for each element, which is how nested values come
    // back to the grammar that started the parse.
    parser->read_value = read_value;
}

// Adds to the earlier messages, separated by line breaks, so a failure deep in the text can be
// followed by what the outer readers report. Any call makes JsParserFailed true for the rest of
// the parse.
void JsParserError(JsonParser *parser, const char *format, ...)
{
    if (!parser->error.isNull())
        parser->error += "\n";
    parser->error += "Error: ";
    va_list ap;
    va_start(ap, format);
    parser->error.vappendFormat(format, ap);
    va_end(ap);
}

bool JsParserFailed(const JsonParser *parser)
{
    return !parser->error.isNull();
}

// Length for the %.*s in messages, which takes an int. The cap is applied in 64 bits before the
// cast, so a very long remainder cannot overflow it and messages stay short.
int JsParserRestLength(const JsonParser *parser)
{
    const int64_t max = JSON_MESSAGE_REST_MAX;
    int64_t n = parser->end - parser->pos;
    return static_cast<int>(n > max ? max : n);
}

void JsParserSkipWhite(JsonParser *parser)
{
    while (parser->pos < parser->end &&
           (*parser->pos == ' ' || *parser->pos == '\t' || *parser->pos == '\r' ||
            *parser->pos == '\n'))
        ++parser->pos;
}

// Skips white space and then requires c. On a mismatch it records an error and leaves pos at the
// unexpected character; context completes the sentence of the message.
bool JsParserConsume(JsonParser *parser, char c, const char *context)
{
    JsParserSkipWhite(parser);
    if (parser->pos < parser->end && *parser->pos == c) {
        ++parser->pos;
        return true;
    }
    JsParserError(parser, "expected '%c' %s, got '%.*s'", c, context,
                  JsParserRestLength(parser), parser->pos);
    return false;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads a quoted string at pos and returns a new block that the caller must free. Null means
// failure only, since an empty string still gets a one-byte block. On success pos is just after
// the closing quote.
char *JsParserReadString(JsonParser *parser)
{
    // The checked expression also moves pos past the opening quote, so ASSERT has to evaluate its
    // argument for the scan below to start in the right place.
    ASSERT(JsParserConsume(parser, '"', "at start of string"), "consume('\"')", __FILE__,
           __LINE__, 0);
    // Find the closing quote first, so that the text gets a block of its
    // own size.
    const char *p = parser->pos;
    while (p < parser->end && *p != '"') {
        // Skipping the byte after a backslash keeps an escaped quote from ending the string, and
        // means that p does not stop between a backslash and its partner.
        if (*p == '\\')
            ++p;
        ++p;
    }
    // A backslash as the last byte takes p one beyond end, hence >= and not ==.
    if (p >= parser->end) {
        parser->pos = parser->end;
        JsParserError(parser, "unterminated string constant");
        return nullptr;
    }
    char *text = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(p - parser->pos) + 1, 1));
    char *w = text;
    const char *s = parser->pos;
    while (s < p) {
        char c = *s++;
        if (c == '\\') {
            char e = *s++;
            switch (e) {
            case 'n': c = '\n'; break;
            case 'f': c = '\f'; break;
            case 'b': c = '\b'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u':
                if (p - s >= 4 && hex_value(s[0]) >= 0 && hex_value(s[1]) >= 0 &&
                    hex_value(s[2]) >= 0 && hex_value(s[3]) >= 0) {
                    c = static_cast<char>(hex_value(s[2]) * 16 + hex_value(s[3]));
                    s += 4;
                } else {
                    c = 'u';
                }
                break;
            default:
                c = e;
                break;
            }
        }
        if (c != '\0')
            *w++ = c;
    }
    parser->pos = p + 1;
    return text;
}

// Returns the finished array, or null after freeing everything read so far. The state tells which
// characters may come next: [] ends in START, [1] in AFTER_VALUE, while [1,] fails in AFTER_COMMA
// and [,1] in START.
JsonValue *JsParserReadArray(JsonParser *parser)
{
    ASSERT(JsParserConsume(parser, '[', "at start of array"), "consume('[')", __FILE__,
           __LINE__, 0);
    JsonValue *arr = JsonNewArray();
    ASSERT(arr != nullptr, "arr != NULL", __FILE__, __LINE__, 0);
    enum { START, AFTER_VALUE, AFTER_COMMA } state = START;
    for (;;) {
        JsParserSkipWhite(parser);
        if (parser->pos >= parser->end) {
            JsParserError(parser, "unexpected end of input while parsing array");
            break;
        }
        char c = *parser->pos;
        int rest = JsParserRestLength(parser);
        // White space is already skipped and c matches, so the consume calls in this loop serve to
        // step over the character.
        if (c == ',' && state == AFTER_VALUE) {
            if (!JsParserConsume(parser, ',', "after value in array contents"))
                break;
            state = AFTER_COMMA;
        } else if (c == ']' && state != AFTER_COMMA) {
            if (!JsParserConsume(parser, ']', "at end of array"))
                break;
            return arr;
        } else if ((c == ',' || c == ']') && state == AFTER_COMMA) {
            JsParserError(parser, "unexpected '%c' after comma in array contents, got '%.*s'", c,
                          rest, parser->pos);
            break;
        } else if (c == ',') {
            JsParserError(parser, "unexpected '%c' at beginning of array contents, got '%.*s'",
                          c, rest, parser->pos);
            break;
        } else if (state == AFTER_VALUE) {
            JsParserError(parser, "unexpected '%c' after value in array contents, got '%.*s'", c,
                          rest, parser->pos);
            break;
        } else {
            JsonValue *v = parser->read_value(parser);
            if (!v)
                break;
            // A value the array refused is not covered by JsonFree(arr) below, so it is freed
            // separately.
            if (!JsonArrayAppend(arr, v)) {
                JsonFree(v);
                break;
            }
            state = AFTER_VALUE;
        }
    }
    JsonFree(arr);
    return nullptr;
}

// Bounds the recursion of the readers, and so the stack, for deeply nested input. Pair
// JsParserLeave with successful calls only: a refused one has not raised depth.
bool JsParserEnter(JsonParser *parser)
{
    if (parser->depth >= JSON_MAX_NESTING) {
        JsParserError(parser, "nesting deeper than %d levels", static_cast<int>(JSON_MAX_NESTING));
        return false;
    }
    ++parser->depth;
    return true;
}

void JsParserLeave(JsonParser *parser)
{
    --parser->depth;
}

// Hands the collected messages to the caller. On success the string is emptied, so an old message
// does not survive from an earlier parse. A null error means that the caller does not want the
// text.
void JsParserFinish(JsonParser *parser, UTString *error)
{
    if (!error)
        return;
    if (JsParserFailed(parser))
        *error = parser->error;
    else
        *error = "";
}

// Reads an optional minus and digits from pos, which must already be at the number. With wide set,
// positive numbers may use the full unsigned 64-bit range; otherwise they stop at the signed
// maximum. Fractions and exponents are not consumed: for 1.5 it returns 1 and leaves pos at the
// point.
JsonValue *JsParserReadInteger(JsonParser *parser, bool wide)
{
    const char *p = parser->pos;
    bool negative = *p == '-';
    if (negative)
        ++p;
    if (p >= parser->end || *p < '0' || *p > '9') {
        JsParserError(parser, "expected a digit after '-', got '%.*s'",
                      JsParserRestLength(parser), parser->pos);
        parser->pos = p;
        return nullptr;
    }
    const uint64_t limit = wide       ? UINT64_MAX
                           : negative ? 9223372036854775808ull
                                      : 9223372036854775807ull;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < parser->end && *p >= '0' && *p <= '9'; ++p) {
        uint64_t d = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, since the product itself could wrap. With limit
        // 9223372036854775807 and 922337203685477580 read so far, a next digit 7 compares with
        // 922337203685477580 and passes; 8 compares with 922337203685477579 and overflows.
        // Scanning continues after an overflow so that pos ends up behind the whole number.
        if (magnitude > (limit - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
    }
    parser->pos = p;
    if (overflow) {
        JsParserError(parser, "integer value out of range");
        return nullptr;
    }
    // Needed for wide, whose limit would let a negative number through with a magnitude beyond 2
    // to the 63rd.
    if (negative && magnitude > 9223372036854775808ull) {
        JsParserError(parser, "negative integer value out of range");
        return nullptr;
    }
    // Negating in unsigned arithmetic avoids signed overflow for the smallest value: its magnitude
    // 9223372036854775808 has no positive int64_t counterpart. A magnitude of 5 becomes 2 to the
    // 64th minus 5, which converts to -5.
    return JsonNewInteger(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
}

// Same scheme as JsParserReadArray, with states for the name and the separator as well. The
// brackets, the separator and the form of names come from syntax. Duplicate names go through
// JsonObjectSet, so the last value wins and sits at the place of the first.
JsonValue *JsParserReadObject(JsonParser *parser, const JsObjectSyntax *syntax)
{
    ASSERT(JsParserConsume(parser, syntax->open, "at start of object"), syntax->open_check,
           __FILE__, __LINE__, 0);
    JsonValue *obj = JsonNewObject();
    ASSERT(obj != nullptr, "obj != NULL", __FILE__, __LINE__, 0);
    enum { START, AFTER_NAME, AFTER_SEPARATOR, AFTER_VALUE, AFTER_COMMA } state = START;
    // Owned by this function from read_name until the member is stored; JsonObjectSet makes its
    // own copy when it adds a member.
    char *name = nullptr;
    for (;;) {
        JsParserSkipWhite(parser);
        if (parser->pos >= parser->end) {
            JsParserError(parser, "unexpected end of input while parsing object");
            break;
        }
        char c = *parser->pos;
        int rest = JsParserRestLength(parser);
        if (state == START || state == AFTER_COMMA) {
            if (syntax->at_name(c)) {
                name = syntax->read_name(parser);
                if (!name)
                    break;
                state = AFTER_NAME;
            } else if (c == syntax->close && state == START) {
                if (!JsParserConsume(parser, syntax->close, "at end of object"))
                    break;
                return obj;
            } else {
                JsParserError(parser, state == START
                                          ? "unexpected '%c' at beginning of object contents, got '%.*s'"
                                          : "unexpected '%c' after comma in object contents, got '%.*s'",
                              c, rest, parser->pos);
                break;
            }
        } else if (state == AFTER_NAME) {
            if (!JsParserConsume(parser, syntax->separator, "after name in object contents"))
                break;
            state = AFTER_SEPARATOR;
        } else if (state == AFTER_SEPARATOR) {
            if (c == ',' || c == syntax->close) {
                JsParserError(parser, "unexpected '%c' after %s in object contents, got '%.*s'",
                              c, syntax->separator_word, rest, parser->pos);
                break;
            }
            JsonValue *v = parser->read_value(parser);
            // A failed value does not end the loop. The error stays recorded while reading goes on
            // as if after a value, so further messages may follow. An object can therefore be
            // returned although an error is set, and callers have to check JsParserFailed too.
            if (!v || !JsonObjectSet(obj, name, v)) {
                JsParserError(parser, "failed to set '%s' property in object", name);
                JsonFree(v);
            }
            gen_free_hook(name);
            // Reset so that the cleanup after the loop does not free the same name twice.
            name = nullptr;
            state = AFTER_VALUE;
        } else {  // AFTER_VALUE
            if (c == ',') {
                if (!JsParserConsume(parser, ',', "after value in object contents"))
                    break;
                state = AFTER_COMMA;
            } else if (c == syntax->close) {
                if (!JsParserConsume(parser, syntax->close, "at end of object"))
                    break;
                return obj;
            } else {
                JsParserError(parser, "unexpected '%c' after value in object contents, got '%.*s'",
                              c, rest, parser->pos);
                break;
            }
        }
    }
    gen_free_hook(name);
    JsonFree(obj);
    return nullptr;
}

// ---- JSON reader -----------------------------------------------------------

namespace {

JsonValue *read_value(JsonParser *parser);

// The length is compared first, so memcmp stays within the text. It is a prefix test: what follows
// the word is left for the caller to judge.
bool starts_with(const JsonParser *parser, const char *word)
{
    size_t n = std::strlen(word);
    return static_cast<size_t>(parser->end - parser->pos) >= n &&
           std::memcmp(parser->pos, word, n) == 0;
}

JsonValue *read_bool(JsonParser *parser)
{
    if (starts_with(parser, "true")) {
        parser->pos += 4;
        return JsonNewBool(true);
    }
    if (starts_with(parser, "false")) {
        parser->pos += 5;
        return JsonNewBool(false);
    }
    JsParserError(parser, "unable to parse Boolean, got '%.*s'", JsParserRestLength(parser),
                  parser->pos);
    return nullptr;
}

JsonValue *read_null(JsonParser *parser)
{
    if (starts_with(parser, "null")) {
        parser->pos += 4;
        return JsonNewNull();
    }
    JsParserError(parser, "unable to parse null, got '%.*s'", JsParserRestLength(parser),
                  parser->pos);
    return nullptr;
}

bool at_json_name(char c)
{
    return c == '"';
}

// JSON's settings for JsParserReadObject: a name must start with a quote and is read like any
// other string.
const JsObjectSyntax kJsonObject = {'{', ':', '}', "colon", "consume('{')", at_json_name,
                                    JsParserReadString};

// Chooses the reader by the first character after white space. It is the function JsParse stores
// in the parser, so elements of arrays and objects arrive here as well. Null means that an error
// was recorded; a JSON null is a real value of kind JSON_NULL.
JsonValue *read_value(JsonParser *parser)
{
    JsParserSkipWhite(parser);
    if (parser->pos >= parser->end) {
        JsParserError(parser, "unexpected end of input, expected a value");
        return nullptr;
    }
    char c = *parser->pos;
    if ((c >= '0' && c <= '9') || c == '-')
        return JsParserReadInteger(parser, true);
    switch (c) {
    case 't':
    case 'f':
        return read_bool(parser);
    case 'n':
        return read_null(parser);
    case '"': {
        char *text = JsParserReadString(parser);
        // The decoded block is handed to the value, which spares a second copy.
        return text ? JsonNewStringOwned(text) : nullptr;
    }
    case '[':
    case '{': {
        if (!JsParserEnter(parser))
            return nullptr;
        // The result is kept in v so that JsParserLeave runs on failure too; otherwise sibling
        // containers would use up the nesting limit.
        JsonValue *v = c == '[' ? JsParserReadArray(parser) : JsParserReadObject(parser, &kJsonObject);
        JsParserLeave(parser);
        return v;
    }
    default:
        JsParserError(parser, "unexpected character '%c', expected a value, got: '%.*s'", c,
                      JsParserRestLength(parser), parser->pos);
        return nullptr;
    }
}

}  // namespace

// Returns a tree that the caller must release with JsonFree, or null on failure with the messages
// in error. Error may be null.
JsonValue *JsParse(const char *text, UTString *error)
{
    JsonParser parser;
    JsParserInit(&parser, text, read_value);
    JsonValue *value = parser.read_value(&parser);
    // The parser's error decides, not the pointer: JsParserReadObject can return an object after a
    // member failed, and that incomplete tree is freed here.
    if (JsParserFailed(&parser)) {
        JsonFree(value);
        value = nullptr;
    }
    JsParserFinish(&parser, error);
    return value;
}
