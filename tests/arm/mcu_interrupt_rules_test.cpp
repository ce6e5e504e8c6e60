// What the microcontroller's exception model promises firmware under an
// interrupt timer, stepped, batched and translated alike (the same
// registers, cycles and counts after every slice): a handler that unmasks
// inside itself is not entered again by its own interrupt, which is taken
// at its return; an exception's entry and return clear the exclusive
// monitor, so that an LDREX/STREX loop split by the handler's plain store
// loses no add; WFI waits for the next tick, one pass of a waiting loop per
// interrupt, also with the interrupts masked around it. The application
// profile (a Cortex-A9 in ARM code) for comparison where the rule is the
// same: its WFI, and its handler that clears the monitor with CLREX.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "arm/batch_fixture.h"

namespace {

struct RulesModel {
    uint32_t model;
    const char *name;
    bool micro;  // Thumb code, the microcontroller's exception model
};

const RulesModel kMicroModels[] = {
    {37, "cortexm3", true},
    {54, "cortexm4", true},
    {68, "cortexm4f", true},
};
const RulesModel kRulesCortexA9 = {48, "cortexa9", false};

// The vectors' targets (words 1 to 3) in the state of the model, the IRQ
// handler's body (between taking its stack, saving r0-r3 and loading the
// address of the variables into r0, and restoring them and returning),
// then start, which finds that address in r7. The variables are the
// harness's data, above every stack pointer.
std::string RulesProgram(const RulesModel &m, const std::string &irq_body,
                         const std::string &start)
{
    const std::string b = m.micro ? "b.w" : "b";
    const std::string ret = m.micro ? ".inst.w 0xf3de8f04  @ subs pc, lr, #4" : "subs pc, lr, #4";
    return std::string(m.micro ? "    .thumb\n" : "") + "    " + b + " start\n    " + b +
           " irq_entry\n    " + b + " fiq_entry\n    " + b + R"( und_entry
irq_entry:
    ldr sp, =irq_stack
    push {r0-r3}
    ldr r0, =data
)" + irq_body + R"(
    pop {r0-r3}
    )" + ret + R"(
fiq_entry:
    )" + b + R"( fiq_entry
und_entry:
    )" + b + R"( und_entry
start:
    ldr sp, =stack_top
    ldr r7, =data
)" + start + R"(
    .ltorg
    .balign 8
    .space 128
irq_stack:
)" + (m.micro ? "    .arm\n" : "");
}

class McuInterruptRulesTest : public BatchTest {
protected:
    void Use(const RulesModel &m, int32_t period)
    {
        thumb2 = m.micro;
        thumb_vectors = m.micro;
        vectors = true;
        undefined_vector = true;
        irq_period = period;
        fiq_period = 0;
        // Only reads of the stacks below their pointers are reports, not
        // the handler's literals below the stack it leaves.
        stack_reached = kNoStackPointerReached;
    }
};

// The handler counts its depth (data), the deepest (data + 4) and its
// entries (data + 8), and for its first 12 entries reads PRIMASK into
// data + 12, runs a critical section (CPSID I, CPSIE I), sets PRIMASK and
// clears it again, and works for longer than the timer's period: the IRQ
// comes pending while it runs, unmasked, and is taken only after its
// return. main waits for 40 entries, then loads what the handler saw.
TEST_F(McuInterruptRulesTest, AHandlerThatUnmasksIsNotEnteredAgainByItsOwnInterrupt)
{
    const std::string body = R"(
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    ldr r2, [r0, #4]
    cmp r1, r2
    it gt
    strgt r1, [r0, #4]
    ldr r2, [r0, #8]
    adds r2, r2, #1
    str r2, [r0, #8]
    cmp r2, #12
    bhi 2f
    .inst.w 0xf3ef8310  @ mrs r3, primask
    ldr r1, [r0, #12]
    orrs r1, r1, r3
    str r1, [r0, #12]
    cpsid i
    cpsie i
    movs r3, #1
    .inst.w 0xf3838810  @ msr primask, r3
    movs r3, #0
    .inst.w 0xf3838810  @ msr primask, r3
    movs r3, #60
1:  subs r3, r3, #1
    bne 1b
2:  ldr r1, [r0]
    subs r1, r1, #1
    str r1, [r0])";
    const std::string start = R"(
    mov r11, #0
3:  add r11, r11, #1
    ldr r0, [r7, #8]
    cmp r0, #40
    blo 3b
    ldr r8, [r7, #4]
    ldr r9, [r7, #12]
    ldr r10, [r7, #8]
    b done)";
    for (const RulesModel &m : kMicroModels) {
        SCOPED_TRACE(m.name);
        for (const int32_t period : {151, 97}) {
            SCOPED_TRACE("an IRQ every " + std::to_string(period) + " cycles");
            Use(m, period);
            ExpectSameRuns(RulesProgram(m, body, start), false, false, m.model, "armv7-a");
            EXPECT_EQ(last_reports, "");
            EXPECT_EQ(last_regs[8], 1u) << "the deepest the handler was entered";
            EXPECT_EQ(last_regs[9], 0u) << "PRIMASK in the handler";
            EXPECT_EQ(last_regs[10], 40u);
            EXPECT_GT(translations, 0u);
            if (HasFailure())
                return;
        }
    }
}

// main adds 1 to data 300 times by LDREX, ADDS, STREX and a retry, while
// the handler adds 0x10000 with a plain load and store and counts its
// entries: the sum is exact, at periods that put many interrupts between a
// load-exclusive and its store. The application profile's handler clears
// the monitor itself (CLREX).
TEST_F(McuInterruptRulesTest, AnLdrexStrexLoopSplitByTheHandlerLosesNoAdd)
{
    const std::string start = R"(
    mov r11, #300
3:  ldrex r1, [r7]
    adds r1, r1, #1
    strex r2, r1, [r7]
    cmp r2, #0
    bne 3b
    subs r11, r11, #1
    bne 3b
    cpsid i
    ldr r0, [r7]
    ldr r1, [r7, #4]
    b done)";
    std::vector<RulesModel> models(std::begin(kMicroModels), std::end(kMicroModels));
    models.push_back(kRulesCortexA9);
    for (const RulesModel &m : models) {
        SCOPED_TRACE(m.name);
        const std::string body = std::string(m.micro ? "" : "    clrex\n") + R"(
    ldr r1, [r0]
    add r1, r1, #0x10000
    str r1, [r0]
    ldr r1, [r0, #4]
    adds r1, r1, #1
    str r1, [r0, #4])";
        for (const int32_t period : {53, 89, 199}) {
            SCOPED_TRACE("an IRQ every " + std::to_string(period) + " cycles");
            Use(m, period);
            ExpectSameRuns(RulesProgram(m, body, start), false, false, m.model, "armv7-a");
            EXPECT_EQ(last_reports, "");
            EXPECT_GT(last_regs[1], 10u);
            EXPECT_EQ(last_regs[0], 300u + 0x10000u * last_regs[1]) << last_regs[1] << " interrupts";
            if (HasFailure())
                return;
        }
    }
}

// main waits for 30 entries of the handler by WFI in a loop, with the
// interrupts unmasked, or masked around the WFI and unmasked for a moment
// after each wake-up: one pass per entry.
TEST_F(McuInterruptRulesTest, AWaitingLoopPassesOncePerInterrupt)
{
    const std::string body = R"(
    ldr r1, [r0, #8]
    adds r1, r1, #1
    str r1, [r0, #8])";
    std::vector<RulesModel> models(std::begin(kMicroModels), std::end(kMicroModels));
    models.push_back(kRulesCortexA9);
    for (const RulesModel &m : models) {
        SCOPED_TRACE(m.name);
        for (const bool masked : {false, true}) {
            SCOPED_TRACE(masked ? "masked around the WFI" : "unmasked");
            const std::string start = std::string(R"(
    mov r11, #0
)") + (masked ? "    cpsid i\n" : "") + R"(
3:  wfi
)" + (masked ? "    cpsie i\n    isb\n    cpsid i\n" : "") + R"(
    add r11, r11, #1
    ldr r0, [r7, #8]
    cmp r0, #30
    blo 3b
    cpsie i
    b done)";
            for (const int32_t period : {97, 1009}) {
                SCOPED_TRACE("an IRQ every " + std::to_string(period) + " cycles");
                Use(m, period);
                ExpectSameRuns(RulesProgram(m, body, start), false, false, m.model, "armv7-a");
                EXPECT_EQ(last_reports, "");
                EXPECT_EQ(last_regs[11], 30u) << "passes";
                if (HasFailure())
                    return;
            }
        }
    }
}

} // namespace
