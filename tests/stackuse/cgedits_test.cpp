// The user's corrections over small hand-made call graphs: added and deleted
// calls, frame sizes and extra stack, instance bounds, interrupt levels,
// entry points with limits and depths, and the start-up chain.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "target/records/gadr.h"
#include "utility/ut_stringlist.h"

namespace {

// The tests share one analyzer, a, from the base fixture and check two things after each edit: the
// changed graph or node info, and the exact messages in the order they were issued. Requests are
// passed as lists of text.
class Edits : public CgaGraphTest {
protected:
    static StringList List(std::initializer_list<const char *> texts)
    {
        StringList l;
        for (const char *t : texts)
            l.pushBackCStr(t);
        return l;
    }
    // Writes a handler's ranges in list order, such as "[1-3][7-7]", so that one comparison checks
    // both the values and the sorting. A handler without ranges gives an empty string.
    static std::string Levels(EntryPointInfo &e, STX_CallNode *n)
    {
        std::string s;
        auto *entry = e.interruptLevels.findOrNull(n);
        for (InterruptLevelRange *r = entry ? entry->value : nullptr; r; r = r->next)
            s += "[" + std::to_string(r->low) + "-" + std::to_string(r->high) + "]";
        return s;
    }
};

TEST_F(Edits, AddCallsLeafAndUnknownCallee)
{
    STX_CallNode *f = Node("f"), *g = Node("g"), *h = Node("h");
    Info(f)->missingCalls = 1;
    Info(f)->incompleteCalls = 1;
    // A lone __leaf__ states that the function calls nothing. It adds no edge, but it clears the
    // missing and incomplete marks and sets userCalls, as a real correction would.
    StringList leaf = List({"f:__leaf__"});
    a.AddCalls(&leaf, false);
    EXPECT_TRUE(f->successors.empty());
    EXPECT_EQ(0, Info(f)->missingCalls);
    EXPECT_EQ(0, Info(f)->incompleteCalls);
    EXPECT_EQ(1, Info(f)->userCalls);
    EXPECT_EQ(0u, a.errorCount);

    // Next to another callee __leaf__ loses its special meaning and is looked up as a function,
    // which fails. The rest of the request still takes effect, as f gets its call to g, and later
    // requests are processed too.
    StringList two = List({"f:__leaf__,g", "h:g,f", "lonely"});
    a.AddCalls(&two, false);
    EXPECT_TRUE(f->hasSuccessor(g));
    EXPECT_TRUE(h->hasSuccessor(g));
    EXPECT_TRUE(h->hasSuccessor(f));
    EXPECT_EQ((std::vector<std::string>{"could not locate specified callee - \"__leaf__\".",
                                        "badly formed \"add call\" request - lonely."}),
              Texts());
    EXPECT_EQ(2u, a.errorCount);

    // Quietly, an unknown caller is skipped without a word.
    messages.all.clear();
    // The second argument of AddCalls is the quiet flag.
    StringList unknown = List({"nobody:f"});
    a.AddCalls(&unknown, true);
    EXPECT_TRUE(messages.all.empty());
}

TEST_F(Edits, DeleteCalls)
{
    STX_CallNode *f = Node("f"), *g = Node("g"), *h = Node("h"), *t = Node("t");
    STX_CallGraph::add_edge(f, t);
    STX_CallGraph::add_edge(g, t);
    STX_CallGraph::add_edge(h, t);
    STX_CallGraph::add_edge(f, g);
    // The order is the reverse of an added call: the callee comes first, then the callers that
    // lose their call to it. Only the callers named here are marked with userCalls, so h stays
    // unmarked.
    StringList some = List({"t:f,g"});
    a.DeleteCalls(&some, false);
    EXPECT_FALSE(f->hasSuccessor(t));
    EXPECT_FALSE(g->hasSuccessor(t));
    EXPECT_TRUE(h->hasSuccessor(t));
    EXPECT_TRUE(f->hasSuccessor(g));
    EXPECT_EQ(1, Info(f)->userCalls);
    EXPECT_EQ(1, Info(g)->userCalls);
    EXPECT_EQ(0, Info(h)->userCalls);

    // The call is put back so that the next request has two callers to remove, f and h.
    STX_CallGraph::add_edge(f, t);
    // A callee without a caller list loses all its incoming calls. Its callers' other calls stay,
    // and this form does not set userCalls on them, as h shows.
    StringList all = List({"t"});
    a.DeleteCalls(&all, false);
    EXPECT_TRUE(t->predecessors.empty());
    EXPECT_TRUE(f->hasSuccessor(g));
    EXPECT_EQ(0, Info(h)->userCalls);

    // Only separators are left here, so there is no callee name to look up.
    StringList bad = List({":,"});
    a.DeleteCalls(&bad, false);
    EXPECT_EQ("badly formed \"delete call\" request - :,.", messages.last());
}

TEST_F(Edits, StackValues)
{
    STX_CallNode *f = Node("f", 100), *u = Node("u", -1), *z = Node("z", 40);
    Info(f)->incompleteStack = 1;
    StringList extra = List({"f=16", "u=8"});
    // With true as the second argument the value is added to the frame, 100 + 16 = 116; with
    // false, as further down, it replaces the frame. Either way f's stack no longer counts as
    // incomplete.
    a.SetStackValues(&extra, true, false);
    EXPECT_EQ(116, Info(f)->frameSize);
    EXPECT_EQ(0, Info(f)->incompleteStack);
    EXPECT_EQ(1, Info(f)->userStack);
    // Adding to an unknown frame would turn -1 into a believable 7, so the frame stays unknown and
    // a message is issued. The node is still marked as touched by the user.
    EXPECT_EQ(-1, Info(u)->frameSize);
    EXPECT_EQ(1, Info(u)->userStack);
    EXPECT_EQ("extra stack specified for node with unknown maxstack - \"u\".", messages.last());

    messages.all.clear();
    // One bad request does not stop the others: the last one sets f to 32 after four failures.
    // Zero is a valid frame, and values may be written in hexadecimal.
    StringList max = List({"z=0", "f=x", "f=-4", "f", "g=4", "f=0x20"});
    a.SetStackValues(&max, false, false);
    EXPECT_EQ(0, Info(z)->frameSize);
    EXPECT_EQ(0x20, Info(f)->frameSize);
    EXPECT_EQ((std::vector<std::string>{"could not parse specified maxstack value - \"x\".",
                                        "specified maxstack value \"-4\" is out of range.",
                                        "could not parse maxstack specification - \"f\".",
                                        "could not locate specified function - \"g\"."}),
              Texts());

    // An addition that would leave the signed range is refused.
    Info(z)->frameSize = INT64_MAX - 4;
    // Only 4 is left below the limit, so adding 8 is refused and the frame keeps its old value.
    StringList huge = List({"z=8"});
    a.SetStackValues(&huge, true, false);
    EXPECT_EQ(INT64_MAX - 4, Info(z)->frameSize);
    EXPECT_EQ("overflow would result from extra stack specification - \"z=8\".", messages.last());
}

TEST_F(Edits, MaxInstances)
{
    STX_CallNode *f = Node("f");
    StringList reqs = List({"f=3", "f=-1", "f=abc"});
    a.SetMaxInstances(&reqs, false);
    // The two bad requests that follow "f=3" are reported and leave the 3 in place.
    EXPECT_EQ(3, Info(f)->maxInstances);
    EXPECT_EQ(1, Info(f)->userMaxInstances);
    EXPECT_EQ(1, Info(f)->keepMaxInstances);
    EXPECT_EQ((std::vector<std::string>{"ignoring negative max instance value - \"-1\".",
                                        "could not parse specified max instance - \"abc\"."}),
              Texts());
    a.options[CGA_OPT_LOWER_COMMAND_LINE_MAX_INSTANCES] = 1;
    StringList again = List({"f=0"});
    a.SetMaxInstances(&again, false);
    EXPECT_EQ(0, Info(f)->maxInstances);
    // A bound given by the user is normally fixed through keepMaxInstances. With this option on, a
    // new request clears the mark, so the bound may be lowered later. Zero is accepted as a bound.
    EXPECT_EQ(0, Info(f)->keepMaxInstances);
}

TEST_F(Edits, InterruptLevels)
{
    STX_CallNode *isr = Node("isr"), *other = Node("other");
    EntryPointInfo e;
    // Levels may be single, a low-high range or a list with commas, in decimal or hexadecimal.
    // Text after a complete number is ignored, so "1-5q" reads as 1-5, but a range without its
    // high end is an error.
    StringList reqs = List({"isr:7", "isr:1-3", "isr:2", "isr:5-2", "isr:x", "isr:4-", "other:1-5q,0x10",
                            "missing:1", "isr"});
    a.SetInterruptLevels(&e, &reqs);
    // Ranges are kept sorted by their low end, whatever the order of the requests. Overlapping
    // ranges are not merged, so 2-2 stays beside 1-3.
    EXPECT_EQ("[1-3][2-2][7-7]", Levels(e, isr));
    EXPECT_EQ("[1-5][16-16]", Levels(e, other));
    EXPECT_EQ((std::vector<std::string>{"interrupt range [5-2] does not range from [low-high].",
                                        "could not parse interrupt level - \"x\".",
                                        "could not parse interrupt level - \"4-\".",
                                        "could not locate specified function - \"missing\" - in call graph.",
                                        "badly formed \"interrupt level\" specification - \"isr\"."}),
              Texts());
    // A new range goes before existing ones of the same low.
    StringList same = List({"isr:1-9"});
    a.SetInterruptLevels(&e, &same);
    EXPECT_EQ("[1-9][1-3][2-2][7-7]", Levels(e, isr));
}

TEST_F(Edits, ScopedNamesStayWholeUnlessOptionSixty)
{
    STX_CallNode *f = Node("A::f"), *g = Node("B::g");
    // A double colon belongs to the name, so only the single colon in the middle separates caller
    // from callee.
    StringList req = List({"A::f:B::g"});
    a.AddCalls(&req, false);
    EXPECT_TRUE(f->hasSuccessor(g));
    EXPECT_EQ(0u, a.errorCount);

    StringList words;
    a.options[CGA_OPT_NO_TOOLS_39253_FIX] = 1;
    // With the option on, each colon separates, and the empty pieces between double colons are
    // dropped, which leaves four words.
    a.SplitRequest(":", "A::f:B::g", &words);
    std::string joined;
    for (StringListNode *w = words.head(); w; w = w->next)
        joined += std::string(w->value.c_str()) + "|";
    EXPECT_EQ("A|f|B|g|", joined);
}

TEST_F(Edits, EntryPointsAndOptions)
{
    STX_CallNode *start = Node("_start"), *mainNode = Node("main"), *isr = Node("isr");
    StringList names = List({"_start"});
    // The list names only _start, yet main becomes an entry point as well, hence the count of 2.
    a.SetEntryPoints(&names, true);
    ASSERT_NE(nullptr, Info(start)->entryPoint);
    ASSERT_NE(nullptr, Info(mainNode)->entryPoint);
    EXPECT_EQ(2u, a.entryPoints.count);

    // The first word names the entry point the options apply to, and a null pointer ends the
    // array. Option names match in either case, as -Stack_Limit shows.
    const char *argv[] = {"_start", "-Stack_Limit", "0x400", "-interrupt_depth", "none", "-interrupt_level",
                          "isr:3",  "-bogus",       nullptr};
    a.ApplyEntryOptions(argv);
    EntryPointInfo *e = Info(start)->entryPoint;
    EXPECT_EQ(1, e->hasStackLimit);
    EXPECT_EQ(0x400u, e->stackLimit);
    EXPECT_EQ(1, e->depthGiven);
    EXPECT_EQ(1, e->depthUnlimited);
    EXPECT_EQ("[3-3]", Levels(*e, isr));
    // An unknown option is reported as a usage message, and the options before it keep their
    // effect.
    EXPECT_EQ("-bogus option not allowed in entry point options list.\n", messages.last());
    EXPECT_EQ(CGA_MSG_USAGE, messages.last_flags());

    EntryPointInfo d;
    // MAX and none are two spellings of an unlimited depth and must leave the same state behind.
    a.SetInterruptDepth(&d, "-interrupt_depth", "MAX");
    EntryPointInfo n;
    a.SetInterruptDepth(&n, "-interrupt_depth", "none");
    EXPECT_EQ(d.depthUnlimited, n.depthUnlimited);
    EXPECT_EQ(d.depthGiven, n.depthGiven);
    // A number replaces the unlimited setting and has to clear its flag, or the flag would still
    // be there beside the new depth.
    a.SetInterruptDepth(&d, "-interrupt_depth", "2");
    EXPECT_EQ(2, d.interruptDepth);
    EXPECT_EQ(0, d.depthUnlimited);
    a.SetInterruptDepth(&d, "-interrupt_depth", "deep");
    EXPECT_EQ("-interrupt_depth option requires numeric argument.\n", messages.last());

    a.SetStackLimit(&d, "-stack_limit", "abc");
    EXPECT_EQ("-stack_limit abc option requires numeric argument.\n", messages.last());
    a.SetStackLimit(&d, "-stack_limit", nullptr);
    EXPECT_EQ("-stack_limit option requires numeric argument.\n", messages.last());
    // A value that is not a number or is absent must not leave a limit behind. A limit of 0 is
    // valid, as the next call shows, so hasStackLimit and not the value tells whether one was
    // given.
    EXPECT_EQ(0, d.hasStackLimit);
    a.SetStackLimit(&d, "-stack_limit", "0");
    EXPECT_EQ(1, d.hasStackLimit);

    // An option whose value is missing ends the list.
    const char *cut[] = {"main", "-stack_limit", nullptr};
    a.ApplyEntryOptions(cut);
    EXPECT_EQ("-stack_limit option requires numeric argument.\n", messages.last());
}

TEST_F(Edits, InterruptEntry)
{
    STX_CallNode *one = Node("one");
    Node("two");
    StringList names = List({"one", "two"});
    a.SetInterruptEntry(&names);
    // The first name wins. Node "two" exists in the graph, so the message is about the number of
    // names and not about a failed lookup.
    EXPECT_EQ(one, a.interruptEntry);
    EXPECT_EQ("multiple interrupt entry points not supported", messages.last());
}

TEST_F(Edits, StartupChain)
{
    STX_CallNode *start = Node("_start"), *crt0 = Node("__qvx_ind_crt0"), *crt1 = Node("__qvx_ind_crt1"),
                 *mainNode = Node("main");
    // The graph has _start to crt0 and crt1 to main, with nothing between crt0 and crt1. Without
    // that call main could not be reached from _start.
    STX_CallGraph::add_edge(start, crt0);
    STX_CallGraph::add_edge(crt1, mainNode);
    Info(crt0)->missingCalls = 1;
    a.LinkStartupChain();
    EXPECT_TRUE(crt0->hasSuccessor(crt1));
    // The added call accounts for what was missing in crt0, so its mark is cleared as well.
    EXPECT_EQ(0, Info(crt0)->missingCalls);
}

using EditsDeathTest = Edits;

// The alias reuses the fixture under a name ending in DeathTest, which GoogleTest runs before the
// other tests.
TEST_F(EditsDeathTest, UnknownEntryPointIsFatal)
{
    Node("f");
    // A bad name elsewhere only gives a message, but an entry point that is not in the graph ends
    // the process with status 1.
    StringList names = List({"x"});
    EXPECT_EXIT(a.SetEntryPoints(&names, false), ::testing::ExitedWithCode(1), "");
}

}  // namespace
