#include "utility/ut_statustext.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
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

JsonValue *status_read_value(JsonParser *parser);

// strtoll in base 10 over the digits at the current position.
JsonValue *status_read_integer(JsonParser *parser)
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
    const uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < parser->end && *p >= '0' && *p <= '9'; ++p) {
        uint64_t d = static_cast<uint64_t>(*p - '0');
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
    return JsonNewInteger(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
}

JsonValue *status_read_object(JsonParser *parser)
{
    ASSERT(JsParserConsume(parser, '(', "at start of object"), "consume('(')", __FILE__,
           __LINE__, 0);
    JsonValue *obj = JsonNewObject();
    ASSERT(obj != nullptr, "obj != NULL", __FILE__, __LINE__, 0);
    enum { START, AFTER_NAME, AFTER_EQUAL, AFTER_VALUE, AFTER_COMMA } state = START;
    UTString name;
    for (;;) {
        JsParserSkipWhite(parser);
        if (parser->pos >= parser->end) {
            JsParserError(parser, "unexpected end of input while parsing object");
            break;
        }
        char c = *parser->pos;
        int rest = JsParserRestLength(parser);
        if (state == START || state == AFTER_COMMA) {
            if (is_letter(c)) {
                const char *begin = parser->pos;
                while (parser->pos < parser->end && is_name_char(*parser->pos))
                    ++parser->pos;
                name.assign(begin, static_cast<int32_t>(parser->pos - begin));
                state = AFTER_NAME;
            } else if (c == ')' && state == START) {
                if (!JsParserConsume(parser, ')', "at end of object"))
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
            if (!JsParserConsume(parser, '=', "after name in object contents"))
                break;
            state = AFTER_EQUAL;
        } else if (state == AFTER_EQUAL) {
            if (c == ',' || c == ')') {
                JsParserError(parser, "unexpected '%c' after equal in object contents, got '%.*s'",
                              c, rest, parser->pos);
                break;
            }
            JsonValue *v = parser->read_value(parser);
            if (!v || !JsonObjectSet(obj, name.c_str(), v)) {
                JsParserError(parser, "failed to set '%s' property in object", name.c_str());
                JsonFree(v);
            }
            state = AFTER_VALUE;
        } else {  // AFTER_VALUE
            if (c == ',') {
                if (!JsParserConsume(parser, ',', "after value in object contents"))
                    break;
                state = AFTER_COMMA;
            } else if (c == ')') {
                if (!JsParserConsume(parser, ')', "at end of object"))
                    break;
                return obj;
            } else {
                JsParserError(parser, "unexpected '%c' after value in object contents, got '%.*s'",
                              c, rest, parser->pos);
                break;
            }
        }
    }
    JsonFree(obj);
    return nullptr;
}

JsonValue *status_read_value(JsonParser *parser)
{
    JsParserSkipWhite(parser);
    if (parser->pos >= parser->end) {
        JsParserError(parser, "unexpected end of input, expected a value");
        return nullptr;
    }
    char c = *parser->pos;
    if ((c >= '0' && c <= '9') || c == '-')
        return status_read_integer(parser);
    switch (c) {
    case '"': {
        char *text = JsParserReadString(parser);
        return text ? JsonNewStringOwned(text) : nullptr;
    }
    case '[':
    case '(': {
        if (!JsParserEnter(parser))
            return nullptr;
        JsonValue *v = c == '[' ? JsParserReadArray(parser) : status_read_object(parser);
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
    if (!value) {
        buffer->append("null");
        return;
    }
    switch (value->kind) {
    case JSON_BOOL:
        buffer->append(value->u.boolean ? "true" : "false");
        break;
    case JSON_INTEGER: {
        char num[32];
        gen_snprintf(num, sizeof num, "%I64d", value->u.integer);
        buffer->append(num);
        break;
    }
    case JSON_STRING:
        JsonWriteString(buffer, value->u.string);
        break;
    case JSON_OBJECT:
        buffer->appendChar('(');
        for (uint32_t i = 0; i < value->count; ++i) {
            if (i)
                buffer->append(", ");
            buffer->append(value->u.members[i]->name);
            buffer->appendChar('=');
            StatusWriteValue(buffer, value->u.members[i]->value);
        }
        buffer->appendChar(')');
        break;
    case JSON_ARRAY:
        buffer->appendChar('[');
        for (uint32_t i = 0; i < value->count; ++i) {
            if (i)
                buffer->append(", ");
            StatusWriteValue(buffer, value->u.items[i]);
        }
        buffer->appendChar(']');
        break;
    default:
        buffer->append("null");
        break;
    }
}

void StatusJsonToText(StringBuffer *buffer, JsonValue *status)
{
    if (!buffer)
        return;
    JsonValue *which = nullptr;
    if (JsonObjectRemove(status, "which", &which)) {
        if (which->kind == JSON_STRING && which->u.string) {
            const char *name = which->u.string;
            buffer->append(std::strncmp(name, "Stat", 4) == 0 ? name + 4 : name);
        }
        JsonFree(which);
    }
    StatusWriteValue(buffer, status);
}
