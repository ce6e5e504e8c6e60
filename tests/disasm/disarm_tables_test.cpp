// The mnemonic tables as data: every row is well formed, and every row has
// an example word that decodes to exactly that row.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disarm_fixture.h"

namespace {

using disarm_test::DisarmTest;

// Holds the ARM mnemonic tables and the ARM decoder to each other. One test walks the rows that
// ArmMnemonicTables returns and checks their ids, formats and templates; another pins the numbers
// of selected ids. The decoding test turns each Recipe into one example word per row, selects the
// processor model the recipe asks for, and expects DecodeArmInstruction to return the address of
// that very row. The last test feeds words for slots without a usable row and expects the
// undefined id or a generic coprocessor id. The selected model is shared state, so it has to be
// set before decoding.
const ArmMnemonicTable *FindTable(const char *name)
{
    size_t count = 0;
    const ArmMnemonicTable *tables = ArmMnemonicTables(&count);
    // The first equal name wins, which is unambiguous while RowsAreWellFormed holds the names
    // unique. A name that matches nothing gives null, and the decoding test asserts on that before
    // it touches the table.
    for (size_t i = 0; i < count; i++) {
        if (strcmp(tables[i].name, name) == 0)
            return &tables[i];
    }
    return nullptr;
}

// The id alone decides. Such a row is a placeholder that keeps the rows after it at their index,
// so the decoding test skips it instead of expecting a word that decodes to it.
bool IsUndefinedRow(const ArmMnemonicRow &row)
{
    return row.id == ARM_ID_UNDEFINED;
}

TEST(ArmMnemonicTables, RowsAreWellFormed)
{
    size_t count = 0;
    const ArmMnemonicTable *tables = ArmMnemonicTables(&count);
    // With no tables the loops below would pass without checking a thing.
    ASSERT_GT(count, 0u);
    std::set<std::string> names;
    for (size_t t = 0; t < count; t++) {
        EXPECT_TRUE(names.insert(tables[t].name).second) << "table listed twice: " << tables[t].name;
        for (size_t i = 0; i < tables[t].count; i++) {
            const ArmMnemonicRow &row = tables[t].rows[i];
            SCOPED_TRACE(testing::Message() << tables[t].name << "[" << i << "]");
            // Fatal, unlike the checks after it, because the template is dereferenced further
            // down.
            ASSERT_NE(row.templ, nullptr);
            EXPECT_LT(row.id, ARM_ID_COUNT);
            EXPECT_LE(row.format, 100u);
            // Placeholders have one fixed shape and leave the loop here: their format 100 is among
            // the formats that ordinary rows are refused just below.
            if (IsUndefinedRow(row)) {
                EXPECT_STREQ(row.templ, "???");
                EXPECT_EQ(row.format, 100u);
                continue;
            }
            // Formats that only the Thumb decoders produce have no ARM rows.
            for (uint64_t thumb_only : {75u, 76u, 82u, 85u, 99u, 100u})
                EXPECT_NE(row.format, thumb_only);
            // FPA and vector-extension ids are yielded by no decoder.
            EXPECT_FALSE(row.id >= ARM_ID_FPA_LDF && row.id <= ARM_ID_FPA_CNFE);
            // Both id ranges include their ends, 45 to 87 and 112 to 160. The numbers are pinned
            // in SpecialIdsHaveTheirNumbers, so moving an end of a range shows up there.
            EXPECT_FALSE(row.id >= ARM_ID_VE_FADD && row.id <= ARM_ID_VE_FLDCT);
            // At most one condition mark, no other lower-case letter, and
            // the expansion fits the mnemonic buffer's promise.
            size_t marks = 0;
            // An 'x' stands for the place where the condition goes. A template therefore cannot
            // spell a literal lower-case x, and the rest of its letters have to be upper case.
            for (const char *p = row.templ; *p; p++) {
                if (*p == 'x')
                    marks++;
                else
                    EXPECT_FALSE(*p >= 'a' && *p <= 'z') << row.templ;
            }
            EXPECT_LE(marks, 1u) << row.templ;
            // Replacing the one-character mark by a two-letter condition such as NE makes the text
            // one character longer. A 15-character template still passes, since 15 + 1 = 16; one
            // of 16 characters fails.
            EXPECT_LE(strlen(row.templ) + 1, 16u) << row.templ;
        }
    }
}

// The instruction ids are dense and named once each.
TEST(ArmInstructionIds, SpecialIdsHaveTheirNumbers)
{
    EXPECT_EQ(ARM_ID_NOP, 44u);
    EXPECT_EQ(ARM_ID_UNEXECUTED, 423u);
    EXPECT_EQ(ARM_ID_UNDEFINED, 424u);
    // The count is one above the highest id, 432, and not one above ARM_ID_UNDEFINED: the fused
    // multiply ids 425 to 432 come after 424. Code that took the undefined id for the last one
    // would cut them off.
    EXPECT_EQ(ARM_ID_COUNT, 433u);
    EXPECT_EQ(ARM_ID_VFMAS, 425u);
    EXPECT_EQ(ARM_ID_VFNMSD, 432u);
    EXPECT_EQ(ARM_ID_FPA_LDF, 45u);
    EXPECT_EQ(ARM_ID_FPA_CNFE, 87u);
    EXPECT_EQ(ARM_ID_VE_FADD, 112u);
    EXPECT_EQ(ARM_ID_VE_FLDCT, 160u);
    EXPECT_EQ(ARM_ID_SEV, 262u);
    EXPECT_EQ(ARM_ID_FTOULD, 373u);
    EXPECT_EQ(ARM_ID_CRC32CW, 418u);
}

// How to build the example word of each row of a table: a base word, the
// bit positions that take the row index (lowest index bit first), and the
// processor model the table needs. Tables whose index is not a plain bit
// field give their own word for each row.
struct Recipe {
    // Has to equal a name reported by ArmMnemonicTables, or the decoding test stops at this
    // recipe.
    const char *table;
    uint32_t base;
    std::vector<int> index_bits;
    std::function<uint32_t(size_t)> word_for; // overrides base/index_bits
    // Passed to SelectModel before the table's words are decoded; -1 is also what the test selects
    // again when it has finished.
    int32_t model = -1;
};

// Spreads the row index over the given bit positions. With base 0xE8000000 and bits {20, 23, 24},
// index 5 (binary 101) sets bits 20 and 24 and gives 0xE9100000. Bits are set but not cleared, so
// the base must hold zeros at these positions; index bits beyond the list are ignored.
uint32_t Deposit(uint32_t base, const std::vector<int> &bits, size_t index)
{
    uint32_t word = base;
    for (size_t k = 0; k < bits.size(); k++) {
        if ((index >> k) & 1)
            word |= 1u << bits[k];
    }
    return word;
}

std::vector<Recipe> Recipes()
{
    std::vector<Recipe> r;
    auto plain = [&r](const char *table, uint32_t base, std::vector<int> bits, int32_t model = -1) {
        Recipe x;
        x.table = table;
        x.base = base;
        x.index_bits = bits;
        x.model = model;
        r.push_back(x);
    };
    auto listed = [&r](const char *table, std::vector<uint32_t> words, int32_t model = -1) {
        Recipe x;
        x.table = table;
        // The word list is captured by value because the lambda outlives this call. A row past the
        // end of the list gets word 0, an ordinary AND, so a table that grows without a new word
        // here fails its row comparison.
        x.word_for = [words](size_t i) { return i < words.size() ? words[i] : 0u; };
        x.model = model;
        r.push_back(x);
    };
    auto computed = [&r](const char *table, std::function<uint32_t(size_t)> f, int32_t model = -1) {
        Recipe x;
        x.table = table;
        x.word_for = f;
        x.model = model;
        r.push_back(x);
    };

    plain("ArmCpsRows", 0xF1000000, {18, 19});
    plain("ArmMultiplyRows", 0xE0000090, {20, 21});
    plain("ArmLongMultiplyRows", 0xE0800090, {20, 21, 22});
    plain("ArmAcquireReleaseRows", 0xE1800C90, {20, 21, 22, 9});
    plain("ArmExclusiveRows", 0xE1800F90, {20, 21, 22});
    listed("ArmSwpRow", {0xE1010092});
    listed("ArmSwpbRow", {0xE1410092});
    listed("ArmUmaalRow", {0xE0421393});
    listed("ArmMlsRow", {0xE0621393});
    plain("ArmExtraLoadStoreUserRows", 0xE0200090, {5, 6, 20});
    plain("ArmExtraLoadStoreRows", 0xE1000090, {5, 6, 20});
    plain("ArmBankedRows", 0xE1000200, {21});
    listed("ArmBxRow", {0xE12FFF11});
    listed("ArmBlxRegRow", {0xE12FFF31});
    listed("ArmBxjRow", {0xE12FFF21});
    listed("ArmBkptRow", {0xE1200070});
    listed("ArmClzRow", {0xE16F1F12});
    listed("ArmSmiRow", {0xE1600070});
    listed("ArmEretRow", {0xE160006E});
    listed("ArmSetendRow", {0xF1010000});
    listed("ArmHvcRow", {0xE1400070});
    listed("ArmHltRow", {0xE1000070});
    plain("ArmSaturatingRows", 0xE1000050, {21, 22});
    // Three sizes by two polynomials, with the size in bits 21-22 and the polynomial choice in bit
    // 9. Size 3 has no row, which is why a plain bit deposit will not do. Row 4 has size 1 and
    // choice 1, giving 0xE1200240.
    computed("ArmCrcRows", [](size_t i) {
        return 0xE1000040u | static_cast<uint32_t>(i % 3) << 21 | static_cast<uint32_t>(i / 3) << 9;
    });
    plain("ArmSmlaxyRows", 0xE1000080, {5, 6});
    plain("ArmSmlawyRows", 0xE1200080, {6});
    plain("ArmSmlalxyRows", 0xE1400080, {5, 6});
    plain("ArmSmulxyRows", 0xE1600080, {5, 6});
    plain("ArmSmulwyRows", 0xE12000A0, {6});
    // The hint numbers of the rows are not contiguous: 0 to 5, then 0xF0 and 0x14, so each word is
    // spelled out in row order.
    listed("ArmHintRows",
           {0xE320F000, 0xE320F001, 0xE320F002, 0xE320F003, 0xE320F004, 0xE320F005, 0xE320F0F0,
            0xE320F014});
    plain("ArmMovwtRows", 0xE3000000, {22});
    plain("ArmDataProcessingRows", 0xE0000000, {20, 21, 22, 23, 24});
    listed("ArmClrexRow", {0xF57FF01F});
    plain("ArmLoadStoreUserRows", 0xE4200000, {20, 22});
    plain("ArmLoadStoreRows", 0xE5000000, {20, 22});
    listed("ArmPldwRow", {0xF590F000});
    listed("ArmPliRow", {0xF4D0F000});
    listed("ArmPldRow", {0xF5D0F000});
    plain("ArmBarrierRows", 0xF57FF040, {4, 5});
    // The 36 rows leave out op1 values 0 and 4 and op2 values 5 and 6, so both fields go through a
    // lookup. Row 20 takes op1[3] = 5 and op2[2] = 2, giving 0xE6500F50. UndefinedSlotsOfTheTables
    // tries two of the omitted values.
    computed("ArmParallelRows", [](size_t i) {
        static const uint32_t op1[] = {1, 2, 3, 5, 6, 7};
        static const uint32_t op2[] = {0, 1, 2, 3, 4, 7};
        return 0xE6000F10u | op1[i / 6] << 20 | op2[i % 6] << 5;
    });
    plain("ArmPackRows", 0xE6800010, {6});
    plain("ArmSatRows", 0xE6A00010, {22});
    plain("ArmSelRows", 0xE6800030, {7});
    plain("ArmSat16Rows", 0xE6A00030, {22});
    plain("ArmReverseRows", 0xE6B00030, {7, 22});
    plain("ArmExtendRows", 0xE68F0070, {20, 21, 22});
    plain("ArmExtendAddRows", 0xE6810070, {20, 21, 22});
    plain("ArmDualMultiplyRows", 0xE700F010, {5, 6});
    plain("ArmDualAccumulateRows", 0xE7000010, {5, 6, 22});
    plain("ArmDivideRows", 0xE710F010, {21});
    // Rows come in pairs that differ in bit 5. The first pair has 15 in bits 12-15, the second has
    // 0 there, and the third also sets bits 6 and 7.
    listed("ArmMostSignificantRows",
           {0xE750F010, 0xE750F030, 0xE7500010, 0xE7500030, 0xE75000D0, 0xE75000F0});
    plain("ArmBitFieldExtractRows", 0xE7A00050, {22});
    listed("ArmBfcRow", {0xE7C0001F});
    listed("ArmBfiRow", {0xE7C00010});
    listed("ArmUsad8Row", {0xE780F010});
    listed("ArmUsada8Row", {0xE7800010});
    listed("ArmUdfRow", {0xE7F000F0});
    plain("ArmBlockTransferRows", 0xE8000000, {20, 23, 24});
    plain("ArmSrsRows", 0xF84D0500, {23, 24});
    plain("ArmRfeRows", 0xF8100A00, {23, 24});
    listed("ArmBRow", {0xEA000000});
    listed("ArmBlRow", {0xEB000000});
    listed("ArmBlxImmRow", {0xFA000000});
    plain("ArmXscaleTransferRows", 0xEC400000, {20}, 7);
    plain("ArmVfpLoadStoreRows", 0xEC400A00, {0, 8, 20, 21, 23, 24});
    plain("ArmCoprocessorTransferRows", 0xEC400E00, {20});
    plain("ArmCoprocessorLoadStoreRows", 0xED000E00, {20, 22});
    plain("ArmXscaleMultiplyRows", 0xEE200010, {16, 17, 18, 19}, 7);
    // Here r is the row index and hides the vector of the same name. Rows 0-1 use opc1 = 1 with
    // opc2 0 or 4, rows 2-7 use opc1 = 2 with opc2 0 to 5, and later rows use opc1 = 0 counting
    // opc2 from 0. Row 3 becomes 0xEE400620.
    computed("ArmCp6Rows", [](size_t r) {
        uint32_t opc1, opc2;
        if (r < 2) {
            opc1 = 1;
            opc2 = static_cast<uint32_t>(r) << 2;
        } else if (r < 8) {
            opc1 = 2;
            opc2 = static_cast<uint32_t>(r) - 2;
        } else {
            opc1 = 0;
            opc2 = static_cast<uint32_t>(r) - 8;
        }
        return 0xEE000600u | opc1 << 21 | opc2 << 5;
    }, 20);
    plain("ArmHalfTransferRows", 0xEE000910, {20});
    plain("ArmVselRows", 0xFE000A00, {8, 20, 21});
    plain("ArmMaxMinRows", 0xFE800A00, {8, 6});
    // The row number is the packed opcode v with 18 and 19 left out, so rows from 18 on are
    // shifted by two. Bit 0 of v goes to bit 8, bit 1 to bit 6, bits 2-3 to bits 20-21 and the
    // rest to bit 23. Row 18 gives v = 20 and 0xEE900A00.
    computed("ArmVfpThreeOperandRows", [](size_t row) {
        uint32_t v = static_cast<uint32_t>(row < 18 ? row : row + 2);
        return 0xEE000A00u | (v & 1) << 8 | ((v >> 1) & 1) << 6 | ((v >> 2) & 3) << 20 |
               (v >> 4) << 23;
    });
    plain("ArmVfpV8Rows", 0xFEB80A40, {8, 7, 16, 17, 18});
    plain("ArmVfpTwoOperandRows", 0xEEB00A40, {8, 7, 16, 17, 18, 19});
    plain("ArmVfpSingleTransferRows", 0xEE000A10, {20});
    listed("ArmFmstatRow", {0xEEF1FA10});
    plain("ArmVfpSystemTransferRows", 0xEEE10A10, {20});
    plain("ArmVfpDoubleHalfRows", 0xEE000B10, {20, 21});
    plain("ArmScalarMoveRows", 0xEE000B30, {20, 22, 23});
    plain("ArmVdupRows", 0xEE800B10, {5, 22});
    plain("ArmCoprocessorOpRows", 0xEE000E00, {4, 20});
    listed("ArmSwiRow", {0xEF000000});
    return r;
}

TEST_F(DisarmTest, EveryRowHasAnExampleThatDecodesToIt)
{
    std::set<std::string> covered;
    for (const Recipe &recipe : Recipes()) {
        const ArmMnemonicTable *table = FindTable(recipe.table);
        ASSERT_NE(table, nullptr) << recipe.table;
        EXPECT_TRUE(covered.insert(recipe.table).second) << "two recipes for " << recipe.table;
        SelectModel(recipe.model);
        for (size_t i = 0; i < table->count; i++) {
            const ArmMnemonicRow &row = table->rows[i];
            if (IsUndefinedRow(row))
                continue;
            // A recipe with its own function uses that; an empty std::function tests false and
            // leaves the word to Deposit.
            uint32_t word = recipe.word_for ? recipe.word_for(i) : Deposit(recipe.base, recipe.index_bits, i);
            ArmDecodedRow decoded = DecodeArmInstruction(word);
            // Row addresses are compared, not texts, so two rows with the same template are still
            // told apart.
            EXPECT_EQ(decoded.row, &row) << recipe.table << "[" << i << "] " << row.templ << std::hex
                                         << " from 0x" << word << " decoded as "
                                         << (decoded.row ? decoded.row->templ : "(none)");
        }
    }
    SelectModel(-1);
    // The other direction: a table without a recipe is reported by name, so adding a table calls
    // for adding a recipe.
    size_t count = 0;
    const ArmMnemonicTable *tables = ArmMnemonicTables(&count);
    for (size_t t = 0; t < count; t++)
        EXPECT_TRUE(covered.count(tables[t].name)) << "no examples for " << tables[t].name;
}

// Table slots marked undefined really decode as undefined; in the VFP
// space they fall back to the generic coprocessor rows instead.
TEST_F(DisarmTest, UndefinedSlotsOfTheTables)
{
    // Several words follow from the recipes above. CPS slot 1 is base 0xF1000000 with bit 18 set,
    // and VDUP slot 3 is 0xEE800B10 with bits 5 and 22 set, giving 0xEEC00B30.
    const struct {
        uint32_t word;
        uint32_t id;
        const char *what;
    } cases[] = {
        {0xF1040000, ARM_ID_UNDEFINED, "CPS slot 1"},
        {0xE1A00C90, ARM_ID_UNDEFINED, "store-release of a doubleword"},
        {0xE02000D0, ARM_ID_UNDEFINED, "unprivileged LDRD"},
        {0xE10001B0, ARM_ID_UNDEFINED, "register-offset STRH with bits 11-8 set"},
        {0xF57FF070, ARM_ID_UNDEFINED, "barrier slot 3"},
        {0xE6100FB0, ARM_ID_UNDEFINED, "parallel add/subtract with op2 = 5"},
        {0xE6400F10, ARM_ID_UNDEFINED, "parallel add/subtract with op1 = 4"},
        {0xE69F0070, ARM_ID_UNDEFINED, "extend with op1 = 1"},
        {0xE6D10070, ARM_ID_UNDEFINED, "extend-and-add with op1 = 5"},
        {0xE740F010, ARM_ID_UNDEFINED, "long dual multiply with Ra = 15"},
        {0xE7200010, ARM_ID_UNDEFINED, "signed multiply with op1 = 2"},
        {0xE750F050, ARM_ID_UNDEFINED, "SMMUL with op2 = 2"},
        {0xF8000000, ARM_ID_UNDEFINED, "unconditional block transfer"},
        {0xEDA00A00, ARM_ID_STC, "VFP P = U = W = 1"},
        {0xFEB80AC0, ARM_ID_CDP, "unconditional VRINTA slot 2"},
        {0xEE800A40, ARM_ID_CDP, "VFP three-operand v = 18"},
        {0xEEB90AC0, ARM_ID_CDP, "VFP two-operand u = 38"},
        {0xEEC00B30, ARM_ID_MCR, "VDUP slot 3"},
        {0xEE200A10, ARM_ID_MCR, "VFP transfer with opc1 = 1"},
    };
    for (const auto &c : cases) {
        ArmDecodedRow decoded = DecodeArmInstruction(c.word);
        EXPECT_EQ(decoded.id, c.id) << c.what << std::hex << " 0x" << c.word << " " << decoded.mnemonic;
    }
}

} // namespace
