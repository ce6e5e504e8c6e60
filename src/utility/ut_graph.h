// Directed graph kept in splay containers: the node map (value -> node) and,
// per node, the predecessor and successor sets of node pointers ordered by
// the nodes' values. An edge a -> b is recorded twice: b in a's successors,
// a in b's predecessors.
//
// This header holds the layout and the operations that work only through
// those containers (edge test and removal, detaching a node, reachability
// marks and node selections). Making nodes, adding edges and removing nodes
// belong to the graph's users. VLess orders node values (for symbol
// pointers: the pointer as an unsigned number).
//
// Every operation restructures the sets it searches: single-threaded use.
#ifndef OSTRIX_UTILITY_UT_GRAPH_H
#define OSTRIX_UTILITY_UT_GRAPH_H

#include <cstdint>
#include <functional>

#include "utility/ut_splay.h"

template <typename V, typename VLess = std::less<V>>
class a_graph {
public:
    struct node;

    // Node pointers ordered by their nodes' values.
    struct NodeLess {
        bool operator()(node *const &a, node *const &b) const
        {
            return VLess()(a->value, b->value);
        }
    };

    typedef SplaySet<node *, NodeLess> NodeSet;
    typedef SplayMap<V, node *, VLess> NodeMap;

    struct node {
        V value;
        NodeSet predecessors;
        NodeSet successors;
        a_graph *graph;
        int32_t mark;

        // Splays the successor set; false for null.
        bool hasSuccessor(node *other)
        {
            return other && successors.find(other) != successors.end();
        }

        // Removes the edge to other from both sets where present.
        void removeEdgeTo(node *other)
        {
            if (!other)
                return;
            removeFromSet(successors, other);
            removeFromSet(other->predecessors, this);
        }

        // Removes every edge that leaves the node (a self-loop included).
        void unlinkSuccessors()
        {
            for (auto *s = successors.first(); s != successors.end(); s = s->next)
                removeFromSet(s->key->predecessors, this);
            successors.clear();
        }

        // Removes every edge that enters the node.
        void unlinkPredecessors()
        {
            for (auto *p = predecessors.first(); p != predecessors.end(); p = p->next)
                removeFromSet(p->key->successors, this);
            predecessors.clear();
        }
    };

    NodeMap nodes;

    static void removeFromSet(NodeSet &set, node *n)
    {
        if (set.find(n) != set.end())
            set.eraseRoot();
    }

    // Node callbacks for forEach and select.
    static void raiseMark(node *n) { ++n->mark; }
    static void resetMark(node *n) { n->mark = 0; }
    static bool isMarked(node *n) { return n->mark > 0; }
    static bool hasNoPredecessor(node *n) { return n->predecessors.empty(); }
    static bool always(node *) { return true; }

    // Raises by one the mark of every node reachable from start along
    // successor edges, start included, each once whatever the cycles. The
    // walk always continues with the pending node of the smallest value.
    // A null start does nothing.
    void markReachable(node *start)
    {
        NodeSet visited;
        NodeSet pending;
        if (!start)
            return;
        pending.insert(start);
        while (!pending.empty()) {
            node *n = pending.popFront();
            if (visited.find(n) == visited.end()) {
                ++n->mark;
                visited.insert(n);
                pending.insertAll(&n->successors);
            }
        }
    }

    void clearNodeMarks() { nodes.forEach(resetMark); }

    // New sets (operator new; the caller owns them) in node-value order.
    NodeSet *markedNodes() const { return nodes.template select<NodeLess>(isMarked); }
    NodeSet *rootNodes() const { return nodes.template select<NodeLess>(hasNoPredecessor); }
    NodeSet *allNodes() const { return nodes.template select<NodeLess>(always); }
};

#endif  // OSTRIX_UTILITY_UT_GRAPH_H
