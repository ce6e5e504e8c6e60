// Hand-assembled instruction sequences run through the decoder and the step
// on the test memory. Each needs the handlers of the instructions it uses;
// while one of them is still the raise-undefined stand-in the test is
// skipped.
#include "arm_fixture.h"

#include "arm/arm_handlers.h"
#include "disasm/arm_ids.h"

namespace {

class SequenceTest : public ArmCoreTest {
protected:
    // True when every listed instruction has its real handler.
    static bool Handled(std::initializer_list<uint32_t> ids)
    {
        for (uint32_t id : ids) {
            if (ArmHandlerIsDefault(instattrs[id].handler))
                return false;
        }
        return true;
    }

    // Steps until the program exits or the budget runs out.
    void RunToExit(int budget)
    {
        while (budget-- > 0 && sim_state.exception_status == 0)
            Step();
    }
};

TEST_F(SequenceTest, SemihostingWriteThenExit)
{
    if (!Handled({ARM_ID_ADD, ARM_ID_MOV, ARM_ID_LDR, ARM_ID_SWI}))
        GTEST_SKIP() << "data-processing, load or SWI handler not written yet";
    // 8000 add r1, pc, #20        ; r1 = the message
    // 8004 mov r0, #4             ; SYS_WRITE0
    // 8008 svc 0x123456
    // 800c mov r0, #0x18          ; SYS_EXIT
    // 8010 ldr r1, [pc, #-0]      ; ApplicationExit
    // 8014 svc 0x123456
    // 8018 .word 0x20026
    // 801c .asciz "hello\n"
    memory().PutWords(0x8000, {0xE28F1014, 0xE3A00004, 0xEF123456, 0xE3A00018, 0xE51F1000,
                               0xEF123456, 0x00020026});
    memory().PutString(0x801C, "hello\n");
    ArmSemihostFlag = 1;
    sim_state.exit_code = -1;
    StdoutCapture out;
    RunToExit(20);
    ArmSemihostFlag = 0;
    EXPECT_EQ(out.Take(), "hello\n");
    EXPECT_EQ(sim_state.exception_status, 3);
    EXPECT_EQ(sim_state.exit_code, 0);
    EXPECT_EQ(ArmReadPc(), 0x8018u);
}

TEST_F(SequenceTest, IrqFromUserModeAndReturn)
{
    if (!Handled({ARM_ID_SUB}))
        GTEST_SKIP() << "data-processing handlers not written yet";
    const uint32_t kNop = 0xE320F000;
    memory().PutWords(0x8000, {kNop, kNop});
    memory().PutWords(0x18, {0xE25EF004});  // subs pc, lr, #4
    ArmWriteCpsr(0x10 | ARM_CPSR_C);
    ArmInterruptPending[0] = 1;

    Step();  // the interrupt is taken in place of the instruction at 0x8000
    EXPECT_EQ(ArmReadCpsr(), 0x92u | ARM_CPSR_C);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_IRQ], 0x10u | ARM_CPSR_C);
    EXPECT_EQ(ArmGetReg(14), 0x8004u);
    EXPECT_EQ(ArmReadPc(), 0x18u);

    Step();  // SUBS PC, LR, #4: back to the interrupted instruction
    EXPECT_EQ(ArmReadPc(), 0x8000u);
    EXPECT_EQ(ArmReadCpsr(), 0x10u | ARM_CPSR_C);
    Step();
    EXPECT_EQ(ArmReadPc(), 0x8004u);
}

TEST_F(SequenceTest, NopsAndAnUndefinedWordOnTheTestMemory)
{
    // Runs with the rows the core itself provides.
    memory().PutWords(0x8000, {0xE320F000, 0xE320F003, 0xE7F000F0});
    memory().PutWords(0x4, {0xE320F000});
    Steps(3);
    EXPECT_EQ(Mode(), 0x1Bu);
    EXPECT_EQ(ArmGetReg(14), 0x800Cu);
    Step();  // the first instruction of the handler
    EXPECT_EQ(ArmReadPc(), 0x8u);
    EXPECT_EQ(armcycle(2), 4u);
}

} // namespace
