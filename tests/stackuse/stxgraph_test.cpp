// The call graph and the inheritance graph as graphs: node keys and their
// order, node making, edges by value, removal, clearing and copying.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/genexit.h"
#include "stackuse/stxgraph.h"
#include "symtab/core/sthandle.h"
#include "target/records/gadr.h"

namespace {

// These tests build small graphs by hand and read the node and neighbour sets directly. A call
// graph key is either a pointer to a label or plain name text, and an inheritance graph key is a
// symbol pointer. An edge is stored twice, as a successor on one node and a predecessor on the
// other, so adding, detaching and removing are checked from both ends. Labels come from
// make_label, whose -1 indices leave naming to the label's own strings. The fixture holds the
// address mode at 32 bits while call graph tests run.
ST_LinkLabel make_label(const char *name, uint32_t address, int64_t size = 4)
{
    ST_LinkLabel l;
    memset(&l, 0, sizeof l);
    l.useName = l.mangledName = l.linkName = ST_IssFromMemoryString(name);
    l.iDbg = l.iSym = l.iSourceFile = -1;
    gadr_from_u32(l.address, address);
    l.size = size;
    l.llc = 2;
    return l;
}

class CallGraphTest : public ::testing::Test {
protected:
    // The setter returns the mode it replaces, and TearDown puts that back so later tests do not
    // inherit this one.
    void SetUp() override { mode_ = gadr_set_mode(GADR_MODE_32BIT); }
    void TearDown() override { gadr_set_mode(mode_); }

    // Values of the graph's nodes in key order, as label address or name.
    static std::vector<std::string> keys(const STX_CallGraph &g)
    {
        std::vector<std::string> out;
        // Nothing is sorted here, so the result shows the set's own order. A label prints its low
        // address word in decimal, 0x1000 as "4096".
        for (auto *e = g.nodes.first(); e != g.nodes.end(); e = e->next)
            out.push_back(e->key.byName ? std::string(e->key.name) : std::to_string(e->key.label->address.lo));
        return out;
    }

    uint32_t mode_ = 0;
};

TEST_F(CallGraphTest, KeysOrderLabelsByAddressThenNames)
{
    // The graph keeps pointers to these labels, so they are declared before it and outlive it.
    ST_LinkLabel a = make_label("a", 0x2000), b = make_label("b", 0x1000), a2 = make_label("alias", 0x2000);
    STX_CallGraph g;
    // Insertion runs against the expected order: names before labels, "zeta" before "Alpha",
    // 0x2000 before 0x1000.
    g.find_or_create_node(STX_CallData("zeta"));
    g.find_or_create_node(STX_CallData("Alpha"));
    STX_CallNode *na = g.find_or_create_node(STX_CallData(&a));
    g.find_or_create_node(STX_CallData(&b));
    // Two labels at one address are one key: the node keeps the first label.
    EXPECT_EQ(na, g.find_or_create_node(STX_CallData(&a2)));
    EXPECT_EQ(&a, na->value.label);
    EXPECT_EQ((std::vector<std::string>{"4096", "8192", "Alpha", "zeta"}), keys(g));

    // A name node sorts after every label node whatever its name; a null
    // name reads as empty text.
    STX_CallData empty(static_cast<const char *>(nullptr));
    EXPECT_TRUE(STX_CallData::less(STX_CallData(&a), STX_CallData("")));
    EXPECT_FALSE(STX_CallData::less(STX_CallData(""), STX_CallData(&b)));
    EXPECT_TRUE(STX_CallData::less(empty, STX_CallData("a")));
    EXPECT_FALSE(STX_CallData::less(STX_CallData(""), empty));
    EXPECT_TRUE(g.contains_value(STX_CallData(&a2)));
    // The label at 0x2000 is called "a", but a label key never matches a name key of the same
    // text.
    EXPECT_FALSE(g.contains_value(STX_CallData("a")));
}

TEST_F(CallGraphTest, EdgesByValueAreSingleAndNeedBothNodes)
{
    STX_CallGraph g;
    STX_CallNode *f = g.find_or_create_node(STX_CallData("f"));
    STX_CallNode *h = g.find_or_create_node(STX_CallData("h"));
    EXPECT_EQ(0, g.add_edge_by_value(STX_CallData("f"), STX_CallData("missing")));
    EXPECT_EQ(0, g.add_edge_by_value(STX_CallData("missing"), STX_CallData("f")));
    // A failed add returns 0 and creates no node for the missing end.
    EXPECT_EQ(2u, g.nodes.count);
    EXPECT_EQ(1, g.add_edge_by_value(STX_CallData("f"), STX_CallData("h")));
    // The result tells that both nodes exist, not that the edge is new, so a repeat also gives 1.
    EXPECT_EQ(1, g.add_edge_by_value(STX_CallData("f"), STX_CallData("h")));
    STX_CallGraph::add_edge(f, h);
    STX_CallGraph::add_edge(f, nullptr);
    // Three adds of the same edge leave one entry on each side, and the null end was ignored.
    EXPECT_EQ(1u, f->successors.count);
    EXPECT_EQ(1u, h->predecessors.count);
    STX_CallGraph::remove_edge(f, h);
    STX_CallGraph::remove_edge(f, nullptr);
    EXPECT_TRUE(f->successors.empty());
    EXPECT_TRUE(h->predecessors.empty());
}

TEST_F(CallGraphTest, RemovedNodeLeavesNoNeighbourPointingAtIt)
{
    STX_CallGraph g;
    const char *names[] = {"a", "b", "c", "d"};
    STX_CallNode *n[4];
    for (int i = 0; i < 4; ++i)
        n[i] = g.find_or_create_node(STX_CallData(names[i]));
    STX_CallGraph::add_edge(n[0], n[1]);
    STX_CallGraph::add_edge(n[1], n[2]);
    // The self-edge puts b in both of its own sets, so removing b meets the node as its own
    // neighbour.
    STX_CallGraph::add_edge(n[1], n[1]);
    STX_CallGraph::add_edge(n[3], n[1]);
    // From here n[1] dangles and must not be used; the checks go through a, c and d.
    g.remove_node(STX_CallData("b"));
    g.remove_node(STX_CallData("absent"));
    EXPECT_EQ(nullptr, g.find_node(STX_CallData("b")));
    EXPECT_EQ(3u, g.nodes.count);
    EXPECT_TRUE(n[0]->successors.empty());
    EXPECT_TRUE(n[2]->predecessors.empty());
    EXPECT_TRUE(n[3]->successors.empty());

    // Detaching one side only.
    STX_CallGraph::add_edge(n[0], n[2]);
    STX_CallGraph::add_edge(n[2], n[3]);
    // With a -> c -> d, this cuts a -> c at both ends and leaves c -> d alone.
    STX_CallGraph::detach_predecessors(n[2]);
    EXPECT_TRUE(n[0]->successors.empty());
    EXPECT_EQ(1u, n[2]->successors.count);
    STX_CallGraph::detach_successors(n[2]);
    EXPECT_TRUE(n[3]->predecessors.empty());

    // erase_value drops the entry only; the node is still ours to destroy.
    g.erase_value(STX_CallData("d"));
    EXPECT_FALSE(g.contains_value(STX_CallData("d")));
    // Once erased, d is out of reach of clear(), so it is destroyed by hand, after its last edge
    // was detached above.
    STX_CallGraph::destroy_node(n[3]);
    g.clear();
    EXPECT_TRUE(g.nodes.empty());
    g.clear();
}

TEST_F(CallGraphTest, CloneCopiesNodesAndEdgesButNotMarksOrWrapEntries)
{
    STX_CallGraph g;
    STX_CallNode *a = g.find_or_create_node(STX_CallData("a"));
    STX_CallNode *b = g.find_or_create_node(STX_CallData("b"));
    STX_CallNode *c = g.find_or_create_node(STX_CallData("c"));
    a->value.word = 77;
    a->mark = 5;
    STX_CallGraph::add_edge(a, b);
    STX_CallGraph::add_edge(b, c);
    // The edges close a ring a -> b -> c -> a, so no order of copying nodes has every neighbour
    // copied first.
    STX_CallGraph::add_edge(c, a);
    g.wrapEntries.insert(UTString("malloc"));
    STX_CallGraph *copy = g.Clone();
    ASSERT_EQ(3u, copy->nodes.count);
    STX_CallNode *ca = copy->find_node(STX_CallData("a"));
    ASSERT_NE(nullptr, ca);
    EXPECT_NE(a, ca);
    EXPECT_EQ(0, ca->mark);
    EXPECT_EQ(77u, ca->value.word);  // the key carries the client word
    EXPECT_EQ(copy, ca->graph);
    EXPECT_EQ(1u, ca->successors.count);
    EXPECT_EQ(std::string("b"), ca->successors.first()->key->value.name);
    EXPECT_EQ(1u, ca->predecessors.count);
    EXPECT_TRUE(copy->wrapEntries.empty());
    // The copy owns its own nodes; deleting it must leave the original's three in place.
    delete copy;
    EXPECT_EQ(3u, g.nodes.count);
}

TEST_F(CallGraphTest, PrintListsNodesWithCallees)
{
    STX_CallGraph g;
    STX_CallNode *main = g.find_or_create_node(STX_CallData("main"));
    STX_CallNode *f = g.find_or_create_node(STX_CallData("f"));
    g.find_or_create_node(STX_CallData("lonely"));
    STX_CallGraph::add_edge(main, f);
    STX_CallGraph::add_edge(main, main);
    testing::internal::CaptureStdout();
    g.Print();
    std::string out = testing::internal::GetCapturedStdout();
    // Only nodes with callees get a block, so "lonely" and f have none of their own, while main's
    // call to itself is listed like any other.
    EXPECT_EQ("\n/////////==================\\\\\\\\\\\\\\\\\\\n"
              "Node: main\n\tf\n\tmain\n\n"
              "\\\\\\\\\\\\\\\\\\==================/////////\n",
              out);

    STX_Path path{main, f};
    EXPECT_TRUE(STX_PathContains(path, f));
    EXPECT_FALSE(STX_PathContains(path, g.find_node(STX_CallData("lonely"))));
    testing::internal::CaptureStdout();
    STX_PrintPath(path);
    EXPECT_EQ("1: main\n2: f\n", testing::internal::GetCapturedStdout());
}

TEST_F(CallGraphTest, NodeNamesOfLabelsWithoutFile)
{
    ST_LinkLabel l = make_label("f", 0x100);
    l.useName = ST_IssFromMemoryString("");
    l.linkName = ST_IssFromMemoryString("");
    l.mangledName = ST_IssFromMemoryString("_Z1fv");
    STX_CallGraph g;
    // The node points at l, so the name changes below show through n at once. The address, which
    // is the key, stays the same and the order holds.
    STX_CallNode *n = g.find_or_create_node(STX_CallData(&l));
    EXPECT_STREQ("_Z1fv", STX_NodeLinkName(n));
    EXPECT_STREQ("_Z1fv", STX_NodeUseName(n));
    l.mangledName = ST_IssFromMemoryString("");
    // The second argument asks for the link name. With link, use and mangled names all empty, the
    // fixed text is returned.
    EXPECT_STREQ("<unknown - no link or mangled>", STX_NodeDisplayName(n, 1, 0));
    l.useName = ST_IssFromMemoryString("f");
    l.linkName = ST_IssFromMemoryString("f_link");
    EXPECT_STREQ("f", STX_NodeDisplayName(n, 0, 0));
    EXPECT_STREQ("f_link", STX_NodeDisplayName(n, 1, 0));
    // A file-local label without source file or loadable debug file.
    l.flagsA = 1;
    // Bit 0 of flagsA marks the label file-local, which adds the link name in brackets; a third
    // argument of 1 leaves it out again.
    EXPECT_STREQ("f (f_link)", STX_NodeDisplayName(n, 0, 0));
    EXPECT_STREQ("f", STX_NodeDisplayName(n, 0, 1));
}

using CallGraphDeathTest = CallGraphTest;

TEST_F(CallGraphDeathTest, DuplicateNodeEndsTheProcess)
{
    // This style runs the test afresh in a child process, so the child builds its own graph before
    // reaching the exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    STX_CallGraph g;
    g.create_node(STX_CallData("f"));
    // create_node treats an existing key as fatal; where a key may already be present,
    // find_or_create_node is the call to use.
    EXPECT_EXIT(g.create_node(STX_CallData("f")), ::testing::ExitedWithCode(1), "Creating duplicate graph node\\.");
}

TEST(InheritanceGraphTest, ClassNodesByPointer)
{
    // The symbols are never filled in, since only their addresses serve as keys.
    _ST_Sym syms[3];
    STX_InheritanceGraph g;
    EXPECT_EQ(0, g.built);
    STX_ClassNode *base = g.find_or_create_node(&syms[0]);
    STX_ClassNode *derived = g.find_or_create_node(&syms[1]);
    STX_InheritanceGraph::add_edge(base, derived);
    EXPECT_EQ(base, g.FindClassNode(&syms[0]));
    EXPECT_EQ(nullptr, g.FindClassNode(&syms[2]));
    g.built = 1;
    STX_InheritanceGraph *copy = g.Clone();
    EXPECT_EQ(1, copy->built);
    // The clone keeps the same symbol pointers as keys, so the original symbols find its nodes,
    // and built is carried over too.
    ASSERT_NE(nullptr, copy->FindClassNode(&syms[1]));
    EXPECT_EQ(1u, copy->FindClassNode(&syms[1])->predecessors.count);
    delete copy;
}

}  // namespace
