// Exception entry, interrupt lines and the undefined-instruction exception.
#include "arm_fixture.h"

#include "arm/arm_exceptions.h"

namespace {

class ExceptionTest : public ArmCoreTest {};

TEST_F(ExceptionTest, IrqFromUserMode)
{
    ArmWriteCpsr(0x10);
    ArmWritePc(0x8000);
    ArmCurrentPc = 0x8000;
    ArmInterruptPending[0] = 1;
    EXPECT_TRUE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_IRQ], 0x10u);
    EXPECT_EQ(ArmReadCpsr(), 0x92u);
    EXPECT_EQ(ArmRegisterFile[61], 0x8004u);  // r14_irq
    EXPECT_EQ(ArmReadPc(), 0x18u);
    EXPECT_EQ(ArmPcWritten, 1u);
    EXPECT_EQ(ArmInterruptPending[0], 0u);
}

TEST_F(ExceptionTest, MaskedIrqStaysPending)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_I);
    ArmWritePc(0x8000);
    ArmInterruptPending[0] = 1;
    EXPECT_FALSE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmReadCpsr(), 0x90u);
    EXPECT_EQ(ArmReadPc(), 0x8000u);
    EXPECT_EQ(ArmInterruptPending[0], 1u);
}

TEST_F(ExceptionTest, FiqMasksBothLinesAndBanksR8ToR14)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_N);
    ArmWritePc(0x8000);
    ArmInterruptPending[1] = 1;
    EXPECT_TRUE(ArmRaiseInterrupt(1));
    EXPECT_EQ(ArmReadCpsr(), ARM_CPSR_N | 0xD1u);
    EXPECT_EQ(ArmReadPc(), 0x1Cu);
    for (uint32_t r = 8; r <= 14; r++)
        EXPECT_EQ(ArmPhysicalRegister(r), r + 41);
}

TEST_F(ExceptionTest, InterruptWaitsAtTheSystemCallEntry)
{
    ArmWriteCpsr(0x10);
    sim_state.syscall_entry = 0x9000;
    sim_state.syscall_entry_present = true;
    ArmCurrentPc = 0x9000;
    ArmInterruptPending[0] = 1;
    EXPECT_FALSE(ArmRaiseInterrupt(0));
    EXPECT_EQ(Mode(), 0x10u);
    ArmCurrentPc = 0x9004;
    EXPECT_TRUE(ArmRaiseInterrupt(0));
}

TEST_F(ExceptionTest, EntryClearsTheItStateAndTheSpsrKeepsIt)
{
    const uint32_t cpsr = 0x10 | ARM_CPSR_T | 0x0600FC00;
    ArmWriteCpsr(cpsr);
    ArmWritePc(0x8000);
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_IT_MASK, 0u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND], cpsr);
    EXPECT_EQ(ArmGetReg(14), 0x8002u);  // Thumb: PC + 2
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_T, 0u);
}

TEST_F(ExceptionTest, ThumbSwiWithoutSemihosting)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_T);
    ArmWritePc(0x8000);
    memory().Put16(0x8000, 0xDFAB);
    ArmTakeException(ARM_EXC_SWI, 2);
    EXPECT_EQ(Mode(), 0x13u);
    EXPECT_EQ(ArmGetReg(14), 0x8002u);
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_T, 0u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_SVC], 0x10u | ARM_CPSR_T);
    EXPECT_EQ(ArmReadPc(), 8u);
}

TEST_F(ExceptionTest, ThumbOnlyProcessorsStayInThumbState)
{
    Select(37);
    ArmWriteCpsr(0x10 | ARM_CPSR_T);
    ArmWritePc(0x8000);
    memory().Put16(0x8000, 0xDF01);
    ArmTakeException(ARM_EXC_SWI, 2);
    EXPECT_EQ(ArmReadCpsr(), 0x93u | ARM_CPSR_T);
}

TEST_F(ExceptionTest, UnreadableSwiWordChangesNothing)
{
    ArmWriteCpsr(0x10);
    ArmWritePc(0x7000);  // no memory there
    ArmTakeException(ARM_EXC_SWI, 4);
    EXPECT_EQ(ArmReadCpsr(), 0x10u);
    EXPECT_EQ(ArmReadPc(), 0x7000u);
}

TEST_F(ExceptionTest, UndefinedIsSuppressedByFlagAndDebuggerAccess)
{
    ArmWriteCpsr(0x13);
    SetDebugFlag(112, true);
    EXPECT_FALSE(ArmUndefinedInstruction());
    SetDebugFlag(112, false);
    DebuggerAccessDepth = 1;
    EXPECT_FALSE(ArmUndefinedInstruction());
    DebuggerAccessDepth = 0;
    EXPECT_EQ(Mode(), 0x13u);
    EXPECT_TRUE(ArmUndefinedInstruction());
    EXPECT_EQ(Mode(), 0x1Bu);
}

TEST_F(ExceptionTest, UnsupportedKindsAreReported)
{
    // Under a debugger the fatal report returns and the entry completes.
    struct Case {
        uint32_t kind;
        const char *text;
        uint32_t mode;
    };
    const Case cases[] = {
        {ARM_EXC_PREFETCH_ABORT, "sim:: Unsupported exception: \"Prefetch Abort\"", 0x17},
        {ARM_EXC_DATA_ABORT, "sim:: Unsupported exception: \"Data Abort\"", 0x17},
        {ARM_EXC_RESET, "Exception to NULL vector", 0x13},
        {ARM_EXC_ADDRESS, "Address exception : attempt to access memory address gt 2^26 - 1",
         0x13},
    };
    for (const Case &c : cases) {
        ArmWriteCpsr(0x10);
        ArmWritePc(0x8000);
        StdoutCapture out;
        ArmTakeException(c.kind, -1);
        EXPECT_NE(out.Take().find(c.text), std::string::npos) << c.kind;
        EXPECT_EQ(Mode(), c.mode);
        EXPECT_EQ(ArmReadPc(), c.kind * 4);
    }
}

TEST(ExceptionDeath, StandaloneAbortEndsTheRun)
{
    EXPECT_EXIT(
        {
            sim_state.debugger_connected = false;
            ArmWriteCpsr(0x10);
            ArmTakeException(ARM_EXC_DATA_ABORT, -1);
        },
        ::testing::ExitedWithCode(1), "Unsupported exception: \"Data Abort\"");
}

} // namespace
