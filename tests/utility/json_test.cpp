/*
 * Checks the JSON tree, its two writers and its reader against exact expected text. Small helpers
 * turn a tree, or input text, into a std::string, so most tests come down to one string
 * comparison; a leading "!" marks input that the reader refused. Trees are built through the
 * JsonNew, Add and Append calls, and the outermost value is released with JsonFree, which takes
 * the attached values with it. Later tests combine the parts: text written by either writer has to
 * read back to the same compact form, first for a hand-built tree and then for seeded random
 * input.
 */
#include "utility/ut_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/genstrbuf.h"
#include "utility/ut_string.h"

namespace {

// Returning std::string gives the caller its own text, so the result stays valid after the local
// buffer is gone and after the tree is freed.
std::string compact(const JsonValue *v)
{
    StringBuffer b;
    JsonWriteCompact(&b, v);
    return b.text();
}

// The level is the depth at which v itself is taken to sit. With indent 2 and level 1, members
// start at column 4 and the closing brace at column 2, while the opening brace gets no leading
// blanks.
std::string indented(const JsonValue *v, int32_t indent, int32_t level, bool tight)
{
    StringBuffer b;
    JsonWriteIndented(&b, v, indent, level, tight);
    return b.text();
}

std::string literal(const char *text)
{
    StringBuffer b;
    JsonWriteString(&b, text);
    return b.text();
}

// Parses text; on success gives the compact form, on failure "!" and the
// messages.
std::string reparse(const std::string &text)
{
    // The starting text proves that the reader writes to the string even on success: it has to
    // come back empty, and not null, instead of still holding "untouched".
    UTString error("untouched");
    JsonValue *v = JsParse(text.c_str(), &error);
    if (!v)
        return "!" + std::string(error.c_str());
    EXPECT_FALSE(error.isNull());
    EXPECT_STREQ(error.c_str(), "") << text;
    std::string out = compact(v);
    // The tree can go now because out already holds its text; on the failure path above there is
    // no tree to free.
    JsonFree(v);
    return out;
}

// { "a" : 1, "b" : [ true, "x" ] }
JsonValue *sample()
{
    // The caller frees only the returned object. The array and its elements are handed over as
    // they are attached, so freeing them separately would release them twice.
    JsonValue *obj = JsonNewObject();
    JsonObjectAddInt32(obj, "a", 1);
    JsonValue *arr = JsonNewArray();
    JsonArrayAppend(arr, JsonNewBool(true));
    JsonArrayAppend(arr, JsonNewString("x"));
    JsonObjectAdd(obj, "b", arr);
    return obj;
}

TEST(JsonTest, CompactText)
{
    JsonValue *obj = sample();
    EXPECT_EQ(compact(obj), "{ \"a\" : 1, \"b\" : [ true, \"x\" ] }");
    JsonFree(obj);

    // Empty containers keep both the blank after the opening bracket and the one before the
    // closing bracket, hence two blanks in a row.
    JsonValue *empty_obj = JsonNewObject();
    JsonValue *empty_arr = JsonNewArray();
    EXPECT_EQ(compact(empty_obj), "{  }");
    EXPECT_EQ(compact(empty_arr), "[  ]");
    JsonFree(empty_obj);
    JsonFree(empty_arr);

    // INT64_MIN is the edge case for writing digits, since its magnitude does not fit in int64_t.
    // A null string pointer becomes the text "(null)", which is a JSON string and not the null
    // value.
    JsonValue *scalars = JsonNewArray();
    JsonArrayAppend(scalars, JsonNewNull());
    JsonArrayAppend(scalars, JsonNewBool(false));
    JsonArrayAppend(scalars, JsonNewInteger(INT64_MIN));
    JsonArrayAppend(scalars, JsonNewString(nullptr));
    JsonValue *odd = JsonNewNull();
    odd->kind = 9;  // unknown kinds are written as null
    JsonArrayAppend(scalars, odd);
    EXPECT_EQ(compact(scalars), "[ null, false, -9223372036854775808, \"(null)\", null ]");
    JsonFree(scalars);
    // A null tree pointer is written like a JSON null.
    EXPECT_EQ(compact(nullptr), "null");
}

TEST(JsonTest, StringLiteralEscapes)
{
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"plain / text ~", "\"plain / text ~\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\x01\x0b\x1f\x7f", "\"\\u0001\\u000b\\u001f\\u007f\""},
        {"caf\xe9\xff", "\"caf\\u00e9\\u00ff\""},
        {nullptr, "\"(null)\""},
        {"", "\"\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(literal(c.text), c.want) << (c.text ? c.text : "(NULL)");
}

TEST(JsonTest, IndentedText)
{
    JsonValue *obj = sample();
    EXPECT_EQ(indented(obj, 2, 0, false),
              "{ \n  \"a\" : 1, \n  \"b\" : [ \n    true, \n    \"x\"\n  ]\n}");
    // Tight drops the blank that otherwise precedes each line break, after an opening bracket as
    // well as after a comma. The blanks around the colon stay.
    EXPECT_EQ(indented(obj, 2, 0, true),
              "{\n  \"a\" : 1,\n  \"b\" : [\n    true,\n    \"x\"\n  ]\n}");
    EXPECT_EQ(indented(obj, 2, 1, true),
              "{\n    \"a\" : 1,\n    \"b\" : [\n      true,\n      \"x\"\n    ]\n  }");
    // Indent 0 puts everything on one line. Without tight that equals the compact form; with tight
    // the blanks after opening brackets and commas vanish, but the one before each closing bracket
    // remains.
    EXPECT_EQ(indented(obj, 0, 0, false), compact(obj));
    EXPECT_EQ(indented(obj, 0, 0, true), "{\"a\" : 1,\"b\" : [true,\"x\" ] }");
    JsonFree(obj);

    JsonValue *empty = JsonNewObject();
    // An empty object still gets the line break after its opening brace and the one before its
    // closing brace, which leaves an empty line between them.
    EXPECT_EQ(indented(empty, 2, 0, true), "{\n\n}");
    EXPECT_EQ(indented(empty, 0, 0, false), "{  }");
    JsonFree(empty);
    // A scalar has no lines of its own to indent, so indent 4 at level 3 adds nothing in front of
    // it.
    JsonValue *n = JsonNewInteger(5);
    EXPECT_EQ(indented(n, 4, 3, false), "5");
    JsonFree(n);
}

TEST(JsonTest, ReaderErrorTexts)
{
    // The quoted rest starts at the character where the reader stopped. The numbers sit just
    // outside the limits: 18446744073709551616 is 2^64, and -9223372036854775809 is one below
    // INT64_MIN. In the case ending in a backslash and a quote, the escaped quote does not close
    // the string, so it counts as unterminated.
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"[1, 2,]", "Error: unexpected ']' after comma in array contents, got ']'"},
        {"[1,,2]", "Error: unexpected ',' after comma in array contents, got ',2]'"},
        {"[,1]", "Error: unexpected ',' at beginning of array contents, got ',1]'"},
        {"[1 2]", "Error: unexpected '2' after value in array contents, got '2]'"},
        {"[1", "Error: unexpected end of input while parsing array"},
        {"", "Error: unexpected end of input, expected a value"},
        {" \n ", "Error: unexpected end of input, expected a value"},
        {"  x1", "Error: unexpected character 'x', expected a value, got: 'x1'"},
        {"tru", "Error: unable to parse Boolean, got 'tru'"},
        {"fals", "Error: unable to parse Boolean, got 'fals'"},
        {"nul", "Error: unable to parse null, got 'nul'"},
        {"\"abc", "Error: unterminated string constant"},
        {"\"abc\\\"", "Error: unterminated string constant"},
        {"{\"a\" 1}", "Error: expected ':' after name in object contents, got '1}'"},
        {"{1}", "Error: unexpected '1' at beginning of object contents, got '1}'"},
        {"{\"a\":1,}", "Error: unexpected '}' after comma in object contents, got '}'"},
        {"{\"a\":,}", "Error: unexpected ',' after colon in object contents, got ',}'"},
        {"{\"a\":}", "Error: unexpected '}' after colon in object contents, got '}'"},
        {"{\"a\":1 \"b\"}",
         "Error: unexpected '\"' after value in object contents, got '\"b\"}'"},
        {"{\"a\":", "Error: unexpected end of input while parsing object"},
        {"{", "Error: unexpected end of input while parsing object"},
        {"18446744073709551616", "Error: integer value out of range"},
        {"99999999999999999999999", "Error: integer value out of range"},
        {"-9223372036854775809", "Error: negative integer value out of range"},
        // A minus without digits, and an unterminated name, must fail too.
        {"-", "Error: expected a digit after '-', got '-'"},
        {"{\"a: 1}", "Error: unterminated string constant"},
        // A container goes on after a failed member until its own check
        // fails, so messages gather.
        {"{\"a\": tru}",
         "Error: unable to parse Boolean, got 'tru}'\n"
         "Error: failed to set 'a' property in object\n"
         "Error: unexpected 't' after value in object contents, got 'tru}'"},
        {"{\"a\": [1,]}",
         "Error: unexpected ']' after comma in array contents, got ']}'\n"
         "Error: failed to set 'a' property in object\n"
         "Error: unexpected ']' after value in object contents, got ']}'"},
    };
    // The whole text is compared, so wording, order and the line break between gathered messages
    // are all fixed by this table.
    for (const auto &c : cases)
        EXPECT_EQ(reparse(c.text), std::string("!") + c.want) << c.text;

    // A failure with a trailing part that happens to close the object still
    // gives no tree.
    EXPECT_EQ(reparse("{\"a\": -}"),
              "!Error: expected a digit after '-', got '-}'\n"
              "Error: failed to set 'a' property in object");
}

TEST(JsonTest, ReaderValues)
{
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"12abc", "12"},
        {"0007", "7"},
        {"-0", "0"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "-1"},
        {"1.5", "1"},
        {"truex", "true"},
        {"null,", "null"},
        {" \t\r\n[ 1 ,\n2 ] tail", "[ 1, 2 ]"},
        {"[]", "[  ]"},
        {"{}", "{  }"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "{ \"a\" : 3, \"b\" : 2 }"},
        {"[\"\\u00e9\", \"\\u20ac\", \"a\\u0000b\", \"\\u12g\", \"\\uZZZZ\"]",
         "[ \"\\u00e9\", \"\\u00ac\", \"ab\", \"u12g\", \"uZZZZ\" ]"},
        {"\"\\/\\\"\\\\\\q\\n\\f\\b\\r\\t\"", "\"/\\\"\\\\q\\n\\f\\b\\r\\t\""},
        {"\"raw\ttab\"", "\"raw\\ttab\""},
        {"{\"\":{\"x\":[[],{}]}}", "{ \"\" : { \"x\" : [ [  ], {  } ] } }"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reparse(c.text), c.want) << c.text;

    // The error string may be left out.
    JsonValue *v = JsParse("[1,", nullptr);
    EXPECT_EQ(v, nullptr);
    v = JsParse(nullptr, nullptr);
    EXPECT_EQ(v, nullptr);
}

TEST(JsonTest, MessagesQuoteABoundedRest)
{
    // The reader stops at the first 'x' with 100000 characters left, yet the message may quote
    // only 1024 of them, so its size does not grow with the input.
    std::string text = "[1 " + std::string(100000, 'x');
    UTString error;
    EXPECT_EQ(JsParse(text.c_str(), &error), nullptr);
    std::string want = "Error: unexpected 'x' after value in array contents, got '" +
                       std::string(1024, 'x') + "'";
    EXPECT_EQ(std::string(error.c_str()), want);
}

TEST(JsonTest, NestingLimit)
{
    // Exactly the limit has to pass. Only the first character is checked, because '[' already
    // tells a written tree from the "!" of a failure.
    std::string ok = std::string(JSON_MAX_NESTING, '[') + std::string(JSON_MAX_NESTING, ']');
    EXPECT_EQ(reparse(ok)[0], '[');
    std::string deep = std::string(JSON_MAX_NESTING + 1, '[') +
                       std::string(JSON_MAX_NESTING + 1, ']');
    EXPECT_EQ(reparse(deep), "!Error: nesting deeper than 512 levels");

    // Far deeper input is refused without exhausting the stack, arrays and
    // objects alike.
    std::string arrays(1000000, '[');
    EXPECT_EQ(reparse(arrays), "!Error: nesting deeper than 512 levels");
    std::string objects;
    for (int i = 0; i < 200000; ++i)
        objects += "{\"k\":";
    UTString error;
    EXPECT_EQ(JsParse(objects.c_str(), &error), nullptr);
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    // The rest is left open because enclosing objects can add their own "failed to set" messages.
    EXPECT_EQ(std::string(error.c_str()).rfind("Error: nesting deeper than 512 levels", 0), 0u);
}

TEST(JsonTest, RoundTripThroughBothWriters)
{
    JsonValue *root = JsonNewObject();
    std::string all;
    // Zero is left out because the text is passed on as a C string, which would end there.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    JsonObjectAddString(root, "bytes", all.c_str());
    JsonObjectAddString(root, all.c_str(), "name with every byte");
    JsonObjectAddInt64(root, "min", INT64_MIN);
    JsonObjectAddInt64(root, "max", INT64_MAX);
    JsonObjectAddBool(root, "t", true);
    JsonObjectAddNull(root, "nothing");
    JsonValue *arr = JsonNewArray();
    int32_t ints[] = {-1, 0, 7};
    JsonArrayAppendInt32s(arr, ints, 3);
    JsonArrayAppend(arr, JsonNewObject());
    JsonArrayAppend(arr, JsonNewArray());
    JsonObjectAdd(root, "list", arr);

    // The compact text is the reference. Layout blanks are lost in reading, so each mix of indent
    // and tight has to come back to this same text.
    std::string text = compact(root);
    EXPECT_EQ(reparse(text), text);
    for (bool tight : {false, true})
        for (int w : {0, 3})
            EXPECT_EQ(reparse(indented(root, w, 0, tight)), text) << w << tight;

    UTString error;
    JsonValue *back = JsParse(text.c_str(), &error);
    const char *s = nullptr;
    // Comparing texts alone would miss a mistake that writer and reader share, so the bytes are
    // also compared with the original. They are read before the tree is freed.
    ASSERT_TRUE(JsonObjectGetString(back, "bytes", &s));
    EXPECT_EQ(std::string(s), all);
    JsonFree(back);
    JsonFree(root);
}

TEST(JsonTest, ObjectMembers)
{
    JsonValue *obj = JsonNewObject();
    EXPECT_TRUE(JsonObjectAddInt64(obj, "big", (int64_t{1} << 32) + 1));
    EXPECT_TRUE(JsonObjectAddInt32(obj, "neg", -2));
    EXPECT_TRUE(JsonObjectAddUInt32(obj, "u32", 0xFFFFFFFFu));
    EXPECT_TRUE(JsonObjectAddUInt16(obj, "u16", 0xFFFF));
    EXPECT_TRUE(JsonObjectAddUInt8(obj, "u8", 0xFF));
    EXPECT_TRUE(JsonObjectAddString(obj, "s", "text"));
    EXPECT_TRUE(JsonObjectAddBool(obj, "b", true));
    EXPECT_EQ(compact(obj), "{ \"big\" : 4294967297, \"neg\" : -2, \"u32\" : 4294967295, "
                            "\"u16\" : 65535, \"u8\" : 255, \"s\" : \"text\", \"b\" : true }");

    // The getters narrow by keeping the low bits and still report success. 2^32+1 read as uint32_t
    // gives 1, 255 as int8_t gives -1, and -2 as uint64_t gives UINT64_MAX-1.
    uint32_t u32 = 0;
    EXPECT_TRUE(JsonObjectGetUInt32(obj, "big", &u32));
    EXPECT_EQ(u32, 1u);
    int8_t i8 = 0;
    EXPECT_TRUE(JsonObjectGetInt8(obj, "u8", &i8));
    EXPECT_EQ(i8, -1);
    uint64_t u64 = 0;
    EXPECT_TRUE(JsonObjectGetUInt64(obj, "neg", &u64));
    EXPECT_EQ(u64, UINT64_MAX - 1);
    int16_t i16 = 0;
    EXPECT_TRUE(JsonObjectGetInt16(obj, "u16", &i16));
    EXPECT_EQ(i16, -1);
    bool b = false;
    EXPECT_TRUE(JsonObjectGetBool(obj, "b", &b));
    EXPECT_TRUE(b);

    // Missing members, wrong kinds and NULL arguments leave out alone.
    int32_t i32 = 42;
    EXPECT_FALSE(JsonObjectGetInt32(obj, "s", &i32));
    EXPECT_FALSE(JsonObjectGetInt32(obj, "none", &i32));
    EXPECT_FALSE(JsonObjectGetInt32(nullptr, "big", &i32));
    EXPECT_FALSE(JsonObjectGetInt32(obj, nullptr, &i32));
    // The starting value 42 shows that none of the failed calls above wrote to it.
    EXPECT_EQ(i32, 42);
    EXPECT_FALSE(JsonObjectGetInt32(obj, "big", nullptr));
    const char *s = nullptr;
    EXPECT_FALSE(JsonObjectGetString(obj, "b", &s));
    EXPECT_TRUE(JsonObjectGetString(obj, "s", &s));
    EXPECT_STREQ(s, "text");

    // Set replaces in place; Add appends a second member of the same name,
    // which lookups do not see.
    EXPECT_TRUE(JsonObjectSet(obj, "neg", JsonNewString("now text")));
    EXPECT_TRUE(JsonObjectAddInt32(obj, "s", 9));
    JsonValue *v = nullptr;
    ASSERT_TRUE(JsonObjectGet(obj, "s", &v));
    EXPECT_EQ(v->kind, JSON_STRING);
    EXPECT_EQ(obj->u.members[1]->value->kind, JSON_STRING);

    // Remove hands the value over and closes the gap.
    ASSERT_TRUE(JsonObjectRemove(obj, "big", &v));
    // A removed value belongs to the caller, who has to free it.
    EXPECT_EQ(v->u.integer, (int64_t{1} << 32) + 1);
    JsonFree(v);
    EXPECT_STREQ(obj->u.members[0]->name, "neg");
    // Seven members plus the second "s" made eight; removing "big" leaves seven, moves "neg" to
    // index 0 and clears the vacated last slot.
    EXPECT_EQ(obj->count, 7u);
    EXPECT_EQ(obj->u.members[7], nullptr);
    // This takes out the first "s", the string, so the lookup below now finds the integer that it
    // had hidden.
    EXPECT_TRUE(JsonObjectRemove(obj, "s", nullptr));
    ASSERT_TRUE(JsonObjectGet(obj, "s", &v));
    EXPECT_EQ(v->kind, JSON_INTEGER);
    EXPECT_FALSE(JsonObjectRemove(obj, "missing", nullptr));

    // Adds to something that is no object fail and leak nothing.
    JsonValue *arr = JsonNewArray();
    EXPECT_FALSE(JsonObjectAddString(arr, "x", "y"));
    // A failed add leaves the value with the caller, which is why arr can be passed again and is
    // freed once at the end.
    EXPECT_FALSE(JsonObjectAdd(nullptr, "x", arr));
    EXPECT_FALSE(JsonObjectAdd(obj, nullptr, arr));
    EXPECT_FALSE(JsonObjectGet(arr, "x", &v));
    JsonFree(arr);
    JsonFree(obj);
    JsonFree(nullptr);
}

TEST(JsonTest, ArraysBulkAppendAndGet)
{
    JsonValue *arr = JsonNewArray();
    EXPECT_EQ(arr->capacity, 4u);
    int8_t i8[] = {-1, 2};
    uint8_t u8[] = {255};
    int16_t i16[] = {-300};
    uint32_t u32[] = {0xFFFFFFFFu};
    uint64_t u64[] = {UINT64_MAX};
    EXPECT_TRUE(JsonArrayAppendInt8s(arr, i8, 2));
    EXPECT_TRUE(JsonArrayAppendUInt8s(arr, u8, 1));
    EXPECT_TRUE(JsonArrayAppendInt16s(arr, i16, 1));
    EXPECT_TRUE(JsonArrayAppendUInt32s(arr, u32, 1));
    // Five elements are stored by now, one more than the initial capacity of 4, so the array has
    // grown to 8.
    EXPECT_EQ(arr->capacity, 8u);
    EXPECT_TRUE(JsonArrayAppendUInt64s(arr, u64, 1));
    // Appending zero elements succeeds, whereas getting zero elements, tested below, fails.
    EXPECT_TRUE(JsonArrayAppendInt8s(arr, i8, 0));
    EXPECT_EQ(compact(arr), "[ -1, 2, 255, -300, 4294967295, -1 ]");

    int64_t all[6];
    EXPECT_TRUE(JsonArrayGetInt64s(arr, 0, all, 6));
    EXPECT_EQ(all[4], 4294967295);
    uint16_t low16[1];
    // Element 3 is -300, whose low 16 bits are 65536 - 300 = 65236.
    EXPECT_TRUE(JsonArrayGetUInt16s(arr, 3, low16, 1));
    EXPECT_EQ(low16[0], 65236);
    uint8_t low8[2];
    EXPECT_TRUE(JsonArrayGetUInt8s(arr, 0, low8, 2));
    EXPECT_EQ(low8[0], 255);
    int32_t i32[2] = {0, 0};
    EXPECT_FALSE(JsonArrayGetInt32s(arr, 5, i32, 2));   // past the end
    EXPECT_FALSE(JsonArrayGetInt32s(arr, 0, i32, 0));   // n = 0
    // In 32 bits this start plus 2 wraps round to 1, so a range check on the plain sum would let
    // it through.
    EXPECT_FALSE(JsonArrayGetInt32s(arr, 0xFFFFFFFFu, i32, 2));
    EXPECT_FALSE(JsonArrayGetInt32s(nullptr, 0, i32, 1));

    const char *names[] = {"a", "b"};
    EXPECT_TRUE(JsonArrayAppendStrings(arr, names, 2));
    uint8_t flags[] = {1, 0, 7};
    EXPECT_TRUE(JsonArrayAppendBools(arr, flags, 3));
    // Stops at the first element of another kind; earlier ones are stored.
    uint32_t out[3] = {0, 0, 0};
    // Elements 4 and 5 hold 4294967295 and -1, which both read as 0xFFFFFFFF. Element 6 is the
    // string "a", so the call fails there and out[2] keeps its 0.
    EXPECT_FALSE(JsonArrayGetUInt32s(arr, 4, out, 3));
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFFFFFFFFu);
    EXPECT_EQ(out[2], 0u);
    const char *strs[2];
    EXPECT_TRUE(JsonArrayGetStrings(arr, 6, strs, 2));
    EXPECT_STREQ(strs[1], "b");
    uint8_t bools[3];
    EXPECT_TRUE(JsonArrayGetBools(arr, 8, bools, 3));
    // The flag was appended as 7; any nonzero byte is stored as true and reads back as 1.
    EXPECT_EQ(bools[2], 1);

    EXPECT_FALSE(JsonArrayAppendInt8s(arr, nullptr, 1));
    JsonValue *obj = JsonNewObject();
    EXPECT_FALSE(JsonArrayAppendInt8s(obj, i8, 1));
    EXPECT_FALSE(JsonArrayAppend(obj, arr));
    EXPECT_FALSE(JsonArrayAppend(arr, nullptr));
    JsonFree(obj);
    JsonFree(arr);
}

// Seeded random JSON-like text: the reader must never crash or read past
// the input (sanitizer build); whatever it accepts must read back the same
// after writing.
TEST(JsonTest, RandomTextFuzz)
{
    // The fixed seed gives the same sequence of texts on each run, so a failure can be repeated.
    std::mt19937 rng(77);
    const char *pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\"k\"", "\"v\\u00e9\"", "\\",
                            "1", "-", "-12", "18446744073709551616", "true", "false", "null",
                            "tru", " ", "\n", "x", "\"\\", "\xe9", "0"};
    int accepted = 0;
    for (int iter = 0; iter < 30000; ++iter) {
        std::string text;
        int n = static_cast<int>(rng() % 16);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        UTString error;
        JsonValue *v = JsParse(text.c_str(), &error);
        if (!v) {
            // Refusal has to come with a message, also for the empty text that n = 0 produces.
            ASSERT_FALSE(error.isNull()) << text;
            ASSERT_EQ(std::string(error.c_str()).rfind("Error: ", 0), 0u) << text;
            continue;
        }
        ++accepted;
        std::string once = compact(v);
        // The comparison uses the written form, not the input, because reading drops trailing text
        // and layout.
        ASSERT_EQ(reparse(once), once) << text;
        JsonFree(v);
    }
    // Guards against a reader that refuses nearly everything, which would pass the loop without
    // testing the round trip.
    EXPECT_GT(accepted, 1000);
}

}  // namespace
