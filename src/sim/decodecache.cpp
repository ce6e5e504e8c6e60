// The decode cache.
#include "sim/decodecache.h"

#include <cstdio>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"

namespace {

// Largest array the cache may take: a geometry asking for more is a
// configuration error, not something to run with.
const uint64_t kMaxArrayBytes = 0x2000000;
// The longest instruction an entry can hold; a write reaches back this far
// less one byte to find instructions that start before it.
const uint64_t kMaxInstructionBytes = 4;

// Entries that lookups may use: the entry count while the cache is on, has
// its arrays and a base, else 0. Kept apart so that a hit needs one compare.
uint64_t lookup_limit = 0;

void UpdateLookupLimit(void)
{
    const DecodeCache &c = decode_cache;
    const bool usable = c.enabled && c.records && c.valid && c.base != ~0ull &&
                        c.entry_count > 0 && c.record_size > 0 && c.granularity > 0 &&
                        (c.granularity & (c.granularity - 1)) == 0;
    lookup_limit = usable ? (uint64_t)c.entry_count : 0;
}

// Where the instruction size lies in a record; -1 when the geometry gave
// none, and every entry is then taken to be as long as any instruction.
int64_t size_offset = -1;

uint64_t RecordLength(uint64_t index)
{
    const DecodeCache &c = decode_cache;
    if (size_offset < 0)
        return kMaxInstructionBytes;
    int32_t length;
    std::memcpy(&length, c.records + index * (uint64_t)c.record_size + size_offset,
                sizeof length);
    return length > 0 && (uint64_t)length <= kMaxInstructionBytes ? (uint64_t)length
                                                                    : kMaxInstructionBytes;
}

inline uint8_t KeyOf(int32_t mode)
{
    return mode == JIT_MODE_ARM ? 1 : 2;
}

int32_t Decode(uint64_t address, char *text)
{
    const TargetInterface &t = sim_state.target;
    if (sim_state.cpu.in64mode && address > 0xFFFFFFFFull && t.decode64)
        return t.decode64(address, text);
    if (!t.decode32)
        return -1;
    return t.decode32((uint32_t)address, text);
}

} // namespace

DecodeCache decode_cache = {~0ull, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};

void JitDisasmCacheOff(void)
{
    decode_cache.base = ~0ull;
    sim_loader.decode_cache_base = ~0ull;
    lookup_limit = 0;
}

void JitDisasmCacheReset(void)
{
    DecodeCache &c = decode_cache;
    if (!sim_state.target.setup_decode_cache) {
        c.enabled = 0;
        UpdateLookupLimit();
        return;
    }
    DecodeCacheGeometry g = {c.granularity, c.shift, c.record_size, c.entry_count,
                             c.scratch, c.instruction_size};
    sim_state.target.setup_decode_cache(&g);
    c.granularity = g.granularity;
    c.shift = g.shift;
    c.record_size = g.record_size;
    c.entry_count = g.entry_count;
    c.scratch = g.scratch;
    c.instruction_size = g.instruction_size;
    // The shift is applied on every lookup, before the bounds test.
    if (c.shift < 0 || c.shift >= 32)
        c.shift = 0;

    const uint64_t count = c.entry_count > 0 ? (uint64_t)c.entry_count : 0;
    const uint64_t size = c.record_size > 0 ? (uint64_t)c.record_size : 0;
    if (!DebugFlag(67) && count * size > kMaxArrayBytes) {
        std::printf("JIT disasm: adjust arraysz; too big: totalarraysz=%d > %d\n",
                    (int)(count * size), (int)kMaxArrayBytes);
        std::fflush(stdout);
        gen_exit_hook(1);
    }

    gen_free_and_clear(&c.records);
    gen_free_and_clear(&c.valid);
    if (count && size && c.scratch) {
        c.records = static_cast<uint8_t *>(gen_calloc_hook(count, size));
        c.valid = static_cast<uint8_t *>(gen_calloc_hook(count, 1));
    }
    size_offset = -1;
    if (c.instruction_size && c.scratch) {
        const int64_t at = (const uint8_t *)c.instruction_size - (const uint8_t *)c.scratch;
        if (at >= 0 && at + (int64_t)sizeof(int32_t) <= (int64_t)size)
            size_offset = at;
    }
    c.base = sim_loader.decode_cache_base;
    c.enabled = sim_state.opts.decode_cache_on ? 1 : 0;
    UpdateLookupLimit();
}

int32_t JitDisasmFetchCached(uint64_t address, int32_t mode, char *text)
{
    DecodeCache &c = decode_cache;
    // An address below the base wraps to an offset beyond every entry.
    const uint64_t index = (address - c.base) >> c.shift;
    const bool has_entry =
        index < lookup_limit && (address & (uint64_t)(c.granularity - 1)) == 0;
    const uint8_t key = KeyOf(mode);

    if (has_entry && !text && c.valid[index] == key) {
        std::memcpy(c.scratch, c.records + index * (uint64_t)c.record_size,
                    (size_t)c.record_size);
        return c.instruction_size ? *c.instruction_size : c.granularity;
    }

    const int32_t result = Decode(address, text);
    // A failed read leaves the scratch record as it was: nothing to keep.
    if (result < 0)
        return result;
    if (has_entry) {
        std::memcpy(c.records + index * (uint64_t)c.record_size, c.scratch,
                    (size_t)c.record_size);
        c.valid[index] = key;
    }
    return result;
}

int32_t JitDisasmFetch(uint64_t address, int32_t mode, char *text, int32_t want_text)
{
    return JitDisasmFetchCached(address, mode, want_text ? text : nullptr);
}

void JitDisasmCacheInvalidate(uint64_t address, uint32_t length)
{
    if (lookup_limit == 0 || length == 0)
        return;
    const DecodeCache &c = decode_cache;
    uint64_t last = address + (length - 1);
    if (last < address)
        last = ~0ull;
    if (last < c.base)
        return;
    uint64_t end = ((last - c.base) >> c.shift) + 1;
    if (end > lookup_limit)
        end = lookup_limit;

    // Granules that start before the write hold instructions that reach
    // into it only when they are long enough.
    uint64_t i = 0;
    uint64_t first_at_or_after = 0;
    if (address > c.base) {
        const uint64_t offset = address - c.base;
        const uint64_t back = kMaxInstructionBytes - 1;
        i = (offset > back ? offset - back : 0) >> c.shift;
        first_at_or_after = ((offset - 1) >> c.shift) + 1;
    }
    if (i >= end)
        return;
    for (; i < first_at_or_after && i < end; ++i) {
        if (c.valid[i] && c.base + (i << c.shift) + RecordLength(i) > address)
            c.valid[i] = 0;
    }
    if (i < end)
        std::memset(c.valid + i, 0, (size_t)(end - i));
}

void JitDisasmCacheInvalidateLine(uint64_t address)
{
    JitDisasmCacheInvalidate(address, 1u << (decode_cache.shift & 31));
}
