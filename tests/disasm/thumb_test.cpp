// The Thumb decoder entry and the 16-bit instructions: rows and operand
// fields (the layout the ARM handlers read), text, the BL/BLX pair, IT
// masks, unreadable memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disasm/disthumb.h"
#include "thumb_fixture.h"

namespace {

using thumb_test::Fields;
using thumb_test::Store;
using thumb_test::ThumbTest;

// One halfword with the record expected from it. The id, mnemonic, length, Thumb mark and address
// are checked for each row, while other fields are compared just where the row names them; an
// empty field string adds no check of its own.
struct Case16 {
    uint16_t halfword;
    // Where the halfword is stored and decoded. It matters to PC-relative rows: 0xA002 at 0x8002
    // reads the PC as 0x8006, aligns it to 0x8004 and adds 8, giving 0x800C, which is 0x8006 + 6,
    // so op3 is 6 there and 8 at 0x8000.
    uint32_t address;
    // The row's id, which may be shared by several mnemonics: LSLS, LSRS, ASRS and RORS come under
    // the MOV id with a shift, CBNZ under CBZ, and 0x1C08 is an ADD of 0 whose mnemonic is MOVS.
    uint32_t id;
    const char *mnemonic;
    // Compared as text with what Fields() rebuilds, so spelling counts: single spaces between
    // items, plain decimal without leading zeros, or lower-case hex after "=0x". A second space
    // would fail the row even when the values agree.
    const char *fields;
};

// Offsets are in bytes and already sign-extended. 0xD1FE holds the 8-bit value 0xFE, that is -2
// halfwords, so op1 is -4. 0xBB09 has bit 9 set (64) and 1 in bits 7-3 (2 bytes), so op2 is 66.
// Register lists are bit masks: PUSH 0xB510 names R4 and LR, bits 4 and 14, hence 0x4010.
const Case16 kCases16[] = {
    // Shifts and moves by immediate; an amount of 0 means 32 except for LSL.
    {0x0008, 0x8000, ARM_ID_MOV, "MOVS", "format=2 op1=0 op3=1 regForm=1 shiftType=0 shiftAmount=0 setscc=1"},
    {0x0148, 0x8000, ARM_ID_MOV, "LSLS", "op1=0 op3=1 shiftType=0 shiftAmount=5 setscc=1"},
    {0x0808, 0x8000, ARM_ID_MOV, "LSRS", "op1=0 op3=1 regForm=1 shiftType=1 shiftAmount=32"},
    {0x1008, 0x8000, ARM_ID_MOV, "ASRS", "op1=0 op3=1 shiftType=2 shiftAmount=32"},
    // Add and subtract, register and 3-bit immediate.
    {0x1840, 0x8000, ARM_ID_ADD, "ADDS", "format=1 op1=0 op2=0 op3=1 regForm=1 setscc=1"},
    {0x1A8A, 0x8000, ARM_ID_SUB, "SUBS", "op1=2 op2=1 op3=2 regForm=1 setscc=1"},
    {0x1C08, 0x8000, ARM_ID_ADD, "MOVS", "op1=0 op2=1 op3=0 regForm=0 setscc=1"},
    {0x1C48, 0x8000, ARM_ID_ADD, "ADDS", "op1=0 op2=1 op3=1 regForm=0"},
    {0x1E08, 0x8000, ARM_ID_SUB, "SUBS", "op1=0 op2=1 op3=0 regForm=0 setscc=1"},
    // 8-bit immediates.
    {0x2005, 0x8000, ARM_ID_MOV, "MOVS", "format=2 op1=0 op2=0 op3=5 regForm=0 setscc=1"},
    {0x2907, 0x8000, ARM_ID_CMP, "CMP", "format=3 op2=1 op3=7 setscc=1"},
    {0x32FF, 0x8000, ARM_ID_ADD, "ADDS", "op1=2 op2=2 op3=255"},
    {0x3B01, 0x8000, ARM_ID_SUB, "SUBS", "format=1 op1=3 op2=3 op3=1"},
    // Register data processing.
    {0x4008, 0x8000, ARM_ID_AND, "ANDS", "op1=0 op2=0 op3=1 regForm=1 setscc=1"},
    {0x4088, 0x8000, ARM_ID_MOV, "LSLS", "op1=0 op3=0 regForm=1 shiftByReg=1 shiftType=0 shiftAmount=1"},
    {0x41DA, 0x8000, ARM_ID_MOV, "RORS", "op1=2 op3=2 shiftByReg=1 shiftType=3 shiftAmount=3"},
    {0x4208, 0x8000, ARM_ID_TST, "TST", "op2=0 op3=1 setscc=1"},
    {0x4248, 0x8000, ARM_ID_RSB, "NEGS", "op1=0 op2=1 op3=0 regForm=0 setscc=1"},
    {0x4348, 0x8000, ARM_ID_MUL, "MULS", "format=4 op1=0 op2=1 op3=0 setscc=1"},
    {0x43C8, 0x8000, ARM_ID_MVN, "MVNS", "op1=0 op3=1 regForm=1"},
    // High registers, CPY, NOP, BX.
    {0x4488, 0x8000, ARM_ID_ADD, "ADD", "op1=8 op2=8 op3=1 regForm=1 setscc=0"},
    {0x4588, 0x8000, ARM_ID_CMP, "CMP", "op1=8 op2=8 op3=1 setscc=1"},
    {0x4681, 0x8000, ARM_ID_MOV, "MOV", "op1=9 op3=0 regForm=1 setscc=0"},
    {0x4600, 0x8000, ARM_ID_CPY, "CPY", "format=40 op1=0 op2=0"},
    {0x4608, 0x8000, ARM_ID_CPY, "CPY", "op1=0 op2=1"},
    {0x46C0, 0x8000, ARM_ID_NOP, "NOP", "format=25"},
    {0x4770, 0x8000, ARM_ID_BX, "BX", "format=17 op1=14"},
    {0x4798, 0x8000, ARM_ID_BLX_REG, "BLX", "op1=3"},
    // Loads and stores.
    {0x4804, 0x8000, ARM_ID_LDR, "LDR", "format=6 op1=0 op2=15 op3=16 preindex=1 updown=1 writeback=0 regForm=0"},
    {0x5088, 0x8000, ARM_ID_STR, "STR", "op1=0 op2=1 op3=2 regForm=1 byteAccess=0"},
    {0x5488, 0x8000, ARM_ID_STR, "STRB", "op1=0 op2=1 op3=2 byteAccess=1"},
    {0x5288, 0x8000, ARM_ID_STRH, "STRH", "format=16 op3=2 regForm=1 byteAccess=0"},
    {0x5688, 0x8000, ARM_ID_LDRSB, "LDRSB", "format=16 byteAccess=1"},
    {0x5E88, 0x8000, ARM_ID_LDRSH, "LDRSH", "format=16 byteAccess=0"},
    {0x5C88, 0x8000, ARM_ID_LDR, "LDRB", "byteAccess=1"},
    {0x6848, 0x8000, ARM_ID_LDR, "LDR", "op1=0 op2=1 op3=4 byteAccess=0 regForm=0"},
    {0x7148, 0x8000, ARM_ID_STR, "STRB", "op1=0 op2=1 op3=5 byteAccess=1"},
    {0x88C8, 0x8000, ARM_ID_LDRH, "LDRH", "format=16 op1=0 op2=1 op3=6"},
    {0x9802, 0x8000, ARM_ID_LDR, "LDR", "op1=0 op2=13 op3=8"},
    {0x9102, 0x8000, ARM_ID_STR, "STR", "op1=1 op2=13 op3=8"},
    // ADR adds to the word-aligned PC; the core reads the PC as address + 4.
    {0xA002, 0x8000, ARM_ID_ADD, "ADD", "op1=0 op2=15 op3=8 regForm=0 setscc=0"},
    {0xA002, 0x8002, ARM_ID_ADD, "ADD", "op1=0 op2=15 op3=6"},
    {0xA802, 0x8002, ARM_ID_ADD, "ADD", "op1=0 op2=13 op3=8"},
    // Stack adjustment; bit 11 set with bits 10-8 clear still adds.
    {0xB002, 0x8000, ARM_ID_ADD, "ADD", "op1=13 op2=13 op3=8 regForm=0 setscc=0"},
    {0xB084, 0x8000, ARM_ID_SUB, "SUB", "op1=13 op2=13 op3=16"},
    {0xB800, 0x8000, ARM_ID_ADD, "ADD", "op1=13 op2=13 op3=0"},
    // Block transfers.
    {0xB510, 0x8000, ARM_ID_STM, "PUSH", "format=7 op1=13 op2=0x4010 preindex=1 updown=0 writeback=1"},
    {0xBD01, 0x8000, ARM_ID_LDM, "POP", "op1=13 op2=0x8001 preindex=0 updown=1 writeback=1"},
    {0xC906, 0x8000, ARM_ID_LDM, "LDMIA", "op1=1 op2=6 preindex=0 updown=1 writeback=1"},
    {0xC00C, 0x8000, ARM_ID_STM, "STMIA", "op1=0 op2=12 preindex=0 updown=1 writeback=1"},
    // Miscellaneous.
    {0xB208, 0x8000, ARM_ID_SEXT16, "SEXT16", "format=40 op1=0 op2=1"},
    {0xB248, 0x8000, ARM_ID_SEXT8, "SEXT8", "op1=0 op2=1"},
    {0xB288, 0x8000, ARM_ID_UEXT16, "UEXT16", "op1=0 op2=1"},
    {0xB2C8, 0x8000, ARM_ID_UEXT8, "UEXT8", "op1=0 op2=1"},
    {0xBA08, 0x8000, ARM_ID_REV, "REV", "op1=0 op2=1"},
    {0xBA48, 0x8000, ARM_ID_REV16, "REV16", "op1=0 op2=1"},
    {0xBAC8, 0x8000, ARM_ID_REVSH, "REVSH", "op1=0 op2=1"},
    {0xBA80, 0x8000, ARM_ID_BKPT, "HLT", "format=46 op1=0"},
    {0xBABF, 0x8000, ARM_ID_BKPT, "HLT", "op1=63"},
    {0xBE12, 0x8000, ARM_ID_BKPT, "BKPT", "format=46 op1=18"},
    {0xB658, 0x8000, ARM_ID_SETEND, "SETEND", "format=39 op1=1"},
    {0xB650, 0x8000, ARM_ID_SETEND, "SETEND", "op1=0"},
    {0xB672, 0x8000, ARM_ID_CPS, "CPSID", "format=45 op1=0 op2=2 op3=6"},
    {0xB663, 0x8000, ARM_ID_CPS, "CPSIE", "op1=0 op2=3 op3=4"},
    {0xB100, 0x8000, ARM_ID_CBZ, "CBZ", "format=76 op1=0 op2=0 op3=0"},
    {0xBB09, 0x8000, ARM_ID_CBZ, "CBNZ", "op1=1 op2=66 op3=1"},
    {0xBF00, 0x8000, ARM_ID_NOP, "NOP", "format=25"},
    {0xBF10, 0x8000, ARM_ID_YIELD, "YIELD", ""},
    {0xBF20, 0x8000, ARM_ID_WFE, "WFE", ""},
    {0xBF30, 0x8000, ARM_ID_WFI, "WFI", ""},
    {0xBF40, 0x8000, ARM_ID_SEV, "SEV", ""},
    {0xBF50, 0x8000, ARM_ID_SEV, "SEVL", ""},
    {0xBF60, 0x8000, ARM_ID_NOP, "NOP", ""},
    {0xBF08, 0x8000, ARM_ID_IT, "IT", "format=75 op1=8 op2=0"},
    {0xBF14, 0x8000, ARM_ID_IT, "ITE", "op1=4 op2=1"},
    {0xBFB6, 0x8000, ARM_ID_IT, "ITET", "op1=6 op2=11"},
    // Branches, exceptions.
    {0xD1FE, 0x8000, ARM_ID_B, "BNE", "format=0 cond=1 op1=-4"},
    {0xDC05, 0x8000, ARM_ID_B, "BGT", "cond=12 op1=10"},
    {0xDE01, 0x8000, ARM_ID_UNEXECUTED, "UDF", "format=46 cond=14 op1=1"},
    {0xDF05, 0x8000, ARM_ID_SWI, "SWI", "format=11 op1=5"},
    {0xE7FE, 0x8000, ARM_ID_B, "B", "cond=14 op1=-4"},
    {0xE400, 0x8000, ARM_ID_B, "B", "op1=-2048"},
    {0xE3FF, 0x8000, ARM_ID_B, "B", "op1=2046"},
};

TEST_F(ThumbTest, SixteenBitRowsAndFields)
{
    for (const Case16 &c : kCases16) {
        SCOPED_TRACE(testing::Message() << "halfword 0x" << std::hex << c.halfword << " at 0x"
                                        << c.address);
        // The reference is to the global ArmCurrentInstruction, not to a copy, so it must be
        // checked before the next decode overwrites it.
        const ArmDecodedInstruction &r = Decode({c.halfword}, c.address);
        EXPECT_EQ(r.id, c.id);
        EXPECT_STREQ(r.mnemonic, c.mnemonic);
        EXPECT_EQ(Fields(r, c.fields), c.fields);
        EXPECT_EQ(r.length, 2);
        EXPECT_EQ(r.thumb, 1u);
        EXPECT_EQ(r.address, c.address);
        // A conditional branch carries its own condition, such as 1 for BNE, so the branch rows
        // are left out here and name cond in their fields where it matters. The other rows must
        // read 14, "always"; that includes UDF and SWI, which lie in the same encoding range as
        // the conditional branches.
        if (c.id != ARM_ID_B) {
            EXPECT_EQ(r.cond, 14);
        }
    }
}

TEST_F(ThumbTest, EntryResetsTheRecordAndReportsTheLength)
{
    // A full record first, so that stale fields would show.
    Decode({0xB510});
    // A wrong length on purpose, so that the 2 expected below can come from nothing but the
    // decode.
    DisasmInstructionSize = 4;
    const ArmDecodedInstruction &r = Decode({0x4770}, 0x9000);
    EXPECT_EQ(DisasmInstructionSize, 2);
    // The PUSH before left op2=0x4010, updown=0 and writeback=1, so op2=0, updown=1 and
    // writeback=0 tell a reset record from a stale one. preindex is 1 in both and would not show
    // the difference.
    EXPECT_EQ(Fields(r, "op2=0 op3=14 preindex=1 updown=1 writeback=0 length=2 thumb=1"),
              "op2=0 op3=14 preindex=1 updown=1 writeback=0 length=2 thumb=1");
    EXPECT_EQ(r.veElements, 3u);
    // The BX is still in memory at 0x9000, so the same instruction decodes again although the word
    // passed in is all ones.
    EXPECT_EQ(DisassembleThumbInstruction(0x9000, 0, nullptr, 0xFFFFFFFF), 2)
        << "the word argument is not used";
}

TEST_F(ThumbTest, BranchWithLinkPairs)
{
    // The offset counts from the address + 4: -4 at 0x8000 gives 0x8004 - 4, the instruction
    // itself. Bits 13 and 11 of the second halfword are stored relative to the sign, bit 10 of the
    // first: where they equal it, offset bits 23 and 22 are set. So 0xF3FF 0xD7FF, with all three
    // clear, reaches 0xFFFFFE, while 0xF400 0xD000, where they differ from the sign, reaches
    // -0x1000000.
    struct {
        uint16_t hw1, hw2;
        uint32_t address;
        uint32_t id;
        int32_t offset;
    } cases[] = {
        {0xF000, 0xF800, 0x8000, ARM_ID_BL, 0},
        {0xF7FF, 0xFFFE, 0x8000, ARM_ID_BL, -4},         // to itself
        {0xF000, 0xF802, 0x8000, ARM_ID_BL, 4},
        {0xF3FF, 0xD7FF, 0x8000, ARM_ID_BL, 0xFFFFFE},   // largest forward offset
        {0xF400, 0xD000, 0x8000, ARM_ID_BL, -0x1000000}, // largest backward
        {0xF000, 0xE800, 0x8000, ARM_ID_BLX_IMM, 0},
        // BLX goes to a word: from an address with bit 1 set the offset drops 2.
        {0xF000, 0xE800, 0x8002, ARM_ID_BLX_IMM, -2},
        {0xF000, 0xE802, 0x8002, ARM_ID_BLX_IMM, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hw1 << " " << c.hw2 << " at " << c.address);
        const ArmDecodedInstruction &r = Decode({c.hw1, c.hw2}, c.address);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.op1, c.offset);
        EXPECT_EQ(r.length, 4);
        // The global size is checked beside the record's length because callers can read either,
        // and the two must agree.
        EXPECT_EQ(DisasmInstructionSize, 4);
        EXPECT_EQ(r.cond, 14);
    }
}

// The IT mnemonic against the architecture's reading of the mask: the
// instruction count is 4 less the trailing zeros; each following
// instruction is "then" when its mask bit equals bit 0 of the condition.
TEST_F(ThumbTest, ItMnemonicFollowsTheMask)
{
    // Covers each input: bits 3-0 are the mask and bit 4 is bit 0 of the condition, the one
    // condition bit that the T and E letters depend on.
    for (uint32_t bits = 0; bits < 32; bits++) {
        const uint32_t mask = bits & 15;
        std::string expected = "???";
        if (mask != 0) {
            int count = 4;
            while (((mask >> (4 - count)) & 1) == 0)
                count--;
            // For example, bits 0x16 has mask 0110 and condition bit 1. One trailing zero gives a
            // count of 3; mask bit 3 is 0 and differs, so E, and mask bit 2 is 1 and matches, so
            // T: "ITET", as for 0xBFB6 in the table above.
            expected = "IT";
            for (int i = 1; i < count; i++)
                expected += ((mask >> (4 - i)) & 1) == ((bits >> 4) & 1) ? 'T' : 'E';
        }
        EXPECT_EQ(ItMnemonic(bits), expected) << "bits " << bits;
    }
}

TEST_F(ThumbTest, OperandText)
{
    // Branch targets are printed relative to the instruction, not to the PC, so 4 is added to the
    // decoded offset: 0xE7FE has op1=-4 and prints 0x0, and CBNZ with op2=66 prints 0x46. LDMIA
    // drops the "!" when the base is in the list (0xC906) though the record still says
    // writeback=1; STMIA keeps it (0xC106).
    struct {
        uint16_t halfword;
        uint32_t address;
        const char *mnemonic;
        const char *operands;
    } cases[] = {
        {0x1C08, 0x8000, "MOVS", "R0, R1"},
        {0x1E08, 0x8000, "SUBS", "R0, R1, 0"},
        {0x1840, 0x8000, "ADDS", "R0, R0, R1"},
        {0x0808, 0x8000, "LSRS", "R0, R1, 32"},
        {0x0008, 0x8000, "MOVS", "R0, R1"},
        {0x2005, 0x8000, "MOVS", "R0, 5"},
        {0x4348, 0x8000, "MULS", "R0, R1"},
        {0x4681, 0x8000, "MOV", "R9, R0"},
        {0x4770, 0x8000, "BX", "LR"},
        {0x4804, 0x8000, "LDR", "R0,[PC,16]"},
        {0x5088, 0x8000, "STR", "R0,[R1,R2]"},
        {0x9802, 0x8000, "LDR", "R0,[SP,8]"},
        {0xA002, 0x8002, "ADD", "R0, PC, 6"},
        {0xB084, 0x8000, "SUB", "SP, SP, 16"},
        {0xB510, 0x8000, "PUSH", "{R4,LR}"},
        {0xBD01, 0x8000, "POP", "{R0,PC}"},
        {0xBC00, 0x8000, "POP", "{}"},
        {0xC906, 0x8000, "LDMIA", "R1, {R1,R2}"},
        {0xC806, 0x8000, "LDMIA", "R0!, {R1,R2}"},
        {0xC106, 0x8000, "STMIA", "R1!, {R1,R2}"},
        {0xD1FE, 0x8000, "BNE", ". + 0x0"},
        {0xE7FE, 0x8000, "B", ". + 0x0"},
        {0xE7FC, 0x8000, "B", ". + 0xfffffffc"},
        {0xBB09, 0x8000, "CBNZ", "R1, . + 0x46"},
        {0xBE12, 0x8000, "BKPT", "18"},
        {0xBA80, 0x8000, "HLT", "0"},
        {0xDF05, 0x8000, "SWI", "5"},
        {0xB658, 0x8000, "SETEND", "BE"},
        {0xB650, 0x8000, "SETEND", "LE"},
        {0xB672, 0x8000, "CPSID", "i"},
        {0xB667, 0x8000, "CPSIE", "aif"},
        {0xBF08, 0x8000, "IT", "EQ"},
        {0xBF14, 0x8000, "ITE", "NE"},
        {0xBF00, 0x8000, "NOP", ""},
        {0xB208, 0x8000, "SEXT16", "R0, R1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "halfword 0x" << std::hex << c.halfword);
        std::string mnemonic;
        // This call also fills in the mnemonic, so it has to come before the comparison below.
        EXPECT_EQ(Operands({c.halfword}, &mnemonic, c.address), c.operands);
        EXPECT_EQ(mnemonic, c.mnemonic);
    }
}

TEST_F(ThumbTest, BranchWithLinkText)
{
    std::string mnemonic;
    EXPECT_EQ(Operands({0xF7FF, 0xFFFE}, &mnemonic), ". + 0x0");
    EXPECT_EQ(mnemonic, "BL");
    // The decoded offset is -2 because BLX goes to a word; adding 4 prints 0x2, and 0x8002 + 2 is
    // the aligned target 0x8004.
    EXPECT_EQ(Operands({0xF000, 0xE800}, &mnemonic, 0x8002), ". + 0x2");
    EXPECT_EQ(mnemonic, "BLX");
}

TEST_F(ThumbTest, TableTextIsMnemonicAndEncoding)
{
    // The encoding is printed as eight digits with the first halfword on top, so a 16-bit
    // instruction is followed by four zeros.
    EXPECT_EQ(Text({0x1840}), Pad("ADDS", 15) + "0x18400000");
    EXPECT_EQ(Text({0xF000, 0xF800}), Pad("BL", 15) + "0xf000f800");
    EXPECT_EQ(Text({0xF3AF, 0x8000}), Pad("NOP", 15) + "0xf3af8000");
    EXPECT_EQ(Text({0xEE10, 0x0F10}), Pad("MRC", 15) + "0xee100f10");
    EXPECT_EQ(Text({0xEF00, 0x0000}), Pad("NEON dataop", 15) + "0xef000000");
    // An unknown 32-bit encoding keeps the placeholder mnemonic.
    EXPECT_EQ(Text({0xEAA0, 0x0000}), Pad("xxx", 15) + "0xeaa00000");

    // With the table text off, an encoding that has no row is shown as data, and just its first
    // halfword is printed.
    SetTableText(false);
    EXPECT_EQ(Text({0xEAA0, 0x0000}), Pad(".data.h", 15) + "0xeaa0");
    SetTableText(true);
}

TEST_F(ThumbTest, MnemonicColumnFollowsTheProcessorModel)
{
    // The fixture's model hook returns the selected value, and the width has to follow it within
    // one test, both in ThumbMnemonicWidth() and in the text. Operands() cuts the text at that
    // width, so the two must not drift apart.
    SelectModel(2);
    EXPECT_EQ(ThumbMnemonicWidth(), 8);
    EXPECT_EQ(Text({0x1840}), Pad("ADDS", 8) + "0x18400000");
    SelectModel(49);
    EXPECT_EQ(ThumbMnemonicWidth(), 8);
    SelectModel(12);
    EXPECT_EQ(ThumbMnemonicWidth(), 15);
    SelectModel(-1);
    EXPECT_EQ(ThumbMnemonicWidth(), 15);
}

// Memory that cannot be read holds no instruction, as for the ARM decoder:
// the decode fails, the record and the text stay as they were, and nothing
// else changes (the fetch that asked says what happened, a debugger's
// disassembly gets no text). That holds for a 32-bit instruction whose
// second halfword cannot be read as well.
TEST_F(ThumbTest, UnreadableMemoryHoldsNoInstruction)
{
    // Cleared first, so that a failed read which raised an exception would show below.
    sim_state.exception_status = 0;
    char text[DISASM_TEXT_CAPACITY];
    // Nothing at 0x4000, then the first halfword of a 32-bit instruction
    // there and nothing after it.
    for (const uint16_t first : {0, 0xF000, 0xEEE6}) {
        SCOPED_TRACE(first ? "second halfword" : "first halfword");
        // Each round starts from a known record, BX at 0x8000, which the failed decode has to
        // leave in place.
        ASSERT_EQ(Decode({0x4770}).id, ARM_ID_BX);
        // A 0 stands for storing nothing, so the first read already fails. The other two values
        // are prefixes of 32-bit instructions: the first halfword reads well and the one at 0x4002
        // is missing.
        if (first)
            Store({first}, 0x4000);
        // A marker text: a decoder that wrote even an empty string before failing would be caught.
        std::strcpy(text, "untouched");
        EXPECT_EQ(DisassembleThumbInstruction(0x4000, 1, text, 0), DISASM_READ_FAILED);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(ArmCurrentInstruction.id, ARM_ID_BX);
        EXPECT_EQ(ArmCurrentInstruction.address, 0x8000u);
        EXPECT_EQ(sim_state.exception_status, 0);
    }

    uint16_t halfword = 0x1234;
    // A target without a read function counts as unreadable memory, and the caller's halfword
    // keeps its value.
    sim_state.target.read_unit32 = nullptr;
    EXPECT_FALSE(ReadThumbHalfword(0x8000, &halfword));
    EXPECT_EQ(halfword, 0x1234);
    // The reader goes back first, so that the next failure comes from the missing halfword at
    // 0x4002 and not from the missing function.
    sim_state.target.read_unit32 = thumb_test::ReadHalfwords;
    EXPECT_FALSE(ReadThumbHalfword(0x4002, &halfword));
    EXPECT_EQ(halfword, 0x1234);
}

TEST_F(ThumbTest, HalfwordReadsAreDebuggerAccesses)
{
    // Static because the reader is a plain function pointer: a lambda converts to one just when it
    // captures nothing, so it could not reach ordinary locals.
    static int32_t depth_seen;
    static uint32_t reason_seen;
    // A value the depth does not take here, so a reader that was never called would fail the check
    // for 1.
    depth_seen = -1;
    sim_state.target.read_unit32 = [](uint32_t, uint32_t, MemAccessUnit *unit) -> int32_t {
        depth_seen = DebuggerAccessDepth;
        reason_seen = access_reason;
        unit->value = 0xBF00;
        return 1;
    };
    // Both start at 0, so the values seen inside the reader show what the read sets, and the
    // checks after it show that both are put back.
    DebuggerAccessDepth = 0;
    access_reason = 0;
    uint16_t halfword = 0;
    EXPECT_TRUE(ReadThumbHalfword(0x8000, &halfword));
    EXPECT_EQ(halfword, 0xBF00);
    EXPECT_EQ(depth_seen, 1);
    EXPECT_EQ(reason_seen, 3u);
    EXPECT_EQ(DebuggerAccessDepth, 0);
    EXPECT_EQ(access_reason, 0u);
    sim_state.target.read_unit32 = thumb_test::ReadHalfwords;
}

TEST_F(ThumbTest, PrefixOfThirtyTwoBitInstructions)
{
    EXPECT_FALSE(IsThumb32Prefix(0xE7FF)); // 11100: the 16-bit branch
    // The lowest prefix. Top five bits of 11101, 11110 or 11111 announce a second halfword, which
    // makes 0xE800 the boundary and 0xE7FF the last 16-bit value below it.
    EXPECT_TRUE(IsThumb32Prefix(0xE800));
    EXPECT_TRUE(IsThumb32Prefix(0xF000));
    EXPECT_TRUE(IsThumb32Prefix(0xFFFF));
    EXPECT_FALSE(IsThumb32Prefix(0x4770));
}

TEST_F(ThumbTest, DecoderEntryHandsThumbStateOver)
{
    // SetUp installs just the processor model hook, so the state query and the Thumb decoder are
    // connected here for DecodeInstruction to reach them.
    disasm_core.is_thumb_state = [] { return true; };
    disasm_core.decode_thumb = DisassembleThumbInstruction;
    // Stored without Decode(), which would call the Thumb decoder directly and leave the expected
    // BX record behind, so the checks below would pass even if the entry handed nothing over.
    Store({0x4770}, 0x8000);
    EXPECT_EQ(DecodeInstruction(0x8000, 0, nullptr, 0), 2);
    EXPECT_EQ(ArmCurrentInstruction.id, ARM_ID_BX);
    EXPECT_EQ(ArmCurrentInstruction.thumb, 1u);
}

} // namespace
