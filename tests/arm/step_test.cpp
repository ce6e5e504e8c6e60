// The instruction step: decode, condition and IT state, dispatch, cycles, PC
// advance, interrupts, timers and the per-instruction hooks.
#include "arm_fixture.h"

#include "arm/arm_handlers.h"
#include "disasm/arm_ids.h"
#include "sim/tracehooks.h"

namespace {

const uint32_t kNop = 0xE320F000;      // NOP hint (no-operation row)
const uint32_t kNopEq = 0x0320F000;    // the same under EQ
const uint32_t kUdf = 0xE7F000F0;      // UDF: recognised, always undefined
const uint32_t kCp9Eq = 0x0E000900;    // unknown encoding (cp 9, bit 4 clear) under EQ

class StepTest : public ArmCoreTest {
protected:
    void SetUp() override
    {
        ArmCoreTest::SetUp();
        ArmWriteCpsr(0x13);  // Supervisor, Z clear, interrupts enabled
    }
};

TEST_F(StepTest, NopAdvancesThePcAndChargesItsRow)
{
    memory().PutWords(0x8000, {kNop, kNop});
    // Read before the step because only the difference matters: one executed instruction adds
    // exactly one.
    const uint32_t count = ArmInstructionCount;
    Step();
    EXPECT_EQ(ArmReadPc(), 0x8004u);
    EXPECT_EQ(ArmLastPc, 0x8000u);
    EXPECT_EQ(ArmInstructionCount, count + 1);
    // The NOP costs a single cycle, so this counter and the total must agree.
    EXPECT_EQ(armcycle(2), 1u);
    EXPECT_EQ(ArmTotalCycles(), 1u);
    EXPECT_EQ(ArmInInstruction, 0u);
    EXPECT_EQ(FetchInProgress, 0u);
}

// The argument works both ways: the step starts at the address it holds and leaves the next one
// there, while ArmCurrentPc stays on the instruction just run.
TEST_F(StepTest, PcArgumentIsReadAndUpdated)
{
    memory().PutWords(0x8000, {kNop});
    uint32_t pc = 0x8000;
    ArmStep(&pc);
    EXPECT_EQ(pc, 0x8004u);
    EXPECT_EQ(ArmCurrentPc, 0x8000u);
}

TEST_F(StepTest, UdfTakesTheUndefinedVector)
{
    memory().PutWords(0x8000, {kUdf});
    Step();
    EXPECT_EQ(Mode(), 0x1Bu);
    EXPECT_EQ(ArmReadPc(), 4u);
    // The return address is that of the word after the UDF, 0x8000 + 4. The SPSR keeps the status
    // from before the entry, and the entry itself masks IRQ and selects ARM state.
    EXPECT_EQ(ArmGetReg(14), 0x8004u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND], 0x13u);
    EXPECT_EQ(ArmReadCpsr() & (ARM_CPSR_I | ARM_CPSR_T), ARM_CPSR_I);
}

// The condition cannot excuse a word the decoder does not know. Compare
// FailedConditionSkipsButStillCosts, where a known instruction under the same failing EQ is merely
// skipped.
TEST_F(StepTest, UnknownEncodingRaisesWhateverItsCondition)
{
    memory().PutWords(0x8000, {kCp9Eq});  // EQ fails: Z is clear
    Step();
    EXPECT_EQ(Mode(), 0x1Bu);
    EXPECT_EQ(ArmReadPc(), 4u);
}

// A failed fetch takes the same path as an undefined word, with the same return address, and not a
// prefetch abort.
TEST_F(StepTest, UnreadableInstructionIsUndefined)
{
    Step();  // nothing at 0x8000
    EXPECT_EQ(Mode(), 0x1Bu);
    EXPECT_EQ(ArmGetReg(14), 0x8004u);
}

TEST_F(StepTest, FailedConditionSkipsButStillCosts)
{
    memory().PutWords(0x8000, {kNopEq});
    // With this flag set the step reports conditional instructions, including one whose condition
    // fails, as here. It is a global, so it is cleared again for the tests that follow.
    ArmNoCondFlag = 1;
    StdoutCapture out;
    Step();
    EXPECT_EQ(out.Take(), "SIM executed conditional instruction at 0x8000\n");
    ArmNoCondFlag = 0;
    EXPECT_EQ(ArmReadPc(), 0x8004u);
    EXPECT_EQ(ArmTotalCycles(), 1u);
}

TEST_F(StepTest, TrapNeverRaisesOnceForAnUnknownNeverWord)
{
    // Condition NV on an unknown encoding must enter the exception once, with
    // the SPSR and return address of the instruction itself.
    memory().PutWords(0x8000, {0xFE000900});
    ArmTrapNeverFlag = 1;
    Step();
    ArmTrapNeverFlag = 0;
    EXPECT_EQ(Mode(), 0x1Bu);
    EXPECT_EQ(ArmGetReg(14), 0x8004u);
    // A second entry would have saved the status of the first, with mode 0x1B, over this value.
    // Finding 0x13 shows there was only one.
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND], 0x13u);
}

// The NOP is valid ARM code, so the exception can only come from T being clear on this processor.
TEST_F(StepTest, ThumbOnlyProcessorRejectsArmState)
{
    Select(37);
    ArmWriteCpsr(0x13);  // ARM state on a Thumb-only core
    memory().PutWords(0x8000, {kNop});
    Step();
    EXPECT_EQ(Mode(), 0x1Bu);
    EXPECT_EQ(ArmReadPc(), 4u);
}

TEST_F(StepTest, HardwareBreakDuringFetchExecutesNothing)
{
    // A UDF makes an accidental execution visible: it would change the mode to 0x1B and move the
    // PC to 4.
    memory().PutWords(0x8000, {kUdf});
    sim_process.status = StatHardBreak;
    Step();
    sim_process.status = 0;
    EXPECT_EQ(ArmReadPc(), 0x8000u);
    EXPECT_EQ(Mode(), 0x13u);
    EXPECT_EQ(ArmTotalCycles(), 0u);
    // The early way out of the step must also clear both progress flags.
    EXPECT_EQ(ArmInInstruction, 0u);
    EXPECT_EQ(FetchInProgress, 0u);
}

TEST_F(StepTest, FiqBeforeIrqAndAnInterruptConsumesTheStep)
{
    memory().PutWords(0x8000, {kNop});
    ArmInterruptPending[0] = 1;
    ArmInterruptPending[1] = 1;
    const uint32_t count = ArmInstructionCount;
    Step();
    EXPECT_EQ(Mode(), 0x11u);
    EXPECT_EQ(ArmReadPc(), 0x1Cu);
    // Entering the interrupt uses up the whole step, so no instruction is counted. Only the line
    // that was taken is cleared.
    EXPECT_EQ(ArmInstructionCount, count);
    EXPECT_EQ(ArmInterruptPending[1], 0u);
    EXPECT_EQ(ArmInterruptPending[0], 1u);  // masked by the FIQ entry
    memory().PutWords(0x1C, {kNop});
    Step();
    EXPECT_EQ(ArmReadPc(), 0x20u);
    EXPECT_EQ(ArmInterruptPending[0], 1u);
}

TEST_F(StepTest, NoInterruptInsideAnItBlock)
{
    // IT state AL with one instruction left: IT[7:0] = 0xE8.
    ArmWriteCpsr(0x13 | 0xE800);
    memory().PutWords(0x8000, {kNop, kNop});
    ArmInterruptPending[0] = 1;
    Step();
    EXPECT_EQ(ArmReadPc(), 0x8004u);
    EXPECT_EQ(ArmReadCpsr(), 0x13u);  // the block ended with it
    Step();
    EXPECT_EQ(Mode(), 0x12u);
    // The IRQ was held back for one instruction and taken before the NOP at 0x8004, so LR is
    // 0x8004 + 4.
    EXPECT_EQ(ArmGetReg(14), 0x8008u);
}

TEST_F(StepTest, TimersRaiseTheirLineAndReload)
{
    ArmSetInterruptTimer(100, 0);
    // Shortens the first IRQ countdown from 100 to 2, so that two NOPs of one cycle each bring it
    // to zero. The line is then raised and the count reloaded with the period.
    ArmInterruptTimer[1] = 2;
    memory().PutWords(0x8000, {kNop, kNop, kNop});
    Step();
    EXPECT_EQ(ArmInterruptTimer[1], 1);
    EXPECT_EQ(ArmInterruptPending[0], 0u);
    Step();
    EXPECT_EQ(ArmInterruptPending[0], 1u);
    EXPECT_EQ(ArmInterruptTimer[1], 100);
    EXPECT_EQ(ArmInterruptTimer[3], 0);  // FIQ period 0: untouched
    // Without a timer array, later tests do not go on counting down.
    ArmInterruptTimer = nullptr;
}

// The function returns true when the instruction must be skipped. `keep` tells that the flags must
// be left alone, as for 16-bit arithmetic in a block, and `more` that the block goes on after this
// instruction.
TEST(ItState, AdvanceShiftsAndEnds)
{
    ArmDecodedInstruction rec = {};
    rec.length = 2;
    rec.id = ARM_ID_ADD;
    // ITTE EQ: firstcond 0000, mask 0110 -> IT = 0x06: IT[7:2] = 000001,
    // IT[1:0] = 10.
    ArmWriteCpsr(0x33 | (1u << 10) | (1u << 26));
    uint32_t keep = 0;
    uint32_t more = 0;
    // Z clear: EQ fails.
    EXPECT_TRUE(ArmAdvanceItState(&rec, &keep, &more));
    EXPECT_EQ(keep, 1u);
    EXPECT_EQ(more, 1u);
    // IT[4:0] 00110 -> 01100: bit 11 and bit 10 set, bits 26-25 clear.
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_IT_MASK, (1u << 11) | (1u << 10));

    rec.id = ARM_ID_CMP;
    // Cleared because the ADD left it at 1, which would hide what the call does for a compare.
    keep = 0;
    EXPECT_TRUE(ArmAdvanceItState(&rec, &keep, &more));
    EXPECT_EQ(keep, 0u);  // compares still set the flags
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_IT_MASK, (1u << 12) | (1u << 11));
    // Third: IT[3:0] = 1000 -> the block ends and IT[7:4] clears too.
    rec.length = 4;
    rec.id = ARM_ID_ADD;
    EXPECT_FALSE(ArmAdvanceItState(&rec, &keep, &more)) << "base 0001 (NE) passes with Z clear";
    // Only 16-bit encodings lose their flag setting inside a block; a 32-bit one has an S bit of
    // its own.
    EXPECT_EQ(keep, 0u);
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_IT_MASK, 0u);

    // 7 is a value the function does not produce, so finding it afterwards proves that neither
    // output is written outside a block.
    keep = 7;
    more = 7;
    EXPECT_FALSE(ArmAdvanceItState(&rec, &keep, &more));  // outside a block
    EXPECT_EQ(keep, 7u);
    EXPECT_EQ(more, 7u);
}

TEST_F(StepTest, HooksSeeEveryInstruction)
{
    // Static, since the hooks are lambdas without captures. They keep their values between runs
    // and are therefore zeroed first.
    static uint32_t covered_pc, covered_length, next_pc, sampled_pc, sampled_weight, stack_pc;
    covered_pc = covered_length = next_pc = sampled_pc = sampled_weight = stack_pc = 0;
    arm_services.coverage_instruction = [](uint32_t pc, int32_t length) {
        covered_pc = pc;
        covered_length = (uint32_t)length;
    };
    arm_services.coverage_branch = [](uint32_t, uint32_t next) { next_pc = next; };
    arm_services.stack_usage_step = [](uint32_t pc, uint32_t, uint32_t, int32_t) { stack_pc = pc; };
    sim_state.opts.kovalit_cov_val = true;
    SetDebugFlag(DF_instrumented_insts, true);
    // The first word fails its condition, yet the hooks must still see it, with its full length
    // and the address after it.
    memory().PutWords(0x8000, {kNopEq, kUdf});
    Step();
    EXPECT_EQ(covered_pc, 0x8000u);
    EXPECT_EQ(covered_length, 4u);
    EXPECT_EQ(next_pc, 0x8004u);
    EXPECT_EQ(stack_pc, 0x8000u);
    Step();  // the exception writes the PC: the next PC is the vector
    EXPECT_EQ(next_pc, 4u);
}

// The UDF raises its exception in this step, and its text must be printed all the same.
TEST_F(StepTest, PrintingShowsTheInstructionText)
{
    memory().PutWords(0x8000, {kUdf});
    SetDebugFlag(0, true);
    StdoutCapture out;
    Step();
    const std::string text = out.Take();
    EXPECT_NE(text.find("0xe7f000f0"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(StepTest, TraceSeesWordSizeAndWhetherExecuted)
{
    static uint32_t traced_pc, traced_word;
    static int32_t traced_size, traced_executed;
    arm_services.trace_executed = [](uint32_t pc, const char *, int32_t, uint32_t word,
                                     int32_t size, int32_t executed) {
        traced_pc = pc;
        traced_word = word;
        traced_size = size;
        traced_executed = executed;
    };
    SimTraceCaptureState = {true, true};
    memory().PutWords(0x8000, {kNopEq, kNop});
    Step();
    EXPECT_EQ(traced_pc, 0x8000u);
    // The hook gets the word as fetched, condition bits included. Only the last argument tells a
    // skipped instruction from an executed one.
    EXPECT_EQ(traced_word, kNopEq);
    EXPECT_EQ(traced_size, 4);
    EXPECT_EQ(traced_executed, 0);
    Step();
    EXPECT_EQ(traced_executed, 1);
    SimTraceCaptureState = {false, false};
}

TEST_F(StepTest, TraceBudgetSuspendsAndRecovers)
{
    SimTraceCaptureState = {true, true};
    SimTraceSessionCapture = true;
    SetDebugFlag(95, true);
    ArmTraceBudget = 0;
    ArmTraceSuspended = 0;
    // One charge of 11 is enough to suspend tracing. Draining 10 leaves 1 and tracing stays
    // suspended; it resumes only when the last unit is gone.
    ArmTraceBudgetCharge(11);
    EXPECT_EQ(ArmTraceSuspended, 1);
    ArmTraceBudgetCharge(5);  // no charge while suspended
    EXPECT_EQ(ArmTraceBudget, 11);
    ArmTraceBudgetDrain(10);
    EXPECT_EQ(ArmTraceSuspended, 1);
    ArmTraceBudgetDrain(1);
    EXPECT_EQ(ArmTraceSuspended, 0);
    SimTraceCaptureState = {false, false};
    SimTraceSessionCapture = false;
    // Debug flag 95 is still set here; with capture and session both off, the charge is ignored.
    ArmTraceBudgetCharge(20);  // model off: nothing
    EXPECT_EQ(ArmTraceBudget, 0);
}

TEST(InstructionTable, EveryRowNamesItselfAndHasAHandler)
{
    for (uint32_t id = 0; id < ARM_ID_COUNT; id++) {
        // The decoder's id is the index into the table, so a row inserted or left out would shift
        // all later ones. This check finds the first that is out of place.
        EXPECT_EQ(instattrs[id].ip_check, id);
        EXPECT_NE(instattrs[id].handler, nullptr) << id;
    }
}

TEST(InstructionTable, CycleCosts)
{
    struct Case {
        uint32_t id, n, s, i, c;
    };
    // The first number is the row's index in instattrs, and the failure messages print it. Rows 44
    // and 419, which run ArmExecNop, add up to the one cycle that the NOP tests above expect.
    const Case cases[] = {
        {0, 1, 2, 0, 0},   {22, 1, 2, 0, 0},  {375, 1, 2, 0, 0}, {393, 1, 2, 0, 0},
        {18, 1, 1, 1, 0},  {40, 1, 1, 1, 0},  {19, 2, 0, 0, 0},  {38, 2, 0, 0, 0},
        {20, 1, 0, 1, 0},  {28, 2, 1, 1, 0},  {41, 1, 1, 2, 0},  {42, 2, 0, 1, 0},
        {27, 0, 1, 0, 1},  {399, 0, 1, 0, 1}, {418, 0, 1, 0, 1}, {391, 0, 5, 0, 0},
        {392, 0, 5, 0, 0}, {2, 0, 1, 0, 0},   {44, 0, 1, 0, 0},  {424, 0, 1, 0, 0},
        {26, 0, 1, 0, 0},  {419, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        const ArmInstAttr &row = instattrs[c.id];
        EXPECT_EQ(row.n, c.n) << c.id;
        EXPECT_EQ(row.s, c.s) << c.id;
        EXPECT_EQ(row.i, c.i) << c.id;
        EXPECT_EQ(row.c, c.c) << c.id;
    }
}

TEST(InstructionTable, SharedRows)
{
    for (uint32_t id : {44u, 259u, 419u, 420u, 421u, 422u})
        EXPECT_EQ(instattrs[id].handler, ArmExecNop) << id;
    for (uint32_t id : {120u, 121u, 397u, 398u, 423u, 424u})
        EXPECT_EQ(instattrs[id].handler, ArmExecUndefined) << id;
    // Both count as real handlers, although ArmExecUndefined raises the exception: for its rows
    // that is the intended result, not a sign that a handler is still to be written.
    EXPECT_FALSE(ArmHandlerIsDefault(ArmExecNop));
    EXPECT_FALSE(ArmHandlerIsDefault(ArmExecUndefined));
}

} // namespace
