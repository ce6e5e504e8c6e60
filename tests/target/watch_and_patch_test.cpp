// Hardware breakpoints and the decode cache behind the real memory entries:
// the program's accesses fire watchpoints, the debugger's do not, and any
// write that reaches memory makes decoded instructions there stale.
#include <gtest/gtest.h>

#include <cstring>

#include "memory_fixture.h"
#include "sim/decodecache.h"
#include "sim/hwbreak.h"
#include "sim/loaderops.h"
#include "sim/simblock.h"

namespace {

class WatchAndPatchTest : public MemoryFixture {
protected:
    void SetUp() override
    {
        MemoryFixture::SetUp();
        sim_process.status = StatRunning;
        fill_page(0x1000, 0);
    }
    void TearDown() override
    {
        RemoveAllHardwareBreaks();
        JitDisasmCacheOff();
        MemoryFixture::TearDown();
    }

    static int32_t Write(uint32_t address, uint64_t value, uint8_t size)
    {
        MemAccessUnit u = {value, size};
        return SimWriteMemory(SIM_PROCESS_ID, address, &u);
    }
    static int32_t Read(uint32_t address, uint8_t size)
    {
        MemAccessUnit u = {0, size};
        return SimReadMemory(SIM_PROCESS_ID, address, &u);
    }
};

TEST_F(WatchAndPatchTest, TheProgramsAccessesFireWatchpointsTheDebuggersDoNot)
{
    uint32_t id = 0;
    ASSERT_EQ(SetHardwareBreak(SIM_PROCESS_ID, HWBP_WRITE, 0x1000, 4, 0, 0, &id), 1);

    EXPECT_EQ(Read(0x1000, 4), 1);
    EXPECT_EQ(sim_process.status, StatRunning);

    EXPECT_EQ(Write(0x1002, 0xBEEF, 2), 1);
    EXPECT_EQ(sim_process.status, StatHardBreak);
    EXPECT_EQ(sim_state.hwbreak_id, id);
    EXPECT_EQ(sim_state.hwbreak_access, HWBP_WRITE);

    // The debugger link raises the access depth around its block requests.
    sim_process.status = StatRunning;
    const TCS_ID thread = {SIM_PROCESS_ID, 9, 0, 0};
    const uint32_t value = 0x12345678;
    DebuggerAccessDepth = 1;
    EXPECT_EQ(WriteBlock(thread, 0, 0x1000, 1, 4, &value), 1);
    DebuggerAccessDepth = 0;
    EXPECT_EQ(sim_process.status, StatRunning);

    EXPECT_EQ(RemoveHardwareBreak(SIM_PROCESS_ID, id), 1);
    EXPECT_EQ(Write(0x1000, 1, 4), 1);
    EXPECT_EQ(sim_process.status, StatRunning);
}

// A decoder that reads its "instruction" through the memory entry.
struct Record {
    uint32_t word;
    uint32_t serial;
    uint32_t pad[9];
    int32_t length;
};
Record scratch;
uint32_t decodes;

int32_t DecodeFromMemory(uint32_t pc, void *)
{
    MemAccessUnit u = {0, 4};
    ++DebuggerAccessDepth;
    const int32_t ok = SimReadMemory(SIM_PROCESS_ID, pc, &u);
    --DebuggerAccessDepth;
    if (ok != 1)
        return -100;
    scratch = Record{(uint32_t)u.value, ++decodes, {}, 4};
    return 4;
}

void Geometry(DecodeCacheGeometry *g)
{
    *g = {2, 1, (int32_t)sizeof(Record), 1024, &scratch, &scratch.length};
}

TEST_F(WatchAndPatchTest, DebuggerAndProgramWritesReachTheDecodeCache)
{
    decodes = 0;
    working_byte_order = 0;   // as ARM code is
    sim_state.target.decode32 = DecodeFromMemory;
    sim_state.target.setup_decode_cache = Geometry;
    sim_state.opts.decode_cache_on = true;
    sim_loader.decode_cache_base = 0x1000;
    JitDisasmCacheReset();

    ASSERT_EQ(Write(0x1010, 0xE3A00001, 4), 1);
    JitDisasmFetch(0x1010, JIT_MODE_ARM, nullptr, 0);
    JitDisasmFetch(0x1010, JIT_MODE_ARM, nullptr, 0);
    EXPECT_EQ(decodes, 1u);

    // A debugger patch of the second halfword.
    const TCS_ID thread = {SIM_PROCESS_ID, 9, 0, 0};
    const uint16_t high = 0xE3E0;
    ASSERT_EQ(WriteBlock(thread, 0, 0x1012, 1, 2, &high), 1);
    JitDisasmFetch(0x1010, JIT_MODE_ARM, nullptr, 0);
    EXPECT_EQ(scratch.word, 0xE3E00001u);
    EXPECT_EQ(decodes, 2u);

    // A program byte store at the odd address inside it.
    ASSERT_EQ(Write(0x1011, 0x01, 1), 1);
    JitDisasmFetch(0x1010, JIT_MODE_ARM, nullptr, 0);
    EXPECT_EQ(scratch.word, 0xE3E00101u);
    EXPECT_EQ(decodes, 3u);

    // A write next to it leaves it cached.
    ASSERT_EQ(Write(0x1014, 0, 4), 1);
    JitDisasmFetch(0x1010, JIT_MODE_ARM, nullptr, 0);
    EXPECT_EQ(decodes, 3u);
    sim_loader.decode_cache_base = ~0ull;
}

}  // namespace
