// Register file: banking by mode, slots, operands, flags, conditions and the
// debugger's register access.
#include "arm_fixture.h"

namespace {

class RegsTest : public ArmCoreTest {};

// Only the mode field is replaced, so the flags and the Thumb bit survive a change of bank.
void EnterMode(uint32_t mode)
{
    ArmWriteCpsr((ArmReadCpsr() & ~ARM_CPSR_MODE) | mode);
}

TEST_F(RegsTest, BankedRegistersMapByMode)
{
    struct Case {
        uint32_t mode;
        uint32_t reg;
        uint32_t slot;
    };
    // Each row is mode, register number, expected slot. Register 13 maps to slot 56 in mode 0x13
    // but 60 in mode 0x12, while r7 stays in slot 7 even in mode 0x11. Number 41 is the current
    // mode's saved status, so its slot moves with the mode: 42, 44 or 45. Numbers 170 and 174 skip
    // the banks: in mode 0x11, 174 gives slot 14 where plain 14 gives 55.
    const Case cases[] = {
        {0x10, 13, 13}, {0x1F, 14, 14}, {0x11, 7, 7},   {0x11, 8, 49},  {0x11, 14, 55},
        {0x13, 12, 12}, {0x13, 13, 56}, {0x17, 14, 59}, {0x12, 13, 60}, {0x12, 14, 61},
        {0x1B, 13, 62}, {0x12, 15, 15}, {0x12, 41, 45}, {0x11, 41, 42}, {0x17, 41, 44},
        {0x12, 170, 10}, {0x11, 174, 14},
    };
    for (const Case &c : cases) {
        EnterMode(c.mode);
        EXPECT_EQ(ArmPhysicalRegister(c.reg), c.slot) << "mode " << c.mode << " r" << c.reg;
        // The same mapping with the mode passed as an index instead of taken from the CPSR; both
        // routes must agree.
        EXPECT_EQ(ArmMapRegister(c.reg, ArmModeIndexOf(c.mode)), c.slot);
    }
}

TEST_F(RegsTest, WritesInOneModeLeaveOtherBanksAlone)
{
    EnterMode(0x10);
    ArmSetReg(13, 0x1000);
    EnterMode(0x12);
    ArmSetReg(13, 0x2000);
    // r0 has no banked copy, so this write from mode 0x12 must be visible after the return to mode
    // 0x10.
    ArmSetReg(0, 7);
    EXPECT_EQ(ArmRegisterFile[13], 0x1000u);
    EXPECT_EQ(ArmRegisterFile[60], 0x2000u);
    EnterMode(0x10);
    EXPECT_EQ(ArmGetReg(13), 0x1000u);
    EXPECT_EQ(ArmGetReg(0), 7u);
}

TEST_F(RegsTest, BankingOffIsTheIdentity)
{
    EnterMode(0x12);
    ArmBankingOff = 1;
    EXPECT_EQ(ArmPhysicalRegister(13), 13u);
    // The mapping returns to slot 60 without a new mode switch, so the switch is consulted at each
    // lookup.
    ArmBankingOff = 0;
    EXPECT_EQ(ArmPhysicalRegister(13), 60u);
}

TEST_F(RegsTest, UserSpsrIsABadRegisterUnlessTheDebuggerAsks)
{
    EnterMode(0x10);
    StdoutCapture out;
    // User mode has no saved status, so number 41 has no slot behind it: the read yields
    // ARM_DEAD_SLOT and prints a message.
    EXPECT_EQ(ArmGetReg(41), ARM_DEAD_SLOT);
    EXPECT_NE(out.Take().find("Bad register number"), std::string::npos);

    StdoutCapture quiet;
    // A nonzero depth silences the message only; the value read is still ARM_DEAD_SLOT. The depth
    // is a global, so it goes back to 0 afterwards.
    DebuggerAccessDepth = 1;
    EXPECT_EQ(ArmGetReg(41), ARM_DEAD_SLOT);
    DebuggerAccessDepth = 0;
    EXPECT_EQ(quiet.Take(), "");
}

TEST_F(RegsTest, InvalidModeIsReportedAndAccessGoesOn)
{
    ArmRegisterFile[5] = 55;
    // 0x15 is not an ARM processor mode. The access prints a message, yet r5 still comes from slot
    // 5.
    EnterMode(0x15);
    StdoutCapture out;
    EXPECT_EQ(ArmGetReg(5), 55u);
    EXPECT_EQ(ArmCurrentModeIndex(), (uint32_t)ARM_MODE_INVALID);
    EXPECT_NE(out.Take().find("Bad processor mode"), std::string::npos);
    // The lookup depends on its argument alone, so a valid mode number still resolves while the
    // CPSR holds an invalid one.
    EXPECT_EQ(ArmModeIndexOf(0x12), (uint32_t)ARM_MODE_IRQ);
}

TEST_F(RegsTest, RegisterNumbersOutsideTheProcessorAreReported)
{
    // VFP single registers exist only with a VFP; XScale registers only on
    // XScale-class models.
    ArmFpuType = ARM_FPU_NONE;
    StdoutCapture out;
    ArmGetReg(250);
    EXPECT_NE(out.Take().find("Bad register number"), std::string::npos);
    ArmFpuType = ARM_FPU_VFP;
    StdoutCapture quiet;
    ArmSetReg(250, 0x3F800000);
    EXPECT_EQ(ArmGetReg(250), 0x3F800000u);
    EXPECT_EQ(quiet.Take(), "");
}

TEST_F(RegsTest, SlotRules)
{
    // Slot 20 lies within the file but holds nothing: it reads as ARM_DEAD_SLOT before and after a
    // write, just like a slot past the end.
    EXPECT_EQ(ArmReadRegSlot(20), ARM_DEAD_SLOT);
    EXPECT_EQ(ArmReadRegSlot(ARM_REGISTER_SLOTS), ARM_DEAD_SLOT);
    ArmWriteRegSlot(20, 5);
    ArmWriteRegSlot(ARM_REGISTER_SLOTS + 3, 5);  // ignored, no overrun
    EXPECT_EQ(ArmReadRegSlot(20), ARM_DEAD_SLOT);

    ArmWriteCpsr(0x13);
    ArmWritePc(0x8001);
    EXPECT_EQ(ArmReadPc(), 0x8001u);
    // 0x33 is 0x13 plus the Thumb bit 0x20. The state at the time of the write decides: ARM state
    // keeps 0x8001 as given, Thumb state drops bit 0 and stores 0x8000.
    ArmWriteCpsr(0x33);
    ArmWritePc(0x8001);
    EXPECT_EQ(ArmReadPc(), 0x8000u);
}

TEST_F(RegsTest, PcOperandByCoreGeneration)
{
    ArmWritePc(0x1000);
    ArmWriteCpsr(0x13);
    // ARM7TM: PC + the handler's offset.
    EXPECT_EQ(ArmReadOperandReg(15, 8), 0x1008u);
    EXPECT_EQ(ArmReadOperandReg(15, 12), 0x100Cu);
    // ARMv6 and the ARMv5TE XScale class: always PC + 8.
    Select(10);
    // Selecting a model resets the processor, so the PC must be set again. The offset 12 passed
    // below is then ignored: 0x1000 + 8 = 0x1008, not 0x100C.
    ArmWritePc(0x1000);
    EXPECT_EQ(ArmReadOperandReg(15, 12), 0x1008u);
    Select(9);
    ArmWritePc(0x1000);
    EXPECT_EQ(ArmReadOperandReg(15, 12), 0x1008u);
    // Thumb: PC + 4.
    ArmWriteCpsr(ArmReadCpsr() | ARM_CPSR_T);
    EXPECT_EQ(ArmReadOperandReg(15, 12), 0x1004u);
    // The offset concerns register 15 only; other registers come back unchanged.
    ArmSetReg(3, 77);
    EXPECT_EQ(ArmReadOperandReg(3, 12), 77u);
}

TEST_F(RegsTest, PcWritesAndTheWrittenMark)
{
    ArmPcWritten = 0;
    ArmSetReg(15, 0x2000);
    // Plain ArmSetReg changes the PC without setting the mark. ArmSetRegNotePc sets it, and only
    // for register 15, so the write to r4 leaves it at 0.
    EXPECT_EQ(ArmPcWritten, 0u);
    ArmSetRegNotePc(4, 1);
    EXPECT_EQ(ArmPcWritten, 0u);
    ArmSetRegNotePc(15, 0x3000);
    EXPECT_EQ(ArmPcWritten, 1u);
    EXPECT_EQ(ArmReadPc(), 0x3000u);
}

TEST_F(RegsTest, NoPcOperandRaisesAndDoesNotWriteTheVector)
{
    ArmWritePc(0x8000);
    ArmWriteCpsr(0x13);
    // A false result means the undefined exception was raised instead of the write. Storing 0x1234
    // after that would overwrite the vector address 4 and lose the exception entry.
    EXPECT_FALSE(ArmSetRegNoPc(15, 0x1234));
    EXPECT_EQ(ArmReadPc(), 4u);  // the undefined vector stays
    EXPECT_EQ(Mode(), 0x1Bu);
    EXPECT_TRUE(ArmUndefinedRaised);

    // Suppressed by debug flag 112: the write goes ahead.
    SetDebugFlag(112, true);
    // The first call left the processor in mode 0x1B; going back to 0x13 lets the last check show
    // that no exception was taken this time.
    ArmWriteCpsr(0x13);
    EXPECT_TRUE(ArmSetRegNoPc(15, 0x1234));
    EXPECT_EQ(ArmReadPc(), 0x1234u);
    EXPECT_EQ(Mode(), 0x13u);
}

TEST_F(RegsTest, FlagsChangeOnlyTheirBit)
{
    ArmWriteCpsr(0x13);
    ArmSetNegativeFlag(1);
    ArmSetZeroFlag(1);
    ArmSetCarryFlag(1);
    ArmSetOverflowFlag(1);
    EXPECT_EQ(ArmReadCpsr(), 0xF0000013u);
    ArmSetZeroFlag(0);
    EXPECT_EQ(ArmReadCpsr(), 0xB0000013u);
    EXPECT_EQ(ArmCarryFlag(), 1u);
    // The value comes first, then the flag's index. The GE flags start at bit 16, so index 2 is
    // bit 18, or 0x00040000.
    ArmSetGeFlag(1, 2);
    EXPECT_EQ(ArmGeFlag(2), 1u);
    EXPECT_EQ(ArmReadCpsr() & 0x000F0000, 0x00040000u);
    EXPECT_EQ(ArmSetBit(0xFF, 3, 0), 0xF7u);
}

TEST_F(RegsTest, SaturatingArithmetic)
{
    struct Case {
        bool add;
        uint32_t a, b, result;
        bool q;
    };
    // Operands are signed words: 5 + 0xFFFFFFFE is 5 - 2 = 3 and fits, while 0x7FFFFFFF - (-1)
    // passes the largest value and is clamped to it.
    const Case cases[] = {
        {true, 0x7FFFFFFF, 1, 0x7FFFFFFF, true},
        {true, 0x80000000, 0xFFFFFFFF, 0x80000000, true},
        {true, 5, 0xFFFFFFFE, 3, false},
        {false, 0x80000000, 1, 0x80000000, true},
        {false, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, true},
        {false, 10, 3, 7, false},
    };
    for (const Case &c : cases) {
        // The overflow flag is sticky, so it must be cleared for each row; otherwise the third row
        // would still see the flag set by the second.
        ArmWriteCpsr(0x13);
        const uint32_t r = c.add ? ArmSaturatingAdd(c.a, c.b) : ArmSaturatingSub(c.a, c.b);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(ArmStickyOverflow(), c.q ? 1u : 0u);
    }
}

TEST_F(RegsTest, ConditionTable)
{
    // N Z C V per row; expected pass mask over conditions 0..15.
    struct Case {
        uint32_t flags;
        uint16_t passes;
    };
    auto mask = [](std::initializer_list<int> conds) {
        uint16_t m = 0;
        for (int c : conds)
            m |= (uint16_t)(1 << c);
        return m;
    };
    // With N and V both set, for example, they are equal, so 10 (GE) and 12 (GT) pass and 11 (LT)
    // fails. Condition 14 passes in each row and 15 in none.
    const Case cases[] = {
        {0x0, mask({1, 3, 5, 7, 9, 10, 12, 14})},
        {ARM_CPSR_Z, mask({0, 3, 5, 7, 9, 10, 13, 14})},
        {ARM_CPSR_C, mask({1, 2, 5, 7, 8, 10, 12, 14})},
        {ARM_CPSR_N, mask({1, 3, 4, 7, 9, 11, 13, 14})},
        {ARM_CPSR_N | ARM_CPSR_V, mask({1, 3, 4, 6, 9, 10, 12, 14})},
        {ARM_CPSR_C | ARM_CPSR_Z, mask({0, 2, 5, 7, 9, 10, 13, 14})},
    };
    for (const Case &c : cases) {
        ArmWriteCpsr(c.flags | 0x13);
        for (uint32_t cond = 0; cond < 16; cond++)
            EXPECT_EQ(ArmConditionPassed(cond), (c.passes >> cond) & 1)
                << "flags " << std::hex << c.flags << " cond " << std::dec << cond;
    }
}

TEST_F(RegsTest, NeverConditionTrapsOnlyWhenAsked)
{
    ArmWriteCpsr(0x13);
    ArmWritePc(0x8000);
    EXPECT_FALSE(ArmConditionPassed(15));
    EXPECT_EQ(Mode(), 0x13u);
    // The condition still fails with the flag set, but testing it now also enters undefined mode,
    // 0x1B.
    ArmTrapNeverFlag = 1;
    EXPECT_FALSE(ArmConditionPassed(15));
    EXPECT_EQ(Mode(), 0x1Bu);
    ArmTrapNeverFlag = 0;
}

TEST_F(RegsTest, DebuggerViewsOfTheCpsr)
{
    // Each view has some bits set in this value, so a wrong mask shows up. Number 528 is the whole
    // word and 529 to 531 are parts of it; the GE bits 0x000F0000 appear only in the whole.
    ArmWriteCpsr(0xF80FFC33);
    uint32_t v = 0;
    ASSERT_TRUE(ArmReadDebugRegister(17, 528, &v));
    EXPECT_EQ(v, 0xF80FFC33u);
    ArmReadDebugRegister(17, 529, &v);
    EXPECT_EQ(v, 0x0000FC00u);
    ArmReadDebugRegister(17, 530, &v);
    EXPECT_EQ(v, 0xF8000000u);
    ArmReadDebugRegister(17, 531, &v);
    EXPECT_EQ(v, 0x33u);

    ASSERT_TRUE(ArmWriteDebugRegister(17, 530, 0));
    EXPECT_EQ(ArmReadCpsr(), 0x000FFC33u);
    // Writing a part leaves the rest alone: the low byte goes from 0x33 to 0x1F and 0x000FFC00
    // stays.
    ArmWriteDebugRegister(17, 531, 0x1F);
    EXPECT_EQ(ArmReadCpsr(), 0x000FFC1Fu);
}

TEST_F(RegsTest, DebuggerNumbersBeyondTheFile)
{
    uint32_t v = 99;
    EXPECT_FALSE(ArmReadDebugRegister(17, ARM_REGISTER_SLOTS, &v));
    // A refused read must leave the caller's variable untouched.
    EXPECT_EQ(v, 99u);
    EXPECT_FALSE(ArmWriteDebugRegister(17, ARM_REGISTER_SLOTS, 1));
    StdoutCapture out;
    EXPECT_TRUE(ArmReadDebugRegister(17, 17660, &v));
    EXPECT_NE(out.Take().find("Bad register number"), std::string::npos);
}

TEST_F(RegsTest, FpaWordsGoThroughTheFpaUnit)
{
    // Static storage lets the lambdas reach the array without a capture, which they need to
    // convert to plain function pointers.
    static uint32_t words[8][3];
    arm_services.fpa_read_word = [](uint32_t reg, uint32_t word) { return words[reg][word]; };
    arm_services.fpa_write_word = [](uint32_t reg, uint32_t word, uint32_t v) {
        words[reg][word] = v;
    };
    // Three words per FPA register, counted from number 16: 16 + 3 * 2 + 1 = 23 is word 1 of
    // register 2.
    ASSERT_TRUE(ArmWriteDebugRegister(17, 16 + 3 * 2 + 1, 0xABCD));
    EXPECT_EQ(words[2][1], 0xABCDu);
    uint32_t v = 0;
    ArmReadDebugRegister(17, 16 + 3 * 2 + 1, &v);
    EXPECT_EQ(v, 0xABCDu);
}

TEST_F(RegsTest, ResetSetsTheStartState)
{
    // These settings must be in place before Select, whose reset reads them; the data address ends
    // up in r9.
    sim_state.data_address = 0x500000;
    ArmFpuType = ARM_FPU_VFP;
    ArmOptions.fpu_present = 1;
    ArmOptions.fpu_presence_specified = 1;
    ArmOptions.fpu_presence_value = 1;
    Select(ARM_MODEL_7TM);
    EXPECT_EQ(ArmReadCpsr(), 0x13u);
    EXPECT_EQ(ArmGetReg(9), 0x500000u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_FPEXC], 0x40000000u);
    EXPECT_EQ(ArmFeatBanking, 1u);

    sim_state.reset_start = true;
    Select(ARM_MODEL_7TM);
    EXPECT_EQ(ArmReadCpsr(), 0xD3u);  // ROM mode masks interrupts
    // A Thumb-only processor's reset clears PRIMASK (the I bit) and
    // FAULTMASK (the F bit), as the processor's own reset does, and adds T.
    Select(37);
    EXPECT_EQ(ArmReadCpsr(), 0x33u);
}

// The debugger's numbers of the special registers of a processor that runs
// Thumb code only are what MRS and MSR read and write: the masks are the
// status's I and F bits, MSP the mode's stack pointer, PSP User and
// System's; BASEPRI and CONTROL keep their bits. On other processors the
// numbers are plain slots (526, 527) or none.
TEST_F(RegsTest, TheDebuggersSpecialRegistersAreTheProcessors)
{
    Select(37);
    ArmWriteCpsr(0x33);
    // This goes to the stack pointer of mode 0x13; the next line fills slot 13, the User and
    // System one, directly. The two differ so that MSP and PSP can be told apart.
    ArmSetReg(13, 0x8000);
    ArmRegisterFile[13] = 0x7000;
    uint32_t v = 0;
    EXPECT_TRUE(ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_PRIMASK, 3));
    EXPECT_EQ(ArmReadCpsr(), 0xB3u);
    EXPECT_TRUE(ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_FAULTMASK, 1));
    EXPECT_EQ(ArmReadCpsr(), 0xF3u);
    ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_PRIMASK, &v);
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_PRIMASK, 0));
    EXPECT_EQ(ArmReadCpsr(), 0x73u);
    ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_FAULTMASK, &v);
    EXPECT_EQ(v, 1u);
    // BASEPRI keeps eight bits, so 0x1FF becomes 0xFF.
    ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_BASEPRI, 0x1FF);
    ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_BASEPRI, &v);
    EXPECT_EQ(v, 0xFFu);
    // CONTROL keeps bit 2 only when a VFP is present: 0xFF is stored as 7 with one and as 3
    // without.
    for (const uint32_t fpu : {(uint32_t)ARM_FPU_NONE, (uint32_t)ARM_FPU_VFP}) {
        ArmFpuType = fpu;
        ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_CONTROL, 0xFF);
        ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_CONTROL, &v);
        EXPECT_EQ(v, fpu == ARM_FPU_VFP ? 7u : 3u);
    }
    ArmFpuType = ARM_FPU_NONE;
    ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_MSP, &v);
    EXPECT_EQ(v, 0x8000u);
    ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_PSP, &v);
    EXPECT_EQ(v, 0x7000u);
    ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_MSP, 0x8800);
    ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_PSP, 0x7700);
    EXPECT_EQ(ArmGetReg(13), 0x8800u);
    EXPECT_EQ(ArmRegisterFile[13], 0x7700u);

    Select(ARM_MODEL_7TM);
    ArmWriteCpsr(0x13);
    ArmSetReg(13, 0x8000);
    // On this model the number is a slot of its own: the value reads back, but r13 keeps 0x8000.
    ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_MSP, 0x1234);
    ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_MSP, &v);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(ArmGetReg(13), 0x8000u);
    EXPECT_EQ(ArmReadCpsr(), 0x13u);
}

} // namespace
