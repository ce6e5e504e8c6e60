// Decoding known words: ids, formats, mnemonics and the operand fields that
// the instruction handlers read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disarm_fixture.h"

namespace {

using disarm_test::Decode;
using disarm_test::DisarmTest;

// Runs fixed 32-bit ARM words through the decoder and compares the record that comes back with the
// id, format and mnemonic listed for the word. One test walks a table of words and hands it to a
// shared row checker. The other selects a processor model before it decodes, because some
// coprocessor words change their meaning with the model. The words are written out as literals, so
// a change in the decoding rules shows up as a failure on the word concerned.
struct RowCase {
    uint32_t word;
    uint32_t id;
    uint32_t format;
    const char *mnemonic;
};

// Takes a pointer and a count because the array's size is lost in the call. It has to return void,
// since the ASSERT inside leaves the function with a plain return.
void ExpectRows(const RowCase *cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const RowCase &c = cases[i];
        const ArmDecodedInstruction &r = Decode(c.word);
        // Row failures are reported from the same few lines of this loop, so the trace adds the
        // word in hex to tell them apart.
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.format, c.format);
        // A null mnemonic ends the whole walk: the rows after it are not checked, though the
        // caller carries on. The id and format mismatches above it only report and go on.
        ASSERT_NE(r.mnemonic, nullptr);
        EXPECT_STREQ(r.mnemonic, c.mnemonic);
        EXPECT_EQ(r.length, 4);
        EXPECT_EQ(r.thumb, 0u);
    }
}

TEST_F(DisarmTest, WordsOfTheDecodingRulesGiveTheirRows)
{
    // The mnemonic includes the condition, which goes before the S, H or p ending: 0x00900001 has
    // condition 0 (EQ) and bit 20 set, giving "ADDEQS". For the compares, bits 15-12 choose the
    // row: 0 gives CMP, 15 gives CMPp and 1 gives the undefined row.
    static const RowCase cases[] = {
        {0xE1A00000, ARM_ID_NOP, 2, "MOV"},         // MOV R0, R0 becomes the no-operation
        {0xE12FFF1E, ARM_ID_BX, 17, "BX"},
        {0xE12FFF3E, ARM_ID_BLX_REG, 17, "BLX"},
        {0xE1200070, ARM_ID_BKPT, 46, "BKPT"},
        {0xE10F0000, ARM_ID_MRS, 12, "MRS"},
        {0xE1000200, ARM_ID_MRS_BANKED, 97, "MRS"},
        {0xE1500000, ARM_ID_CMP, 3, "CMP"},
        {0xE150F000, ARM_ID_CMP, 3, "CMPp"},
        {0x0150F000, ARM_ID_CMP, 3, "CMPEQp"},
        {0xE1501000, ARM_ID_UNDEFINED, 100, "???"},
        {0xE320F003, ARM_ID_WFI, 25, "WFI"},
        {0xE320F000, ARM_ID_NOP, 25, "NOP"},
        {0xE320F0F5, ARM_ID_NOP, 88, "DBG"},
        {0xE320F005, ARM_ID_SEV, 25, "SEVL"},
        {0xE320F014, ARM_ID_NOP, 25, "CSDB"},
        {0xF57FF04F, ARM_ID_NOP, 87, "DSB"},
        {0xF57FF05F, ARM_ID_NOP, 87, "DMB"},
        {0xF57FF06F, ARM_ID_NOP, 87, "ISB"},
        {0xF57FF01F, ARM_ID_CLREX, 25, "CLREX"},
        {0xF590F000, ARM_ID_PLD, 84, "PLDW"},
        {0xF5D0F000, ARM_ID_PLD, 84, "PLD"},
        {0xF4D0F000, ARM_ID_PLI, 84, "PLI"},
        {0xEE300A00, ARM_ID_FADDS, 48, "FADDS"},
        {0xEEB00A40, ARM_ID_FCPYS, 54, "FCPYS"},
        {0xEEF1FA10, ARM_ID_FMSTAT, 25, "FMSTAT"},
        {0xED900A00, ARM_ID_FLDS, 63, "FLDS"},
        {0xEC410B10, ARM_ID_FMDRR, 67, "FMDRR"},
        {0xE6100F10, ARM_ID_SADD16, 26, "SADD16"},
        {0xE6100FF0, ARM_ID_SSUB8, 26, "SSUB8"},
        {0xE0400090, ARM_ID_UMAAL, 38, "UMAAL"},
        {0xE0600090, ARM_ID_MLS, 5, "MLS"},
        {0xE3001234, ARM_ID_MOV, 80, "MOVW"},
        {0xE3401234, ARM_ID_MOVT, 81, "MOVT"},
        {0xEF000011, ARM_ID_SWI, 11, "SWI"},
        {0xFF000011, ARM_ID_SWI, 11, "SWINV"},
        {0xFA000000, ARM_ID_BLX_IMM, 0, "BLX"},
        {0xEA000000, ARM_ID_B, 0, "B"},
        {0xE7F000F0, ARM_ID_UNEXECUTED, 46, "UDF"},
        {0xE7E00050, ARM_ID_UBFX, 77, "UBFX"},
        {0xE6BF0F30, ARM_ID_REV, 40, "REV"},
        {0xE6FF0F30, ARM_ID_RBIT, 18, "RBIT"},
        {0xE6AF0070, ARM_ID_SXTB, 28, "SXTB"},
        {0xE6A10070, ARM_ID_SXTAB, 27, "SXTAB"},
        {0xE1010090, ARM_ID_SWP, 14, "SWP"},
        {0xE1410090, ARM_ID_SWP, 14, "SWPB"},
        {0xE1910F9F, ARM_ID_LDREX, 41, "LDREX"},
        {0xE1810F9F, ARM_ID_STREX, 42, "STREX"},
        {0xEE000710, ARM_ID_MCR, 8, "MCR"},         // a cp-7 transfer
        {0xEE000700, ARM_ID_CDP, 10, "CDP"},        // a cp-7 CDP
        {0xEE000900, ARM_ID_UNDEFINED, 100, "???"}, // cp 9 with bit 4 clear
        {0x00800001, ARM_ID_ADD, 1, "ADDEQ"},
        {0xE0900001, ARM_ID_ADD, 1, "ADDS"},
        {0x00900001, ARM_ID_ADD, 1, "ADDEQS"},
        {0x01D020B4, ARM_ID_LDRH, 16, "LDREQH"},
        {0xE0F020D0, ARM_ID_LDRSB, 16, "LDRSBT"},
        {0xE92D4010, ARM_ID_STM, 7, "STMDB"},
        {0xF1080080, ARM_ID_CPS, 45, "CPSIE"},
        {0xF10C0080, ARM_ID_CPS, 45, "CPSID"},
        {0xF1010200, ARM_ID_SETEND, 39, "SETEND"},
        {0xE160006E, ARM_ID_UNEXECUTED, 25, "ERET"},
        {0xE1400070, ARM_ID_SMI, 86, "HVC"},
        {0xE1600070, ARM_ID_SMI, 86, "SMI"},
        {0xE1000070, ARM_ID_BKPT, 46, "HLT"},
        {0xE1020040, ARM_ID_CRC32B, 26, "CRC32B"},
        {0xE1420240, ARM_ID_CRC32CW, 26, "CRC32CW"},
        {0xE1093051, ARM_ID_QADD, 19, "QADD"},
        {0xE1610382, ARM_ID_SMULBB, 20, "SMULBB"},
        {0xE12103A2, ARM_ID_SMULWB, 20, "SMULWB"},
        {0xE1210090, ARM_ID_UNDEFINED, 100, "???"}, // a swap with bits 23-20 = 0010
        {0xE710F110, ARM_ID_SDIV, 20, "SDIV"},
        {0xE730F110, ARM_ID_UDIV, 20, "UDIV"},
        {0xE1C00E91, ARM_ID_STREX, 42, "STLEXB"},   // byte form on the word id
        {0xE1900C9F, ARM_ID_LDR, 41, "LDA"},
        {0xE1F00C9F, ARM_ID_LDRH, 41, "LDAH"},
        {0xE1A00C90, ARM_ID_UNDEFINED, 100, "???"}, // no doubleword store-release
        {0xE1900D9F, ARM_ID_UNDEFINED, 100, "???"}, // bits 9-8 = 01
    };
    ExpectRows(cases, sizeof(cases) / sizeof(cases[0]));
    // STLEXB shares its id with the word form, and RowCase has no column for the access size, so
    // the flag that separates them is checked here.
    EXPECT_EQ(Decode(0xE1C00E91).byteAccess, 1u);
}

TEST_F(DisarmTest, ProcessorModelChoosesTheXscaleAndCoprocessor6Rows)
{
    // Both words name coprocessor 0. Under this model they are accumulator instructions; under
    // model 9 below, the same words are a plain MCR and MCRR.
    SelectModel(7);
    EXPECT_EQ(Decode(0xEE201010).id, ARM_ID_MIA);
    EXPECT_EQ(Decode(0xEC410000).id, ARM_ID_MAR);
    SelectModel(9);
    EXPECT_EQ(Decode(0xEE201010).id, ARM_ID_MCR);
    EXPECT_EQ(Decode(0xEC410000).id, ARM_ID_MCRR);

    // Coprocessor 6: the row follows from opcode 1 (bits 23-21) and opcode 2
    // (bits 7-5); a row number past the table falls back to CDP/MCR/MRC.
    static const struct {
        uint32_t word;
        uint32_t id;
    } cp6[] = {
        {0xEE200600, ARM_ID_CP6_UDIV}, {0xEE200680, ARM_ID_CP6_SDIV},
        {0xEE400600, ARM_ID_CNT32},    {0xEE400620, ARM_ID_BITCNT2},
        {0xEE600600, ARM_ID_AND3},     {0xEE000600, ARM_ID_CMP4X4},
        {0xEE0006A0, ARM_ID_CMP1X3S},  {0xEE0006C0, ARM_ID_CDP},
        {0xEE0006D0, ARM_ID_MCR},
    };
    // For example, 0xEE200680 has opcode 1 = 1 and opcode 2 = 4, which gives the signed divide,
    // while 0xEE0006C0 has 0 and 6 and falls back to CDP.
    for (int32_t model : {20, 21, 0, 1}) {
        SelectModel(model);
        for (const auto &c : cp6)
            EXPECT_EQ(Decode(c.word).id, c.id) << std::hex << c.word << " model " << model;
    }
    // Without one of the four models above, the divide word is an ordinary coprocessor operation,
    // and bit 4 alone turns CDP into MCR.
    SelectModel(-1);
    EXPECT_EQ(Decode(0xEE200600).id, ARM_ID_CDP);
    EXPECT_EQ(Decode(0xEE200610).id, ARM_ID_MCR);
}

} // namespace
