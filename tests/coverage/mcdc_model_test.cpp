// Expression codes, expression trees and the truth tables and coverage flags
// built from counter words under the masking criterion.
#include <gtest/gtest.h>

#include "coverage/mcdc_fixture.h"

namespace {

// Turns expression codes and counter words into trees, rows and flags, and compares them as text.
// McdcParseExpression builds the tree, often through MakeDecision, which also sizes the condition
// list. McdcBuildPathTable, McdcBuildSingleConditionTable or McdcApplyWideWord then fills in the
// decision's coverage. In a path set, bit p stands for path p, and bit i of p holds the value of
// condition i. Most fatal cases swap in a throwing exit hook, so the test process survives them.
TEST(McdcExpression, CodesParseToTreesThatPrintAsExpressions)
{
    struct Case {
        const char *code;
        const char *text;
        int32_t conditions;
    } cases[] = {
        {"A(X)(O(X)(N(X)))", "(C0 && (C1 || !C2))", 3},
        {"X", "C0", 1},
        {"U", "UNINSTRUMENTED", 0},
        {"U:no instrumentation", "UNINSTRUMENTED", 0},
        // The characters after a letter and between the operands are
        // skipped unexamined, and the last ")" is never looked for.
        {"A[X)-X", "(C0 && C1)", 2},
        {"O(N(N(X)))(A(X)(X))", "(!!C0 || (C1 && C2))", 3},
        {"A(U:why (nested))(X)", "(UNINSTRUMENTED && C0)", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        std::unique_ptr<Node> tree = McdcParseExpression(c.code, 0);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->toString(0), c.text);
        EXPECT_EQ(tree->size(), c.conditions);
        // Uninstrumented leaves are neither counted nor numbered: in "A(U:why (nested))(X)" the
        // only leaf returned is the X, printed as C0.
        EXPECT_EQ(tree->get_leaves().size(), static_cast<size_t>(c.conditions));
    }
    // Numbering from another first condition; parents link back up.
    std::unique_ptr<Node> tree = McdcParseExpression("O(X)(N(X))", 0);
    EXPECT_EQ(tree->toString(4), "(C4 || !C5)");
    // A NOT node keeps its operand in left, so this is the X under the "N".
    EXPECT_EQ(tree->right->left->parent, tree->right.get());
    EXPECT_EQ(tree->right->parent, tree.get());
    EXPECT_EQ(tree->parent, nullptr);
}

TEST(McdcExpression, MalformedCodesStopWithTheUnrecognizedMessage)
{
    const char *codes[] = {"", "Q", "x", "A", "A(", "A(X)", "A(X)(", "N(", "O(X(X)(X)", "A(A(X",
                           "N", "(X)"};
    for (const char *code : codes) {
        SCOPED_TRACE(code);
        MessageCapture messages;
        // Without this hook the first bad code would end the whole test process, as the death test
        // below shows.
        ThrowOnFatal fatal;
        EXPECT_THROW(McdcParseExpression(code, 0), FatalExit);
        // Exactly one message is expected, even when the fault lies in a nested operand such as
        // "A(A(X".
        ASSERT_EQ(messages.all().size(), 1u);
        EXPECT_EQ(messages.all()[0].first, GEN_MSG_FATAL);
        EXPECT_EQ(messages.all()[0].second, "Unrecognized expression code in .qvmcdcsa");
    }
    // Nesting far deeper than any build emits is refused the same way.
    std::string deep;
    // Each "N(" adds one level, so the code asks for 5000 NOT nodes above one condition.
    for (int i = 0; i < 5000; ++i)
        deep += "N(";
    deep += "X";
    ThrowOnFatal fatal;
    MessageCapture messages;
    EXPECT_THROW(McdcParseExpression(deep, 0), FatalExit);
}

TEST(McdcExpressionDeath, UnknownLetterEndsTheProgramWithStatusOne)
{
    // The statement runs in a child process with the normal exit in place, and the text is matched
    // against the child's stderr.
    EXPECT_EXIT(McdcParseExpression("Z(X)", 0), ::testing::ExitedWithCode(1),
                "Unrecognized expression code in .qvmcdcsa");
}

TEST(McdcExpression, PopulateSkipsShortCircuitedConditions)
{
    // This is ((C0 || C1) && !C2). Cells hold the conditions' own values, not those of the NOT:
    // path 1 reads C0 true, skips C1 and reads C2 false, so !C2 and the result are true. Path 0
    // makes the OR false, so C2 stays unknown. Path -1 has all bits set and ends like path 5,
    // because C1 is skipped in both.
    std::unique_ptr<Node> tree = McdcParseExpression("A(O(X)(X))(N(X))", 0);
    struct Case {
        int32_t path;
        std::vector<uint32_t> cells;
        uint32_t result;
    } cases[] = {
        {0, {OUTCOME_FALSE, OUTCOME_FALSE, OUTCOME_UNKNOWN}, OUTCOME_FALSE},
        // The right operand of the AND reads bit 2 whatever the OR skipped.
        {1, {OUTCOME_TRUE, OUTCOME_UNKNOWN, OUTCOME_FALSE}, OUTCOME_TRUE},
        {5, {OUTCOME_TRUE, OUTCOME_UNKNOWN, OUTCOME_TRUE}, OUTCOME_FALSE},
        {2, {OUTCOME_FALSE, OUTCOME_TRUE, OUTCOME_FALSE}, OUTCOME_TRUE},
        {-1, {OUTCOME_TRUE, OUTCOME_UNKNOWN, OUTCOME_TRUE}, OUTCOME_FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Evaluation leaves its values in the nodes, so each path has to start from
        // OUTCOME_UNKNOWN again.
        tree->resetValues();
        std::vector<uint32_t> cells;
        EXPECT_EQ(tree->populate(c.path, cells), c.result);
        EXPECT_EQ(cells, c.cells);
        EXPECT_EQ(tree->value, c.result);
    }
    tree->resetValues();
    EXPECT_EQ(tree->value, OUTCOME_UNKNOWN);
    EXPECT_EQ(tree->left->left->value, OUTCOME_UNKNOWN);
}

TEST(McdcTruthTable, PathSetsGiveRowsOutcomesAndMaskedConditionFlags)
{
    // Paths that differ only in skipped conditions share a row: for "A(X)(X)", paths 0 and 2 both
    // give F * F, so four paths make three rows. In the last case, path 3 gives T T * T, path 4
    // gives F * T T and path 0 gives F * F F. C1 is evaluated only under path 3, which is why it
    // is never seen false.
    struct Case {
        const char *code;
        int32_t paths;
        std::vector<std::string> rows;
        bool true_outcome, false_outcome;
        const char *flags;
    } cases[] = {
        {"O(X)(X)", 0x2, {"T * T YES", "F T T NO", "F F F NO"}, true, false, "T- -- "},
        // Path 0 shows condition 0 false; path 1 shows condition 1 false
        // while condition 0's true is masked; path 3 shows both true.
        {"A(X)(X)", 0xB, {"T T T YES", "T F F YES", "F * F YES"}, true, true, "TF TF "},
        {"A(X)(X)", 0x0, {"T T T NO", "T F F NO", "F * F NO"}, false, false, "-- -- "},
        // Bits at and above 2^n mark the same rows as their counterparts.
        {"A(X)(X)", 0x80, {"T T T YES", "T F F NO", "F * F NO"}, true, false, "T- T- "},
        // An operand that was not evaluated does not mask.
        {"A(X)(N(X))", 0x1, {"T T F NO", "T F T NO", "F * F YES"}, false, true, "-F -- "},
        // Paths 0, 3 and 4: condition 0 false under path 4 is masked by
        // condition 2 true.
        {"O(A(X)(X))(X)",
         0x19,
         {"T T * T YES", "T F T T NO", "T F F F NO", "F * T T YES", "F * F F YES"},
         true,
         true,
         "TF T- TF "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.paths);
        Decision d = MakeDecision(c.code);
        McdcBuildPathTable(c.paths, d.decision_expression.get(), d);
        ASSERT_TRUE(d.have_full_truth_table);
        // Rows list true before false, starting from the first condition, and end with the
        // decision's own outcome. Uncovered rows are present too, so a row's index does not depend
        // on the paths taken.
        EXPECT_EQ(RowsText(d), c.rows);
        EXPECT_EQ(d.true_outcome_covered, c.true_outcome);
        EXPECT_EQ(d.false_outcome_covered, c.false_outcome);
        EXPECT_EQ(FlagsText(d), c.flags);
    }
}

TEST(McdcTruthTable, UninstrumentedPartInsideAPathDecisionIsFatal)
{
    Decision d = MakeDecision("A(X)(O(X)(U))");
    MessageCapture messages;
    ThrowOnFatal fatal;
    // The path set is 0, so no path was recorded; the fatal stop comes from working out the rows
    // themselves.
    EXPECT_THROW(McdcBuildPathTable(0, d.decision_expression.get(), d), FatalExit);
    ASSERT_FALSE(messages.all().empty());
    EXPECT_EQ(messages.all().back().second, "Unhandled node type when populating tree");
}

TEST(McdcTruthTable, SingleConditionValueGivesTwoRows)
{
    // Bit 1 of the value means the decision was seen true and bit 0 that it was seen false. These
    // are outcomes of the whole decision, so under one NOT they swap for the condition: "N(X)"
    // with value 1 was false, which means its condition was true.
    struct Case {
        const char *code;
        int32_t value;
        std::vector<std::string> rows;
        bool true_outcome, false_outcome;
        const char *flags;
    } cases[] = {
        {"X", 3, {"T T YES", "F F YES"}, true, true, "TF "},
        {"X", 2, {"T T YES", "F F NO"}, true, false, "T- "},
        {"N(X)", 1, {"T F YES", "F T NO"}, false, true, "T- "},
        {"N(N(X))", 1, {"T T NO", "F F YES"}, false, true, "-F "},
        {"N(X)", 0, {"T F NO", "F T NO"}, false, false, "-- "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.value);
        Decision d = MakeDecision(c.code);
        bool inverted = false;
        // The table builder is told the parity of the NOTs, not their number: two cancel out, so
        // "N(N(X))" gives the rows of a plain "X".
        for (const Node *n = d.decision_expression.get(); n->type == NodeType::NOT;
             n = n->left.get())
            inverted = !inverted;
        McdcBuildSingleConditionTable(c.value, inverted, d);
        ASSERT_TRUE(d.have_full_truth_table);
        EXPECT_EQ(RowsText(d), c.rows);
        EXPECT_EQ(d.true_outcome_covered, c.true_outcome);
        EXPECT_EQ(d.false_outcome_covered, c.false_outcome);
        EXPECT_EQ(FlagsText(d), c.flags);
    }
}

TEST(McdcTruthTable, OutOfRangeSingleValueMakesTheDecisionUninstrumented)
{
    // Two bits allow 0 to 3; 4 is the first value above that range and -1 lies below it.
    for (int32_t value : {4, -1, 0x7FFFFFFF}) {
        Decision d = MakeDecision("X");
        McdcBuildSingleConditionTable(value, false, d);
        EXPECT_EQ(d.expression_code, "U:Invalid Decision Coverage Value");
        EXPECT_EQ(d.expressionText(), "UNINSTRUMENTED");
        EXPECT_FALSE(d.have_full_truth_table);
        EXPECT_TRUE(d.full_truth_table.empty());
        // The condition entry itself remains, without coverage, after the decision turns
        // uninstrumented.
        EXPECT_EQ(FlagsText(d), "-- ");
        EXPECT_FALSE(d.true_outcome_covered || d.false_outcome_covered);
    }
}

TEST(McdcTruthTable, WideDecisionTakesOutcomeAndConditionBits)
{
    std::string code = "X";
    // Each pass wraps the code so far as the left operand of a new AND, which gives 17 conditions
    // numbered from left to right.
    for (int i = 1; i < 17; ++i)
        code = "A(" + code + ")(X)";
    Decision d = MakeDecision(code);
    // Condition i uses bit 2 + 2i for true and bit 3 + 2i for false, above the outcome bits. Thus
    // 0x4 is condition 0 true, 0x20 is bit 5, condition 1 false, and condition 14 takes bits 30
    // and 31, the last of the word.
    ASSERT_EQ(d.conditions.size(), 17u);
    // Outcome true, condition 0 true, condition 1 false, condition 14 both.
    McdcApplyWideWord(0x2u | 0x4u | 0x20u | 0xC0000000u, d);
    // A wide word records no paths, so no rows can be derived from it.
    EXPECT_FALSE(d.have_full_truth_table);
    EXPECT_TRUE(d.true_outcome_covered);
    EXPECT_FALSE(d.false_outcome_covered);
    EXPECT_EQ(FlagsText(d), "T- -F -- -- -- -- -- -- -- -- -- -- -- -- TF -- -- ");
    // Conditions 15 and 16 have no bits: all ones leaves them uncovered.
    McdcApplyWideWord(0xFFFFFFFFu, d);
    EXPECT_TRUE(d.conditions[14].true_covered && d.conditions[14].false_covered);
    EXPECT_FALSE(d.conditions[15].true_covered || d.conditions[15].false_covered);
    EXPECT_FALSE(d.conditions[16].true_covered || d.conditions[16].false_covered);
}

TEST(McdcTruthTable, LabelsAreCutAt255Characters)
{
    TruthTableRow row;
    // The row is not covered yet, so this call must leave the label empty.
    row.setLabelIfCovered("run1");
    EXPECT_STREQ(row.label, "");
    row.covered = true;
    row.setLabelIfCovered(std::string(300, 'x').c_str());
    // Building a string from the label also relies on a terminating NUL after the cut.
    EXPECT_EQ(std::string(row.label), std::string(255, 'x'));
}

} // namespace
