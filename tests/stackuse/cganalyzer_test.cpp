// The analyzer object: construction and options, message flags and the
// default handler, fatal ends, the forced frame size, and the records on its
// nodes (missing-information flags, clusters, interrupt-level ranges).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "symtab/st_messages.h"
#include "target/records/gadr.h"

namespace {

// Drives a CallGraphAnalyzer and its records directly, with no program loaded: a test sets public
// fields, makes nodes from labels or names, and reads back state or the messages kept by
// CgaMessages or the StMessages hook. SetUp switches addresses to 32-bit mode, in which CgaLabel
// writes them, and TearDown puts back the mode that SetUp received. Nodes point at their link
// labels, so the tests let the labels outlive the analyzer. Errors that end the process run in a
// child through EXPECT_EXIT.
class AnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override { mode_ = gadr_set_mode(GADR_MODE_32BIT); }
    void TearDown() override { gadr_set_mode(mode_); }
    uint32_t mode_ = 0;
};

TEST_F(AnalyzerTest, ConstructionLeavesEveryOptionOff)
{
    CallGraphAnalyzer a(nullptr, nullptr);
    EXPECT_EQ(&DefaultAnalyzerMessageHandler, a.messageHandler);
    // Zero is a frame size that can be forced, as the first case of ForcedFrameSizeArguments
    // shows, so -1 has to stand for none.
    EXPECT_EQ(-1, a.forcedFrameSize);
    EXPECT_EQ(0u, a.machine);
    EXPECT_EQ(nullptr, a.symTab);
    // The bound is inclusive: options are indexed by their number and entry 0 has the empty name,
    // so the array needs CGA_OPTION_COUNT + 1 entries.
    for (int32_t n = 0; n <= CGA_OPTION_COUNT; ++n)
        EXPECT_EQ(0, a.options[n]) << n;
    EXPECT_STREQ("", a.optionNames[0]);
    EXPECT_STREQ("brenvik1", a.optionNames[1]);
    EXPECT_STREQ("oltreza7", a.optionNames[12]);
    EXPECT_STREQ("use_actual_calls", a.optionNames[16]);
    EXPECT_STREQ("brenvik10", a.optionNames[29]);
    EXPECT_STREQ("print_unique_func_names", a.optionNames[44]);
    EXPECT_STREQ("no_tools_39253_fix", a.optionNames[60]);
    EXPECT_EQ(-1, a.defaults.interruptDepth);
    EXPECT_EQ(-1, a.defaults.totalStack);
    ASSERT_NE(nullptr, a.units);
    EXPECT_EQ(&a, a.units->analyzer);
    EXPECT_FALSE(a.Option(0));
    EXPECT_FALSE(a.Option(61));

    CallGraphAnalyzer b(CgaMessages::Handler, nullptr);
    EXPECT_EQ(&CgaMessages::Handler, b.messageHandler);
}

TEST_F(AnalyzerTest, DefaultHandlerSendsErrorsAtErrorLevelAndTextRaw)
{
    StMessages hook;
    CallGraphAnalyzer a(nullptr, nullptr);
    a.Error(false, "bad %d\n", 3);
    ASSERT_EQ(1u, hook.size());
    EXPECT_EQ(3u, hook.last_level());
    EXPECT_EQ("bad 3\n", hook.last());
    a.Warning("careful %s\n", "there");
    EXPECT_EQ(6u, hook.last_level());
    EXPECT_EQ("careful there\n", hook.last());
    // 2 to the power 40 has its low 32 bits clear, so a conversion that took %I64d for a 32-bit
    // value would print 0 and not 1099511627776.
    a.Print("line %I64d\n", int64_t(1) << 40);
    EXPECT_EQ(6u, hook.last_level());
    EXPECT_EQ("line 1099511627776\n", hook.last());
    // Flush sends no format. The default handler reports that at error level, yet errorCount stays
    // 1 below: the analyzer's Error call does the counting, not the handler.
    a.Flush();
    EXPECT_EQ(3u, hook.last_level());
    EXPECT_EQ("Unknown error encountered.", hook.last());
    EXPECT_EQ(1u, a.errorCount);
    EXPECT_EQ(1u, a.warningCount);
}

TEST_F(AnalyzerTest, MessageFlags)
{
    CgaMessages m;
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    struct Case {
        uint8_t reportMode, inSection;
        uint32_t extra;
    };
    // reportMode adds 0x10 and inSection adds 0x20, independently, to the base flags: with both
    // set, an error carries 0x04 | 0x30 = 0x34, a warning 0x38 and plain text 0x30.
    for (Case c : {Case{0, 0, 0}, Case{1, 0, 0x10}, Case{0, 1, 0x20}, Case{1, 1, 0x30}}) {
        a.reportMode = c.reportMode;
        a.inSection = c.inSection;
        a.Error(false, "e");
        EXPECT_EQ(0x04u | c.extra, m.last_flags());
        a.Warning("w");
        EXPECT_EQ(0x08u | c.extra, m.last_flags());
        a.Print("p %s", "x");
        EXPECT_EQ(c.extra, m.last_flags());
        EXPECT_EQ("p x", m.last());
        a.Flush();
        EXPECT_EQ(0x40u, m.last_flags());
        EXPECT_EQ("<null>", m.last());
        // Usage errors carry 0x07 in both modes and stay out of errorCount, which ends at 4, one
        // for each round's Error call.
        a.UsageError("u");
        EXPECT_EQ(0x07u, m.last_flags());
    }
    EXPECT_EQ(4u, a.errorCount);
    EXPECT_EQ(4u, a.warningCount);
}

TEST_F(AnalyzerTest, ForcedFrameSizeArguments)
{
    struct Case {
        const char *text;
        int64_t value;  // -1: refused
        const char *message;
    };
    // The base follows the C prefixes: 0x10 is 16 and 010 is octal 8. Parsing stops at the first
    // character that does not fit, so 12abc gives 12, while a text without any leading digit is
    // refused. INT64_MAX passes and one more is out of range; 18446744073709551616 is 2 to the
    // power 64, which would come out as 0 if it wrapped around.
    const Case cases[] = {
        {"0", 0, nullptr},
        {"24", 24, nullptr},
        {"0x10", 16, nullptr},
        {"010", 8, nullptr},
        {"12abc", 12, nullptr},
        {"9223372036854775807", INT64_MAX, nullptr},
        {"x", -1, "-x option requires numeric argument.\n"},
        {"", -1, "-x option requires numeric argument.\n"},
        {nullptr, -1, "-x option requires numeric argument.\n"},
        {"9223372036854775808", -1, "argument to -x is out of range.\n"},
        {"18446744073709551616", -1, "argument to -x is out of range.\n"},
    };
    for (const Case &c : cases) {
        CgaMessages m;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        a.SetForcedFrameSize("-x", c.text);
        EXPECT_EQ(c.value, a.forcedFrameSize) << (c.text ? c.text : "null");
        if (c.message) {
            ASSERT_EQ(1u, m.all.size());
            EXPECT_EQ(c.message, m.last());
            EXPECT_EQ(0x07u, m.last_flags());
        } else {
            EXPECT_TRUE(m.all.empty());
        }
        EXPECT_EQ(0u, a.errorCount);
    }
}

using AnalyzerDeathTest = AnalyzerTest;

TEST_F(AnalyzerDeathTest, FatalErrorsEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The installed handler returns; the fatal error ends the run anyway.
    EXPECT_EXIT(
        {
            CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
            a.Error(true, "stop");
        },
        ::testing::ExitedWithCode(1), "");
    // The true check passes and the false one ends the run, printing its code. The pattern is
    // matched against the child's stderr, which the default handler writes to. In the statement
    // above no CgaMessages object exists, so its handler drops the text and the pattern is empty.
    EXPECT_EXIT(
        {
            CallGraphAnalyzer a(nullptr, nullptr);
            a.InternalCheck(true, 1);
            a.InternalCheck(false, 20110520);
        },
        ::testing::ExitedWithCode(1), "internal error code \\(20110520\\)");
    // A usage error relies on the handler: the default one ends the run.
    EXPECT_EXIT(
        {
            CallGraphAnalyzer a(nullptr, nullptr);
            a.SetForcedFrameSize("-x", "abc");
        },
        ::testing::ExitedWithCode(1), "-x option requires numeric argument\\.");
}

// ---- records ----

class RecordTest : public AnalyzerTest {
protected:
    std::vector<ST_LinkLabel> labels_;
};

TEST_F(RecordTest, NewNodesAndTheirMissingInformation)
{
    ST_LinkLabel f = CgaLabel("f", 0x1000), g = CgaLabel("g", 0x2000);
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    STX_CallNode *nf = a.LabelNode(&f);
    FunctionStackInfo *info = CallGraphAnalyzer::Info(nf);
    ASSERT_NE(nullptr, info);
    // A node made from a label starts with its calls unknown. That alone makes HasMissingInfo
    // true, as the frame size is 0 and not -1.
    EXPECT_EQ(1, info->missingCalls);
    EXPECT_EQ(0, info->frameSize);
    EXPECT_EQ(-1, info->maxStack);
    EXPECT_EQ(-1, info->maxInstances);
    EXPECT_EQ(-1, info->reportNumber);
    EXPECT_EQ(-1, info->dfsIndex);
    EXPECT_EQ(-1, info->lowLink);
    EXPECT_TRUE(HasMissingInfo(nf));
    info->missingCalls = 0;
    EXPECT_FALSE(HasMissingInfo(nf));
    info->frameSize = -1;
    EXPECT_TRUE(HasMissingInfo(nf));
    info->frameSize = 8;
    info->incompleteStack = 1;
    EXPECT_TRUE(HasMissingInfo(nf));
    info->incompleteStack = 0;
    EXPECT_FALSE(HasUserInfo(nf));
    info->userMaxInstances = 1;
    EXPECT_TRUE(HasUserInfo(nf));
    EXPECT_FALSE(IsUnlistedWithStack(nf));
    info->maxStack = 12;
    EXPECT_TRUE(IsUnlistedWithStack(nf));

    // A node made from a name starts out complete, where one made from a label starts with
    // missingCalls set.
    STX_CallNode *type = a.NameNode("__QSORT_CMP_FNC");
    EXPECT_FALSE(CallGraphAnalyzer::Info(type)->missingCalls);
    EXPECT_EQ(0, CallGraphAnalyzer::Info(type)->frameSize);
    EXPECT_FALSE(HasMissingInfo(type));
    // Asking again yields the same node with a new record.
    FunctionStackInfo *old = CallGraphAnalyzer::Info(type);
    // A record pointer taken before a repeated NameNode call is no longer the node's record, so
    // Info has to be called again.
    EXPECT_EQ(type, a.NameNode("__QSORT_CMP_FNC"));
    EXPECT_NE(old, CallGraphAnalyzer::Info(type));

    // Predicates and actions over the graph's node sets.
    STX_CallNode *ng = a.LabelNode(&g);
    STX_CallGraph::add_edge(nf, ng);
    a.nodes.forEach(CgaMarkIncrement);
    EXPECT_EQ(1, ng->mark);
    // select returns a newly allocated set that the caller deletes; the nodes in it stay with the
    // graph.
    STX_CallNodeSet *marked = a.nodes.select<STX_CallGraph::NodeLess>(CgaIsMarked);
    EXPECT_EQ(3u, marked->count);
    delete marked;
    a.nodes.forEach(CgaMarkReset);
    EXPECT_FALSE(CgaIsMarked(ng));
    STX_CallNodeSet *roots = a.nodes.select<STX_CallGraph::NodeLess>(CgaHasNoCallers);
    EXPECT_EQ(2u, roots->count);  // f and the name node
    delete roots;
    STX_CallNodeSet *functions = a.nodes.select<STX_CallGraph::NodeLess>(CgaIsFunctionNode);
    EXPECT_EQ(2u, functions->count);
    delete functions;
    STX_CallNodeSet *all = a.nodes.select<STX_CallGraph::NodeLess>(CgaAny);
    EXPECT_EQ(3u, all->count);
    delete all;
    EXPECT_TRUE(CgaNotYetListed(ng));
    EXPECT_TRUE(CgaHasMissingInfo(ng));
    EXPECT_FALSE(CgaIsRecursive(ng));
}

TEST_F(RecordTest, MergeLevelRanges)
{
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> in;
        // 1 when the low ends come in ascending order; 0 when they do not, and then the list is
        // left as it was.
        int32_t result;
        std::vector<std::pair<uint32_t, uint32_t>> out;
    };
    // In the first list 1-3 and 4-6 join because 4 directly follows 3, while 8-9 stays apart as 7
    // is missing. In the third, 2-3 lies inside 1-10 and must not shrink it, 4-12 stretches it to
    // 12 and 13 to 13. A range ending at 0xFFFFFFFF must absorb 5-6 although its high end plus one
    // wraps to 0. In the last list 3 would adjoin 1-2, but it comes after 5-6, so nothing merges.
    const Case cases[] = {
        {{{1, 3}, {4, 6}, {8, 9}}, 1, {{1, 6}, {8, 9}}},
        {{{5, 5}, {2, 3}}, 0, {{5, 5}, {2, 3}}},
        {{{1, 10}, {2, 3}, {4, 12}, {13, 13}}, 1, {{1, 13}}},
        {{{0, 0xFFFFFFFFu}, {5, 6}}, 1, {{0, 0xFFFFFFFFu}}},
        {{{7, 7}}, 1, {{7, 7}}},
        {{{1, 2}, {5, 6}, {3, 3}}, 0, {{1, 2}, {5, 6}, {3, 3}}},
    };
    for (const Case &c : cases) {
        InterruptLevelRange *head = nullptr, **tail = &head;
        for (auto [lo, hi] : c.in) {
            *tail = new InterruptLevelRange{lo, hi, nullptr};
            tail = &(*tail)->next;
        }
        // The head pointer is passed by value, so merging has to widen the first range in place
        // and keep it; the walk below starts from the same head.
        EXPECT_EQ(c.result, MergeLevelRanges(head));
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (InterruptLevelRange *r = head; r; r = r->next)
            got.emplace_back(r->low, r->high);
        EXPECT_EQ(c.out, got);
        while (head) {
            InterruptLevelRange *n = head->next;
            delete head;
            head = n;
        }
    }
    EXPECT_EQ(1, MergeLevelRanges(nullptr));
}

TEST_F(RecordTest, ClustersTakeTheLargestInstanceBound)
{
    ST_LinkLabel f = CgaLabel("f", 0x1000), g = CgaLabel("g", 0x2000), h = CgaLabel("h", 0x3000);
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    STX_CallNode *nf = a.LabelNode(&f), *ng = a.LabelNode(&g), *nh = a.LabelNode(&h);
    CallGraphAnalyzer::Info(nf)->maxInstances = 2;
    CallGraphAnalyzer::Info(ng)->maxInstances = 5;
    // The constructor adds the first member and links the cluster into the analyzer's list. The
    // analyzer owns it from then on, so nothing here deletes it.
    RecursiveCluster *c1 = new RecursiveCluster(&a, nf, 1);
    c1->AddNode(ng);
    EXPECT_FALSE(c1->unbounded);
    EXPECT_EQ(5, c1->maxInstances);
    EXPECT_EQ(2u, c1->members.count);
    EXPECT_EQ(c1, CallGraphAnalyzer::Info(ng)->cluster);
    EXPECT_EQ(1, CallGraphAnalyzer::Info(ng)->recursive);
    EXPECT_TRUE(c1->IsReachable());
    EXPECT_EQ(-1, c1->maxStack);
    EXPECT_EQ(-1, c1->framesTotal);

    // A label member without a bound makes the cluster unbounded; a name
    // member does not.
    STX_CallNode *t1 = a.NameNode("T1"), *t2 = a.NameNode("T2");
    RecursiveCluster *c2 = new RecursiveCluster(&a, t1, 2);
    c2->AddNode(t2);
    EXPECT_FALSE(c2->unbounded);
    // The bound is -1 although the cluster is not unbounded, so -1 in maxInstances does not by
    // itself mean unbounded.
    EXPECT_EQ(-1, c2->maxInstances);
    // Name nodes only: reachable through a caller outside that is a label.
    EXPECT_FALSE(c2->IsReachable());
    STX_CallGraph::add_edge(t2, t1);
    EXPECT_FALSE(c2->IsReachable());
    STX_CallGraph::add_edge(nh, t2);
    EXPECT_TRUE(c2->IsReachable());
    // h still has the maxInstances of -1 that LabelNode gave it, which makes this cluster
    // unbounded from its first member.
    RecursiveCluster *c3 = new RecursiveCluster(&a, nh, 3);
    EXPECT_TRUE(c3->unbounded);
    EXPECT_EQ(c1, a.clustersHead);
    EXPECT_EQ(c2, c1->next);
    EXPECT_EQ(c3, a.clustersTail);
    EXPECT_EQ(nullptr, c3->next);
}

TEST_F(RecordTest, NodeInTwoClustersStopsTheAnalysis)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ST_LinkLabel f = CgaLabel("f", 0x1000);
    CallGraphAnalyzer a(nullptr, nullptr);
    STX_CallNode *nf = a.LabelNode(&f);
    new RecursiveCluster(&a, nf, 1);
    EXPECT_EXIT(new RecursiveCluster(&a, nf, 2), ::testing::ExitedWithCode(1), "internal error code \\(20110520\\)");
}

TEST_F(RecordTest, AnalyzerFreesWhatItOwns)
{
    // Run under LeakSanitizer: records of removed nodes, entry points with
    // interrupt levels, clusters and report groups all go with the analyzer.
    for (int round = 0; round < 50; ++round) {
        // All eight labels are in place before LabelNode takes the address of the first one: a
        // vector that grew later could move them away from their nodes.
        std::vector<ST_LinkLabel> labels;
        for (uint32_t i = 0; i < 8; ++i)
            labels.push_back(CgaLabel("f", 0x1000 + 16 * i));
        CallGraphAnalyzer *a = new CallGraphAnalyzer(CgaMessages::Handler, nullptr);
        a->options[CGA_OPT_USE_ACTUAL_CALLS] = uint8_t(round & 1);
        std::vector<STX_CallNode *> nodes;
        for (ST_LinkLabel &l : labels)
            nodes.push_back(a->LabelNode(&l));
        for (size_t i = 0; i + 1 < nodes.size(); ++i)
            STX_CallGraph::add_edge(nodes[i], nodes[i + 1]);
        STX_CallNode *table = a->NameNode("__qvxlgtdt__qvxtable_x");
        // The removed node can no longer lead to its record, so the analyzer must have another way
        // to find and free it.
        a->remove_node(table->value);
        EntryPointInfo *entry = new EntryPointInfo();
        entry->interruptLevels[nodes[3]] = new InterruptLevelRange{1, 2, new InterruptLevelRange{4, 4, nullptr}};
        entry->levelHandlers[1] = LevelRun{1, nodes[3]};
        CallGraphAnalyzer::Info(nodes[0])->entryPoint = entry;
        a->entryPoints.insert(nodes[0]);
        a->defaults.interruptLevels[nodes[2]] = new InterruptLevelRange{3, 3, nullptr};
        RecursiveCluster *c = new RecursiveCluster(a, nodes[5], 1);
        c->AddNode(nodes[6]);
        // The array comes from gen_calloc_hook and the names from gen_strdup, while the groups
        // come from new, so the teardown has to release each with its matching call.
        a->units->groups = static_cast<TranslationUnitGroup **>(gen_calloc_hook(1, sizeof(TranslationUnitGroup *)));
        a->units->groups[0] = new TranslationUnitGroup();
        a->units->count = 1;
        a->units->groups[0]->name = gen_strdup("unit.o");
        SourceFileGroup *s = new SourceFileGroup();
        s->name = gen_strdup("unit.c");
        s->nodes.push_back(nodes[1]);
        a->units->groups[0]->groups.push_back(s);
        // byName holds the same pointer that groups already has, so just one of the two may delete
        // it.
        a->units->groups[0]->byName[UTString("unit.c")] = s;
        a->wrapEntries.insert(UTString("malloc"));
        delete a;
    }
}

// Nodes made by name keep their names in the analyzer: the names must
// outlive the nodes, which the graph orders (and compares) as they go.
// Run under AddressSanitizer: a validator replaced by a second program load
// deletes its analyzer this way.
TEST_F(RecordTest, NodesMadeByNameGoBeforeTheirNames)
{
    auto *a = new CallGraphAnalyzer(CgaMessages::Handler, nullptr);
    for (const char *name : {"ext_b", "ext_a", "ext_c", "<<address_taken>>"})
        a->NameNode(a->KeepName(name));
    ASSERT_EQ(a->nodes.count, 4u);
    delete a;
}

}  // namespace
