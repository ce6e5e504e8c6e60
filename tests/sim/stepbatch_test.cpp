// When the 32-bit step loop hands instructions to the processor model's
// batch step, and how it takes over where a batch stops, over a fake core
// whose PC advances by 4 per instruction.
#include <gtest/gtest.h>

#include <vector>

#include "sim/armcore.h"
#include "sim/hwbreak.h"
#include "sim/sim_fixture.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

namespace {

uint32_t pc;
std::vector<int32_t> batches;  // counts the loop asked for
int stepped;                   // instructions the loop stepped itself
int batched;                   // instructions the batches ran

int32_t BatchGetPc(uint32_t, uint32_t *out)
{
    *out = pc;
    return 1;
}

int32_t BatchStep(uint32_t *at)
{
    ++stepped;
    pc = *at + 4;
    *at = pc;
    return 0;
}

// Runs as the core's batch does: stops before a possible breakpoint.
int32_t Batch(int32_t count, bool)
{
    batches.push_back(count);
    int32_t ran = 0;
    while (ran < count && !SimBreakpointMayBeAt(pc)) {
        pc += 4;
        ++ran;
        ++batched;
    }
    return ran;
}

class StepBatchTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        pc = 0x8000;
        batches.clear();
        stepped = batched = 0;
        arm_core.GetPc = BatchGetPc;
        arm_core.Step = BatchStep;
        arm_core.StepBatch = Batch;
        sim_state.target.get_pc = BatchGetPc;
        sim_process.status = StatRunning;
        skip_breakpoint_once = 0;
    }
    void TearDown() override
    {
        ClearBreakpointList();
        RemoveAllHardwareBreaks(SIM_PROCESS_ID);
        sim_step_check_demands = 0;
        skip_breakpoint_once = 0;
        SimStateTest::TearDown();
    }
};

TEST_F(StepBatchTest, WithNothingToCheckTheBatchRunsTheWholeCount)
{
    EXPECT_EQ(StepInstructions32(SIM_PROCESS_ID, 100), 0);
    EXPECT_EQ(batches, std::vector<int32_t>{100});
    EXPECT_EQ(batched, 100);
    EXPECT_EQ(stepped, 0);
    EXPECT_EQ(pc, 0x8000u + 400);
}

TEST_F(StepBatchTest, TheLoopStepsAPossibleBreakpointItselfAndStopsAtARealOne)
{
    // 0x8010 shares the filter bit of the breakpoint without being one.
    addbreakpoint(0x8210);
    RefreshBreakpointFilter();
    ASSERT_TRUE(SimBreakpointMayBeAt(0x8010));
    EXPECT_FALSE(SimBreakpointMayBeAt(0x8014));
    const int32_t left = StepInstructions32(SIM_PROCESS_ID, 1000);
    // The false alarm is stepped by the loop, the run goes on in batches and
    // stops at the breakpoint without executing it.
    EXPECT_EQ(sim_process.status, StatExecBreak);
    EXPECT_EQ(pc, 0x8210u);
    EXPECT_EQ(stepped, 1);
    EXPECT_EQ(batched + stepped, 0x210 / 4);
    EXPECT_EQ(left, 1000 - 0x210 / 4 - 1);
    EXPECT_EQ(batches.size(), 2u);
}

TEST_F(StepBatchTest, HardwareBreakpointsAndDemandsKeepEveryInstructionInTheLoop)
{
    uint32_t id = 0;
    ASSERT_EQ(SetHardwareBreak(SIM_PROCESS_ID, 1, 0x100000, 4, 0, 0, &id), 1);
    EXPECT_EQ(StepInstructions32(SIM_PROCESS_ID, 20), 0);
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(stepped, 20);

    RemoveAllHardwareBreaks(SIM_PROCESS_ID);
    sim_step_check_demands = 1;
    EXPECT_EQ(StepInstructions32(SIM_PROCESS_ID, 20), 0);
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(stepped, 40);

    sim_step_check_demands = 0;
    EXPECT_EQ(StepInstructions32(SIM_PROCESS_ID, 20), 0);
    EXPECT_EQ(batched, 20);
}

TEST_F(StepBatchTest, TheInstructionAfterASystemCallEntryIsTheLoops)
{
    skip_breakpoint_once = 1;
    EXPECT_EQ(StepInstructions32(SIM_PROCESS_ID, 10), 0);
    EXPECT_EQ(stepped, 1);
    EXPECT_EQ(batched, 9);
}

} // namespace
