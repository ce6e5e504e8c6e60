// What a collector's text may make the translation build: texts over the
// bounds fail with one configuration error and leave nothing that could
// crash a later evaluation; large texts within them translate whole, with
// names found however they are ordered.
#include <algorithm>
#include <cstdio>

#include "utdl_fixture.h"

namespace {

// "on&on&...&on" with n terms: a chain as deep as it is long.
std::string Chain(size_t n, const char *op = "&")
{
    std::string s = "on";
    for (size_t i = 1; i < n; i++)
        s += std::string(op) + "on";
    return s;
}

std::string Name(const char *prefix, uint32_t i)
{
    char text[32];
    snprintf(text, sizeof text, "%s%06u", prefix, i);
    return text;
}

uint32_t Height(const UtdlSymbol *node)
{
    return node ? 1 + std::max(Height(node->left), Height(node->right)) : 0;
}

TEST_F(UtdlTest, TextsBeyondTheBoundsFailWithOneConfigurationError)
{
    std::string many;  // more nodes than allowed, none of them deep
    for (int i = 0; i < 25; i++)
        many += ":g = " + Chain(9000, "|") + "\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {":trigger = " + Chain(300000), "condition nested deeper than 10000 levels"},
        {":trigger = " + Chain(kUtdlMaxDepth + 1, "|"), "condition nested deeper than 10000 levels"},
        {":trigger = count " + Chain(kUtdlMaxDepth) + " > 1", "condition nested deeper than 10000 levels"},
        {many, "more than 200000 terms"},
        {":trigger = on" + std::string(kUtdlMaxTextBytes, ' '), "text longer than 4194304 bytes"},
    };
    for (const auto &c : cases) {
        messages().clear();
        EXPECT_EQ(Translate(c.text.c_str()), 0) << c.message;
        EXPECT_EQ(messages(), std::vector<std::string>{Err(c.message)});
        // Only complete statements stay, each within the bounds.
        UtdlGlobalCondition *table = nullptr;
        const uint32_t n = GetUtdlGlobalConditions(&table);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_LE(table[i].condition->depth, kUtdlMaxDepth);
        EXPECT_EQ(GetUtdlCounters(nullptr), 0u);
    }
}

TEST_F(UtdlTest, TheDeepestAllowedConditionTranslatesEvaluatesAndCopies)
{
    for (const char *op : {"&", "|"}) {
        ASSERT_EQ(Translate((":trigger = " + Chain(kUtdlMaxDepth, op)).c_str()), 1) << op;
        EXPECT_TRUE(messages().empty());
        ASSERT_NE(Global(0), nullptr);
        EXPECT_EQ(Global(0)->depth, kUtdlMaxDepth);
        FakeClient *client = new FakeClient;
        UtdlEvaluator evaluator(client);
        EXPECT_TRUE(EvaluateUtdl(&evaluator, false));
        ASSERT_EQ(client->results.size(), 1u);
        EXPECT_TRUE(client->results[0].second);
        FreeUtdlCondition(CopyUtdlCondition(Global(0)));
    }
    // Nesting by parentheses meets the parser's own bound first.
    std::string nested = ":trigger = ";
    for (int i = 0; i < 20000; i++)
        nested += "(";
    nested += "on";
    for (int i = 0; i < 20000; i++)
        nested += ")";
    messages().clear();
    EXPECT_EQ(Translate(nested.c_str()), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{Err("parser stack overflow")});
}

// Names in order of definition, reversed or not, and many values of one
// state: the symbol tree stays shallow and every name is found.
TEST_F(UtdlTest, ManyNamesInAnyOrderTranslate)
{
    const uint32_t n = 20000;
    for (bool reversed : {false, true}) {
        messages().clear();
        std::string text;
        for (uint32_t i = 0; i < n; i++)
            text += "$execute " + Name("f", reversed ? n - 1 - i : i) + " = " + std::to_string(i) + "\n";
        text += ":trigger = " + Name("f", 0) + " | " + Name("f", n - 1) + "\n";
        ASSERT_EQ(Translate(text.c_str()), 1) << reversed;
        EXPECT_TRUE(messages().empty());
        for (uint32_t i = 0; i < n; i += 997) {
            UtdlResource *r = nullptr;
            ASSERT_NE(FindUtdlSymbol(Name("f", i).c_str(), &r), nullptr) << i;
            EXPECT_EQ(r->range->start, reversed ? n - 1 - i : i);
        }
        EXPECT_EQ(FindUtdlSymbol("f", nullptr), nullptr);
        EXPECT_EQ(ListUtdlSymbolNames(nullptr), n + 2);
        EXPECT_LE(Height(GetUtdlSymbols()), 26u);  // log base 3/2 of n, and one
        // A duplicate is still found as one.
        messages().clear();
        EXPECT_EQ(Translate((text + "$read " + Name("f", n / 2) + " = 1\n").c_str()), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{Err("Symbol " + Name("f", n / 2) + " already defined")});
    }

    std::string states = "state m : " + Name("v", 0);
    for (uint32_t i = 1; i < n; i++)
        states += " = " + Name("v", i) + " state(m) == " + Name("v", i - 1) + "\n";
    states += "\n:trigger = state(m) == " + Name("v", n - 1) + "\n";
    messages().clear();
    ASSERT_EQ(Translate(states.c_str()), 1);
    UtdlState **table = nullptr;
    ASSERT_EQ(GetUtdlStates(&table), 1u);
    ASSERT_EQ(table[0]->value_count, n);
    EXPECT_STREQ(table[0]->current->name, Name("v", 0).c_str());
    EXPECT_STREQ(table[0]->values[n - 1]->name, Name("v", n - 1).c_str());
    EXPECT_EQ(table[0]->values[0]->transition_count, n - 1);
}

TEST_F(UtdlTest, GlobalConditionsDroppedInOnePassKeepTheirOrder)
{
    ASSERT_EQ(Translate(":a = on :b = off :c = on :d = $execute 1 :e = off"), 1);
    RemoveUtdlGlobalConditionsIf(
        [](UtdlGlobalCondition *entry, void *) {
            return entry->condition->resource->type == UTDL_OFF;
        },
        nullptr);
    UtdlGlobalCondition *table = nullptr;
    ASSERT_EQ(GetUtdlGlobalConditions(&table), 3u);
    EXPECT_STREQ(table[0].name, "a");
    EXPECT_STREQ(table[1].name, "c");
    EXPECT_STREQ(table[2].name, "d");
    EXPECT_EQ(UtdlConditionsActive, 1);
    RemoveUtdlGlobalConditionsIf([](UtdlGlobalCondition *, void *) { return true; }, nullptr);
    EXPECT_EQ(GetUtdlGlobalConditions(nullptr), 0u);
    EXPECT_EQ(UtdlConditionsActive, 0);
}

}  // namespace
