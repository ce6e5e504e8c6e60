// The decode cache over a scripted decoder: what is decoded once, what is
// decoded again, and what a write makes stale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "base/genexit.h"
#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/sim_fixture.h"
#include "sim/simstate.h"

namespace {

// A 48-byte record like the processor's: who decoded what, and the size.
struct FakeRecord {
    uint32_t address;
    int32_t mode;
    uint32_t serial;       // which decode produced it
    // Filler that brings the record to 48 bytes: three words before it, these eight, and the
    // length.
    uint32_t pad[8];
    int32_t length;
};
static_assert(sizeof(FakeRecord) == 48, "record size of the processor's cache");

// The one record every decode is written to and the geometry names as scratch. After a fetch the
// tests read it to learn which decode they were given, a new one or a cached one.
FakeRecord fake_scratch;
int32_t fake_mode;         // the "processor state" the decoder sees
// Counts successful decodes and supplies their serials, so an unchanged count after a fetch means
// the cache answered.
uint32_t fake_decodes;
std::map<uint32_t, int32_t> lengths;   // instruction sizes by address (4 otherwise)
std::vector<uint32_t> unreadable;
int32_t entry_count = 64;

// Stands in for the processor's decoder. It is not told the mode, so it stamps the record with
// fake_mode, which Fetch must set beforehand. An unreadable address returns before the counter and
// the scratch record are touched.
int32_t FakeDecode(uint32_t pc, void *out)
{
    for (uint32_t a : unreadable) {
        if (a == pc)
            return -100;
    }
    ++fake_decodes;
    auto it = lengths.find(pc);
    fake_scratch = FakeRecord{};
    fake_scratch.address = pc;
    fake_scratch.mode = fake_mode;
    fake_scratch.serial = fake_decodes;
    fake_scratch.length = it == lengths.end() ? 4 : it->second;
    if (out)
        std::strcpy(static_cast<char *>(out), "text");
    return fake_scratch.length;
}

void FakeGeometry(DecodeCacheGeometry *g)
{
    // A granule is 2 bytes and the shift is its base-2 logarithm, so 64 entries span 128 bytes:
    // offset 0x10 belongs to entry 8.
    g->granularity = 2;
    g->shift = 1;
    g->record_size = (int32_t)sizeof(FakeRecord);
    g->entry_count = entry_count;
    g->scratch = &fake_scratch;
    g->instruction_size = &fake_scratch.length;
}

class DecodeCacheTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        fake_decodes = 0;
        fake_mode = JIT_MODE_ARM;
        lengths.clear();
        unreadable.clear();
        entry_count = 64;
        sim_state.target.decode32 = FakeDecode;
        sim_state.target.setup_decode_cache = FakeGeometry;
        sim_state.opts.decode_cache_on = true;
        sim_loader.decode_cache_base = kBase;
        // Comes last because the reset takes up the base, the option and the geometry set above.
        JitDisasmCacheReset();
    }
    void TearDown() override
    {
        JitDisasmCacheOff();
        SimStateTest::TearDown();
    }

    // Fetches in the fake processor's state; the record's serial.
    static uint32_t Fetch(uint32_t address, int32_t mode = JIT_MODE_ARM)
    {
        // The decoder's state and the mode asked of the cache must agree, or a fresh decode would
        // fail the mode check below.
        fake_mode = mode;
        const int32_t size = JitDisasmFetch(address, mode, nullptr, 0);
        EXPECT_EQ(size, fake_scratch.length);
        EXPECT_EQ(fake_scratch.address, address);
        EXPECT_EQ(fake_scratch.mode, mode) << "record decoded in the other state";
        return fake_scratch.serial;
    }

    static const uint32_t kBase = 0x8000;
};

TEST_F(DecodeCacheTest, AnAlignedAddressIsDecodedOnceAndThenCopied)
{
    const uint32_t first = Fetch(kBase + 8);
    // Wiping the scratch record means the old serial can only return if the cache copies its
    // record back.
    fake_scratch = FakeRecord{};
    EXPECT_EQ(Fetch(kBase + 8), first);
    EXPECT_EQ(fake_decodes, 1u);
    // The size of a cached Thumb instruction comes back from the record.
    lengths[kBase + 20] = 2;
    Fetch(kBase + 20, JIT_MODE_THUMB);
    // A wrong length is planted so that the expected 2 has to come from the cached record.
    fake_scratch.length = 4;
    EXPECT_EQ(JitDisasmFetch(kBase + 20, JIT_MODE_THUMB, nullptr, 0), 2);
    EXPECT_EQ(fake_decodes, 2u);
}

TEST_F(DecodeCacheTest, AddressesWithoutAnEntryAreDecodedEveryTime)
{
    // Odd, below the base, past the last entry.
    for (uint32_t address : {kBase + 3, kBase - 2, kBase + 2 * 64, kBase + 2 * 64 + 40}) {
        // Two fetches must cost two decodes. Offset 2 * 64 = 128 is the first address past the
        // last entry, which sits at 126.
        const uint32_t before = fake_decodes;
        Fetch(address);
        Fetch(address);
        EXPECT_EQ(fake_decodes, before + 2) << std::hex << address;
    }
    // The last entry does cache.
    const uint32_t before = fake_decodes;
    Fetch(kBase + 2 * 63);
    Fetch(kBase + 2 * 63);
    EXPECT_EQ(fake_decodes, before + 1);
}

TEST_F(DecodeCacheTest, ArmAndThumbCodeAtOneAddressAreNeverConfused)
{
    const uint32_t arm = Fetch(kBase, JIT_MODE_ARM);
    const uint32_t thumb = Fetch(kBase, JIT_MODE_THUMB);
    EXPECT_NE(arm, thumb);
    // Each state gets its own decode back, however the two alternate.
    Fetch(kBase, JIT_MODE_ARM);
    // The only one of the five fetches that hits: the state did not change since the one before.
    // The other four each find the entry missing or held by the other state, hence 4 decodes.
    Fetch(kBase, JIT_MODE_ARM);
    Fetch(kBase, JIT_MODE_THUMB);
    EXPECT_EQ(fake_decodes, 4u);
}

TEST_F(DecodeCacheTest, AWriteInvalidatesEveryInstructionItOverlaps)
{
    // ARM word at base+0x10 (4 bytes), Thumb halfwords at base+0x14 and
    // base+0x16, ARM word at base+0x18.
    lengths[kBase + 0x14] = 2;
    lengths[kBase + 0x16] = 2;
    // The flags say which of the four instructions must be decoded again. A 2-byte write at +0x17
    // touches bytes 0x17 and 0x18, so it hits the halfword at 0x16 and the word at 0x18.
    struct Case {
        uint32_t address;
        uint32_t length;
        bool word10, half14, half16, word18;
    } cases[] = {
        {kBase + 0x10, 4, true, false, false, false},
        {kBase + 0x11, 1, true, false, false, false},   // odd byte
        {kBase + 0x13, 1, true, false, false, false},   // last byte of the word
        {kBase + 0x12, 2, true, false, false, false},   // second halfword
        {kBase + 0x12, 4, true, true, false, false},
        {kBase + 0x15, 1, false, true, false, false},
        {kBase + 0x16, 2, false, false, true, false},
        {kBase + 0x17, 2, false, false, true, true},
        {kBase + 0x0C, 4, false, false, false, false},  // just before
        {kBase + 0x1C, 4, false, false, false, false},  // just after
        {kBase - 2, 0x100, true, true, true, true},     // across the whole cache
    };
    for (const Case &c : cases) {
        // Every row starts from an empty cache, so the four serials below are new and nothing
        // dropped by an earlier write carries over.
        JitDisasmCacheReset();
        const uint32_t w10 = Fetch(kBase + 0x10);
        const uint32_t h14 = Fetch(kBase + 0x14, JIT_MODE_THUMB);
        const uint32_t h16 = Fetch(kBase + 0x16, JIT_MODE_THUMB);
        const uint32_t w18 = Fetch(kBase + 0x18);
        JitDisasmCacheInvalidate(c.address, c.length);
        const std::string where = "write of " + std::to_string(c.length) + " at +0x" +
                                  std::to_string(c.address - kBase);
        // Serials are not reused within a test, so a different one proves the entry was forgotten.
        // Each address keeps the state it was first fetched in; otherwise a change of state would
        // force a decode by itself.
        EXPECT_EQ(Fetch(kBase + 0x10) != w10, c.word10) << where;
        EXPECT_EQ(Fetch(kBase + 0x14, JIT_MODE_THUMB) != h14, c.half14) << where;
        EXPECT_EQ(Fetch(kBase + 0x16, JIT_MODE_THUMB) != h16, c.half16) << where;
        EXPECT_EQ(Fetch(kBase + 0x18) != w18, c.word18) << where;
    }
}

TEST_F(DecodeCacheTest, InvalidatingALineForgetsItsGranule)
{
    const uint32_t first = Fetch(kBase + 0x20);
    JitDisasmCacheInvalidateLine(kBase + 0x20);
    EXPECT_NE(Fetch(kBase + 0x20), first);
}

TEST_F(DecodeCacheTest, AnUnreadableInstructionIsNotCached)
{
    unreadable.push_back(kBase + 4);
    EXPECT_EQ(JitDisasmFetch(kBase + 4, JIT_MODE_ARM, nullptr, 0), -100);
    // Once the address is readable the fetch must reach the decoder. The count is 1 because the
    // failed attempt was not counted.
    unreadable.clear();
    Fetch(kBase + 4);
    EXPECT_EQ(fake_decodes, 1u);
}

TEST_F(DecodeCacheTest, TextIsAlwaysAFreshDecodeAndIsCachedToo)
{
    char text[64] = "";
    EXPECT_EQ(JitDisasmFetch(kBase, JIT_MODE_ARM, text, 1), 4);
    EXPECT_STREQ(text, "text");
    std::strcpy(text, "");
    JitDisasmFetch(kBase, JIT_MODE_ARM, text, 1);
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(fake_decodes, 2u);
    // A fetch without text is served from the record the text decodes left behind, so the count
    // stays at 2.
    Fetch(kBase);
    EXPECT_EQ(fake_decodes, 2u);
}

TEST_F(DecodeCacheTest, OffCachesNothing)
{
    struct Setting {
        const char *name;
        void (*apply)();
    } settings[] = {
        {"-nofast", [] { sim_state.opts.decode_cache_on = false; JitDisasmCacheReset(); }},
        {"base all ones", [] { JitDisasmCacheOff(); }},
        {"no set-up operation",
         [] { sim_state.target.setup_decode_cache = nullptr; JitDisasmCacheReset(); }},
        {"no executable section", [] { sim_loader.decode_cache_base = ~0ull; JitDisasmCacheReset(); }},
    };
    for (const Setting &s : settings) {
        // Called by hand to undo the previous setting and bring the decode count back to 0 before
        // the next one is applied.
        SetUp();
        s.apply();
        Fetch(kBase);
        Fetch(kBase);
        EXPECT_EQ(fake_decodes, 2u) << s.name;
        JitDisasmCacheInvalidate(kBase, 4);  // harmless while off
    }
}

TEST_F(DecodeCacheTest, AResetForgetsEverythingAndTakesTheNewBase)
{
    Fetch(kBase);
    sim_loader.decode_cache_base = kBase - 0x100;
    JitDisasmCacheReset();
    // With the base 0x100 lower, this address lies 256 bytes in, beyond the 128 covered, so it is
    // decoded again. The new base then costs one decode for two fetches, which makes 3 in all.
    Fetch(kBase);
    Fetch(kBase - 0x100);
    Fetch(kBase - 0x100);
    EXPECT_EQ(fake_decodes, 3u);
}

TEST_F(DecodeCacheTest, AnOversizedGeometryEndsTheRun)
{
    // One entry more than fits: 33554432 / 48 rounds down to 699050, and 699051 * 48 = 33554448,
    // the total in the expected message.
    entry_count = 0x2000000 / 48 + 1;
    // The message goes to standard output; the child shows it on stderr.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            JitDisasmCacheReset();
        },
        ::testing::ExitedWithCode(1),
        "JIT disasm: adjust arraysz; too big: totalarraysz=33554448 > 33554432\n");
    // Exactly 32 MB is allowed.
    entry_count = 0x2000000 / 48;
    JitDisasmCacheReset();
    Fetch(kBase);
    // With debug flag 67 the limit does not apply.
    SetDebugFlag(67, true);
    // 699066 entries need 33555168 bytes, over the limit, so reaching the fetch shows that the
    // reset did not end the run.
    entry_count = 0x2000000 / 48 + 16;
    JitDisasmCacheReset();
    Fetch(kBase);
    entry_count = 64;
}

}  // namespace
