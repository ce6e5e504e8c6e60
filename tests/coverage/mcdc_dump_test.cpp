// MC/DC section records and dump files over a small fake target memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "coverage/mcdc_dump.h"
#include "coverage/mcdc_files.h"
#include "coverage/mcdc_fixture.h"
#include "coverage/mcdc_reader.h"
#include "sim/simstate.h"

namespace {

// Replaces the simulator's memory-read hook with a map of single bytes, dumps recorded sections
// from it into files beside a scratch executable path, and compares the file contents and captured
// messages. A test records sections with mcdc_save_sec_info, calls McdcDumpSections and then reads
// exe_ plus the section name. The byte map, the read counter, the hook and the section records
// outlive a test, so the fixture resets them each time. One test goes on into McdcReport to see
// how the dumps are used.
std::map<uint32_t, uint8_t> memory;
int32_t reads_outside_depth = 0;

// Returns 1 with the byte in unit->value, or 0 for an address missing from the map. Sizes other
// than 1 fail too, so a dump only succeeds here if it reads byte by byte.
int32_t ReadFake(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    // Counted rather than asserted, so that a test can check after the dump that no read happened
    // at depth 0.
    if (DebuggerAccessDepth == 0)
        ++reads_outside_depth;
    auto found = memory.find(address);
    if (found == memory.end() || unit->size != 1)
        return 0;
    unit->value = found->second;
    return 1;
}

class McdcDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = sim_state.target.read_unit32;
        sim_state.target.read_unit32 = ReadFake;
        memory.clear();
        reads_outside_depth = 0;
        McdcResetSections();
        // Only these bytes are readable: A0 to A7 from 0x1000 and 10 to 17 from 0x2000. A read at
        // 0x1008 or 0x2008 fails.
        for (uint32_t i = 0; i < 8; ++i) {
            memory[0x1000 + i] = static_cast<uint8_t>(0xA0 + i);
            memory[0x2000 + i] = static_cast<uint8_t>(0x10 + i);
        }
        exe_ = dir_.path + "/prog";
    }
    void TearDown() override
    {
        sim_state.target.read_unit32 = saved_;
        McdcResetSections();
    }

    std::string Contents(const char *section) const { return ReadFile(exe_ + section); }
    static std::string ReadFile(const std::string &path)
    {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            return "<none>";
        std::string text;
        // c is an int so that a 0xFF byte is not taken for EOF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(f);
        return text;
    }

    SimMemUnitFn32 saved_ = nullptr;
    ScratchDir dir_;
    std::string exe_;
};

TEST_F(McdcDump, BothFilesBesideTheExecutableWhenEitherSectionIsRecorded)
{
    McdcDumpSections(exe_.c_str());
    EXPECT_EQ(Contents(".qvdcz"), "<none>");
    EXPECT_EQ(Contents(".qvmcdcz"), "<none>");

    // A size of 0 is not enough by itself.
    mcdc_save_sec_info(".qvdcz", 0x2000, 0);
    McdcDumpSections(exe_.c_str());
    EXPECT_EQ(Contents(".qvdcz"), "<none>");

    // 0x1008 is unreadable, so the bytes A0 to A3 below can only come from the second record.
    mcdc_save_sec_info(".qvmcdcz", 0x1008, 4);
    mcdc_save_sec_info(".qvmcdcz", 0x1000, 4);  // the later record holds
    McdcDumpSections(exe_.c_str());
    EXPECT_EQ(Contents(".qvmcdcz"), "\xA0\xA1\xA2\xA3");
    // With the other section recorded at a nonzero size, the size 0 record now yields an empty
    // file.
    EXPECT_EQ(Contents(".qvdcz"), "");
    EXPECT_EQ(DebuggerAccessDepth, 0);
    EXPECT_EQ(reads_outside_depth, 0);

    // A second run overwrites both.
    mcdc_save_sec_info(".qvdcz", 0x2000, 8);
    // Changing one byte shows that the second dump reads memory again.
    memory[0x1000] = 0x55;
    McdcDumpSections(exe_.c_str());
    EXPECT_EQ(Contents(".qvmcdcz"), "\x55\xA1\xA2\xA3");
    EXPECT_EQ(Contents(".qvdcz"), "\x10\x11\x12\x13\x14\x15\x16\x17");
}

TEST_F(McdcDump, AFailedReadRemovesTheStaleFileAndTheOtherSectionIsStillDumped)
{
    const std::string stale = dir_.Write("prog.qvdcz", {1, 2, 3, 4});
    mcdc_save_sec_info(".qvdcz", 0x2006, 4);  // runs past the readable bytes
    mcdc_save_sec_info(".qvmcdcz", 0x1000, 2);
    MessageCapture messages;
    McdcDumpSections(exe_.c_str());
    EXPECT_EQ(messages.all(), (std::vector<std::pair<uint32_t, std::string>>{
                                  {GEN_MSG_ERROR, "error reading from .qvdcz in memory"}}));
    // Bytes at 0x2006 and 0x2007 read well before 0x2008 fails, yet no partial file may stay.
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(Contents(".qvmcdcz"), "\xA0\xA1");
    EXPECT_EQ(DebuggerAccessDepth, 0);
}

// The report that follows a failed read must not take last run's counters
// for this run's: the stale file is gone, so its size check drops it.
TEST_F(McdcDump, ReportAfterAFailedReadLeavesTheDecisionsOfThatSectionUncovered)
{
    McdcExecutable exe;
    // Four words make one range, start line and column then end line and column: decision 1, its
    // two conditions, decision 2, its one condition.
    exe.positions = {12, 9, 12, 20, 12, 9, 12, 10, 12, 15, 12, 20, 20, 5, 20, 12, 20, 5, 20, 12};
    exe.codes = std::string("A(X)(X)\nt.c\nX\nt.c\n") + '\0';
    dir_.Write("prog", exe.Build());
    dir_.Write("prog.qvdcz", exe.Words({3}));  // an earlier run's counters
    // The four bytes form the little-endian word 0x0000000B, which is paths 0, 1 and 3 of the
    // first decision.
    memory[0x1000] = 0x0B;
    memory[0x1001] = memory[0x1002] = memory[0x1003] = 0;
    mcdc_save_sec_info(".qvmcdcz", 0x1000, 4);
    mcdc_save_sec_info(".qvdcz", 0x3000, 4);
    MessageCapture messages;
    McdcDumpSections(exe_.c_str());
    McdcTable table;
    McdcReport(table, {exe_ + ".qvmcdcz"}, {exe_ + ".qvdcz"}, exe_.c_str(), true);
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{
                  "error reading from .qvdcz in memory",
                  ".qvdcz section dump file (" + exe_ + ".qvdcz) has size -1, which does not "
                  "match the size 4 of the section in the ELF file (" + exe_ + ")"}));
    // The stale word 3 would have marked both rows YES.
    EXPECT_EQ(RowsText(table.files["t.c"].lines[20][0]),
              (std::vector<std::string>{"T T NO", "F F NO"}));
    EXPECT_EQ(FlagsText(table.files["t.c"].lines[12][0]), "TF TF ");
}

TEST_F(McdcDump, FileAndNameErrorsAreReported)
{
    MessageCapture messages;
    mcdc_save_sec_info(".qvcovfz", 0x1000, 4);
    const std::string nowhere = dir_.path + "/no/such/dir/prog";
    // Called directly with an address and size, so no section record is needed to reach the
    // failing open.
    McdcDumpSection(nowhere.c_str(), ".qvdcz", 0x1000, 4);
    EXPECT_EQ(messages.all(),
              (std::vector<std::pair<uint32_t, std::string>>{
                  {GEN_MSG_ERROR, "unrecognized section .qvcovfz passed to mcdc_save_sec_info"},
                  {GEN_MSG_ERROR, "opening " + nowhere + ".qvdcz for writing: " + strerror(ENOENT)},
              }));
    // Nothing recorded by the unrecognized name.
    McdcDumpSections(exe_.c_str());
    EXPECT_EQ(Contents(".qvdcz"), "<none>");
}

} // namespace
