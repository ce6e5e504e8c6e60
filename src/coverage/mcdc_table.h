// The MC/DC table of a program: decisions grouped by source file (byte-wise
// order) and start line (signed order), each line's decisions in reading
// order; and the two ways records of one decision are combined.
//
// Folding: within one table, copies of a decision (same file, position and
// expression shape) remain once with their coverage ORed, and truth-table
// rows with equal outcomes remain once.
// Merging: another table's decisions are merged into this one's by source
// position, file by file and line by line.
// Coverage combines by OR; a row's label keeps the byte-wise smallest
// non-empty text. Mismatches are warnings (McdcMergeMessage) and leave the
// record concerned as it was; an unmatched decision of the other table is
// dropped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coverage/mcdc_model.h"

struct McdcLineTable {
    std::map<int32_t, std::vector<Decision>> lines;

    void foldDuplicates();
    void merge(const std::string &file, const McdcLineTable &other);
    void labelCoveredRows(const char *text);
};

struct McdcTable {
    std::map<std::string, McdcLineTable> files;

    bool empty() const { return files.empty(); }
    void foldDuplicates();
    void merge(const McdcTable &other);
    void labelCoveredRows(const char *text);
};

// A warning through the message hook (level 4).
void McdcMergeMessage(const char *format, ...);
