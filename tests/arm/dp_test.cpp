// Branches, the barrel shifter and data processing, run through the step on
// the test machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/arm_shifter.h"
#include "arm/asm_runner.h"
#include "arm/exec_fixture.h"
#include "disasm/arm_ids.h"

namespace {

using namespace armtest;

// Executes single instructions on the simulated core and compares registers, flags, PC and cycle
// counts with worked-out values. A test picks a model where it matters, sets registers and CPSR,
// then passes an instruction word to Exec(), which runs it at 0x1000, or a hand-filled Thumb
// record to ExecRecord(). Registers and status carry over from one Exec() to the next, so the
// loops set them afresh. The assembled sequences at the end run both on the core and on QEMU
// against one list of expected results.
class DpTest : public ArmExecTest {};

// --- Barrel shifter ------------------------------------------------------------

struct ShiftCase {
    const char *name;
    uint32_t word;     // MOVS R0, R1, <shift> R2 (or an immediate form)
    uint32_t r1;
    uint32_t r2;
    uint32_t carry_in;
    uint32_t r0;
    uint32_t carry_out;
};

// The four words differ only in bits 5 and 6, the shift type: 0 for LSL, 1 for LSR, 2 for ASR, 3
// for ROR.
constexpr uint32_t LSL_REG = 0xE1B00211;  // MOVS R0, R1, LSL R2
constexpr uint32_t LSR_REG = 0xE1B00231;
constexpr uint32_t ASR_REG = 0xE1B00251;
constexpr uint32_t ROR_REG = 0xE1B00271;

TEST_F(DpTest, ShiftByRegisterTable)
{
    // Only the low byte of R2 counts, so 256 acts as 0 and leaves both value and C alone, while
    // 257 acts as 1. ROR beyond 32 works modulo 32: 36 turns 0x80000001 by 4 into 0x18000000, and
    // C is bit 31 of that, 0. RRX moves the old C into bit 31 and bit 0 into C, so 3 with C set
    // becomes 0x80000001 with C set.
    const std::vector<ShiftCase> cases = {
        {"LSL by 0 keeps value and C=1", LSL_REG, 0x80000001, 0, 1, 0x80000001, 1},
        {"LSL by 0 keeps value and C=0", LSL_REG, 0x80000001, 0, 0, 0x80000001, 0},
        {"LSL by 1", LSL_REG, 0x80000001, 1, 0, 0x00000002, 1},
        {"LSL by 32 gives 0, C = bit 0", LSL_REG, 0x80000001, 32, 0, 0, 1},
        {"LSL by 33 gives 0, C = 0", LSL_REG, 0x80000001, 33, 1, 0, 0},
        {"LSL by 256 is by 0", LSL_REG, 0x80000001, 256, 1, 0x80000001, 1},
        {"LSL by 257 is by 1", LSL_REG, 0x80000001, 257, 0, 0x00000002, 1},
        {"LSR by 32 gives 0, C = bit 31", LSR_REG, 0x80000001, 32, 0, 0, 1},
        {"LSR by 33 gives 0, C = 0", LSR_REG, 0x80000001, 33, 1, 0, 0},
        {"LSR by 256 is by 0", LSR_REG, 0x80000001, 256, 0, 0x80000001, 0},
        {"LSR by 4", LSR_REG, 0x000000F8, 4, 0, 0x0000000F, 1},
        {"ASR by 32 of a negative value", ASR_REG, 0x80000000, 32, 0, 0xFFFFFFFF, 1},
        {"ASR by 33 of a negative value", ASR_REG, 0x80000000, 33, 0, 0xFFFFFFFF, 1},
        {"ASR by 32 of a positive value", ASR_REG, 0x40000000, 32, 1, 0, 0},
        {"ASR by 256 is by 0", ASR_REG, 0x80000000, 256, 1, 0x80000000, 1},
        {"ROR by 32 keeps value, C = bit 31 set", ROR_REG, 0x80000001, 32, 0, 0x80000001, 1},
        {"ROR by 32 keeps value, C = bit 31 clear", ROR_REG, 0x7FFFFFFF, 32, 1, 0x7FFFFFFF, 0},
        {"ROR by 36 is by 4", ROR_REG, 0x80000001, 36, 1, 0x18000000, 0},
        {"ROR by 5", ROR_REG, 0x00000010, 5, 0, 0x80000000, 1},
        {"ROR by 0 keeps C", ROR_REG, 0x00000010, 0, 1, 0x00000010, 1},
        {"RRX takes C in", 0xE1B00061, 0x00000003, 0, 1, 0x80000001, 1},
        {"RRX with C clear", 0xE1B00061, 0x00000002, 0, 0, 0x00000001, 0},
    };
    for (const ShiftCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetR(1, c.r1);
        SetR(2, c.r2);
        SetCpsr(MODE_SVC | (c.carry_in ? (uint32_t)FLAG_C : 0u));
        Exec(c.word);
        EXPECT_EQ(R(0), c.r0);
        EXPECT_EQ((Cpsr() >> 29) & 1, c.carry_out);
        EXPECT_EQ((Cpsr() & FLAG_Z) != 0, c.r0 == 0);
        EXPECT_EQ((Cpsr() & FLAG_N) != 0, (c.r0 >> 31) != 0);
        EXPECT_EQ(ArmReadPc(), 0x1004u);
    }
}

TEST_F(DpTest, ShifterCalledDirectly)
{
    // 9 is no possible carry, so the first check of it also proves that the shifter wrote the
    // variable.
    uint32_t carry = 9;
    SetCpsr(MODE_SVC | FLAG_C);
    // A count of 0 takes the carry from the C flag, set just above.
    EXPECT_EQ(ArmShifter(0x12345678, ARM_SHIFT_LSL, 0, &carry), 0x12345678u);
    EXPECT_EQ(carry, 1u);
    EXPECT_EQ(ArmShifter(0x12345678, ARM_SHIFT_LSL, 0x100, &carry), 0x12345678u);
    EXPECT_EQ(carry, 1u);
    EXPECT_EQ(ArmShifter(0x00000001, ARM_SHIFT_LSL, 31, &carry), 0x80000000u);
    EXPECT_EQ(carry, 0u);
    EXPECT_EQ(ArmShifter(0xFFFFFFFF, ARM_SHIFT_LSR, 31, &carry), 1u);
    EXPECT_EQ(carry, 1u);
    EXPECT_EQ(ArmShifter(0x80000000, ARM_SHIFT_ASR, 31, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(ArmShifter(0x80000000, ARM_SHIFT_ROR, 64, &carry), 0x80000000u);
    EXPECT_EQ(carry, 1u);
}

// --- Immediate carry-out ---------------------------------------------------------

TEST_F(DpTest, ImmediateCarryFollowsTheRotation)
{
    struct Case {
        const char *name;
        uint32_t word;
        uint32_t carry_in;
        uint32_t r0;
        uint32_t carry_out;
    };
    // The immediate is an 8-bit value rotated right by twice the 4-bit field above it. 0xFFF is
    // 0xFF rotated by 30, giving 0x3FC; bit 31 is 0, so C is cleared. With a field of 0, C keeps
    // its old value, while 0 rotated by 2 still clears C, so the result alone does not decide.
    const std::vector<Case> cases = {
        {"MOVS #0x3FC (rotated, bit 31 clear) clears C", 0xE3B00FFF, 1, 0x3FC, 0},
        {"MOVS #0xFF (not rotated) keeps C set", 0xE3B000FF, 1, 0xFF, 1},
        {"MOVS #0xFF (not rotated) keeps C clear", 0xE3B000FF, 0, 0xFF, 0},
        {"MOVS #0x80000000 (rotated by 2) sets C", 0xE3B00102, 0, 0x80000000, 1},
        {"MOVS #0x100 (rotated by 24) clears C", 0xE3B00C01, 1, 0x100, 0},
        {"MOVS #0 rotated by 2 clears C", 0xE3B00100, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetCpsr(MODE_SVC | (c.carry_in ? (uint32_t)FLAG_C : 0u) | FLAG_V);
        Exec(c.word);
        EXPECT_EQ(R(0), c.r0);
        EXPECT_EQ((Cpsr() >> 29) & 1, c.carry_out);
        EXPECT_NE(Cpsr() & FLAG_V, 0u) << "V is not touched by a logical operation";
    }
    SetR(1, 0xF0000001);
    SetCpsr(MODE_SVC);
    Exec(0xE211020F);  // ANDS R0, R1, #0xF0000000
    EXPECT_EQ(R(0), 0xF0000000u);
    EXPECT_EQ(Flags(), FLAG_N | FLAG_C);
}

// --- Arithmetic and logical flags ------------------------------------------------

struct FlagCase {
    const char *name;
    uint32_t word;
    uint32_t r1;
    uint32_t r2;
    uint32_t flags_in;
    uint32_t r0;         // expected result (unchecked for compares)
    uint32_t flags_out;  // N Z C V
};

TEST_F(DpTest, FlagTable)
{
    const uint32_t N = FLAG_N, Z = FLAG_Z, C = FLAG_C, V = FLAG_V;
    // C after a subtraction means no borrow: 1 - 1 sets it, 0 - 1 clears it. SBCS and RSCS
    // subtract one more when C is clear on entry, so 5 - 3 gives 1. The logical operations take C
    // from the shifter, which here passes the old C through, and leave V as it was.
    const std::vector<FlagCase> cases = {
        {"ADDS signed overflow", 0xE0910002, 0x7FFFFFFF, 1, 0, 0x80000000, N | V},
        {"ADDS unsigned carry to zero", 0xE0910002, 0xFFFFFFFF, 1, 0, 0, Z | C},
        {"ADDS both carry and overflow", 0xE0910002, 0x80000000, 0x80000000, 0, 0, Z | C | V},
        {"ADCS adds the carry", 0xE0B10002, 0xFFFFFFFF, 0, C, 0, Z | C},
        {"ADCS small", 0xE0B10002, 1, 1, C, 3, 0},
        {"SUBS equal: no borrow", 0xE0510002, 1, 1, 0, 0, Z | C},
        {"SUBS borrow", 0xE0510002, 0, 1, C, 0xFFFFFFFF, N},
        {"SUBS signed overflow", 0xE0510002, 0x80000000, 1, 0, 0x7FFFFFFF, C | V},
        {"SBCS with C clear subtracts one more", 0xE0D10002, 5, 3, 0, 1, C},
        {"SBCS 0 - 0 - 1", 0xE0D10002, 0, 0, 0, 0xFFFFFFFF, N},
        {"SBCS with C set", 0xE0D10002, 5, 3, C, 2, C},
        {"RSBS reversed", 0xE0710002, 1, 0, C, 0xFFFFFFFF, N},
        {"RSBS overflow", 0xE0710002, 0x7FFFFFFF, 0x80000000, 0, 1, C | V},
        {"RSCS with C clear", 0xE0F10002, 1, 1, 0, 0xFFFFFFFF, N},
        {"CMP equal", 0xE1510002, 5, 5, N, 0, Z | C},
        {"CMP lower", 0xE1510002, 3, 5, Z | C, 0, N},
        {"CMN to zero", 0xE1710002, 0xFFFFFFFF, 1, 0, 0, Z | C},
        {"TST keeps C and V", 0xE1110002, 0xF0, 0x0F, C | V, 0, Z | C | V},
        {"TEQ sign", 0xE1310002, 0x80000000, 0, 0, 0, N},
        {"ANDS", 0xE0110002, 0xFF00FF00, 0x0FF00FF0, V, 0x0F000F00, V},
        {"EORS to zero", 0xE0310002, 0x12345678, 0x12345678, C, 0, Z | C},
        {"ORRS", 0xE1910002, 0x80000000, 1, 0, 0x80000001, N},
        {"BICS", 0xE1D10002, 0xFFFFFFFF, 0x7FFFFFFF, 0, 0x80000000, N},
        {"MVNS of all ones sets Z", 0xE1F00001, 0xFFFFFFFF, 0, N, 0, Z},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetR(0, 0xDEAD0000);
        SetR(1, c.r1);
        SetR(2, c.r2);
        SetCpsr(MODE_SVC | c.flags_in);
        Exec(c.word);
        EXPECT_EQ(Flags(), c.flags_out);
        // Opcodes 8 to 11, TST, TEQ, CMP and CMN, have bit 24 set and bit 23 clear; bit 20 is S.
        // CMP 0xE1510002 masks to 0x01100000, ADDS 0xE0910002 to 0x00900000.
        const bool compare = (c.word & 0x01900000) == 0x01100000;
        EXPECT_EQ(R(0), compare ? 0xDEAD0000u : c.r0);
    }
}

TEST_F(DpTest, WithoutSFlagsStay)
{
    SetR(1, 0xFFFFFFFF);
    SetR(2, 1);
    // The sum is 0 with a carry out, so an S form would set Z and C and clear these two.
    SetCpsr(MODE_SVC | FLAG_N | FLAG_V);
    Exec(0xE0810002);  // ADD R0, R1, R2
    EXPECT_EQ(R(0), 0u);
    EXPECT_EQ(Flags(), FLAG_N | FLAG_V);
}

// --- PC as an operand ---------------------------------------------------------------

TEST_F(DpTest, PcOperandReadsAheadOfTheInstruction)
{
    Exec(0xE28F0000);  // ADD R0, PC, #0
    EXPECT_EQ(R(0), 0x1008u);

    // A register-specified shift reads the PC one word further on the older
    // cores, not on an ARMv6 core.
    SetR(1, 0);
    // Both registers are 0, so the result is the PC operand itself: 0x1000 + 12 with a register
    // shift, + 8 on model 10, whether the PC is the first operand or the shifted one.
    SetR(2, 0);
    Exec(0xE081021F);  // ADD R0, R1, PC, LSL R2
    EXPECT_EQ(R(0), 0x100Cu);
    Exec(0xE08F0211);  // ADD R0, PC, R1, LSL R2
    EXPECT_EQ(R(0), 0x100Cu);
    UseModel(10);
    Exec(0xE081021F);
    EXPECT_EQ(R(0), 0x1008u);
    Exec(0xE08F0211);
    EXPECT_EQ(R(0), 0x1008u);
}

// --- Writes to the PC ------------------------------------------------------------------

TEST_F(DpTest, SubsPcReturnsFromAnException)
{
    SetCpsr(MODE_SVC);
    // The SPSR holds Z, C and User mode. The subtraction itself would give C alone, so the final
    // CPSR shows that the status was restored, not computed.
    ArmRegisterFile[ARM_REG_SPSR_SVC] = 0x60000010;
    SetR(ARM_REG_LR, 0x2004);
    Exec(0xE25EF004);  // SUBS PC, LR, #4
    EXPECT_FALSE(ArmUndefinedRaised);
    EXPECT_EQ(ArmReadPc(), 0x2000u);
    EXPECT_EQ(Cpsr(), 0x60000010u);
}

TEST_F(DpTest, ExceptionReturnWithoutSpsrIsUndefinedAndChangesNothing)
{
    // User and System are the modes without an SPSR, so there is no status to return to.
    for (uint32_t mode : {MODE_USR, MODE_SYS}) {
        for (uint32_t word : {0xE25EF004u /* SUBS PC, LR, #4 */, 0xE1B0F00Eu /* MOVS PC, LR */}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " word " << std::hex << word);
            SetCpsr(mode);
            // With bit 31 set, either instruction would set N; the saved status must still be the
            // bare mode.
            SetR(ARM_REG_LR, 0x80000004);
            Exec(word);
            EXPECT_TRUE(TookUndefined());
            // The flags were not set before the exception was entered.
            EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND], mode);
            EXPECT_EQ(ArmGetReg(ARM_REG_LR), 0x1004u);
        }
    }
}

TEST_F(DpTest, SuppressedUndefinedSetsFlagsAndWritesNothing)
{
    // Flag 112 suppresses the exception. The instruction then sets its flags, N and C for
    // 0x80000004 - 4, but writes neither PC nor mode, and execution goes on at 0x1004.
    SetDebugFlag(112, true);
    SetCpsr(MODE_USR);
    SetR(ARM_REG_LR, 0x80000004);
    Exec(0xE25EF004);  // SUBS PC, LR, #4
    EXPECT_FALSE(ArmUndefinedRaised);
    EXPECT_EQ(ArmReadPc(), 0x1004u);
    EXPECT_EQ(Cpsr(), MODE_USR | FLAG_N | FLAG_C);
}

TEST_F(DpTest, MovsPcRestoresCpsrWithoutExtraCycles)
{
    SetCpsr(MODE_IRQ | FLAG_Z);
    ArmRegisterFile[ARM_REG_SPSR_IRQ] = 0x80000030;  // User, Thumb
    // Bit 0 of the address is dropped; Thumb state comes from T in the SPSR.
    SetR(ARM_REG_LR, 0x3001);
    Exec(0xE1B0F00E);  // MOVS PC, LR
    EXPECT_EQ(Cpsr(), 0x80000030u);
    EXPECT_EQ(ArmReadPc(), 0x3000u);
    // Unlike the plain MOV PC in the next test, the exception return is charged no N cycle and no
    // extra S cycle.
    EXPECT_EQ(Cycles(ARM_CYCLE_N), 0u);
    EXPECT_EQ(Cycles(ARM_CYCLE_S), 1u);
}

TEST_F(DpTest, MovPcInterworksOnlyOnArmV7)
{
    UseModel(44);
    SetR(1, 0x2001);
    Exec(0xE1A0F001);  // MOV PC, R1
    EXPECT_EQ(ArmReadPc(), 0x2000u);
    EXPECT_NE(Cpsr() & FLAG_T, 0u);
    // A PC write costs a refill: N and S beyond the row, I for the register.
    EXPECT_EQ(Cycles(ARM_CYCLE_N), 1u);
    EXPECT_EQ(Cycles(ARM_CYCLE_S), 2u);
    EXPECT_EQ(Cycles(ARM_CYCLE_I), 1u);

    // Model 2 takes the value as it stands: bit 0 stays in the PC and the state stays ARM.
    UseModel(2);
    SetCpsr(MODE_SVC);
    Exec(0xE1A0F001);
    EXPECT_EQ(ArmReadPc(), 0x2001u);
    EXPECT_EQ(Cpsr() & FLAG_T, 0u);
}

TEST_F(DpTest, OperandCycles)
{
    Exec(0xE0810002);  // ADD R0, R1, R2: one internal cycle for the register
    EXPECT_EQ(Cycles(ARM_CYCLE_I), 1u);
    EXPECT_EQ(Cycles(ARM_CYCLE_S), 1u);
    Exec(0xE3B000FF);  // MOVS R0, #0xFF: none
    EXPECT_EQ(Cycles(ARM_CYCLE_I), 1u);
    EXPECT_EQ(Cycles(ARM_CYCLE_S), 2u);
}

// --- Branches -------------------------------------------------------------------------

TEST_F(DpTest, BranchAndLink)
{
    // The offset field is -4 words and the PC reads 8 ahead: 0x1000 + 8 - 16 = 0x0FF8.
    Exec(0xEAFFFFFC);  // B .-8
    EXPECT_EQ(ArmReadPc(), 0x0FF8u);
    EXPECT_EQ(Cycles(ARM_CYCLE_N), 1u);
    EXPECT_EQ(Cycles(ARM_CYCLE_S), 2u);

    Exec(0xEB000002);  // BL .+16
    EXPECT_EQ(ArmReadPc(), 0x1010u);
    EXPECT_EQ(R(ARM_REG_LR), 0x1004u);
}

TEST_F(DpTest, BlxImmediateNeedsAnArmV5Core)
{
    UseModel(11);
    Exec(0xFA000002);  // BLX .+16
    EXPECT_EQ(ArmReadPc(), 0x1010u);
    EXPECT_EQ(R(ARM_REG_LR), 0x1004u);
    EXPECT_NE(Cpsr() & FLAG_T, 0u);

    SetCpsr(MODE_SVC);
    // H adds a halfword: 0x1000 + 8 + 8 + 2 = 0x1012.
    Exec(0xFB000002);  // BLX .+18 (H set)
    EXPECT_EQ(ArmReadPc(), 0x1012u);

    UseModel(2);
    SetCpsr(MODE_SVC);
    SetR(ARM_REG_LR, 0x5555);
    Exec(0xFA000002);
    EXPECT_TRUE(TookUndefined());
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND], (uint32_t)MODE_SVC);
    // The slot is read directly because the core is now in Undefined mode, where LR names another
    // register.
    EXPECT_EQ(ArmRegisterFile[57], 0x5555u) << "LR_svc untouched";
}

TEST_F(DpTest, BxAndBlxRegisterByModel)
{
    struct Case {
        const char *name;
        uint32_t model;
        uint32_t word;
        bool undefined;
    };
    const std::vector<Case> cases = {
        {"BX on arm7", 0, 0xE12FFF11, true},
        {"BX on arm7tm", 2, 0xE12FFF11, false},
        {"BLX on arm7tm", 2, 0xE12FFF32, true},
        {"BLX on arm9e", 11, 0xE12FFF32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UseModel(c.model);
        SetCpsr(MODE_SVC);
        // Bit 0 of the target picks the state: R1 leads to Thumb at 0x2000, R2 to ARM at 0x3000.
        SetR(1, 0x2001);
        SetR(2, 0x3000);
        SetR(ARM_REG_LR, 0x7777);
        Exec(c.word);
        EXPECT_EQ(TookUndefined(), c.undefined);
        if (c.undefined)
            continue;
        if (c.word == 0xE12FFF11) {
            EXPECT_EQ(ArmReadPc(), 0x2000u);
            EXPECT_NE(Cpsr() & FLAG_T, 0u);
            EXPECT_EQ(R(ARM_REG_LR), 0x7777u);
        } else {
            EXPECT_EQ(ArmReadPc(), 0x3000u);
            EXPECT_EQ(Cpsr() & FLAG_T, 0u);
            EXPECT_EQ(R(ARM_REG_LR), 0x1004u);
        }
    }
}

TEST_F(DpTest, BlxLrBranchesToTheOldLr)
{
    UseModel(11);
    // LR is both target and link register. The target must be read before the return address is
    // written, or the branch would go to 0x1004.
    SetR(ARM_REG_LR, 0x3001);
    Exec(0xE12FFF3E);  // BLX LR
    EXPECT_EQ(ArmReadPc(), 0x3000u);
    EXPECT_NE(Cpsr() & FLAG_T, 0u);
    EXPECT_EQ(R(ARM_REG_LR), 0x1004u);
}

TEST_F(DpTest, ThumbBranchLinkAddresses)
{
    UseModel(11);
    SetCpsr(MODE_SVC | FLAG_T);
    // A Thumb PC reads 4 ahead, so 0x2000 + 4 + 0x100 = 0x2104. The return address is 0x2004 with
    // bit 0 set, which brings a later BX LR back to Thumb state.
    ArmDecodedInstruction bl = ThumbRecord(ARM_ID_BL, 0x2000);
    bl.op1 = 0x100;
    bl.length = 4;
    ExecRecord(bl);
    EXPECT_EQ(R(ARM_REG_LR), 0x2005u);
    EXPECT_EQ(ArmReadPc(), 0x2104u);

    // This instruction is 2 bytes long, so LR becomes 0x2106 with bit 0 set. The even address in
    // R2 switches to ARM state.
    ArmDecodedInstruction blx = ThumbRecord(ARM_ID_BLX_REG, 0x2104);
    blx.op1 = 2;
    SetR(2, 0x4000);
    ExecRecord(blx);
    EXPECT_EQ(R(ARM_REG_LR), 0x2107u);
    EXPECT_EQ(ArmReadPc(), 0x4000u);
    EXPECT_EQ(Cpsr() & FLAG_T, 0u);

    SetCpsr(MODE_SVC | FLAG_T);
    ArmDecodedInstruction blx_imm = ThumbRecord(ARM_ID_BLX_IMM, 0x2000);
    blx_imm.op1 = 0x1FC;
    blx_imm.length = 4;
    ExecRecord(blx_imm);
    EXPECT_EQ(R(ARM_REG_LR), 0x2005u);
    EXPECT_EQ(ArmReadPc(), 0x2200u);
    EXPECT_EQ(Cpsr() & FLAG_T, 0u);
}

TEST_F(DpTest, ThumbHighRegisterMovToPcDropsBitZero)
{
    SetCpsr(MODE_SVC | FLAG_T);
    ArmDecodedInstruction mov = ThumbRecord(ARM_ID_MOV, 0x2000);
    mov.op1 = 15;
    mov.op2 = 15;
    mov.op3 = 3;
    mov.regForm = 1;
    SetR(3, 0x2101);
    ExecRecord(mov);
    EXPECT_EQ(ArmReadPc(), 0x2100u);
    EXPECT_NE(Cpsr() & FLAG_T, 0u);
}

TEST_F(DpTest, StackAlignmentCheckAtCalls)
{
    SetDebugFlag(124, true);
    // 0x8004 is a multiple of 4 but not of 8, which flag 124 has reported at a call.
    SetR(ARM_REG_SP, 0x8004);
    Exec(0xEB000002);  // BL .+16
    EXPECT_TRUE(ErrorReported());
    EXPECT_EQ(ArmReadPc(), 0x1010u) << "the branch is taken all the same";
    SetR(ARM_REG_SP, 0x8000);
    Exec(0xEB000002);
    EXPECT_FALSE(ErrorReported());
}

// Calls, returns and branches reach the stack-usage validation.
std::string &Notes()
{
    static std::string notes;
    return notes;
}

TEST_F(DpTest, StackUsageNotes)
{
    arm_services.stack_usage_note_call = [] { Notes() += "C"; };
    arm_services.stack_usage_note_return = [] { Notes() += "R"; };
    arm_services.stack_usage_note_branch = [] { Notes() += "B"; };
    SetDebugFlag(DF_instrumented_insts, true);
    struct Case {
        const char *name;
        uint32_t word;
        const char *notes;
    };
    // The letters stand in the order of the hook calls. A jump through LR counts as a return only;
    // through another register it is noted as a call and a branch, with a return between them for
    // BX. BL gives CB, plain B only B.
    const std::vector<Case> cases = {
        {"MOV PC, LR", 0xE1A0F00E, "R"},
        {"MOV PC, R1", 0xE1A0F001, "CB"},
        {"BX LR", 0xE12FFF1E, "R"},
        {"BX R3", 0xE12FFF13, "CRB"},
        {"BL", 0xEB000002, "CB"},
        {"B", 0xEAFFFFFC, "B"},
        {"ADD R0, R1, R2", 0xE0810002, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Notes().clear();
        SetCpsr(MODE_SVC);
        Exec(c.word);
        EXPECT_EQ(Notes(), c.notes);
    }
}

// --- Assembled sequences -------------------------------------------------------------

const std::vector<AsmCase> &DpSequences()
{
    // In the first case ADC without S doubles R1 and adds C while leaving the flags alone, so R1
    // collects the carries of eight shifts as bits: 10110101 is 181. The second adds 1 to
    // 0x1FFFFFFFF across two registers and takes it off again; R12 shows N, V and User mode after
    // the overflow. The third sums 10 down to 1 to 55, and its MOVS with the rotation 2 clears C,
    // which is why R8 is 6 but R9 only 5.
    static const std::vector<AsmCase> cases = {
        {"shifts by register feed a carry chain",
         R"(
    msr cpsr_f, #0
    ldr r7, =0x80000001
    mov r6, #32
    movs r0, r7, lsl r6
    mov r1, #0
    adc r1, r1, #0
    mov r6, #33
    movs r2, r7, lsl r6
    adc r1, r1, r1
    mov r6, #32
    movs r3, r7, lsr r6
    adc r1, r1, r1
    mov r6, #0x100
    movs r4, r7, asr r6
    adc r1, r1, r1
    mov r6, #32
    ldr r8, =0x7FFFFFFF
    movs r5, r8, ror r6
    adc r1, r1, r1
    movs r9, r7, ror r6
    adc r1, r1, r1
    mov r6, #36
    movs r10, r7, ror r6
    adc r1, r1, r1
    movs r11, r7, rrx
    adc r1, r1, r1
    mov r6, #33
    movs r12, r7, asr r6
)",
         {{0, 0}, {1, 181}, {2, 0}, {3, 0}, {4, 0x80000001}, {5, 0x7FFFFFFF}, {9, 0x80000001},
          {10, 0x18000000}, {11, 0x40000000}, {12, 0xFFFFFFFF}},
         0xF8000000, FLAG_N | FLAG_C},
        {"64-bit arithmetic and signed compares",
         R"(
    msr cpsr_f, #0
    ldr r0, =0xFFFFFFFF
    ldr r1, =0x00000001
    mov r2, #1
    mov r3, #0
    adds r4, r0, r2
    adc r5, r1, r3
    subs r6, r4, r2
    sbc r7, r5, r3
    rsbs r8, r2, #0
    rsc r9, r3, #0
    ldr r10, =0x7FFFFFFF
    adds r11, r10, r2
    mrs r12, cpsr
    cmp r2, r10
    movlt r14, #1
    movge r14, #2
)",
         {{4, 0}, {5, 2}, {6, 0xFFFFFFFF}, {7, 1}, {8, 0xFFFFFFFF}, {9, 0xFFFFFFFF},
          {11, 0x80000000}, {12, 0x90000010}, {14, 1}},
         0xF8000000, FLAG_N},
        {"loop, call and return",
         R"(
    mov r0, #0
    mov r1, #10
1:  add r0, r0, r1
    subs r1, r1, #1
    bne 1b
    bl 3f
    b 2f
3:  add r2, r0, #1
    bx lr
2:  teq r0, #55
    moveq r3, #1
    movne r3, #2
    mvns r4, #0
    mov r5, #0x3FC
    movs r5, r5, lsr #3
    movs r7, #5
    adc r8, r7, #0
    .word 0xE3B06100    @ movs r6, #0 with the rotation 2
    adc r9, r7, #0
)",
         {{0, 55}, {1, 0}, {2, 56}, {3, 1}, {4, 0xFFFFFFFF}, {5, 0x7F}, {6, 0}, {7, 5}, {8, 6},
          {9, 5}},
         0xF8000000, FLAG_Z},
    };
    return cases;
}

TEST_F(DpTest, AssembledSequencesOnTheCore)
{
    UseModel(11);
    RunCasesOnCore(DpSequences(), "armv5te");
}

// A plain TEST without the fixture: QEMU runs the same cases, which checks the expected values
// themselves independently of the simulated core.
TEST(DpReference, AssembledSequencesOnQemu)
{
    RunCasesOnQemu(DpSequences(), "armv5te", "arm926");
}

} // namespace
