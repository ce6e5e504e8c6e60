// The MC/DC report (see mcdc_report.h).
#include "coverage/mcdc_report.h"

#include <cstdio>

namespace {

void Rule(char c)
{
    for (int i = 0; i < 80; ++i)
        std::fputc(c, stdout);
    std::fputc('\n', stdout);
}

} // namespace

void McdcPrintCondition(const Condition &c)
{
    std::printf("( L:%d, C:%d ) -> ( L:%d, C:%d )\t", c.start_line, c.start_column, c.end_line,
                c.end_column);
    std::fputs(c.true_covered ? "True\t" : "    \t", stdout);
    std::fputs(c.false_covered ? "False\n" : "\n", stdout);
}

void McdcPrintTruthTableRow(const TruthTableRow &row)
{
    for (uint32_t cell : row.outcomes) {
        if (cell == OUTCOME_TRUE)
            std::fputs("T\t", stdout);
        else if (cell == OUTCOME_FALSE)
            std::fputs("F\t", stdout);
        else if (cell == OUTCOME_UNKNOWN)
            std::fputs("*\t", stdout);
    }
    std::fputs(row.covered ? "YES\n" : "NO\n", stdout);
}

void McdcPrintDecision(const Decision &d)
{
    std::printf("\nStart position:   line %d, column %d\n", d.start_line, d.start_column);
    std::printf("End position:     line %d, column %d\n", d.end_line, d.end_column);
    std::printf("Expression type:  %s\n", d.expressionText().c_str());
    if (d.decision_expression && d.decision_expression->type == NodeType::UNINSTRUMENTED) {
        // The code is "U" and one separator before the reason; a shorter
        // code has none.
        const std::string reason =
            d.expression_code.size() > 2 ? d.expression_code.substr(2) : std::string();
        std::printf("Reason:           %s\n", reason.c_str());
    }
    if (!d.conditions.empty()) {
        std::fputs("Conditions:\n", stdout);
        for (size_t i = 0; i < d.conditions.size(); ++i) {
            std::printf("\t C%d: \t", static_cast<int>(i));
            McdcPrintCondition(d.conditions[i]);
        }
        std::fputc('\n', stdout);
    }
    if (d.have_full_truth_table) {
        std::fputs("Truth Table:\n", stdout);
        if (!d.full_truth_table.empty()) {
            std::fputc('\t', stdout);
            const size_t cells = d.full_truth_table[0].outcomes.size();
            for (size_t i = 0; i + 1 < cells; ++i)
                std::printf("C%d\t", static_cast<int>(i));
            std::fputs("D\tCovered?\n", stdout);
            for (const TruthTableRow &row : d.full_truth_table) {
                std::fputc('\t', stdout);
                McdcPrintTruthTableRow(row);
            }
        }
        std::fputc('\n', stdout);
    }
}

void McdcPrintLineTable(const McdcLineTable &table)
{
    size_t remaining = 0;
    for (const auto &[line, decisions] : table.lines)
        remaining += decisions.size();
    for (const auto &[line, decisions] : table.lines) {
        for (const Decision &d : decisions) {
            McdcPrintDecision(d);
            if (--remaining != 0)
                Rule('-');
        }
    }
}

void McdcPrintReport(const McdcTable &table)
{
    std::fflush(stdout);
    bool first = true;
    for (const auto &[name, lines] : table.files) {
        if (!first)
            std::fputs("\n\n", stdout);
        first = false;
        Rule('=');
        std::printf("Filename: %s\n", name.c_str());
        Rule('=');
        McdcPrintLineTable(lines);
    }
    std::fflush(stdout);
}
