// The 32-bit Thumb-2 instructions: rows, operand fields, text, the
// modified-immediate carry rule, the coprocessor space, and two checks
// against the cross toolchain: instructions assembled from source text, and
// seeded random encodings named by its disassembler.
//
// The toolchain checks are skipped when arm-none-eabi-as or -objdump is not
// installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disthumb.h"
#include "thumb_fixture.h"

namespace {

using thumb_test::Fields;
using thumb_test::Memory;
using thumb_test::Store;
using thumb_test::ThumbTest;

// Tests the Thumb decoder from two sides: fixed tables of encodings with expected ids, fields and
// text, and comparison with the cross toolchain. The fixed cases go through the fixture's Decode
// and Operands helpers. The toolchain cases write a source or binary file, run the external tools,
// parse the listing into Listed entries, and place each entry's halfwords in the fixture's Memory
// before calling DisassembleThumbInstruction. That call leaves its result in the global
// ArmCurrentInstruction, which must be read before the next decode. The selected processor model
// is shared too and changes how the status register instructions decode.
struct Case32 {
    uint16_t hw1, hw2;
    uint32_t id;
    const char *mnemonic;
    // Space-separated name=value pairs, holding just the fields worth checking for this case.
    // Fields is given the same text to know what to print, so spelling and number base matter: a
    // value written as 0x1234 is expected back as 0x1234.
    const char *fields;
};

// Expected fields hold decoded values, not raw bits. Offsets are in bytes: E851 2F01 carries 1 and
// expects op3=4. Bit fields are position and width: F341 1003 has position 4 and a width field of
// 3, so op4=4. A zero shift amount is spelled out as well: LSR 0 reads as 32, and ROR 0 becomes
// shift type 4 with amount 1.
const Case32 kCases32[] = {
    // Branches; F000 F800 is the BL pair.
    {0xF000, 0xF800, ARM_ID_BL, "BL", "op1=0 length=4"},
    {0xF000, 0xB800, ARM_ID_B, "B", "format=0 op1=0 cond=14"},
    {0xF7FF, 0xBFFE, ARM_ID_B, "B", "op1=-4"},
    {0xF040, 0x8000, ARM_ID_B, "BNE", "cond=1 op1=0"},
    {0xF43F, 0xAFFE, ARM_ID_B, "BEQ", "cond=0 op1=-4"},
    {0xF000, 0x8000, ARM_ID_B, "BEQ", "cond=0 op1=0"},
    // Hints and barriers.
    {0xF3AF, 0x8000, ARM_ID_NOP, "NOP", "format=25"},
    {0xF3AF, 0x8001, ARM_ID_YIELD, "YIELD", ""},
    {0xF3AF, 0x8003, ARM_ID_WFI, "WFI", ""},
    {0xF3AF, 0x8005, ARM_ID_SEV, "SEVL", ""},
    {0xF3AF, 0x8014, ARM_ID_NOP, "CSDB", ""},
    {0xF3AF, 0x80F5, ARM_ID_NOP, "DBG", "format=88 op1=5"},
    {0xF3BF, 0x8F5F, ARM_ID_NOP, "DMB", "format=87 op1=15"},
    {0xF3BF, 0x8F4B, ARM_ID_NOP, "DSB", "op1=11"},
    {0xF3BF, 0x8F6F, ARM_ID_NOP, "ISB", "op1=15"},
    {0xF3BF, 0x8F2F, ARM_ID_CLREX, "CLREX", "format=25"},
    {0xF3BF, 0x8F7F, ARM_ID_CLREX, "CLREX", ""},
    {0xF78F, 0x8001, ARM_ID_NOP, "DCPS1", ""},
    // Exclusive, acquire/release, table branch, test target.
    {0xE850, 0x0F00, ARM_ID_LDREX, "LDREX", "format=41 op1=0 op2=0 op3=0 preindex=1 updown=1"},
    {0xE851, 0x2F01, ARM_ID_LDREX, "LDREX", "op1=2 op2=1 op3=4"},
    {0xE841, 0x2003, ARM_ID_STREX, "STREX", "format=42 op1=2 op2=1 op3=12 op4=0"},
    {0xE840, 0xF000, ARM_ID_TT, "TT", "format=99 op1=0 op2=0"},
    {0xE840, 0xF0C0, ARM_ID_TTAT, "TTAT", ""},
    {0xE8D1, 0xF000, ARM_ID_TBB, "TBB", "format=82 op2=1 op3=0 regForm=1 shiftAmount=0"},
    {0xE8D1, 0xF010, ARM_ID_TBH, "TBH", "op2=1 op3=0 regForm=1 shiftAmount=1"},
    {0xE8C1, 0x0F42, ARM_ID_STREXB, "STREXB", "op1=0 op2=1 op4=2 byteAccess=1"},
    {0xE8D1, 0x0F5F, ARM_ID_LDREXH, "LDREXH", "op1=0 op2=1 byteAccess=0"},
    {0xE8D1, 0x237F, ARM_ID_LDREXD, "LDREXD", "op1=2 op2=1 op5=3"},
    {0xE8C1, 0x2374, ARM_ID_STREXD, "STREXD", "op1=2 op2=1 op4=4 op5=3"},
    {0xE8D1, 0x0FAF, ARM_ID_LDR, "LDA", "format=41 op1=0 op2=1 op3=0 byteAccess=0"},
    {0xE8D1, 0x0F8F, ARM_ID_LDR, "LDAB", "byteAccess=1"},
    {0xE8C1, 0x0F8F, ARM_ID_STR, "STLB", "format=98 op1=0 op2=1 byteAccess=1"},
    {0xE8C1, 0x0FE2, ARM_ID_STREX, "STLEX", "op1=0 op2=1 op4=2"},
    // Load/store multiple and dual, SRS, RFE.
    {0xE8BD, 0x8010, ARM_ID_LDM, "LDMIA", "format=7 op1=13 op2=0x8010 preindex=0 updown=1 writeback=1"},
    {0xE92D, 0x4010, ARM_ID_STM, "STMDB", "op1=13 op2=0x4010 preindex=1 updown=0 writeback=1"},
    {0xE910, 0x0006, ARM_ID_LDM, "LDMDB", "op1=0 preindex=1 updown=0 writeback=0"},
    {0xE9D1, 0x2302, ARM_ID_T2_LDRD, "LDRD", "format=85 op1=2 op2=1 op3=8 op4=3 preindex=1 updown=1 writeback=0"},
    {0xE8E1, 0x2302, ARM_ID_T2_STRD, "STRD", "preindex=0 updown=1 writeback=1 op3=8"},
    {0xE96D, 0x2302, ARM_ID_T2_STRD, "STRD", "preindex=1 updown=0 writeback=1"},
    {0xE80D, 0xC013, ARM_ID_SRS, "SRSDB", "format=43 op1=19 preindex=1 updown=0 writeback=0"},
    {0xE9AD, 0xC013, ARM_ID_SRS, "SRSIA", "op1=19 preindex=0 updown=1 writeback=1"},
    {0xE990, 0xC000, ARM_ID_RFE, "RFEIA", "format=44 op1=0 preindex=0 updown=1"},
    {0xE830, 0xC000, ARM_ID_RFE, "RFEDB", "op1=0 preindex=1 updown=0 writeback=1"},
    // Data processing with a shifted register.
    {0xEA4F, 0x0000, ARM_ID_MOV, "MOV", "format=2 op1=0 op3=0 regForm=1 shiftType=0 shiftAmount=0"},
    {0xEA4F, 0x0030, ARM_ID_MOV, "MOV", "op1=0 op3=0 shiftType=4 shiftAmount=1"},
    {0xEA4F, 0x0010, ARM_ID_MOV, "MOV", "shiftType=1 shiftAmount=32"},
    {0xEA5F, 0x1182, ARM_ID_MOV, "MOVS", "op1=1 op3=2 shiftType=0 shiftAmount=6 setscc=1"},
    {0xEB01, 0x0082, ARM_ID_ADD, "ADD", "format=1 op1=0 op2=1 op3=2 shiftType=0 shiftAmount=2 setscc=0"},
    {0xEB11, 0x0F02, ARM_ID_CMN, "CMN", "format=3 op2=1 op3=2 setscc=1"},
    {0xEBB1, 0x0F22, ARM_ID_CMP, "CMP", "op2=1 op3=2 shiftType=2 shiftAmount=32"},
    {0xEA61, 0x0002, ARM_ID_ORN, "ORN", "op1=0 op2=1 op3=2"},
    {0xEA6F, 0x0002, ARM_ID_MVN, "MVN", "op1=0 op3=2"},
    {0xEAC1, 0x0002, ARM_ID_PKHBT, "PKHBT", "format=32 op1=0 op2=1 op3=2 shiftType=0 shiftAmount=0"},
    {0xEAC1, 0x0022, ARM_ID_PKHTB, "PKHTB", "op1=0 op2=1 op3=2 shiftType=2 shiftAmount=32"},
    {0xEAC1, 0x4022, ARM_ID_PKHTB, "PKHTB", "shiftType=2 shiftAmount=16"},
    // Modified and plain immediates.
    {0xF10D, 0x0D04, ARM_ID_ADD, "ADD", "op1=13 op2=13 op3=4 regForm=0 setscc=0"},
    {0xF1BC, 0x0F00, ARM_ID_CMP, "CMP", "op2=12 op3=0 setscc=1"},
    {0xF04F, 0x30FF, ARM_ID_MOV, "MOV", "op1=0 op3=-1 regForm=0"},
    {0xF20F, 0x0000, ARM_ID_ADD, "ADDW", "op1=0 op2=15 op3=0"},
    {0xF2AF, 0x0004, ARM_ID_SUB, "SUBW", "op1=0 op2=15 op3=4"},
    {0xF241, 0x2034, ARM_ID_MOV, "MOVW", "format=80 op1=0 op3=0x1234"},
    {0xF2C1, 0x2034, ARM_ID_MOVT, "MOVT", "format=81 op1=0 op3=0x1234"},
    {0xF341, 0x1003, ARM_ID_SBFX, "SBFX", "format=77 op1=0 op2=1 op3=4 op4=4"},
    {0xF3C1, 0x1003, ARM_ID_UBFX, "UBFX", "op1=0 op2=1 op3=4 op4=4"},
    {0xF361, 0x1007, ARM_ID_BFI, "BFI", "format=78 op1=0 op2=1 op3=4 op4=4"},
    {0xF36F, 0x1007, ARM_ID_BFC, "BFC", "format=79 op1=0 op3=4 op4=4"},
    {0xF301, 0x0007, ARM_ID_SSAT, "SSAT", "format=30 op1=0 op2=8 op3=1 regForm=1 shiftAmount=0"},
    {0xF321, 0x1047, ARM_ID_SSAT, "SSAT", "op2=8 op3=1 shiftType=2 shiftAmount=5"},
    {0xF381, 0x1047, ARM_ID_USAT, "USAT", "op2=7 op3=1 shiftType=0 shiftAmount=5"},
    {0xF321, 0x0007, ARM_ID_SSAT16, "SSAT16", "format=31 op1=0 op2=8 op3=1"},
    {0xF3A1, 0x0007, ARM_ID_USAT16, "USAT16", "op2=7"},
    // Loads and stores of one item.
    {0xF8D1, 0x0004, ARM_ID_LDR, "LDR", "format=6 op1=0 op2=1 op3=4 preindex=1 updown=1 writeback=0 regForm=0"},
    {0xF851, 0x0C04, ARM_ID_LDR, "LDR", "op3=4 preindex=1 updown=0 writeback=0"},
    {0xF851, 0x0B04, ARM_ID_LDR, "LDR", "op3=4 preindex=0 updown=1 writeback=1"},
    {0xF851, 0x0D04, ARM_ID_LDR, "LDR", "op3=4 preindex=1 updown=0 writeback=1"},
    {0xF851, 0x0E04, ARM_ID_LDR, "LDRT", "op3=4 preindex=1 updown=1 writeback=0"},
    {0xF851, 0x0022, ARM_ID_LDR, "LDR", "op2=1 op3=2 regForm=1 shiftType=0 shiftAmount=2"},
    {0xF85F, 0x0008, ARM_ID_LDR, "LDR", "op2=15 op3=8 updown=0"},
    {0xF8DF, 0x0008, ARM_ID_LDR, "LDR", "op2=15 op3=8 updown=1"},
    {0xF811, 0x0C01, ARM_ID_LDR, "LDRB", "byteAccess=1 op3=1 updown=0"},
    {0xF801, 0x0E01, ARM_ID_STR, "STRBT", "byteAccess=1"},
    {0xF8B1, 0x0002, ARM_ID_LDRH, "LDRH", "format=6 byteAccess=0 op3=2"},
    {0xF9B1, 0x0002, ARM_ID_LDRSH, "LDRSH", "byteAccess=0 op3=2"},
    {0xF991, 0x0001, ARM_ID_LDRSB, "LDRSB", "byteAccess=0 op3=1"},
    {0xF891, 0xF004, ARM_ID_PLD, "PLD", "format=84 op2=1 op3=4"},
    {0xF8B1, 0xF004, ARM_ID_PLD, "PLDW", "op2=1 op3=4"},
    {0xF991, 0xF004, ARM_ID_PLI, "PLI", "op2=1 op3=4"},
    {0xF921, 0x070F, ARM_ID_UNEXECUTED, "NEON ld/st", "format=9 op2=1 op3=0 writeback=0"},
    {0xF921, 0x070D, ARM_ID_UNEXECUTED, "NEON ld/st", "op2=1 op3=0 writeback=1 regForm=0"},
    {0xF921, 0x0702, ARM_ID_UNEXECUTED, "NEON ld/st", "op2=1 op3=2 writeback=1 regForm=1"},
    // Register data processing, extends, parallel and miscellaneous.
    {0xFA01, 0xF002, ARM_ID_MOV, "LSL", "format=2 op1=0 op3=1 shiftAmount=2 shiftByReg=1 regForm=1 shiftType=0 setscc=0"},
    {0xFA71, 0xF002, ARM_ID_MOV, "RORS", "shiftType=3 setscc=1"},
    {0xFA0F, 0xF081, ARM_ID_SXTH, "SXTH", "format=28 op1=0 op3=1 regForm=1 shiftAmount=0"},
    {0xFA5F, 0xF0B1, ARM_ID_UXTB, "UXTB", "op1=0 op3=1 shiftType=3 shiftAmount=24"},
    {0xFA42, 0xF091, ARM_ID_SXTAB, "SXTAB", "format=27 op1=0 op2=2 op3=1 shiftType=3 shiftAmount=8"},
    {0xFA91, 0xF002, ARM_ID_SADD16, "SADD16", "format=26 op1=0 op2=1 op3=2"},
    {0xFAD1, 0xF052, ARM_ID_UQSUB16, "UQSUB16", "op1=0 op2=1 op3=2"},
    {0xFA81, 0xF082, ARM_ID_QADD, "QADD", "format=19 op1=0 op2=2 op3=1"},
    {0xFA92, 0xF0A2, ARM_ID_RBIT, "RBIT", "format=18 op1=0 op2=2"},
    {0xFAB2, 0xF082, ARM_ID_CLZ, "CLZ", "op1=0 op2=2"},
    {0xFAA1, 0xF082, ARM_ID_SEL, "SEL", "format=29 op1=0 op2=1 op3=2"},
    {0xFAC1, 0xF082, ARM_ID_CRC32B, "CRC32B", "op1=0 op2=1 op3=2"},
    {0xFAD1, 0xF0A2, ARM_ID_CRC32CW, "CRC32CW", ""},
    // Multiplies and divides.
    {0xFB00, 0xF001, ARM_ID_MUL, "MUL", "format=4 op1=0 op2=0 op3=1 setscc=0"},
    {0xFB00, 0x1001, ARM_ID_MLA, "MLA", "format=5 op1=0 op2=0 op3=1 op4=1"},
    {0xFB02, 0x1013, ARM_ID_MLS, "MLS", "op1=0 op2=2 op3=3 op4=1"},
    {0xFB11, 0xF012, ARM_ID_SMULBT, "SMULBT", "format=20 op1=0 op2=1 op3=2"},
    {0xFB21, 0xF012, ARM_ID_SMUAD, "SMUADX", "format=35 variant=1"},
    {0xFB51, 0x3012, ARM_ID_SMMLA, "SMMLAR", "format=33 op1=0 op2=1 op3=2 op4=3 variant=1"},
    {0xFB81, 0x2303, ARM_ID_SMULL, "SMULL", "format=15 op1=2 op2=3 op3=1 op4=3 setscc=0"},
    {0xFBA1, 0x2303, ARM_ID_UMULL, "UMULL", "op1=2 op2=3"},
    {0xFB91, 0xF0F2, ARM_ID_SDIV, "SDIV", "format=4 op1=0 op2=1 op3=2"},
    {0xFBB1, 0xF0F2, ARM_ID_UDIV, "UDIV", "op1=0 op2=1 op3=2"},
    {0xFBC1, 0x2393, ARM_ID_SMLALBT, "SMLALBT", "format=22 op1=2 op2=3 op3=1 op4=3"},
    {0xFBC1, 0x23D3, ARM_ID_SMLALD, "SMLALDX", "format=34 variant=1"},
    {0xFBE1, 0x2363, ARM_ID_UMAAL, "UMAAL", "format=38 op1=2 op2=3 op3=1 op4=3"},
    // System instructions.
    {0xF3EF, 0x8000, ARM_ID_MRS, "MRS", "format=12 op1=0 op2=1"},
    {0xF3FF, 0x8000, ARM_ID_MRS, "MRS", "op1=0 op2=3"},
    {0xF381, 0x8900, ARM_ID_MSR, "MSR", "format=13 op1=13 op2=1 regForm=1"},
    {0xF391, 0x8F00, ARM_ID_MSR, "MSR", "op1=35 op2=1"},
    {0xF3E0, 0x8020, ARM_ID_MRS_BANKED, "MRS", "format=97 op1=0 op2=0"},
    {0xF380, 0x8120, ARM_ID_MSR_BANKED, "MSR", "format=96 op1=1 op2=0"},
    {0xF3DE, 0x8F04, ARM_ID_SUB, "SUBS", "format=1 op1=15 op2=14 op3=4 regForm=0 setscc=1"},
    {0xF3C2, 0x8F00, ARM_ID_BXJ, "BXJ", "format=17 op1=2"},
    {0xF3AF, 0x8640, ARM_ID_CPS, "CPSID", "format=45 op1=0 op2=2 op3=6"},
    {0xF3AF, 0x8573, ARM_ID_CPS, "CPSIE", "op1=19 op2=3 op3=5"},
    {0xF3AF, 0x8113, ARM_ID_CPS, "CPS", "op1=19 op3=1"},
    {0xF7E1, 0x8234, ARM_ID_SMI, "HVC", "format=86 op1=0x1234"},
    {0xF7F1, 0x8000, ARM_ID_SMI, "SMI", "op1=1"},
    {0xF7F1, 0xA234, ARM_ID_UNEXECUTED, "UDF", "format=46 op1=0x1234"},
};

TEST_F(ThumbTest, ThirtyTwoBitRowsAndFields)
{
    for (const Case32 &c : kCases32) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hw1 << " " << c.hw2);
        // Decode hands back a reference, so all checks on it are done before the next iteration
        // decodes something else.
        const ArmDecodedInstruction &r = Decode({c.hw1, c.hw2});
        EXPECT_EQ(r.id, c.id);
        EXPECT_STREQ(r.mnemonic, c.mnemonic);
        // The expected text is passed in and then compared with the result, so a mismatch shows
        // the differing field by name in the failure message.
        EXPECT_EQ(Fields(r, c.fields), c.fields);
        EXPECT_EQ(r.length, 4);
        EXPECT_EQ(r.thumb, 1u);
        // Apart from branches, the cases expect condition 14, "always executed". A B instruction
        // carries a condition of its own, such as 1 for BNE, which its field list checks where it
        // matters.
        if (c.id != ARM_ID_B) {
            EXPECT_EQ(r.cond, 14);
        }
    }
}

TEST_F(ThumbTest, UndefinedThirtyTwoBitEncodings)
{
    // Each pair lies in a space where neighbouring encodings are valid, so these cases pin the
    // holes: F3AF 8200 is refused while F3AF 8640 in kCases32 decodes as CPSID.
    const uint16_t cases[][2] = {
        {0xEAA0, 0x0000}, // shifted-register operation 5
        {0xF0C0, 0x0000}, // modified immediate has no PKH
        {0xF3E0, 0x0000}, // plain immediate, operation 7
        {0xF3AF, 0x8200}, // CPS with imod 01
        {0xF78F, 0x8000}, // DCPS with option 0
        {0xF8E1, 0x0000}, // load/store single, size 11
        {0xE8D1, 0x0F3F}, // exclusive space, unallocated op
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c[0] << " " << c[1]);
        int32_t length = 0;
        // The halfwords go into memory first and the decoder is called directly, without a text
        // buffer; what it found is read from ArmCurrentInstruction.
        Store({c[0], c[1]}, 0x8000);
        length = DisassembleThumbInstruction(0x8000, 0, nullptr, 0);
        // An undefined encoding still reports four bytes. A caller that steps by the returned
        // length thus passes both halfwords and does not take the second one for an instruction.
        EXPECT_EQ(length, 4);
        EXPECT_EQ(ArmCurrentInstruction.id, ARM_ID_UNDEFINED);
        EXPECT_STREQ(ArmCurrentInstruction.mnemonic, "xxx");
        EXPECT_EQ(ArmCurrentInstruction.length, 4);
    }
}

// The decoder folds the alignment into the immediate. At 0x8002 the PC reads 0x8006 and its
// aligned value is 0x8004, so op3 must come out 2 lower for an addition: an immediate of 8 turns
// into 6.
TEST_F(ThumbTest, AdrWideFollowsTheWordAlignedPc)
{
    // The core reads the PC as the address + 4; ADR works from that value
    // rounded down to a word.
    EXPECT_EQ(Decode({0xF20F, 0x0000}, 0x8002).op3, -2);
    EXPECT_EQ(Decode({0xF20F, 0x0008}, 0x8002).op3, 6);
    // For a subtraction the correction has the opposite sign: 4 becomes 6, because 0x8006 - 6
    // equals 0x8004 - 4. Using the same sign for both would place the address four bytes off.
    EXPECT_EQ(Decode({0xF2AF, 0x0004}, 0x8002).op3, 6);
    // At a word-aligned address the PC is aligned already, so the immediate stays as encoded.
    EXPECT_EQ(Decode({0xF20F, 0x0008}, 0x8000).op3, 8);
    // Only the PC is adjusted.
    EXPECT_EQ(Decode({0xF201, 0x0008}, 0x8002).op3, 8);
    std::string mnemonic;
    // The corrected value can be negative. The text prints it as an unsigned 32-bit number, so -2
    // appears as 0xfffffffe.
    EXPECT_EQ(Operands({0xF20F, 0x0000}, &mnemonic, 0x8002), "R0, PC, 0xfffffffe");
    EXPECT_EQ(mnemonic, "ADDW");
}

TEST_F(ThumbTest, ExpandedImmediates)
{
    // Values below 0x400 replicate the low byte in one of four patterns, chosen by bits 8-9. From
    // 0x400 on, the top five bits are a right rotation of the low seven bits with bit 7 forced to
    // 1. For 0x4FF the rotation is 9 and the byte 0xFF, giving 0x7F800000. Bit 7 of the input
    // belongs to the rotation, so 0x47F and 0x4FF rotate the same byte by 8 and by 9.
    const struct {
        uint32_t imm12, value;
    } cases[] = {
        {0x0AB, 0x000000AB}, {0x1AB, 0x00AB00AB}, {0x2AB, 0xAB00AB00}, {0x3AB, 0xABABABAB},
        {0x400, 0x80000000}, {0x4FF, 0x7F800000}, {0x47F, 0xFF000000}, {0x480, 0x40000000},
        {0xFFF, 0x000001FE}, {0xF80, 0x00000100}, {0x800, 0x00800000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ThumbExpandImmediate(c.imm12), c.value) << std::hex << c.imm12;
}

// A flag-setting logical operation takes C from bit 31 of a rotated
// constant but keeps it for a replicated byte, even one above 255: the
// rotation travels in `shiftAmount`, 0 meaning "keep C".
TEST_F(ThumbTest, ModifiedImmediateCarriesItsCarryRule)
{
    // The 12-bit constant is split over both halfwords: bit 10 of the first, then bits 12-14 and
    // 0-7 of the second. F45F 7080 assembles to 0xF80, which is rotation 31 of 0x80 and so 0x100.
    // The 0x00FF00FF case is above 255 yet expects rotation 0, which a test on the size of the
    // value would get wrong.
    const struct {
        uint16_t hw1, hw2;
        uint32_t value;
        uint32_t rotation;
    } cases[] = {
        {0xF05F, 0x0005, 0x5, 0},               // MOVS R0, #5
        {0xF05F, 0x10FF, 0x00FF00FF, 0},        // MOVS R0, #0x00FF00FF
        {0xF05F, 0x30FF, 0xFFFFFFFF, 0},        // MOVS R0, #0xFFFFFFFF
        {0xF05F, 0x4000, 0x80000000, 8},        // MOVS R0, #0x80000000
        {0xF45F, 0x7080, 0x00000100, 31},       // MOVS R0, #0x100
        {0xF011, 0x4F80, 0x40000000, 9},        // TST R1, #0x40000000
        {0xF431, 0x7000, 0x00000200, 30},       // BICS R0, R1, #0x200
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hw1 << " " << c.hw2);
        const ArmDecodedInstruction &r = Decode({c.hw1, c.hw2});
        // The field op3 is signed, as the -1 expected for MOV in kCases32 shows; the cast compares
        // bit patterns, so 0x80000000 and 0xFFFFFFFF match.
        EXPECT_EQ(static_cast<uint32_t>(r.op3), c.value);
        EXPECT_EQ(r.regForm, 0u);
        // Handlers cannot recover the rotation from the value alone, so losing it here would make
        // a flag-setting operation keep a carry it should replace.
        EXPECT_EQ(r.shiftAmount, c.rotation);
        EXPECT_EQ(r.setscc, 1u);
    }
}

TEST_F(ThumbTest, ThirtyTwoBitOperandText)
{
    // Some pairs mark borders of the text format. CMP prints 100 in decimal but 101 as 0x65. A
    // branch offset counts from the address + 4, so the stored -4 of F7FF BFFE prints as ". +
    // 0x0". CPS with mode 19 prints "Supervisor", and with mode 1 "illegal".
    const struct {
        uint16_t hw1, hw2;
        const char *mnemonic;
        const char *operands;
    } cases[] = {
        {0xF3AF, 0x8000, "NOP", ""},
        {0xF3AF, 0x8014, "CSDB", ""},
        {0xF3AF, 0x80F5, "DBG", "0x5"},
        {0xF3BF, 0x8F5F, "DMB", "SY"},
        {0xF3BF, 0x8F4B, "DSB", "ISH"},
        {0xF3BF, 0x8F2F, "CLREX", ""},
        {0xF3BF, 0x8F7F, "CLREX", ""},
        {0xE850, 0x0F00, "LDREX", "R0, [R0]"},
        {0xE851, 0x2F01, "LDREX", "R2, [R1,4]"},
        {0xE841, 0x2003, "STREX", "R0, R2, [R1,12]"},
        {0xE840, 0xF000, "TT", "R0, R0"},
        {0xE8D1, 0xF010, "TBH", "[R1, R0, LSL 1]"},
        {0xE8D1, 0xF000, "TBB", "[R1, R0]"},
        {0xE8C1, 0x2374, "STREXD", "R4, R2, R3, [R1]"},
        {0xE8BD, 0x8010, "LDMIA", "SP!, {R4,PC}"},
        {0xE9D1, 0x2302, "LDRD", "R2, R3, [R1,8]"},
        {0xE96D, 0x2302, "STRD", "R2, R3, [SP,-8]!"},
        {0xE80D, 0xC013, "SRSDB", "Supervisor"},
        {0xE9AD, 0xC013, "SRSIA", "Supervisor!"},
        {0xE830, 0xC000, "RFEDB", "R0!"},
        {0xF10D, 0x0D04, "ADD", "SP, SP, 4"},
        {0xF04F, 0x30FF, "MOV", "R0, 0xffffffff"},
        {0xF1BC, 0x0F65, "CMP", "IP, 0x65"},
        {0xF1BC, 0x0F64, "CMP", "IP, 100"},
        {0xF241, 0x2034, "MOVW", "R0, 0x1234"},
        {0xEA4F, 0x0000, "MOV", "R0, R0"},
        {0xEA4F, 0x0030, "MOV", "R0, R0, RRX 1"},
        {0xEA4F, 0x0010, "MOV", "R0, R0, LSR 32"},
        {0xEB01, 0x0082, "ADD", "R0, R1, R2, LSL 2"},
        {0xEBB1, 0x0F22, "CMP", "R1, R2, ASR 32"},
        {0xEAC1, 0x4022, "PKHTB", "R0, R1, R2, ASR 16"},
        {0xF341, 0x1003, "SBFX", "R0, R1, 4, 4"},
        {0xF36F, 0x1007, "BFC", "R0, 4, 4"},
        {0xF321, 0x1047, "SSAT", "R0, 8, R1, ASR 5"},
        {0xF381, 0x1047, "USAT", "R0, 7, R1, LSL 5"},
        {0xF321, 0x0007, "SSAT16", "R0, 8, R1"},
        {0xF8D1, 0x0004, "LDR", "R0, [R1,4]"},
        {0xF851, 0x0C04, "LDR", "R0, [R1,-4]"},
        {0xF851, 0x0B04, "LDR", "R0, [R1],4"},
        {0xF851, 0x0D04, "LDR", "R0, [R1,-4]!"},
        {0xF851, 0x0E04, "LDRT", "R0, [R1,4]"},
        {0xF851, 0x0022, "LDR", "R0, [R1,R2,LSL 2]"},
        {0xF851, 0x0002, "LDR", "R0, [R1,R2]"},
        {0xF85F, 0x0008, "LDR", "R0, [PC,-8]"},
        {0xF891, 0xF004, "PLD", "[R1,4]"},
        {0xFA01, 0xF002, "LSL", "R0, R1, R2"},
        {0xFA5F, 0xF0B1, "UXTB", "R0, R1, ROR 24"},
        {0xFA42, 0xF091, "SXTAB", "R0, R2, R1, ROR 8"},
        {0xFA81, 0xF082, "QADD", "R0, R2, R1"},
        {0xFAB2, 0xF082, "CLZ", "R0, R2"},
        {0xFB00, 0xF001, "MUL", "R0, R0, R1"},
        {0xFB00, 0x1001, "MLA", "R0, R0, R1, R1"},
        {0xFB81, 0x2303, "SMULL", "R2, R3, R1, R3"},
        {0xF3EF, 0x8000, "MRS", "R0, CPSR"},
        {0xF3FF, 0x8000, "MRS", "R0, SPSR"},
        {0xF381, 0x8900, "MSR", "CPSR_cf, R1"},
        {0xF391, 0x8F00, "MSR", "SPSR_cxsf, R1"},
        {0xF3E0, 0x8020, "MRS", "R0, r8_usr"},
        {0xF390, 0x8E20, "MSR", "spsr_fiq, R0"},
        {0xF3DE, 0x8F04, "SUBS", "PC, LR, 4"},
        {0xF3C2, 0x8F00, "BXJ", "R2"},
        {0xF3AF, 0x8640, "CPSID", "i"},
        {0xF3AF, 0x85F3, "CPSIE", "aif, Supervisor"},
        {0xF3AF, 0x8113, "CPS", "Supervisor"},
        {0xF3AF, 0x8101, "CPS", "illegal"},
        {0xF7E1, 0x8234, "HVC", "0x1234"},
        {0xF7F1, 0xA234, "UDF", "0x1234"},
        {0xF000, 0xB800, "B", ". + 0x4"},
        {0xF7FF, 0xBFFE, "B", ". + 0x0"},
        {0xF43F, 0xAFFE, "BEQ", ". + 0x0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hw1 << " " << c.hw2);
        std::string mnemonic;
        // Operands returns the operand part and stores the name through the pointer, so this line
        // has to run before the mnemonic is compared.
        EXPECT_EQ(Operands({c.hw1, c.hw2}, &mnemonic), c.operands);
        EXPECT_EQ(mnemonic, c.mnemonic);
    }
}

// VFPv4's fused multiply-accumulates, as gcc emits them for the Cortex-M4F
// and the Cortex-A15: the ids the core executes, and their text.
TEST_F(ThumbTest, FusedMultiplyAccumulates)
{
    // Register numbers join a four-bit field with one extra bit, and the place of that bit depends
    // on the precision. In EEE6 7A87 the destination field 7 with extra bit 1 is S15, as the bit
    // is the lowest for singles. In EEE1 0BEF field 0 with extra bit 1 is D16, as it is the
    // highest for doubles. Bit 6 of the second halfword separates VFMA (clear) from VFMS (set),
    // but VFNMS (clear) from VFNMA (set).
    const struct {
        uint16_t hw1, hw2;
        uint32_t id;
        const char *mnemonic;
        const char *operands;
    } cases[] = {
        {0xEEE6, 0x7A87, ARM_ID_VFMAS, "VFMA.F32", "S15, S13, S14"},
        {0xEEE6, 0x7AC7, ARM_ID_VFMSS, "VFMS.F32", "S15, S13, S14"},
        {0xEED6, 0x7AC7, ARM_ID_VFNMAS, "VFNMA.F32", "S15, S13, S14"},
        {0xEED6, 0x7A87, ARM_ID_VFNMSS, "VFNMS.F32", "S15, S13, S14"},
        {0xEEA1, 0x0B02, ARM_ID_VFMAD, "VFMA.F64", "D0, D1, D2"},
        {0xEEE1, 0x0BEF, ARM_ID_VFMSD, "VFMS.F64", "D16, D17, D31"},
        {0xEE94, 0x3B45, ARM_ID_VFNMAD, "VFNMA.F64", "D3, D4, D5"},
        {0xEE94, 0x3B05, ARM_ID_VFNMSD, "VFNMS.F64", "D3, D4, D5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hw1 << " " << c.hw2);
        // The id is checked apart from the text because the two can disagree: the id selects what
        // the core executes, and the mnemonic is just what is shown.
        EXPECT_EQ(Decode({c.hw1, c.hw2}).id, c.id);
        std::string mnemonic;
        EXPECT_EQ(Operands({c.hw1, c.hw2}, &mnemonic), c.operands);
        EXPECT_EQ(mnemonic, c.mnemonic);
    }
}

TEST_F(ThumbTest, MProfileSpecialRegisters)
{
    // The model has to be selected before the first Decode: the same halfwords mean a special
    // register here and the CPSR on other processors.
    SelectModel(37);
    // Fatal, since on another profile the expectations below would all fail for one and the same
    // reason.
    ASSERT_TRUE(IsMProfileProcessor());
    const ArmDecodedInstruction &r = Decode({0xF3EF, 0x8009});
    EXPECT_EQ(r.id, ARM_ID_MRS_M);
    // The low byte of the second halfword is the number of the special register, and 9 is PSP. It
    // is checked here, before the Operands calls below decode other instructions.
    EXPECT_EQ(Fields(r, "op1=0 op2=9"), "op1=0 op2=9");
    std::string mnemonic;
    EXPECT_EQ(Operands({0xF3EF, 0x8009}, &mnemonic), "R0, PSP");
    EXPECT_EQ(Operands({0xF3EF, 0x8011}, &mnemonic), "R0, BASEPRI");
    EXPECT_EQ(Operands({0xF380, 0x8814}, &mnemonic), "CONTROL, R0");
    EXPECT_EQ(Decode({0xF380, 0x8814}).id, ARM_ID_MSR_M);
    // CONTROL is special register 20, the 0x14 in the low byte of 0x8814. For a write the register
    // number is in op1, while the read above has it in op2.
    EXPECT_EQ(Decode({0xF380, 0x8814}).op1, 20);

    EXPECT_STREQ(MProfileSysRegName(0), "APSR");
    // Numbers without a name have to give "unknown" and not run off a table: 4 and 15 are gaps
    // between names, 21 lies past the last name tried here, and -1 lies below the first.
    EXPECT_STREQ(MProfileSysRegName(4), "unknown");
    EXPECT_STREQ(MProfileSysRegName(15), "unknown");
    EXPECT_STREQ(MProfileSysRegName(16), "PRIMASK");
    EXPECT_STREQ(MProfileSysRegName(20), "CONTROL");
    EXPECT_STREQ(MProfileSysRegName(21), "unknown");
    EXPECT_STREQ(MProfileSysRegName(-1), "unknown");

    // The application profile's processors, those with Thumb-2 among them
    // (xscale, arm11t2, cortexa8, a Kryo 385): MRS reads the CPSR.
    for (const int32_t model : {9, 31, 44, 104}) {
        SCOPED_TRACE(model);
        SelectModel(model);
        EXPECT_FALSE(IsMProfileProcessor());
        EXPECT_EQ(Decode({0xF3EF, 0x8009}).id, ARM_ID_MRS);
        // The 9 in the low byte is not taken as a register number on these models; op2 is 1, the
        // value that kCases32 expects and the text shows as CPSR.
        EXPECT_EQ(Decode({0xF3EF, 0x8009}).op2, 1);
    }

    // Every model that runs Thumb code only (-cpu=cortexm3, cortexm4,
    // cortexm4f and the later ones): MRS of PRIMASK names the special
    // register, not the program status.
    for (const int32_t model : {37, 54, 68, 90, 94, 149, 150}) {
        // Names the model in a failure, as the checks are the same for each one.
        SCOPED_TRACE(model);
        SelectModel(model);
        EXPECT_TRUE(IsMProfileProcessor());
        EXPECT_EQ(Decode({0xF3EF, 0x8010}).id, ARM_ID_MRS_M);
        EXPECT_EQ(Operands({0xF3EF, 0x8010}, &mnemonic), "R0, PRIMASK");
    }
}

TEST_F(ThumbTest, CoprocessorSpaceGoesThroughTheArmDecoder)
{
    // MRC p15, 0, R0, c0, c0, 0
    const ArmDecodedInstruction &mrc = Decode({0xEE10, 0x0F10});
    // The two halfwords form one ARM word with the first on top, here 0xEE100F10. The reference is
    // checked in full before the next Decode, an order to keep because the decoder reports through
    // one global instruction.
    EXPECT_EQ(mrc.id, ARM_ID_MRC);
    EXPECT_EQ(Fields(mrc, "format=8 op1=15 op2=0 op3=0 op4=0 op5=0 cond=14 thumb=1 length=4"),
              "format=8 op1=15 op2=0 op3=0 op4=0 op5=0 cond=14 thumb=1 length=4");
    // The address has to be that of the Thumb instruction, even though its fields come from the
    // ARM decoder.
    EXPECT_EQ(mrc.address, 0x8000u);

    // MRC2 reads as an ARM word with condition 15; a Thumb instruction has
    // no condition of its own.
    const ArmDecodedInstruction &mrc2 = Decode({0xFE10, 0x0F10});
    EXPECT_EQ(mrc2.id, ARM_ID_MRC);
    // Passing the ARM condition field through unchanged would leave 15 here, so this holds the
    // decoder to replacing it by 14.
    EXPECT_EQ(mrc2.cond, 14);
    EXPECT_EQ(mrc2.thumb, 1u);

    // VADD.F32 S0, S0, S1
    const ArmDecodedInstruction &vadd = Decode({0xEE30, 0x0A20});
    EXPECT_EQ(vadd.id, ARM_ID_FADDS);
    // The second source is S1 because its extra low bit, bit 5 of 0x0A20, is set; the other two
    // register numbers are 0.
    EXPECT_EQ(Fields(vadd, "op1=0 op2=0 op3=1 precision=0 thumb=1"),
              "op1=0 op2=0 op3=1 precision=0 thumb=1");

    // NEON data processing, both first-halfword forms.
    for (uint16_t hw1 : {0xEF00, 0xFF00}) {
        // Both halfwords name the same group, and the ARM encoding of it starts with a different
        // byte, so the two forms are worth trying separately.
        const ArmDecodedInstruction &neon = Decode({hw1, 0x0000});
        EXPECT_EQ(neon.id, ARM_ID_UNEXECUTED);
        EXPECT_STREQ(neon.mnemonic, "NEON dataop");
        EXPECT_EQ(neon.format, 10u);
        EXPECT_EQ(neon.length, 4);
    }

    std::string mnemonic;
    Operands({0xEF00, 0x0000}, &mnemonic);
    EXPECT_EQ(mnemonic, "NEON dataop");
    // Instructions that are recognised but not executed print their raw word as the operand, with
    // the first halfword in the upper half. A null mnemonic pointer is accepted by Operands.
    EXPECT_EQ(Operands({0xEF00, 0x0000}, nullptr), "0xef000000");
    EXPECT_EQ(Operands({0xF921, 0x070F}, &mnemonic), "0xf921070f");
    EXPECT_EQ(mnemonic, "NEON ld/st");
    Operands({0xEE10, 0x0F10}, &mnemonic);
    EXPECT_EQ(mnemonic, "MRC");
}

// ---------------------------------------------------------------------------
// Against the cross toolchain.

bool HaveTool(const char *command)
{
    // The shell's exit status is the answer: a missing command makes it nonzero, and so does a
    // command that fails.
    return system(command) == 0;
}

bool HaveToolchain()
{
    // Both tools are needed, as Assemble runs one after the other. Their output is discarded so
    // that a missing tool leaves no noise in the test log.
    return HaveTool("arm-none-eabi-as --version >/dev/null 2>&1") &&
           HaveTool("arm-none-eabi-objdump --version >/dev/null 2>&1");
}

// One instruction line of an objdump listing, cut into the parts the tests use. The number of
// halfwords, one or two, also gives the length that the decoder has to report.
struct Listed {
    std::vector<uint16_t> halfwords;
    std::string mnemonic; // lower case, ".w"/".n" removed
    std::string operands; // lower case
    std::string raw;      // the whole line after the address
};

// Collects what the command writes to its standard output. Error output is not captured unless the
// command redirects it with 2>&1, and the exit status is dropped. An empty string can mean that
// the pipe could not be opened or that the command printed nothing.
std::string Run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    // Appended with its length, because fread does not terminate the buffer. The loop ends at the
    // first read of zero bytes, when the command has closed its output.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The instruction lines of a disassembly listing, in order.
std::vector<Listed> ParseListing(const std::string &listing)
{
    std::vector<Listed> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // "   4:\tf3bf 8f5f \tdmb\tsy"
        size_t colon = line.find(':');
        // An instruction line has a tab directly after its first colon. Section titles and symbol
        // lines end at their colon, and the file format line has spaces there, so all of these
        // drop out.
        if (colon == std::string::npos || line.find('\t') != colon + 1)
            continue;
        std::vector<std::string> fields;
        // The cut text starts with the tab, so fields[0] is empty. The encoding is fields[1], the
        // name fields[2], and the operands fields[3].
        std::stringstream ss(line.substr(colon + 1));
        std::string field;
        while (std::getline(ss, field, '\t'))
            fields.push_back(field);
        if (fields.size() < 2)
            continue;
        Listed item;
        // The encoding is split at spaces, each group being a hexadecimal halfword: "f3bf 8f5f"
        // gives two entries with the first halfword of the instruction in front.
        std::istringstream hex(fields[1]);
        std::string h;
        while (hex >> h)
            item.halfwords.push_back(static_cast<uint16_t>(strtoul(h.c_str(), nullptr, 16)));
        // Lines without a readable encoding would shift the pairing by index that the tests rely
        // on.
        if (item.halfwords.empty())
            continue;
        if (fields.size() >= 3)
            item.mnemonic = fields[2];
        // The detour over unsigned char is required: tolower is undefined for negative values
        // other than EOF, and char can be signed.
        for (char &ch : item.mnemonic)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // A width suffix is removed just at the very end of the name, so "add.w" becomes "add"
        // while a type suffix as in "vadd.f32" stays.
        for (const char *suffix : {".w", ".n"}) {
            size_t at = item.mnemonic.rfind(suffix);
            if (at != std::string::npos && at + 2 == item.mnemonic.size())
                item.mnemonic.erase(at);
        }
        // Further tab-separated parts, such as objdump's trailing remarks, do not get into the
        // operands.
        if (fields.size() >= 4)
            item.operands = fields[3];
        for (char &ch : item.operands)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // Keeps those remarks, in their original case: CompareWithDisassembler searches this text
        // for the words undefined and unpredictable.
        item.raw = line.substr(colon + 1);
        out.push_back(item);
    }
    return out;
}

std::string TempPath(const char *stem)
{
    char path[64];
    // The six X characters must end up at the very end of the path, as mkstemp replaces them. The
    // buffer holds 64 bytes, so a long stem would cut them off and make mkstemp fail; the stems in
    // use are short.
    snprintf(path, sizeof path, "/tmp/%s_%d_XXXXXX", stem, static_cast<int>(getpid()));
    int fd = mkstemp(path);
    if (fd < 0)
        return std::string();
    // The file exists from here on, empty, and is reopened by name later. Removing it is up to the
    // caller. An empty string in place of a path reports failure.
    close(fd);
    return path;
}

// Assembles Thumb source lines; returns the listing entries, one per line.
std::vector<Listed> Assemble(const std::vector<std::string> &lines, const char *arch)
{
    const std::string source = TempPath("thumb_src");
    const std::string object = TempPath("thumb_obj");
    if (source.empty() || object.empty())
        return {};
    FILE *f = fopen(source.c_str(), "w");
    if (f == nullptr)
        return {};
    // Unified syntax is what the ".w" forms and the three-operand spellings in kAsmCases are
    // written in, and .thumb selects the instruction set.
    fprintf(f, ".syntax unified\n.thumb\n");
    for (const std::string &l : lines)
        fprintf(f, "%s\n", l.c_str());
    fclose(f);
    // Diagnostics are redirected into the captured output, because their presence is how the next
    // step tells failure from success.
    std::string as = std::string("arm-none-eabi-as -mthumb -march=") + arch + " -o " + object +
                     " " + source + " 2>&1";
    std::string errors = Run(as);
    std::vector<Listed> out;
    // Silence counts as success, so even a warning fails the test. In that case the result stays
    // empty, and the caller's size check stops it from comparing anything.
    if (errors.empty())
        out = ParseListing(Run("arm-none-eabi-objdump -d " + object));
    else
        ADD_FAILURE() << errors;
    // Both files go on either outcome, after the listing has been read in full.
    unlink(source.c_str());
    unlink(object.c_str());
    return out;
}

// One line of assembler source with what it must decode to. The source has to yield exactly one
// instruction, since results are matched to cases by position.
struct AsmCase {
    const char *source;
    uint32_t id;
    // Same format as in Case32. The names need not follow a fixed order: the strex case puts the
    // status register op4 first, as the source does.
    const char *fields;
};

// Assembled by the toolchain, then decoded: the id and the operand fields
// the handlers read must say what the source says.
const AsmCase kAsmCases[] = {
    {"movs r0, #5", ARM_ID_MOV, "op1=0 op3=5 regForm=0 setscc=1"},
    {"adds r1, r2, r3", ARM_ID_ADD, "op1=1 op2=2 op3=3 regForm=1 setscc=1"},
    {"subs r1, r2, #7", ARM_ID_SUB, "op1=1 op2=2 op3=7 regForm=0"},
    {"add r9, r10", ARM_ID_ADD, "op1=9 op2=9 op3=10 setscc=0"},
    {"mov r12, sp", ARM_ID_MOV, "op1=12 op3=13 setscc=0"},
    {"mov r1, r2", ARM_ID_CPY, "op1=1 op2=2"},
    {"lsls r3, r4, #31", ARM_ID_MOV, "op1=3 op3=4 shiftType=0 shiftAmount=31"},
    {"asrs r3, r4, #32", ARM_ID_MOV, "op1=3 op3=4 shiftType=2 shiftAmount=32"},
    {"asrs r3, r4", ARM_ID_MOV, "op1=3 op3=3 shiftByReg=1 shiftAmount=4 shiftType=2"},
    {"muls r2, r5, r2", ARM_ID_MUL, "op1=2 op2=5 op3=2"},
    {"rsbs r2, r5, #0", ARM_ID_RSB, "op1=2 op2=5 op3=0 regForm=0"},
    {"bics r2, r5", ARM_ID_BIC, "op1=2 op2=2 op3=5"},
    {"cmn r2, r5", ARM_ID_CMN, "op2=2 op3=5 setscc=1"},
    {"ldr r3, [r4, #124]", ARM_ID_LDR, "op1=3 op2=4 op3=124 byteAccess=0"},
    {"ldrb r3, [r4, #31]", ARM_ID_LDR, "op1=3 op2=4 op3=31 byteAccess=1"},
    {"strh r3, [r4, #62]", ARM_ID_STRH, "op1=3 op2=4 op3=62"},
    {"ldrsh r3, [r4, r5]", ARM_ID_LDRSH, "op1=3 op2=4 op3=5 regForm=1"},
    {"str r3, [sp, #1020]", ARM_ID_STR, "op1=3 op2=13 op3=1020"},
    {"add r3, sp, #1020", ARM_ID_ADD, "op1=3 op2=13 op3=1020"},
    {"add sp, #508", ARM_ID_ADD, "op1=13 op2=13 op3=508"},
    {"push {r0-r7, lr}", ARM_ID_STM, "op1=13 op2=0x40ff preindex=1 updown=0 writeback=1"},
    {"pop {r4, pc}", ARM_ID_LDM, "op1=13 op2=0x8010 preindex=0 updown=1 writeback=1"},
    {"stmia r3!, {r0, r1}", ARM_ID_STM, "op1=3 op2=3 preindex=0 writeback=1"},
    {"bx r9", ARM_ID_BX, "op1=9"},
    {"blx r9", ARM_ID_BLX_REG, "op1=9"},
    {"svc #171", ARM_ID_SWI, "op1=171"},
    {"bkpt #171", ARM_ID_BKPT, "op1=171"},
    {"cpsid if", ARM_ID_CPS, "op2=3 op3=6"},
    {"sxtb r1, r6", ARM_ID_SEXT8, "op1=1 op2=6"},
    {"rev16 r1, r6", ARM_ID_REV16, "op1=1 op2=6"},
    {"ite lt", ARM_ID_IT, "op1=4 op2=11"},
    {"movlt r0, r1", ARM_ID_CPY, "op1=0 op2=1"},
    {"movge.w r0, r1", ARM_ID_MOV, "op1=0 op3=1 cond=14"},
    {"mov.w r8, #0x00ff00ff", ARM_ID_MOV, "op1=8 op3=0xff00ff shiftAmount=0"},
    {"orrs.w r8, r1, #0xff000000", ARM_ID_ORR, "op1=8 op2=1 op3=0xff000000 shiftAmount=8 setscc=1"},
    {"eor.w r8, r1, r2, lsr #3", ARM_ID_EOR, "op1=8 op2=1 op3=2 shiftType=1 shiftAmount=3"},
    {"tst.w r1, r2, ror #7", ARM_ID_TST, "op2=1 op3=2 shiftType=3 shiftAmount=7 setscc=1"},
    {"rsb.w r3, r4, #1", ARM_ID_RSB, "op1=3 op2=4 op3=1"},
    {"sbcs.w r3, r4, r5, asr #1", ARM_ID_SBC, "op1=3 op2=4 op3=5 shiftType=2 shiftAmount=1 setscc=1"},
    {"addw r3, r4, #4095", ARM_ID_ADD, "op1=3 op2=4 op3=4095"},
    {"subw r3, sp, #1", ARM_ID_SUB, "op1=3 op2=13 op3=1"},
    {"movw r3, #0xfedc", ARM_ID_MOV, "op1=3 op3=0xfedc"},
    {"movt r3, #0x8001", ARM_ID_MOVT, "op1=3 op3=0x8001"},
    {"ubfx r3, r4, #31, #1", ARM_ID_UBFX, "op1=3 op2=4 op3=31 op4=1"},
    {"bfi r3, r4, #8, #24", ARM_ID_BFI, "op1=3 op2=4 op3=8 op4=24"},
    {"ssat r3, #32, r4, lsl #31", ARM_ID_SSAT, "op1=3 op2=32 op3=4 shiftType=0 shiftAmount=31"},
    {"usat16 r3, #15, r4", ARM_ID_USAT16, "op1=3 op2=15 op3=4"},
    {"ldr.w r3, [r4, #4095]", ARM_ID_LDR, "op1=3 op2=4 op3=4095 preindex=1 updown=1 writeback=0"},
    {"ldrb r3, [r4], #-255", ARM_ID_LDR, "op1=3 op2=4 op3=255 preindex=0 updown=0 writeback=1 byteAccess=1"},
    {"str r3, [r4, #-4]!", ARM_ID_STR, "op1=3 op2=4 op3=4 preindex=1 updown=0 writeback=1"},
    {"ldrsh.w r3, [r4, r5, lsl #3]", ARM_ID_LDRSH, "op1=3 op2=4 op3=5 regForm=1 shiftAmount=3"},
    {"strht r3, [r4, #8]", ARM_ID_STRH, "op1=3 op2=4 op3=8"},
    {"pld [r4, #-8]", ARM_ID_PLD, "op2=4 op3=8 updown=0"},
    {"pli [r4, r5]", ARM_ID_PLI, "op2=4 op3=5 regForm=1"},
    {"ldrd r2, r3, [r4], #-8", ARM_ID_T2_LDRD, "op1=2 op4=3 op2=4 op3=8 preindex=0 updown=0 writeback=1"},
    {"ldmdb r4!, {r0, r1, lr}", ARM_ID_LDM, "op1=4 op2=0x4003 preindex=1 updown=0 writeback=1"},
    {"stm.w r4, {r0, r1, r8}", ARM_ID_STM, "op1=4 op2=0x103 preindex=0 updown=1 writeback=0"},
    {"ldrexb r3, [r4]", ARM_ID_LDREXB, "op1=3 op2=4 byteAccess=1"},
    {"strexh r1, r3, [r4]", ARM_ID_STREXH, "op4=1 op1=3 op2=4 byteAccess=0"},
    {"strex r1, r3, [r4, #1020]", ARM_ID_STREX, "op4=1 op1=3 op2=4 op3=1020"},
    {"tbb [pc, r3]", ARM_ID_TBB, "op2=15 op3=3"},
    {"lsr.w r3, r4, r5", ARM_ID_MOV, "op1=3 op3=4 shiftAmount=5 shiftByReg=1 shiftType=1"},
    {"uxtah r3, r4, r5, ror #16", ARM_ID_UXTAH, "op1=3 op2=4 op3=5 shiftType=3 shiftAmount=16"},
    {"uhsax r3, r4, r5", ARM_ID_UHSUBADDX, "op1=3 op2=4 op3=5"},
    {"qdsub r3, r4, r5", ARM_ID_QDSUB, "op1=3 op2=4 op3=5"},
    {"revsh.w r3, r4", ARM_ID_REVSH, "op1=3 op2=4"},
    {"smlatb r3, r4, r5, r6", ARM_ID_SMLATB, "op1=3 op2=4 op3=5 op4=6"},
    {"smlawt r3, r4, r5, r6", ARM_ID_SMLAWT, "op1=3 op2=4 op3=5 op4=6"},
    {"smulwb r3, r4, r5", ARM_ID_SMULWB, "op1=3 op2=4 op3=5"},
    {"smlsdx r3, r4, r5, r6", ARM_ID_SMLSD, "op1=3 op2=4 op3=5 op4=6 variant=1"},
    {"smmls r3, r4, r5, r6", ARM_ID_SMMLS, "op1=3 op2=4 op3=5 op4=6 variant=0"},
    {"usada8 r3, r4, r5, r6", ARM_ID_USADA8, "op1=3 op2=4 op3=5 op4=6"},
    {"umlal r3, r4, r5, r6", ARM_ID_UMLAL, "op1=3 op2=4 op3=5 op4=6"},
    {"smlaltb r3, r4, r5, r6", ARM_ID_SMLALTB, "op1=3 op2=4 op3=5 op4=6"},
    {"smlsld r3, r4, r5, r6", ARM_ID_SMLSLD, "op1=3 op2=4 op3=5 op4=6 variant=0"},
    {"sdiv r3, r4, r5", ARM_ID_SDIV, "op1=3 op2=4 op3=5"},
    {"mrs r3, apsr", ARM_ID_MRS, "op1=3 op2=1"},
    {"msr cpsr_fs, r3", ARM_ID_MSR, "op1=16 op2=3"},
    {"cpsie a, #17", ARM_ID_CPS, "op1=17 op2=4 op3=5"},
    {"dsb ish", ARM_ID_NOP, "op1=11"},
    {"isb sy", ARM_ID_NOP, "op1=15"},
    {"smc #5", ARM_ID_SMI, ""},
    {"srsia sp!, #31", ARM_ID_SRS, "op1=31 preindex=0 updown=1 writeback=1"},
    {"rfedb r5", ARM_ID_RFE, "op1=5 preindex=1 updown=0 writeback=0"},
    {"subs pc, lr, #8", ARM_ID_SUB, "op1=15 op2=14 op3=8 setscc=1"},
    {"mcr p15, 0, r3, c7, c5, 4", ARM_ID_MCR, "op1=15 op2=0 op3=3 op4=7 op5=5 thumb=1 cond=14"},
    {"vmov s3, r5", ARM_ID_FMSR, "op1=3 op2=5 thumb=1"},
    {"vldr d1, [r5, #8]", ARM_ID_FLDD, "op1=1 op2=5 op3=8 thumb=1"},
};

TEST_F(ThumbTest, AssembledInstructionsDecodeToWhatTheSourceSays)
{
    if (!HaveToolchain())
        GTEST_SKIP() << "arm-none-eabi toolchain not installed";
    std::vector<std::string> lines;
    // The order of the table is kept because some lines depend on their neighbours. "ite lt" opens
    // a block for the next two instructions, and the assembler accepts "movlt" and "movge.w" just
    // inside it.
    for (const AsmCase &c : kAsmCases)
        lines.push_back(c.source);
    // The architecture has to know all cases at once, among them sdiv, hypervisor-era system
    // instructions and the floating-point vmov and vldr.
    const std::vector<Listed> listed = Assemble(lines, "armv7ve+fp");
    // Cases and listing entries are paired by index, so a missing or extra entry would make all
    // later comparisons meaningless.
    ASSERT_EQ(listed.size(), lines.size());
    uint32_t address = 0x8000;
    for (size_t i = 0; i < listed.size(); i++) {
        const AsmCase &c = kAsmCases[i];
        const Listed &l = listed[i];
        SCOPED_TRACE(testing::Message() << c.source << " -> " << l.raw);
        // Each instruction is placed alone at the same address. Clearing first keeps the second
        // halfword of a longer predecessor from standing behind a 16-bit instruction. It also
        // means that "movge.w" is decoded without its IT block, hence the expected condition 14.
        Memory().clear();
        for (size_t h = 0; h < l.halfwords.size(); h++)
            Memory()[address + 2 * static_cast<uint32_t>(h)] = l.halfwords[h];
        const int32_t length = DisassembleThumbInstruction(address, 0, nullptr, 0);
        // The listing decides the length: one halfword means 2 bytes, two mean 4. A wrong choice
        // between narrow and wide forms shows up here before the fields are looked at.
        EXPECT_EQ(length, static_cast<int32_t>(2 * l.halfwords.size()));
        EXPECT_EQ(ArmCurrentInstruction.id, c.id);
        EXPECT_EQ(Fields(ArmCurrentInstruction, c.fields), c.fields);
    }
}

// Instruction names of the disassembler (lower case, without ".w"/".n")
// whose id does not depend on the operands.
const std::map<std::string, uint32_t> &ThumbIds()
{
    // Built once, on the first call, by running the lambda in place. The reference that is
    // returned stays valid for the rest of the program.
    static const std::map<std::string, uint32_t> ids = [] {
        // Several names share an id: the shifts are moves, "neg" is a reverse subtract, and "eret"
        // is a subtract, as the return with "subs pc, lr" is. Bare "mov" is left out because its
        // id depends on the operands: kAsmCases expects ARM_ID_CPY for "mov r1, r2" but ARM_ID_MOV
        // for "mov r12, sp".
        std::map<std::string, uint32_t> m = {
            {"and", ARM_ID_AND}, {"eor", ARM_ID_EOR}, {"sub", ARM_ID_SUB}, {"subw", ARM_ID_SUB},
            {"rsb", ARM_ID_RSB}, {"add", ARM_ID_ADD}, {"addw", ARM_ID_ADD}, {"adc", ARM_ID_ADC},
            {"sbc", ARM_ID_SBC}, {"tst", ARM_ID_TST}, {"teq", ARM_ID_TEQ}, {"cmp", ARM_ID_CMP},
            {"cmn", ARM_ID_CMN}, {"orr", ARM_ID_ORR}, {"orn", ARM_ID_ORN}, {"bic", ARM_ID_BIC},
            {"mvn", ARM_ID_MVN}, {"neg", ARM_ID_RSB}, {"movw", ARM_ID_MOV},
            {"lsl", ARM_ID_MOV}, {"lsr", ARM_ID_MOV}, {"asr", ARM_ID_MOV}, {"ror", ARM_ID_MOV},
            {"rrx", ARM_ID_MOV}, {"movt", ARM_ID_MOVT}, {"mul", ARM_ID_MUL},
            {"ldr", ARM_ID_LDR}, {"ldrb", ARM_ID_LDR}, {"ldrt", ARM_ID_LDR}, {"ldrbt", ARM_ID_LDR},
            {"str", ARM_ID_STR}, {"strb", ARM_ID_STR}, {"strt", ARM_ID_STR}, {"strbt", ARM_ID_STR},
            {"ldrh", ARM_ID_LDRH}, {"ldrht", ARM_ID_LDRH}, {"strh", ARM_ID_STRH},
            {"strht", ARM_ID_STRH}, {"ldrsb", ARM_ID_LDRSB}, {"ldrsbt", ARM_ID_LDRSB},
            {"ldrsh", ARM_ID_LDRSH}, {"ldrsht", ARM_ID_LDRSH}, {"ldrd", ARM_ID_T2_LDRD},
            {"strd", ARM_ID_T2_STRD}, {"ldm", ARM_ID_LDM}, {"ldmia", ARM_ID_LDM},
            {"ldmdb", ARM_ID_LDM}, {"pop", ARM_ID_LDM}, {"stm", ARM_ID_STM}, {"stmia", ARM_ID_STM},
            {"stmdb", ARM_ID_STM}, {"push", ARM_ID_STM}, {"svc", ARM_ID_SWI},
            {"bkpt", ARM_ID_BKPT}, {"hlt", ARM_ID_BKPT}, {"udf", ARM_ID_UNEXECUTED},
            {"nop", ARM_ID_NOP}, {"dbg", ARM_ID_NOP}, {"csdb", ARM_ID_NOP}, {"dsb", ARM_ID_NOP},
            {"dmb", ARM_ID_NOP}, {"isb", ARM_ID_NOP}, {"yield", ARM_ID_YIELD}, {"wfe", ARM_ID_WFE},
            {"wfi", ARM_ID_WFI}, {"sev", ARM_ID_SEV}, {"sevl", ARM_ID_SEV},
            {"clrex", ARM_ID_CLREX}, {"bx", ARM_ID_BX}, {"bxj", ARM_ID_BXJ}, {"bl", ARM_ID_BL},
            {"cbz", ARM_ID_CBZ}, {"cbnz", ARM_ID_CBZ}, {"setend", ARM_ID_SETEND},
            {"cps", ARM_ID_CPS}, {"cpsie", ARM_ID_CPS}, {"cpsid", ARM_ID_CPS},
            {"srsdb", ARM_ID_SRS}, {"srsia", ARM_ID_SRS}, {"rfedb", ARM_ID_RFE},
            {"rfeia", ARM_ID_RFE}, {"smc", ARM_ID_SMI}, {"hvc", ARM_ID_SMI}, {"eret", ARM_ID_SUB},
            {"ldrex", ARM_ID_LDREX}, {"strex", ARM_ID_STREX}, {"ldrexb", ARM_ID_LDREXB},
            {"strexb", ARM_ID_STREXB}, {"ldrexh", ARM_ID_LDREXH}, {"strexh", ARM_ID_STREXH},
            {"ldrexd", ARM_ID_LDREXD}, {"strexd", ARM_ID_STREXD}, {"lda", ARM_ID_LDR},
            {"ldab", ARM_ID_LDR}, {"ldah", ARM_ID_LDRH}, {"stl", ARM_ID_STR}, {"stlb", ARM_ID_STR},
            {"stlh", ARM_ID_STRH}, {"ldaex", ARM_ID_LDREX}, {"ldaexb", ARM_ID_LDREXB},
            {"ldaexh", ARM_ID_LDREXH}, {"ldaexd", ARM_ID_LDREXD}, {"stlex", ARM_ID_STREX},
            {"stlexb", ARM_ID_STREXB}, {"stlexh", ARM_ID_STREXH}, {"stlexd", ARM_ID_STREXD},
            {"tbb", ARM_ID_TBB}, {"tbh", ARM_ID_TBH}, {"pld", ARM_ID_PLD}, {"pldw", ARM_ID_PLD},
            {"pli", ARM_ID_PLI}, {"ssat", ARM_ID_SSAT}, {"usat", ARM_ID_USAT},
            {"ssat16", ARM_ID_SSAT16}, {"usat16", ARM_ID_USAT16}, {"sbfx", ARM_ID_SBFX},
            {"ubfx", ARM_ID_UBFX}, {"bfi", ARM_ID_BFI}, {"bfc", ARM_ID_BFC},
            {"pkhbt", ARM_ID_PKHBT}, {"pkhtb", ARM_ID_PKHTB}, {"sxth", ARM_ID_SXTH},
            {"uxth", ARM_ID_UXTH}, {"sxtb16", ARM_ID_SXTB16}, {"uxtb16", ARM_ID_UXTB16},
            {"sxtb", ARM_ID_SXTB}, {"uxtb", ARM_ID_UXTB}, {"sxtah", ARM_ID_SXTAH},
            {"uxtah", ARM_ID_UXTAH}, {"sxtab16", ARM_ID_SXTAB16}, {"uxtab16", ARM_ID_UXTAB16},
            {"sxtab", ARM_ID_SXTAB}, {"uxtab", ARM_ID_UXTAB}, {"qadd", ARM_ID_QADD},
            {"qdadd", ARM_ID_QDADD}, {"qsub", ARM_ID_QSUB}, {"qdsub", ARM_ID_QDSUB},
            {"rev", ARM_ID_REV}, {"rev16", ARM_ID_REV16}, {"rbit", ARM_ID_RBIT},
            {"revsh", ARM_ID_REVSH}, {"sel", ARM_ID_SEL}, {"clz", ARM_ID_CLZ},
            {"crc32b", ARM_ID_CRC32B}, {"crc32h", ARM_ID_CRC32H}, {"crc32w", ARM_ID_CRC32W},
            {"crc32cb", ARM_ID_CRC32CB}, {"crc32ch", ARM_ID_CRC32CH}, {"crc32cw", ARM_ID_CRC32CW},
            {"mla", ARM_ID_MLA}, {"mls", ARM_ID_MLS}, {"smulbb", ARM_ID_SMULBB},
            {"smulbt", ARM_ID_SMULBT}, {"smultb", ARM_ID_SMULTB}, {"smultt", ARM_ID_SMULTT},
            {"smulwb", ARM_ID_SMULWB}, {"smulwt", ARM_ID_SMULWT}, {"smlabb", ARM_ID_SMLABB},
            {"smlabt", ARM_ID_SMLABT}, {"smlatb", ARM_ID_SMLATB}, {"smlatt", ARM_ID_SMLATT},
            {"smlawb", ARM_ID_SMLAWB}, {"smlawt", ARM_ID_SMLAWT}, {"smuad", ARM_ID_SMUAD},
            {"smuadx", ARM_ID_SMUAD}, {"smusd", ARM_ID_SMUSD}, {"smusdx", ARM_ID_SMUSD},
            {"smmul", ARM_ID_SMMUL}, {"smmulr", ARM_ID_SMMUL}, {"smlad", ARM_ID_SMLAD},
            {"smladx", ARM_ID_SMLAD}, {"smlsd", ARM_ID_SMLSD}, {"smlsdx", ARM_ID_SMLSD},
            {"smmla", ARM_ID_SMMLA}, {"smmlar", ARM_ID_SMMLA}, {"smmls", ARM_ID_SMMLS},
            {"smmlsr", ARM_ID_SMMLS}, {"usad8", ARM_ID_USAD8}, {"usada8", ARM_ID_USADA8},
            {"smull", ARM_ID_SMULL}, {"umull", ARM_ID_UMULL}, {"smlal", ARM_ID_SMLAL},
            {"umlal", ARM_ID_UMLAL}, {"smlalbb", ARM_ID_SMLALBB}, {"smlalbt", ARM_ID_SMLALBT},
            {"smlaltb", ARM_ID_SMLALTB}, {"smlaltt", ARM_ID_SMLALTT}, {"smlald", ARM_ID_SMLALD},
            {"smlaldx", ARM_ID_SMLALD}, {"smlsld", ARM_ID_SMLSLD}, {"smlsldx", ARM_ID_SMLSLD},
            {"umaal", ARM_ID_UMAAL}, {"sdiv", ARM_ID_SDIV}, {"udiv", ARM_ID_UDIV},
            {"mcr", ARM_ID_MCR}, {"mcr2", ARM_ID_MCR}, {"mrc", ARM_ID_MRC}, {"mrc2", ARM_ID_MRC},
            {"cdp", ARM_ID_CDP}, {"cdp2", ARM_ID_CDP}, {"mcrr", ARM_ID_MCRR},
            {"mcrr2", ARM_ID_MCRR}, {"mrrc", ARM_ID_MRRC}, {"mrrc2", ARM_ID_MRRC},
        };
        // Parallel add and subtract: the prefix's first id and the offset of
        // each operation.
        const std::pair<const char *, uint32_t> prefixes[] = {
            {"s", ARM_ID_SADD16}, {"q", ARM_ID_QADD16}, {"sh", ARM_ID_SHADD16},
            {"u", ARM_ID_UADD16}, {"uq", ARM_ID_UQADD16}, {"uh", ARM_ID_UHADD16}};
        // The offsets rely on the six ids of a prefix being consecutive and in this order.
        // "uqsub16", for example, gets ARM_ID_UQADD16 + 3. Reordering the ids means changing these
        // numbers.
        const std::pair<const char *, uint32_t> ops[] = {
            {"add16", 0}, {"add8", 1}, {"asx", 2}, {"sub16", 3}, {"sub8", 4}, {"sax", 5}};
        for (const auto &p : prefixes)
            for (const auto &o : ops)
                m[std::string(p.first) + o.first] = p.second + o.second;
        // The last entry is the empty suffix, for the plain branch. Names are looked up whole, so
        // "bls" and "ble" do not collide with "bl".
        for (const char *cond : {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls",
                                 "ge", "lt", "gt", "le", "hs", "lo", ""})
            m[std::string("b") + cond] = ARM_ID_B;
        // Flag-setting forms.
        for (const char *s : {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "orr", "orn", "mov",
                              "bic", "mvn", "lsl", "lsr", "asr", "ror", "rrx", "mul", "neg"})
            m[std::string(s) + "s"] = m.count(s) ? m[s] : ARM_ID_MOV;
        // In the loop above a flag-setting name takes the id of its base name. "movs" has no base
        // entry to copy from, which is what the ARM_ID_MOV alternative is for.
        return m;
    }();
    return ids;
}

// Disassembles the halfwords (little-endian, as one Thumb stream).
std::vector<Listed> Disassemble(const std::vector<uint16_t> &halfwords)
{
    const std::string path = TempPath("thumb_bin");
    // Without a file there is nothing to list. The empty result then fails the size check in the
    // calling test.
    if (path.empty())
        return {};
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return {};
    // The low byte is written first, whatever the byte order of the host. For a 32-bit instruction
    // the first halfword precedes the second, so 0xF3BF 0x8F5F is stored as BF F3 5F 8F.
    for (uint16_t h : halfwords) {
        fputc(h & 0xFF, f);
        fputc(h >> 8, f);
    }
    fclose(f);
    // A raw file has no symbols that would mark its contents as Thumb code, so the format, the
    // architecture and the instruction set are all given as options. -D is needed because plain -d
    // lists just sections known to hold code.
    std::vector<Listed> out = ParseListing(
        Run("arm-none-eabi-objdump -D -b binary -m armv8-a -M force-thumb " + path));
    unlink(path.c_str());
    return out;
}

// What our decoder makes of each listed instruction, against the name the
// disassembler gives it. Encodings the disassembler calls undefined or
// unpredictable, and names without a fixed id, are not compared.
void CompareWithDisassembler(const std::vector<Listed> &listed, std::vector<std::string> *errors,
                             int *compared)
{
    // The name from the listing is turned into an expected id. Errors and the count go out through
    // the pointers, so the calling test can judge both the disagreements and how much was really
    // compared.
    const std::map<std::string, uint32_t> &ids = ThumbIds();
    uint32_t address = 0x8000;
    for (const Listed &l : listed) {
        // Both spellings in both cases are searched in the raw line, since the remark can stand in
        // the name or after the operands.
        if (l.raw.find("UNDEFINED") != std::string::npos ||
            l.raw.find("undefined") != std::string::npos ||
            l.raw.find("UNPREDICTABLE") != std::string::npos ||
            l.raw.find("unpredictable") != std::string::npos)
            continue;
        // As in the assembled cases, each instruction is decoded by itself at one address, free of
        // leftovers from the one before.
        Memory().clear();
        for (size_t h = 0; h < l.halfwords.size(); h++)
            Memory()[address + 2 * static_cast<uint32_t>(h)] = l.halfwords[h];
        const int32_t length = DisassembleThumbInstruction(address, 0, nullptr, 0);
        // Copied out at once, as the global instruction is overwritten on the next round.
        const uint32_t id = ArmCurrentInstruction.id;
        std::ostringstream what;
        what << l.raw << "  => id " << id << " \"" << ArmCurrentInstruction.mnemonic << "\"";
        // A wrong length is an error of its own and ends the round, since the ids of two different
        // readings say little. It is not added to the compared count.
        if (length != static_cast<int32_t>(2 * l.halfwords.size())) {
            errors->push_back("length " + std::to_string(length) + ": " + what.str());
            continue;
        }
        // NEON data processing and element accesses are recognised but not
        // executed.
        const bool neon = l.halfwords.size() == 2 &&
                          (((l.halfwords[0] & 0xEF00) == 0xEF00) ||
                           ((l.halfwords[0] & 0xFF10) == 0xF900));
        // The masks accept EFxx, FFxx and, with bit 4 clear, F9xx; F991, an LDRSB, is therefore
        // not caught. The check for a leading "v" keeps out anything the disassembler does not
        // regard as a vector instruction.
        if (neon && l.mnemonic.rfind("v", 0) == 0) {
            (*compared)++;
            if (id != ARM_ID_UNEXECUTED)
                errors->push_back(what.str());
            continue;
        }
        // The coprocessor space is the ARM decoder's. PC as the destination
        // of a data-processing or store-exclusive operation is unpredictable;
        // our decoder reads those as the compare and test-target forms.
        if (l.halfwords.size() == 2 && ((l.halfwords[0] >> 10) & 3) == 3)
            continue;
        // The check looks for "pc," at the very start of the operands, so a PC used as a source
        // does not exempt an instruction.
        if (l.halfwords.size() == 2 && l.operands.rfind("pc,", 0) == 0 &&
            (l.mnemonic == "and" || l.mnemonic == "eor" || l.mnemonic == "add" ||
             l.mnemonic == "sub"))
            continue;
        // The PC is looked for after the status register. E840 F000 in kCases32 is such a word,
        // and it is expected to decode as TT.
        if (l.mnemonic == "strex" && l.operands.find(", pc,") != std::string::npos)
            continue;
        // MLS with the PC as accumulator is unpredictable; our decoder has no
        // row for it.
        if (l.mnemonic == "mls" && l.operands.size() >= 4 &&
            l.operands.compare(l.operands.size() - 4, 4, ", pc") == 0)
            continue;
        std::string name = l.mnemonic;
        // The table gives these names the ids of the 32-bit forms. A 16-bit instruction has to be
        // renamed first, or a narrow sxtb would be held against ARM_ID_SXTB in place of
        // ARM_ID_SEXT8.
        if (l.halfwords.size() == 1) {
            // The 16-bit extends and the low-register move have ids of their own.
            static const std::map<std::string, std::string> narrow = {
                {"sxth", "sext16"}, {"sxtb", "sext8"}, {"uxth", "uext16"}, {"uxtb", "uext8"}};
            auto n = narrow.find(name);
            if (n != narrow.end())
                name = n->second;
            // The mask covers the opcode and the top bit of both register numbers. It matches just
            // when both registers are R0 to R7, as in "mov r1, r2"; with a high register the name
            // stays "mov".
            if (name == "mov" && (l.halfwords[0] & 0xFFC0) == 0x4600)
                name = "cpy";
        }
        // A name that is not in the table is passed over without being counted, so the minimum
        // counts in the tests are what reveals a listing full of unknown names.
        auto it = ids.find(name);
        if (it == ids.end())
            continue;
        (*compared)++;
        if (id != it->second)
            errors->push_back(what.str());
    }
}

// Joins at most the first 40 messages, one per line, so a broad failure stays readable. The
// callers print the full number of errors beside it.
std::string FirstErrors(const std::vector<std::string> &errors)
{
    std::string text;
    for (size_t i = 0; i < errors.size() && i < 40; i++)
        text += errors[i] + "\n";
    return text;
}

TEST_F(ThumbTest, EverySixteenBitEncodingAgreesWithTheDisassembler)
{
    if (!HaveToolchain())
        GTEST_SKIP() << "arm-none-eabi toolchain not installed";
    // IT instructions would condition what follows them in the listing; they
    // are covered by their own tests.
    std::vector<uint16_t> halfwords;
    // The counter is wider than a halfword on purpose: a 16-bit one would wrap to 0 after 0xFFFF
    // and the loop would not end.
    for (uint32_t h = 0; h < 0x10000; h++) {
        // The first half of a 32-bit instruction would swallow the halfword after it, and the
        // listing would have fewer entries than the input.
        if (IsThumb32Prefix(static_cast<uint16_t>(h)))
            continue;
        // An IT instruction is BFxx with a nonzero low digit, 240 encodings in all. Those with a
        // zero low digit, such as BF00 for NOP, are hints and stay in.
        if ((h & 0xFF00) == 0xBF00 && (h & 0xF) != 0)
            continue;
        halfwords.push_back(static_cast<uint16_t>(h));
    }
    const std::vector<Listed> listed = Disassemble(halfwords);
    // One entry per halfword shows that the disassembler split the stream as intended.
    ASSERT_EQ(listed.size(), halfwords.size());
    std::vector<std::string> errors;
    int compared = 0;
    CompareWithDisassembler(listed, &errors, &compared);
    // Guards against a pass without substance: if the listing format or the names changed, most
    // entries would be passed over and the error list would be empty all the same.
    EXPECT_GT(compared, 50000);
    EXPECT_TRUE(errors.empty()) << errors.size() << " disagreements, the first:\n"
                                << FirstErrors(errors);
}

TEST_F(ThumbTest, RandomThirtyTwoBitEncodingsAgreeWithTheDisassembler)
{
    if (!HaveToolchain())
        GTEST_SKIP() << "arm-none-eabi toolchain not installed";
    // The seed is fixed and the sequence of mt19937 is set by the C++ standard, so each run tries
    // the same encodings and a failure can be repeated.
    std::mt19937 random(20261212);
    std::vector<uint16_t> halfwords;
    for (int i = 0; i < 80000; i++) {
        // The first halfword falls between 0xE800 and 0xE800 + 0x17FF = 0xFFFF, the range of
        // 32-bit prefixes. Thus the stream splits into pairs. The second halfword is any 16-bit
        // value.
        halfwords.push_back(static_cast<uint16_t>(0xE800 + random() % 0x1800));
        halfwords.push_back(static_cast<uint16_t>(random()));
    }
    const std::vector<Listed> listed = Disassemble(halfwords);
    // Two halfwords make one instruction, so 160000 halfwords have to give 80000 entries.
    ASSERT_EQ(listed.size(), halfwords.size() / 2);
    std::vector<std::string> errors;
    int compared = 0;
    CompareWithDisassembler(listed, &errors, &compared);
    // Well below 80000, because much is passed over. A third of the first halfwords, EC00 to EFFF
    // and FC00 to FFFF, lie in the coprocessor space, where just the vector data processing is
    // counted, and random bits often give undefined or unpredictable encodings.
    EXPECT_GT(compared, 30000);
    EXPECT_TRUE(errors.empty()) << errors.size() << " disagreements, the first:\n"
                                << FirstErrors(errors);
}

}  // namespace
