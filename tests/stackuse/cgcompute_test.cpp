// Worst-case stacks over small hand-made call graphs: leaf and callee sums,
// veneers, cycles with and without clusters, unknown frames, max-instance
// propagation, cluster numbering, interrupt levels and entry totals, and
// the name tests for stubs, debugger hooks and -wrap names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "target/records/gadr.h"

namespace {

using Graph = CgaGraph;
using ComputeTest = CgaMode32Test;

// Each expected value is a node's own frame plus the larger of its worst callee and its veneer.
// For top that is 16 + 40 = 56. The callees c1 and c2 tie at 40, and the one whose call was added
// first is kept, so the order of the two Call lines matters to the worstCallee check.
TEST_F(ComputeTest, WorstCalleeAndVeneers)
{
    Graph g;
    STX_CallNode *leaf = g.Fn("leaf", 24);
    STX_CallNode *top = g.Fn("top", 16), *c1 = g.Fn("c1", 40), *c2 = g.Fn("c2", 40);
    Graph::Call(top, c1);
    Graph::Call(top, c2);
    // Veneer of 8 against a callee of 4, then of 8 (a tie keeps the callee).
    STX_CallNode *v1 = g.Fn("v1", 16), *small = g.Fn("small", 4);
    STX_CallNode *v2 = g.Fn("v2", 16), *eight = g.Fn("eight", 8);
    Graph::Info(v1)->veneerStack = 8;
    Graph::Info(v2)->veneerStack = 8;
    Graph::Call(v1, small);
    Graph::Call(v2, eight);
    g.a.ComputeStackUsage();

    EXPECT_EQ(24, Graph::Info(leaf)->maxStack);
    EXPECT_EQ(nullptr, Graph::Info(leaf)->worstCallee);
    EXPECT_EQ(56, Graph::Info(top)->maxStack);
    EXPECT_EQ(c1, Graph::Info(top)->worstCallee);
    // v1 and v2 both end at 16 + 8 = 24 by different routes. In v1 the veneer's 8 beats the
    // callee's 4, so endsInVeneer is set and there is no worst callee to follow. In v2 the path
    // still runs through the callee.
    EXPECT_EQ(24, Graph::Info(v1)->maxStack);
    EXPECT_EQ(1, Graph::Info(v1)->endsInVeneer);
    EXPECT_EQ(nullptr, Graph::Info(v1)->worstCallee);
    EXPECT_EQ(24, Graph::Info(v2)->maxStack);
    EXPECT_EQ(0, Graph::Info(v2)->endsInVeneer);
    EXPECT_EQ(eight, Graph::Info(v2)->worstCallee);
    // A finished computation sets the computed flag. With every frame known and no recursion,
    // nothing is counted as missing and no cluster is made.
    EXPECT_EQ(1, g.a.computed);
    EXPECT_EQ(0u, g.a.missingInfo);
    EXPECT_EQ(0u, g.a.clusterCount);
}

TEST_F(ComputeTest, CycleWithoutClustersCountsTheCallBackAsNothing)
{
    // Without CGA_OPT_USE_ACTUAL_CALLS no clusters are built, so the walk itself has to break the
    // cycle. A gives 16 + 8 = 24, while B's call back to A adds 0 and leaves B at 8.
    for (bool ignore : {false, true}) {
        Graph g;
        if (ignore)
            g.a.options[CGA_OPT_IGNORE_RECURSION_WARNINGS] = 1;
        STX_CallNode *a = g.Fn("A", 16), *b = g.Fn("B", 8);
        Graph::Call(a, b);
        Graph::Call(b, a);
        g.a.ComputeStackUsage();
        EXPECT_EQ(24, Graph::Info(a)->maxStack);
        EXPECT_EQ(8, Graph::Info(b)->maxStack);
        EXPECT_EQ(1, Graph::Info(a)->recursive);
        // The ignore option only keeps the recursion bit 0x08 out of problems. The stack figures
        // and the recursive mark are the same in both rounds.
        EXPECT_EQ(ignore ? 0u : 0x08u, g.a.problems & 0x08);
    }
}

TEST_F(ComputeTest, UnknownFramesWithAndWithoutAssumptions)
{
    // A frame of -1 means unknown. With assumptions it counts as 0, giving mid 8 and main 16 + 8 =
    // 24. With CGA_OPT_NO_ASSUMPTIONS the -1 passes up through each caller into the entry's total.
    for (bool noAssumptions : {false, true}) {
        Graph g;
        if (noAssumptions)
            g.a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
        STX_CallNode *entry = g.Fn("main", 16), *mid = g.Fn("mid", 8), *unknown = g.Fn("u", -1);
        Graph::Call(entry, mid);
        Graph::Call(mid, unknown);
        EntryPointInfo *e = g.Entry(entry);
        g.a.ComputeStackUsage();
        EXPECT_EQ(noAssumptions ? -1 : 24, Graph::Info(entry)->maxStack);
        EXPECT_EQ(noAssumptions ? -1 : 8, Graph::Info(mid)->maxStack);
        EXPECT_EQ(noAssumptions ? -1 : 24, e->totalStack);
        EXPECT_EQ(CGA_MISSING_STACK, g.a.missingInfo);
        // Only the node whose own frame is unknown is counted. Callers that merely inherit the -1
        // are not, so the count is 1 in both rounds.
        EXPECT_EQ(1u, g.a.missingInfoNodes);
        // No interrupt functions: no interrupt stack and no depth needed.
        EXPECT_EQ(0, e->worstInterruptStack);
        EXPECT_EQ(0u, g.a.problems & 0x10);
    }
}

TEST_F(ComputeTest, MissingCallsOfStubsAndSizeZeroLabels)
{
    Graph g({CGA_OPT_USE_ACTUAL_CALLS});
    g.a.machine = CGA_MACHINE_ARM;
    STX_CallNode *stub = g.Fn("__qvxTfar_x", 12), *cf = g.Fn("..qvx.cf.1", 4), *empty = g.Fn("empty", 4);
    STX_CallNode *plain = g.Fn("plain", 4);
    // Labels are stored in the order of the Fn calls, so index 2 is "empty". Adding or moving a Fn
    // call above would give the zero size to another function.
    g.labels[2].size = 0;
    for (STX_CallNode *n : {stub, cf, empty, plain})
        Graph::Info(n)->missingCalls = 1;
    g.a.ComputeStackUsage();
    // A linker stub has its missing-calls mark and its frame cleared. The label of size zero loses
    // the mark too, while "..qvx.cf.1" keeps it.
    EXPECT_EQ(0, Graph::Info(stub)->missingCalls);
    EXPECT_EQ(0, Graph::Info(stub)->frameSize);
    EXPECT_EQ(12, Graph::Info(stub)->maxStack);  // computed before the frame was cleared
    EXPECT_EQ(0, Graph::Info(empty)->missingCalls);
    EXPECT_EQ(1, Graph::Info(cf)->missingCalls);
    EXPECT_EQ(0x04u, g.a.problems & 0x04);
    EXPECT_EQ(CGA_MISSING_CALLS, g.a.missingInfo);
    // The stub and the empty label have been cleared by now, which leaves cf and plain as the two
    // nodes with missing calls.
    EXPECT_EQ(2u, g.a.missingInfoNodes);
}

// The name tests depend on the machine and on the options as well as on the text, so the steps
// below change one of these at a time and the order of the option changes matters.
TEST_F(ComputeTest, NameTests)
{
    Graph g({CGA_OPT_USE_ACTUAL_CALLS});
    ST_LinkLabel l = CgaLabel("__qvxINTERx", 0x100);
    const struct {
        uint32_t machine;
        const char *name;
        bool stub;
    } cases[] = {
        {CGA_MACHINE_ARM, "__qvxINTERx", true},     {CGA_MACHINE_ARM, "__qvxv7Aerrata_1", true},
        {CGA_MACHINE_ARM, "__qvxFoo", false},       {CGA_MACHINE_ARM, "__qvxcallpatch_f", false},
        {CGA_MACHINE_MIPS, "__qvxcallpatch_f", true}, {4, "__qvxcallpatch_f", true},
        {6, "_qvxcallpatch_f", true},               {CGA_MACHINE_X86, "__qvxINTERx", false},
    };
    // The same label is used again for each case with a new name and machine. For instance
    // "__qvxcallpatch_f" is a stub on MIPS but not on ARM, and "__qvxINTERx" is one on ARM but not
    // on x86.
    for (const auto &c : cases) {
        g.a.machine = c.machine;
        l.useName = ST_IssFromMemoryString(c.name);
        EXPECT_EQ(c.stub, g.a.IsLinkerStub(&l)) << c.name << " " << c.machine;
    }
    l.useName = ST_IssFromMemoryString("plain");
    // The flag in flagsC marks a stub even when the name is an ordinary one. Turning
    // CGA_OPT_USE_ACTUAL_CALLS off makes the answer false although the flag is still set.
    l.flagsC = 1;
    EXPECT_TRUE(g.a.IsLinkerStub(&l));
    g.a.options[CGA_OPT_USE_ACTUAL_CALLS] = 0;
    EXPECT_FALSE(g.a.IsLinkerStub(&l));

    l.useName = ST_IssFromMemoryString("pandoBreakHere");
    // The debugger hook goes the other way round from the stub test: it is recognised only while
    // CGA_OPT_USE_ACTUAL_CALLS is off.
    EXPECT_TRUE(g.a.IsDebuggerHook(&l));
    g.a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
    EXPECT_FALSE(g.a.IsDebuggerHook(&l));

    EXPECT_TRUE(g.a.IsWrapName("__wrap_malloc"));
    EXPECT_TRUE(g.a.IsWrapName("__real_malloc"));
    EXPECT_FALSE(g.a.IsWrapName("_wrap_malloc"));
    // The ending "_static_in_f_inf" rules a name out, but only as the very end of the name, as the
    // longer "_info" below shows. Both leading underscores of the prefix are needed too.
    EXPECT_FALSE(g.a.IsWrapName("__wrap_x_static_in_f_inf"));
    EXPECT_TRUE(g.a.IsWrapName("__wrap_x_static_in_f_info"));
    // Once problem bit 0x02 is set, the ending no longer rules the name out, so the same string
    // now passes.
    g.a.problems |= 0x02;
    EXPECT_TRUE(g.a.IsWrapName("__wrap_x_static_in_f_inf"));
}

// There are two clusters here: a and b call each other, and self calls itself, which is enough for
// a cluster of one. Since b calls self, self's cluster must come first in the list and get number
// 0, so that its stack is known when the cluster of a and b is summed.
TEST_F(ComputeTest, ClustersAreNumberedCalleesFirst)
{
    Graph g({CGA_OPT_USE_ACTUAL_CALLS});
    STX_CallNode *top = g.Fn("top", 4), *a = g.Fn("a", 4), *b = g.Fn("b", 4), *self = g.Fn("self", 4);
    STX_CallNode *plain = g.Fn("plain", 4);
    Graph::Call(top, a);
    Graph::Call(a, b);
    Graph::Call(b, a);
    Graph::Call(b, self);
    Graph::Call(self, self);
    Graph::Call(top, plain);
    g.a.ComputeStackUsage();
    ASSERT_EQ(2u, g.a.clusterCount);
    RecursiveCluster *first = g.a.clustersHead, *second = first->next;
    EXPECT_EQ(Graph::Info(self)->cluster, first);
    EXPECT_EQ(0u, first->number);
    EXPECT_EQ(Graph::Info(a)->cluster, second);
    EXPECT_EQ(Graph::Info(b)->cluster, second);
    EXPECT_EQ(1u, second->number);
    EXPECT_EQ(nullptr, Graph::Info(plain)->cluster);
    EXPECT_EQ(nullptr, Graph::Info(top)->cluster);
    // No member was given an instance bound, so both clusters count as unbounded.
    EXPECT_EQ(2u, g.a.unboundedClusters);
    // Unbounded members count once: self 4; a, b 4 + 4 plus self.
    EXPECT_EQ(4, Graph::Info(self)->maxStack);
    EXPECT_EQ(12, Graph::Info(a)->maxStack);
    // The caller takes the worse of its two callees: 4 plus the larger of 12 for a's cluster and 4
    // for plain.
    EXPECT_EQ(16, Graph::Info(top)->maxStack);
}

TEST_F(ComputeTest, ClusterInstancesAndStack)
{
    Graph g({CGA_OPT_USE_ACTUAL_CALLS});
    STX_CallNode *x = g.Fn("X", 4), *a = g.Fn("A", 16), *b = g.Fn("B", 8), *out = g.Fn("out", 40);
    Graph::Call(x, a);
    Graph::Call(a, b);
    Graph::Call(b, a);
    Graph::Call(b, out);
    // A may be active three times. B is called only from A, so it gets the same bound of 3, which
    // is checked below.
    Graph::Info(a)->maxInstances = 3;
    Graph::Info(a)->keepMaxInstances = 1;
    g.a.ComputeStackUsage();
    RecursiveCluster *c = Graph::Info(a)->cluster;
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(3, Graph::Info(b)->maxInstances);
    // The frames sum to 3 * 16 + 3 * 8 = 72. The call that leaves the cluster is added once, 72 +
    // 40 = 112, and each member reports the cluster's figure. X then adds its own frame, 4 + 112 =
    // 116.
    EXPECT_EQ(72, c->framesTotal);
    EXPECT_EQ(112, c->maxStack);
    EXPECT_EQ(112, Graph::Info(a)->maxStack);
    EXPECT_EQ(112, Graph::Info(b)->maxStack);
    EXPECT_EQ(out, c->worstCallee);
    EXPECT_EQ(116, Graph::Info(x)->maxStack);
    EXPECT_EQ(0u, g.a.unboundedClusters);
}

// The largest bounds the symbol files hold (2^31 - 1 instances), given to
// two of a cluster's three members: the third's bound, their sum and one
// more for its call from outside, stops at the largest count, whether the
// given bounds may be lowered or not; the worst case is the exact product.
TEST_F(ComputeTest, LargestBoundsInAClusterStopAtTheLargestCount)
{
    // The value of keep goes into keepMaxInstances, which says whether a given bound is fixed or
    // may be lowered.
    for (uint8_t keep : {0, 1}) {
        SCOPED_TRACE(keep);
        Graph g({CGA_OPT_USE_ACTUAL_CALLS});
        STX_CallNode *x = g.Fn("X", 4), *a = g.Fn("A", 16), *b = g.Fn("B", 8), *c = g.Fn("C", 8);
        Graph::Call(x, a);
        Graph::Call(x, b);
        Graph::Call(a, b);
        Graph::Call(b, a);
        Graph::Call(b, c);
        Graph::Call(c, a);
        // B is left without a bound. Its callers are X from outside and A inside the cluster, and
        // C calls back into A, so sums of bounds run through the whole cycle.
        for (STX_CallNode *n : {a, c}) {
            Graph::Info(n)->maxInstances = INT32_MAX;
            Graph::Info(n)->keepMaxInstances = keep;
        }
        g.a.ComputeStackUsage();
        for (STX_CallNode *n : {a, b, c})
            EXPECT_EQ(INT32_MAX, Graph::Info(n)->maxInstances) << STX_NodeUseName(n);
        // One round of the cluster is 16 + 8 + 8 = 32 bytes, taken 2^31 - 1 times, plus X's 4. The
        // result is far beyond 32 bits, so the widening has to come before the multiplication.
        EXPECT_EQ(int64_t(INT32_MAX) * 32 + 4, Graph::Info(x)->maxStack);
        // Stopping at the largest count is silent: no message may be issued.
        EXPECT_EQ(std::vector<std::string>{}, g.Texts());
    }
}

TEST_F(ComputeTest, UnknownClusterMemberFrame)
{
    for (bool noAssumptions : {false, true}) {
        Graph g({CGA_OPT_USE_ACTUAL_CALLS});
        if (noAssumptions)
            g.a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
        STX_CallNode *a = g.Fn("A", 16), *b = g.Fn("B", -1);
        Graph::Call(a, b);
        Graph::Call(b, a);
        // Only A is given a bound. With assumptions B's unknown frame counts as 0, so the cluster
        // needs 2 * 16 = 32. Without them one unknown member makes the whole cluster unknown.
        Graph::Info(a)->maxInstances = 2;
        Graph::Info(a)->keepMaxInstances = 1;
        g.a.ComputeStackUsage();
        EXPECT_EQ(noAssumptions ? -1 : 32, Graph::Info(a)->maxStack);
    }
}

// Handlers H1 (100, levels 1-2) and H2 (60, levels 2-3) of one entry of 0.
struct InterruptCase {
    int32_t depth;  // -1: none given, -2: unlimited
    int64_t entryFrame;  // -1: no interrupt entry code
    // Expected stack of all nested handlers together, without the entry point's own 100.
    int64_t worst;
};

TEST_F(ComputeTest, WorstInterruptStack)
{
    // By level the worst handlers are H1 (100) at 1, H1 at 2, where it beats H2, and H2 (60) at 3.
    // All levels nested give 260, the best two give 200, and depth 0 gives nothing. Interrupt
    // entry code is paid once for each nested level: 100 + 16 = 116 at depth 1 and 260 + 3 * 16 =
    // 308 for all three.
    const InterruptCase cases[] = {
        {-1, -1, 260}, {2, -1, 200}, {0, -1, 0}, {-2, -1, 260}, {1, 16, 116}, {-1, 16, 308},
    };
    for (const InterruptCase &c : cases) {
        Graph g({CGA_OPT_USE_ACTUAL_CALLS});
        STX_CallNode *entry = g.Fn("entry", 100), *h1 = g.Fn("H1", 100), *h2 = g.Fn("H2", 60);
        EntryPointInfo *e = g.Entry(entry);
        e->interruptLevels.insert(h1, new InterruptLevelRange{1, 2, nullptr});
        e->interruptLevels.insert(h2, new InterruptLevelRange{2, 3, nullptr});
        if (c.depth >= 0) {
            e->depthGiven = 1;
            e->interruptDepth = c.depth;
        } else if (c.depth == -2) {
            e->depthGiven = 1;
            e->depthUnlimited = 1;
        }
        if (c.entryFrame >= 0)
            g.a.interruptEntry = g.Fn("irq_entry", c.entryFrame);
        g.a.ComputeStackUsage();
        EXPECT_EQ(c.worst, e->worstInterruptStack) << c.depth << " " << c.entryFrame;
        EXPECT_EQ(100 + c.worst, e->totalStack);
        // With no depth given all levels are assumed to nest, and bit 0x10 records that
        // assumption. An explicit unlimited depth gives the same 260 but leaves the bit clear.
        EXPECT_EQ(c.depth == -1 ? 0x10u : 0u, g.a.problems & 0x10);
        if (c.depth == -1 && c.entryFrame == -1) {
            ASSERT_NE(nullptr, e->HandlerAt(3));
            // At level 2, which both handlers share, the one with the larger stack is recorded.
            EXPECT_EQ(h1, e->HandlerAt(2));
            EXPECT_EQ(h2, e->HandlerAt(3));
        }
    }
}

TEST_F(ComputeTest, InterruptLevelsEndAtTheLargestLevel)
{
    Graph g({CGA_OPT_USE_ACTUAL_CALLS});
    STX_CallNode *entry = g.Fn("entry", 8), *h = g.Fn("H", 10);
    EntryPointInfo *e = g.Entry(entry);
    // The range ends at the largest 32-bit value, where a loop that counts up while level <= high
    // would wrap to 0 and never stop. Two levels of 10 give 20, and the entry's 8 makes 28.
    e->interruptLevels.insert(h, new InterruptLevelRange{0xFFFFFFFEu, 0xFFFFFFFFu, nullptr});
    e->depthGiven = 1;
    e->depthUnlimited = 1;
    g.a.ComputeStackUsage();
    EXPECT_EQ(20, e->worstInterruptStack);
    EXPECT_EQ(28, e->totalStack);
    EXPECT_EQ(nullptr, e->HandlerAt(0));
}

TEST_F(ComputeTest, EntryDefaults)
{
    Graph g({CGA_OPT_USE_ACTUAL_CALLS});
    STX_CallNode *entry = g.Fn("entry", 100), *other = g.Fn("other", 8), *h = g.Fn("H", 60);
    EntryPointInfo *plain = g.Entry(other);
    EntryPointInfo *e = g.Entry(entry);
    // Defaults: a limit, depth 1 and H at level 5; the entry has H at 2 too.
    g.a.defaults.hasStackLimit = 1;
    g.a.defaults.stackLimit = 4096;
    g.a.defaults.depthGiven = 1;
    g.a.defaults.interruptDepth = 1;
    // The default range is added to the ranges an entry point already has for the same handler and
    // does not replace them, so H ends up at levels 2 and 5, in rising order.
    g.a.defaults.interruptLevels.insert(h, new InterruptLevelRange{5, 5, nullptr});
    e->interruptLevels.insert(h, new InterruptLevelRange{2, 2, nullptr});
    g.a.ComputeStackUsage();
    EXPECT_EQ(4096u, e->stackLimit);
    EXPECT_EQ(1, e->interruptDepth);
    InterruptLevelRange *r = e->interruptLevels.findOrNull(h)->value;
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(2u, r->low);
    ASSERT_NE(nullptr, r->next);
    EXPECT_EQ(5u, r->next->low);
    // H now stands at two levels, but the default depth of 1 lets only one of them count: 100 + 60
    // = 160. The other entry point has no range of its own and gets 8 + 60 = 68.
    EXPECT_EQ(160, e->totalStack);
    // The defaults' levels reach every entry point.
    EXPECT_EQ(68, plain->totalStack);
}

// This runs in the death test's child process. The caller's frame is already INT64_MAX, so adding
// the callee's 16 cannot be represented in 64 signed bits. No message handler is given, and the
// test looks for the text on stderr.
void OverflowingChain()
{
    CallGraphAnalyzer a(nullptr, nullptr);
    ST_LinkLabel l1 = CgaLabel("a", 0x100), l2 = CgaLabel("b", 0x200);
    STX_CallNode *n1 = a.LabelNode(&l1), *n2 = a.LabelNode(&l2);
    CallGraphAnalyzer::Info(n1)->frameSize = INT64_MAX;
    CallGraphAnalyzer::Info(n2)->frameSize = 16;
    STX_CallGraph::add_edge(n1, n2);
    a.ComputeStackUsage();
}

TEST(ComputeDeathTest, OverflowIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This is a plain TEST without the fixture, so it sets the 32-bit address mode itself. That
    // must come before EXPECT_EXIT, as the threadsafe style runs the test again from its start in
    // the child. The old mode is put back for the tests that follow.
    uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    EXPECT_EXIT(OverflowingChain(), ::testing::ExitedWithCode(1), "overflow occurred while computing maxstack for node");
    gadr_set_mode(mode);
}

} // namespace
