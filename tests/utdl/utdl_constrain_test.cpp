// The constraint matcher on trees compiled from real texts: negations
// pushed to the leaves, resource patterns rewriting nodes into named ones.
#include "trace/utdl/utdl_constrain.h"
#include "utdl_fixture.h"

namespace {

// Show() with the negation flags ("!" before a negated node).
std::string Flags(const UtdlCondition *c)
{
    if (!c)
        return "null";
    std::string mark = c->negated ? "!" : "";
    // Brackets around both operands keep the shape of the tree visible; op 0 is "&".
    if (c->kind == UTDL_COND_BOP)
        return mark + "(" + Flags(c->left) + (c->op == 0 ? " & " : " | ") + Flags(c->right) + ")";
    // The comparison and limit are left out, so "count ... > 1" prints without its "> 1".
    if (c->kind == UTDL_COND_COUNT)
        return mark + "count(" + Flags(c->counter->condition) + ")";
    return mark + Show(c);
}

class ConstrainTest : public UtdlTest {
protected:
    // The first global condition, taken out of the table.
    UtdlCondition *Compile(const char *text)
    {
        EXPECT_EQ(Translate(text), 1) << text;
        UtdlGlobalCondition *table = nullptr;
        EXPECT_EQ(GetUtdlGlobalConditions(&table), 1u);
        UtdlCondition *c = table[0].condition;
        // Clearing the slot detaches the tree from the table, so a later Translate cannot reach
        // it. The test now holds the only pointer and has to free the tree or pass it on.
        table[0].condition = nullptr;
        return c;
    }
};

TEST_F(ConstrainTest, NormalisingPushesNegationsToTheLeaves)
{
    struct {
        const char *text;
        const char *normal;
    } cases[] = {
        {":t = ~($execute 1 & $execute 2)", "(!x1 | !x2)"},
        {":t = ~~$execute 1", "x1"},
        {":t = ~(~$execute 1 & $execute 2)", "(x1 | !x2)"},
        {":t = $write 1 & $read 2", "(r2 & w1)"},
        {":t = count ~($execute 1 | $execute 2) > 1", "count((!x1 & !x2))"},
    };
    TraceConstrainer constrainer(nullptr);
    for (const auto &c : cases) {
        UtdlCondition *tree = Compile(c.text);
        // Negating an & gives an | of negated operands and the reverse, and two negations cancel.
        // This reaches into a counter's condition as well. Operands may also change places: $write
        // 1 & $read 2 comes out with the read first.
        constrainer.normalize(tree);
        EXPECT_EQ(Flags(tree), c.normal) << c.text;
        FreeUtdlCondition(tree);
    }
}

TEST_F(ConstrainTest, ResourcePatternRewritesMatchingLeaves)
{
    TraceConstrainer constrainer(nullptr);
    constrainer.addResourcePattern("reads", UTDL_READ, nullptr);
    UtdlCondition *tree = Compile(":t = $read 0x10 & $write 0x20");
    // The result is no count of matches. One leaf matches here and gives 1, since the & keeps an
    // unmatched write; the callback test gets 2 for an | with an unmatched write, and 0 when the
    // root itself matches.
    EXPECT_EQ(constrainer.constrain(tree), 1);
    EXPECT_EQ(Show(tree), "(<reads> & w32)");
    ASSERT_EQ(tree->left->payload_kind, (uint32_t)UTDL_PAYLOAD_RESOURCE);
    // The named node carries the original resource as its payload, so the address stays available
    // after the rewrite.
    EXPECT_EQ(static_cast<UtdlResource *>(tree->left->payload)->range->start, 0x10u);
    FreeUtdlCondition(tree);
}

TEST_F(ConstrainTest, CallbacksSeeTheNodeBeforeAndMayRefuse)
{
    // Static, because the lambdas must convert to plain function pointers and so cannot capture a
    // local; cleared since it outlives one run of the test.
    static std::vector<std::string> seen;
    seen.clear();
    TraceConstrainer constrainer(nullptr);
    auto accept = [](TraceConstrainer *, UtdlCondition *before, UtdlCondition *after) {
        seen.push_back("first:" + Show(before) + "->" + Show(after));
        return true;
    };
    auto refuse = [](TraceConstrainer *, UtdlCondition *before, UtdlCondition *) {
        seen.push_back("second:" + Show(before));
        return false;
    };
    // Two entries under one name, tried in the order added.
    constrainer.addResourcePattern("exec", UTDL_EXECUTE, accept);
    constrainer.addResourcePattern("exec", UTDL_EXECUTE, refuse);
    constrainer.addResourcePattern("a-first", UTDL_WRITE, refuse);
    ASSERT_EQ(constrainer.patterns.size(), 3u);
    // Patterns are kept sorted by name, with equal names in the order added; the last one added
    // lands first.
    EXPECT_EQ(constrainer.patterns[0].name, "a-first");
    EXPECT_EQ(constrainer.patterns[1].callback, (TraceConstraintCallback)accept);

    UtdlCondition *tree = Compile(":t = $execute 4");
    EXPECT_EQ(constrainer.constrain(tree), 0);
    // Acceptance ends the search: the second "exec" entry is never asked.
    EXPECT_EQ(seen, std::vector<std::string>{"first:x4-><exec>"});
    FreeUtdlCondition(tree);

    seen.clear();
    tree = Compile(":t = $execute 4 | $write 8");
    EXPECT_EQ(constrainer.constrain(tree), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"first:x4-><exec>", "second:w8"}));
    FreeUtdlCondition(tree);
}

TEST_F(ConstrainTest, CountAndStatePatternsMatchThroughTheirParts)
{
    TraceConstrainer constrainer(nullptr);
    UtdlCondition *pattern = Compile(":p = count $read 0 > 0");
    // Pushed directly, without the sorting of addResourcePattern. The tree goes with the entry and
    // is not freed here. Only the kind of access has to agree: "$read 0 > 0" also matches "$read 5
    // >= 2", but not the write counter.
    constrainer.patterns.push_back({"counted-read", pattern, nullptr});
    UtdlCondition *tree = Compile(":t = count $read 5 >= 2 & count $write 5 >= 2");
    EXPECT_EQ(constrainer.constrain(tree), 1);
    EXPECT_EQ(Show(tree), "(<counted-read> & count(w5 >= 2))");
    EXPECT_EQ(tree->left->payload_kind, (uint32_t)UTDL_PAYLOAD_COUNTER);
    FreeUtdlCondition(tree);

    UtdlCondition *one = NewUtdlCondition(UTDL_COND_UOP);
    one->left = NewUtdlCondition(UTDL_COND_RESOURCE);
    one->left->resource = NewUtdlResource(UTDL_ON, nullptr);
    // Collapse works through a reference: an operator with one child becomes that child, and below
    // a node without children becomes null, leaving nothing to free.
    TraceConstrainer::collapse(one);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Show(one), "on");
    UtdlCondition *leaf = one;
    TraceConstrainer::collapse(leaf);
    EXPECT_EQ(leaf, nullptr);
}

UtdlTraceable *hooked_owner = nullptr;
std::string hooked_text;
int32_t RecordError(UtdlTraceable *owner, const char *text)
{
    hooked_owner = owner;
    hooked_text = text;
    return 4;
}

TEST_F(ConstrainTest, ErrorsGoThroughTheHookWhenOneIsSet)
{
    UtdlTraceable owner{};
    owner.pid = 3;
    {
        // Without the hook: a trace configuration error.
        TraceConstrainer constrainer(&owner);
        EXPECT_FALSE(trace_constraint_error_reported) << "each constrainer starts clean";
        constrainer.reportConstraintError("no comparator for $read");
        EXPECT_TRUE(trace_constraint_error_reported);
        EXPECT_EQ(messages(), std::vector<std::string>{
                                  "Trace Configuration Error: 'no comparator for $read'"});
    }
    messages().clear();
    trace_constraint_error_hook = RecordError;
    {
        TraceConstrainer constrainer(&owner);
        // The flag is global and the block above left it true, so this shows that the constructor
        // clears it.
        EXPECT_FALSE(trace_constraint_error_reported);
        constrainer.reportConstraintError("two ranges on one comparator");
        EXPECT_TRUE(trace_constraint_error_reported);
    }
    // The hook is global too; it is taken out before the checks so that later tests report the
    // usual way.
    trace_constraint_error_hook = nullptr;
    EXPECT_EQ(hooked_owner, &owner);
    EXPECT_EQ(hooked_text, "two ranges on one comparator");
    EXPECT_TRUE(messages().empty()) << "the text goes only one way";
}

}  // namespace
