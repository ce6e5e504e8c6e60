// The entry points the core calls while instrumentation is on: what reaches
// the ring and what reaches the "trace" command's log, with and without a
// capture and with the trace-enable switch off; the register history of
// verification mode; the command given hostile texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "arm/arm_regs.h"
#include "base/genalloc.h"
#include "base/genout.h"
#include "sim/run_ostrix.h"
#include "trace_fixture.h"

namespace {

// Each test works in a fresh directory of its own under /tmp. SetUp only composes the log's path;
// the file comes into being when OpenLog sends the "on" command, so a test that never calls
// OpenLog can check that no log appeared.
class EntryTest : public TraceStateTest {
protected:
    void SetUp() override
    {
        TraceStateTest::SetUp();
        // mkdtemp writes the final name over the six X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char dir[] = "/tmp/ostrix_trace_entry_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        log_ = dir_ + "/t.log";
    }
    void TearDown() override
    {
        TraceStateTest::TearDown();
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void OpenLog()
    {
        TraceCommand(("on " + log_).c_str());
        ASSERT_TRUE(SimTraceCapturing());
    }
    // Several tests read the log while it is still open, so they also rely on each line having
    // reached the file by the time the entry point returns.
    std::string Log() { return ReadWholeFile(log_); }

    std::string dir_;
    std::string log_;
};

// The value may have more bits than the size covers; the access cases use this to show that the
// entry points do the trimming.
MemAccessUnit Unit(uint64_t value, uint8_t size)
{
    return MemAccessUnit{value, size};
}

TEST_F(EntryTest, LogWithoutCaptureWritesLinesAndNoRecords)
{
    sim_trace.time_tag = &SimTraceTimeTag;
    // The ring is allocated although no session is started, so the zero counts below show that
    // records were held back, not that there was nowhere to put them.
    SimTraceInitBuffer();
    OpenLog();
    EXPECT_FALSE(SimTraceCaptureRunning());
    TraceExecutedInstruction(0x8000, "mov     r0, r1", 0, 0xE1A00001, 4, 1);
    const MemAccessUnit read = Unit(0x11223344, 4);
    TraceMemoryRead(0x9000, &read);
    TraceExecutedInstruction(0x8004, nullptr, 1, 0x4770, 2, 0);
    EXPECT_EQ(sim_trace.write_index, 0);
    EXPECT_EQ(sim_trace.valid_count, 0u);
    // The header comes before the first instruction. The number in front runs 0, 1 over the two
    // instructions and is not advanced by the memory read between them. A null disassembly leaves
    // its column blank but keeps the padding.
    EXPECT_EQ(Log(), std::string(12, ' ') + " ___PC___     ___Disassembly___    \n" +
                         "           0 8000 mov     r0, r1           \n"
                         "Memory Read: 9000 11223344\n"
                         "           1 8004                          \n");
    TraceCommand("off");
    EXPECT_FALSE(SimTraceCapturing());
}

// One access through the entry points: its log line (empty: none) and
// whether it reaches the ring.
struct AccessCase {
    const char *name;
    bool write;
    uint8_t size;
    uint64_t value;
    bool enabled;
    const char *line;
    bool recorded;
};

class AccessTest : public EntryTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, LineAndRecord)
{
    const AccessCase &c = GetParam();
    StartCapture();
    OpenLog();
    // The log and the capture are both on by now, so whatever goes missing below is due to this
    // switch alone.
    SimTraceSetDisabled(!c.enabled);
    const MemAccessUnit unit = Unit(c.value, c.size);
    if (c.write)
        TraceMemoryWrite(0x1234abcd, &unit);
    else
        TraceMemoryRead(0x1234abcd, &unit);
    // No instruction runs in this test, so the column header is not expected either: it is written
    // with the first instruction, not when the log opens.
    EXPECT_EQ(Log(), c.line);
    EXPECT_EQ(sim_trace.write_index, c.recorded ? 1 : 0);
}

// Values are cut to the access size and printed without leading zeros: 0x1ff as one byte gives ff,
// 0x12345 as two gives 2345. A size of 5 prints the address with no value, yet is still recorded.
// With tracing disabled neither direction reaches the ring, but a write keeps its log line while a
// read loses it.
INSTANTIATE_TEST_SUITE_P(
    Accesses, AccessTest,
    ::testing::Values(
        AccessCase{"Byte", false, 1, 0x1ff, true, "Memory Read: 1234abcd ff\n", true},
        AccessCase{"Half", true, 2, 0x12345, true, "Memory Write: 1234abcd 2345\n", true},
        AccessCase{"ThreeOfFour", false, 3, 0x00abcdef, true, "Memory Read: 1234abcd abcdef\n",
                   true},
        AccessCase{"Word", true, 4, 0x12345678, true, "Memory Write: 1234abcd 12345678\n", true},
        AccessCase{"Double", false, 8, 0x0123456789abcdefull, true,
                   "Memory Read: 1234abcd 123456789abcdef\n", true},
        AccessCase{"OddSize", true, 5, 0x55, true, "Memory Write: 1234abcd \n", true},
        AccessCase{"ReadWhileDisabled", false, 4, 1, false, "", false},
        AccessCase{"WriteWhileDisabled", true, 4, 0x12345678, false,
                   "Memory Write: 1234abcd 12345678\n", false}),
    [](const ::testing::TestParamInfo<AccessCase> &info) { return std::string(info.param.name); });

TEST_F(EntryTest, CaptureWithoutLogWritesRecordsOnly)
{
    StartCapture();
    TraceExecutedInstruction(0x8000, nullptr, 0, 0xE5901000, 4, 1);
    const MemAccessUnit read = Unit(7, 4);
    TraceMemoryRead(0x9000, &read);
    ASSERT_EQ(sim_trace.write_index, 2);
    EXPECT_EQ(sim_trace.ring[0].type, SIM_TRACE_INSTRUCTION);
    EXPECT_EQ(sim_trace.ring[0].inst.opcode, 0xE5901000u);
    EXPECT_EQ(sim_trace.ring[1].type, SIM_TRACE_DATA);
    EXPECT_EQ(sim_trace.ring[1].data.value, 7u);
    EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(EntryTest, LongerInstructionsCarryTheirUpperBytes)
{
    StartCapture();
    // The low four bytes go into the instruction record. The other 6 - 4 = 2 follow in a
    // continuation record, lowest first: AA, then BB.
    TraceExecutedInstruction(0x8000, nullptr, 1, 0x0000BBAA11223344ull, 6, 1);
    ASSERT_EQ(sim_trace.write_index, 2);
    EXPECT_EQ(sim_trace.ring[0].inst.opcode, 0x11223344u);
    EXPECT_EQ(sim_trace.ring[1].cont.count, 2u);
    EXPECT_EQ(sim_trace.ring[1].cont.bytes[0], 0xAA);
    EXPECT_EQ(sim_trace.ring[1].cont.bytes[1], 0xBB);
    // A size beyond what the word holds stops at its eight bytes.
    TraceExecutedInstruction(0x8008, nullptr, 1, ~0ull, 40, 1);
    EXPECT_EQ(sim_trace.write_index, 4);
    // Eight bytes less the four in the instruction record leave four, which fit one continuation
    // record, hence index 2 + 2 = 4.
    EXPECT_EQ(sim_trace.ring[3].cont.count, 4u);
}

TEST_F(EntryTest, ReopeningTheLogStartsItAfresh)
{
    OpenLog();
    TraceExecutedInstruction(0x8000, "nop", 0, 0, 4, 1);
    const std::string second = dir_ + "/second.log";
    // The upper-case command word must work as well, and the switch happens without an "off" in
    // between.
    TraceCommand(("ON " + second).c_str());
    TraceExecutedInstruction(0x8004, "nop", 0, 0, 4, 1);
    CloseTraceLog();
    // The header line is 12 + 35 = 47 characters, so the rest starts at its newline. The
    // instruction number is back at 0 for the new file.
    EXPECT_EQ(ReadWholeFile(second).substr(47), "\n           0 8004 nop                      \n");
    TraceExecutedInstruction(0x8008, "nop", 0, 0, 4, 1);  // closed: nothing
    const std::string first = Log();
    // Two newlines are the header and the 0x8000 line: neither the instruction logged to the
    // second file nor the one after closing came here.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2);
}

TEST_F(EntryTest, FailedOpenLeavesNoLogAndKeepsTheCaptureGate)
{
    StartCapture();
    OpenLog();
    // The directory does not exist, so the open fails; the log that was open before is gone as
    // well.
    TraceCommand(("on " + dir_ + "/missing/t.log").c_str());
    EXPECT_EQ(sim_trace.trace_log_open, 0);
    EXPECT_EQ(trace_log.file, nullptr);
    EXPECT_TRUE(SimTraceCapturing()) << "the capture still runs";
    // The gate is held open by the session or by the log. With the session ended it must close,
    // which shows that the failed open left no claim behind.
    SimTraceSetSessionActive(0);
    EXPECT_FALSE(SimTraceCapturing());
}

TEST_F(EntryTest, HostileCommandTexts)
{
    std::string long_name(5000, 'n');
    std::string control = dir_ + "/ctl\x01\x1b[2J\x7f.log";
    const std::string texts[] = {
        "",
        "   \t ",
        "on",
        "on   ",
        "\"on\"",
        "on \"",
        "off extra words",
        "on " + long_name,
        "on " + dir_ + "/" + long_name.substr(0, 300),
        "on \"" + control + "\"",
        std::string(10000, 'x'),
        "on \"\"",
        "on " + dir_,  // a directory
    };
    for (const std::string &text : texts) {
        TraceCommand(text.c_str());
        // Some of the texts may open a log; closing it gives each text the same starting state.
        CloseTraceLog();
    }
    TraceCommand(nullptr);
    EXPECT_EQ(sim_trace.trace_log_open, 0);
    EXPECT_FALSE(SimTraceCapturing());
}

TEST_F(EntryTest, VerificationModeKeepsTheValueInForcePerRecord)
{
    StartCapture();
    // Neither 0 nor 1, so the checks prove that the call writes its answer even when it refuses.
    uint32_t ok = 7;
    SimTraceSetVerificationMode(3, 1, &ok);
    EXPECT_EQ(ok, 0u) << "no session yet";
    sim_trace_hooks.session_exists = [](int32_t id) { return id == 3; };
    SimTraceSetVerificationMode(3, 1, &ok);
    EXPECT_EQ(ok, 1u);

    // r1 changes at records 0, 2 and 3; the others hold still.
    std::memset(ArmRegisterFile, 0, sizeof ArmRegisterFile);
    ArmWriteCpsr(0x13);  // Supervisor mode
    const uint32_t r1_values[] = {10, 10, 11, 12, 12};
    for (uint32_t n = 0; n < 5; n++) {
        ArmRegisterFile[1] = r1_values[n];
        TraceExecutedInstruction(0x8000 + 4 * n, nullptr, 0, 0, 4, 1);
    }
    uint32_t count_nums = 0, count_vals = 0;
    uint32_t *nums = nullptr, *vals = nullptr;
    // The answer is 1000 rows of 16 registers, starting at the record asked for: register r of row
    // k is vals[16 * k + r]. Both arrays belong to the caller, who frees them through
    // gen_free_hook.
    SimTraceRegisterHistory(1, &count_nums, &nums, &count_vals, &vals);
    ASSERT_EQ(count_nums, 16u);
    ASSERT_EQ(count_vals, 16u * 1000);
    EXPECT_EQ(nums[1], 1u);
    EXPECT_EQ(nums[15], 40u);
    // Starting at record 1 skips the first 10. Row 1 is record 2 with 11, row 2 is record 3 with
    // 12, and rows past the last record repeat the last value.
    const uint32_t expected_r1[] = {10, 11, 12, 12, 12};  // records 1 to 5, then held
    for (uint32_t k = 0; k < 5; k++)
        EXPECT_EQ(vals[16 * k + 1], expected_r1[k]) << k;
    EXPECT_EQ(vals[16 * 999 + 1], 12u);
    gen_free_hook(nums);
    gen_free_hook(vals);

    // Switching off empties the history; queries then answer nothing.
    SimTraceSetVerificationMode(3, 0, &ok);
    // nums and vals still hold the freed addresses here, so the null check below shows that the
    // query overwrites vals even when it has nothing to give.
    SimTraceRegisterHistory(0, &count_nums, &nums, &count_vals, &vals);
    EXPECT_EQ(count_nums, 0u);
    EXPECT_EQ(vals, nullptr);
}

TEST_F(EntryTest, WrapSwitchesVerificationModeOff)
{
    StartCapture(4);
    sim_trace_hooks.session_exists = [](int32_t) { return true; };
    sim_trace.session_id = 1;
    uint32_t ok = 0;
    SimTraceSetVerificationMode(1, 1, &ok);
    ASSERT_TRUE(SimTraceVerificationMode());
    // Four records fill the ring of four, and the last one takes the write index back to the
    // start; that wrap is what ends the mode.
    for (int n = 0; n < 4; n++)
        TraceExecutedInstruction(0x8000, nullptr, 0, 0, 4, 1);
    EXPECT_FALSE(SimTraceVerificationMode());
}

TEST_F(EntryTest, HistoryBelowTheFirstEntryIsZero)
{
    StartCapture();
    sim_trace_hooks.session_exists = [](int32_t) { return true; };
    // Records 0 and 1 are written before verification starts.
    TraceExecutedInstruction(0x8000, nullptr, 0, 0, 4, 1);
    TraceExecutedInstruction(0x8004, nullptr, 0, 0, 4, 1);
    uint32_t ok = 0;
    SimTraceSetVerificationMode(0, 1, &ok);
    std::memset(ArmRegisterFile, 0, sizeof ArmRegisterFile);
    ArmWriteCpsr(0x13);
    ArmRegisterFile[0] = 0x55;
    TraceExecutedInstruction(0x8008, nullptr, 0, 0, 4, 1);
    uint32_t count_nums = 0, count_vals = 0;
    uint32_t *nums = nullptr, *vals = nullptr;
    SimTraceRegisterHistory(0, &count_nums, &nums, &count_vals, &vals);
    ASSERT_EQ(count_nums, 16u);
    EXPECT_EQ(vals[0], 0u);
    EXPECT_EQ(vals[16], 0u);
    // Row 2 starts at 16 * 2 = 32 and is the first record with a history entry. Rows 0 and 1 must
    // read zero and not be filled backwards with 0x55.
    EXPECT_EQ(vals[32], 0x55u);
    gen_free_hook(nums);
    gen_free_hook(vals);
}

} // namespace
