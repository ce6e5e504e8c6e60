// The ARM target's block reads for the debugger: a page at a time from the
// page store while a unit read would do nothing but read the page, never
// where something else could answer or watch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm/arm_memory.h"
#include "arm/arm_target.h"
#include "sim/simblock.h"
#include "target/memory_fixture.h"

namespace {

constexpr uint32_t kStart = 0x20000;  // three pages of data, then none

// Leaves the unit untouched and returns 0. The test below needs only that alt_read is set.
int32_t NoAlternate(uint32_t, uint32_t, MemAccessUnit *)
{
    return 0;
}

class ArmPageReadTest : public MemoryFixture {
protected:
    void SetUp() override
    {
        MemoryFixture::SetUp();
        // The port is saved before the reset so that TearDown can put back what was there.
        saved_port_ = arm_memory_port;
        ResetArmMemoryPort();
        sim_state.target.read_unit32 = ArmTargetReadMemory;
        sim_state.target.read_bytes32 = ArmTargetReadBytes;
        for (uint32_t p = 0; p < 3; ++p) {
            uint8_t *data = GetOrAllocatePage(kStart + p * page());
            // i * 7 repeats every 256 bytes, so i >> 9 shifts the pattern every 512 and p * 31
            // sets the pages apart: offset 0 holds 0, 31 and 62 in the three pages, and offset 512
            // of the first holds 1. A copy from the wrong place then shows up.
            for (uint32_t i = 0; i < page(); ++i)
                data[i] = static_cast<uint8_t>(i * 7 + p * 31 + (i >> 9));
        }
        // At depth 0 ArmTargetReadBytes returns 0, so the page path would go untested.
        DebuggerAccessDepth = 1;
    }
    void TearDown() override
    {
        DebuggerAccessDepth = 0;
        sim_process.alt_read = nullptr;
        arm_memory_port = saved_port_;
        MemoryFixture::TearDown();
    }
    // The block with and without the page read.
    static void Compare(uint32_t address, uint32_t count, uint8_t size, int32_t expect)
    {
        // Both buffers start with the same filler, as units is copied before the first read. The
        // count is widened so that the product cannot wrap at 32 bits.
        std::vector<uint8_t> pages(uint64_t{count} * size, 0xEE), units(pages);
        EXPECT_EQ(ReadBlock(TCS_ID_INVALID, 0, address, count, size, pages.data()), expect);
        // With no byte reader, the block has to be put together from read_unit32.
        sim_state.target.read_bytes32 = nullptr;
        EXPECT_EQ(ReadBlock(TCS_ID_INVALID, 0, address, count, size, units.data()), expect);
        sim_state.target.read_bytes32 = ArmTargetReadBytes;
        // After a failed read just the results have to agree, not what was left in the buffers.
        if (expect) {
            EXPECT_EQ(pages, units);
        }
    }

private:
    ArmMemoryPort saved_port_;
};

TEST_F(ArmPageReadTest, BlocksReadTheSameByPagesAsByUnits)
{
    for (int32_t order : {0, 1}) {
        working_byte_order = order;
        SCOPED_TRACE(order);
        Compare(kStart, 3 * page(), 1, 1);
        // The odd start makes units straddle pages: with 4096-byte pages, one halfword covers
        // offsets 4095 and 4096. The 4 bytes taken off keep the block inside the data.
        Compare(kStart + 1, (3 * page() - 4) / 2, 2, 1);
        Compare(kStart + 2, (3 * page() - 4) / 4, 4, 1);
        // Into the missing fourth page.
        Compare(kStart + 3 * page() - 8, 4, 4, 0);
    }
}

TEST_F(ArmPageReadTest, OnlyThePlainReadsOfTheDebuggerGoByPages)
{
    std::vector<uint8_t> out(3 * page() + 16);
    // A read running past the data returns the bytes it got, not a failure.
    EXPECT_EQ(ArmTargetReadBytes(0, kStart, out.data(), 3 * page() + 16), 3 * page());
    EXPECT_EQ(std::memcmp(out.data(), FindPageData(kStart), page()), 0);
    EXPECT_EQ(ArmTargetReadBytes(0, kStart + 3 * page(), out.data(), 4), 0u);

    // Each set has its own undo, so one condition at a time is what turns the page read away.
    const struct {
        const char *what;
        void (*set)();
        void (*undo)();
    } cases[] = {
        {"the program's own read", [] { DebuggerAccessDepth = 0; },
         [] { DebuggerAccessDepth = 1; }},
        {"allocate on access", [] { sim_state.alloc_on_access = true; },
         [] { sim_state.alloc_on_access = false; }},
        {"an alternate read", [] { sim_process.alt_read = NoAlternate; },
         [] { sim_process.alt_read = nullptr; }},
        {"another memory port", [] { arm_memory_port.read = ReadPhysMem; },
         [] { ResetArmMemoryPort(); }},
        {"co-simulation owns every address", [] { sim_state.opts.cosim_requested = true; },
         [] { sim_state.opts.cosim_requested = false; }},
        {"kernel image mode", [] { sim_state.debugflags[67] = 1; },
         [] { sim_state.debugflags[67] = 0; }},
    };
    for (const auto &c : cases) {
        c.set();
        EXPECT_EQ(ArmTargetReadBytes(0, kStart, out.data(), 16), 0u) << c.what;
        c.undo();
    }
    // Shows that the undos worked and that the zeros above came from the conditions.
    EXPECT_EQ(ArmTargetReadBytes(0, kStart, out.data(), 16), 16u);
}

} // namespace
