// The integer expression evaluator of the configuration language.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "utility/ut_evaluator.h"

namespace {

// Plays the configuration around the evaluator and records what it is asked. Plain names come to
// lookup(), which answers from a map with text that the evaluator evaluates in turn; calls come to
// call_function() with their arguments as texts. The tests compare these records with the value to
// see what was evaluated and what was skipped.
class Client : public ut_simple_integer_evaluator_client_interface {
public:
    std::map<std::string, std::string> names;
    std::vector<std::string> asked;
    std::vector<std::vector<std::string>> calls;

    const char *lookup(const char *name, bool quiet) override
    {
        EXPECT_FALSE(quiet);
        asked.push_back(name);
        auto it = names.find(name);
        // The text returned belongs to the map, so names must not change during an evaluation.
        // Null stands for an unknown name.
        return it == names.end() ? nullptr : it->second.c_str();
    }
    int64_t call_function(const char *name, int32_t count, char **texts,
                          bool skipping) override
    {
        // The second entry tells live calls from skipped ones, so the arguments start at index 2.
        std::vector<std::string> call{name, skipping ? "skipping" : "live"};
        for (int32_t i = 0; i < count; ++i)
            call.push_back(texts[i]);
        calls.push_back(call);
        // The result carries the number of arguments: 43 means that three arrived.
        return 40 + count;
    }
};

// A new evaluator per call keeps parse state from carrying over, while the client's records add up
// over several calls.
int64_t eval(Client &c, const char *text)
{
    ut_simple_integer_evaluator e(&c);
    return ut_simple_integer_evaluator_evaluate(&e, text, false);
}

TEST(Evaluator, Table)
{
    // "8 - 2 - 1" is 8 - (2 - 1) = 7 and "1 - 1 + 1" is 1 - (1 + 1) = -1. As unsigned, -1 is the
    // largest 64-bit number, so "-1 < 0" is 0. "1 << 64" gives 1, as if the shift count were taken
    // modulo 64, and "-1 >> 60" leaves the top four bits, 15. "6 & 3 | 8 ^ 1" is 2 | 9 = 11.
    struct Case {
        const char *text;
        int64_t value;
    } cases[] = {
        // Equal precedences group to the right.
        {"8 - 2 - 1", 7},
        {"1 - 1 + 1", -1},
        {"2 + 3 * 4", 14},
        {"2 * 3 + 4", 10},
        // Comparisons are unsigned.
        {"-1 < 0", 0},
        {"3 >= 3", 1},
        {"1 != 2", 1},
        {"2 == 2", 1},
        {"2 <= 1", 0},
        {"4K", 4096},
        {"1M + 1", 1048577},
        {"0x10 << 2", 64},
        {"1 << 64", 1},
        {"-1 >> 60", 15},  // logical
        {"017", 15},
        {"!0 + !5", 1},
        {"6 & 3 | 8 ^ 1", 11},
        {"1 || 0", 1},
        {"2 && 0", 0},
        {"(1, 2)", 2},
        {"1 ? 2 : 3", 2},
        {"0 ? 2 : 0 ? 3 : 4", 4},
        {"(8 - 2) - 1", 5},
        {"1 ) + 5", 1},
        {"7 : 5", 7},
    };
    for (const Case &k : cases) {
        Client c;
        MessageCapture messages;
        EXPECT_EQ(k.value, eval(c, k.text)) << k.text;
        // The last two table entries rely on this: a stray ")" or ":" ends the evaluation without
        // a message, and the value read so far stands.
        EXPECT_TRUE(messages.all().empty()) << k.text;
    }
}

TEST(Evaluator, ShortCircuitsAskNothing)
{
    for (const char *text : {"0 ? X : 5", "1 ? 5 : Y", "0 && F", "1 || F"}) {
        Client c;
        MessageCapture messages;
        // The expected value is worked out from the text: "0 &&" gives 0, "1 ||" gives 1, and the
        // two conditional forms give 5.
        EXPECT_EQ(text[0] == '0' && text[2] == '&' ? 0 : (text[0] == '1' && text[2] == '|' ? 1 : 5),
                  eval(c, text)) << text;
        EXPECT_TRUE(c.asked.empty()) << text;
    }
    // A call in a skipped operand is still made, told that it is skipped.
    Client c;
    EXPECT_EQ(0, eval(c, "0 && f(x)"));
    ASSERT_EQ(1u, c.calls.size());
    EXPECT_EQ("skipping", c.calls[0][1]);
}

TEST(Evaluator, NamesAreEvaluated)
{
    Client c;
    c.names = {{"TWO", "1+1"}, {"SIZE", "4K"}, {"EMPTY", ""}, {"A", "B"}, {"B", "A"}};
    MessageCapture messages;
    EXPECT_EQ(2, eval(c, "TWO"));
    // A name's value is evaluated as a unit: 4096 * (1+1) = 8192. Pasting in the text would give
    // 4096 * 1 + 1 = 4097.
    EXPECT_EQ(8192, eval(c, "SIZE * TWO"));
    // A defined but empty name is 0 without a message, whereas an empty expression is an error.
    EXPECT_EQ(0, eval(c, "EMPTY"));
    EXPECT_TRUE(messages.all().empty());

    // A and B name each other, so the lookup has no end of its own; the evaluator reports it and
    // gives 0.
    EXPECT_EQ(0, eval(c, "A"));
    ASSERT_FALSE(messages.all().empty());
    EXPECT_EQ("parse error: infinite recursion", messages.all()[0].text);
    EXPECT_EQ(3u, messages.all()[0].code);
}

TEST(Evaluator, FunctionArguments)
{
    Client c;
    EXPECT_EQ(40, eval(c, "f()"));
    // Blanks separate arguments as commas do, so three arrive. They are passed on as written,
    // without looking up a or b.
    EXPECT_EQ(43, eval(c, "f(a b, 3)"));
    ASSERT_GE(c.calls.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"f", "live"}), c.calls[0]);
    EXPECT_EQ((std::vector<std::string>{"f", "live", "a", "b", "3"}), c.calls[1]);

    Client d;
    EXPECT_EQ(81, eval(d, "s(\"a\\tb\", 0x10) - 1 - 40"));  // 42 - (1 - 40)
    ASSERT_EQ(1u, d.calls.size());
    // A quoted argument arrives without its quotes and with its escapes resolved, a number in
    // decimal: 0x10 becomes "16".
    EXPECT_EQ((std::vector<std::string>{"s", "live", "a\tb", "16"}), d.calls[0]);

    MessageCapture messages;
    Client e;
    // Twelve arguments are the most a call takes: 40 + 12 = 52, and a thirteenth is refused below.
    EXPECT_EQ(0, eval(e, "f(1 2 3 4 5 6 7 8 9 10 11 12)") - 52);
    EXPECT_TRUE(messages.all().empty());
    EXPECT_EQ(0, eval(e, "f(1 2 3 4 5 6 7 8 9 10 11 12 13)"));
    ASSERT_GE(messages.all().size(), 2u);
    EXPECT_EQ("parse error: too many arguments", messages.all()[0].text);
    EXPECT_EQ("parse error: near: \"f(1 2 3 4 5 6 7 8 9 10 11 12 13)\"", messages.all()[1].text);
    EXPECT_EQ(1u, e.calls.size());  // the refused call never reaches the client
}

TEST(Evaluator, Errors)
{
    // Most failures quote the expression from its start. In "1 + # c" the quote begins at the "#",
    // the character that cannot start a token.
    struct Case {
        const char *text;
        const char *first;
    } cases[] = {
        {"1 2", "parse error: near: \"1 2\""},
        {"(1", "parse error: near: \"(1\""},
        {"", "parse error: near: \"\""},
        {"1 = 2", "parse error: near: \"1 = 2\""},
        {"1 + # c", "parse error: near: \"# c\""},
        {"f(a,)", "parse error: near: \"f(a,)\""},
        {"g(x, -)", "parse error: near: \"g(x, -)\""},  // arguments are single tokens
    };
    for (const Case &k : cases) {
        Client c;
        MessageCapture messages;
        // A failed expression gives 0, the same as a true zero; the message is what tells the two
        // apart.
        EXPECT_EQ(0, eval(c, k.text)) << k.text;
        ASSERT_FALSE(messages.all().empty()) << k.text;
        EXPECT_EQ(k.first, messages.all()[0].text) << k.text;
    }
}

// Every way of nesting counts against one bound; past it the expression
// gives 0 with one error, and just within it the value.
TEST(Evaluator, NestingIsBounded)
{
    auto nest = [](int n) { return std::string(n, '(') + "7" + std::string(n, ')'); };
    // Operators of equal precedence group to the right, so 5000 additions nest 5000 deep without a
    // single parenthesis.
    std::string chain = "1";
    for (int i = 0; i < 5000; ++i)
        chain += "+1";
    Client names;
    names.names["a0"] = "1";
    // Evaluating a name goes through its predecessors down to a0, so a200 takes 201 names and
    // stays within the bound, while a2999 would take 3000.
    for (int i = 1; i < 3000; ++i)
        names.names["a" + std::to_string(i)] = "a" + std::to_string(i - 1) + "+0";
    struct Case {
        Client *client;
        std::string text;
        int64_t value;
        size_t errors;
    } cases[] = {
        {nullptr, nest(998), 7, 0},
        {nullptr, nest(30000), 0, 1},
        {nullptr, std::string(30000, '-') + "1", 0, 1},
        {nullptr, std::string(30000, '!') + "1", 0, 1},
        {nullptr, chain, 0, 1},
        {&names, "a2999", 0, 1},
        {&names, "a200", 1, 0},
    };
    for (const Case &k : cases) {
        Client plain;
        MessageCapture messages;
        EXPECT_EQ(k.value, eval(k.client ? *k.client : plain, k.text.c_str())) << k.text.substr(0, 20);
        ASSERT_EQ(k.errors, messages.all().size()) << k.text.substr(0, 20);
        if (k.errors) {
            // Looking backwards from position 0 can match at the very start alone, so this tests
            // for a prefix.
            EXPECT_EQ(0u, messages.all()[0].text.rfind("parse error: expression nested deeper than 1000 levels", 0));
        }
        if (k.text[0] == '(' && k.errors) {
            // The quoted rest of the expression is cut to 40 characters, so an error about 30000
            // parentheses stays short.
            EXPECT_EQ("parse error: expression nested deeper than 1000 levels: near: \"" +
                          std::string(40, '(') + "\"",
                      messages.all()[0].text);
        }
    }
}

}  // namespace
