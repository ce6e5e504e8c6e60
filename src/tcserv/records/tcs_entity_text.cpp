// See tcs_entity_text.h.
#include "tcserv/records/tcs_entity_text.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/genstr.h"

namespace {

// Turns entity arrays into text, one line per entity, and back. The writer builds each entity in a
// buffer of its own and adds it to the result only after both its id and its parent could be
// written, so a skipped entity leaves no fragment behind. The reader is a chain from array to
// entity to id or item, in which each step takes a position and hands back the next one; an error
// is reported where it is found and passed up as false. Both directions share one prefix table, so
// what can be written can also be recognised.
struct Prefix {
    const char *text;
    int32_t type;
};

// The reader's order of trying them.
const Prefix kPrefixes[] = {
    {"Thr:", TCS_ENTITY_TYPE_THREAD},      {"Adr:", TCS_ENTITY_TYPE_ADDRESS_SPACE},
    {"Rmt:", TCS_ENTITY_TYPE_REMOTE},      {"CPU:", TCS_ENTITY_TYPE_CPU},
    {"App:", TCS_ENTITY_TYPE_APPLICATION}, {"Grp:", TCS_ENTITY_TYPE_GROUP},
};

const char *PrefixOf(int32_t type)
{
    for (const Prefix &p : kPrefixes) {
        if (p.type == type)
            return p.text;
    }
    // Null means that the type has no text form; TcsIdToText turns this into its warning.
    return nullptr;
}

bool StartsWith(const char *text, const char *word)
{
    // The comparison stops at the NUL of a text shorter than the word, so no caller has to check
    // the remaining length first.
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

const char *SkipSpace(const char *p)
{
    // The cast keeps bytes above 0x7F from becoming negative character codes where char is signed.
    while (*p && gen_isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The separator after a value, read without looking at it; the end of the
// text is never passed.
const char *SkipSeparator(const char *p)
{
    return *p ? p + 1 : p;
}

// An unsigned hexadecimal number as the 32 bits the reader keeps: larger
// values give all ones.
uint32_t Hex32(const char *p, char **end)
{
    uint64_t v = gen_strtoull(p, end, 16);
    // Clamped, not truncated: 0x100000002 gives 0xFFFFFFFF, where a plain cast would give 2.
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

bool Fail(const char *what)
{
    // The constant false lets a caller report and leave in a single return statement.
    gen_error("Invalid TCS_ENTITY string, %s", what);
    return false;
}

// One item at p (white space skipped); *next receives where reading goes on.
bool ReadItem(const char *p, TCS_ENTITY *entity, const char **next)
{
    const char *eq = std::strchr(p, '=');
    if (!eq)
        return Fail("no value for name.");
    char *name = gen_strndup(p, eq - p);
    const char *v = eq + 1;
    bool ok = true;
    char *end = nullptr;
    // The first character of the value alone selects the type, so a u64 has to begin with 0, which
    // the writer's 0x ensures.
    switch (*v) {
    case '\0':
        ok = Fail("NULL value.");
        break;
    case '"': {
        const char *q = v + 1;
        while (*q && *q != '"') {
            // An escaped character is stepped over together with its backslash, so the inner quote
            // of "a\"b" does not end the string. The test of q[1] keeps a final backslash from
            // carrying q past the NUL.
            if (*q == '\\' && q[1])
                ++q;
            ++q;
        }
        // A string must be followed by a comma, while the other types accept whatever single
        // character comes next. q[1] is read only when *q is a quote, so never beyond the NUL.
        if (*q != '"' || q[1] != ',') {
            ok = Fail("wrong string format.");
            break;
        }
        // The copy includes both quotes: for "hi" the distance q - v is 3 and 4 characters are
        // taken.
        char *quoted = gen_strndup(v, q - v + 1);
        char *value = gen_unquote(quoted);
        TcsEntitySetString(entity, name, value);
        // Both buffers go away at once, so the entity must not keep a pointer to value.
        gen_free_hook(value);
        gen_free_hook(quoted);
        *next = q + 2;
        break;
    }
    case '0': {
        uint64_t value = gen_strtoull(v, &end, 16);
        if (end == v) {
            ok = Fail("wrong u64 format.");
            break;
        }
        TcsEntitySetU64(entity, name, value);
        *next = SkipSeparator(end);
        break;
    }
    case 'u': {
        if (!StartsWith(v, "u32:")) {
            ok = Fail("wrong u32 format.");
            break;
        }
        uint32_t value = Hex32(v + 4, &end);
        TcsEntitySetU32(entity, name, value);
        *next = SkipSeparator(end);
        break;
    }
    case 't':
    case 'f': {
        const bool value = *v == 't';
        const char *word = value ? "true" : "false";
        if (!StartsWith(v, word)) {
            ok = Fail("wrong bool type.");
            break;
        }
        TcsEntitySetBool(entity, name, value);
        *next = SkipSeparator(v + std::strlen(word));
        break;
    }
    default:
        ok = Fail("unknown value type.");
        break;
    }
    // Every case breaks to this point instead of returning, because name has to be freed on
    // success and failure alike.
    gen_free_hook(name);
    return ok;
}

// One entity at p, which is past the "{". On success the entity is
// initialised and *next is past its "}".
bool ReadEntity(const char *p, TCS_ENTITY *entity, const char **next)
{
    // parent starts as TCS_ID_INVALID and stays so when the text names no parent.
    TCS_ID id, parent;
    if (!TcsIdFromText(p, &p, &id))
        return false;
    bool update = true, death = false;
    p = SkipSpace(p);
    if (StartsWith(p, "[full]")) {
        update = false;
        p = SkipSpace(p + 6);
    } else if (StartsWith(p, "[death]")) {
        update = false;
        death = true;
        p += 7;
    }
    p = SkipSpace(p);
    // A missing "Parent_" is no error; only a parent that is announced and then unreadable fails.
    if (StartsWith(p, "Parent_") && !TcsIdFromText(p + 7, &p, &parent))
        return false;
    p = SkipSpace(p);
    // Initialised only after the ids and the marker were read, so the failures above have nothing
    // to destroy, while those below must call TcsEntityDestroy.
    TcsEntityInit(entity, id, parent, update, death);
    // A text that ends before the "}" does not loop for ever: ReadItem finds no '=' in the empty
    // rest and fails.
    while (*p != '}') {
        if (!ReadItem(SkipSpace(p), entity, &p)) {
            TcsEntityDestroy(entity);
            return false;
        }
        p = SkipSpace(p);
    }
    *next = p + 1;
    return true;
}

} // namespace

bool TcsIdToText(const TCS_ID &id, UTString *out)
{
    const char *prefix = PrefixOf(id.type);
    if (!prefix) {
        gen_warning("Unknown group type %d\n", id.type);
        return false;
    }
    out->appendFormat("%s0x%I64x", prefix, id.num);
    // A negative uniquifier survives the round trip: -1 is written as (0xffffffff), and the reader
    // converts the 32 bits back to -1.
    if (id.uniquifier != 0)
        out->appendFormat("(0x%x)", uint32_t(id.uniquifier));
    return true;
}

// Writes *id and *end only on success. ReadEntity passes its own position as both text and end,
// which works because text is a separate copy of the pointer.
bool TcsIdFromText(const char *text, const char **end, TCS_ID *id)
{
    const Prefix *prefix = nullptr;
    for (const Prefix &p : kPrefixes) {
        if (StartsWith(text, p.text)) {
            prefix = &p;
            break;
        }
    }
    if (!prefix)
        return Fail("TCS_ID not readable.");
    // Every prefix in the table is four characters long; one of another length would need this
    // step changed.
    const char *p = text + 4;
    char *after = nullptr;
    uint64_t num = gen_strtoull(p, &after, 16);
    if (after == p)
        return Fail("number not recognized.");
    p = after;
    uint32_t uniquifier = 0;
    if (*p == '(') {
        ++p;
        uniquifier = Hex32(p, &after);
        if (after == p)
            return Fail("uniquifier not recognized.");
        p = after;
        if (*p != ')')
            return Fail("uniquifier termination not seen.");
        ++p;
    }
    *id = TcsIdMake64(num, prefix->type, int32_t(uniquifier), false);
    *end = p;
    return true;
}

char *TcsEntityArrayToText(const TcsEntityArray *array)
{
    UTString text("");
    for (uint32_t i = 0; i < array->count; ++i) {
        const TCS_ENTITY *e = &array->entities[i];
        UTString line("{");
        if (!TcsIdToText(e->tcs_id, &line))
            continue;
        // Death is tested first, so a dead entity is written as dead even if its update flag is
        // set.
        if (e->death)
            line += " [death]";
        else if (!e->update)
            line += " [full]";
        if (TcsIdNotEquals(e->parent_tcs_id, TCS_ID_INVALID)) {
            line += " Parent_";
            if (!TcsIdToText(e->parent_tcs_id, &line))
                continue;
        }
        line += " ";
        for (uint32_t k = 0; k < e->num_bool_items; ++k)
            line.appendFormat("%s=%s, ", e->bool_items[k].name,
                              e->bool_items[k].value ? "true" : "false");
        for (uint32_t k = 0; k < e->num_uint32_items; ++k)
            line.appendFormat("%s=u32:0x%x, ", e->uint32_items[k].name, e->uint32_items[k].value);
        for (uint32_t k = 0; k < e->num_uint64_items; ++k)
            line.appendFormat("%s=0x%I64x, ", e->uint64_items[k].name, e->uint64_items[k].value);
        for (uint32_t k = 0; k < e->num_string_items; ++k) {
            // A null string is written as the empty one it compares equal to.
            const char *value = e->string_items[k].value;
            char *quoted = gen_quote(value ? value : "");
            // The comma also follows the last item, because ReadItem rejects a string without one.
            line.appendFormat("%s=%s, ", e->string_items[k].name, quoted);
            gen_free_hook(quoted);
        }
        line += "}\n";
        text += line;
    }
    return gen_strdup(text.c_str());
}

bool TcsEntityArrayFromText(const char *text, TcsEntityArray *array)
{
    const char *p = text ? text : "";
    for (;;) {
        p = SkipSpace(p);
        if (*p == '\0')
            return true;
        if (*p != '{')
            return Fail("missing leading '{'.");
        TCS_ENTITY entity;
        // A failed ReadEntity has already destroyed the entity or never initialised it, so there
        // is nothing to release here.
        if (!ReadEntity(p + 1, &entity, &p))
            return false;
        TcsEntityArrayAppend(array, &entity);
        // The local entity is destroyed on each pass, so the array has to hold a copy of its own.
        TcsEntityDestroy(&entity);
    }
}
