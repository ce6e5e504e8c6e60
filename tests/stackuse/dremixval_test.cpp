// Run-time stack-usage validation over a program written by the symbol-table
// kit: step sequences that stand for calls, returns and stack changes, the
// reports they give, the event log and the name tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/genout.h"
#include "base/genoutfile.h"
#include "objfile/elf_builder.h"
#include "stackuse/dremixval.h"
#include "stackuse/dremixval_code.h"
#include "stackuse/dremixval_names.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/st_testdir.h"

#include "dremixval_fixture.h"

namespace {

using namespace dremixval_fixture;

TEST_F(DremixValTest, CallsAndReturnsAlongTheGraphReportNothing)
{
    Create();
    EXPECT_EQ(1, DremixValQueryState(""));
    IntoMid();
    Step(kMid + 4, kSp - 24);
    Step(kLeaf, kSp - 24, 'c');
    Step(kLeaf + 4, kSp - 36);
    Step(kMid + 8, kSp - 24, 'r');  // back to mid + 4 + 4
    Step(kMid + 12, kSp - 16);
    Step(kMain + 12, kSp - 16, 'r');
    Step(kMain + 16, kSp);
    EXPECT_EQ("", captured);
    uint8_t call = 9, ret = 9;
    DremixValLastEvent(&call, &ret);
    EXPECT_EQ(0, call);
    EXPECT_EQ(0, ret);
    DremixValDestroyAll();
    EXPECT_EQ(-1, DremixValQueryState(""));
}

TEST_F(DremixValTest, MissingArcReportedOncePerPair)
{
    Create();
    for (int i = 0; i < 3; ++i) {
        Step(kMain + 8, kSp - 16);
        Step(kLeaf, kSp - 16, 'c');  // main has no arc to leaf
        Step(kMain + 12, kSp - 16, 'r');
    }
    EXPECT_EQ(1u, Count(captured, "dremixval: error: debug info missing arc from caller main (0x8008) to callee "
                                  "leaf (0x8060)\n"))
        << captured;
    EXPECT_EQ(1u, Count(captured, "dremixval: error: "));
}

TEST_F(DremixValTest, ReturnWithoutTargetKeepsThePreviousPc)
{
    Create();
    Step(kMain + 8, kSp);
    Step(kSys, kSp, 'c');
    // Leaving the system-call entry is a return; nothing expects main + 20.
    Step(kMain + 20, kSp, 'r');
    EXPECT_EQ("dremixval: error: unable to find parent for return: before addr 0x80a0, after addr 0x8014\n",
              captured);
    captured.clear();
    Step(kMain + 24, kSp);
    EXPECT_EQ("dremixval: error: unable to find parent for return: before addr 0x80a0, after addr 0x8018\n",
              captured);
    captured.clear();
    Step(kMain + 12, kSp, 'r');
    EXPECT_EQ("", captured);
}

TEST_F(DremixValTest, RecursionWithoutBoundAndSelfArcs)
{
    Create();
    Step(kMain + 8, kSp - 16);
    Step(kFact, kSp - 16, 'c');
    Step(kFact + 4, kSp - 24);
    // Re-entering fact's first address: a self-arc makes it a call.
    Step(kFact, kSp - 24, 'c');
    EXPECT_NE(std::string::npos,
              captured.find("dremixval: error: found 2 instances of unannotated recursive function fact\n"))
        << captured;
    captured.clear();
    // mid has no self-arc: its first address again is neither call nor return.
    DremixValDestroyAll();
    Create();
    IntoMid();
    Step(kMid + 4, kSp - 24);
    Step(kMid, kSp - 24, 'c');
    Step(kMain + 12, kSp - 16, 'r');
    EXPECT_EQ("", captured);
}

// A call to the function's own start that reaches it through a pointer
// (the function calls through pointers, and its address is taken, as the
// C++ type matching's __do_upcast calls its base class's) is a call: its
// second instance is counted; a plain branch there stays a loop.
TEST_F(DremixValTest, CallToTheOwnStartThroughAPointerIsACall)
{
    Program p = ValProgram();
    p.modules[0].procs[1].calls.push_back("<<unknown func ptr>>");  // mid
    p.modules[0].addressTaken = {"mid"};
    WriteProgram(p);
    for (char flag : {'c', 'b'}) {
        SCOPED_TRACE(flag == 'c' ? "a call" : "a branch");
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Step(kMid, kSp - 24, flag);
        EXPECT_EQ(Errors(captured), flag == 'c' ? std::vector<std::string>{"found 2 instances of unannotated "
                                                                           "recursive function mid"}
                                                : std::vector<std::string>{})
            << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

TEST_F(DremixValTest, StackChecksOncePerFunctionEntry)
{
    Create();
    IntoMid();
    Step(kMid + 4, kSp - 8);  // above mid's initial SP
    Step(kMid + 8, kSp - 8);
    // Said where it went above, at mid's next call or return: until then
    // mid may be switching stacks.
    EXPECT_EQ("", captured);
    Step(kLeaf, kSp - 8, 'c');
    Step(kMid + 12, kSp - 8, 'r');
    EXPECT_EQ(1u, Count(captured, "dremixval: error: stack deallocated past initial sp val for mid at 0x8044\n"))
        << captured;
    EXPECT_EQ(1u, Count(captured, "dremixval: error: ")) << captured;
    captured.clear();
    Step(kMid + 16, kSp - 16 - 4000);
    Step(kMid + 20, kSp - 16 - 4000);
    EXPECT_EQ(1u, Count(captured, "stack grew beyond maxStack value ")) << captured;
    EXPECT_NE(std::string::npos, captured.find(" for mid at 0x8050\n")) << captured;
    EXPECT_EQ(1u, Count(captured, "stack grew beyond max expected value for program in mid at 0x8050\n"))
        << captured;
    // mid past its own frame is the cause, said as such: fact's recursion
    // without a bound, on no stack that grew, explains nothing.
    EXPECT_EQ(std::string::npos, captured.find("Probably due")) << captured;
    captured.clear();
    Step(kMid + 24, kSp - 16 - 4000);
    IntoLeafFromMid(kSp - 16 - 4000);
    EXPECT_EQ(std::string::npos, captured.find("Probably due")) << captured;
}

// The program's worst case passed with every frame within its size (a
// call the symbol files do not hold, from leaf): the unbounded recursions
// explain it only where one of their functions is on the stack that grew.
// fact's cluster is listed, once, when the call lands in fact, and spin's,
// which nothing on that stack reaches, never.
TEST_F(DremixValTest, TheClusterListingHoldsTheRecursionsOnTheStackThatGrew)
{
    constexpr uint64_t kSpin = 0x8100, kDeep = 0x8120;
    Program p = ValProgram();
    Proc spin{"spin", kSpin, kSpin + 0x20, {{8, 0}}};
    spin.frameSize = 8;
    spin.calls = {"spin"};
    Proc deep{"deep", kDeep, kDeep + 0x20, {{9, 0}}};
    deep.frameSize = 32;
    p.modules[0].procs.push_back(spin);
    p.modules[0].procs.push_back(deep);
    WriteProgram(p);
    const struct {
        const char *what;
        uint64_t callee;
        uint64_t frame;
        bool listed;
    } rows[] = {{"into fact", kFact, 8, true}, {"into deep", kDeep, 32, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        IntoLeafFromMid(kSp - 24);
        // main 16 + mid 8 + leaf 16 + fact 8 or deep 32 is past main's worst
        // case of 40.
        Step(kLeaf + 4, kSp - 40);
        Step(row.callee, kSp - 40, 'c');
        Step(row.callee + 4, kSp - 40 - row.frame);
        Step(row.callee + 8, kSp - 40 - row.frame);
        EXPECT_EQ(1u, Count(captured, "stack grew beyond max expected value for program in ")) << captured;
        EXPECT_EQ(0u, Count(captured, "stack grew beyond maxStack value")) << captured;
        EXPECT_EQ(row.listed ? 1u : 0u, Count(captured, "Probably due to the following unbounded recursive "
                                                        "cluster:\n\nRecursive Cluster #"))
            << captured;
        EXPECT_EQ(row.listed, captured.find("\n000 fact ") != std::string::npos) << captured;
        EXPECT_EQ(std::string::npos, captured.find("spin")) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// A function that moves the stack pointer above its entry's and then
// branches into an outer function's code, with the stack pointer in that
// function's frame, has given back stack it never had, unless it switches
// stacks so by design: GNU's exception unwinder restoring the registers of
// the frame that catches (as longjmp does) returns there, and nothing is
// wrong. Either way the outer function goes on from there. One that
// returns to its caller so, or goes on until the run ends, has given back
// stack it never had too.
TEST_F(DremixValTest, StackAboveTheEntryIsASwitchOnlyWhereItLands)
{
    constexpr uint64_t kRestore = 0x8e00;
    Program p = ValProgram();
    Proc restore{"__restore_core_regs", kRestore, kRestore + 0x10, {{12, 0}}};
    restore.frameSize = 0;
    p.modules[0].procs.push_back(restore);
    p.modules[0].procs[2].calls.push_back("__restore_core_regs");
    WriteProgram(p);
    const struct {
        const char *name;
        bool viaUnwinder;
        const char *said;
    } landings[] = {
        {"the unwinder", true, ""},
        {"a plain branch", false, "dremixval: error: stack deallocated past initial sp val for leaf at 0x8064\n"},
    };
    for (const auto &c : landings) {
        SCOPED_TRACE(c.name);
        Create();
        IntoMid();
        IntoLeafFromMid(kSp - 24);
        uint64_t at = kLeaf + 4;
        if (c.viaUnwinder) {
            Step(kLeaf + 4, kSp - 40);
            Step(kRestore, kSp - 40, 'c');
            at = kRestore + 4;
        }
        Step(at, kSp - 16);  // main's stack pointer
        Step(kMain + 20, kSp - 16, 'b');  // into main, past its call of mid
        Step(kMain + 24, kSp - 16);
        Step(kMid, kSp - 16, 'c');  // mid and leaf left the stack
        EXPECT_EQ(c.said, captured);
        EXPECT_EQ(*c.said != 0, DremixValReportedErrors());
        DremixValDestroyAll();
        captured.clear();
    }

    // The run may end inside an interrupt's handler that came before the
    // function's next call or return.
    const struct {
        const char *name;
        bool returns;
        bool interrupted;
    } faults[] = {{"a return to the caller", true, false},
                  {"the run's end", false, false},
                  {"the run's end in an interrupt's handler", false, true}};
    for (const auto &c : faults) {
        SCOPED_TRACE(c.name);
        Create();
        IntoMid();
        IntoLeafFromMid(kSp - 24);
        Step(kLeaf + 4, kSp - 20);
        Step(kLeaf + 8, kSp - 20);
        EXPECT_EQ("", captured);
        if (c.returns)
            Step(kMid + 8, kSp - 20, 'r');
        if (c.interrupted) {
            Interrupt(6, kLeaf + 12, kSp - 20, kSp - 0x1000, kMain);
            Step(kMain + 4, kSp - 0x1000 - 8);
        }
        EXPECT_TRUE(DremixValReportedErrors());
        EXPECT_EQ("dremixval: error: stack deallocated past initial sp val for leaf at 0x8064\n", captured);
        captured.clear();
        EXPECT_TRUE(DremixValReportedErrors());
        EXPECT_EQ("", captured);
    }

    // mid's tail call of leaf, which returns past mid to main with the
    // stack pointer above where main called mid.
    DremixValDestroyAll();
    Create();
    IntoMid();
    Step(kMid + 4, kSp - 16);
    Step(kLeaf, kSp - 16, 'b');
    Step(kLeaf + 4, kSp - 8);
    Step(kMain + 12, kSp - 8, 'r');
    EXPECT_EQ("dremixval: error: stack deallocated past initial sp val for leaf at 0x8064\n", captured);
}

// A return that nothing expects is taken for a call, and activations pile
// up without end, here mid's "return" into main past what its call expects,
// 20000 times: each is said once, and finding where a return goes looks at
// no more activations as they pile up.
TEST_F(DremixValTest, MisjudgedCallsPileUpWithoutSearchesThatGrow)
{
    Create();
    IntoMid();
    constexpr uint64_t kTurns = 20000;
    for (uint64_t i = 0; i < kTurns; ++i) {
        Step(kMain + 20, kSp - 16, 'r');
        Step(kMain + 24, kSp - 16);
        Step(kMid, kSp - 16, 'c');
    }
    EXPECT_EQ(1u, Count(captured, "dremixval: error: debug info missing arc from caller mid (0x8040) to callee "
                                  "main (0x8014)\n"))
        << captured;
    EXPECT_EQ(1u, Count(captured, "dremixval: error: found 2 instances of unannotated recursive function main\n"));
    EXPECT_EQ(1u, Count(captured, "dremixval: error: found 2 instances of unannotated recursive function mid\n"));
    EXPECT_EQ(3u, Count(captured, "dremixval: error: ")) << captured;
    EXPECT_LE(DremixValSearchSteps(), 2 * kTurns);
}

// d (0x9000, calls through a pointer, each call from a place of its own)
// and 2 x kArcMany functions of 0x20 bytes from 0xA400: even ones
// address-taken, odd ones not.
constexpr uint64_t kArcD = 0x9000, kArcFirst = 0xA400;
constexpr int kArcMany = 96;

uint32_t Fn(int i)
{
    return uint32_t(kArcFirst) + uint32_t(i) * 0x20;
}

// Calls through a pointer that the graph allows through the by-name node of
// the address-taken functions, or not (the others): whether each is
// accepted does not depend on the calls made before it, however many and
// whichever share a look-up's cache entry.
TEST_F(DremixValTest, PointerCallsAreJudgedAloneWhateverCameBefore)
{
    Program p = ValProgram();
    p.sections.push_back({".text2", 0x9000, 0xC000, 1});
    Proc d{"d", kArcD, kArcFirst, {{40, 0}}};
    d.frameSize = 8;
    d.calls = {"<<unknown func ptr>>"};
    p.modules[0].procs.push_back(d);
    for (int i = 0; i < 2 * kArcMany; ++i) {
        Proc f{"f" + std::to_string(i), Fn(i), Fn(i) + 0x20, {{50 + i, 0}}};
        f.frameSize = 0;
        p.modules[0].procs.push_back(f);
        if (i % 2 == 0)
            p.modules[0].addressTaken.push_back(f.name);
    }
    WriteProgram(p);
    // The validator stops at its 20th error: 15 calls not allowed at most.
    std::vector<int> mixed, allowedTwice;
    for (int i = 0; i < 2 * kArcMany; i += 2)
        allowedTwice.insert(allowedTwice.end(), {i, i});
    for (int i = 0; i < 2 * kArcMany; i += 2)
        mixed.push_back(i);
    for (int i = 1; i < 30; i += 2)
        mixed.push_back(i);
    for (int i = 0; i < 2 * kArcMany; i += 2)
        mixed.push_back(i);
    const struct {
        const char *name;
        std::vector<int> callees;  // even: allowed, odd: not
    } cases[] = {
        {"one not allowed", {1}},
        {"one allowed, twice", {0, 0}},
        {"two allowed", {0, 2}},
        {"allowed around another", {0, 2, 0}},
        {"allowed, then not", {0, 1}},
        {"not, then allowed", {1, 0}},
        {"not allowed, twice", {1, 1}},
        {"each allowed twice in a row", allowedTwice},
        {"every allowed one, 15 not allowed, every allowed one again", mixed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t missing = 0;
        DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, kArcD, kSp, 0, 0, nullptr, nullptr);
        captured.clear();
        Step(kArcD, kSp);
        uint64_t at = kArcD + 4;
        for (int i : c.callees) {
            // The call at `at` returns to at + 4; the next call is at + 8.
            missing += i % 2;
            Step(at, kSp - 8);
            Step(Fn(i), kSp - 8, 'c');
            Step(Fn(i) + 4, kSp - 8);
            Step(at + 4, kSp - 8, 'r');
            at += 8;
        }
        ASSERT_LT(at, kArcFirst);
        EXPECT_EQ(missing, Count(captured, "missing arc")) << captured.substr(0, 2000);
        for (int i : c.callees) {
            if (i % 2 == 0) {
                EXPECT_EQ(std::string::npos, captured.find("to callee f" + std::to_string(i) + " ")) << "f" << i;
            }
        }
        DremixValDestroyAll();
    }
}

// The debugging dump of the call stack at calls, returns and exceptions.
TEST_F(DremixValTest, DebugDumpShowsTheCallStack)
{
    Create(1);
    IntoMid();
    const std::string rule(79, '-');
    EXPECT_NE(std::string::npos, captured.find(rule + "\n|  after call, prevPC: 0x8008, newPC: 0x8040" +
                                               std::string(75 - 41, ' ') + "|\n" + rule + "\n\n"
                                               "main (era: 0x800c)\n. mid\n\n"))
        << captured;
    captured.clear();
    Step(kMain + 12, kSp - 16, 'r');
    EXPECT_NE(std::string::npos, captured.find("after ret, prevPC: 0x8040, newPC: 0x800c")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\nmain\n\n")) << captured;

    // An exception's handler where it begins, and the stack it returns to.
    WriteProgram(ExceptionProgram());
    Create(1);
    IntoMid();
    captured.clear();
    Interrupt(6, kMid + 4, kSp - 16, kIrqSp, kIrq);
    EXPECT_NE(std::string::npos, captured.find("after exception entry, prevPC: 0x18, newPC: 0x8200")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x800c)\n. mid\n. . irq (IRQ handler)\n\n")) << captured;
    captured.clear();
    ReturnTo(kMid + 4, kSp - 16);
    EXPECT_NE(std::string::npos, captured.find("after exception return, prevPC: 0x8044, newPC: 0x8044")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x800c)\n. mid\n\n")) << captured;
}

// A longjmp returns to the innermost activation of the function holding
// the target, popping everything above it; on the way it moves the stack
// back up to main's.
TEST_F(DremixValTest, LongjmpReturnsToTheTargetsFunction)
{
    Create(1);
    IntoMid();
    IntoLeafFromMid(kSp - 24);
    Step(kLeaf + 4, kSp - 40);
    Step(kLeaf + 8, kSp - 40);
    Step(kLongjmp, kSp - 40, 'c');
    captured.clear();
    Step(kLongjmp + 4, kSp - 16);
    Step(kMain + 20, kSp - 16, 'r');  // into main, where nothing expects it
    EXPECT_NE(std::string::npos, captured.find("after ret, prevPC: 0x80d4, newPC: 0x8014")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\n\nmain\n\n")) << captured;
    EXPECT_EQ(std::string::npos, captured.find("dremixval: error: ")) << captured;
    // The popped activations no longer count: mid again is one instance.
    captured.clear();
    Step(kMain + 24, kSp - 16);
    Step(kMid, kSp - 16, 'c');
    EXPECT_EQ(std::string::npos, captured.find("dremixval: error: ")) << captured;
}

// A label's size may claim more than its code: main's runs 8 bytes into
// mid, which goes on past it, and longjmp's past the end of .text. Those
// bytes are mid's, and past .text no function's (a branch helper); a label
// that holds another whole keeps it (dsub goes on into dadd, which ends
// where dsub does).
TEST_F(DremixValTest, LabelsReachNoFurtherThanTheirCode)
{
    Program p = ValProgram();
    std::vector<Proc> &procs = p.modules[0].procs;
    procs[0].end = kMid + 8;
    procs[6].end = 0x9080;
    Proc dsub{"dsub", 0x80e0, 0x8100, {{10, 0}}};
    dsub.frameSize = 0;
    Proc dadd{"dadd", 0x80e4, 0x8100, {{11, 0}}};
    dadd.frameSize = 0;
    procs.push_back(dsub);
    procs.push_back(dadd);
    procs[0].calls.push_back("dsub");
    p.sections.push_back({".text2", 0x9000, 0x9100, 1});
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    Create(1);
    IntoMid();
    EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x800c)\n. mid\n")) << captured;
    IntoLeafFromMid(kSp - 24);
    Step(kMid + 8, kSp - 24, 'r');
    Step(kMain + 12, kSp - 16, 'r');
    Step(kMain + 16, kSp - 16);
    Step(0x80e0, kSp - 16, 'c');
    Step(0x80e4, kSp - 16);
    Step(0x80e8, kSp - 16);
    captured.clear();
    Step(kMain + 20, kSp - 16, 'r');
    EXPECT_NE(std::string::npos, captured.find("after ret, prevPC: 0x80e8, newPC: 0x8014")) << captured;
    Step(kMain + 24, kSp - 16);
    Step(0x9010, kSp - 16, 'c');
    EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x801c)\n. <veneer> (branch helper)\n")) << captured;
    Step(kMain + 28, kSp - 16, 'r');
    EXPECT_EQ(std::string::npos, captured.find("dremixval: error: ")) << captured;
}

// Code shared as libgcc's hand-written routines share it. gtdf2 holds
// cmpdf2 whole: a call of cmpdf2's start is a call of cmpdf2. i2d pushes
// what dadd pushes and branches into dadd's body, which calls leaf and
// returns for i2d: i2d goes on there, its calls checked against its own
// arcs (a call of dadd's start is a call) and the stack it pushed popped
// there. The switch helper returns into
// main past the call, to the case its table chooses.
TEST_F(DremixValTest, SharedCodeOfHandWrittenRoutines)
{
    constexpr uint64_t kGt = 0x8100, kCmp = 0x8108, kDadd = 0x8140, kI2d = 0x8180, kCase = 0x8190;
    Program p = ValProgram();
    std::vector<Proc> &procs = p.modules[0].procs;
    Proc gt{"gtdf2", kGt, kGt + 0x40, {{20, 0}}};
    Proc cmp{"cmpdf2", kCmp, kGt + 0x40, {{21, 0}}};
    Proc dadd{"dadd", kDadd, kDadd + 0x40, {{22, 0}}};
    dadd.calls = {"leaf"};
    Proc i2d{"i2d", kI2d, kI2d + 0x10, {{23, 0}}};
    i2d.calls = {"leaf", "dadd"};
    Proc helper{"__gnu_thumb1_case_uqi", kCase, kCase + 0x10, {{24, 0}}};
    for (Proc *x : {&gt, &cmp, &dadd, &i2d, &helper}) {
        x->frameSize = x == &helper ? 4 : 8;
        procs.push_back(*x);
    }
    procs[0].calls.insert(procs[0].calls.end(), {"cmpdf2", "i2d", "__gnu_thumb1_case_uqi"});
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    Create(1);
    IntoMid(kCmp);
    EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x800c)\n. cmpdf2\n")) << captured;
    Step(kCmp + 4, kSp - 24);
    Step(kMain + 12, kSp - 16, 'r');

    Step(kMain + 16, kSp - 16);
    Step(kI2d, kSp - 16, 'c');
    Step(kI2d + 4, kSp - 24);
    Step(kDadd + 0x10, kSp - 24, 'b');
    Step(kDadd + 0x14, kSp - 24);
    captured.clear();
    Step(kLeaf, kSp - 24, 'c');
    EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x8014)\n. i2d (era: 0x8158)\n. . leaf\n")) << captured;
    Step(kDadd + 0x18, kSp - 24, 'r');
    Step(kDadd, kSp - 24, 'c');  // a call of dadd is one still
    EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x8014)\n. i2d (era: 0x815c)\n. . dadd\n")) << captured;
    Step(kDadd + 0x1c, kSp - 24, 'r');
    Step(kDadd + 0x20, kSp - 16);  // i2d's push popped: ARMv4T returns by "bx lr" after
    captured.clear();
    Step(kMain + 20, kSp - 16, 'r');
    EXPECT_NE(std::string::npos, captured.find("after ret, prevPC: 0x8160, newPC: 0x8014")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\n\nmain\n\n")) << captured;

    Step(kMain + 24, kSp - 16);
    Step(kCase, kSp - 16, 'c');
    Step(kCase + 4, kSp - 20);
    Step(kCase + 8, kSp - 16);
    captured.clear();
    Step(kMain + 36, kSp - 16, 'r');
    EXPECT_NE(std::string::npos, captured.find("after ret, prevPC: 0x8198, newPC: 0x8024")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\n\nmain\n\n")) << captured;
    Step(kMain + 40, kSp - 16);
    EXPECT_EQ(std::string::npos, captured.find("dremixval: error: ")) << captured;
}

// Code without a label is a branch helper; the stack it uses must fit the
// caller's veneer allowance (none here, 8 bytes with a fix record).
TEST_F(DremixValTest, VeneerStackChargedToTheCaller)
{
    for (int allowance = 0; allowance < 2; ++allowance) {
        if (allowance) {
            // The linker's fix record: main calls through a veneer of 8 bytes.
            ElfBuilder b;
            b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x1000, 0));
            b.add(".dremixfix", 1, 0, 0, {1, 0, 0, 0, 0, 0x80, 0, 0, 8, 0, 0, 0});
            WriteElf(b);
        }
        Create(1);
        IntoMid(kNoLabel);
        EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x800c)\n. <veneer> (branch helper)\n")) << captured;
        Step(kNoLabel + 4, kSp - 24);  // the veneer pushes 8 bytes
        Step(kNoLabel + 8, kSp - 16);  // and pops them before going on
        captured.clear();
        Step(kMid, kSp - 16);
        EXPECT_NE(std::string::npos, captured.find("\nmain (era: 0x800c)\n. <veneer> (branch helper)\n. . mid\n"))
            << captured;
        const std::string error = "dremixval: error: veneer stack unaccounted for between caller  (0x8f08) and "
                                  "callee mid (0x8040)\n";
        EXPECT_EQ(allowance ? 0u : 1u, Count(captured, error)) << captured;
        captured.clear();
        Step(kMain + 12, kSp - 16, 'r');
        EXPECT_NE(std::string::npos, captured.find("\n\nmain\n\n")) << captured;
        EXPECT_EQ(std::string::npos, captured.find("dremixval: error: ")) << captured;
        DremixValDestroyAll();
    }
}

// The analyzer's missing information comes out at creation, before any
// instruction runs: it names the functions whose frames are known only in
// part. Their stack use is then no error, neither in their frames nor
// past the program's worst case, which does not hold below them.
TEST_F(DremixValTest, CreationListsMissingInformation)
{
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(ValProgram(true), file("prog"), &error)) << error;
    DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, kMain, kSp, 0, 0, nullptr, nullptr);
    EXPECT_NE(std::string::npos, captured.find("Found 1 function with missing or incomplete information.\n"))
        << captured;
    EXPECT_NE(std::string::npos, captured.find("\n   leaf" + std::string(60, ' ') + " -    IS \n")) << captured;
    EXPECT_EQ(std::string::npos, captured.find("dremixval: error: ")) << captured;
    captured.clear();
    IntoMid();
    IntoLeafFromMid(kSp - 24);
    Step(kLeaf + 4, kSp - 24 - 4000);
    Step(kLeaf + 8, kSp - 24 - 4000);
    EXPECT_EQ("", captured);
}

// newlib's start-up as the program's entry: it moves the stack up to the
// stack base, _stack_init runs on the other modes' stacks and returns with
// the stack 20 KiB lower, and the command line takes more than the
// start-up's frame. None of it is an error; the functions it calls are
// checked from where it calls them.
TEST_F(DremixValTest, NewlibStartUpMovesTheStack)
{
    constexpr uint64_t kStart = 0x8100, kStackInit = 0x8140;
    Program p = ValProgram();
    Proc start{"_mainCRTStartup", kStart, kStart + 0x40, {{8, 0}}};
    start.frameSize = 8;
    start.calls = {"_stack_init", "main"};
    Proc stackInit{"_stack_init", kStackInit, kStackInit + 0x20, {{9, 0}}};
    stackInit.frameSize = 0;
    p.modules[0].procs.push_back(start);
    p.modules[0].procs.push_back(stackInit);
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, kStart, kSp, 0, 0, nullptr, nullptr);
    captured.clear();
    const uint64_t base = kSp + 64, moved = base - 20 * 1024;
    Step(kStart + 4, base);
    Step(kStart + 8, base);
    Step(kStackInit, base, 'c');
    Step(kStackInit + 4, base - 4096);  // the Abort mode's stack
    Step(kStackInit + 8, moved);
    Step(kStart + 12, moved, 'r');
    Step(kStart + 16, moved - 12);  // argc and two arguments
    Step(kStart + 20, moved - 12);
    Step(kMain, moved - 12, 'c');
    Step(kMain + 4, moved - 12 - 16);
    EXPECT_EQ("", captured);
    // main's own frame, and the worst case from where the start-up called it.
    Step(kMain + 8, moved - 12 - 4000);
    EXPECT_EQ(1u, Count(captured, "dremixval: error: stack grew beyond maxStack value 16 for main at 0x8008\n"))
        << captured;
    EXPECT_EQ(1u, Count(captured, "dremixval: error: stack grew beyond max expected value for program in main at "
                                  "0x8008\n"))
        << captured;
}

// A recursion past its bound is reported at the first instance too many,
// once: neither the deeper levels nor the program's worst case, which they
// pass, report again.
TEST_F(DremixValTest, RecursionPastItsBoundReportedOnce)
{
    for (int32_t bound : {0, 2}) {
        Program p = ValProgram();
        p.modules[0].procs[3].maxInstances = bound;
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
        Create();
        Step(kMain + 8, kSp - 16);
        uint64_t sp = kSp - 16;
        // Ten levels of fact's 8 bytes: far past the program's worst case.
        for (int32_t level = 0; level < 10; ++level) {
            Step(kFact, sp, 'c');
            sp -= 8;
            Step(kFact + 4, sp);
        }
        const std::string once = bound ? "dremixval: error: found 3 instances of recursive recursive function fact, "
                                         "expected 2 max\n"
                                       : "dremixval: error: found 2 instances of unannotated recursive function fact\n";
        EXPECT_EQ(once, captured) << bound;
        DremixValDestroyAll();
    }
}

// The analyzer's texts use the library's conversions: "%I64d" is a 64-bit
// number, not a field width.
TEST_F(DremixValTest, AnalyzerTextsKeepTheirConversions)
{
    Program p = ValProgram();
    Proc again{"leaf", 0x80e0, 0x80f0, {{8, 0}}};
    again.frameSize = 24;
    p.modules[0].procs.push_back(again);
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, kMain, kSp, 0, 0, nullptr, nullptr);
    EXPECT_EQ(1u, Count(captured, "found two maxStack values, 16 and 24, for leaf\n")) << captured;
}

TEST_F(DremixValTest, TwentiethErrorEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gen_eprintf_hook = saved_;
            DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, kMain, kSp, 0, 0, nullptr, nullptr);
            // 25 calls from different places in main, each a missing arc.
            for (uint64_t i = 0; i < 25; ++i) {
                Step(kMain + 8 + 2 * i, kSp - 16);
                Step(kLeaf, kSp - 16, 'c');
                Step(kMain + 12 + 2 * i, kSp - 16, 'r');
            }
        },
        ::testing::ExitedWithCode(1), "exiting after 20 dremixval errors");
}

TEST_F(DremixValTest, EventLogAndTaskSwitches)
{
    Create(0, file("log").c_str());
    FILE *f = fopen(file("log").c_str(), "r");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(EOF, fgetc(f));
    fclose(f);
    // A new task of the known program starts at the current PC; PC 0
    // creates nothing and the run goes on.
    DremixValSwitchContext(5, 0, 0, 0, kMid, kSp - 64);
    DremixValSwitchContext(6, 0, 0, 0, 0, kSp);
    // An unknown address space whose name length is out of range.
    DremixValSwitchContext(7, 3, 0x1000, 0x80000000u, kMid, kSp);
    Step(kMid + 4, kSp - 72);
    EXPECT_EQ("", captured);
    f = fopen(file("log").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ("[0x5,0x0] CTX\n[0x5,0x0] CTX\n[0x5,0x0] CTX\n", std::string(buf, n));
    // A second load starts again with task 0 and truncates the log.
    Create(0, file("log").c_str());
    DremixValSwitchContext(0, 0, 0, 0, kMain, kSp);
    f = fopen(file("log").c_str(), "r");
    n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ("[0x0,0x0] CTX\n", std::string(buf, n));
}

TEST_F(DremixValTest, UnopenableEventLogIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gen_eprintf_hook = saved_;
            DremixValCreate(file("prog.elf").c_str(), 1, 0, 0, kMain, kSp, 0, 0, "/nonexistent/d/log", nullptr);
        },
        ::testing::ExitedWithCode(1), "Failed to open /nonexistent/d/log for -sysval");
}

std::string warnings;

void KeepWarnings(uint32_t, const char *format, va_list args)
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, args);
    warnings += buf;
    warnings += "\n";
}

// The event log is opened as the user named it; one that the disk cannot
// take is reported once, not at every event, and fails the run.
TEST_F(DremixValTest, EventLogThatTheDiskCannotTakeIsReportedOnceAndFailsTheRun)
{
    gen_output_failures_reset();
    gen_message_fn savedMessages = gen_message_hook;
    gen_message_hook = KeepWarnings;
    warnings.clear();
    Create(0, "/dev/full");
    DremixValSwitchContext(0, 0, 0, 0, kMain, kSp);
    DremixValSwitchContext(0, 0, 0, 0, kMain, kSp);
    DremixValDestroyAll();
    gen_message_hook = savedMessages;
    const std::string line = std::string("Failed to write /dev/full for -sysval: ") + strerror(ENOSPC) + "\n";
    EXPECT_NE(warnings.find(line), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(line), warnings.rfind(line)) << warnings;
    EXPECT_EQ(gen_output_failures(), 1u);
    gen_output_failures_reset();
}

// The logging helper called from main's patched entry (main + 4) and exit
// (main + 16); a second exit finds no open entry.
TEST_F(DremixValTest, PrologueValidationLogsAndChecksEntries)
{
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(0x100, 0));
    b.add(".qvpepatch", 1, 0, 0,
          {1, 0, 0, 0,                                             // version
           4, 0x80, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0,       // entry, 4 halfwords
           0x10, 0x80, 0, 0, 0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0});  // exit
    WriteElf(b);
    gen_message_fn savedMessages = gen_message_hook;
    gen_message_hook = KeepWarnings;
    warnings.clear();
    DremixValCreate(file("prog.elf").c_str(), 0, 0, 1, kMain, kSp, 0, 0, file("log").c_str(), nullptr);
    for (int round = 0; round < 3; ++round) {
        const uint64_t site = round == 0 ? kMain + 4 : kMain + 16;
        Step(site, kSp - 16);
        Step(0x80c0, kSp - 16, 'c', 0xabc0 + round);
        Step(0x80c4, kSp - 16);
        Step(0x80c8, kSp - 16);
        Step(0x80cc, kSp - 16);
        Step(site + 4, kSp - 16, 'r');
    }
    gen_message_hook = savedMessages;
    EXPECT_EQ("PrologueVal: 0x8010: exit from depth 0\n", warnings) << "[" << warnings << "]";
    FILE *f = fopen(file("log").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ("[0x0,0x0] FEE : 0x0000000000008004, 0x000000000000abc0\n"
              "[0x0,0x0] FEE : 0x0000000000008010, 0x000000000000abc1\n"
              "[0x0,0x0] FEE : 0x0000000000008010, 0x000000000000abc2\n",
              std::string(buf, n));
    EXPECT_EQ("", captured);
}

// An IRQ while main's callee runs: the vector at 0x18 branches to the
// handler irq, which runs as an entry point of its own on the IRQ stack
// (pushing its frame, calling its callee there) and returns to the
// interrupted code, which goes on with its stack as it was. The handler's
// frame, its calls, its recursions and its stack at its return are
// checked as any entry's, its instances apart from the interrupted code's
// (the function interrupted is no recursion where the handler calls it
// too), and the interrupted code goes on checked.
TEST_F(DremixValTest, InterruptHandlersRunAsEntryPointsOfTheirOwn)
{
    WriteProgram(ExceptionProgram());
    const struct {
        const char *name;
        uint64_t interrupted;  // main's callee, which pushes 8 before the IRQ
        uint64_t handlerPush;
        uint64_t callee;       // the handler's callee, which pushes 8
        bool calleeRecurses;   // and calls itself once more
        uint64_t handlerAbove; // the handler's stack pointer above its entry's at its return
        uint64_t pushedAfter;  // what the interrupted function has pushed after the return
        std::vector<std::string> errors;
    } cases[] = {
        {"clean", kMid, 24, kLeaf, false, 0, 8, {}},
        {"the interrupted function called by the handler", kFact, 24, kFact, false, 0, 8, {}},
        {"the handler past its frame", kMid, 64, kLeaf, false, 0, 8,
         {"stack grew beyond maxStack value 24 for irq at 0x8204",
          "stack grew beyond max expected value for IRQ handler irq in irq at 0x8204",
          "stack grew beyond max expected value for IRQ handler irq in leaf at 0x8060"}},
        {"a call the handler has no arc for", kMid, 24, kMid, false, 0, 8,
         {"debug info missing arc from caller irq (0x8204) to callee mid (0x8040)"}},
        {"a recursion in the handler", kMid, 24, kFact, true, 0, 8,
         {"found 2 instances of unannotated recursive function fact"}},
        {"the handler above its entry at its return", kMid, 24, kLeaf, false, 8, 8,
         {"stack deallocated past initial sp val for irq at 0x820c"}},
        {"the interrupted function past its frame afterwards", kMid, 24, kLeaf, false, 0, 8 + 4000,
         {"stack grew beyond maxStack value 8 for mid at 0x804c",
          "stack grew beyond max expected value for program in mid at 0x804c"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        IntoMid(c.interrupted);
        Step(c.interrupted + 4, kSp - 24);
        Interrupt(6, c.interrupted + 8, kSp - 24, kIrqSp, kIrq);
        const uint64_t h = kIrqSp - c.handlerPush;
        Step(kIrq + 4, h);
        Step(c.callee, h, 'c');
        Step(c.callee + 4, h - 8);
        if (c.calleeRecurses) {
            Step(c.callee, h - 8, 'c');
            Step(c.callee + 4, h - 16);
            Step(c.callee + 8, h - 8, 'r');
        }
        Step(kIrq + 8, h, 'r');
        Step(kIrq + 12, kIrqSp + c.handlerAbove);
        ReturnTo(c.interrupted + 8, kSp - 24);
        Step(c.interrupted + 12, kSp - 16 - c.pushedAfter);
        Step(c.interrupted + 16, kSp - 16);
        Step(kMain + 12, kSp - 16, 'r');
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        EXPECT_EQ(!c.errors.empty(), DremixValReportedErrors());
        DremixValDestroyAll();
        captured.clear();
    }
}

// How an exception reaches its handler and comes back, each way with the
// fault it must still catch: an IRQ between a call and the callee's first
// instruction leaves the call to be judged when the interrupted code goes
// on; an FIQ inside the IRQ handler nests, its frame its own; a handler
// whose code goes on from its vector (no branch there) is the function
// that holds the vector; an IRQ as soon as the last one returned
// interrupts the code it returned to; an exception return without an
// exception taken is judged by its other notes; a handler in no function's
// code is said once and left alone until it returns; exceptions nested
// deeper than programs nest them are said once and followed again from
// where they return.
TEST_F(DremixValTest, ExceptionsNestAndReturnWhereTheyInterrupted)
{
    WriteProgram(ExceptionProgram());
    const struct {
        const char *name;
        std::function<void(bool)> run;  // with the planted fault or without
        std::vector<std::string> errors;                 // the fault's
    } cases[] = {
        {"an IRQ between a call and the callee",
         [this](bool fault) {
             const uint64_t callee = fault ? kLeaf : kMid;  // main has no arc to leaf
             Step(kMain + 8, kSp - 16);
             DremixValNoteCall();
             DremixValExceptionEntry(6, kSp - 16, kIrqSp, callee, 0x18);
             Step(0x18, kIrqSp);
             Step(kIrq, kIrqSp, 'b');
             Step(kIrq + 4, kIrqSp - 24);
             Step(kIrq + 8, kIrqSp);
             ReturnTo(callee, kSp - 16);
             Step(callee + 4, kSp - 24);
             Step(kMain + 12, kSp - 16, 'r');
         },
         {"debug info missing arc from caller main (0x8008) to callee leaf (0x8060)"}},
        {"an FIQ inside the IRQ handler",
         [this](bool fault) {
             IntoMid();
             Interrupt(6, kMid + 4, kSp - 16, kIrqSp, kIrq);
             Step(kIrq + 4, kIrqSp - 24);
             Interrupt(7, kIrq + 8, kIrqSp - 24, kFiqSp, kFiq);
             Step(kFiq + 4, kFiqSp - (fault ? 32 : 16));
             Step(kFiq + 8, kFiqSp);
             DremixValExceptionReturn();  // "subs pc, lr, #4"
             DremixValStep(kIrq + 8, kIrqSp - 24, 0, 4);
             Step(kIrq + 12, kIrqSp);
             ReturnTo(kMid + 4, kSp - 16);
             Step(kMain + 12, kSp - 16, 'r');
         },
         {"stack grew beyond maxStack value 16 for fiq at 0x8244",
          "stack grew beyond max expected value for FIQ handler fiq in fiq at 0x8244"}},
        {"an FIQ handler that goes on from its vector",
         [this](bool fault) {
             IntoMid();
             DremixValExceptionEntry(7, kSp - 16, kFiqSp, kMid + 4, 0x1C);
             Step(0x1C, kFiqSp);
             Step(0x20, kFiqSp - (fault ? 8 : 0));
             Step(0x24, kFiqSp);
             ReturnTo(kMid + 4, kSp - 16);
             Step(kMain + 12, kSp - 16, 'r');
         },
         {"stack grew beyond maxStack value 0 for _vectors at 0x20",
          "stack grew beyond max expected value for FIQ handler _vectors in _vectors at 0x20"}},
        {"an IRQ as soon as the last one returned",
         [this](bool fault) {
             IntoMid();
             Interrupt(6, kMid + 4, kSp - 16, kIrqSp, kIrq);
             Step(kIrq + 4, kIrqSp - 24);
             Step(kIrq + 8, kIrqSp);
             DremixValNoteReturn();
             DremixValExceptionReturn();
             Interrupt(6, kMid + 4, kSp - 16, kIrqSp, kIrq);
             Step(kIrq + 4, kIrqSp - (fault ? 32 : 24));
             Step(kIrq + 8, kIrqSp);
             ReturnTo(kMid + 4, kSp - 16);
             Step(kMain + 12, kSp - 16, 'r');
         },
         {"stack grew beyond maxStack value 24 for irq at 0x8204"}},
        {"an exception return without an exception (a first task's start)",
         [this](bool fault) {
             // main returns into the task with its stack, as a scheduler
             // starts its first task: the task begins as an entry of its
             // own, its calls checked against its own arcs.
             Step(kMain + 8, kSp - 16);
             DremixValNoteReturn();
             DremixValExceptionReturn();
             Step(kTask, kTaskSp);
             Step(kTask + 4, kTaskSp - 8);
             Step(fault ? kMid : kLeaf, kTaskSp - 8, 'c');
             Step(kTask + 8, kTaskSp - 8, 'r');
         },
         {"debug info missing arc from caller task (0x8264) to callee mid (0x8040)"}},
        {"an IRQ handler in no function's code",
         [this](bool fault) {
             IntoMid();
             Interrupt(6, kMid + 4, kSp - 16, kIrqSp, fault ? kNoLabel : kIrq);
             Step(fault ? kNoLabel + 4 : kIrq + 4, kIrqSp - 24);
             Step(fault ? kNoLabel + 8 : kIrq + 8, kIrqSp);
             ReturnTo(kMid + 4, kSp - 16);
             Step(kMain + 12, kSp - 16, 'r');
         },
         {"couldn't find the IRQ handler at 0x8f00"}},
        {"exceptions inside one another",
         [this](bool fault) {
             // Undefined instructions in their own handler, each taken
             // inside the last; deeper than any program nests them with
             // the fault.
             const uint64_t depth = fault ? 300 : 3;
             IntoMid();
             for (uint64_t j = 1; j <= depth; ++j) {
                 if (j == 1)
                     Interrupt(1, kMid + 4, kSp - 16, kIrqSp, kIrq);
                 else
                     Interrupt(1, kIrq + 8, kIrqSp - 24 * (j - 1), kIrqSp - 24 * (j - 1), kIrq);
                 Step(kIrq + 4, kIrqSp - 24 * j);
             }
             for (uint64_t j = depth; j >= 1; --j) {
                 Step(kIrq + 12, kIrqSp - 24 * (j - 1));
                 if (j == 1)
                     ReturnTo(kMid + 4, kSp - 16);
                 else
                     ReturnTo(kIrq + 8, kIrqSp - 24 * (j - 1));
             }
             Step(kMain + 12, kSp - 16, 'r');
         },
         {"more than 256 exceptions taken inside one another without a return: the ones inside are not followed"}},
    };
    for (const auto &c : cases) {
        for (bool fault : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fault ? ", with its fault" : ""));
            Create();
            c.run(fault);
            EXPECT_EQ(Errors(captured), fault ? c.errors : std::vector<std::string>{}) << captured;
            DremixValDestroyAll();
            captured.clear();
        }
    }
}

// A handler that switches stacks goes on there with its frames: after a
// change of mode to push on the interrupted stack, what it pushes there is
// that code's registers it saves, no frame of its own, but counts toward
// the handler's worst case from where it switched; after a stack pointer
// set outright out of its frame and back (a visit), what it pushed there
// counts as in its frame; a stack pointer moved from itself out of the
// frame is no switch, but the handler above its entry.
TEST_F(DremixValTest, HandlersSwitchingStacksGoOnFromWhereTheySwitched)
{
    WriteProgram(ExceptionProgram());
    UseFakeCode();
    const struct {
        const char *name;
        uint32_t there, back;  // the switch to the interrupted stack and back
        uint64_t pushed;       // what the handler pushes there
        std::vector<std::string> errors;
    } cases[] = {
        {"a change of mode", 0xE321F013, 0xE321F092, 16, {}},  // msr cpsr_c, #0x13 and #0x92
        {"a change of mode, then past the handler's worst case", 0xE321F013, 0xE321F092, 48,
         {"stack grew beyond max expected value for IRQ handler irq in irq at 0x820c"}},
        {"a stack pointer set outright", 0xE1A0D000, 0xE1A0D001, 16, {}},  // mov sp, r0 and r1
        {"a stack pointer moved from itself", 0xE08DD003, 0xE08DD003, 16,  // add sp, sp, r3
         {"stack deallocated past initial sp val for irq at 0x8208"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fakeCode = {{kIrq, 0xE92D4001},       // push {r0, lr}
                    {kIrq + 4, c.there},
                    {kIrq + 8, 0xE92D000F},   // push {r0-r3}, or what the case pushes
                    {kIrq + 12, 0xE8BD000F},  // pop
                    {kIrq + 16, c.back},
                    {kIrq + 20, 0xE8BD4001}};
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Interrupt(6, kMid + 8, kSp - 24, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 8);
        Step(kIrq + 8, kSp - 24);
        Step(kIrq + 12, kSp - 24 - c.pushed);
        Step(kIrq + 16, kSp - 24);
        Step(kIrq + 20, kIrqSp - 8);
        Step(kIrq + 24, kIrqSp);
        ReturnTo(kMid + 8, kSp - 24);
        Step(kMid + 12, kSp - 16);
        Step(kMain + 12, kSp - 16, 'r');
        EXPECT_EQ(Errors(captured), c.errors) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// An exception return with another stack pointer than the interrupted
// code had goes on in another context, as a scheduler switching tasks
// makes it: the task never seen begins at its entry, checked against its
// own arcs and frames, and a return to where the interrupted code stood
// resumes it as it was, as a later one resumes the task. A program that
// returns to ever new places keeps no more contexts than a bound; one that
// returns into no function's code ends the run.
TEST_F(DremixValTest, ExceptionReturnsIntoAnotherTaskSwitchContexts)
{
    WriteProgram(ExceptionProgram());
    UseFakeCode();
    // The scheduler's IRQ handler: it pushes, loads the other task's stack
    // pointer, pops that task's registers.
    fakeCode = {{kIrq, 0xE92D4001}, {kIrq + 4, 0xE1A0D000}, {kIrq + 8, 0xE8BD4001}};
    for (bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "the task calls mid, which it has no arc to" : "clean");
        const uint64_t callee = fault ? kMid : kLeaf;
        Create();
        IntoMid();
        Step(kMid + 4, kSp - 24);
        Interrupt(6, kMid + 8, kSp - 24, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 24);
        Step(kIrq + 8, kTaskSp - 24);  // the task's stack, its registers on it
        Step(kIrq + 12, kTaskSp);
        ReturnTo(kTask, kTaskSp);
        Step(kTask + 4, kTaskSp - 8);
        Step(callee, kTaskSp - 8, 'c');
        Step(callee + 4, kTaskSp - 16);
        Step(kTask + 8, kTaskSp - 8, 'r');
        // The task's turn ends: mid goes on as it was, returns to main.
        Interrupt(6, kTask + 12, kTaskSp - 8, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 24);
        Step(kIrq + 8, kSp - 48);
        Step(kIrq + 12, kSp - 24);
        ReturnTo(kMid + 8, kSp - 24);
        Step(kMid + 12, kSp - 16);
        Step(kMain + 12, kSp - 16, 'r');
        // main's turn ends: the task goes on as it was, and calls again.
        Interrupt(6, kMain + 16, kSp - 16, kIrqSp, kIrq);
        Step(kIrq + 4, kIrqSp - 24);
        ReturnTo(kTask + 12, kTaskSp - 8);
        Step(callee, kTaskSp - 8, 'c');
        Step(kTask + 16, kTaskSp - 8, 'r');
        std::vector<std::string> errors;
        if (fault)  // at each call, as the task goes on where it was
            errors = {"debug info missing arc from caller task (0x8264) to callee mid (0x8040)",
                      "debug info missing arc from caller task (0x826c) to callee mid (0x8040)"};
        EXPECT_EQ(Errors(captured), errors) << captured;
        DremixValDestroyAll();
        captured.clear();
    }

    Create();
    uint64_t pc = kMain + 4, sp = kSp;
    for (uint64_t turn = 0; turn < 1500; ++turn) {
        Interrupt(6, pc, sp, kIrqSp, kIrq);
        pc = kTask;
        sp = kTaskSp - 16 * turn;
        ReturnTo(pc, sp);
        pc = kTask + 4;
    }
    EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
    EXPECT_LE(DremixValContextsKept(), 1025u);

    // One that returns into no function's code, with another stack
    // pointer, has no entry to begin at: the validation ends the run, as
    // for a task that the simulated trace names there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gen_eprintf_hook = saved_;
            Interrupt(6, pc, sp, kIrqSp, kIrq);
            ReturnTo(kNoLabel, kTaskSp + 0x1000);
        },
        ::testing::ExitedWithCode(1), "couldn't find label for pc 0x8f00");
}

// Until the entry has called anything, a stack pointer it sets outright (a
// load or a move into SP, a change of mode) is where its stack begins, and
// its frame counts from there; what it pushes or subtracts from SP is its
// frame, reported past its size (16 bytes, main's). Once it has called,
// no stack pointer it sets is a new beginning: its frame past its size is
// said at its next transfer.
TEST_F(DremixValTest, EntryFramesCountFromTheStackPointerSetOutright)
{
    UseFakeCode();
    const struct {
        const char *name;
        uint32_t code;  // at main's entry
        int32_t size;
        bool thumb;
        bool afterCall;
        uint64_t reportedAt;  // where main's frame is said to grow past its size
    } cases[] = {
        {"ldr sp, [pc, #8]", 0xE59FD008, 4, false, false, kMain + 8},
        {"mov sp, r0", 0xE1A0D000, 4, false, false, kMain + 8},
        {"msr cpsr_c, #0xd3", 0xE321F0D3, 4, false, false, kMain + 8},
        {"Thumb mov sp, r0", 0x4685, 2, true, false, kMain + 8},
        {"Thumb-2 ldr.w sp, [r0]", 0xF8D0D000, 4, true, false, kMain + 8},
        {"push {r4-r11, lr}", 0xE92D4FF0, 4, false, false, kMain + 4},
        {"sub sp, sp, #4096", 0xE24DDA01, 4, false, false, kMain + 4},
        {"Thumb sub sp, #508", 0xB0FF, 2, true, false, kMain + 4},
        {"Thumb-2 sub.w sp, sp, #4096", 0xF5AD5D80, 4, true, false, kMain + 4},
        // Past the entry the stack may be switching (a scheduler about to
        // start a task): the frame is judged at the next transfer.
        {"mov sp, r0 after a call", 0xE1A0D000, 4, false, true, kMain + 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fakeCode = {{kMain, c.code}, {kMain + 4, 0xE92D4FF0}};
        fakeThumb = c.thumb;
        Create();
        if (c.afterCall) {
            Step(kMain + 32, kSp);
            Step(kMid, kSp, 'c');
            Step(kMain + 36, kSp, 'r');
        }
        DremixValStep(kMain, kSp, 0, c.size);
        Step(kMain + 4, kSp - 4000);
        Step(kMain + 8, kSp - 4000 - 36);
        Step(kMid, kSp - 4000 - 36, 'c');
        char said[96];
        std::snprintf(said, sizeof said, "stack grew beyond maxStack value 16 for main at 0x%llx",
                      (unsigned long long)c.reportedAt);
        const std::vector<std::string> errors = Errors(captured);
        ASSERT_FALSE(errors.empty()) << captured;
        EXPECT_EQ(errors[0], said) << captured;
        DremixValDestroyAll();
        captured.clear();
    }
}

// Which instructions that write SP compute it from SP itself, which change
// the processor mode and which branch through a register, in ARM, Thumb
// and Thumb-2 code (as the assembler encodes them).
TEST(DremixValCode, StackPointerWritesModeChangesAndBranches)
{
    enum { kFrame = 1, kMode = 2, kBranch = 4 };
    const struct {
        const char *text;
        uint32_t code;
        int32_t size;
        bool thumb;
        int shapes;
    } cases[] = {
        {"push {r4-r11, lr}", 0xE92D4FF0, 4, false, kFrame},
        {"pop {r4, pc}", 0xE8BD8010, 4, false, kFrame},
        {"sub sp, sp, #4096", 0xE24DDA01, 4, false, kFrame},
        {"add sp, sp, #16", 0xE28DD010, 4, false, kFrame},
        {"sub sp, sp, r3", 0xE04DD003, 4, false, kFrame},
        {"str lr, [sp, #-4]!", 0xE52DE004, 4, false, kFrame},
        {"ldr pc, [sp], #4", 0xE49DF004, 4, false, kFrame},
        {"strd r0, r1, [sp, #-8]!", 0xE16D00F8, 4, false, kFrame},
        {"vpush {d8}", 0xED2D8B02, 4, false, kFrame},
        {"srsdb sp!, #0x13", 0xF96D0513, 4, false, kFrame},
        {"rfeia sp!", 0xF8BD0A00, 4, false, kFrame},
        {"bic sp, sp, #7", 0xE3CDD007, 4, false, kFrame},
        {"ldr sp, [pc, #8]", 0xE59FD008, 4, false, 0},
        {"ldr sp, [r0]", 0xE590D000, 4, false, 0},
        {"mov sp, r0", 0xE1A0D000, 4, false, 0},
        {"add sp, r0, #4", 0xE280D004, 4, false, 0},
        {"sub sp, fp, #4", 0xE24BD004, 4, false, 0},
        {"ldm r0, {r4, sp}", 0xE8902010, 4, false, 0},
        {"ldm sp, {ip, sp, lr}", 0xE89D7000, 4, false, 0},
        {"msr cpsr_c, #0xd2", 0xE321F0D2, 4, false, kMode},
        {"msr cpsr_c, r0", 0xE121F000, 4, false, kMode},
        {"msr cpsr_f, #0xf0000000", 0xE328F20F, 4, false, 0},
        {"msr spsr_cxsf, r0", 0xE16FF000, 4, false, 0},
        {"cps #0x13", 0xF1020013, 4, false, kMode},
        {"cpsie i", 0xF1080080, 4, false, 0},
        {"bx r3", 0xE12FFF13, 4, false, kBranch},
        {"mov pc, r3", 0xE1A0F003, 4, false, kBranch},
        {"bx lr", 0xE12FFF1E, 4, false, 0},
        {"push {r4, lr}", 0xB510, 2, true, kFrame},
        {"pop {r4, pc}", 0xBD10, 2, true, kFrame},
        {"sub sp, #16", 0xB084, 2, true, kFrame},
        {"add sp, r3", 0x449D, 2, true, kFrame},
        {"mov sp, r0", 0x4685, 2, true, 0},
        {"mov sp, r7", 0x46BD, 2, true, 0},
        {"cpsie i", 0xB662, 2, true, 0},
        {"bx r3", 0x4718, 2, true, kBranch},
        {"push.w {r4-r11, lr}", 0xE92D4FF0, 4, true, kFrame},
        {"sub.w sp, sp, #4096", 0xF5AD5D80, 4, true, kFrame},
        {"subw sp, sp, #4000", 0xF6AD7DA0, 4, true, kFrame},
        {"sub.w sp, sp, r3", 0xEBAD0D03, 4, true, kFrame},
        {"str.w lr, [sp, #-4]!", 0xF84DED04, 4, true, kFrame},
        {"ldr.w pc, [sp], #4", 0xF85DFB04, 4, true, kFrame},
        {"strd r0, r1, [sp, #-8]!", 0xE96D0102, 4, true, kFrame},
        {"vpush {d8}", 0xED2D8B02, 4, true, kFrame},
        {"rfeia sp!", 0xE9BDC000, 4, true, kFrame},
        {"ldr.w sp, [r0]", 0xF8D0D000, 4, true, 0},
        {"mov.w sp, r0", 0xEA4F0D00, 4, true, 0},
        {"msr cpsr_c, r0", 0xF3808100, 4, true, kMode},
        {"msr cpsr_f, r0", 0xF3808800, 4, true, 0},
        {"cps #0x13", 0xF3AF8113, 4, true, kMode},
        {"nothing read", 0, 4, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.thumb ? "Thumb " : "ARM ") + c.text);
        EXPECT_EQ(DremixValMovesStackFromItself(c.code, c.size, c.thumb), (c.shapes & kFrame) != 0);
        EXPECT_EQ(DremixValChangesMode(c.code, c.size, c.thumb), (c.shapes & kMode) != 0);
        EXPECT_EQ(DremixValBranchesThroughRegister(c.code, c.size, c.thumb), (c.shapes & kBranch) != 0);
    }
}

TEST(DremixValNames, HelperTables)
{
    const struct {
        uint32_t machine;
        const char *name;
        bool saveRestore;
    } cases[] = {
        {4, "_savegpr_14", true},   {4, "_restgpr_31_l", true},  {4, "_restgpr_32", false},
        {4, "_savefpr_20_lf", true}, {4, "_savesmall_16", true}, {4, "_savesmall_12", false},
        {4, "_save32gpr_20_x", true}, {4, "_savevr_25", true},   {4, "_save64gpr_ctr_14", true},
        {2, "__savegpr20_4", true},  {2, "__restg22s", true},    {2, "__restg24", false},
        {2, "__saveg30", true},      {6, "__qvxsave8", true},     {8, "_save5fp", true},
        {8, "_rest6fp", false},      {8, "_save9", true},         {9, "__prolog1", true},
        {9, "__prolog2", false},     {12, "__riscv_save_3", true}, {1, "__riscv_save_3", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.saveRestore, DremixValIsSaveRestoreHelper(c.machine, c.name)) << c.machine << " " << c.name;
    EXPECT_TRUE(DremixValIsIfccHelper(1, "__QVX_IFC_CHECK"));
    EXPECT_FALSE(DremixValIsIfccHelper(4, "__qvx_ifc_check"));
    EXPECT_TRUE(DremixValIsPicHelper(5, "__sfp_dd"));
    EXPECT_FALSE(DremixValIsPicHelper(5, "__sfp_d"));
}

// A register save helper that mid calls on an architecture that has them
// (rule e.): mid goes on in it, no call, no report; on ARM, which has none,
// the same name is an ordinary function and the call is a missing arc.
TEST_F(DremixValTest, SaveHelperIsNoCallOnlyWhereTheArchitectureHasThem)
{
    constexpr uint64_t kHelper = 0x80e0;
    auto run = [this](const char *machine) {
        Program p = ValProgram();
        p.attributes = {{"machine", machine}};
        Proc helper{"__riscv_save_2", kHelper, kHelper + 0x10, {{8, 0}}};
        helper.frameSize = 0;
        p.modules[0].procs.push_back(helper);
        WriteProgram(p);
        Create();
        captured.clear();
        IntoMid();
        Step(kMid + 4, kSp - 16);
        Step(kHelper, kSp - 16, 'c');   // mid calls the save helper
        Step(kHelper + 4, kSp - 24);    // which pushes mid's registers
        Step(kMid + 8, kSp - 24, 'b');  // and jumps back into mid
        Step(kMid + 12, kSp - 24);
        Step(kMain + 12, kSp - 16, 'r');
        Step(kMain + 16, kSp);
        std::string out = captured;
        DremixValDestroyAll();
        return out;
    };
    EXPECT_EQ(1u, Count(run("ARM"), "debug info missing arc from caller mid (0x8044) to callee __riscv_save_2"));
    EXPECT_EQ("", run("RISCV"));
}

}  // namespace
