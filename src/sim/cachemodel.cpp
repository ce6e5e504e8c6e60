// The cache geometry model.
#include "sim/cachemodel.h"

#include <cstdlib>
#include <cstring>

#include "base/genformat.h"
#include "base/genalloc.h"
#include "sim/simsupport.h"

namespace {

// Keeps the geometry, line array and counters of a simulated cache, and splits addresses into
// block, index and tag. The setters record size, refill size and associativity in a CacheModel;
// CacheEnable then checks that they fit together, allocates the entries and derives the shift and
// masks that CacheSplitAddress uses. An enabled cache owns its entry array, which CacheDisable
// frees. Line size has no setter here, so it must be in the model before CacheEnable runs.
void Say(const char *text)
{
    SimPrintError(text);
}

void SayFormat(const char *format, int32_t value)
{
    char *text = gen_asprintf(format, value);
    Say(text);
    gen_free_hook(text);
}

// Counts trailing zero bits, which is the logarithm for powers of two: 32 gives 5, while 24 gives
// 3. The test of value itself ends the loop at once for 0, which would otherwise shift forever.
uint32_t Log2(uint32_t value)
{
    uint32_t bits = 0;
    while (value && !(value & 1)) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

const char *NameOf(const CacheModel *cache)
{
    return cache->name ? cache->name : "";
}

} // namespace

// Geometry and counters stay, so CacheEnable can rebuild the array from them. Nulling the pointer
// makes a second call harmless and lets CacheLineTag answer 0.
void CacheDisable(CacheModel *cache)
{
    std::free(cache->entries);
    cache->entries = nullptr;
    cache->enabled = 0;
}

// The name, the write policy and the fill timings survive a reset.
void CacheReset(CacheModel *cache)
{
    CacheDisable(cache);
    cache->hits = cache->misses = 0;
    cache->write_throughs = cache->write_arounds = cache->write_backs = 0;
    cache->tag_shift = 0;
    cache->refill_mask = 0;
    cache->sets = 0;
    cache->refill_size = 0;
    cache->size = 0;
    cache->line_size = 0;
    cache->associativity = 0;
}

int32_t CacheEnable(CacheModel *cache)
{
    if (cache->enabled) {
        Say("Warning:  Cache must first be disabled!\n");
        return 0;
    }
    std::free(cache->entries);
    cache->entries = nullptr;
    if (cache->size == 0) {
        CacheReset(cache);
        return 0;
    }
    // The product is 64 bits wide so that large parameters cannot overflow before they are
    // checked. Size 8192, line size 32 and 2 ways give per_set 64, 128 sets and 256 entries. A
    // zero product skips the division and is refused below as 0 sets.
    const int64_t per_set = (int64_t)cache->line_size * cache->associativity;
    const int32_t sets = per_set > 0 ? (int32_t)(cache->size / per_set) : 0;
    cache->sets = sets;
    const int64_t entries = (int64_t)sets * cache->associativity;
    // Multiplying back catches a size that the division rounded down: 100 bytes with 32-byte lines
    // and 1 way give 3 sets, and 96 is not 100.
    if (cache->line_size <= 0 || cache->associativity <= 0 || sets <= 0 ||
        (int64_t)cache->line_size * entries != cache->size || cache->refill_size > sets) {
        Say("Inconsistent cache parameters!\n");
        SayFormat("\tCache size (bytes)   : %d\n", cache->size);
        SayFormat("\tEntry size (bytes)   : %d\n", cache->line_size);
        SayFormat("\tEntries in cache     : %d\n", (int32_t)entries);
        SayFormat("\tRefill size (entries): %d\n", cache->refill_size);
        Say("\t  cache_size == block_size * entries\n");
        return 0;
    }
    // Room for size / 4 entries, and never fewer than the cache has: a line
    // shorter than a word would otherwise overrun the array.
    const int64_t room = entries > cache->size / 4 ? entries : cache->size / 4;
    cache->entries = static_cast<CacheLineEntry *>(
        SimMalloc((size_t)room * sizeof(CacheLineEntry), "CacheEnable"));
    std::memset(cache->entries, 0, (size_t)room * sizeof(CacheLineEntry));
    // With 32-byte lines and 128 sets this gives offset_bits 5, index_mask 127 and tag_shift 7.
    cache->offset_bits = Log2((uint32_t)cache->line_size);
    cache->index_mask = (uint32_t)sets - 1;
    cache->tag_shift = Log2((uint32_t)sets);
    cache->hits = cache->misses = 0;
    cache->write_throughs = cache->write_arounds = cache->write_backs = 0;
    cache->enabled = 1;
    return 1;
}

void CacheSetSize(CacheModel *cache, int32_t bytes)
{
    if (cache->enabled) {
        Say("Warning:  Cache must be disabled!!!!\n");
        return;
    }
    cache->size = bytes;
}

void CacheSetRefill(CacheModel *cache, int32_t entries)
{
    if (cache->enabled) {
        Say("Warning:  Cache must be disabled!!!!\n");
        return;
    }
    if (entries <= 0 || (entries & (entries - 1)) != 0)
        Say("Warning:  Refill size must be a power of two\n");
    cache->refill_size = entries;
    // A refill of 4 entries gives mask 3, the low block bits that CacheSplitAddress clears for the
    // tag.
    cache->refill_mask = (uint32_t)entries - 1;
}

void CacheSetAssociativity(CacheModel *cache, int32_t ways)
{
    cache->associativity = ways;
    if (cache->enabled) {
        // CacheEnable refuses an enabled cache, so it is disabled first. The counters restart at
        // 0, and the cache stays disabled if the new value does not fit the size.
        CacheDisable(cache);
        CacheEnable(cache);
    }
}

void CacheSetFillDelay(CacheModel *cache, uint32_t cycles)
{
    cache->fill_delay = cycles;
}

void CacheSetFillRate(CacheModel *cache, uint32_t cycles_per_word)
{
    cache->fill_rate = cycles_per_word;
}

// With offset_bits 5, index_mask 127 and refill_mask 3, address 0x12345 gives block 0x91a, index
// 0x1a and tag 0x12300. The tag is thus the start address of the refill group and still contains
// the index bits. Masking with 31 keeps the shift count valid for a 32-bit value.
void CacheSplitAddress(const CacheModel *cache, uint32_t address, uint32_t *block, uint32_t *tag,
                       uint32_t *index)
{
    const uint32_t b = address >> (cache->offset_bits & 31);
    if (block)
        *block = b;
    if (index)
        *index = b & cache->index_mask;
    if (tag)
        *tag = (b & ~cache->refill_mask) << (cache->offset_bits & 31);
}

// Answers 0 while disabled; otherwise entry must lie within the array that CacheEnable allocated.
uint32_t CacheLineTag(const CacheModel *cache, uint32_t entry)
{
    return cache->entries ? cache->entries[entry].tag : 0;
}

// At 2 cycles per word and a delay of 6, filling 4 words costs 14 cycles.
uint32_t CacheFillCycles(const CacheModel *cache, uint32_t words)
{
    return cache->fill_rate * words + cache->fill_delay;
}

void CachePrintStats(const CacheModel *cache)
{
    char *text;
    if (!cache->enabled) {
        text = gen_asprintf("%s: turned off.\n\n", NameOf(cache));
    } else if (cache->write_back) {
        text = gen_asprintf("%s\n\tcache size: %d\n\tcache refill size: %d\n"
                            "\tcache associativity: %d\n\tcache fill delay cycles: %d\n"
                            "\tcache fill rate, cycles/word: %d\n"
                            "\tcache hits: %12u\n\tcache misses: %10u\n"
                            "\t cache write backs: %12u\n",
                            NameOf(cache), cache->size, cache->refill_size, cache->associativity,
                            (int32_t)cache->fill_delay, (int32_t)cache->fill_rate, cache->hits,
                            cache->misses, cache->write_backs);
    } else {
        text = gen_asprintf("%s\n\tcache size: %d\n\tcache refill size: %d\n"
                            "\tcache associativity: %d\n\tcache fill delay cycles: %d\n"
                            "\tcache fill rate, cycles/word: %d\n"
                            "\tcache hits: %12u\n\tcache misses: %10u\n"
                            "\tcache write throughs: %12u\n\tcache write arounds: %12u\n",
                            NameOf(cache), cache->size, cache->refill_size, cache->associativity,
                            (int32_t)cache->fill_delay, (int32_t)cache->fill_rate, cache->hits,
                            cache->misses, cache->write_throughs, cache->write_arounds);
    }
    Say(text);
    gen_free_hook(text);
}
