// The decoder entry: word fetch, Thumb hand-off, NEON words, undefined words,
// table-mode text and the mnemonic column.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/gen_switch.h"
#include "disasm/arm_ids.h"
#include "disasm/disarm.h"
#include "disarm_fixture.h"
#include "sim/simstate.h"

namespace {

using disarm_test::Decode;
using disarm_test::DisarmTest;
using disarm_test::Text;

// Drives the decoder from its entry point and checks both the record it fills and the text it
// writes. The fixture replaces the target's read hook with a small map of words, so a test can
// decide which addresses are readable and count the fetches. Other tests skip the fetch and decode
// or print a given word, building the expected text by padding the mnemonic to the column width,
// 15 or 10 characters depending on the processor model. Hooks, model and switches are global
// state, so they must be set before the decode that depends on them.
std::string Pad(const std::string &s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A tiny instruction memory behind the target interface.
std::map<uint32_t, uint32_t> memory_words;
int read_calls = 0;
// The access depth seen inside the latest fetch; it means something only after a fetch has taken
// place.
int32_t last_depth = 0;

// Returns 1 with the word in the unit, or 0 for a foreign process id, an address not in the map or
// a size other than 4. Lookup is by exact address, so 0x8002 misses a word stored at 0x8000. The
// counter goes up before these checks, so failed fetches count too.
int32_t ReadFromTestMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    read_calls++;
    last_depth = DebuggerAccessDepth;
    auto it = memory_words.find(address);
    if (pid != SIM_PROCESS_ID || it == memory_words.end() || unit->size != 4)
        return 0;
    unit->value = it->second;
    return 1;
}

int thumb_calls = 0;
// Returns 2, a length the ARM path does not give, so the caller can tell which decoder produced
// the result.
int32_t FakeThumbDecoder(uint32_t, int32_t, char *, uint32_t)
{
    thumb_calls++;
    return 2;
}

bool InThumbState(void)
{
    return true;
}

// Puts the map-backed reader in place for the length of one test. The hook belongs to the global
// simulator state and would otherwise stay installed for later tests.
class DecoderEntryTest : public DisarmTest {
protected:
    void SetUp() override
    {
        DisarmTest::SetUp();
        // The old hook has to be saved before the next line overwrites it, or TearDown would put
        // the fake back.
        saved_read_ = sim_state.target.read_unit32;
        sim_state.target.read_unit32 = ReadFromTestMemory;
        memory_words.clear();
        read_calls = 0;
        thumb_calls = 0;
    }
    void TearDown() override
    {
        sim_state.target.read_unit32 = saved_read_;
        DisarmTest::TearDown();
    }
    SimMemUnitFn32 saved_read_ = nullptr;
};

TEST_F(DecoderEntryTest, ReadsTheWordThroughTheTargetInterface)
{
    memory_words[0x8000] = 0xE12FFF1E;
    // Starting from 0 lets the checks below show that the depth is raised to 1 for the fetch and
    // lowered again afterwards.
    DebuggerAccessDepth = 0;
    // The word passed in is a MOV R0, R0 while memory holds a BX, so the id reveals which of the
    // two was decoded.
    EXPECT_EQ(DecodeInstruction(0x8000, 0, nullptr, 0xE1A00000), 4);
    EXPECT_EQ(ArmCurrentInstruction.id, ARM_ID_BX) << "the word argument is not used";
    EXPECT_EQ(ArmCurrentInstruction.address, 0x8000u);
    EXPECT_EQ(ArmCurrentInstruction.length, 4);
    EXPECT_EQ(DisasmInstructionSize, 4);
    EXPECT_EQ(read_calls, 1);
    EXPECT_EQ(last_depth, 1) << "the fetch is a debugger-kind access";
    EXPECT_EQ(DebuggerAccessDepth, 0);
}

TEST_F(DecoderEntryTest, UnreadableWordLeavesTheRecordAlone)
{
    memory_words[0x8000] = 0xE12FFF1E;
    // A successful decode first gives the record known contents, which the failed one must then
    // leave in place.
    ASSERT_EQ(DecodeInstruction(0x8000, 0, nullptr, 0), 4);
    char text[DISASM_TEXT_CAPACITY] = "untouched";
    EXPECT_EQ(DecodeInstruction(0x9000, 1, text, 0), DISASM_READ_FAILED);
    EXPECT_EQ(ArmCurrentInstruction.id, ARM_ID_BX);
    EXPECT_EQ(ArmCurrentInstruction.address, 0x8000u);
    EXPECT_STREQ(text, "untouched");

    // With no reader installed, even an address present in the map fails.
    sim_state.target.read_unit32 = nullptr;
    EXPECT_EQ(DecodeInstruction(0x8000, 0, nullptr, 0), DISASM_READ_FAILED);
}

TEST_F(DecoderEntryTest, ThumbStateGoesToTheThumbDecoderWithoutAWordFetch)
{
    disasm_core.is_thumb_state = InThumbState;
    disasm_core.decode_thumb = nullptr;
    EXPECT_EQ(DecodeInstruction(0x8000, 0, nullptr, 0), DISASM_READ_FAILED)
        << "no Thumb decoder installed";
    disasm_core.decode_thumb = FakeThumbDecoder;
    EXPECT_EQ(DecodeInstruction(0x8000, 0, nullptr, 0), 2);
    EXPECT_EQ(thumb_calls, 1);
    // Covers both calls above: neither the failing one nor the successful one touched memory.
    EXPECT_EQ(read_calls, 0);
}

TEST_F(DisarmTest, MnemonicColumnWidthFollowsTheProcessorModel)
{
    for (int32_t model : {2, 3, 4, 5, 6, 7, 10, 11, 19, 24, 25, 26, 31, 49}) {
        SelectModel(model);
        EXPECT_EQ(ArmMnemonicWidth(), 10) << model;
    }
    for (int32_t model : {-1, 0, 1, 8, 9, 12, 20, 37, 50, 76}) {
        SelectModel(model);
        EXPECT_EQ(ArmMnemonicWidth(), 15) << model;
    }
}

TEST_F(DisarmTest, UndefinedWordPrintsAsDataWord)
{
    DisasmInstructionSize = 2; // as after a 16-bit Thumb instruction
    EXPECT_EQ(Text(0xE1501000), Pad(".word", 15) + "0xe1501000");
    EXPECT_EQ(DisasmInstructionSize, 4);
    EXPECT_EQ(ArmCurrentInstruction.id, ARM_ID_UNDEFINED);
    EXPECT_EQ(ArmCurrentInstruction.format, 100u);
    EXPECT_STREQ(ArmCurrentInstruction.mnemonic, "???");
    EXPECT_EQ(ArmCurrentInstruction.length, 4);
    // Model 2 has the 10-character column. The word is printed without leading zeros, so
    // 0x06000010 comes out with seven digits.
    SelectModel(2);
    EXPECT_EQ(Text(0x06000010), Pad(".word", 10) + "0x6000010");
}

TEST_F(DisarmTest, TableModeTextIsMnemonicAndWord)
{
    EXPECT_EQ(Text(0xE0811002), Pad("ADD", 15) + "0xe0811002");
    EXPECT_EQ(Text(0x10911002), Pad("ADDNES", 15) + "0x10911002");
    EXPECT_EQ(Text(0xE1A00000), Pad("MOV", 15) + "0xe1a00000");
    // PC-relative loads carry their target.
    EXPECT_EQ(Text(0xE59F0008, 0x8000), Pad("LDR", 15) + "0xe59f0008(0x8010)");
    EXPECT_EQ(Text(0xE51F0004, 0x8000), Pad("LDR", 15) + "0xe51f0004(0x8004)");
    // Here 0 + 8 - 8 gives address 0, which is printed as a bare "0" without the prefix.
    EXPECT_EQ(Text(0xE15F00B8, 0x0), Pad("LDRH", 15) + "0xe15f00b8(0)");
    EXPECT_EQ(Text(0xF55FF008, 0x8000), Pad("PLD", 15) + "0xf55ff008(0x8000)");
    // A non-PC base and a PC-relative coprocessor load get nothing.
    EXPECT_EQ(Text(0xE5910008), Pad("LDR", 15) + "0xe5910008");
    EXPECT_EQ(Text(0xED9F0A02), Pad("FLDS", 15) + "0xed9f0a02");
    // Mnemonics longer than the column run on.
    SelectModel(2);
    // The mnemonic has 13 characters against a column of 10, so the word follows with no space
    // between.
    EXPECT_EQ(Text(0xEEB21AE0), "VCVTT.F32.F16" "0xeeb21ae0");
}

TEST_F(DisarmTest, TextSwitchOffWritesTheMnemonicColumn)
{
    Text(0xE0811002); // registers the switch
    GSwitch *sw = GSwitch_Find("ArmUseInstructionTable");
    ASSERT_NE(sw, nullptr);
    GSwitch_Set(sw, 0, GSW_SOURCE_RUNTIME);
    std::string add = Text(0xE0811002);
    std::string nop = Text(0xE1A00000);
    std::string bad = Text(0xE129F101);
    // Switched back on before the checks, so the texts are captured first and compared afterwards.
    GSwitch_Set(sw, 1, GSW_SOURCE_RUNTIME);
    EXPECT_EQ(add.substr(0, 15), Pad("ADD", 15));
    EXPECT_EQ(add.find("0xe0811002"), std::string::npos);
    // With the switch off the text says NOP, while table mode prints MOV for the same word.
    EXPECT_EQ(nop, Pad("NOP", 15));
    EXPECT_EQ(bad, Pad("MSR", 15) + "Bad opcode");
}

TEST_F(DisarmTest, NeonWordsAreRecognisedButNotExecuted)
{
    const ArmDecodedInstruction &dp = Decode(0xF2000110);
    EXPECT_EQ(dp.id, ARM_ID_UNEXECUTED);
    // The top four bits are 15, but the record carries condition 14, "always".
    EXPECT_EQ(dp.cond, 14u);
    EXPECT_EQ(dp.format, 10u);
    EXPECT_EQ(dp.length, 4);
    EXPECT_STREQ(dp.mnemonic, "NEON dataop");
    EXPECT_EQ(Text(0xF3000110), Pad("NEON dataop", 15) + "0xf3000110");

    const struct {
        uint32_t word;
        // The amount the base moves by: a byte count, or the register number when regForm is 1. It
        // is 0 when there is no write-back, even though the first row transfers 8 bytes.
        int32_t op3;
        // Bits 3-0 decide: 15 means no write-back, 13 means advance by the transfer size, and
        // another value names the index register, as 2 does in the last row.
        uint32_t regForm;
        uint32_t writeback;
    } loads[] = {
        {0xF421070F, 0, 0, 0},  // VLD1 {D0}, [R1]: no write-back
        {0xF421070D, 8, 0, 1},  // VLD1 {D0}, [R1]!: one register, 8 bytes
        {0xF421020D, 32, 0, 1}, // four registers
        {0xF421060D, 24, 0, 1}, // three registers
        {0xF4210A0D, 16, 0, 1}, // two registers
        {0xF421030D, 32, 0, 1}, // VLD2 of four registers
        {0xF4210F0D, 0, 0, 1},  // reserved type
        {0xF4A1080D, 4, 0, 1},  // single 32-bit element
        {0xF4A1070D, 8, 0, 1},  // four 16-bit elements
        {0xF4A10C4D, 2, 0, 1},  // to all lanes: the size comes from bits 7-6
        {0xF4210702, 2, 1, 1},  // post-index by R2
    };
    for (const auto &c : loads) {
        const ArmDecodedInstruction &r = Decode(c.word);
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.word);
        EXPECT_EQ(r.id, ARM_ID_UNEXECUTED);
        EXPECT_EQ(r.format, 9u);
        EXPECT_STREQ(r.mnemonic, "NEON ld/st");
        EXPECT_EQ(r.op2, 1);
        EXPECT_EQ(r.op3, c.op3);
        EXPECT_EQ(r.regForm, c.regForm);
        EXPECT_EQ(r.writeback, c.writeback);
        EXPECT_EQ(r.preindex, 1u);
    }
    // The preload hints in the same space are decoded as themselves.
    EXPECT_EQ(Decode(0xF4D1F000).id, ARM_ID_PLI);
    EXPECT_EQ(Decode(0xF5D1F000).id, ARM_ID_PLD);
    // Words with another condition are not NEON.
    EXPECT_EQ(Decode(0xE2000110).id, ARM_ID_AND);
}

} // namespace
