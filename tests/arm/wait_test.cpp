// WFI, WFE and SEV on the core: a wait sleeps until the interrupt timer
// makes an interrupt pending that wakes it, its cycles counted as the
// instruction's, and the interrupt is then taken (or, masked, is not);
// what wakes a wait on the application profile and on the microcontroller;
// the event register of SEV and WFE. The fixture runs as under a debugger,
// where a wait that no timer ends goes on at once (a debugger may raise an
// interrupt or halt the program at any moment); a standalone run ends there
// instead, which the firmware runs of thumb_only_run_test.cpp show.
#include "arm_fixture.h"

#include <string>

#include "arm/arm_exceptions.h"
#include "arm/arm_step.h"

namespace {

constexpr uint32_t kArmWfi = 0xE320F003;
constexpr uint32_t kArmWfe = 0xE320F002;
constexpr uint32_t kArmSev = 0xE320F004;
constexpr uint32_t kArmNop = 0xE1A00000;
constexpr uint16_t kThumbWfi = 0xBF30;
constexpr uint16_t kThumbWfe = 0xBF20;
constexpr uint16_t kThumbSev = 0xBF40;
constexpr uint16_t kThumbNop = 0xBF00;

class WaitTest : public ArmCoreTest {
protected:
    void TearDown() override
    {
        ArmInterruptTimer = nullptr;
        ArmCoreTest::TearDown();
    }

    // The model (48 the Cortex-A9 in ARM state, 37 the Cortex-M3 in Thumb
    // state), in Supervisor mode with the masks given, the instructions
    // (each WFI, WFE, SEV or NOP, by its first letters) from 0x8000 and
    // NOPs at the vectors.
    void Start(uint32_t model, uint32_t masks, const std::string &program)
    {
        Select(model);
        thumb_ = model != 48;
        ArmWriteCpsr(0x13 | masks | (thumb_ ? (uint32_t)ARM_CPSR_T : 0u));
        uint32_t at = 0x8000;
        size_t from = 0;
        while (from < program.size()) {
            const size_t end = program.find(' ', from);
            const std::string word = program.substr(from, end - from);
            from = end == std::string::npos ? program.size() : end + 1;
            const bool wfi = word == "wfi", wfe = word == "wfe", sev = word == "sev";
            if (thumb_) {
                memory().Put16(at, wfi ? kThumbWfi : wfe ? kThumbWfe : sev ? kThumbSev : kThumbNop);
                at += 2;
            } else {
                memory().Put32(at, wfi ? kArmWfi : wfe ? kArmWfe : sev ? kArmSev : kArmNop);
                at += 4;
            }
        }
        for (uint32_t vector = 0; vector < 0x20; vector += 4)
            memory().Put32(vector, thumb_ ? 0xBF00BF00 : kArmNop);
        ArmInterruptPending[0] = ArmInterruptPending[1] = 0;
    }

    // Steps one instruction; the cycles it cost.
    uint64_t StepCycles()
    {
        const uint64_t before = Cycles();
        Step();
        return Cycles() - before;
    }

    static uint64_t Cycles()
    {
        return ArmCycleCounters[0] + ArmCycleCounters[1] + ArmCycleCounters[2] +
               ArmCycleCounters[3];
    }

    uint32_t Length() const { return thumb_ ? 2 : 4; }

    bool thumb_ = false;
};

// WFI with the IRQ's timer 321 cycles from running out: the WFI costs those
// cycles, the timer runs out at its end and starts again, and the IRQ comes
// pending there, taken at once where unmasked (its return address the
// instruction after the WFI), else left pending while the program goes on:
// PRIMASK does not keep a WFI from waking, on the microcontroller, nor do
// the masks on the application profile.
TEST_F(WaitTest, WfiSleepsUntilTheTimerRunsOutAndTheInterruptComesThere)
{
    const struct {
        uint32_t model;
        uint32_t masks;
        bool taken;
    } cases[] = {
        {48, 0, true},
        {48, ARM_CPSR_I, false},
        {48, ARM_CPSR_I | ARM_CPSR_F, false},
        {37, 0, true},
        {37, ARM_CPSR_I, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + ", masks 0x" + std::to_string(c.masks));
        Start(c.model, c.masks, "wfi nop nop");
        ArmSetInterruptTimer(500, 0);
        ArmInterruptTimer[1] = 321;
        EXPECT_EQ(StepCycles(), 321u);
        EXPECT_EQ(ArmReadPc(), 0x8000 + Length());
        EXPECT_EQ(ArmInterruptPending[0], 1u);
        EXPECT_EQ(ArmInterruptTimer[1], 500);
        Step();
        if (c.taken) {
            EXPECT_EQ(Mode(), 0x12u);
            EXPECT_EQ(ArmReadPc(), 0x18u);
            EXPECT_EQ(ArmGetReg(ARM_REG_LR), 0x8000 + Length() + 4);
        } else {
            EXPECT_EQ(Mode(), 0x13u);
            EXPECT_EQ(ArmReadPc(), 0x8000 + 2 * Length());
            EXPECT_EQ(ArmInterruptPending[0], 1u);
        }
    }
}

// A WFI costs its own cycle, no more, where an interrupt that wakes it is
// already pending (masked or not) or the timer runs out within that cycle;
// and the earliest of the two timers whose interrupt wakes it ends the
// wait.
TEST_F(WaitTest, WfiWaitsForTheFirstInterruptThatWakesIt)
{
    for (const uint32_t model : {48u, 37u}) {
        SCOPED_TRACE("model " + std::to_string(model));
        Start(model, ARM_CPSR_I, "wfi");
        ArmInterruptPending[0] = 1;
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_EQ(ArmReadPc(), 0x8000 + Length());

        Start(model, ARM_CPSR_I, "wfi");
        ArmSetInterruptTimer(500, 0);
        ArmInterruptTimer[1] = 1;
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_EQ(ArmInterruptPending[0], 1u);

        Start(model, ARM_CPSR_I | ARM_CPSR_F * (model == 48), "wfi");
        ArmSetInterruptTimer(500, 700);
        ArmInterruptTimer[1] = 450;
        ArmInterruptTimer[3] = 120;
        EXPECT_EQ(StepCycles(), 120u);
        EXPECT_EQ(ArmInterruptPending[1], 1u);
        EXPECT_EQ(ArmInterruptPending[0], 0u);
        EXPECT_EQ(ArmInterruptTimer[1], 330);
    }
}

// On the microcontroller FAULTMASK, which no interrupt passes, keeps a WFI
// from waking, and so does the handler of the interrupt, which runs: a WFI
// in the IRQ's handler waits for the FIQ's timer, past the IRQ's. Under a
// debugger a wait that no timer ends goes on at once.
TEST_F(WaitTest, OnTheMicrocontrollerFaultmaskAndARunningHandlerHoldTheWait)
{
    Start(37, ARM_CPSR_F, "wfi");
    ArmSetInterruptTimer(500, 0);
    ArmInterruptTimer[1] = 200;
    EXPECT_EQ(StepCycles(), 1u);
    EXPECT_EQ(ArmReadPc(), 0x8002u);
    EXPECT_EQ(ArmInterruptTimer[1], 199);
    EXPECT_EQ(sim_state.exception_status, 0);

    // In the IRQ's handler: a WFI at the IRQ's vector.
    Start(37, 0, "nop");
    memory().Put16(0x18, kThumbWfi);
    ArmInterruptPending[0] = 1;
    Step();
    ASSERT_EQ(ArmReadPc(), 0x18u);
    ArmSetInterruptTimer(500, 700);
    ArmInterruptTimer[1] = 100;
    ArmInterruptTimer[3] = 300;
    EXPECT_EQ(StepCycles(), 300u);
    EXPECT_EQ(ArmInterruptPending[0], 1u);
    EXPECT_EQ(ArmInterruptPending[1], 1u);
    // The FIQ comes in the IRQ's handler.
    Step();
    EXPECT_EQ(Mode(), 0x11u);
}

// SEV sets the event register, which lets the next WFE go on at once and is
// cleared by it; the WFE after waits as WFI does, for an interrupt that is
// then taken: one the status masks wakes no WFE.
TEST_F(WaitTest, WfeGoesOnAfterSevElseWaitsForAnInterruptThatIsTaken)
{
    for (const uint32_t model : {48u, 37u}) {
        SCOPED_TRACE("model " + std::to_string(model));
        Start(model, 0, "sev wfe wfe nop");
        ArmSetInterruptTimer(500, 0);
        ArmInterruptTimer[1] = 400;
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_TRUE(ArmEventRegister);
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_FALSE(ArmEventRegister);
        EXPECT_EQ(ArmReadPc(), 0x8000 + 2 * Length());
        EXPECT_EQ(StepCycles(), 398u);
        EXPECT_EQ(ArmInterruptPending[0], 1u);
        Step();
        EXPECT_EQ(Mode(), 0x12u);

        // Masked: the timer does not end the wait.
        Start(model, ARM_CPSR_I, "wfe");
        ArmSetInterruptTimer(500, 0);
        ArmInterruptTimer[1] = 400;
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_EQ(ArmInterruptPending[0], 0u);
        // A reset clears the event register.
        Start(model, 0, "sev");
        Step();
        Select(model);
        EXPECT_FALSE(ArmEventRegister);
    }
}

// Under a debugger, which may raise an interrupt or halt the program at any
// moment, a wait that no timer can end goes on at once, as after a wake-up,
// and the run goes on.
TEST_F(WaitTest, UnderADebuggerAWaitThatNoTimerEndsGoesOnAtOnce)
{
    ASSERT_TRUE(sim_state.debugger_connected);
    for (const uint32_t model : {48u, 37u}) {
        SCOPED_TRACE("model " + std::to_string(model));
        Start(model, 0, "wfi wfe nop");
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_EQ(ArmReadPc(), 0x8000 + 2 * Length());
        EXPECT_EQ(sim_state.exception_status, 0);
        EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
    }
}

// The models before ARMv7 had no such hints: their encodings do nothing
// there, as before, whatever the timer.
TEST_F(WaitTest, BeforeArmV7TheHintsDoNothing)
{
    for (const uint32_t model : {(uint32_t)ARM_MODEL_7TM, 11u, 10u}) {
        SCOPED_TRACE("model " + std::to_string(model));
        Select(model);
        ArmWriteCpsr(0x13);
        memory().PutWords(0x8000, {kArmSev, kArmWfe, kArmWfi});
        ArmSetInterruptTimer(500, 0);
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_FALSE(ArmEventRegister);
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_EQ(StepCycles(), 1u);
        EXPECT_EQ(ArmReadPc(), 0x800Cu);
        EXPECT_EQ(sim_state.exception_status, 0);
    }
}

} // namespace
