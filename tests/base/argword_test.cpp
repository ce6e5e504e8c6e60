/*
 * These tests pin down how a command text is cut into words and how the word-list helpers take
 * items, numbers, quoted strings and booleans out of a text. The first group runs three splitters
 * over one table, then checks how two process-wide flags choose between them, where the cursor
 * stops, which warnings appear and how an argument vector is built. The second group covers
 * functions that take a const text and hand back items together with the place where the next call
 * continues. The fixture saves and restores the flags, so a test may change them freely.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genargword.h"
#include "base/message_capture.h"
#include "base/owned_text.h"

namespace {

// Restores the process-wide rule flags after each test.
class ArgWords : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedUse_ = UseIndargRules;
        savedCmd_ = IndargCmdLineRules;
    }
    void TearDown() override
    {
        UseIndargRules = savedUse_;
        IndargCmdLineRules = savedCmd_;
    }

    // All words of text by one splitter; "(null)" never appears because a
    // null result ends the list.
    static std::vector<std::string> words(char *(*next)(char **),
                                          const std::string &text)
    {
        // The splitters take a char ** and return words that lie inside the text, so each call
        // gets its own writable copy with a terminator.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        char *cursor = buf.data();
        std::vector<std::string> out;
        // The bound turns a splitter that stands still into a test failure instead of an endless
        // loop. It also limits a text to 99 words, since the null result has to arrive by the
        // 100th call.
        for (int guard = 0; guard < 100; ++guard) {
            char *w = next(&cursor);
            if (w == nullptr) {
                return out;
            }
            out.push_back(w);
        }
        ADD_FAILURE() << "splitter does not advance on: " << text;
        return out;
    }

private:
    uint8_t savedUse_ = 1;
    uint8_t savedCmd_ = 1;
};

using Words = std::vector<std::string>;

TEST_F(ArgWords, QuotingRulesTable)
{
    // One text with the words expected from each of the three splitters. For "a""b" the
    // command-line rules read the doubled quote as a literal one (a"b), the general rules close
    // and reopen the quotes (ab), and the simple rules end the word at the closing quote (a, then
    // b).
    struct Case {
        const char *buffer;
        Words cmdline;
        Words general;
        Words simple;
    } const cases[] = {
        {R"(a"b c"d)", {"ab cd"}, {"ab cd"}, {"a\"b", "c\"d"}},
        {R"(a\\"b c" x)", {R"(a\b c)", "x"}, {R"(a\b c)", "x"},
         {R"(a\\"b)", "c\"", "x"}},
        {R"(a\"b)", {"a\"b"}, {"a\"b"}, {R"(a\"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}, {R"(a\"b)"}, {R"(a\\\"b)"}},
        {R"(a\\b)", {R"(a\\b)"}, {R"(a\b)"}, {R"(a\\b)"}},
        {R"("a""b")", {"a\"b"}, {"ab"}, {"a", "b"}},
        {"'x y'", {"'x", "y'"}, {"x y"}, {"x y"}},
        {R"(a "" b)", {"a", "", "b"}, {"a", "", "b"}, {"a", "", "b"}},
        // More than two backslashes before a quote, and runs elsewhere.
        {R"(\\\\"a b")", {R"(\\a b)"}, {R"(\\a b)"}, {R"(\\\\"a)", "b\""}},
        {R"("it's")", {"it's"}, {"it's"}, {"it's"}},
        {R"('say "hi"')", {"'say", "hi'"}, {"say \"hi\""}, {"say \"hi\""}},
        {" \t\r\n\f ", {}, {}, {}},
        {"", {}, {}, {}},
        {"one\ttwo\nthree", {"one", "two", "three"}, {"one", "two", "three"},
         {"one", "two", "three"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffer);
        EXPECT_EQ(words(IndargSplitCmdLineWord, c.buffer), c.cmdline);
        EXPECT_EQ(words(IndargSplitWord, c.buffer), c.general);
        EXPECT_EQ(words(NextArgWordSimple, c.buffer), c.simple);
    }
}

TEST_F(ArgWords, FlagsChooseTheRules)
{
    // Both set by default: command-line rules.
    EXPECT_EQ(words(NextArgWord, "a \"b c\""), (Words{"a", "b c"}));
    // This text tells the two rule sets apart: a"b under the command-line rules, ab under the
    // general ones.
    EXPECT_EQ(words(NextArgWord, R"("a""b")"), (Words{"a\"b"}));
    SetIndargCmdLineRules(0);
    EXPECT_EQ(words(NextArgWord, R"("a""b")"), (Words{"ab"}));
    EXPECT_EQ(words(NextArgWordIndarg, "'x y'"), (Words{"x y"}));
    // With the rules off, the simple splitter keeps both backslashes of a\\b, where the general
    // rules would leave one.
    SetUseIndargRules(0);
    EXPECT_EQ(words(NextArgWord, R"(a\\b)"), (Words{R"(a\\b)"}));
    SetUseIndargRules(42);  // any non-zero value sets it
    EXPECT_EQ(UseIndargRules, 1);
    SetIndargCmdLineRules(7);  // stored as given
    EXPECT_EQ(IndargCmdLineRules, 7);
    // Both flags are non-zero again, and 7 works like 1 in choosing the command-line rules.
    EXPECT_EQ(words(NextArgWord, R"("a""b")"), (Words{"a\"b"}));
}

TEST_F(ArgWords, CursorPositions)
{
    char buf[] = "a \"b c\"";
    char *cursor = buf;
    EXPECT_STREQ(NextArgWord(&cursor), "a");
    // The cursor has passed the blank at index 1 and stands on the opening quote at index 2.
    EXPECT_EQ(cursor, buf + 2);
    EXPECT_STREQ(NextArgWord(&cursor), "b c");
    EXPECT_EQ(*cursor, 0);  // stays on the terminator at the end
    EXPECT_EQ(NextArgWord(&cursor), nullptr);
    // Calling again after the end must keep giving null, so a caller's loop may ask once too
    // often.
    EXPECT_EQ(NextArgWord(&cursor), nullptr);

    // Simple rules: an unclosed quote runs to the end.
    char open[] = "\"abc";
    cursor = open;
    EXPECT_STREQ(NextArgWordSimple(&cursor), "abc");
    // The quote and three letters take indexes 0 to 3, so index 4 is the terminator; the cursor
    // must not go beyond it.
    EXPECT_EQ(cursor, open + 4);
    char quoted[] = "'it' next";
    cursor = quoted;
    EXPECT_STREQ(NextArgWordSimple(&cursor), "it");
    // The simple splitter stops right behind the closing quote and leaves the blank for the next
    // call, while NextArgWord above had already skipped it.
    EXPECT_STREQ(cursor, " next");

    // Null cursors.
    EXPECT_EQ(NextArgWord(nullptr), nullptr);
    // Two kinds of null are covered: no cursor at all, and a cursor that holds a null text.
    char *none = nullptr;
    EXPECT_EQ(NextArgWord(&none), nullptr);
    EXPECT_EQ(NextArgWordSimple(&none), nullptr);
    EXPECT_EQ(IndargSplitWord(&none), nullptr);
    EXPECT_EQ(IndargSplitCmdLineWord(nullptr), nullptr);
}

TEST_F(ArgWords, GeneralRulesWarn)
{
    MessageCapture msgs;
    // The backslash makes the blank part of the word, so this is one word and a proper escape
    // without a warning.
    EXPECT_EQ(words(IndargSplitWord, R"(a\ b)"), (Words{"a b"}));
    EXPECT_TRUE(msgs.all().empty());

    // The last backslash has nothing to escape: it is dropped from the word and reported. The
    // message quotes the finished word ab, not the whole text.
    EXPECT_EQ(words(IndargSplitWord, "x ab\\"), (Words{"x", "ab"}));
    ASSERT_EQ(msgs.all().size(), 1u);
    EXPECT_EQ(msgs.all()[0].code, GEN_MSG_WARNING);
    EXPECT_EQ(msgs.all()[0].text,
              "Escape character detected at end of argument:\n\tab\n");
    msgs.clear();

    EXPECT_EQ(words(IndargSplitWord, "'open word"), (Words{"open word"}));
    ASSERT_EQ(msgs.all().size(), 1u);
    EXPECT_EQ(msgs.all()[0].text,
              "While handling argument found unmatched quote character in "
              "argument:\n\topen word\n");
    msgs.clear();

    // Percent signs in the word reach the message as text, not as format.
    EXPECT_EQ(words(IndargSplitWord, "\"%s%n"), (Words{"%s%n"}));
    ASSERT_EQ(msgs.all().size(), 1u);
    EXPECT_NE(msgs.all()[0].text.find("\t%s%n\n"), std::string::npos);
    msgs.clear();

    // The command-line rules never warn.
    EXPECT_EQ(words(IndargSplitCmdLineWord, "\"open ab\\"),
              (Words{"open ab\\"}));
    EXPECT_TRUE(msgs.all().empty());
}

TEST_F(ArgWords, ArgvizeWords)
{
    // The flags and the text, with the argument vector expected from them. In the row with use 0
    // and cmd 1 the text 'x y' stays one word, which shows that the simple rules apply whatever
    // cmd says; the command-line rules would give 'x and y'.
    struct Case {
        uint8_t use;
        uint8_t cmd;
        const char *text;
        Words expected;
    } const cases[] = {
        {1, 1, "  x  y ", {"prog", "x", "y"}},
        {1, 1, R"(a"b c"d "" "e f" g)", {"prog", "ab cd", "", "e f", "g"}},
        {1, 0, R"(a\ b 'c d' e)", {"prog", "a b", "c d", "e"}},
        {0, 1, R"('x y' "" z)", {"prog", "x y", "", "z"}},
        {1, 1, "", {"prog"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        UseIndargRules = c.use;
        IndargCmdLineRules = c.cmd;
        std::string text = c.text;
        // The buffer has to outlive argv, whose entries after the first point into it.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        char **argv = nullptr;
        int32_t n = ArgvizeWords("prog", buf.data(), &argv);
        // A wrong count must end the test here, since the loops below index argv by n.
        ASSERT_EQ(n, static_cast<int32_t>(c.expected.size()));
        Words got;
        for (int32_t i = 0; i < n; ++i) {
            got.push_back(argv[i]);
        }
        EXPECT_EQ(got, c.expected);
        // The vector ends with a null entry that the returned count leaves out.
        EXPECT_EQ(argv[n], nullptr);
        for (int32_t i = 1; i < n; ++i) {  // the words live in the text
            EXPECT_GE(argv[i], buf.data());
            EXPECT_LT(argv[i], buf.data() + buf.size());
        }
        // Only the vector is freed; the words go away with buf.
        gen_free_hook(argv);
    }
    char **argv = nullptr;
    // A null text still gives a usable vector that holds just the program name.
    EXPECT_EQ(ArgvizeWords("p", nullptr, &argv), 1);
    EXPECT_STREQ(argv[0], "p");
    EXPECT_EQ(argv[1], nullptr);
    gen_free_hook(argv);
}

// ---- word lists -------------------------------------------------------------

TEST(WordLists, ItemEnd)
{
    // The end is an offset from the start of the text. Blanks and line ends stop an item even with
    // an empty separator set, and a quoted item ends just past its closing quote: "a b" takes
    // offsets 0 to 4, so the end is 5. With ",;" and count 1 only the comma separates, so a;b runs
    // to offset 3.
    struct Case {
        const char *text;
        const char *seps;
        int32_t count;
        size_t end;
    } const cases[] = {
        {"", nullptr, -1, 0},
        {"abc def", nullptr, -1, 3},
        {"abc\tdef", " \t", -1, 3},
        {"abc\rdef", "", 0, 3},
        {"abc\ndef", "", 0, 3},
        {"a=b", "=", 1, 1},
        {"=b", "=", 1, 1},  // a separator forms an item of its own
        {" x", nullptr, -1, 1},
        {"\nx", "", 0, 1},
        {"\"a b\" c", nullptr, -1, 5},
        {"\"a\\\"b\" c", nullptr, -1, 6},  // escaped quote does not end it
        {"\"open", nullptr, -1, 5},
        {"\"trailing\\", nullptr, -1, 10},
        {"a,b", ",;", 1, 1},  // only the first `count` characters count
        {"a;b", ",;", 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gen_list_item_end(c.text, c.seps, c.count) - c.text,
                  static_cast<ptrdiff_t>(c.end));
    }
    EXPECT_EQ(gen_list_item_end(nullptr, nullptr, -1), nullptr);
}

TEST(WordLists, NextItemAndWord)
{
    const char *end = nullptr;
    EXPECT_EQ(take(gen_list_next_item("a=b", "=", 1, &end, false)), "a");
    EXPECT_STREQ(end, "=b");
    // The end of one call is the start of the next. The separator comes back as an item, so a
    // caller that wants only the values must skip it.
    EXPECT_EQ(take(gen_list_next_item(end, "=", 1, &end, false)), "=");
    EXPECT_EQ(take(gen_list_next_item("", nullptr, -1, &end, false)),
              "(null)");
    EXPECT_EQ(take(gen_list_next_item(nullptr, nullptr, -1, nullptr, false)),
              "(null)");
    // Unquoting decodes escapes; without it the item is kept as written.
    EXPECT_EQ(take(gen_list_next_item("\"a\\\"b\\tc\" x", nullptr, -1, nullptr,
                                      true)),
              "a\"b\tc");
    EXPECT_EQ(take(gen_list_next_item("\"a\\\"b\" x", nullptr, -1, nullptr,
                                      false)),
              "\"a\\\"b\"");

    const char *rest = nullptr;
    // The word variant skips blanks on both sides of the item, so rest points at c and not at the
    // blank before it.
    EXPECT_EQ(take(gen_list_next_word(" \"a b\" c", nullptr, -1, &rest, true)),
              "a b");
    EXPECT_STREQ(rest, "c");
    EXPECT_EQ(take(gen_list_next_blank_word(rest, &rest)), "c");
    EXPECT_STREQ(rest, "");
    EXPECT_EQ(take(gen_list_next_blank_word(rest, &rest)), "(null)");
    EXPECT_STREQ(rest, "");
    const char *text = "   \t ";
    EXPECT_EQ(take(gen_list_next_word(text, nullptr, -1, &rest, true)),
              "(null)");
    // Five blank characters are skipped and rest stops on the terminator; the pointer itself is
    // compared, since any empty string would match as text.
    EXPECT_EQ(rest, text + 5);
    rest = "untouched";
    EXPECT_EQ(take(gen_list_next_word(nullptr, nullptr, -1, &rest, true)),
              "(null)");
    EXPECT_STREQ(rest, "untouched");
}

TEST(WordLists, NextNumber)
{
    // The prefix decides the base: 0x10 is 16 and 012 is 10. A number with a bad tail still
    // returns its value but sets failed, as 12abc gives 12 with rest at abc. A value that is too
    // large is clamped to INT32_MAX without failing, and line ends after the number are not
    // skipped.
    struct Case {
        const char *text;
        int32_t value;
        int32_t failed;
        const char *rest;  // null: rest left alone
    } const cases[] = {
        {"0x10UL next", 16, 0, "next"},
        {"12abc", 12, 1, "abc"},
        {"012 ", 10, 0, ""},
        {"-5\t7", -5, 0, "7"},
        {"7\r\n", 7, 0, "\r\n"},
        {"3lu,", 3, 1, "lu,"},
        {"abc", 0, 1, "abc"},
        {"99999999999", INT32_MAX, 0, ""},
        {"   ", 0, 1, nullptr},
        {"", 0, 1, nullptr},
        {nullptr, 0, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "<null>" : c.text);
        // Start values that no row expects show whether the call wrote its outputs.
        const char *rest = "unset";
        int32_t failed = -7;
        EXPECT_EQ(gen_list_next_number(c.text, ",", 1, &rest, &failed),
                  c.value);
        EXPECT_EQ(failed, c.failed);
        EXPECT_STREQ(rest, c.rest == nullptr ? "unset" : c.rest);
    }
    EXPECT_EQ(gen_list_next_number("5", nullptr, -1, nullptr, nullptr), 5);
}

// Copies the strings, so the result stays valid after the vector is freed.
Words vec(char **v, uint32_t n)
{
    Words out;
    for (uint32_t i = 0; i < n; ++i) {
        out.push_back(v[i]);
    }
    return out;
}

TEST(WordLists, Parse)
{
    uint32_t count = 99;
    // A pointer that is neither null nor usable shows that the call sets v itself and does not
    // read the old value.
    char **v = reinterpret_cast<char **>(1);
    EXPECT_EQ(take(gen_list_parse("cmd a \"b c\" d", &count, &v, nullptr,
                                  nullptr, true)),
              "cmd");
    // A wrong count must stop the test before v[3] is read.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(vec(v, count), (Words{"a", "b c", "d"}));
    EXPECT_EQ(v[3], nullptr);
    gen_strv_free(&v, &count);

    // Separators other than blanks come back as items.
    EXPECT_EQ(take(gen_list_parse("key=x,y", &count, &v, "=", ",", true)),
              "key");
    EXPECT_EQ(vec(v, count), (Words{"=x", ",", "y"}));
    gen_strv_free(&v, &count);

    // Without decoding only the outer quotes go.
    EXPECT_EQ(take(gen_list_parse("\"a\\tb\" \"c\\\"d\"", &count, &v, nullptr,
                                  nullptr, false)),
              "a\\tb");
    // The backslash before the inner quote stays, because nothing is decoded.
    EXPECT_EQ(vec(v, count), (Words{"c\\\"d"}));
    gen_strv_free(&v, &count);

    // No further items: no vector.
    EXPECT_EQ(take(gen_list_parse("only  ", &count, &v, nullptr, nullptr,
                                  true)),
              "only");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(v, nullptr);

    // Count without vector, and neither.
    EXPECT_EQ(take(gen_list_parse("x y z", &count, nullptr, nullptr, nullptr,
                                  true)),
              "x");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(take(gen_list_parse("x y z", nullptr, nullptr, nullptr, nullptr,
                                  true)),
              "x");

    // A null text still resets both outputs, so stale values cannot be taken for a result.
    count = 5;
    v = reinterpret_cast<char **>(1);
    EXPECT_EQ(gen_list_parse(nullptr, &count, &v, nullptr, nullptr, true),
              nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(v, nullptr);
}

TEST(WordLists, StripQuotes)
{
    // A quote of 0 accepts any first character that also ends the text, so xabx gives ab. A lone
    // quote stays, since one character cannot be both the opening and the closing one.
    struct Case {
        const char *text;
        char quote;
        const char *expected;
    } const cases[] = {
        {"\"ab\"", '"', "ab"},   {"\"\"", '"', ""},    {"\"", '"', "\""},
        {"'ab'", '"', "'ab'"},   {"'ab'", 0, "ab"},    {"xabx", 0, "ab"},
        {"\"ab", '"', "\"ab"},   {"", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(take(gen_strip_quotes(c.text, c.quote)), c.expected);
    }
    EXPECT_EQ(gen_strip_quotes(nullptr, '"'), nullptr);
}

TEST(WordLists, ParseBool)
{
    // The result has three values, and -1 means not recognised, so a caller must not test it as
    // plain true or false. Blanks are skipped in front but not behind: " YES" is 1, "yes " is -1.
    // An empty text is 0, a null one -1.
    struct Case {
        const char *text;
        int32_t expected;
    } const cases[] = {
        {" YES", 1},  {"y", 1},     {"True", 1},   {"t", 1},    {"ON", 1},
        {"Off", 0},   {"n", 0},     {"\tno", 0},   {"FALSE", 0}, {"f", 0},
        {"2", 1},     {"0", 0},     {"0x0", 0},    {"-1", 1},   {"", 0},
        {"  ", 0},    {"yes ", -1}, {"maybe", -1}, {"1 ", -1},  {"onx", -1},
        {nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "<null>" : c.text);
        EXPECT_EQ(gen_parse_bool(c.text), c.expected);
    }
}

}  // namespace
