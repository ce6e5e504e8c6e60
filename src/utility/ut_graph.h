// Directed graph kept in splay containers: the node map (value -> node) and,
// per node, the predecessor and successor sets of node pointers ordered by
// the nodes' values. An edge a -> b is recorded twice: b in a's successors,
// a in b's predecessors.
//
// This header holds the layout, the operations that work only through those
// containers (edge test and removal, detaching a node, reachability marks
// and node selections) and the owning operations (making and destroying
// nodes, edges by value, clearing, copying). A graph built through
// create_node / find_or_create_node owns its nodes: its user destroys them
// with remove_node, destroy_node or clear (a_graph itself frees nothing when
// it goes, so derived graphs clear in their destructors). VLess orders node
// values (for symbol pointers: the pointer as an unsigned number).
//
// Every operation restructures the sets it searches: single-threaded use.
#ifndef OSTRIX_UTILITY_UT_GRAPH_H
#define OSTRIX_UTILITY_UT_GRAPH_H

#include <cstdint>
#include <functional>

#include "base/genexit.h"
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

    // ---- owning operations ----

    // A new node holding a copy of value, entered in the node map. A second
    // node for a value already present ends the program (exit code 1).
    node *create_node(const V &value)
    {
        GEN_ASSERT(!contains_value(value), "Creating duplicate graph node.");
        node *n = new node();
        n->value = value;
        n->graph = this;
        n->mark = 0;
        nodes.insert(value, n);
        return n;
    }

    // Takes the node's value out of its graph's node map (when the map still
    // names this node) and frees it; other nodes' edge sets are not touched.
    static void destroy_node(node *n)
    {
        if (!n)
            return;
        if (a_graph *g = n->graph) {
            auto *e = g->nodes.findOrNull(n->value);
            if (e && e->value == n)
                g->nodes.eraseRoot();
        }
        n->successors.clear();
        n->predecessors.clear();
        delete n;
    }

    node *find_node(const V &value)
    {
        auto *e = nodes.findOrNull(value);
        return e ? e->value : nullptr;
    }

    node *find_or_create_node(const V &value)
    {
        node *n = find_node(value);
        return n ? n : create_node(value);
    }

    bool contains_value(const V &value) { return nodes.findOrNull(value) != nullptr; }

    // Drops the value's map entry; the node itself stays.
    void erase_value(const V &value) { nodes.erase(value); }

    // from -> to; a null to does nothing, an existing edge stays single.
    static void add_edge(node *from, node *to)
    {
        if (!to)
            return;
        from->successors.insert(to);
        to->predecessors.insert(from);
    }

    // 1 after adding the edge between the two values' nodes; 0, creating
    // nothing, when either has no node.
    int32_t add_edge_by_value(const V &fromValue, const V &toValue)
    {
        node *from = find_node(fromValue);
        node *to = find_node(toValue);
        if (!from || !to)
            return 0;
        add_edge(from, to);
        return 1;
    }

    static void remove_edge(node *from, node *to)
    {
        if (from)
            from->removeEdgeTo(to);
    }

    static void detach_predecessors(node *n) { n->unlinkPredecessors(); }
    static void detach_successors(node *n) { n->unlinkSuccessors(); }

    // Detaches and destroys the value's node; nothing when it has none.
    void remove_node(const V &value)
    {
        node *n = find_node(value);
        if (!n)
            return;
        detach_predecessors(n);
        detach_successors(n);
        destroy_node(n);
    }

    // Destroys every node. The map is emptied first, so that no destruction
    // meets an entry and nodes go together without following edges.
    void clear()
    {
        if (nodes.empty())
            return;
        NodeMap copy(nodes);
        nodes.clear();
        for (auto *e = copy.first(); e != copy.end(); e = e->next)
            destroy_node(e->value);
    }

    // Adds this graph's nodes (by value) and edges to target; nodes already
    // there stay, marks are not copied.
    void copy_into(a_graph &target) const
    {
        for (auto *e = nodes.first(); e != nodes.end(); e = e->next)
            target.find_or_create_node(e->value->value);
        for (auto *e = nodes.first(); e != nodes.end(); e = e->next)
            for (auto *s = e->value->successors.first(); s != e->value->successors.end(); s = s->next)
                target.add_edge_by_value(e->value->value, s->key->value);
    }

    // New sets (operator new; the caller owns them) in node-value order.
    NodeSet *markedNodes() const { return nodes.template select<NodeLess>(isMarked); }
    NodeSet *rootNodes() const { return nodes.template select<NodeLess>(hasNoPredecessor); }
    NodeSet *allNodes() const { return nodes.template select<NodeLess>(always); }
};

#endif  // OSTRIX_UTILITY_UT_GRAPH_H
