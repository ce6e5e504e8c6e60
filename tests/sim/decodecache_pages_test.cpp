// The decode cache's reach over the loaded code, its pages and their limit,
// and the records it hands out in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/sim_fixture.h"
#include "sim/simstate.h"

namespace {

struct Record {
    uint32_t address;
    uint32_t serial;
    uint32_t pad[9];
    int32_t length;
};
static_assert(sizeof(Record) == 48, "record size of the processor's cache");

Record scratch;
uint32_t decodes;

int32_t Decode(uint32_t pc, void *)
{
    ++decodes;
    scratch = Record{};
    scratch.address = pc;
    scratch.serial = decodes;
    scratch.length = 4;
    return 4;
}

void Geometry(DecodeCacheGeometry *g)
{
    *g = {2, 1, (int32_t)sizeof(Record), 64, &scratch, &scratch.length};
}

class DecodeCachePagesTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        decodes = 0;
        sim_state.target.decode32 = Decode;
        sim_state.target.setup_decode_cache = Geometry;
        sim_state.opts.decode_cache_on = true;
        sim_loader.decode_cache_base = kBase;
        sim_loader.decode_cache_end = 0;
    }
    void TearDown() override
    {
        JitDisasmCacheOff();
        SimStateTest::TearDown();
    }

    // Decodes done by two fetches of the address.
    static uint32_t DecodesOfTwoFetches(uint32_t address)
    {
        const uint32_t before = decodes;
        JitDisasmFetch(address, JIT_MODE_ARM, nullptr, 0);
        JitDisasmFetch(address, JIT_MODE_ARM, nullptr, 0);
        EXPECT_EQ(scratch.address, address);
        return decodes - before;
    }

    static const uint32_t kBase = 0x8000;
    // Bytes of code one page of entries covers (2-byte granules).
    static const uint32_t kPageCode = 2 * DECODE_CACHE_PAGE_ENTRIES;
};

TEST_F(DecodeCachePagesTest, TheCacheReachesTheEndOfTheLoadedCode)
{
    // The geometry's 64 entries cover 128 bytes; the code runs to 64 KB.
    sim_loader.decode_cache_end = kBase + 0x10000;
    JitDisasmCacheReset();
    EXPECT_EQ(DecodesOfTwoFetches(kBase + 0x40), 1u);
    EXPECT_EQ(DecodesOfTwoFetches(kBase + 0x8000), 1u);
    EXPECT_EQ(DecodesOfTwoFetches(kBase + 0xFFFE), 1u);
    // Past the end of the code, and without a recorded end past the
    // geometry, addresses are decoded every time.
    EXPECT_EQ(DecodesOfTwoFetches(kBase + 0x10000), 2u);
    sim_loader.decode_cache_end = 0;
    JitDisasmCacheReset();
    EXPECT_EQ(DecodesOfTwoFetches(kBase + 0x8000), 2u);
    EXPECT_EQ(DecodesOfTwoFetches(kBase + 0x7E), 1u);
}

TEST_F(DecodeCachePagesTest, PagesStopAtTheRecordLimitAndTheirCodeIsDecodedEveryTime)
{
    const uint32_t limit = 0x2000000 / (DECODE_CACHE_PAGE_ENTRIES * (uint32_t)sizeof(Record));
    sim_loader.decode_cache_end = kBase + kPageCode * (limit + 8);
    JitDisasmCacheReset();
    for (uint32_t page = 0; page < limit; page++)
        ASSERT_EQ(DecodesOfTwoFetches(kBase + page * kPageCode), 1u) << "page " << page;
    EXPECT_EQ(decode_cache.pages_allocated, limit);
    EXPECT_EQ(DecodesOfTwoFetches(kBase + limit * kPageCode + 6), 2u);
    EXPECT_EQ(DecodesOfTwoFetches(kBase + (limit + 7) * kPageCode), 2u);
    // Further instructions of pages that exist are still kept.
    EXPECT_EQ(DecodesOfTwoFetches(kBase + 3 * kPageCode + 10), 1u);
    // A reset gives the memory back.
    JitDisasmCacheReset();
    EXPECT_EQ(decode_cache.pages_allocated, 0u);
}

TEST_F(DecodeCachePagesTest, ARecordIsHandedOutInPlaceUntilAWriteMeetsIt)
{
    JitDisasmCacheReset();
    EXPECT_FALSE(JitDisasmMayHold(kBase, 4));
    int32_t size = 0;
    const void *first = JitDisasmFetchRecord(kBase + 8, JIT_MODE_ARM, &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_NE(first, &scratch);
    EXPECT_EQ(JitDisasmLookup(kBase + 8, JIT_MODE_ARM), first);
    EXPECT_EQ(JitDisasmLookup(kBase + 8, JIT_MODE_THUMB), nullptr);
    EXPECT_EQ(JitDisasmFetchRecord(kBase + 8, JIT_MODE_ARM, &size), first);
    EXPECT_EQ(decodes, 1u);
    EXPECT_EQ(static_cast<const Record *>(first)->serial, 1u);

    // Writes that cannot reach it are told so; one over it forgets it.
    EXPECT_FALSE(JitDisasmMayHold(kBase + 12, 4));
    EXPECT_FALSE(JitDisasmMayHold(kBase, 5));
    EXPECT_TRUE(JitDisasmMayHold(kBase + 11, 1));
    JitDisasmCacheInvalidate(kBase + 10, 2);
    EXPECT_EQ(JitDisasmLookup(kBase + 8, JIT_MODE_ARM), nullptr);
    const void *again = JitDisasmFetchRecord(kBase + 8, JIT_MODE_ARM, &size);
    EXPECT_EQ(again, first);
    EXPECT_EQ(static_cast<const Record *>(again)->serial, 2u);

    // An address without an entry gets the decoder's own record.
    EXPECT_EQ(JitDisasmFetchRecord(kBase + 9, JIT_MODE_ARM, &size), &scratch);
}

} // namespace
