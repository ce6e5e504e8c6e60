/*
 * Checks a graph template on small hand-made graphs: edges and their removal, marks left by a walk
 * from one node, root nodes, and node sets. The fixture creates the nodes, enters them in the
 * graph's map and keeps ownership, while the sets that the graph returns are owned by the caller.
 * Edges are stored at both ends, so tests of removal look at the successors of one node and the
 * predecessors of the other. One graph is a cycle and one a very long chain, where a simple
 * recursive walk would fail.
 */
#include "utility/ut_graph.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

typedef a_graph<uint64_t> Graph;
typedef Graph::node Node;

// A small graph whose nodes the fixture owns (the node map never does).
struct GraphTest : ::testing::Test {
    Graph g;
    // Members are destroyed in reverse order, so the nodes go before g and its map is left with
    // dangling pointers. That works only as long as the graph does not touch its nodes when it is
    // destroyed.
    std::vector<std::unique_ptr<Node>> owned;

    Node *add(uint64_t v)
    {
        owned.emplace_back(new Node());
        Node *n = owned.back().get();
        n->value = v;
        n->graph = &g;
        // Each value may be added once: a second node with the same value would push the first out
        // of the map, though it would stay in owned.
        g.nodes[v] = n;
        return n;
    }

    // Both inserts belong together, since removing an edge is expected to clear it at either end.
    static void edge(Node *a, Node *b)
    {
        a->successors.insert(b);
        b->predecessors.insert(a);
    }

    // Takes over the set and deletes it. The values come out in ascending order, because a node
    // set is sorted by value and not by address.
    static std::vector<uint64_t> valuesOf(Graph::NodeSet *set)
    {
        std::vector<uint64_t> out;
        for (auto *n = set->first(); n != set->end(); n = n->next)
            out.push_back(n->key->value);
        delete set;
        return out;
    }

    // The marks come in the order in which the nodes were added, not by value.
    std::vector<int32_t> marks() const
    {
        std::vector<int32_t> out;
        for (auto &n : owned)
            out.push_back(n->mark);
        return out;
    }
};

TEST_F(GraphTest, EdgeTestAndRemoval)
{
    Node *a = add(1), *b = add(2), *c = add(3);
    edge(a, b);
    edge(a, c);
    EXPECT_FALSE(a->hasSuccessor(nullptr));
    EXPECT_TRUE(a->hasSuccessor(b));
    EXPECT_FALSE(b->hasSuccessor(a));
    a->removeEdgeTo(b);
    EXPECT_FALSE(a->hasSuccessor(b));
    EXPECT_EQ(0u, b->predecessors.count);
    EXPECT_EQ(1u, a->successors.count);
    a->removeEdgeTo(b);  // again: nothing
    a->removeEdgeTo(nullptr);
    EXPECT_EQ(1u, a->successors.count);
    EXPECT_TRUE(a->hasSuccessor(c));
}

TEST_F(GraphTest, UnlinkingWithSelfLoop)
{
    Node *a = add(1), *b = add(2), *c = add(3);
    edge(a, a);
    edge(a, b);
    edge(c, a);
    // The self loop puts a in both of its own sets, so unlinking its successors must also take it
    // out of its predecessors, which drop from two to one.
    a->unlinkSuccessors();
    EXPECT_EQ(0u, a->successors.count);
    EXPECT_EQ(1u, a->predecessors.count);  // only c remains
    EXPECT_EQ(c, a->predecessors.first()->key);
    EXPECT_EQ(0u, b->predecessors.count);
    a->unlinkPredecessors();
    EXPECT_EQ(0u, a->predecessors.count);
    EXPECT_EQ(0u, c->successors.count);
}

TEST_F(GraphTest, MarkReachable)
{
    Node *a = add(10), *b = add(20), *c = add(5), *d = add(30);
    edge(a, b);
    edge(b, a);
    edge(b, c);
    // d leads to a but cannot be reached from it, so it stays unmarked and is the only root.
    edge(d, a);
    g.markReachable(nullptr);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), marks());
    g.markReachable(a);
    EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 0}), marks());
    g.clearNodeMarks();
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), marks());
    g.markReachable(a);
    // A second walk adds to the marks and does not stop at nodes marked by the first. Within one
    // walk the cycle between a and b still counts each node once.
    g.markReachable(a);
    EXPECT_EQ((std::vector<int32_t>{2, 2, 2, 0}), marks());
    EXPECT_EQ((std::vector<uint64_t>{5, 10, 20}), valuesOf(g.markedNodes()));
    EXPECT_EQ((std::vector<uint64_t>{30}), valuesOf(g.rootNodes()));
    EXPECT_EQ((std::vector<uint64_t>{5, 10, 20, 30}), valuesOf(g.allNodes()));
}

TEST_F(GraphTest, RootsOfCycleAndEmptyGraph)
{
    EXPECT_TRUE(valuesOf(g.rootNodes()).empty());
    EXPECT_TRUE(valuesOf(g.allNodes()).empty());
    Node *a = add(1), *b = add(2), *c = add(3);
    edge(a, b);
    edge(b, c);
    edge(c, a);
    // In a cycle each node has a predecessor, so a graph that is not empty can have no roots.
    EXPECT_TRUE(valuesOf(g.rootNodes()).empty());
    EXPECT_TRUE(valuesOf(g.markedNodes()).empty());
}

TEST_F(GraphTest, LongChainWalksWithoutRecursion)
{
    // A walk with one call for each node would go 100000 levels deep here and could overflow the
    // stack.
    const uint64_t n = 100000;
    Node *prev = add(0);
    Node *start = prev;
    for (uint64_t v = 1; v < n; ++v) {
        Node *next = add(v);
        edge(prev, next);
        prev = next;
    }
    g.markReachable(start);
    for (auto &node : owned)
        ASSERT_EQ(1, node->mark);
}

// Node values that are records ordered by one field only: two different
// records can be one key, as call records without names at one address.
struct Record {
    uint64_t address;
    int tag;
};
struct RecordLess {
    bool operator()(const Record &a, const Record &b) const { return a.address < b.address; }
};

TEST(GraphRecordTest, EqualValuesAreOneKeyInNodeSets)
{
    typedef a_graph<Record, RecordLess> RGraph;
    RGraph::node x{}, y{}, z{};
    x.value = {100, 1};
    y.value = {100, 2};
    z.value = {50, 3};
    RGraph::NodeSet set;
    // x and y differ in tag and address in memory, but both have the key 100, so the second insert
    // is refused. z has 50 and becomes the first.
    EXPECT_TRUE(set.insert(&x));
    EXPECT_FALSE(set.insert(&y));
    EXPECT_TRUE(set.insert(&z));
    EXPECT_EQ(&z, set.first()->key);
    // Only this side of the edge is set, which is enough for hasSuccessor.
    x.successors.insert(&z);
    EXPECT_TRUE(x.hasSuccessor(&z));
}

}  // namespace
