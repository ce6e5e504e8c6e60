// The stack-usage analysis' two graphs over debug information: the call
// graph, whose nodes are functions (link labels, or names) and whose edges
// are calls, and the class-inheritance graph, whose nodes are class symbols
// and whose edges lead from a base class to each class derived from it;
// with the node names and printing used in the analysis' messages.
//
// Both graphs own their nodes (utility/ut_graph.h). Single-threaded: the
// display name of a node is built in one process-wide string.
#ifndef OSTRIX_STACKUSE_STXGRAPH_H
#define OSTRIX_STACKUSE_STXGRAPH_H

#include <cstdint>
#include <deque>

#include "symtab/core/stlist.h"
#include "symtab/files/strecords.h"
#include "utility/ut_graph.h"
#include "utility/ut_string.h"

struct ST_SymTab;
struct STList;

// Key of a call-graph node: a function's link label, or a name (pseudo
// functions, function-pointer types, callees known only by name), plus the
// client word the analyzer keeps its per-function record in.
class STX_CallData {
public:
    uint64_t word;
    ST_LinkLabel *label;  // null for a node made by name
    uint8_t byName;
    const char *name;     // not owned; null for a label node

    STX_CallData() : word(0), label(nullptr), byName(0), name(nullptr) {}
    explicit STX_CallData(ST_LinkLabel *l) : word(0), label(l), byName(0), name(nullptr) {}
    explicit STX_CallData(const char *n) : word(0), label(nullptr), byName(1), name(n) {}
    STX_CallData(const STX_CallData &o) = default;
    STX_CallData &operator=(const STX_CallData &o) = default;
    virtual ~STX_CallData() {}

    bool isByName() const { return byName != 0; }

    // Label nodes first, by address under the current address mode (two
    // labels at one address are one key), then name nodes by byte order.
    static bool less(const STX_CallData &a, const STX_CallData &b);
};

struct STX_CallDataLess {
    bool operator()(const STX_CallData &a, const STX_CallData &b) const { return STX_CallData::less(a, b); }
};

typedef a_graph<STX_CallData, STX_CallDataLess> STX_CallGraphBase;
typedef STX_CallGraphBase::node STX_CallNode;
typedef STX_CallGraphBase::NodeSet STX_CallNodeSet;

class STX_CallGraph : public STX_CallGraphBase {
public:
    // The table whose labels the nodes name; the graph holds one reference.
    ST_SymTab *symTab;
    // Names the call-graph construction recognises as -wrap entries.
    SplaySet<UTString> wrapEntries;

    STX_CallGraph();
    virtual ~STX_CallGraph();
    STX_CallGraph(const STX_CallGraph &) = delete;
    STX_CallGraph &operator=(const STX_CallGraph &) = delete;

    // A new graph over the same table (one more reference) with this
    // graph's nodes and edges; the -wrap entries are not copied.
    STX_CallGraph *Clone() const;
    // Every node with callees to standard output, between banners.
    void Print() const;
};

typedef a_graph<const _ST_Sym *> STX_InheritanceGraphBase;
typedef STX_InheritanceGraphBase::node STX_ClassNode;

class STX_InheritanceGraph : public STX_InheritanceGraphBase {
public:
    uint8_t built;

    STX_InheritanceGraph();
    virtual ~STX_InheritanceGraph();
    STX_InheritanceGraph(const STX_InheritanceGraph &) = delete;
    STX_InheritanceGraph &operator=(const STX_InheritanceGraph &) = delete;

    STX_ClassNode *FindClassNode(const _ST_Sym *sym) { return find_node(sym); }
    // Nodes for the classes (and lambda classes) among the program file's
    // type records of the list, with an edge from each base to the class.
    void Build(const STList *typeList);
    STX_InheritanceGraph *Clone() const;
};

// "Node: <name>" and one tab-indented line per callee; nothing for a node
// without callees.
void STX_PrintNode(STX_CallNode *node);
// Link name, else mangled name, else "<unknown - no link or mangled>".
const char *STX_NodeLinkName(const STX_CallNode *node);
// Use name, else STX_NodeLinkName.
const char *STX_NodeUseName(const STX_CallNode *node);
// The name a node shows in messages: a name node its name; a file-local
// label "use#file" (the file from its source file, else from its object
// module) and, unless noLinkSuffix, " (link)". The text lives in one
// process-wide string that the next call overwrites: copy it first.
const char *STX_NodeDisplayName(const STX_CallNode *node, int32_t linkOnly, int32_t noLinkSuffix);

typedef std::deque<STX_CallNode *> STX_Path;
bool STX_PathContains(const STX_Path &path, const STX_CallNode *node);
// "%d: %s\n" per element, numbered from 1.
void STX_PrintPath(const STX_Path &path);

#endif  // OSTRIX_STACKUSE_STXGRAPH_H
