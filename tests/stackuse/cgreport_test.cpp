// Report text over small hand-made graphs: boxed headings and value lines
// at their column limits, contents lines, the start time of rebuilds, the
// summary of an unknown entry point, problems numbering, coded lines, stack
// columns, worst call stacks through clusters and veneers, back references
// in call trees, interrupt levels, and the report file's section order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/gensort.h"
#include "cga_testkit.h"
#include "stackuse/cganalyzer.h"
#include "target/records/gadr.h"
#include "utility/ut_stringlist.h"

namespace {

using Report = CgaGraphTest;

// The 79-dash line printed above and below a boxed heading. The expected column counts of the box
// tests, and the padding in Boxed(), are worked out against this width.
const std::string RULE(79, '-');

// Each pair of lengths sits on either side of a limit, so an off-by-one change in a width breaks
// exactly one of the two expectations.
TEST_F(Report, BoxedHeadingsAndValueLines)
{
    // A title of 73 is the longest that still gets a closing bar: 3 columns for the left bar and
    // its spaces, 73 for the title and 3 for the right side make 79. At 74 the bar and the padding
    // are dropped, but the title is not cut.
    const std::string t73(73, 'a'), t74(74, 'b');
    a.PrintBoxedHeading(t73.c_str());
    // Text() hands back what was printed since the previous call and empties the store, so each
    // expectation here covers only the print calls directly before it.
    std::string boxed = Text();
    EXPECT_EQ(RULE + "\n|  " + t73 + "  |\n" + RULE + "\n\n", boxed);
    // The rule takes indexes 0 to 78 and its newline 79, so the title line starts at 80. The
    // distance from there to the next newline is the length of that line.
    EXPECT_EQ(79u, boxed.find('\n', 80) - 80);
    a.PrintBoxedHeading(t74.c_str());
    EXPECT_EQ(RULE + "\n|  " + t74 + "\n" + RULE + "\n\n", Text());
    // A null title prints nothing at all, not even an empty box.
    a.PrintBoxedHeading(nullptr);
    EXPECT_EQ("", Text());

    // The value starts after column 71: a label field of 64 plus 7 spaces. A label of exactly 64
    // still shares the line with its value; one of 65 gets a line of its own and the value follows
    // on the next line after 71 spaces.
    const std::string l64(64, 'x'), l65(65, 'y');
    a.PrintValueLine(12, "%s", l64.c_str());
    EXPECT_EQ(l64 + "       12\n", Text());
    a.PrintValueLine(7, "%s", l65.c_str());
    EXPECT_EQ(l65 + "\n" + std::string(71, ' ') + "7\n", Text());

    int32_t counter = 5;
    // The section is numbered with the counter's old value, and the counter is then advanced, so 5
    // is printed and 6 is left for the next section.
    a.BeginSection(&counter, "Title %s", "here");
    EXPECT_EQ(6, counter);
    ASSERT_GE(messages.all.size(), 2u);
    // One call sends the title twice. The first message carries no section flag and becomes the
    // contents line; the second is flagged as section text. The report file relies on that flag to
    // put the two in different places.
    EXPECT_EQ("5. Title here\n\n", messages.all[0].text);
    EXPECT_EQ(0u, messages.all[0].flags & CGA_MSG_IN_SECTION);
    EXPECT_EQ(uint32_t(CGA_MSG_IN_SECTION), messages.all[1].flags & CGA_MSG_IN_SECTION);
    // The section state is not left switched on. A caller that wants the following body text
    // inside the section has to set inSection itself, as the report file test does.
    EXPECT_EQ(0, a.inSection);
}

TEST_F(Report, StartTimeOfRebuildsAndTextBlocks)
{
    const char *oldTz = getenv("TZ");
    // The value is copied before TZ is changed, because setenv may invalidate the string that
    // getenv returned. Afterwards oldTz serves only to tell a variable that was unset from one
    // that was set to an empty string.
    std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    // With this variable set the start time is the epoch instead of the current time. The expected
    // text is in local time, which is why TZ is pinned to UTC as well.
    setenv("QVX_REBUILD", "1", 1);
    a.PrintStartTime();
    EXPECT_EQ("Thu Jan  1 00:00:00 1970\n\n", Text());
    unsetenv("QVX_REBUILD");
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");

    // Ten words of 6 characters and twenty of 7, spaces included, give 200 characters, enough to
    // force the block to wrap.
    std::string words;
    for (int i = 0; i < 30; ++i)
        words += "word" + std::to_string(i) + " ";
    a.PrintTextBlock("Original Command Line", words.c_str());
    std::string block = Text();
    EXPECT_EQ(0u, block.find("Original Command Line:\n\n"));
    // A wrapped line ends in a backslash and the next one is indented by three spaces, with the
    // break falling between words. The exact column of the break is left open here.
    EXPECT_NE(std::string::npos, block.find(" \\\n   word"));
    EXPECT_EQ("\n\n", block.substr(block.size() - 2));
}

TEST_F(Report, SummaryOfUnknownEntryPointUnderNoAssumptions)
{
    a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
    STX_CallNode *s = Fn("start", 16);
    EntryPointInfo *e = NamedEntry(s);
    // The result is written straight into the entry point instead of being computed; -1 stands for
    // an unknown total.
    e->totalStack = -1;
    e->hasStackLimit = 1;
    e->stackLimit = 4096;
    a.PrintExecutiveSummary(true);
    const std::string text = Text();
    // An unknown total can't be shown to fit, so with a limit present it is reported as exceeded,
    // although no number is above 4096.
    EXPECT_NE(std::string::npos, text.find("Entry point: start\nStack usage: unknown\nStack limit: 4096\n"
                                           "ERROR: STACK LIMIT EXCEEDED\n\nSee \"Stack Usage For Entry Point: "
                                           "start\" below for more information.\n\n"))
        << text;
}

TEST_F(Report, ProblemsAreNumberedInOrder)
{
    a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
    // The numbers in the list are a running count, not bit positions: bit 0x80 comes out as item 1
    // and bit 0x02 as item 2.
    a.problems = 0x80 | 0x02;
    a.PrintProblems(false);
    const std::string text = Text();
    EXPECT_EQ(0u, text.find("1.  Support for this target is deprecated"));
    EXPECT_NE(std::string::npos, text.find("\n2.  dremix detected use of the -wrap linker option."));

    // Bit 0x08 produces no numbered item in this setup, so the introduction asked for by the true
    // argument is all that is printed.
    a.problems = 0x08;
    a.PrintProblems(true);
    EXPECT_EQ("This section describes miscellaneous problems that were detected by dremix.\n"
              "See \"The Miscellaneous Problems Report Section\" in the dremix documentation\n"
              "for more information.\n\n",
              Text());
}

// Function pointer types are nodes of their own in the graph. An edge from the type to a function
// means the function was assigned to it; an edge from a function to the type means calls are made
// through it. A mismatch is a type with assigned functions but no caller.
TEST_F(Report, StrongPointerMismatch)
{
    a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
    STX_CallNode *m = Fn("main", 8), *qsort = Fn("qsort", 8), *cmp = Fn("cmp", 8);
    STX_CallNode *sig = Fn("signal", 8), *raise = Fn("raise", 8), *handler = Fn("handler", 8);
    // NameNode gives a node without a stack size, unlike Fn. The check recognises these two types
    // by their names, so the spelling has to stay exact.
    STX_CallNode *qtype = a.NameNode("__QSORT_CMP_FNC"), *stype = a.NameNode("__SIG_HANDLER");
    Call(m, qsort);
    Call(m, sig);
    Call(m, raise);
    // cmp is assigned to the type, but qsort never calls through it.
    Call(qtype, cmp);
    // A handler both assigned and called through raise is fine.
    Call(stype, handler);
    Call(raise, stype);
    a.ComputeStackUsage();
    // ComputeStackUsage already runs the check and records the result as bit 0x40. The explicit
    // call below repeats it to get at the printed rows.
    EXPECT_EQ(0x40u, a.problems & 0x40);
    // Drops whatever the computation printed, so that the next Text() holds the rows of the check
    // alone.
    messages.all.clear();
    EXPECT_TRUE(a.CheckStrongPointerPrototypes(true));
    EXPECT_EQ("function:    qsort   strong fptr type: __QSORT_CMP_FNC\n", Text());

    // The signal row is reported only for a handler type nothing calls.
    STX_CallGraph::remove_edge(raise, stype);
    // The qsort mismatch is still present and would be printed as well, so this expectation
    // searches for the signal row instead of comparing the whole text.
    EXPECT_TRUE(a.CheckStrongPointerPrototypes(true));
    EXPECT_NE(std::string::npos, Text().find("function:   signal   strong fptr type: __SIG_HANDLER\n"));
}

TEST_F(Report, CodedLinesAndStackColumns)
{
    a.PrintCodedLine("f", "MC MS ", 9, 3);
    // The name field is 67 columns wide and includes the indent: 3 for the indent, 1 for the name
    // and 63 spaces. The codes are printed as passed, trailing blanks included.
    EXPECT_EQ("   f" + std::string(63, ' ') + " - MC MS \n", Text());
    // A name of 70 does not fit in the 67 columns, so it takes a line of its own and the codes
    // follow on the next line at their usual column.
    const std::string longName(70, 'n');
    a.PrintCodedLine(longName.c_str(), "UC       ", 9, 0);
    EXPECT_EQ(longName + "\n" + std::string(67, ' ') + " - UC       \n", Text());

    a.PrintStackTableHeader();
    EXPECT_EQ("Individual       Total      Function\n----------       -----      --------\n", Text());
    STX_CallNode *u = Fn("u", -1);
    // The maximum is given a known value on purpose: when a function's own frame is unknown (-1),
    // the total is shown as unknown too, and the 40 must not appear.
    Info(u)->maxStack = 40;
    a.PrintStackLine(u);
    EXPECT_EQ(" <unknown>   <unknown>      u\n", Text());
    STX_CallNode *r = Fn("r", 24);
    Info(r)->maxStack = 64;
    Info(r)->recursive = 1;
    a.PrintStackLine(r);
    EXPECT_EQ("        24          64      r <recursive>\n", Text());

    // The width covers the brackets: 9 spaces and the 5 characters of [1-3] make 14, as do 11
    // spaces and [5]. A range with equal ends is printed as one number.
    a.PrintLevels(1, 3, 14);
    a.PrintLevels(5, 5, 14);
    EXPECT_EQ("         [1-3]           [5]", Text());
}

// Worked sum: one round of the cluster costs 16 + 8 = 24, and 3 instances make 72. Adding out
// gives 72 + 40 = 112, and X on top gives 4 + 112 = 116. The cluster is printed as one row, with
// its members' frames folded into the 72.
TEST_F(Report, WorstCallStackThroughClusterAndVeneer)
{
    a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
    STX_CallNode *x = Fn("X", 4), *fa = Fn("A", 16), *fb = Fn("B", 8), *out = Fn("out", 40);
    Call(x, fa);
    Call(fa, fb);
    Call(fb, fa);
    Call(fb, out);
    // The bound is put on the node directly, not through SetMaxInstances, so the cluster listing
    // below shows MI=3 without the U that marks values given by the user.
    Info(fa)->maxInstances = 3;
    Info(fa)->keepMaxInstances = 1;
    a.ComputeStackUsage();
    messages.all.clear();
    a.PrintWorstCallStack(x);
    EXPECT_EQ("Individual       Total      Function\n"
              "----------       -----      --------\n"
              "         4         116      X\n"
              "        72         112      << Recursive Cluster #0, entered through A >>\n"
              "        40          40      out\n\n",
              Text());
    RecursiveCluster *c = Info(fa)->cluster;
    // Printing the worst stack has a side effect: it marks each cluster it passes through as
    // referenced and records the entry node. PrintRecursiveClusters(false) depends on these marks,
    // so the stacks have to be printed before it.
    EXPECT_EQ(1, c->referenced);
    EXPECT_EQ(fa, c->enteredThrough);

    a.PrintCluster(c);
    EXPECT_EQ("Recursive Cluster #0 (2 nodes):\n"
              "000 A                                                               (MI=3)\n"
              "001 . B                                                             (MI=3)\n"
              "002 . . A                                                           [RPT: 000]\n\n",
              Text());
}

TEST_F(Report, StackEndingInVeneer)
{
    STX_CallNode *v = Fn("v", 16), *leaf = Fn("leaf", 4);
    // The veneer and the callee compete for the space below v; they are not added up. The veneer's
    // 8 beats the leaf's 4, so the total is 16 + 8 = 24 and the stack ends in the veneer row, with
    // leaf not listed.
    Info(v)->veneerStack = 8;
    Call(v, leaf);
    a.ComputeStackUsage();
    messages.all.clear();
    a.PrintWorstCallStack(v);
    const std::string text = Text();
    EXPECT_NE(std::string::npos, text.find("        16          24      v\n"
                                           "         8           8      <veneer>\n\n"))
        << text;
}

// The function g is reachable twice, through f and directly from top. The expected order is 000
// top, 001 f, 002 g, 003 zero, then 004 for the second visit to g, which refers back to 002 and
// does not expand zero again.
TEST_F(Report, CallTreesReferBackAndHideZeroBranches)
{
    STX_CallNode *top = Fn("top", 8), *f = Fn("f", 8), *g = Fn("g", 8), *z = Fn("zero", 0);
    Call(top, f);
    Call(top, g);
    Call(f, g);
    Call(g, z);
    a.ComputeStackUsage();
    messages.all.clear();
    STX_CallNodeSet roots;
    roots.insert(top);
    // allNodes() returns a new set that the caller owns, hence the unique_ptr. It is kept for both
    // resets.
    std::unique_ptr<STX_CallNodeSet> all(a.allNodes());
    a.ResetReportNumbers(*all);
    a.PrintCallTrees(0, roots);
    std::string text = Text();
    EXPECT_NE(std::string::npos, text.find("003 . . . zero"));
    EXPECT_NE(std::string::npos, text.find("004 . g" + std::string(59, ' ') + "  [RPT: 002]\n")) << text;

    a.options[CGA_OPT_HIDE_ZERO_STACK_BRANCHES] = 1;
    // The numbers from the first listing have to be cleared, as back references are made from
    // them. Otherwise the second listing would start from nodes that already count as printed.
    a.ResetReportNumbers(*all);
    a.PrintCallTrees(0, roots);
    text = Text();
    // A branch whose stack is zero disappears completely under this option, rather than being
    // printed without children.
    EXPECT_EQ(std::string::npos, text.find("zero"));
}

TEST_F(Report, WorstInterruptStackJoinsLevels)
{
    STX_CallNode *s = Fn("start", 16), *h = Fn("H", 32), *g = Fn("G", 8), *entry = Fn("irq_entry", 4);
    EntryPointInfo *e = NamedEntry(s);
    StringList levels;
    levels.pushBackCStr("H:1-3");
    levels.pushBackCStr("G:5");
    a.SetInterruptLevels(e, &levels);
    e->depthGiven = 1;
    // With unlimited nesting, one interrupt is assumed to be active on each level that has a
    // handler: levels 1, 2, 3 and 5 here.
    e->depthUnlimited = 1;
    a.interruptEntry = entry;
    a.ComputeStackUsage();
    messages.all.clear();
    // The frame of the interrupt entry function is paid again on each level. H costs 32 + 4 = 36
    // on three levels, 108 in all; G costs 8 + 4 = 12 on one level; together 120.
    ASSERT_EQ(3 * (32 + 4) + (8 + 4), e->worstInterruptStack);
    a.PrintWorstInterruptStack(s);
    // The Total column belongs to its row, being the cost per level times the number of levels in
    // the range. It is not a running sum: 108 and 12 add up to the 120 above the table.
    EXPECT_EQ("Max nesting depth:      none\n"
              "Max bytes used:         120\n"
              "Interrupt Entry Point:  \"irq_entry\"\n"
              "Interrupt Entry Stack:  4\n\n"
              "    Priorities   Stack/Level     Total   Interrupt Function\n"
              "    ----------   -----------     -----   ------------------\n"
              "         [1-3]            36       108   H\n"
              "           [5]            12        12   G\n\n\n",
              Text());
    // Printing the table leaves the listed handlers marked.
    EXPECT_EQ(1, h->mark);
    EXPECT_EQ(1, g->mark);
}

// A range may name every level there is: it costs one entry per run of
// levels, not one per level, and the report and sums stay exact.
TEST_F(CgaMode32Test, RangesOfEveryLevelAreCountedWhole)
{
    struct Case {
        int32_t depth;  // -2: unlimited
        int64_t worst;
        std::string rows;
    };
    // The number of 32-bit levels, 2 to the power of 32. It needs a 64-bit type, as do the sums
    // made from it.
    const int64_t every = 4294967296LL;
    // H and G overlap on levels 5 to 9, where H wins with 36 against 12, so G keeps only levels 0
    // to 4. In the unlimited case H's total is 4294967291 * 36 = 154618822476. That has 12 digits
    // in a 10-column field, so it touches the 36 before it: the row holds two numbers, not one.
    // With a limited depth, the lowest levels of H's run are taken: depth 3 gives 5 to 7.
    const Case cases[] = {
        {-2, (every - 5) * 36 + 5 * 12,
         "         [0-4]            12        60   G\n"
         // Levels print as the signed numbers they are written as.
         "        [5--1]            36154618822476   H\n"},
        {3, 3 * 36, "         [5-7]            36       108   H\n"},
        {7, 7 * 36, "        [5-11]            36       252   H\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        // A new graph for each case, because the nodes, the levels and the computed results would
        // otherwise carry over from the case before.
        CgaGraph g({CGA_OPT_USE_ACTUAL_CALLS});
        STX_CallNode *s = g.Fn("start", 16), *entry = g.Fn("irq_entry", 4);
        g.Fn("H", 32);
        g.Fn("G", 8);
        EntryPointInfo *e = g.NamedEntry(s);
        StringList levels;
        levels.pushBackCStr("H:5-4294967295");
        levels.pushBackCStr("G:0-9");
        g.a.SetInterruptLevels(e, &levels);
        e->depthGiven = 1;
        if (c.depth == -2)
            e->depthUnlimited = 1;
        else
            e->interruptDepth = c.depth;
        g.a.interruptEntry = entry;
        g.a.ComputeStackUsage();
        g.messages.all.clear();
        ASSERT_EQ(c.worst, e->worstInterruptStack);
        g.a.PrintWorstInterruptStack(s);
        const std::string text = g.Text();
        // The lines above the table differ with the depth, so the comparison starts right after
        // the rule under the column titles and runs to the end of the text.
        const std::string head = "    ----------   -----------     -----   ------------------\n";
        const size_t at = text.find(head);
        ASSERT_NE(std::string::npos, at) << text;
        EXPECT_EQ(c.rows + "\n\n", text.substr(at + head.size()));
    }
}

// The calls below mix summary, contents and body text. The file must first hold all text printed
// outside a section, in call order, and then all section text: the contents line of Two comes
// before the body of One, although it was printed later.
TEST_F(Report, ReportFileWritesSectionsLast)
{
    CallGraphAnalyzer r(CgaReportFile::Handler, nullptr);
    const std::string text = CgaReportText(r, [&](FILE **) {
        r.reportMode = 1;
        int32_t counter = 1;
        r.Print("summary\n");
        r.BeginSection(&counter, "One");
        // BeginSection sends only its own heading to the section part. Without this flag the body
        // line would land among the contents lines.
        r.inSection = 1;
        r.Print("body one\n");
        r.inSection = 0;
        r.BeginSection(&counter, "Two");
        r.Flush();
        r.reportMode = 0;
    });
    EXPECT_EQ("summary\n1. One\n\n2. Two\n\n" + RULE + "\n|  1. One" + std::string(69, ' ') + "|\n" + RULE +
                  "\n\nbody one\n" + RULE + "\n|  2. Two" + std::string(69, ' ') + "|\n" + RULE + "\n\n",
              text);
}

}  // namespace

namespace {

// A small program: start -> main -> {f, g}, f -> f (bounded to 4), with the
// report written through the report-file handler.
class Writer : public Report {
protected:
    // Only sets up the graph and the options; each test calls ComputeStackUsage itself, after its
    // own changes. Expected totals: fact 24 * 4 = 96, main 32 + 96 = 128, start 16 + 128 = 144.
    // The call to g costs only 8 and loses to fact.
    void Build()
    {
        a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
        a.options[CGA_OPT_USE_RECURSIVE_CLUSTERS] = 1;
        start = Fn("start", 16);
        STX_CallNode *m = Fn("main", 32), *f = Fn("fact", 24), *g = Fn("g", 8);
        Call(start, m);
        Call(m, f);
        Call(m, g);
        Call(f, f);
        StringList bound;
        bound.pushBackCStr("fact=4");
        a.SetMaxInstances(&bound, false);
        // NamedEntry makes start an entry point and attaches the record to the node, so the next
        // line can reach the same record through Info(start).
        NamedEntry(start)->hasStackLimit = 1;
        Info(start)->entryPoint->stackLimit = 1024;
    }
    // Writes a complete report and returns its text. The string "ostrix -x" is the command line
    // that turns up in the last section of the whole report. The graph must have been computed
    // before.
    std::string Write(bool onlyOnProblems = false)
    {
        return CgaReportText(a, [&](FILE **f) {
            a.WriteReport("r.txt", f, onlyOnProblems, true, false, true, false, true, false, nullptr, "ostrix -x",
                          nullptr, nullptr);
        });
    }
    STX_CallNode *start = nullptr;
};

TEST_F(Writer, WholeReportInOrder)
{
    setenv("QVX_REBUILD", "1", 1);
    Build();
    a.ComputeStackUsage();
    const std::string text = Write();
    // Removed again at once, so that tests running later in the same process are not affected.
    unsetenv("QVX_REBUILD");
    const size_t summary = text.find("|  Executive Summary");
    const size_t contents = text.find("|  Table of Contents");
    // Sections are numbered in the order they are begun, so adding, dropping or moving one changes
    // this text as well as the searches that include a number.
    const size_t tocLine = text.find("\n1. Stack Usage For Entry Point: start\n\n2. Bounded Recursive Clusters\n\n"
                                     "3. Max Stack Usages For All Nodes\n\n4. All Functions\n\n5. User Supplied "
                                     "Information\n\n6. Command Line\n\n");
    // The leading bar separates the boxed heading of the section from the contents line with the
    // same words.
    const size_t first = text.find("|  1. Stack Usage For Entry Point: start");
    // The summary box is the very first thing in the report: 79 dashes and a newline put its title
    // line at offset 80.
    EXPECT_EQ(RULE.size() + 1, summary) << text;
    ASSERT_NE(std::string::npos, tocLine) << text;
    EXPECT_LT(summary, contents);
    EXPECT_LT(contents, tocLine);
    EXPECT_LT(tocLine, first);
    EXPECT_NE(std::string::npos, text.find("Entry point: start\nStack usage: 144\nStack limit: 1024\n"));
    EXPECT_NE(std::string::npos, text.find("        16         144      start\n"
                                           "        32         128      main\n"
                                           "        96          96      << Recursive Cluster #0, entered through "
                                           "fact >>\n\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("Recursive Cluster #0 (1 node):\n000 fact"));
    // The coded line again fills 67 columns before the dash: 3 for the indent, 4 for the name and
    // 60 spaces. MI keeps its own column, so the places of the codes that do not apply stay blank.
    EXPECT_NE(std::string::npos, text.find("<<unknown translation unit>>\n   fact" + std::string(60, ' ') +
                                           " -       MI \n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("Original Command Line:\n\nostrix -x\n\n"));
    EXPECT_EQ(0u, a.errorCount);
}

// A report limited to problems stays empty while 144 is under the limit of 1024. Lowering the
// limit to 100 is enough to get one without a new computation, since usage and limit are compared
// when the report is written.
TEST_F(Writer, CleanAnalysisWithOnlyOnProblemsWritesNothing)
{
    Build();
    a.ComputeStackUsage();
    EXPECT_EQ("", Write(true));
    Info(start)->entryPoint->stackLimit = 100;
    const std::string text = Write(true);
    EXPECT_NE(std::string::npos, text.find("Stack limit: 100\nERROR: STACK LIMIT EXCEEDED\n"));
}

TEST_F(Writer, UnknownEntryPointUnderNoAssumptions)
{
    Build();
    a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
    // These three lines undo the bound of 4 that Build() gave fact, and must come before the
    // computation. Without a bound, and with assumptions forbidden, the stack of the recursion and
    // of everything above it is unknown.
    Info(a.FindFunctionNode("fact", true))->maxInstances = -1;
    Info(a.FindFunctionNode("fact", true))->userMaxInstances = 0;
    Info(a.FindFunctionNode("fact", true))->keepMaxInstances = 0;
    a.ComputeStackUsage();
    ASSERT_EQ(-1, Info(start)->entryPoint->totalStack);
    ASSERT_EQ(0u, a.errorCount);
    const std::string text = Write();
    // The unbounded cluster moves up to section 1, because no entry point has a known total and
    // the entry point sections are left out.
    EXPECT_NE(std::string::npos, text.find("1. Unbounded Recursive Clusters")) << text;
    EXPECT_EQ(std::string::npos, text.find("Stack Usage For Entry Point")) << text;
}

TEST_F(Writer, UnknownInterruptStackUnderNoAssumptions)
{
    // Interrupts without a nesting depth leave start's interrupt stack
    // unknown under option 13; the other entry point stays known, so both
    // get their sections.
    setenv("QVX_REBUILD", "1", 1);
    Build();
    a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
    Fn("isr", 12);
    STX_CallNode *other = Fn("other", 4);
    StringList levels;
    levels.pushBackCStr("isr:1");
    a.SetInterruptLevels(Info(start)->entryPoint, &levels);
    // A second entry point with a known stack of 4 and no limit of its own, which gives the
    // "unspecified" texts below.
    NamedEntry(other);
    a.ComputeStackUsage();
    // The unknown interrupt part makes the total unknown, although the call stack part is still
    // known as 144. The report shows the three values separately.
    ASSERT_EQ(-1, Info(start)->entryPoint->totalStack);
    ASSERT_EQ(0u, a.errorCount);
    const std::string text = Write();
    unsetenv("QVX_REBUILD");
    EXPECT_NE(std::string::npos, text.find("Entry point: start\nStack usage: unknown\nStack limit: 1024\n"
                                           "ERROR: STACK LIMIT EXCEEDED\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("Entry point: other\nStack usage: 4\nStack limit: unspecified\n"));
    // A value line: the label padded to 64 columns, 7 spaces, the value.
    auto line = [](const std::string &label, const char *value) {
        // The label may be at most 64 characters long. A longer one would make the unsigned
        // subtraction wrap round and ask for a huge string.
        return label + std::string(64 - label.size(), ' ') + "       " + value + "\n";
    };
    EXPECT_NE(std::string::npos,
              text.find("Stack usage for entry point: start\n" + line("   Stack used by worst call stack:", "144") +
                        line("   Stack used by worst interrupt stack:", "unknown") +
                        line("   Total stack usage:", "unknown") + line("   Stack limit:", "1024") +
                        "ERROR: STACK LIMIT EXCEEDED\n\nWorst call stack for start:\n\n"))
        << text;
    // The unknown interrupt stack is not listed.
    EXPECT_EQ(std::string::npos, text.find("Worst interrupt stack for start"));
    EXPECT_NE(std::string::npos, text.find("Stack usage for entry point: other\n" +
                                           line("   Stack used by worst call stack:", "4") +
                                           "   Stack limit unspecified\n"));
    EXPECT_NE(std::string::npos, text.find("1.  Found interrupt functions but no nesting depth was specified."));
    // The closing message about the problem is a counted, not fatal, error.
    EXPECT_EQ(1u, a.errorCount);
}

using WriterDeathTest = Writer;

// Each EXPECT_EXIT statement runs in a child process, so the exit and any change WriteReport makes
// there do not reach the parent. The option and the error count set between the cases are what
// tells them apart. The empty pattern accepts any error output.
TEST_F(WriterDeathTest, FatalCases)
{
    Build();
    a.ComputeStackUsage();
    // First case: the report can't be written without actual call information, even with a
    // computed graph.
    a.options[CGA_OPT_USE_ACTUAL_CALLS] = 0;
    FILE *none = nullptr;
    EXPECT_EXIT(a.WriteReport("r.txt", &none, false, false, false, false, false, false, false, nullptr, nullptr,
                              nullptr, nullptr),
                ::testing::ExitedWithCode(1), "");
    // The option is restored so that the next case gets past the first check and fails on the
    // path, whose directory does not exist.
    a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
    EXPECT_EXIT(a.WriteReport("/nonexistent-dir/r.txt", &none, false, false, false, false, false, false, false,
                              nullptr, nullptr, nullptr, nullptr),
                ::testing::ExitedWithCode(1), "");
    // Errors counted before the report are fatal when it is written, even though the options and
    // the path are acceptable now.
    a.errorCount = 1;
    EXPECT_EXIT(a.WriteReport("r.txt", &none, false, false, false, false, false, false, false, nullptr, nullptr,
                              nullptr, nullptr),
                ::testing::ExitedWithCode(1), "");
}

}  // namespace

namespace {

TEST_F(Report, CallGraphAndInterruptFunctions)
{
    STX_CallNode *s = Fn("start", 16), *m = Fn("main", 8), *lone = Fn("lone", 4), *isr = Fn("isr", 12);
    Call(s, m);
    Call(isr, m);
    EntryPointInfo *e = NamedEntry(s);
    StringList levels;
    // One handler with two separate runs of levels, which become two rows in the table further
    // down.
    levels.pushBackCStr("isr:1-2,4");
    a.SetInterruptLevels(e, &levels);
    // This node gets no edges, so it is simply one more root next to lone.
    Fn("orphan_cycle_a", 4);
    a.ComputeStackUsage();
    messages.all.clear();
    a.PrintCallGraph(false);
    std::string text = Text();
    const size_t entries = text.find("Call Graph Starting From Entry Points:\n\n000 start");
    const size_t roots = text.find("Call Graph Starting From Roots:\n\n");
    ASSERT_NE(std::string::npos, entries) << text;
    ASSERT_NE(std::string::npos, roots) << text;
    EXPECT_NE(std::string::npos, text.find(" lone"));
    EXPECT_NE(std::string::npos, text.find("[RPT: 000]")) << text;
    (void)lone;

    a.PrintInterruptFunctions(s);
    text = Text();
    // The stack per level includes what the handler calls: 12 for isr and 8 for main. The second
    // row of the same handler shows only its levels, leaving stack and name blank.
    EXPECT_EQ("Interrupt functions for entry point \"start\" (stack values given in bytes):\n\n"
              "    Priorities   Stack/Level     Function\n"
              "    ----------   -----------     --------\n"
              "         [1-2]            20     isr\n"
              "           [4]\n\n",
              text);
    // main is not an entry point and has no levels, so a sentence takes the place of the table.
    a.PrintInterruptFunctions(m);
    EXPECT_EQ("No interrupt functions detected for entry point \"main\".\n\n", Text());
}

}  // namespace

namespace {

// Both functions have the same two defects, being recursive without a bound and having an unknown
// pointer assigned, but only the one marked as library code is reported.
TEST_F(Report, ValidatorProblemsOfLibraryCode)
{
    STX_CallNode *lib = Fn("lib_sort", 8), *app = Fn("app", 8), *taken = a.NameNode("<<address_taken>>");
    a.addressTakenNode = taken;
    Info(lib)->libraryCode = 1;
    Info(lib)->recursive = 1;
    Info(app)->recursive = 1;
    Call(lib, taken);
    Call(app, taken);
    a.ReportValidatorProblems(true);
    EXPECT_EQ("dremixval: missing max instance info for \"lib_sort\"\n"
              "dremixval: unknown function pointer assigned to \"lib_sort\"\n",
              Text());
    // Passing false leaves out the missing bound and keeps the pointer message.
    a.ReportValidatorProblems(false);
    EXPECT_EQ("dremixval: unknown function pointer assigned to \"lib_sort\"\n", Text());
}

}  // namespace

namespace {

// The listings offered outside the report.
class Listings : public Report {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, with the program name set and
        // cleared inside it. Several of the expected texts contain that name.
        Report::SetUp();
        gen_setprogname("dremix");
    }
    void TearDown() override
    {
        gen_setprogname(nullptr);
        Report::TearDown();
    }
    // X -> A <-> B -> out, with A bounded to 3 by the user, and a second
    // cluster C -> C (bounded to 2) that no worst stack passes through;
    // more adds to the graph before the computation.
    template <class More>
    void BuildClusters(More more)
    {
        a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
        x = Fn("X", 4);
        STX_CallNode *fa = Fn("A", 16), *fb = Fn("B", 8), *out = Fn("out", 40), *c = Fn("C", 12);
        Call(x, fa);
        Call(fa, fb);
        Call(fb, fa);
        Call(fb, out);
        Call(c, c);
        // The bounds go through SetMaxInstances, so both clusters carry the U mark in the
        // listings. X comes to 4 + 3 * (16 + 8) + 40 = 116.
        StringList bounds;
        bounds.pushBackCStr("A=3");
        bounds.pushBackCStr("C=2");
        a.SetMaxInstances(&bounds, false);
        // Has to run before the computation; nodes added later would have no computed totals. The
        // messages are cleared after it, so tests see only their own output.
        more();
        a.ComputeStackUsage();
        messages.all.clear();
    }
    void BuildClusters()
    {
        BuildClusters([] {});
    }
    STX_CallNode *x = nullptr;
};

// The expected text of a boxed heading: 3 columns, the title padded to 75, and the bar make 79. It
// holds for titles of up to 73 characters, as longer ones are printed without the closing bar.
const std::string Boxed(const std::string &title)
{
    return RULE + "\n|  " + title + std::string(75 - title.size(), ' ') + "|\n" + RULE + "\n\n";
}

TEST_F(Listings, RecursiveClustersReferencedOrAll)
{
    BuildClusters();
    // Nothing referenced yet: only the heading's absence.
    a.PrintRecursiveClusters(false);
    EXPECT_EQ("", Text());

    // X's worst stack passes through cluster 0 but not through cluster 1, so after this call only
    // cluster 0 counts as referenced.
    a.PrintWorstCallStack(x);
    messages.all.clear();
    a.PrintRecursiveClusters(false);
    EXPECT_EQ(Boxed("Recursive Clusters") +
                  "Printing only those clusters that were previously referenced.\n"
                  "Use -recursive to see a comprehensive list.\n\n"
                  "User-specified max instance values marked with a 'U'.\n\n"
                  "Recursive Cluster #0 (2 nodes):\n"
                  "000 A                                                               (MI=3,U)\n"
                  "001 . B                                                             (MI=3)\n"
                  "002 . . A                                                           [RPT: 000]\n\n",
              Text());

    // The full listing drops the note about referenced clusters and adds cluster 1, whose single
    // member calls itself and refers back to its own line.
    a.PrintRecursiveClusters(true);
    const std::string all = Text();
    EXPECT_EQ(0u, all.find(Boxed("Recursive Clusters") + "User-specified max instance values marked with a 'U'.\n\n"
                                                          "Recursive Cluster #0 (2 nodes):\n"))
        << all;
    EXPECT_NE(std::string::npos, all.find("Recursive Cluster #1 (1 node):\n"
                                          "000 C                                                               "
                                          "(MI=2,U)\n"
                                          "001 . C                                                             "
                                          "[RPT: 000]\n\n"))
        << all;
}

TEST_F(Listings, RecursiveFunctionsWithoutClusters)
{
    // Without clusters (Static Call information) the recursion is ignored
    // and the comprehensive listing names the recursive functions.
    STX_CallNode *m = Fn("main", 8), *r = Fn("r", 8);
    Call(m, r);
    Call(r, r);
    a.ComputeStackUsage();
    messages.all.clear();
    // Bit 0x08 records that a recursion was found and ignored.
    ASSERT_EQ(0x08u, a.problems & 0x08);
    a.PrintRecursiveClusters(false);
    EXPECT_EQ("", Text());
    a.PrintRecursiveClusters(true);
    EXPECT_EQ(Boxed("All Recursive Functions") + "<<unknown translation unit>>\n   r\n\n", Text());

    // Clusters asked for, but none found.
    CallGraphAnalyzer plain(CgaMessages::Handler, nullptr);
    plain.options[CGA_OPT_USE_RECURSIVE_CLUSTERS] = 1;
    plain.ComputeStackUsage();
    plain.PrintRecursiveClusters(true);
    EXPECT_EQ(Boxed("Recursive Clusters") + std::string("dremix") +
                  " did not detect any recursive clusters in the graph.\n\n",
              Text());
    // Without the cluster option an empty graph gets the other heading and an extra blank line
    // before the sentence.
    CallGraphAnalyzer none(CgaMessages::Handler, nullptr);
    none.ComputeStackUsage();
    none.PrintRecursiveClusters(true);
    EXPECT_EQ(Boxed("All Recursive Functions") + "\n" + std::string("dremix") +
                  " did not detect any recursive functions in the graph.\n\n",
              Text());
}

TEST_F(Listings, FilteredNodesInNodeOrder)
{
    STX_CallNode *b = Fn("b", -1), *c = Fn("c", 8), *d = Fn("d", 8);
    Info(d)->missingCalls = 1;
    (void)b;
    (void)c;
    // The heading is a format string, so a percent sign has to be doubled. b qualifies through its
    // unknown stack and d through its missing calls; c has neither.
    a.PrintFilteredNodes(CgaHasMissingInfo, "Missing (100%%):\n");
    EXPECT_EQ("Missing (100%):\nb\nd\n", Text());
    a.PrintFilteredNodes(CgaIsRecursive, "Recursive:\n");
    // With no matching node the heading is not printed either.
    EXPECT_EQ("", Text());
}

TEST_F(Listings, VerboseProblemsOfStaticCalls)
{
    STX_CallNode *m = Fn("main", 8), *r = Fn("r", 8);
    Call(m, r);
    Call(r, r);
    // The two names are inserted in reverse alphabetical order and must come out sorted in the
    // list below.
    a.wrapEntries.insert(UTString("__wrap_malloc"));
    a.wrapEntries.insert(UTString("__real_free"));
    a.ComputeStackUsage();
    // The bits are added with an or, because the computation has already set 0x08 for the ignored
    // recursion and that section is expected as well. The four sections follow a fixed order, not
    // that of the bit values.
    a.problems |= 0x80 | 0x02 | 0x10;
    messages.all.clear();
    const std::string prog = "dremix";
    a.PrintVerboseProblems(true);
    EXPECT_EQ(Boxed("Deprecated Target") +
                  "Support for this target is deprecated and will be removed in a future release.\n\n" +
                  Boxed("-wrap Entries") +
                  "Found the following entries which look related to the -wrap option:\n\n"
                  "__real_free\n__wrap_malloc\n\nThis option is not supported with " +
                  prog +
                  ", unless the approprate\noptions are passed to modify the call graph as needed.\n\n"
                  "This warning may be suppressed with --ignore_wrap_warnings.\n\n\n" +
                  Boxed("Recursion Ignored") +
                  "Detected at least one recursive cycle in the call graph.\n" + prog +
                  " will assume the recursion will not happen at run time:\n\n"
                  "<<unknown translation unit>>\n   r\n\n\n\n\n" +
                  Boxed("No Interrupt Nesting Depth") +
                  "Found interrupt functions but no nesting depth was specified.\n" + prog +
                  " will assume one interrupt can fire for each distinct priority level\n"
                  "when computing the worst possible interrupt stack.\n\n"
                  "Use \"-interrupt_depth max\" to get this behavior without a warning.\n\n",
              Text());
    // Printing the details is remembered, and PrintProblemHints uses this to stop pointing to
    // them.
    EXPECT_EQ(1, a.problemsReported);

    // Without headings, and under option 13 the assumption is not offered.
    a.problems = 0x10;
    a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
    a.PrintVerboseProblems(false);
    EXPECT_EQ("Found interrupt functions but no nesting depth was specified.\n\n", Text());
}

TEST_F(Listings, ProblemHintsUntilReported)
{
    // One hint comes from missing information and one from the problem bits. Both are counted as
    // warnings.
    a.missingInfo = CGA_MISSING_STACK;
    a.problems = 0x02;
    a.PrintProblemHints();
    ASSERT_EQ(2u, messages.all.size());
    EXPECT_EQ(std::string("dremix") +
                  " was forced to make potentially invalid\n\tassumptions based on incomplete information. \n"
                  "\tUse -missing_info for more information.\n",
              messages.all[0].text);
    EXPECT_EQ(uint32_t(CGA_MSG_WARNING), messages.all[0].flags);
    EXPECT_EQ("problems detected.\n\tUse --verbose_warnings for more information.\n", messages.all[1].text);
    EXPECT_EQ(2u, a.warningCount);
    messages.all.clear();

    // Once the lists were printed, no hint points to them.
    a.PrintMissingInformation(false, false);
    a.PrintVerboseProblems(false);
    messages.all.clear();
    a.PrintProblemHints();
    EXPECT_TRUE(messages.all.empty());
}

TEST_F(Listings, MaxCallStacksOfNamedFunctions)
{
    BuildClusters([&] {
        STX_CallNode *start = Fn("_start", 0), *m = Fn("main", 24), *leaf = Fn("leaf", 8);
        Call(start, m);
        Call(m, leaf);
    });
    // A default limit of 100 lies between the two kinds of result: the 32 of _start and main
    // passes, and the 116 of X gets the "Error:" prefix.
    a.defaults.hasStackLimit = 1;
    a.defaults.stackLimit = 100;

    StringList names;
    names.pushBackCStr("_start");
    names.pushBackCStr("nowhere");
    names.pushBackCStr("X");
    a.PrintMaxCallStacks(&names, false, false, true);
    // The caller's list is changed: three names went in, main was appended, and its stack is
    // printed last, after X.
    EXPECT_EQ(4, names.count());
    EXPECT_EQ(Boxed("Max Call Stacks From Functions") +
                  "Task \"_start\", 32 byte stack produced by the call chain of:\n\n"
                  "Individual       Total      Function\n"
                  "----------       -----      --------\n"
                  "         0          32      _start\n"
                  "        24          32      main\n"
                  "         8           8      leaf\n\n"
                  "could not locate specified function - \"nowhere\"."
                  "Error: Task \"X\", 116 byte stack produced by the call chain of:\n\n"
                  "Individual       Total      Function\n"
                  "----------       -----      --------\n"
                  "         4         116      X\n"
                  "        72         112      << Recursive Cluster #0, entered through A >>\n"
                  "        40          40      out\n\n"
                  "Task \"main\", 32 byte stack produced by the call chain of:\n\n"
                  "Individual       Total      Function\n"
                  "----------       -----      --------\n"
                  "        24          32      main\n"
                  "         8           8      leaf\n\n",
              Text());
    // Only one error is counted, although one name was not found and one stack is over the limit.
    EXPECT_EQ(1u, a.errorCount);

    StringList some;
    some.pushBackCStr("main");
    some.pushBackCStr("X");
    // In this form only the totals are printed, one per line in the order of the list, without the
    // heading. The next form prints a single number, the larger of the two.
    a.PrintMaxCallStacks(&some, true, false, false);
    EXPECT_EQ("32\n116\n", Text());
    a.PrintMaxCallStacks(&some, false, true, false);
    EXPECT_EQ("116\n", Text());
    StringList empty;
    // An empty list prints nothing, not even the heading.
    a.PrintMaxCallStacks(&empty, false, false, false);
    EXPECT_EQ("", Text());
}

TEST_F(Listings, MaxCallStackUnknownUnderNoAssumptions)
{
    a.options[CGA_OPT_NO_ASSUMPTIONS] = 1;
    // The unknown frame of the callee is enough to make main unknown, as assumptions are
    // forbidden. A sentence replaces the stack table.
    STX_CallNode *m = Fn("main", 8), *u = Fn("u", -1);
    Call(m, u);
    a.ComputeStackUsage();
    messages.all.clear();
    StringList names;
    names.pushBackCStr("main");
    a.PrintMaxCallStacks(&names, false, false, false);
    EXPECT_EQ(Boxed("Max Call Stacks From Functions") +
                  "Unable to compute stack usage for \"main\" due to missing information.\n\n",
              Text());
}

TEST_F(Listings, PathsBetweenFunctions)
{
    // Calls are followed downwards only. The cycle between mid and low gives low a path to mid,
    // but nothing leads back to top, so top:top fails: a function is not taken to reach itself
    // without a real cycle.
    STX_CallNode *top = Fn("top", 8), *mid = Fn("mid", 8), *low = Fn("low", 8), *side = Fn("side", 8);
    STX_CallNode *scoped = Fn("A::f", 8), *other = Fn("B::g", 8);
    Call(top, mid);
    Call(mid, low);
    Call(low, mid);
    Call(side, top);
    Call(scoped, other);
    (void)side;
    StringList requests;
    // Covers scoped names, where "::" belongs to the name and only a single ':' separates the two,
    // then too few parts, too many parts, and an unknown callee.
    for (const char *r : {"top:low", "low:mid", "low:top", "top:top", "A::f:B::g", "top", "top:low:mid", "top:none"})
        requests.pushBackCStr(r);
    a.PrintPathFrom(&requests);
    EXPECT_EQ("found path from top to low\n"
              "found path from low to mid\n"
              "unable to find path from low to top\n"
              "unable to find path from top to top\n"
              "found path from A::f to B::g\n"
              "badly formed \"path from\" request - top."
              "badly formed \"path from\" request - top:low:mid."
              "could not locate specified callee - \"none\".",
              Text());
    // The two badly formed requests and the unknown callee count as errors. A path that does not
    // exist is an ordinary answer and does not.
    EXPECT_EQ(3u, a.errorCount);
    EXPECT_EQ(0, other->mark);
    EXPECT_EQ(1, top->mark);

    // With option 60 the request is cut at every ':', scopes included.
    a.options[CGA_OPT_NO_TOOLS_39253_FIX] = 1;
    StringList plain;
    plain.pushBackCStr("top:low");
    plain.pushBackCStr("A::f:B::g");
    a.PrintPathFrom(&plain);
    EXPECT_EQ("found path from top to low\nbadly formed \"path from\" request - A::f:B::g.", Text());
}

TEST_F(Listings, ValidationSummaryByLinkName)
{
    STX_CallNode *z = Fn("zeta", 16), *al = Fn("alpha", 8), *isr = Fn("isr", 4);
    StringList names;
    // The names are given in reverse order, so the output shows that the summary is sorted by link
    // name and not by the order of the entry points.
    names.pushBackCStr("zeta");
    names.pushBackCStr("alpha");
    a.SetEntryPoints(&names, false);
    StringList levels;
    levels.pushBackCStr("isr:1");
    a.SetInterruptLevels(Info(z)->entryPoint, &levels);
    Info(z)->entryPoint->depthGiven = 1;
    Info(z)->entryPoint->depthUnlimited = 1;
    (void)al;
    (void)isr;
    a.ComputeStackUsage();
    messages.all.clear();
    a.PrintValidationSummary();
    // The interrupt part is added only where there is one: zeta has the 4 bytes of isr, while
    // alpha has no levels.
    EXPECT_EQ("alpha 8\nzeta 16, interrupt=4\n", Text());

    // The option replaces the one-line summaries with call stack tables, in the same order; the
    // interrupt value is not shown there.
    a.options[CGA_OPT_VALIDATE_PRINTS_CALL_STACK] = 1;
    a.PrintValidationSummary();
    EXPECT_EQ("Individual       Total      Function\n"
              "----------       -----      --------\n"
              "         8           8      alpha\n\n"
              "Individual       Total      Function\n"
              "----------       -----      --------\n"
              "        16          16      zeta\n\n",
              Text());

    // The prototype check alone.
    a.options[CGA_OPT_VALIDATE_MISMATCHED_PROTOTYPES] = 1;
    a.PrintValidationSummary();
    EXPECT_EQ("", Text());
}

TEST_F(Listings, CompareLinkNamesOrdersPointers)
{
    STX_CallNode *b = Fn("b", 8), *a1 = Fn("a", 8), *c = Fn("c", 8);
    STX_CallNode *list[] = {c, b, a1};
    // The sort hands the comparison the addresses of the list elements, so it receives pointers to
    // node pointers. That is why the direct calls below pass &b and &a1.
    gen_sort(nullptr, list, 3, sizeof list[0], CompareLinkNames, nullptr);
    EXPECT_EQ(a1, list[0]);
    EXPECT_EQ(b, list[1]);
    EXPECT_EQ(c, list[2]);
    EXPECT_EQ(0, CompareLinkNames(nullptr, &b, &b));
    // With the arguments of EXPECT_GT in this order, the result must be negative, meaning that a
    // sorts before b.
    EXPECT_GT(0, CompareLinkNames(nullptr, &a1, &b));
}

}  // namespace

namespace {

// A unit split by source file lists its functions under indented
// source-file names, the others directly under the unit.
TEST_F(Report, GroupedListingSplitBySourceFile)
{
    STX_CallNode *f = Fn("f", 8), *g = Fn("g", -1), *h = Fn("h", 8), *k = Fn("k", -1);
    // A null name makes a group without a source file line, as used for plain.o. The name is a
    // separate copy allocated with gen_memdup, not the literal itself.
    auto source = [](const char *name, std::initializer_list<STX_CallNode *> nodes) {
        auto *s = new SourceFileGroup;
        s->name = name ? static_cast<char *>(gen_memdup(name, strlen(name) + 1)) : nullptr;
        for (STX_CallNode *n : nodes)
            s->entries.emplace_back(STX_NodeUseName(n), n);
        return s;
    };
    auto unit = [](const char *name, uint8_t bySourceFile, std::initializer_list<SourceFileGroup *> groups) {
        auto *u = new TranslationUnitGroup;
        u->name = static_cast<char *>(gen_memdup(name, strlen(name) + 1));
        u->bySourceFile = bySourceFile;
        u->groups.assign(groups);
        return u;
    };
    // The groups are filled in by hand, as no computation runs here. The count must match the
    // allocated array, and built is set so that these groups are used as they are.
    a.units->count = 2;
    a.units->groups = static_cast<TranslationUnitGroup **>(gen_calloc_hook(2, sizeof(TranslationUnitGroup *)));
    a.units->groups[0] = unit("split.o", 1, {source("inc/a.h", {f, g}), source("split.c", {h})});
    a.units->groups[1] = unit("plain.o", 0, {source(nullptr, {k})});
    a.units->built = 1;
    // g now lacks both its calls and its stack size, while k lacks only its stack size, which
    // gives the two code patterns "MC MS" and a lone MS in its own column.
    Info(g)->missingCalls = 1;

    EXPECT_TRUE(a.PrintGroupedNodes(CgaAny, nullptr));
    EXPECT_EQ("split.o\n"
              "   inc/a.h\n"
              "      f\n"
              "      g\n"
              "   split.c\n"
              "      h\n"
              "\n"
              "plain.o\n"
              "   k\n"
              "\n",
              Text());

    // Coded lines follow the indent of their group; a source file none of
    // whose functions is listed is left out.
    a.missingInfo = CGA_MISSING_CALLS | CGA_MISSING_STACK;
    // The flags and the node count are also set by hand, to match g and k. h has nothing missing,
    // so split.c must not appear.
    a.missingInfoNodes = 2;
    a.PrintMissingInformation(false, false);
    const std::string text = Text();
    EXPECT_NE(std::string::npos, text.find("split.o\n   inc/a.h\n      g" + std::string(60, ' ') + " - MC MS \n\n"
                                           "plain.o\n   k" + std::string(63, ' ') + " -    MS \n\n"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("split.c"));
    // The result tells whether any function was listed. With none, no unit names are printed and
    // only an empty line is left.
    EXPECT_FALSE(a.PrintGroupedNodes(CgaIsRecursive, nullptr));
    EXPECT_EQ("\n", Text());
}

}  // namespace
