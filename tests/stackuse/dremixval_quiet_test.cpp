// What the validation lets the simulator run untold (quiet_steps) and what
// it makes of the steps it is told of afterwards (DremixValRanQuiet): the
// code of the function running past its first instruction, at the stack
// pointer of the step told last, once that step made no transfer but a
// call or a return; nothing after a noted call or return, a stack switch
// or an exception, until a step is told; and the steps told
// afterwards leave it where each would have, so that the next call's
// return address is that of the full look.
#include <functional>
#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "stackuse/dremixval_fixture.h"

namespace {

using namespace dremixval_fixture;

struct Told {
    bool on = false;
    uint64_t low = 0, high = 0, sp = 0;
    bool thumb = false;
};
Told told;

void TellQuiet(bool on, uint64_t low, uint64_t high, uint64_t sp, bool thumb)
{
    told = {on, low, high, sp, thumb};
}

class DremixValQuiet : public DremixValTest {
protected:
    void SetUp() override
    {
        DremixValTest::SetUp();
        told = {};
        dremixval_host.quiet_steps = TellQuiet;
    }
    void TearDown() override
    {
        DremixValTest::TearDown();
        dremixval_host.quiet_steps = nullptr;
        SetQuietSteps(true);
    }
    // The switch DremixValQuietSteps: off, every step is looked at in full.
    static void SetQuietSteps(bool on)
    {
        DremixValQuietWanted();  // registers the switch
        GSwitch *quietSteps = GSwitch_Find("DremixValQuietSteps");
        ASSERT_NE(quietSteps, nullptr);
        GSwitch_Set(quietSteps, on, GSW_SOURCE_RUNTIME);
    }
    // Runs run twice, afresh each time: with every step looked at in full,
    // then with steps let run untold (untold); the second says the same
    // errors as the first.
    void BothWays(const std::function<void(bool untold)> &run)
    {
        std::string full;
        for (const bool untold : {false, true}) {
            SCOPED_TRACE(untold ? "untold where let" : "each looked at");
            TearDown();
            SetUp();
            SetQuietSteps(untold);
            run(untold);
            const std::string errors = ::testing::PrintToString(Errors(captured));
            if (untold) {
                EXPECT_EQ(errors, full);
            } else {
                full = errors;
            }
        }
    }
    // The steps in mid from mid + 4 on, at mid's stack pointer: quiet.
    void QuietInMid()
    {
        IntoMid();
        ASSERT_TRUE(told.on) << "from the step after a call's landing";
        Step(kMid + 4, kSp - 16);
        ASSERT_TRUE(told.on);
    }

public:
    // Runs that end on a transfer of each kind.
    void IntoMid_()
    {
        Create();
        IntoMid();
    }
    // mid returns to main + 12 with the stack as main called it.
    void BackIntoMain()
    {
        IntoMid_();
        Step(kMid + 4, kSp - 16);
        Step(kMain + 12, kSp - 16, 'r');
    }
    // mid's call of leaf, which has taken its frame.
    void InLeaf()
    {
        IntoMid_();
        IntoLeafFromMid(kSp - 24);
        Step(kLeaf + 4, kSp - 40);
    }
    // leaf's call of longjmp, which returns into main's frame past mid's:
    // a return, past two callers.
    void Longjmp()
    {
        InLeaf();
        Step(kLongjmp, kSp - 40, 'c');
        Step(kLongjmp + 4, kSp - 16);
        Step(kMain + 20, kSp - 16, 'r');
    }
    // A plain branch from leaf back into main's code and frame: a stack
    // switch.
    void BranchIntoAnOuterFrame()
    {
        InLeaf();
        Step(kMain + 20, kSp - 16, 'b');
    }
    // An IRQ taken in mid, its handler at its first instruction.
    void IntoIrq()
    {
        WriteProgram(ExceptionProgram());
        IntoMid_();
        Step(kMid + 4, kSp - 16);
        Interrupt(6, kMid + 8, kSp - 16, kIrqSp, kIrq);
    }
    // Its handler runs a step and returns to where mid was interrupted.
    void OutOfIrq()
    {
        IntoIrq();
        Step(kIrq + 4, kIrqSp - 24);
        ReturnTo(kMid + 8, kSp - 16);
    }
};

TEST_F(DremixValQuiet, OnlyInTheRunningFunctionAfterAStepWithoutATransferButACallOrAReturn)
{
    Create();
    QuietInMid();
    EXPECT_EQ(told.low, kMid);
    EXPECT_EQ(told.high, kMid + 0x20);
    EXPECT_EQ(told.sp, kSp - 16);
    EXPECT_FALSE(told.thumb);
    // Whatever is noted but a plain branch, and any exception, ends it.
    const std::vector<void (*)()> events = {
        [] { DremixValNoteCall(); },
        [] { DremixValNoteReturn(); },
        [] { DremixValExceptionEntry(6, kSp - 16, kIrqSp, kMid + 8, 0x18); },
        [] { DremixValExceptionReturn(); },
        [] { DremixValDisable(); },
    };
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        TearDown();
        SetUp();
        Create();
        QuietInMid();
        DremixValNoteBranch();
        EXPECT_TRUE(told.on) << "a plain branch keeps it";
        events[i]();
        EXPECT_FALSE(told.on);
    }
}

// After a call or a return the function landed in may go on untold at the
// stack pointer it landed with (longjmp's return too); after a stack
// switch or an exception's entry or return, the next step is told first.
TEST_F(DremixValQuiet, AfterACallOrAReturnButNoOtherTransfer)
{
    struct Case {
        const char *name;
        void (DremixValQuiet::*run)();
        bool on;
        uint64_t low, high, sp;
    };
    const Case cases[] = {
        {"a call", &DremixValQuiet::IntoMid_, true, kMid, kMid + 0x20, kSp - 16},
        {"a return", &DremixValQuiet::BackIntoMain, true, kMain, kMain + 0x40, kSp - 16},
        {"longjmp", &DremixValQuiet::Longjmp, true, kMain, kMain + 0x40, kSp - 16},
        {"a stack switch", &DremixValQuiet::BranchIntoAnOuterFrame, false, 0, 0, 0},
        {"an exception's entry", &DremixValQuiet::IntoIrq, false, 0, 0, 0},
        {"an exception's return", &DremixValQuiet::OutOfIrq, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        (this->*c.run)();
        EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
        ASSERT_EQ(told.on, c.on);
        if (!c.on)
            continue;
        EXPECT_EQ(told.low, c.low);
        EXPECT_EQ(told.high, c.high);
        EXPECT_EQ(told.sp, c.sp);
    }
}

// A step after one that only moved the running function's stack from
// itself (a push, SP plus or minus an amount) is followed without
// deciding, its stack checked as the full look checks it, and the steps
// after it go on untold at the new stack pointer unless the stack went
// back past where the function began; one after a stack pointer set
// outright or a change of mode is decided in full. The errors are the full look's (the switch off), at the same
// addresses, and a call made right after returns where it should.
TEST_F(DremixValQuiet, AStackMovedByTheFunctionItselfGoesOnAtTheNewStackPointer)
{
    struct Case {
        const char *name;
        uint32_t code;  // at mid + 4, run with the stack at sp - 16
        uint64_t sp;    // after it
        bool followed;  // the step after it followed without deciding
        bool on;        // and the steps after that untold
        size_t errors;
    };
    const Case cases[] = {
        {"push {r4, lr}", 0xE92D4010, kSp - 24, true, true, 0},
        {"sub sp, sp, #16: past mid's frame of 8", 0xE24DD010, kSp - 32, true, true, 1},
        {"add sp, sp, #8: above where mid began", 0xE28DD008, kSp - 8, true, false, 1},
        {"mov sp, r0", 0xE1A0D000, kSp - 24, false, false, 0},
        // The call made on another mode's stack takes mid's frame there.
        {"msr cpsr_c, r0 (a change of mode)", 0xE121F000, kSp - 24, false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BothWays([&](bool untold) {
            UseFakeCode();
            fakeCode[kMid + 4] = c.code;
            Create();
            IntoMid();
            Step(kMid + 4, kSp - 16);
            const uint64_t decided = DremixValStepsDecided();
            Step(kMid + 8, c.sp);
            if (untold) {
                EXPECT_EQ(DremixValStepsDecided() - decided, c.followed ? 0u : 1u);
                EXPECT_EQ(told.on, c.on);
                EXPECT_EQ(told.sp, c.on ? c.sp : 0);
            }
            // A call from mid + 8 to leaf, which returns to mid + 12.
            Step(kLeaf, c.sp, 'c');
            Step(kMid + 12, c.sp, 'r');
            // Back to where mid began, and its return: no error of its own.
            const int64_t back = int64_t(kSp - 16 - c.sp);
            fakeCode[kMid + 12] = back >= 0 ? 0xE28DD000 | uint32_t(back) : 0xE24DD000 | uint32_t(-back);
            Step(kMid + 16, kSp - 16);
            Step(kMain + 12, kSp - 16, 'r');
            EXPECT_EQ(Errors(captured).size(), c.errors) << captured;
        });
    }
}

// In a handler, a step after a push is decided in full: the handler's
// stack is not the interrupted code's.
TEST_F(DremixValQuiet, InAHandlerAStackMovedIsDecidedInFull)
{
    WriteProgram(ExceptionProgram());
    UseFakeCode();
    fakeCode[kIrq + 4] = 0xE92D4010;  // push {r4, lr}
    Create();
    IntoMid();
    Step(kMid + 4, kSp - 16);
    Interrupt(6, kMid + 8, kSp - 16, kIrqSp, kIrq);
    Step(kIrq + 4, kIrqSp);
    ASSERT_TRUE(told.on);
    const uint64_t decided = DremixValStepsDecided();
    Step(kIrq + 8, kIrqSp - 8);
    EXPECT_EQ(DremixValStepsDecided() - decided, 1u);
    EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
}

// A plain branch from mid into leaf's code past its start: mid goes on
// there as in code of its own, and once a step there has been told, the
// steps in leaf's code go on untold (the full look takes them for mid's);
// back in mid's own code, its range again.
TEST_F(DremixValQuiet, InTheCodeOfAFunctionItWentOnInByABranch)
{
    Create();
    QuietInMid();
    Step(kLeaf + 8, kSp - 16, 'b');
    EXPECT_FALSE(told.on) << "the branch's landing leaves the next step to be told";
    Step(kLeaf + 12, kSp - 16);
    ASSERT_TRUE(told.on);
    EXPECT_EQ(told.low, kLeaf);
    EXPECT_EQ(told.high, kLeaf + 0x20);
    DremixValRanQuiet(kLeaf + 16, 4, 1);
    Step(kMid + 8, kSp - 16, 'b');
    ASSERT_TRUE(told.on);
    EXPECT_EQ(told.low, kMid);
    EXPECT_EQ(told.high, kMid + 0x20);
    // mid's return to main: no error, as in the full look.
    Step(kMain + 12, kSp - 16, 'r');
    EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
}

// Where the code a function went on in holds the function's own start
// (outer holds inner whole), a branch back to that start is a call where
// the graph has the function call itself: no step in that code runs
// untold, and the recursion is found as in the full look.
TEST_F(DremixValQuiet, NotInCodeThatHoldsTheFunctionsOwnStart)
{
    constexpr uint64_t kOuter = 0x8300, kInner = 0x8310;
    Program p = ValProgram();
    std::vector<Proc> &procs = p.modules[0].procs;
    procs[0].calls.push_back("inner");
    Proc outer{"outer", kOuter, kOuter + 0x40, {{40, 0}}};
    outer.frameSize = 0;
    Proc inner{"inner", kInner, kInner + 0x10, {{41, 0}}};
    inner.frameSize = 0;
    inner.calls = {"inner"};
    procs.insert(procs.end(), {outer, inner});
    BothWays([&](bool untold) {
        WriteProgram(p);
        Create();
        Step(kMain, kSp);
        Step(kMain + 4, kSp - 16);
        Step(kMain + 8, kSp - 16);
        Step(kInner, kSp - 16, 'c');
        Step(kInner + 4, kSp - 16);
        Step(kOuter + 0x28, kSp - 16, 'b');  // on in outer's code
        Step(kOuter + 0x2c, kSp - 16);
        if (untold) {
            EXPECT_FALSE(told.on);
        }
        Step(kInner, kSp - 16, 'b');  // inner again, from its start
        EXPECT_EQ(Errors(captured).size(), 1u) << captured;
    });
}

// Not in the start-up before its first call; and at the stack pointer of
// the step told last only (a step that moved it is told, and the range
// goes on at the new one).
TEST_F(DremixValQuiet, AtTheStackPointerToldLastAndNotInTheStartUp)
{
    Create();
    Step(kMain, kSp);
    Step(kMain + 4, kSp - 16);
    Step(kMain + 8, kSp - 16);
    EXPECT_FALSE(told.on) << "main before its first call";
    Step(kMid, kSp - 16, 'c');
    Step(kMid + 4, kSp - 16);
    ASSERT_TRUE(told.on);
    EXPECT_EQ(told.sp, kSp - 16);
    Step(kMid + 8, kSp - 24);
    ASSERT_TRUE(told.on);
    EXPECT_EQ(told.sp, kSp - 24);
}

// Steps told afterwards leave the validation where each would have: the
// call made after them returns to the address after the call, which the
// full look takes for the return it is.
TEST_F(DremixValQuiet, StepsToldAfterwardsAreAsIfLookedAt)
{
    for (const bool untold : {false, true}) {
        SCOPED_TRACE(untold ? "untold" : "looked at");
        TearDown();
        SetUp();
        Create();
        QuietInMid();
        if (untold) {
            DremixValRanQuiet(kMid + 12, 4, 2);
        } else {
            Step(kMid + 8, kSp - 16);
            Step(kMid + 12, kSp - 16);
        }
        // The call from mid + 12, leaf's frame, and the return to mid + 16.
        Step(kLeaf, kSp - 16, 'c');
        Step(kLeaf + 4, kSp - 32);
        Step(kLeaf + 8, kSp - 16);
        Step(kMid + 16, kSp - 16, 'r');
        EXPECT_EQ(Errors(captured), std::vector<std::string>{}) << captured;
    }
}

// Told nothing untold were missed (the simulator's count is lost), the
// return lands where no call expects it: what the test above rules out.
TEST_F(DremixValQuiet, AStepNotToldIsSeen)
{
    Create();
    QuietInMid();
    Step(kLeaf, kSp - 16, 'c');  // from mid + 4 as far as the validation knows
    Step(kLeaf + 4, kSp - 32);
    Step(kLeaf + 8, kSp - 16);
    Step(kMid + 16, kSp - 16, 'r');
    EXPECT_NE(Errors(captured), std::vector<std::string>{});
}

} // namespace
