// Folding duplicate decisions and rows within a table, and merging tables by
// source position, with their warnings.
#include <gtest/gtest.h>

#include "coverage/mcdc_fixture.h"
#include "coverage/mcdc_table.h"

namespace {

// Builds decisions with known coverage, folds or merges them, and checks the surviving rows,
// flags, labels and warnings. Most start here as (C0 || C1) at 5:3-5:13, where bit p of paths
// means path p was taken: 0x1 covers row F F F, 0x2 covers T * T and 0x3 both. Folding works
// inside one table and stays silent about decisions it keeps apart, while merging brings a second
// table in by file, line and position and warns on disagreement. Giving the two sides different
// paths makes it visible whether coverage was really combined.
Decision OrWithPaths(int32_t paths, int32_t line = 5)
{
    Decision d = MakeDecision("O(X)(X)", "a.c", line, 3);
    McdcBuildPathTable(paths, d.decision_expression.get(), d);
    return d;
}

TEST(McdcFold, CopiesOfADecisionFoldIntoOneWithCoverageCombined)
{
    McdcTable table;
    // T * T covered by one copy (path 1), F F F by the other (path 0).
    table.files["a.c"].lines[5] = {OrWithPaths(0x2), OrWithPaths(0x1)};
    MessageCapture messages;
    table.foldDuplicates();
    const std::vector<Decision> &line = table.files["a.c"].lines[5];
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(RowsText(line[0]), (std::vector<std::string>{"T * T YES", "F T T NO", "F F F YES"}));
    EXPECT_TRUE(line[0].true_outcome_covered && line[0].false_outcome_covered);
    // Path 0 shows both conditions false. Path 1 shows only C0 true, because the OR then skips C1,
    // so C1 has no true flag.
    EXPECT_EQ(FlagsText(line[0]), "TF -F ");
    EXPECT_TRUE(messages.all().empty());
}

TEST(McdcFold, DecisionsThatCannotMergeStayApartInOrder)
{
    Decision a = OrWithPaths(0x2);
    Decision other_shape = MakeDecision("A(X)(X)", "a.c", 5, 3);
    // Same file and position as the first decision, so only the expression keeps the two apart.
    McdcBuildPathTable(0x1, other_shape.decision_expression.get(), other_shape);
    Decision other_file = OrWithPaths(0x1);
    other_file.filename = "b.c";
    McdcTable table;
    // The fourth entry matches the first and must fold into it across the two between them,
    // leaving three in their old order.
    table.files["a.c"].lines[5] = {a, other_shape, other_file, OrWithPaths(0x1)};
    MessageCapture messages;
    table.foldDuplicates();
    const std::vector<Decision> &line = table.files["a.c"].lines[5];
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[0].expressionText(), "(C0 || C1)");
    EXPECT_EQ(line[1].expressionText(), "(C0 && C1)");
    EXPECT_EQ(line[2].filename, "b.c");
    // Only the fourth entry covered path 0, so YES here proves its coverage reached the first.
    EXPECT_EQ(RowsText(line[0])[2], "F F F YES");
    EXPECT_TRUE(messages.all().empty());
}

TEST(McdcFold, RowsWithEqualOutcomesFoldWithinADecision)
{
    Decision d = MakeDecision("X");
    // Value 2 covers the true row only. The copy of the F F row made next is therefore the sole
    // source of coverage and label for that outcome.
    McdcBuildSingleConditionTable(2, false, d);
    TruthTableRow again = d.full_truth_table[1];
    again.covered = true;
    again.setLabel("late");
    d.full_truth_table.push_back(again);
    d.mergeDuplicateRows();
    EXPECT_EQ(RowsText(d), (std::vector<std::string>{"T T YES", "F F YES"}));
    // The kept row is the earlier one, and its empty label is filled from the later duplicate.
    EXPECT_STREQ(d.full_truth_table[1].label, "late");
}

TEST(McdcMerge, RowLabelsKeepTheByteWiseSmallestNonEmptyText)
{
    struct Case {
        const char *ours, *theirs, *result;
    } cases[] = {
        {"run2", "run10", "run10"},
        {"run10", "run2", "run10"},
        {"", "run2", "run2"},
        {"run2", "", "run2"},
        {"", "", ""},
    };
    // Bytes decide, not numbers: "run10" sorts before "run2" because '1' is less than '2'. An
    // empty label loses to any text, although it would sort first.
    for (const Case &c : cases) {
        TruthTableRow a, b;
        // Rows merge only when their outcomes are equal; unequal ones would warn and leave the
        // label alone.
        a.outcomes = b.outcomes = {OUTCOME_TRUE, OUTCOME_TRUE};
        a.setLabel(c.ours);
        b.setLabel(c.theirs);
        // Only the other row is covered, so a.covered can become true through the merge alone.
        b.covered = true;
        a.merge("f", b);
        EXPECT_STREQ(a.label, c.result);
        EXPECT_TRUE(a.covered);
    }
    // Labelled tables merged: a row covered in both runs keeps the smaller.
    McdcTable run2, run10;
    run2.files["a.c"].lines[5] = {OrWithPaths(0x3)};
    run10.files["a.c"].lines[5] = {OrWithPaths(0x2)};
    // Labels go on before the merge, while each table still knows which rows its own run covered.
    run2.labelCoveredRows("run2");
    run10.labelCoveredRows("run10");
    run2.merge(run10);
    const Decision &d = run2.files["a.c"].lines[5][0];
    EXPECT_STREQ(d.full_truth_table[0].label, "run10");  // T * T, covered by both
    EXPECT_STREQ(d.full_truth_table[1].label, "");       // F T T, by neither
    EXPECT_STREQ(d.full_truth_table[2].label, "run2");   // F F F, by run2 only
}

TEST(McdcMerge, MismatchesWarnAndLeaveTheRecordUnchanged)
{
    TruthTableRow a, b;
    a.outcomes = {OUTCOME_TRUE};
    b.outcomes = {OUTCOME_TRUE, OUTCOME_TRUE};
    b.covered = true;
    Condition c1, c2;
    c2.end_column = 4;
    c2.true_covered = true;
    {
        // The inner scope ends this capture before the cases below set up their own.
        MessageCapture messages;
        a.merge("f", b);
        c1.merge("f", c2);
        EXPECT_EQ(messages.all(),
                  (std::vector<std::pair<uint32_t, std::string>>{
                      {GEN_MSG_WARNING, "merge error: truth table row outcomes vector mismatch"},
                      {GEN_MSG_WARNING,
                       "merge error: condition start/end source position mismatch"},
                  }));
    }
    // Both other records had coverage set, so a merge that copied flags before comparing would
    // show up here.
    EXPECT_FALSE(a.covered);
    EXPECT_FALSE(c1.true_covered);

    // Each case alters a single property of the other decision, and the warning must name that
    // property.
    struct Case {
        void (*change)(Decision &);
        const char *field;
    } cases[] = {
        {[](Decision &d) { d.start_line = 6; }, "start_line"},
        {[](Decision &d) { d.start_column = 1; }, "start_column"},
        {[](Decision &d) { d.end_line = 9; }, "end_line"},
        {[](Decision &d) { d.end_column = 1; }, "end_column"},
        {[](Decision &d) { d.decision_expression = McdcParseExpression("A(X)(X)", 0); },
         "decision_expression"},
        {[](Decision &d) { d.conditions.pop_back(); }, "conditions table size"},
        {[](Decision &d) { d.have_full_truth_table = false; }, "have_full_truth_table"},
        {[](Decision &d) { d.full_truth_table.pop_back(); }, "full_truth_table size"},
    };
    for (const Case &c : cases) {
        Decision ours = OrWithPaths(0x2), theirs = OrWithPaths(0x1);
        c.change(theirs);
        MessageCapture messages;
        EXPECT_FALSE(ours.merge("a.c", theirs));
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_EQ(messages.texts()[0],
                  std::string("\"a.c\", line 5: merge error: decision ") + c.field + " mismatch");
        // The other decision covers path 0 and this one path 1. A false outcome or a covered F F F
        // row would mean that part of the merge ran before the check failed.
        EXPECT_FALSE(ours.false_outcome_covered);
        EXPECT_EQ(RowsText(ours)[2], "F F F NO");
    }
    // Uninstrumented decisions with different reasons still merge.
    Decision u1 = MakeDecision("U:one"), u2 = MakeDecision("U:two");
    EXPECT_TRUE(u1.merge("a.c", u2));
}

TEST(McdcMerge, TablesMergeByFileAndLineWithPositionChecks)
{
    McdcTable ours, theirs;
    ours.files["a.c"].lines[5] = {OrWithPaths(0x2)};
    theirs.files["a.c"].lines[5] = {OrWithPaths(0x1)};
    theirs.files["a.c"].lines[7] = {OrWithPaths(0x1, 7)};
    theirs.files["b.c"].lines[1] = {MakeDecision("X", "b.c")};
    MessageCapture messages;
    ours.merge(theirs);
    EXPECT_TRUE(messages.all().empty());
    EXPECT_EQ(RowsText(ours.files["a.c"].lines[5][0])[2], "F F F YES");
    EXPECT_EQ(ours.files["a.c"].lines.size(), 2u);
    EXPECT_EQ(ours.files["b.c"].lines[1].size(), 1u);
}

TEST(McdcMerge, UnmatchedDecisionsOfTheOtherTableAreDroppedWithAWarning)
{
    // Moves the columns only; line, expression and coverage stay the same, so the position search
    // alone decides each case.
    auto at = [](int32_t column, int32_t end) {
        Decision d = OrWithPaths(0x1);
        d.start_column = column;
        d.end_column = end;
        return d;
    };
    // The cases differ in how the search fails: same start but another end, no such start, two
    // equal candidates, and lists of unequal length. In the third, both lists hold two entries, so
    // each entry gets its own warning. In the fourth, 1 against 2 stops the line with a single
    // warning before any search.
    struct Case {
        std::vector<Decision> ours, theirs;
        std::vector<std::string> messages;
    } cases[] = {
        {{at(3, 13)},
         {at(3, 14)},
         {"\"a.c\", line 5: For decision starting in col 3, could not find any matching "
          "lineDecision entry. Tables disagree on end position: (5,3)->(5,14) vs. (5,3)->(5,13)"}},
        {{at(3, 13)},
         {at(4, 14)},
         {"\"a.c\", line 5: For decision starting in col 4, could not find any matching "
          "lineDecision entry"}},
        {{at(3, 13), at(3, 13)},
         {at(3, 13), at(8, 9)},
         {"\"a.c\", line 5: For decision starting in col 3, could not find unambiguous matching "
          "lineDecision entry",
          "\"a.c\", line 5: For decision starting in col 8, could not find any matching "
          "lineDecision entry"}},
        {{at(3, 13)},
         {at(3, 13), at(3, 13)},
         {"\"a.c\", line 5: merge error: line decisions vector size mismatch (this table has 1, "
          "other_table has 2)"}},
    };
    for (const Case &c : cases) {
        McdcLineTable ours, theirs;
        ours.lines[5] = c.ours;
        theirs.lines[5] = c.theirs;
        MessageCapture messages;
        ours.merge("a.c", theirs);
        EXPECT_EQ(messages.texts(), c.messages);
        // Unmatched decisions are not appended, so the receiving line keeps its length.
        EXPECT_EQ(ours.lines[5].size(), c.ours.size());
    }
    // A match whose merge fails says so after the search.
    McdcLineTable ours, theirs;
    ours.lines[5] = {OrWithPaths(0x1)};
    // Both decisions span 5:3 to 5:13, so the search finds a pair. The differing expression then
    // refuses the merge, which gives the field's warning first and the line table's second.
    Decision other = MakeDecision("A(X)(X)", "a.c", 5, 3);
    theirs.lines[5] = {other};
    MessageCapture messages;
    ours.merge("a.c", theirs);
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "\"a.c\", line 5: merge error: decision decision_expression "
                                    "mismatch",
                                    "\"a.c\", line 5: Failed to merge decision starting in col 3",
                                }));
}

} // namespace
