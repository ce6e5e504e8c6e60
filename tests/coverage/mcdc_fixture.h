// What the MC/DC tests share: a decision built from an expression code as
// the reader builds it, truth-table rows as text, and the exit and message
// hooks of the object-file tests.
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
