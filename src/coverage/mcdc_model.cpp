// Expression trees, their parser, and the truth tables and coverage flags
// of one decision (see mcdc_model.h).
#include "coverage/mcdc_model.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/genexit.h"
#include "base/genout.h"

namespace {

// The code comes from the executable: nesting deeper than any compiler
// emits is refused like a malformed code rather than risking the stack in
// the recursive walks over the tree.
constexpr int32_t kMaxNesting = 1000;

// The null result lets the parser unwind through its own null checks should gen_fatal return.
std::unique_ptr<Node> Unrecognized(void)
{
    gen_fatal(1, "Unrecognized expression code in .qvmcdcsa");
    return nullptr;
}

// Recursive descent by position: the first operand starts two characters after the letter, the
// second two after the ")" that closes the first. In "A(X)(X)" these are 2 and 5. Text behind a
// complete expression is not examined.
std::unique_ptr<Node> ParseAt(const std::string &code, size_t p, int32_t nesting)
{
    // This one bounds check also covers the operand positions below, which may lie past the end of
    // a truncated code.
    if (p >= code.size() || nesting > kMaxNesting)
        return Unrecognized();
    NodeType type;
    switch (code[p]) {
    case 'O':
        type = NodeType::OR;
        break;
    case 'A':
        type = NodeType::AND;
        break;
    case 'N':
        type = NodeType::NOT;
        break;
    case 'X':
        type = NodeType::CONDITION;
        break;
    case 'U':
        type = NodeType::UNINSTRUMENTED;
        break;
    default:
        return Unrecognized();
    }
    auto node = std::make_unique<Node>(type);
    if (type == NodeType::CONDITION || type == NodeType::UNINSTRUMENTED)
        return node;
    // The character after the letter (normally "(") is skipped unexamined.
    node->left = ParseAt(code, p + 2, nesting + 1);
    if (!node->left)
        return nullptr;
    // The parent link is a plain pointer. It stays valid when the unique_ptr is moved, since the
    // node itself stays where it is on the heap.
    node->left->parent = node.get();
    if (type == NodeType::NOT)
        return node;
    // Just behind the ")" that closes the first operand.
    size_t q = p + 2;
    int32_t depth = 1;
    // Nested parentheses are counted, so in "O(A(X)(X))(X)" the scan passes the inner pairs, stops
    // behind the ")" at 9 and the second operand is read at 11.
    while (depth != 0) {
        if (q >= code.size())
            return Unrecognized();
        if (code[q] == '(')
            ++depth;
        else if (code[q] == ')')
            --depth;
        ++q;
    }
    node->right = ParseAt(code, q + 1, nesting + 1);
    if (!node->right)
        return nullptr;
    node->right->parent = node.get();
    return node;
}

// path >> n with the sign kept, for any n.
int32_t ShiftPath(int32_t path, size_t n)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so that case gives what repeated
    // shifting would leave: only the sign.
    return n >= 32 ? (path < 0 ? -1 : 0) : path >> n;
}

bool Bit(uint32_t word, uint32_t n)
{
    return n < 32 && ((word >> n) & 1) != 0;
}

} // namespace

std::unique_ptr<Node> McdcParseExpression(const std::string &code, int32_t position)
{
    if (position < 0)
        return Unrecognized();
    return ParseAt(code, static_cast<size_t>(position), 0);
}

// Counts the conditions below this node, the same number get_leaves returns. The numbering in
// toString and the padding in populate rely on it.
int32_t Node::size() const
{
    switch (type) {
    case NodeType::OR:
    case NodeType::AND:
        return left->size() + right->size();
    case NodeType::NOT:
        return left->size();
    case NodeType::CONDITION:
        return 1;
    case NodeType::UNINSTRUMENTED:
        return 0;
    }
    gen_error("Unhandled node type in Node::size()");
    return 0;
}

// Leaves come left to right, so index j here is the condition printed as Cj and the entry
// conditions[j] of the decision. The pointers are borrowed from the tree.
std::vector<Node *> Node::get_leaves()
{
    std::vector<Node *> leaves;
    switch (type) {
    case NodeType::OR:
    case NodeType::AND: {
        leaves = left->get_leaves();
        std::vector<Node *> more = right->get_leaves();
        leaves.insert(leaves.end(), more.begin(), more.end());
        return leaves;
    }
    case NodeType::NOT:
        return left->get_leaves();
    case NodeType::CONDITION:
        leaves.push_back(this);
        return leaves;
    case NodeType::UNINSTRUMENTED:
        return leaves;
    }
    gen_error("Unhandled node type in Node::get_leaves()");
    return leaves;
}

// first is the number of the leftmost condition below this node; the right operand starts after
// those of the left. "O(A(X)(X))(N(X))" prints as "((C0 && C1) || !C2)". Decisions are compared by
// this text when merged, so its form matters beyond display.
std::string Node::toString(int32_t first) const
{
    switch (type) {
    case NodeType::OR:
    case NodeType::AND:
        return "(" + left->toString(first) + (type == NodeType::OR ? " || " : " && ") +
               right->toString(first + left->size()) + ")";
    case NodeType::NOT:
        return "!" + left->toString(first);
    case NodeType::CONDITION:
        return "C" + std::to_string(first);
    case NodeType::UNINSTRUMENTED:
        return "UNINSTRUMENTED";
    }
    return "<<unrecognized node type>>";
}

void Node::print() const
{
    std::fputs(toString(0).c_str(), stdout);
}

// Needed before each populate, which does not visit an operand that was short-circuited: its nodes
// would otherwise keep values of the previous path and look evaluated.
void Node::resetValues()
{
    value = OUTCOME_UNKNOWN;
    if (left)
        left->resetValues();
    if (right)
        right->resetValues();
}

// Evaluates the tree for one path, where bit i is the value of condition i, and appends one cell
// for each condition. For (C0 && C1) || C2 and path 4, C0 is false, C1 is skipped and C2 is true:
// the cells are false, unknown, true, and the result is true.
uint32_t Node::populate(int32_t path, std::vector<uint32_t> &cells)
{
    switch (type) {
    case NodeType::CONDITION:
        value = (path & 1) ? OUTCOME_TRUE : OUTCOME_FALSE;
        cells.push_back(value);
        return value;
    case NodeType::NOT: {
        const uint32_t r = left->populate(path, cells);
        value = r == OUTCOME_TRUE    ? OUTCOME_FALSE
                : r == OUTCOME_FALSE ? OUTCOME_TRUE
                                     : OUTCOME_UNKNOWN;
        return value;
    }
    case NodeType::OR:
    case NodeType::AND: {
        // The left operand's value that decides the whole without the right.
        const uint32_t deciding = type == NodeType::OR ? OUTCOME_TRUE : OUTCOME_FALSE;
        const size_t before = cells.size();
        const uint32_t r = left->populate(path, cells);
        if (r == deciding) {
            value = r;
            // The skipped operand still fills its columns, so that rows line up and the shift
            // below moves past its bits.
            cells.insert(cells.end(), static_cast<size_t>(right->size()), OUTCOME_UNKNOWN);
        } else if (r == OUTCOME_UNKNOWN) {
            value = OUTCOME_UNKNOWN;
        } else {
            value = right->populate(ShiftPath(path, cells.size() - before), cells);
        }
        return value;
    }
    case NodeType::UNINSTRUMENTED:
        break;
    }
    gen_fatal(1, "Unhandled node type when populating tree");
    return OUTCOME_UNKNOWN;
}

// A decision without a tree gives an empty text, so two such decisions compare equal here.
std::string Decision::expressionText() const
{
    return decision_expression ? decision_expression->toString(0) : std::string();
}

void TruthTableRow::setLabel(const char *text)
{
    // strncpy writes no terminator when the text fills the space, hence the explicit one below.
    // Longer text is cut; null clears the label.
    std::strncpy(label, text ? text : "", sizeof label - 1);
    label[sizeof label - 1] = 0;
}

void TruthTableRow::setLabelIfCovered(const char *text)
{
    if (covered)
        setLabel(text);
}

// Bit k of path_set tells whether path k was taken. All 32 paths are evaluated, so that rows never
// taken are listed too, as uncovered. A path has five useful bits; conditions from C5 on would
// read as false.
void McdcBuildPathTable(int32_t path_set, Node *tree, Decision &decision)
{
    if (!tree)
        return;
    const std::vector<Node *> leaves = tree->get_leaves();
    // Cell vectors order element by element: true before false before
    // unknown, a shorter prefix first.
    std::map<std::vector<uint32_t>, bool> rows;
    std::vector<uint32_t> key;
    for (uint32_t k = 0; k < 32; ++k) {
        tree->resetValues();
        key.clear();
        const uint32_t result = tree->populate(static_cast<int32_t>(k), key);
        key.push_back(result);
        const bool seen = Bit(static_cast<uint32_t>(path_set), k);
        // Paths that differ only in skipped or absent conditions give the same key: for C0 && C1,
        // paths 0 and 2 both give false, unknown, false. The row is covered if one of them was
        // taken; emplace alone would keep the first path's flag.
        auto [entry, added] = rows.emplace(key, seen);
        if (!added)
            entry->second = entry->second || seen;
        // Paths not taken add a row but no coverage.
        if (!seen)
            continue;
        if (tree->value == OUTCOME_TRUE)
            decision.true_outcome_covered = true;
        else
            decision.false_outcome_covered = true;
        for (size_t j = 0; j < leaves.size() && j < decision.conditions.size(); ++j) {
            const Node *leaf = leaves[j];
            if (leaf->value == OUTCOME_UNKNOWN)
                continue;
            // Masking: an AND above whose other operand was false, or an OR
            // whose other operand was true, hides this condition's effect.
            for (const Node *at = leaf;;) {
                // Climbs to the root, which is reached only if no operand beside the way masks the
                // condition. For C0 && C1 with C0 true and C1 false, C1 is credited with false and
                // C0 with nothing. A NOT has no sibling and a skipped one is unknown, so neither
                // masks.
                const Node *p = at->parent;
                if (!p) {
                    if (leaf->value == OUTCOME_TRUE)
                        decision.conditions[j].true_covered = true;
                    else
                        decision.conditions[j].false_covered = true;
                    break;
                }
                const Node *sibling = p->right.get() == at ? p->left.get() : p->right.get();
                const uint32_t other = sibling ? sibling->value : OUTCOME_UNKNOWN;
                if (p->type == NodeType::AND && other == OUTCOME_FALSE)
                    break;
                if (p->type == NodeType::OR && other == OUTCOME_TRUE)
                    break;
                at = p;
            }
        }
    }
    for (const auto &[cells, covered] : rows) {
        TruthTableRow row;
        for (uint32_t c : cells)
            row.outcomes.push_back(c == OUTCOME_TRUE || c == OUTCOME_FALSE ? c : OUTCOME_UNKNOWN);
        row.covered = covered;
        // Rows are appended, so the decision should come with an empty table.
        decision.full_truth_table.push_back(row);
    }
    decision.have_full_truth_table = true;
}

void McdcBuildSingleConditionTable(int32_t value, bool inverted, Decision &decision)
{
    if (value < 0 || value > 3) {
        // The parser reads only the "U", so the decision becomes an uninstrumented one and the
        // rest of the code serves as readable text. Flags and table are left as they were.
        decision.expression_code = "U:Invalid Decision Coverage Value";
        decision.decision_expression = McdcParseExpression(decision.expression_code, 0);
        return;
    }
    // The bits record the outcome of the decision, not of the condition; with inverted the two are
    // opposite.
    const bool seen_false = (value & 1) != 0, seen_true = (value & 2) != 0;
    decision.have_full_truth_table = true;
    TruthTableRow a, b;
    if (!inverted) {
        a.outcomes = {OUTCOME_TRUE, OUTCOME_TRUE};
        a.covered = seen_true;
        decision.true_outcome_covered = a.covered;
        b.outcomes = {OUTCOME_FALSE, OUTCOME_FALSE};
        b.covered = seen_false;
        decision.false_outcome_covered = b.covered;
    } else {
        // Row a is the one with the condition true in both branches, which the condition flags
        // below rely on. Value 1 inverted means the decision was seen false, hence its condition
        // true: a is covered, b is not.
        a.outcomes = {OUTCOME_TRUE, OUTCOME_FALSE};
        a.covered = seen_false;
        decision.false_outcome_covered = a.covered;
        b.outcomes = {OUTCOME_FALSE, OUTCOME_TRUE};
        b.covered = seen_true;
        decision.true_outcome_covered = b.covered;
    }
    if (!decision.conditions.empty()) {
        decision.conditions[0].true_covered = a.covered;
        decision.conditions[0].false_covered = b.covered;
    }
    decision.full_truth_table = {a, b};
}

// The word holds the decision's false and true flags in bits 0 and 1, then two bits for each
// condition, true before false. For 0x0B both outcomes were seen, and condition 0 only false.
// Without a full table, row folding, row merging and labelling pass this decision by.
void McdcApplyWideWord(uint32_t word, Decision &decision)
{
    decision.have_full_truth_table = false;
    decision.false_outcome_covered = Bit(word, 0);
    decision.true_outcome_covered = Bit(word, 1);
    for (size_t i = 0; i < decision.conditions.size(); ++i) {
        // Past condition 14 the word has no bits left: both flags stay false.
        const uint32_t at = i < 15 ? 2 + 2 * static_cast<uint32_t>(i) : 32;
        decision.conditions[i].true_covered = Bit(word, at);
        decision.conditions[i].false_covered = Bit(word, at + 1);
    }
}
