// The cache geometry model: consistency, splitting an address, reports.
#include <gtest/gtest.h>

#include <string>

#include "sim/cachemodel.h"
#include "sim/capture_link.h"
#include "sim/sim_fixture.h"

namespace {

// Checks how a cache geometry turns into sets, masks and shifts, and what the model says when it
// refuses one. The fixture gives each test a fresh CacheModel and a captured debugger link. Tests
// mostly write a geometry straight into the fields, enable the cache, then compare the derived
// values or the captured text. The link goes in after the base fixture's setup and comes out
// before its teardown, with the cache reset while messages are still captured.
class CacheModelTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        cache = CacheModel{};
        cache.name = "dcache";
        scope = new CaptureLinkScope();
    }
    void TearDown() override
    {
        CacheReset(&cache);
        delete scope;
        SimStateTest::TearDown();
    }
    // Takes the text and clears it, so each check sees just what was sent since the last call. The
    // link adds a newline to every message, which accounts for the final one in the expected
    // strings.
    std::string Said()
    {
        std::string s = scope->link.messages;
        scope->link.messages.clear();
        return s;
    }
    // Bypasses the setters and their checks, so a test can plant an inconsistent geometry. Call it
    // while the cache is disabled, as nothing derived is recomputed here.
    void Geometry(int32_t size, int32_t line, int32_t ways, int32_t refill = 0)
    {
        cache.size = size;
        cache.line_size = line;
        cache.associativity = ways;
        cache.refill_size = refill;
        // A refill of 4 gives mask 3; 0 is kept apart because 0 - 1 would wrap to all ones.
        cache.refill_mask = refill ? (uint32_t)refill - 1 : 0;
    }

    CacheModel cache;
    CaptureLinkScope *scope = nullptr;
};

TEST_F(CacheModelTest, AConsistentGeometryEnables)
{
    Geometry(1024, 16, 2);
    ASSERT_EQ(CacheEnable(&cache), 1);
    // 1024 / (16 * 2) = 32 sets, hence index mask 31 and 5 index bits; a 16-byte line takes 4
    // offset bits.
    EXPECT_EQ(cache.sets, 32);
    EXPECT_EQ(cache.offset_bits, 4u);
    EXPECT_EQ(cache.index_mask, 31u);
    EXPECT_EQ(cache.tag_shift, 5u);
    EXPECT_EQ(cache.enabled, 1);
    ASSERT_NE(cache.entries, nullptr);
    // 32 sets of 2 ways make 64 entries.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(cache.entries[i].valid, 0u);
    // Enabling twice warns and refuses.
    EXPECT_EQ(CacheEnable(&cache), 0);
    EXPECT_EQ(Said(), "Warning:  Cache must first be disabled!\n\n");
    CacheDisable(&cache);
    EXPECT_EQ(cache.entries, nullptr);
    EXPECT_EQ(cache.enabled, 0);
}

TEST_F(CacheModelTest, InconsistentGeometriesAreReported)
{
    const struct {
        int32_t size, line, ways, refill;
    } cases[] = {
        {1000, 16, 2, 0},   // not a multiple
        {1024, 16, 2, 64},  // refill beyond the sets
        {1024, 0, 2, 0},    // no line size
        {1024, 16, 0, 0},   // no ways
        {8, 16, 1, 0},      // smaller than a line
    };
    for (const auto &c : cases) {
        Geometry(c.size, c.line, c.ways, c.refill);
        EXPECT_EQ(CacheEnable(&cache), 0) << c.size << "/" << c.line << "/" << c.ways;
        EXPECT_EQ(cache.enabled, 0);
        // Kept in a variable because a second Said() would return an empty string.
        const std::string said = Said();
        EXPECT_EQ(said.rfind("Inconsistent cache parameters!\n", 0), 0u) << said;
        EXPECT_NE(said.find("\tCache size (bytes)   : " + std::to_string(c.size)),
                  std::string::npos);
        EXPECT_NE(said.find("\t  cache_size == block_size * entries\n"), std::string::npos);
    }
    // Size 0 resets the cache.
    Geometry(0, 16, 2, 4);
    EXPECT_EQ(CacheEnable(&cache), 0);
    EXPECT_EQ(cache.line_size, 0);
    EXPECT_EQ(cache.associativity, 0);
    EXPECT_EQ(Said(), "");
}

TEST_F(CacheModelTest, LinesShorterThanAWordStillGetAnEntryEach)
{
    Geometry(64, 1, 1);
    ASSERT_EQ(CacheEnable(&cache), 1);
    EXPECT_EQ(cache.sets, 64);
    // Every entry of the 64 is there to clear and to use.
    for (int i = 0; i < 64; ++i)
        cache.entries[i].tag = (uint32_t)i;
    EXPECT_EQ(CacheLineTag(&cache, 63), 63u);
}

TEST_F(CacheModelTest, GeometrySettersRespectTheEnabledState)
{
    CacheSetRefill(&cache, 3);
    EXPECT_EQ(Said(), "Warning:  Refill size must be a power of two\n\n");
    // The warning does not stop the store: 3 is kept, with mask 3 - 1 = 2.
    EXPECT_EQ(cache.refill_size, 3);
    EXPECT_EQ(cache.refill_mask, 2u);
    CacheSetRefill(&cache, 4);
    EXPECT_EQ(Said(), "");

    Geometry(1024, 16, 2, 4);
    ASSERT_EQ(CacheEnable(&cache), 1);
    CacheSetSize(&cache, 2048);
    CacheSetRefill(&cache, 8);
    EXPECT_EQ(Said(), "Warning:  Cache must be disabled!!!!\n\nWarning:  Cache must be disabled!!!!\n\n");
    EXPECT_EQ(cache.size, 1024);
    EXPECT_EQ(cache.refill_size, 4);
    // New ways re-enable with the new geometry.
    CacheSetAssociativity(&cache, 4);
    EXPECT_EQ(cache.enabled, 1);
    // The refused resize left 1024 bytes, so 1024 / (16 * 4) = 16 sets.
    EXPECT_EQ(cache.sets, 16);
    CacheSetFillDelay(&cache, 3);
    CacheSetFillRate(&cache, 2);
    // Delay 3 plus 4 words at 2 cycles each is 11.
    EXPECT_EQ(CacheFillCycles(&cache, 4), 11u);
}

TEST_F(CacheModelTest, AnAddressSplitsIntoBlockIndexAndTag)
{
    Geometry(1024, 16, 2, 4);
    ASSERT_EQ(CacheEnable(&cache), 1);
    uint32_t block = 0, tag = 0, index = 0;
    CacheSplitAddress(&cache, 0x12345, &block, &tag, &index);
    // 0x12345 >> 4 is block 0x1234, and its low 5 bits are index 0x14. The expected tag still
    // holds the index bits: it is the address with its 4 offset bits cleared.
    EXPECT_EQ(block, 0x1234u);
    EXPECT_EQ(index, 0x14u);
    EXPECT_EQ(tag, 0x12340u);
    // Each output pointer may be null.
    CacheSplitAddress(&cache, 0x12345, nullptr, nullptr, nullptr);
}

TEST_F(CacheModelTest, StatisticsReports)
{
    CachePrintStats(&cache);
    EXPECT_EQ(Said(), "dcache: turned off.\n\n\n");
    Geometry(1024, 16, 2, 4);
    ASSERT_EQ(CacheEnable(&cache), 1);
    cache.hits = 7;
    cache.misses = 3;
    cache.write_throughs = 2;
    CachePrintStats(&cache);
    EXPECT_EQ(Said(),
              "dcache\n\tcache size: 1024\n\tcache refill size: 4\n\tcache associativity: 2\n"
              "\tcache fill delay cycles: 0\n\tcache fill rate, cycles/word: 0\n"
              "\tcache hits:            7\n\tcache misses:          3\n"
              "\tcache write throughs:            2\n\tcache write arounds:            0\n\n");
    cache.write_back = 1;
    cache.write_backs = 9;
    CachePrintStats(&cache);
    const std::string said = Said();
    EXPECT_NE(said.find("\t cache write backs:            9\n"), std::string::npos) << said;
    // write_throughs is still 2 here, so it is the write_back flag that drops the line, not a zero
    // count.
    EXPECT_EQ(said.find("write throughs"), std::string::npos);
}

}  // namespace
