// MC/DC decisions in memory: the expression tree parsed from a decision's
// expression code, its conditions and truth table, and the builders that
// turn the counter words an instrumented target left behind into covered
// rows, outcomes and condition flags under the masking criterion.
//
// Expression codes (one line per decision, conditions numbered in the order
// their "X" occurs):
//   "X"            one condition
//   "U" + text     a part without counters
//   "N(" e ")"     !e
//   "A(" a ")(" b ")"   a && b
//   "O(" a ")(" b ")"   a || b
//
// Trees: a Decision and its copies share one tree; the tree lives as long as
// the last decision that refers to it. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The value of a node and of a truth-table cell.
enum Outcome : uint32_t {
    OUTCOME_TRUE = 0,
    OUTCOME_FALSE = 1,
    OUTCOME_UNKNOWN = 2,  // skipped by short-circuit, or not evaluated yet
};

enum class NodeType : uint32_t {
    OR = 0,
    AND = 1,
    NOT = 2,
    CONDITION = 3,       // a leaf: one condition
    UNINSTRUMENTED = 4,  // a leaf: a part that carries no condition counters
};

struct Node {
    explicit Node(NodeType node_type) : type(node_type) {}
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    NodeType type;
    uint32_t value = OUTCOME_UNKNOWN;  // result of the last populate()
    Node *parent = nullptr;            // null at the root
    std::unique_ptr<Node> left;        // operand of NOT, first operand of OR/AND
    std::unique_ptr<Node> right;       // second operand of OR/AND

    // Number of CONDITION leaves.
    int32_t size() const;
    // The CONDITION leaves, left to right (condition order).
    std::vector<Node *> get_leaves();
    // "(C0 && (C1 || !C2))", conditions numbered from first.
    std::string toString(int32_t first) const;
    // toString(0) on standard output, no line end.
    void print() const;
    void resetValues();
    // Evaluates the subtree for one path number (bit i: condition i of the
    // subtree is true). Appends one cell per condition (unknown where
    // short-circuit skips it) and returns the subtree's result. An
    // UNINSTRUMENTED node in the way is fatal.
    uint32_t populate(int32_t path, std::vector<uint32_t> &cells);
};

// The tree of the expression code that begins at position. An unknown letter,
// the end of the text where an operand is expected, or parentheses that never
// close stop the program with "Unrecognized expression code in .qvmcdcsa"
// (exit status 1); should the exit hook return, the result is null.
std::unique_ptr<Node> McdcParseExpression(const std::string &code, int32_t position);

struct Condition {
    int32_t start_line = 0;
    int32_t start_column = 0;
    int32_t end_line = 0;
    int32_t end_column = 0;
    bool true_covered = false;   // seen deciding the outcome while true
    bool false_covered = false;  // ... while false

    bool samePosition(const Condition &other) const;
    void merge(const std::string &file, const Condition &other);
};

struct TruthTableRow {
    std::vector<uint32_t> outcomes;  // one cell per condition, then the decision
    bool covered = false;
    char label[256] = {};            // at most 255 characters, not printed

    void setLabel(const char *text);
    void setLabelIfCovered(const char *text);
    bool sameOutcomes(const TruthTableRow &other) const;
    void merge(const std::string &file, const TruthTableRow &other);
};

struct Decision {
    std::string filename;
    int32_t start_line = 0;
    int32_t start_column = 0;
    int32_t end_line = 0;
    int32_t end_column = 0;
    std::shared_ptr<Node> decision_expression;
    std::string expression_code;
    bool true_outcome_covered = false;
    bool false_outcome_covered = false;
    std::vector<Condition> conditions;
    std::vector<TruthTableRow> full_truth_table;
    bool have_full_truth_table = false;

    // What the report prints as the expression ("" without a tree).
    std::string expressionText() const;
    bool samePosition(const Decision &other) const;
    bool canMerge(const Decision &other) const;
    // True when other was merged in; a mismatch is warned about and leaves
    // this decision unchanged.
    bool merge(const std::string &file, const Decision &other);
    void mergeDuplicateRows();
    void labelCoveredRows(const char *text);
};

// A decision of 2 to 5 conditions from its path set (bit k: an evaluation
// with path number k was seen).
void McdcBuildPathTable(int32_t path_set, Node *tree, Decision &decision);
// A decision of one condition from its .qvdcz value (bit 0 seen false, bit 1
// seen true); inverted when an odd number of NOTs sits above the condition.
// A value outside 0..3 turns the decision into an uninstrumented one.
void McdcBuildSingleConditionTable(int32_t value, bool inverted, Decision &decision);
// A decision of 6 or more conditions from its .qvmcdcz word: bit 0 seen
// false, bit 1 seen true, bits 2+2i / 3+2i condition i true / false.
// Conditions 15 and above have no bits and stay uncovered.
void McdcApplyWideWord(uint32_t word, Decision &decision);
