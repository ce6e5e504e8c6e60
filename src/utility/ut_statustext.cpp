/*
 * Converts a status text to a JSON object and back. Reading takes the name in front of the first
 * '(' and gives the rest to the shared JSON parser, with status_read_value installed as its value
 * reader and kStatusObject describing the punctuation and names of field lists; the name is added
 * last, as "which". Writing goes the other way round: "which" is taken out first, then
 * StatusWriteValue recurses over the members that remain.
 */
#include "utility/ut_statustext.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genstrbuf.h"
#include "utility/ut_json_reader.h"
#include "utility/ut_string.h"

namespace {

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_name_char(char c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Copies the run of name characters at the parser position and moves past it. The zeroed
// allocation of n + 1 bytes supplies the terminator; without a single name character the result is
// a new empty text.
char *status_read_name(JsonParser *parser)
{
    const char *begin = parser->pos;
    while (parser->pos < parser->end && is_name_char(*parser->pos))
        ++parser->pos;
    size_t n = static_cast<size_t>(parser->pos - begin);
    char *name = static_cast<char *>(gen_calloc_hook(n + 1, 1));
    std::memcpy(name, begin, n);
    return name;
}

const JsObjectSyntax kStatusObject = {'(', '=', ')', "equal", "consume('(')", is_letter,
                                      status_read_name};

JsonValue *status_read_value(JsonParser *parser)
{
    JsParserSkipWhite(parser);
    if (parser->pos >= parser->end) {
        JsParserError(parser, "unexpected end of input, expected a value");
        return nullptr;
    }
    char c = *parser->pos;
    if ((c >= '0' && c <= '9') || c == '-')
        return JsParserReadInteger(parser, false);
    switch (c) {
    case '"': {
        char *text = JsParserReadString(parser);
        return text ? JsonNewStringOwned(text) : nullptr;
    }
    case '[':
    case '(': {
        // A successful JsParserEnter is always paired with JsParserLeave, even when the reader in
        // between returned null; a refused entry returns without it.
        if (!JsParserEnter(parser))
            return nullptr;
        JsonValue *v = c == '[' ? JsParserReadArray(parser)
                                : JsParserReadObject(parser, &kStatusObject);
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

JsonValue *StatusTextToJson(const char *text, UTString *error)
{
    const char *open = text ? std::strchr(text, '(') : nullptr;
    if (!open) {
        if (error)
            *error += "No '(' found to delimit status";
        return nullptr;
    }
    // Tested before the copy because name has room for "Stat", 59 characters and the terminator,
    // 64 bytes in all. For "Halted(pc=1)" open - text is 6 and name becomes "StatHalted".
    if (open - text > STATUS_NAME_MAX) {
        if (error)
            error->format("Error: status name longer than %d characters",
                          static_cast<int>(STATUS_NAME_MAX));
        return nullptr;
    }
    char name[4 + STATUS_NAME_MAX + 1] = "Stat";
    std::memcpy(name + 4, text, static_cast<size_t>(open - text));
    name[4 + (open - text)] = '\0';

    JsonParser parser;
    JsParserInit(&parser, open, status_read_value);
    JsonValue *value = parser.read_value(&parser);
    if (JsParserFailed(&parser)) {
        JsonFree(value);
        JsParserFinish(&parser, error);
        return nullptr;
    }
    JsParserFinish(&parser, error);
    JsonObjectAddString(value, "which", name);
    return value;
}

void StatusWriteValue(StringBuffer *buffer, const JsonValue *value)
{
    if (!buffer)
        return;
    if (!value || (value->kind != JSON_OBJECT && value->kind != JSON_ARRAY)) {
        JsWriteScalar(buffer, value);
        return;
    }
    bool object = value->kind == JSON_OBJECT;
    buffer->appendChar(object ? '(' : '[');
    for (uint32_t i = 0; i < value->count; ++i) {
        if (i)
            buffer->append(", ");
        if (object) {
            buffer->append(value->u.members[i]->name);
            buffer->appendChar('=');
            StatusWriteValue(buffer, value->u.members[i]->value);
        } else {
            StatusWriteValue(buffer, value->u.items[i]);
        }
    }
    buffer->appendChar(object ? ')' : ']');
}

void StatusJsonToText(StringBuffer *buffer, JsonValue *status)
{
    // Without a buffer the function leaves before "which" is removed, so status stays as it was.
    if (!buffer)
        return;
    JsonValue *which = nullptr;
    if (JsonObjectRemove(status, "which", &which)) {
        if (which->kind == JSON_STRING && which->u.string) {
            const char *name = which->u.string;
            // "StatHalted" is written as "Halted"; a name that lacks the prefix is written whole.
            buffer->append(std::strncmp(name, "Stat", 4) == 0 ? name + 4 : name);
        }
        JsonFree(which);
    }
    StatusWriteValue(buffer, status);
}
