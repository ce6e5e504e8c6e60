// Status values of the target-connection server in their short text form,
// a status name followed by a parenthesised list of fields, such as
//     Halted(pc=4096, count=3)
// converted to a JSON object (utility/ut_json.h) and back. The object holds
// the fields in order, then a member "which" whose string is "Stat" plus
// the name. Field values are integers, JSON strings, arrays "[...]" and
// nested field lists "(name=value, ...)"; field names start with a letter
// and go on with letters, digits, '_' and '.'. There are no Boolean or
// null literals in the text form.
#ifndef OSTRIX_UTILITY_UT_STATUSTEXT_H
#define OSTRIX_UTILITY_UT_STATUSTEXT_H

#include <cstdint>

#include "utility/ut_json.h"

class StringBuffer;
class UTString;

// Longest status name (the text before the first '(').
enum : int32_t { STATUS_NAME_MAX = 59 };

// A new status object, or NULL with the reasons in *error ("Error: ..."
// lines, as the JSON reader gives them); on success *error is emptied.
// Text after the closing ')' is not looked at. error may be NULL.
JsonValue *StatusTextToJson(const char *text, UTString *error);
// Appends the text form of a status object. Its "which" member is removed
// and freed; a missing or non-string "which" gives no name.
void StatusJsonToText(StringBuffer *buffer, JsonValue *status);
// Appends one value in the text form (Booleans and null are written as
// true, false and null although the reader does not take them back).
void StatusWriteValue(StringBuffer *buffer, const JsonValue *value);

#endif  // OSTRIX_UTILITY_UT_STATUSTEXT_H
