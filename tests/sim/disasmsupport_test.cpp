// The disassembler's read helpers, offset text and product halves.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/disasmsupport.h"
#include "sim/capture_link.h"
#include "sim/hwbreak.h"
#include "sim/sim_fixture.h"
#include "sim/simobject.h"

namespace {

// Guest memory as the fake read sees it: an address missing from the map counts as unmapped and
// makes the read fail. SetUp refills it with 0x10 to 0x17 at 0x100 to 0x107.
std::map<uint32_t, uint8_t> memory;
// The access globals as they stood during the latest fake read. They have to be captured there,
// because the helpers put the globals back before a test can look.
uint32_t seen_filter, seen_reason;
int reads;

// Counts the attempt before looking anything up, so failed reads are in the total too. One missing
// byte returns 0 with the unit's value untouched and no breakpoint check made.
int32_t FakeRead(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    seen_filter = access_kind_filter;
    seen_reason = access_reason;
    ++reads;
    uint64_t v = 0;
    for (uint32_t i = 0; i < unit->size; ++i) {
        auto it = memory.find(address + i);
        if (it == memory.end())
            return 0;
        // The lowest address gives the lowest byte: 0x12 at 0x102 and 0x13 at 0x103 make the
        // halfword 0x1312.
        v |= (uint64_t)it->second << (8 * i);
    }
    unit->value = v;
    // The memory path checks hardware breakpoints as the real one does.
    CheckHardwareBreak(address, HWBP_READ, unit->size);
    return 1;
}

class DisasmSupportTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        // The whole table is kept before one entry is replaced, and TearDown puts it back;
        // otherwise later tests in the process would read through the fake.
        saved = sim_target_ops;
        sim_target_ops.ReadMemoryUnit32 = FakeRead;
        memory.clear();
        for (uint32_t i = 0; i < 8; ++i)
            memory[0x100 + i] = (uint8_t)(0x10 + i);
        access_kind_filter = 3;
        access_reason = 0;
        reads = 0;
    }
    void TearDown() override
    {
        RemoveAllHardwareBreaks();
        sim_target_ops = saved;
        access_kind_filter = 3;
        SimStateTest::TearDown();
    }
    SimTargetOps saved;
};

TEST_F(DisasmSupportTest, ReadsAreMadeAsTheDisassemblersAndRestoreTheFilter)
{
    uint8_t b = 0;
    uint16_t h = 0;
    uint32_t w = 0;
    EXPECT_EQ(ReadByteForDisasm(0x101, &b), 1);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(seen_filter, 4u);
    EXPECT_EQ(seen_reason, 3u);
    EXPECT_EQ(ReadHalfwordForDisasm(0x102, &h), 1);
    EXPECT_EQ(h, 0x1312);
    EXPECT_EQ(ReadWordForDisasm(0x104, &w), 1);
    EXPECT_EQ(w, 0x17161514u);
    EXPECT_EQ(access_kind_filter, 3u);
    EXPECT_EQ(access_reason, 0u);
    EXPECT_EQ(sim_state.exception_status, 0);
}

TEST_F(DisasmSupportTest, AFailedReadIsASegmentationViolation)
{
    // Reported to a debugger, so that the report does not count towards
    // the standalone error limit of the test process.
    CaptureLinkScope link;
    uint8_t b = 0x55;
    EXPECT_EQ(ReadByteForDisasm(0x900, &b), 0);
    // A failed byte read leaves the caller's variable alone, unlike the word read below, which
    // overwrites its 1 with 0.
    EXPECT_EQ(b, 0x55);
    EXPECT_EQ(sim_state.exception_status, 11);
    // Cleared so that the 11 expected below can only come from the word read.
    sim_state.exception_status = 0;
    uint32_t w = 1;
    EXPECT_EQ(ReadWordForDisasm(0x900, &w), 1);   // always 1; the word is 0
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(sim_state.exception_status, 11);
    EXPECT_NE(link.link.messages.find("sim:: Segmentation violation."), std::string::npos);
    EXPECT_EQ(access_kind_filter, 3u);
}

TEST_F(DisasmSupportTest, AByteRunChecksOnlyItsFirstByteForBreakpoints)
{
    // Disassembler reads are reads under the execute filter: they meet
    // breakpoints that watch both.
    uint32_t id = 0;
    SetHardwareBreak(SIM_PROCESS_ID, HWBP_READ | HWBP_EXECUTE, 0x103, 1, 0, 0, &id);
    sim_process.status = StatRunning;
    uint8_t bytes[4] = {};
    // The run starts before the breakpoint: its bytes do not fire it.
    EXPECT_EQ(ReadBytesForDisasm(0x100, 4, 1, 0, bytes), 1);
    EXPECT_EQ(bytes[3], 0x13);
    EXPECT_EQ(sim_process.status, StatRunning);
    // Starting on it does.
    EXPECT_EQ(ReadBytesForDisasm(0x103, 2, 1, 0, bytes), 1);
    EXPECT_EQ(sim_process.status, StatHardBreak);
    EXPECT_EQ(access_kind_filter, 3u);
    // A failed byte ends the run.
    CaptureLinkScope link;
    EXPECT_EQ(ReadBytesForDisasm(0x106, 4, 1, 0, bytes), 0);
    // The last run reads 0x106 and 0x107, then fails at 0x108, which still counts: three attempts,
    // and none for 0x109.
    EXPECT_EQ(reads, 4 + 2 + 3);
}

TEST(DisasmSupport, OffsetText)
{
    // Magnitudes up to 9 print in decimal, larger ones in hex after the sign. INT64_MIN is the
    // edge case, as its magnitude does not fit in int64_t.
    const struct {
        int64_t value;
        const char *text;
    } cases[] = {{0, "0"},       {9, "9"},   {-9, "-9"}, {10, "0xa"},
                 {-10, "-0xa"},  {0x1234, "0x1234"},
                 {INT64_MIN, "-0x8000000000000000"}};
    for (const auto &c : cases)
        EXPECT_STREQ(DisasmFormatOffset(c.value), c.text) << c.value;
}

TEST(DisasmSupport, HighHalvesOfProducts)
{
    EXPECT_EQ(UMulHigh32(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFEu);
    EXPECT_EQ(SMulHigh32(-1, -1), 0);
    // The product is -2^32, whose upper 32 bits are all ones, hence -1.
    EXPECT_EQ(SMulHigh32(INT32_MIN, 2), -1);
    // A fixed seed with wrapping unsigned arithmetic gives the same 2000 pairs on each run,
    // checked against the full 64-bit product.
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t a = seed;
        seed = seed * 1103515245u + 12345u;
        const uint32_t b = seed;
        ASSERT_EQ(UMulHigh32(a, b), (uint32_t)(((uint64_t)a * b) >> 32)) << a << " " << b;
    }
    EXPECT_EQ(DisasmSymbolLookup(), 0);
    EXPECT_STREQ(EmptyNameLookup(3), "");
    EXPECT_EQ(SimStubReturnZero(1, 2), 0);
}

}  // namespace
