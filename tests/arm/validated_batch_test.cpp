// The batch step under the stack-usage validation, against a stand-in for
// the validation that lets every step run untold after each step it is
// told of, at that step's stack pointer, until a call or return is noted:
// every instruction is told once, by the step hook or afterwards in a
// count of untold steps, in order; each B that branches is noted right
// after the steps up to it, as its handler notes it where the validation
// lets nothing run untold; the batch runs most instructions untold; and
// the registers and cycles are those of the run without the validation's
// hooks. ARM code with a loop around calls, and Thumb-2 with a B as the
// last instruction of an IT block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/arm_services.h"
#include "arm/batch_fixture.h"
#include "sim/simstate.h"

namespace {

// What the stand-in was told: a step looked at ('s', its address), steps
// run untold ('r', the last one's address, their count), a B's branch
// ('b'), a call or a return noted ('c').
struct Told {
    char kind;
    uint32_t address;
    uint32_t count;
};
std::vector<Told> told;
bool lets_run_untold = false;
uint32_t untold_low = 0, untold_high = 0;

void StepLookedAt(uint32_t pc, uint32_t sp, uint32_t, int32_t)
{
    told.push_back({'s', pc, 1});
    arm_stack_quiet = {};
    if (lets_run_untold)
        arm_stack_quiet = {1, uint8_t(ArmInThumbState() ? 1 : 0), untold_low, untold_high, sp};
}
void StepsRanUntold(uint32_t address, int32_t, uint32_t count)
{
    told.push_back({'r', address, count});
}
void BranchNoted()
{
    told.push_back({'b', 0, 0});
}
void CallOrReturnNoted()
{
    told.push_back({'c', 0, 0});
    arm_stack_quiet = {};
}
bool UntoldWanted()
{
    return true;
}

class ValidatedBatchCore : public BatchTest {
protected:
    void TearDown() override
    {
        StandIn(false);
        arm_stack_quiet = {};
        told.clear();
        BatchTest::TearDown();
    }

    Outcome RunTold(const AsmProgram &program, bool untold, uint32_t model)
    {
        told.clear();
        lets_run_untold = untold;
        untold_low = armtest::kImageBase;
        untold_high = program.done;
        arm_stack_quiet = {};
        StandIn(true);
        const Outcome out = Run(program, true, false, false, model);
        StandIn(false);
        return out;
    }

    // The stand-in's hooks in the core's services, with the instructions
    // instrumented as under the validation; or neither.
    static void StandIn(bool on)
    {
        sim_state.debugflags[DF_instrumented_insts] = on ? 1 : 0;
        arm_services.stack_usage_step = on ? StepLookedAt : nullptr;
        arm_services.stack_usage_ran = on ? StepsRanUntold : nullptr;
        arm_services.stack_usage_quiet_wanted = on ? UntoldWanted : nullptr;
        arm_services.stack_usage_note_branch = on ? BranchNoted : nullptr;
        arm_services.stack_usage_note_call = on ? CallOrReturnNoted : nullptr;
        arm_services.stack_usage_note_return = on ? CallOrReturnNoted : nullptr;
    }

    // Per noted branch, the address of the step told just before it.
    static std::vector<uint32_t> BranchesAfter(const std::vector<Told> &events)
    {
        std::vector<uint32_t> at;
        uint32_t last = 0;
        for (const Told &t : events) {
            if (t.kind == 'b')
                at.push_back(last);
            else if (t.kind != 'c')
                last = t.address;
        }
        return at;
    }

    static uint64_t StepsTold(const std::vector<Told> &events, char kind)
    {
        uint64_t n = 0;
        for (const Told &t : events)
            n += t.kind == kind ? t.count : 0;
        return n;
    }

    void ExpectToldAlike(const std::string &source, uint32_t model, const char *march)
    {
        const AsmProgram program = BuildProgram(source, march);
        ASSERT_TRUE(program.error.empty()) << program.error;
        const Outcome plain = Run(program, true, false, false, model);
        const Outcome each = RunTold(program, false, model);
        const std::vector<Told> each_told = told;
        const Outcome untold = RunTold(program, true, model);
        RemoveProgram(program);
        for (const Outcome *out : {&each, &untold}) {
            for (uint32_t r = 0; r < 16; r++)
                EXPECT_EQ(out->regs[r], plain.regs[r]) << "r" << r;
            for (uint32_t k = 0; k < 4; k++)
                EXPECT_EQ(out->cycles[k], plain.cycles[k]) << "counter " << k;
            EXPECT_EQ(out->instructions, plain.instructions);
        }
        // Every instruction told once, looked at or in a count.
        EXPECT_EQ(StepsTold(each_told, 's'), each.instructions);
        EXPECT_EQ(StepsTold(each_told, 'r'), 0u);
        EXPECT_EQ(StepsTold(told, 's') + StepsTold(told, 'r'), untold.instructions);
        EXPECT_LT(StepsTold(told, 's') * 3, untold.instructions) << "most run untold";
        // Each B noted after the steps up to it, as its handler notes it.
        const std::vector<uint32_t> branches = BranchesAfter(each_told);
        EXPECT_GT(branches.size(), 50u);
        EXPECT_EQ(BranchesAfter(told), branches);
    }
};

TEST_F(ValidatedBatchCore, ArmLoopAroundCalls)
{
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    mov r0, #0
    mov r1, #40
1:  add r0, r0, r1
    bl twice
    subs r1, r1, #1
    bne 1b
    mov r2, #100
2:  add r0, r0, #3
    eor r3, r0, r2
    subs r2, r2, #1
    bgt 2b
    b done
twice:
    push {r4, lr}
    mov r4, r0
    add r0, r4, r4, lsr #3
    pop {r4, pc}
)",
                    11, "armv5te");
}

TEST_F(ValidatedBatchCore, Thumb2ItBlockEndingInABranch)
{
    thumb2 = true;
    ExpectToldAlike(R"(
    ldr sp, =stack_top
    ldr r6, =thumb_code + 1
    blx r6
    b done
    .thumb
thumb_code:
    push {r4, lr}
    movs r0, #0
    movs r1, #90
1:  adds r0, r0, r1
    cmp r1, #40
    it gt
    bgt 3f
    adds r0, #1
    eor r4, r0, r1
3:  subs r1, #1
    bne 1b
    pop {r4, pc}
    .arm
)",
                    44, "armv7-a");
}

} // namespace
