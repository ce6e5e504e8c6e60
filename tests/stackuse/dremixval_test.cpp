// Run-time stack-usage validation over a program written by the symbol-table
// kit: step sequences that stand for calls, returns and stack changes, the
// reports they give, the event log and the name tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/genout.h"
#include "base/genoutfile.h"
#include "objfile/elf_builder.h"
#include "stackuse/dremixval.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/st_testdir.h"

bool DremixValIsSaveRestoreHelper(uint32_t machine, const char *name);
bool DremixValIsIfccHelper(uint32_t machine, const char *name);
bool DremixValIsPicHelper(uint32_t machine, const char *name);
uint64_t DremixValSearchSteps(void);

namespace {

using st_kit::Module;
using st_kit::Proc;
using st_kit::Program;

constexpr uint64_t kMain = 0x8000, kMid = 0x8040, kLeaf = 0x8060, kFact = 0x8080, kSys = 0x80a0;
constexpr uint64_t kLongjmp = 0x80d0, kNoLabel = 0x8f00;
constexpr uint64_t kSp = 0x20000;

// main calls mid, fact (recursive) and the system-call entry; mid calls
// leaf, which calls longjmp. With leafIncomplete, leaf's frame has a
// run-time size. Nothing is labelled from 0x80e0 to the end of .text.
Program ValProgram(bool leafIncomplete = false)
{
    Program p;
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    p.attributes.push_back({"machine", "ARM"});
    Module m{"prog.o", "prog.c", 1};
    Proc mainProc{"main", 0x8000, 0x8040, {{1, 0}}};
    mainProc.frameSize = 16;
    mainProc.calls = {"mid", "fact", "__dotsyscall"};
    Proc mid{"mid", 0x8040, 0x8060, {{2, 0}}};
    mid.frameSize = 8;
    mid.calls = {"leaf"};
    Proc leaf{"leaf", 0x8060, 0x8080, {{3, 0}}};
    leaf.frameSize = 16;
    leaf.incompleteStack = leafIncomplete;
    Proc fact{"fact", 0x8080, 0x80a0, {{4, 0}}};
    fact.frameSize = 8;
    fact.calls = {"fact"};
    Proc sys{"__dotsyscall", 0x80a0, 0x80c0, {{5, 0}}};
    sys.frameSize = 0;
    Proc log{"__qvx_log_fee_p", 0x80c0, 0x80d0, {{6, 0}}};
    log.frameSize = 0;
    Proc jump{"longjmp", 0x80d0, 0x80e0, {{7, 0}}};
    jump.frameSize = 0;
    leaf.calls = {"longjmp"};
    m.procs = {mainProc, mid, leaf, fact, sys, log, jump};
    p.modules = {m};
    return p;
}

std::string captured;

void Capture(const char *format, va_list args)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    captured += buf;
}

class DremixValTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(ValProgram(), file("prog"), &error)) << error;
        ASSERT_TRUE(WriteFile("prog.elf", "not an executable\n"));
        saved_ = gen_eprintf_hook;
        gen_eprintf_hook = Capture;
        captured.clear();
    }
    void TearDown() override
    {
        DremixValDestroyAll();
        gen_eprintf_hook = saved_;
        StTempDirTest::TearDown();
    }
    void Create(int32_t debug = 0, const char *sysval = nullptr)
    {
        DremixValCreate(file("prog.elf").c_str(), 1, debug, 0, kMain, kSp, 0, 0, sysval, nullptr);
        captured.clear();
    }
    // One instruction starting at pc with sp (the state the previous one
    // left); flags are the branch kind the previous instruction noted
    // ('b' a plain branch).
    void Step(uint64_t pc, uint64_t sp, char flag = 0, uint64_t value = 0)
    {
        if (flag == 'c')
            DremixValNoteCall();
        else if (flag == 'r')
            DremixValNoteReturn();
        else if (flag == 'b')
            DremixValNoteBranch();
        DremixValStep(pc, sp, value, 4);
    }
    // main allocates its frame, then calls callee (mid) from main+8 (era
    // main+12).
    void IntoMid(uint64_t callee = kMid)
    {
        Step(kMain, kSp);
        Step(kMain + 4, kSp - 16);
        Step(kMain + 8, kSp - 16);
        Step(callee, kSp - 16, 'c');
    }
    // Replaces prog.elf (the symbol files stay) with the ELF file of b.
    void WriteElf(ElfBuilder &b)
    {
        ASSERT_TRUE(WriteFile("prog.elf", b.build()));
    }
    // mid calls leaf from mid + 4 with sp.
    void IntoLeafFromMid(uint64_t sp)
    {
        Step(kMid + 4, sp);
        Step(kLeaf, sp, 'c');
    }
    static size_t Count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    gen_eprintf_fn saved_ = nullptr;
};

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
    // fact's recursion has no bound: the explanation lists its cluster, once.
    EXPECT_EQ(1u, Count(captured, "Probably due to the following unbounded recursive cluster:\n\n"
                                  "Recursive Cluster #")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\n000 fact ")) << captured;
    EXPECT_NE(std::string::npos, captured.find("\n001 . fact ")) << captured;
    captured.clear();
    Step(kMid + 24, kSp - 16 - 4000);
    IntoLeafFromMid(kSp - 16 - 4000);
    EXPECT_EQ(std::string::npos, captured.find("Probably due")) << captured;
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
    std::string error;
    ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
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

    const struct {
        const char *name;
        bool returns;
    } faults[] = {{"a return to the caller", true}, {"the run's end", false}};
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

}  // namespace
