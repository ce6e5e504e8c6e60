// Machinery shared by the JSON reader (ut_json.cpp) and the status-text
// reader (ut_statustext.cpp): error gathering, white space, punctuation,
// strings and arrays. Each dialect supplies its own value reader. Internal
// to the utility library.
#ifndef OSTRIX_UTILITY_UT_JSON_READER_H
#define OSTRIX_UTILITY_UT_JSON_READER_H

#include <cstdint>

#include "utility/ut_json.h"
#include "utility/ut_string.h"

struct JsonParser {
    UTString error;  // the null string until an error is recorded
    const char *start;
    const char *pos;
    const char *end;
    int32_t depth;   // arrays and objects currently open
    JsonValue *(*read_value)(JsonParser *parser);
};

// Longest piece of the remaining input that a message quotes; longer rests
// are cut, so that bad input cannot make the messages grow without bound.
enum : int32_t { JSON_MESSAGE_REST_MAX = 1024 };

void JsParserInit(JsonParser *parser, const char *text, JsonValue *(*read_value)(JsonParser *));
// Formats one message, prefixed "Error: ", onto its own line.
void JsParserError(JsonParser *parser, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
bool JsParserFailed(const JsonParser *parser);
// Length of the rest of the input that messages quote ("%.*s").
int JsParserRestLength(const JsonParser *parser);
void JsParserSkipWhite(JsonParser *parser);
// Takes c at the current position (after white space) or records
// "expected '<c>' <context>, got '<rest>'".
bool JsParserConsume(JsonParser *parser, char c, const char *context);
// At an opening double quote: the decoded text (new), or NULL with
// "unterminated string constant".
char *JsParserReadString(JsonParser *parser);
// At '[': the array, or NULL.
JsonValue *JsParserReadArray(JsonParser *parser);
// Before opening a container: false (with a message) when the nesting
// limit is reached; JsParserLeave closes it again.
bool JsParserEnter(JsonParser *parser);
void JsParserLeave(JsonParser *parser);
// The gathered messages into *error (when given) for a failure; an empty
// text for a success.
void JsParserFinish(JsonParser *parser, UTString *error);

// At a digit or '-': the integer, or NULL with "integer value out of
// range". wide takes positive values up to UINT64_MAX (kept as their 64-bit
// pattern) and says "negative integer value out of range" below INT64_MIN;
// otherwise only the int64_t range is taken.
JsonValue *JsParserReadInteger(JsonParser *parser, bool wide);

// How a dialect spells an object: its brackets, the mark between a member's
// name and its value (separator_word names it in messages) and its names.
struct JsObjectSyntax {
    char open;
    char separator;
    char close;
    const char *separator_word;
    const char *open_check;  // the internal-check text for the opening bracket
    bool (*at_name)(char c);
    // At a name (at_name true): the name as new text (freed with
    // gen_free_hook), or NULL after recording an error.
    char *(*read_name)(JsonParser *parser);
};
// At syntax->open: the object, or NULL.
JsonValue *JsParserReadObject(JsonParser *parser, const JsObjectSyntax *syntax);

// Writes a value that is not an array or object; NULL and unknown kinds as
// null.
void JsWriteScalar(StringBuffer *buffer, const JsonValue *value);

#endif  // OSTRIX_UTILITY_UT_JSON_READER_H
