// ARM assembler text: the operand syntax of the ARM operand formats over
// records the ARM decoder builds, and the name tables.
#include <gtest/gtest.h>

#include <string>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disasm_armtext.h"
#include "disarm_fixture.h"

namespace {

using disarm_test::Decode;
using disarm_test::DisarmTest;

// The operand text of `word` decoded at `address`.
std::string OperandText(uint32_t word, uint32_t address = 0x8000)
{
    const ArmDecodedInstruction &r = Decode(word, address);
    char text[DISASM_TEXT_CAPACITY] = "";
    ArmFormatOperandText(r, word, text);
    return text;
}

TEST_F(DisarmTest, OperandTextPerFormat)
{
    const struct {
        uint32_t word;
        const char *text;
    } cases[] = {
        {0xE0811002, "R1, R1, R2"},            // ADD R1, R1, R2
        {0xE3A0120F, "R1, 0xf0000000"},        // rotated, low bits of 0x0F set
        {0xE3A01FFF, "R1, 0x3fc"},             // 0xFF ror 30
        {0xE3A01F40, "R1, 64, ror 30"},        // 0x40 ror 30
        {0xE3A01064, "R1, 100"},
        {0xE3A01065, "R1, 0x65"},
        {0xE1A01062, "R1, R2, RRX 1"},
        {0xE1A01022, "R1, R2, LSR 32"},
        {0xE0911312, "R1, R1, R2, LSL R3"},
        {0xE3510000, "R1, 0"},                 // CMP R1, #0
        {0xE5912004, "R2,[R1,4]"},
        {0xE4112004, "R2,[R1],-4"},
        {0xE5B12000, "R2,[R1]!"},
        {0xE7912103, "R2,[R1,R3,LSL 2]"},
        {0xE7112003, "R2,[R1,-R3]"},
        {0xE59F0008, "R0,[PC,8](0x8010)"},
        {0xE51F0008, "R0,[PC,-8](0x8000)"},
        {0xEAFFFFFE, "0xfffffff8(0x8000)"},
        {0xEB000000, "0x0(0x8008)"},
        {0xE8BD8010, "SP!, {R4,PC}"},
        {0xE8BD0000, "SP!, {}"},
        {0xE8D00003, "R0, {R0,R1}^"},
        {0xE0000291, "R0, R1, R2"},            // MUL
        {0xE0203291, "R0, R1, R2, R3"},        // MLA
        {0xE0912493, "R2, R1, R3, R4 "},       // UMULLS
        {0xE0F12493, "R2, R1, R3, R4 "},       // SMLALS
        {0xE1D020B4, "R2,[R0,4]"},             // LDRH
        {0xE12FFF1E, "LR"},                    // BX
        {0xE16F1F12, "R1, R2 "},               // CLZ
        {0xE1012052, "R2, R2, R1 "},           // QADD R2, R2, R1
        {0xE10F1000, "R1, CPSR"},              // MRS
        {0xE129F001, "CPSR_cf,R1"},            // MSR register
        {0xE329F00F, "CPSR_cf,15"},            // MSR immediate
        {0xE1021091, "R1,R1,[R2]"},            // SWP
        {0xEF000011, "17"},                    // SWI
        {0xE1200070, "0"},                     // BKPT
        {0xE6BF1072, "R1, R2"},                // SXTH
        {0xE6BF1472, "R1, R2, ROR 8"},
        {0xE6A31012, "R1, 4, R2"},             // SSAT R1, #4, R2
        {0xE6A312D2, "R1, 4, R2, ASR 5"},
        {0xE6831012, "R1, R3, R2"},            // PKHBT
        {0xE6831252, "R1, R3, R2, ASR 4"},     // PKHTB
        {0xE7E31252, "R1, R2, 4, 4"},          // UBFX R1, R2, #4, #4
        {0xE7C7121F, "R1, 4, 4"},              // BFC R1, #4, #4
        {0xE3012234, "R2, 0x1234"},            // MOVW
        {0xF1010200, "BE"},                    // SETEND BE
        {0xF57FF05F, "SY"},                    // DMB SY
        {0xE1910F9F, "R0, [R1]"},              // LDREX
        {0xE1810F92, "R0, R2, [R1]"},          // STREX
        {0xE1B10F9F, "R0, R1, [R1]"},          // LDREXD
        {0xF96D0513, "Supervisor!"},           // SRSDB SP!, #19
        {0xF8900A00, "R0"},                    // RFEIA R0
        {0xF10C0080, "i"},                     // CPSID i
        {0xF1020013, "Supervisor"},            // CPS #19
        {0xF10E01D3, "aif, Supervisor"},       // CPSIE aif, #19
        {0xEE100F10, "15,0,R0,C0,C0,0"},       // MRC
        {0xEE011F30, "15,0,R1,C1,C0,1"},       // MCR
        {0xED910A01, "S0, [R1,4]"},            // VLDR S0, [R1, #4]
        {0xEE300A20, "S0, S0, S1"},            // VADD.F32
        {0xEE321B03, "D1, D2, D3"},            // VADD.F64
        {0xEE011A10, "S2, R1"},                // VMOV S2, R1
        {0xEEF1FA10, ""},                      // FMSTAT
        {0xECB10B04, "R1!, {D0,D1}"},          // VLDMIA R1!, {D0-D1}
    };
    for (const auto &c : cases)
        EXPECT_EQ(OperandText(c.word), c.text) << std::hex << c.word;
}

// VFPv4's fused multiply-accumulates in ARM state: the ids the core
// executes, the condition in the mnemonic, and the operands.
TEST_F(DisarmTest, FusedMultiplyAccumulates)
{
    const struct {
        uint32_t word;
        uint32_t id;
        const char *mnemonic;
        const char *operands;
    } cases[] = {
        {0xAEA10B02, ARM_ID_VFMAD, "VFMAGE.F64", "D0, D1, D2"},
        {0x1ED10A21, ARM_ID_VFNMSS, "VFNMSNE.F32", "S1, S2, S3"},
        {0xEEAF0AE0, ARM_ID_VFMSS, "VFMS.F32", "S0, S31, S1"},
        {0xEED10BE2, ARM_ID_VFNMAD, "VFNMA.F64", "D16, D17, D18"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        const ArmDecodedInstruction &r = Decode(c.word);
        EXPECT_EQ(r.id, c.id);
        EXPECT_STREQ(r.mnemonic, c.mnemonic);
        EXPECT_EQ(OperandText(c.word), c.operands);
    }
}

TEST_F(DisarmTest, VfpRegisterListsWrapAtThirtyTwo)
{
    // FLDMIAS R1, {S30-...} with 4 registers: the numbers wrap to S0, S1.
    EXPECT_EQ(OperandText(0xEC91FA04), "R1, {S30,S31,S0,S1}");
}

TEST_F(DisarmTest, NameTables)
{
    EXPECT_STREQ(ArmRegName(11), "FP");
    EXPECT_STREQ(ArmRegName(12), "IP");
    EXPECT_STREQ(ArmQuadRegName(6), "Q3");
    EXPECT_STREQ(ArmVfpSystemRegName(8), "FPEXC");
    EXPECT_STREQ(ArmVfpSystemRegName(11), "UNKNOWN");
    EXPECT_STREQ(ArmPsrName(4), "CPSR_none");
    EXPECT_STREQ(ArmPsrName(19), "CPSR_cxsf");
    EXPECT_STREQ(ArmPsrName(20 + 10), "SPSR_xf");
    EXPECT_STREQ(ArmModeName(16), "User");
    EXPECT_STREQ(ArmModeName(22), "Monitor");
    EXPECT_STREQ(ArmModeName(20), "illegal");
    EXPECT_STREQ(ArmModeName(3), "illegal");
    EXPECT_STREQ(ArmBarrierName(11), "ISH");
    EXPECT_STREQ(ArmBarrierName(4), "4");
    EXPECT_STREQ(ArmBankedRegName(31), "sp_hyp");
    EXPECT_STREQ(ArmBankedRegName(26), "illegal");
    EXPECT_STREQ(ArmBankedRegName(46), "spsr_fiq");
    EXPECT_STREQ(ArmBankedRegName(47), "spsr_illegal");
    EXPECT_STREQ(DisasmImmediateText(0), "0");
    EXPECT_STREQ(DisasmImmediateText(100), "100");
    EXPECT_STREQ(DisasmImmediateText(101), "0x65");
    EXPECT_STREQ(DisasmImmediateText(-1), "0xffffffff");
}

TEST_F(DisarmTest, AddressingTextRespectsTheTextFlag)
{
    const ArmDecodedInstruction &r = Decode(0xE5912004);
    char text[DISASM_TEXT_CAPACITY] = "x";
    ArmAddressingText(0, text, r);
    EXPECT_STREQ(text, "x");
    ArmAddressingText(1, text, r);
    EXPECT_STREQ(text, "x[R1,4]");
}

} // namespace
