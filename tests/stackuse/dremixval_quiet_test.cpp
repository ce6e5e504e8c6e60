// What the validation lets the simulator run untold (quiet_steps) and what
// it makes of the steps it is told of afterwards (DremixValRanQuiet): the
// code of the function running past its first instruction, at the stack
// pointer of the step told last, once that step made no transfer; nothing
// after a noted call or return or an exception; and the steps told
// afterwards leave it where each would have, so that the next call's
// return address is that of the full look.
#include <string>
#include <vector>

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
    }
    // The steps in mid from mid + 4 on, at mid's stack pointer: quiet.
    void QuietInMid()
    {
        IntoMid();
        ASSERT_FALSE(told.on) << "a call's landing leaves its first step to be told";
        Step(kMid + 4, kSp - 16);
        ASSERT_TRUE(told.on);
    }
};

TEST_F(DremixValQuiet, OnlyInTheRunningFunctionAfterAStepWithoutATransfer)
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
