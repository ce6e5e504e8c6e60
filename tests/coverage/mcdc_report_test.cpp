// The MC/DC report text.
#include <gtest/gtest.h>

#include "coverage/mcdc_fixture.h"
#include "coverage/mcdc_report.h"

namespace {

std::string Printed(const McdcTable &table)
{
    // GoogleTest allows one stdout capture at a time, so each capture is started and ended within
    // this call.
    testing::internal::CaptureStdout();
    McdcPrintReport(table);
    return testing::internal::GetCapturedStdout();
}

// The parentheses matter: in braces, 80 and '=' would become a string of two characters.
const std::string kEquals(80, '=');
const std::string kDashes(80, '-');

Decision AndAtLine12(void)
{
    Decision d = MakeDecision("A(X)(X)", "t.c", 12, 9);
    d.end_column = 20;
    // Start line and column, then end line and column. Both flags start out false, and the path
    // table built from 0xB below sets them.
    d.conditions[0] = {12, 9, 12, 10, false, false};
    d.conditions[1] = {12, 15, 12, 20, false, false};
    McdcBuildPathTable(0xB, d.decision_expression.get(), d);
    return d;
}

TEST(McdcReportText, DecisionsOfAFileWithConditionsAndTruthTables)
{
    McdcTable table;
    Decision single = MakeDecision("X", "t.c", 20, 5);
    single.end_column = 12;
    single.conditions[0] = {20, 5, 20, 12, false, false};
    McdcBuildSingleConditionTable(3, false, single);
    table.files["t.c"].lines[20] = {single};
    table.files["t.c"].lines[12] = {AndAtLine12()};
    // The mcdc_run tests compare the simulator's output with the same text, so a change of format
    // must suit both.
    EXPECT_EQ(Printed(table), TwoDecisionReport());
}

TEST(McdcReportText, UninstrumentedWideAndEmpty)
{
    EXPECT_EQ(Printed(McdcTable()), "");

    McdcTable table;
    table.files["a.c"].lines[1] = {MakeDecision("U:no counters", "a.c", 1, 2)};
    // A code too short to hold a reason gives an empty one.
    table.files["a.c"].lines[3] = {MakeDecision("U", "a.c", 3, 2)};
    std::string code = "X";
    // Five rounds wrap the first X into six conditions, one more than the five that still get a
    // truth table. Nesting on the left gives the run of opening parentheses expected below.
    for (int i = 1; i < 6; ++i)
        code = "O(" + code + ")(X)";
    Decision wide = MakeDecision(code, "b.c", 4, 1);
    // This word marks C0 as seen true and nothing else, so C1's column stays blank.
    McdcApplyWideWord(0x4, wide);
    table.files["b.c"].lines[4] = {wide};
    const std::string text = Printed(table);
    // Cutting at the second file's name leaves its opening rule in the compared text.
    EXPECT_EQ(text.substr(0, text.find("Filename: b.c")),
              kEquals + "\nFilename: a.c\n" + kEquals +
                  "\n"
                  "\n"
                  "Start position:   line 1, column 2\n"
                  "End position:     line 1, column 12\n"
                  "Expression type:  UNINSTRUMENTED\n"
                  "Reason:           no counters\n" +
                  kDashes +
                  "\n"
                  "\n"
                  "Start position:   line 3, column 2\n"
                  "End position:     line 3, column 12\n"
                  "Expression type:  UNINSTRUMENTED\n"
                  "Reason:           \n"
                  "\n"
                  "\n" +
                  kEquals + "\n");
    EXPECT_NE(text.find("Expression type:  (((((C0 || C1) || C2) || C3) || C4) || C5)\n"
                        "Conditions:\n"
                        "\t C0: \t( L:0, C:0 ) -> ( L:0, C:0 )\tTrue\t\n"
                        "\t C1: \t( L:0, C:0 ) -> ( L:0, C:0 )\t    \t\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Truth Table:"), std::string::npos);
    // The report ends with the tab of the last condition line, its line end and one blank line.
    EXPECT_EQ(text.substr(text.size() - 3), "\t\n\n");
}

} // namespace
