/*
 * Converts status texts such as Halted(pc=4096) to JSON objects and back, and compares the results
 * as strings. One helper reads a text and returns the compact JSON, or the error behind a '!', so
 * a single comparison covers both outcomes; another goes on to write the object back as text. The
 * status name travels as the member which, with Stat put before it on reading and taken off on
 * writing. Tables cover accepted texts and error messages, followed by hand-built objects, deep
 * nesting and random input. Objects that were read or built belong to the test and are released
 * with JsonFree.
 */
#include "utility/ut_statustext.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/genstrbuf.h"
#include "utility/ut_json.h"
#include "utility/ut_string.h"

namespace {

// Returns a std::string because the text belongs to the local buffer, which is gone after the
// return.
std::string json_of(const JsonValue *v)
{
    StringBuffer b;
    JsonWriteCompact(&b, v);
    return b.text();
}

// Text to JSON (compact form) or "!" and the error string.
std::string to_json(const char *text)
{
    // The old content proves that reading clears the string: it must be empty after a success, and
    // the expected errors do not start with stale.
    UTString error("stale");
    JsonValue *v = StatusTextToJson(text, &error);
    if (!v)
        return "!" + std::string(error.c_str());
    EXPECT_STREQ(error.c_str(), "") << text;
    std::string out = json_of(v);
    JsonFree(v);
    return out;
}

// Text to JSON and back to text.
std::string round_trip(const char *text)
{
    UTString error;
    JsonValue *v = StatusTextToJson(text, &error);
    if (!v)
        return "!" + std::string(error.c_str());
    StringBuffer b;
    StatusJsonToText(&b, v);
    JsonFree(v);
    return b.text();
}

TEST(StatusTextTest, TextToJson)
{
    // The member which is added after all others. The name is everything before the parenthesis,
    // blanks included, so " Odd name " keeps both of its outer blanks, and no name at all leaves
    // just Stat. Of two members with one name the later value wins, and text after the closing
    // parenthesis is ignored. The Big row holds both ends of the signed 64-bit range.
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"Halted(pc=4096, count=3)",
         "{ \"pc\" : 4096, \"count\" : 3, \"which\" : \"StatHalted\" }"},
        {"Idle()", "{ \"which\" : \"StatIdle\" }"},
        {"SysCall(args=[1, -2, 3], note=\"a\\\"b\\u00e9\", sub=(x.y_1=5))",
         "{ \"args\" : [ 1, -2, 3 ], \"note\" : \"a\\\"b\\u00e9\", \"sub\" : { \"x.y_1\" : 5 }, "
         "\"which\" : \"StatSysCall\" }"},
        {" Odd name ( a = 1 ,\n b=[] ) trailing junk",
         "{ \"a\" : 1, \"b\" : [  ], \"which\" : \"Stat Odd name \" }"},
        {"Rep(a=1, a=2, b=3)", "{ \"a\" : 2, \"b\" : 3, \"which\" : \"StatRep\" }"},
        {"Big(v=-9223372036854775808, w=9223372036854775807)",
         "{ \"v\" : -9223372036854775808, \"w\" : 9223372036854775807, \"which\" : \"StatBig\" }"},
        {"(x=1)", "{ \"x\" : 1, \"which\" : \"Stat\" }"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_json(c.text), c.want) << c.text;
}

TEST(StatusTextTest, ReaderErrors)
{
    // Messages pile up from the inside outwards. For a=[1,] the array complains first, then the
    // object reports that a could not be set, and then it trips over the ']' at which reading
    // stopped. A number out of range is already consumed, so the object finds its ')' next and
    // adds no third line.
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"Halted(pc=)", "Error: unexpected ')' after equal in object contents, got ')'"},
        {"Halted(pc=,x=1)", "Error: unexpected ',' after equal in object contents, got ',x=1)'"},
        {"Halted(1=2)", "Error: unexpected '1' at beginning of object contents, got '1=2)'"},
        {"Halted(a=1,)", "Error: unexpected ')' after comma in object contents, got ')'"},
        {"Halted(a 1)", "Error: expected '=' after name in object contents, got '1)'"},
        {"Halted(a=1 b=2)", "Error: unexpected 'b' after value in object contents, got 'b=2)'"},
        {"Halted(a=1", "Error: unexpected end of input while parsing object"},
        {"Halted(a=", "Error: unexpected end of input while parsing object"},
        {"Halted(a=[1,])", "Error: unexpected ']' after comma in array contents, got '])'\n"
                           "Error: failed to set 'a' property in object\n"
                           "Error: unexpected ']' after value in object contents, got '])'"},
        {"Halted(a=true)",
         "Error: unexpected character 't', expected a value, got: 'true)'\n"
         "Error: failed to set 'a' property in object\n"
         "Error: unexpected 't' after value in object contents, got 'true)'"},
        {"Halted(a=9223372036854775808)", "Error: integer value out of range\n"
                                          "Error: failed to set 'a' property in object"},
        {"Halted(a=-9223372036854775809)", "Error: integer value out of range\n"
                                           "Error: failed to set 'a' property in object"},
        {"Halted(a=-)", "Error: expected a digit after '-', got '-)'\n"
                        "Error: failed to set 'a' property in object"},
        {"Halted(a=\"open)", "Error: unterminated string constant\n"
                             "Error: failed to set 'a' property in object\n"
                             "Error: unexpected end of input while parsing object"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_json(c.text), std::string("!") + c.want) << c.text;
}

TEST(StatusTextTest, MissingParenthesisAndLongNames)
{
    // A missing parenthesis is the case where the message is appended to what the string holds,
    // unlike the reader errors above, which replace it.
    UTString error("before: ");
    EXPECT_EQ(StatusTextToJson("Halted", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "before: No '(' found to delimit status");
    // The error string is optional, both when the parenthesis is missing and when the reader fails
    // after it.
    EXPECT_EQ(StatusTextToJson("Halted", nullptr), nullptr);
    EXPECT_EQ(StatusTextToJson(nullptr, nullptr), nullptr);
    EXPECT_EQ(StatusTextToJson("Halted(", nullptr), nullptr);

    // The longest name still allowed must pass and one character more must fail. The expected
    // message spells the limit out as 59, so look at it again when STATUS_NAME_MAX changes.
    std::string longest(STATUS_NAME_MAX, 'N');
    EXPECT_EQ(round_trip((longest + "(a=1)").c_str()), longest + "(a=1)");
    std::string too_long(STATUS_NAME_MAX + 1, 'N');
    EXPECT_EQ(to_json((too_long + "(a=1)").c_str()),
              "!Error: status name longer than 59 characters");
}

TEST(StatusTextTest, RoundTrips)
{
    // These texts already have the spacing of the writer, a blank after each comma and none around
    // '=', so they must come back byte for byte.
    for (const char *text : {"Halted(pc=4096, count=3)", "Idle()",
                             "SysCall(args=[1, -2, [], [3]], note=\"tab\\there\", sub=(a=(b=1)))",
                             "Exited(code=-1, name=\"\\u0001\\\\\")"})
        EXPECT_EQ(round_trip(text), text);
    // Blanks in the input are not kept.
    EXPECT_EQ(round_trip("Halted( pc = 1 ,count=[ 2 ,3 ] )"), "Halted(pc=1, count=[2, 3])");
}

TEST(StatusTextTest, WritingObjects)
{
    // A which without the Stat prefix is used as it is; Booleans and null
    // are written though the reader does not take them back.
    JsonValue *obj = JsonNewObject();
    JsonObjectAddBool(obj, "ok", true);
    JsonObjectAddNull(obj, "none");
    // Added in the middle on purpose: the name is found wherever the member stands, and the others
    // keep their order.
    JsonObjectAddString(obj, "which", "Custom");
    JsonObjectAddBool(obj, "off", false);
    StringBuffer b;
    StatusJsonToText(&b, obj);
    EXPECT_STREQ(b.text(), "Custom(ok=true, none=null, off=false)");
    // Writing changes its argument: which is taken out of the object, leaving three of the four
    // members. A second write of the same object would have no name.
    JsonValue *left = nullptr;
    EXPECT_FALSE(JsonObjectGet(obj, "which", &left));
    EXPECT_EQ(obj->count, 3u);
    JsonFree(obj);

    // No which, or one that is no string: no name.
    obj = JsonNewObject();
    JsonObjectAddInt32(obj, "a", 1);
    StringBuffer b2;
    StatusJsonToText(&b2, obj);
    EXPECT_STREQ(b2.text(), "(a=1)");
    // A which that is a number gives no name, and it is not listed among the members either, so
    // the text is the same as before.
    JsonObjectAddInt32(obj, "which", 7);
    StringBuffer b3;
    StatusJsonToText(&b3, obj);
    EXPECT_STREQ(b3.text(), "(a=1)");
    JsonFree(obj);

    StringBuffer b4;
    StatusWriteValue(&b4, nullptr);
    StatusJsonToText(&b4, nullptr);
    EXPECT_STREQ(b4.text(), "nullnull");
}

TEST(StatusTextTest, NestingLimit)
{
    // Each round opens one more object and none is ever closed. The depth limit has to stop the
    // reader long before the text ends, or the nesting could use up the stack.
    std::string deep = "S";
    for (int i = 0; i < 100000; ++i)
        deep += "(a=";
    UTString error;
    EXPECT_EQ(StatusTextToJson(deep.c_str(), &error), nullptr);
    // Searching backwards from position 0 can only match at the start, so this tests a prefix; the
    // outer levels may add lines of their own after it.
    EXPECT_EQ(std::string(error.c_str()).rfind("Error: nesting deeper than 512 levels", 0), 0u);
}

// Seeded random status texts: no crash or overread (sanitizer build); what
// is accepted writes back to text that reads as the same object.
TEST(StatusTextTest, RandomTextFuzz)
{
    // The fixed seed and the plain remainders give the same texts on each run, so a failure can be
    // repeated.
    std::mt19937 rng(4242);
    // Besides the ordinary tokens there are a number too large for 64 bits, a string left open
    // after a backslash, and a lone byte that is not valid UTF-8.
    const char *pieces[] = {"(", ")", "[", "]", ",", "=", "a", "b.c", "_x", "1", "-", "-7",
                            "99999999999999999999", "\"s\"", "\"\\", " ", "\n", "true", "\xe9"};
    int accepted = 0;
    for (int iter = 0; iter < 30000; ++iter) {
        // Half of the texts get a name and an opening parenthesis, since without one the reader
        // gives up before it looks at any member.
        std::string text = rng() % 2 ? "Name(" : "";
        int n = static_cast<int>(rng() % 14);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        UTString error;
        JsonValue *v = StatusTextToJson(text.c_str(), &error);
        if (!v)
            continue;
        ++accepted;
        // Must be taken before StatusJsonToText, which removes which from the object.
        std::string first = json_of(v);
        StringBuffer b;
        StatusJsonToText(&b, v);
        JsonFree(v);
        // The comparison is made on the JSON and not on the text, because blanks and repeated
        // members of the input are not kept.
        ASSERT_EQ(to_json(b.text()), first) << text;
    }
    // Keeps the test from passing with hardly any text accepted, when the second reading would be
    // checked too rarely.
    EXPECT_GT(accepted, 500);
}

}  // namespace
