// What the MC/DC tests share: a decision built from an expression code as
// the reader builds it, truth-table rows as text, the report of the
// two-decision example, and the exit and message hooks of the object-file
// tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coverage/mcdc_model.h"
#include "objfile/test_hooks.h"

// A decision of code at line 1 with one zero-position condition per "X".
inline Decision MakeDecision(const std::string &code, const std::string &file = "t.c",
                             int32_t line = 1, int32_t column = 1)
{
    Decision d;
    d.filename = file;
    d.start_line = d.end_line = line;
    d.start_column = column;
    d.end_column = column + 10;
    d.expression_code = code;
    d.decision_expression = McdcParseExpression(code, 0);
    d.conditions.resize(static_cast<size_t>(d.decision_expression->size()));
    return d;
}

// "T * F YES" for a row.
inline std::string RowText(const TruthTableRow &row)
{
    std::string text;
    for (uint32_t c : row.outcomes)
        text += c == OUTCOME_TRUE ? "T " : c == OUTCOME_FALSE ? "F " : "* ";
    return text + (row.covered ? "YES" : "NO");
}

inline std::vector<std::string> RowsText(const Decision &d)
{
    std::vector<std::string> rows;
    for (const TruthTableRow &row : d.full_truth_table)
        rows.push_back(RowText(row));
    return rows;
}

// The condition flags as "TF" pairs: "T-" true only, "--" neither.
inline std::string FlagsText(const Decision &d)
{
    std::string text;
    for (const Condition &c : d.conditions)
        text += std::string(c.true_covered ? "T" : "-") + (c.false_covered ? "F" : "-") + " ";
    return text;
}

// While alive, a fatal report throws FatalExit instead of ending the process.
class ThrowOnFatal {
public:
    ThrowOnFatal() : saved_(gen_exit_hook) { gen_exit_hook = ThrowingExit; }
    ~ThrowOnFatal() { gen_exit_hook = saved_; }
    ThrowOnFatal(const ThrowOnFatal &) = delete;
    ThrowOnFatal &operator=(const ThrowOnFatal &) = delete;

private:
    gen_exit_fn saved_;
};

// The report of t.c with decision 1 "A(X)(X)" at 12:9-12:20 (conditions
// 12:9-12:10 and 12:15-12:20) under path set 0xB, and decision 2 "X" at
// 20:5-20:12 seen both true and false.
inline std::string TwoDecisionReport(void)
{
    const std::string equals(80, '='), dashes(80, '-');
    return equals + "\nFilename: t.c\n" + equals +
           "\n"
           "\n"
           "Start position:   line 12, column 9\n"
           "End position:     line 12, column 20\n"
           "Expression type:  (C0 && C1)\n"
           "Conditions:\n"
           "\t C0: \t( L:12, C:9 ) -> ( L:12, C:10 )\tTrue\tFalse\n"
           "\t C1: \t( L:12, C:15 ) -> ( L:12, C:20 )\tTrue\tFalse\n"
           "\n"
           "Truth Table:\n"
           "\tC0\tC1\tD\tCovered?\n"
           "\tT\tT\tT\tYES\n"
           "\tT\tF\tF\tYES\n"
           "\tF\t*\tF\tYES\n"
           "\n" +
           dashes +
           "\n"
           "\n"
           "Start position:   line 20, column 5\n"
           "End position:     line 20, column 12\n"
           "Expression type:  C0\n"
           "Conditions:\n"
           "\t C0: \t( L:20, C:5 ) -> ( L:20, C:12 )\tTrue\tFalse\n"
           "\n"
           "Truth Table:\n"
           "\tC0\tD\tCovered?\n"
           "\tT\tT\tYES\n"
           "\tF\tF\tYES\n"
           "\n";
}
