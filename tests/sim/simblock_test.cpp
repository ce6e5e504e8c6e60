// The debugger's block reads: whole slices from the target's page read
// where it serves them, single units where it does not, each unit held as
// the number it is in host order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/sim_fixture.h"
#include "sim/simblock.h"

namespace {

// Target memory: bytes at [kBase, kBase + size) in target order; the page
// read serves [kBase, kPagesEnd), the unit read all of it.
constexpr uint32_t kBase = 0x10000;
constexpr uint32_t kPagesEnd = 0x13000;
std::vector<uint8_t> block_memory;
int unit_reads = 0;
int page_reads = 0;

int32_t ReadUnit(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    ++unit_reads;
    if (address < kBase || address - kBase + unit->size > block_memory.size())
        return 0;
    uint64_t v = 0;
    for (uint32_t i = 0; i < unit->size; ++i) {
        const uint8_t b = block_memory[address - kBase + i];
        v |= uint64_t{b} << (8 * (working_byte_order != 0 ? unit->size - 1 - i : i));
    }
    unit->value = v;
    return 1;
}

uint32_t ReadBytes(uint32_t, uint32_t address, uint8_t *out, uint32_t length)
{
    ++page_reads;
    if (address < kBase || address >= kPagesEnd)
        return 0;
    const uint32_t n = kPagesEnd - address < length ? kPagesEnd - address : length;
    std::memcpy(out, &block_memory[address - kBase], n);
    return n;
}

class BlockReadTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        block_memory.resize(0x4000);
        for (size_t i = 0; i < block_memory.size(); ++i)
            block_memory[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
        sim_state.target.read_unit32 = ReadUnit;
        unit_reads = page_reads = 0;
    }
    // The block as unit reads alone give it.
    static std::vector<uint8_t> ByUnits(uint32_t address, uint32_t count, uint8_t size)
    {
        std::vector<uint8_t> out(uint64_t{count} * size);
        sim_state.target.read_bytes32 = nullptr;
        EXPECT_EQ(ReadBlock(TCS_ID_INVALID, 0, address, count, size, out.data()), 1);
        sim_state.target.read_bytes32 = ReadBytes;
        return out;
    }
};

TEST_F(BlockReadTest, PagesWhereTheTargetServesThemUnitsBeyond)
{
    const struct {
        uint32_t address;
        uint32_t count;
        uint8_t size;
        int32_t byte_order;
        int units;  // unit reads the block takes
    } cases[] = {
        {kBase, 0x3000, 1, 0, 0},
        {kBase + 3, 0x3800, 1, 0, 0x803},       // runs 0x803 bytes past the pages
        {kBase + 2, 0xBFF, 4, 0, 0},
        {kBase + 2, 0xBFF, 4, 1, 0},            // big-endian numbers
        {kBase + 0x2FFF, 3, 2, 1, 3},           // the first unit straddles the end
        {kBase + 0x2000, 0x1000, 2, 0, 0x800},   // half of it past the pages
        {kPagesEnd + 0x10, 0x10, 4, 0, 0x10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        working_byte_order = c.byte_order;
        const std::vector<uint8_t> want = ByUnits(c.address, c.count, c.size);
        std::vector<uint8_t> got(want.size(), 0xEE);
        unit_reads = page_reads = 0;
        EXPECT_EQ(ReadBlock(TCS_ID_INVALID, 0, c.address, c.count, c.size, got.data()), 1);
        EXPECT_EQ(got, want);
        EXPECT_EQ(unit_reads, c.units);
    }
}

TEST_F(BlockReadTest, FailuresAndRefusalsStayThoseOfUnitReads)
{
    sim_state.target.read_bytes32 = ReadBytes;
    std::vector<uint8_t> out(0x8000);
    // Memory ends at kBase + 0x4000.
    EXPECT_EQ(ReadBlock(TCS_ID_INVALID, 0, kBase + 0x3000, 0x1001, 1, out.data()), 0);
    EXPECT_EQ(ReadBlock(TCS_ID_INVALID, 0, kBase, 4, 3, out.data()), 0);
    // A simulator fed from a trace server reads no memory at all.
    sim_state.opts.from_traceserv = true;
    unit_reads = page_reads = 0;
    EXPECT_EQ(ReadBlock(TCS_ID_INVALID, 0, kBase, 4, 1, out.data()), 0);
    EXPECT_EQ(page_reads, 0);
    EXPECT_EQ(unit_reads, 0);
}

} // namespace
