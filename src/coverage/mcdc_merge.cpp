// Folding of duplicate decisions and rows, and merging of MC/DC tables (see
// mcdc_table.h).
#include "coverage/mcdc_table.h"

#include <cstdarg>
#include <cstring>

#include "base/genout.h"

// Merge problems go out at warning level through the message hook; the callers then carry on with
// the next entry instead of giving up the whole merge.
void McdcMergeMessage(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_WARNING, format, ap);
    va_end(ap);
}

namespace {

// Each element is merged into the first earlier one that matches it, or
// kept; the survivors keep the order of their first appearance.
template <typename T, typename Match>
void FoldVector(std::vector<T> &items, Match matches)
{
    std::vector<T> result;
    // Each item is compared with all survivors so far, so the cost grows with the square of the
    // size. The pointer into result is used up before the next push_back, which may move the
    // elements.
    for (T &item : items) {
        T *into = nullptr;
        for (T &kept : result) {
            if (matches(kept, item)) {
                into = &kept;
                break;
            }
        }
        if (into)
            into->merge("", item);
        else
            result.push_back(item);
    }
    // Only now are the items replaced: until here the loop still reads them through references.
    items = std::move(result);
}

} // namespace

bool TruthTableRow::sameOutcomes(const TruthTableRow &other) const
{
    return outcomes == other.outcomes;
}

void TruthTableRow::merge(const std::string &, const TruthTableRow &other)
{
    if (!sameOutcomes(other)) {
        McdcMergeMessage("merge error: truth table row outcomes vector mismatch");
        return;
    }
    // Labels resolve to the smallest non-empty text, so the result does not depend on the order of
    // merging: "run2" merged with "run1" gives "run1" either way round.
    covered = covered || other.covered;
    if (other.label[0] && (!label[0] || std::strcmp(label, other.label) > 0))
        setLabel(other.label);
}

bool Condition::samePosition(const Condition &other) const
{
    return start_line == other.start_line && start_column == other.start_column &&
           end_line == other.end_line && end_column == other.end_column;
}

// The two flags are joined independently, so a condition seen true in one table and false in the
// other ends with both set. On a position mismatch neither flag changes.
void Condition::merge(const std::string &, const Condition &other)
{
    if (!samePosition(other)) {
        McdcMergeMessage("merge error: condition start/end source position mismatch");
        return;
    }
    true_covered = true_covered || other.true_covered;
    false_covered = false_covered || other.false_covered;
}

bool Decision::samePosition(const Decision &other) const
{
    return start_line == other.start_line && start_column == other.start_column &&
           end_line == other.end_line && end_column == other.end_column;
}

// Stricter than merge, which does not compare filenames. Whatever passes here also passes the
// checks in merge, so folding never drops a decision whose merge was refused. Truth table sizes
// count only when both sides have a full table.
bool Decision::canMerge(const Decision &other) const
{
    return samePosition(other) && filename == other.filename &&
           expressionText() == other.expressionText() &&
           conditions.size() == other.conditions.size() &&
           have_full_truth_table == other.have_full_truth_table &&
           (!have_full_truth_table || full_truth_table.size() == other.full_truth_table.size());
}

// Looks for the first field that differs, to name it in the message, and changes nothing until all
// checks have passed. The file name serves the messages only. False means this decision is
// untouched.
bool Decision::merge(const std::string &file, const Decision &other)
{
    const char *mismatch = nullptr;
    if (start_line != other.start_line)
        mismatch = "start_line";
    else if (start_column != other.start_column)
        mismatch = "start_column";
    else if (end_line != other.end_line)
        mismatch = "end_line";
    else if (end_column != other.end_column)
        mismatch = "end_column";
    else if (expressionText() != other.expressionText())
        mismatch = "decision_expression";
    else if (conditions.size() != other.conditions.size())
        mismatch = "conditions table size";
    else if (have_full_truth_table != other.have_full_truth_table)
        mismatch = "have_full_truth_table";
    else if (have_full_truth_table && full_truth_table.size() != other.full_truth_table.size())
        mismatch = "full_truth_table size";
    if (mismatch) {
        McdcMergeMessage("\"%s\", line %d: merge error: decision %s mismatch", file.c_str(),
                         start_line, mismatch);
        return false;
    }
    true_outcome_covered = true_outcome_covered || other.true_outcome_covered;
    false_outcome_covered = false_outcome_covered || other.false_outcome_covered;
    // The equal sizes checked above make each index valid on both sides. Conditions and rows are
    // paired by index, not searched for; a pair that disagrees is reported by its own merge and
    // left alone, while this method still returns true.
    for (size_t i = 0; i < conditions.size(); ++i)
        conditions[i].merge(file, other.conditions[i]);
    if (have_full_truth_table) {
        for (size_t i = 0; i < full_truth_table.size(); ++i)
            full_truth_table[i].merge(file, other.full_truth_table[i]);
    }
    return true;
}

// Rows with equal outcomes become one, at the place of the first, covered if one of them was.
// Without a full table there are no rows to fold.
void Decision::mergeDuplicateRows()
{
    if (!have_full_truth_table)
        return;
    FoldVector(full_truth_table, [](const TruthTableRow &kept, const TruthTableRow &row) {
        return kept.sameOutcomes(row);
    });
}

void Decision::labelCoveredRows(const char *text)
{
    if (!have_full_truth_table)
        return;
    // A covered row loses the label it had; uncovered rows keep theirs. Labelling after a merge
    // therefore also marks rows that only the other table had covered, so label a table before
    // merging it if the label is to tell its origin.
    for (TruthTableRow &row : full_truth_table)
        row.setLabelIfCovered(text);
}

void McdcLineTable::foldDuplicates()
{
    for (auto &[line, decisions] : lines) {
        // Rows must be folded first, because canMerge compares table sizes: a decision with three
        // rows, two of them equal, matches its twin with two rows only once it has shrunk to two
        // itself.
        for (Decision &d : decisions)
            d.mergeDuplicateRows();
        FoldVector(decisions,
                   [](const Decision &kept, const Decision &d) { return kept.canMerge(d); });
    }
}

// Lines this table lacks are copied whole. For a line both have, each of the other's decisions is
// matched to ours by position, not by index.
void McdcLineTable::merge(const std::string &file, const McdcLineTable &other)
{
    for (const auto &[line, theirs] : other.lines) {
        auto found = lines.find(line);
        if (found == lines.end()) {
            lines[line] = theirs;
            continue;
        }
        std::vector<Decision> &ours = found->second;
        // Differing counts leave our decisions for this line as they are, and the other table's
        // coverage of it is not taken over.
        if (ours.size() != theirs.size()) {
            McdcMergeMessage("\"%s\", line %d: merge error: line decisions vector size mismatch "
                             "(this table has %I64u, other_table has %I64u)",
                             file.c_str(), line, static_cast<uint64_t>(ours.size()),
                             static_cast<uint64_t>(theirs.size()));
            continue;
        }
        for (const Decision &o : theirs) {
            int32_t count = 0;
            bool merged = false;
            const Decision *candidate = nullptr;
            // The scan goes on after a successful merge, to count how many of ours share the
            // position. Only the first that accepts takes the coverage, so it is not added twice;
            // if one refuses, the next with the same position is tried.
            for (Decision &t : ours) {
                if (o.samePosition(t)) {
                    if (!merged)
                        merged = t.merge(file, o);
                    ++count;
                } else if (t.start_column == o.start_column) {
                    // Remembered for the message only: the same start column with a different
                    // position otherwise, as (5,3)->(5,12) against (5,3)->(5,9). The last such
                    // entry wins.
                    candidate = &t;
                }
            }
            // A count of 0 means nothing was merged. With 2 or more the ambiguity is reported,
            // although the first that accepted has already been merged.
            if (count != 1) {
                const char *word = count == 0 ? "any" : "unambiguous";
                if (candidate) {
                    McdcMergeMessage(
                        "\"%s\", line %d: For decision starting in col %d, could not find %s "
                        "matching lineDecision entry. Tables disagree on end position: "
                        "(%d,%d)->(%d,%d) vs. (%d,%d)->(%d,%d)",
                        file.c_str(), o.start_line, o.start_column, word, o.start_line,
                        o.start_column, o.end_line, o.end_column, candidate->start_line,
                        candidate->start_column, candidate->end_line, candidate->end_column);
                } else {
                    McdcMergeMessage("\"%s\", line %d: For decision starting in col %d, could "
                                     "not find %s matching lineDecision entry",
                                     file.c_str(), o.start_line, o.start_column, word);
                }
            }
            // The position was found, but each decision there refused the merge, for instance
            // because the expressions differ.
            if (count != 0 && !merged)
                McdcMergeMessage("\"%s\", line %d: Failed to merge decision starting in col %d",
                                 file.c_str(), o.start_line, o.start_column);
        }
    }
}

void McdcLineTable::labelCoveredRows(const char *text)
{
    for (auto &[line, decisions] : lines) {
        for (Decision &d : decisions)
            d.labelCoveredRows(text);
    }
}

void McdcTable::foldDuplicates()
{
    for (auto &[name, line_table] : files)
        line_table.foldDuplicates();
}

// A file known only to the other table is copied with all its lines; one known to both is merged
// line by line, its name passed down for the messages.
void McdcTable::merge(const McdcTable &other)
{
    for (const auto &[name, theirs] : other.files) {
        auto found = files.find(name);
        if (found == files.end())
            files[name] = theirs;
        else
            found->second.merge(name, theirs);
    }
}

void McdcTable::labelCoveredRows(const char *text)
{
    for (auto &[name, line_table] : files)
        line_table.labelCoveredRows(text);
}
