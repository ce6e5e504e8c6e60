// The MC/DC report on standard output: per source file a banner with its
// name, then every decision with its position, expression, conditions with
// their true and false coverage, and truth table with a covered mark per row.
// Numbers are signed decimal. Single-threaded.
#pragma once

#include "coverage/mcdc_table.h"

// The whole report (nothing for an empty table). Whatever standard output
// already holds is flushed first, and the report is flushed at its end, so
// that it follows the target's own output.
void McdcPrintReport(const McdcTable &table);
// The decisions of one file, separated by a line of 80 dashes.
void McdcPrintLineTable(const McdcLineTable &table);
void McdcPrintDecision(const Decision &decision);
// The rest of one condition's line, from its position on.
void McdcPrintCondition(const Condition &condition);
// The rest of one truth-table row, from its first cell on.
void McdcPrintTruthTableRow(const TruthTableRow &row);
