// The decode cache.
#include "sim/decodecache.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "sim/loaderops.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

namespace {

// Largest array the cache may take: a geometry asking for more is a
// configuration error, not something to run with. The pages' records
// together stay within it too.
const uint64_t kMaxArrayBytes = 0x2000000;
// The longest instruction an entry can hold; a write reaches back this far
// less one byte to find instructions that start before it.
const uint64_t kMaxInstructionBytes = 4;
// Beyond this many granules the page directory itself would be large: the
// cache then covers the geometry's entries only.
const uint64_t kMaxCoveredEntries = 1ull << 31;

// Where the instruction size lies in a record; -1 when the geometry gave
// none, and every entry is then taken to be as long as any instruction.
int64_t size_offset = -1;

inline uint8_t KeyOf(int32_t mode)
{
    return mode == JIT_MODE_ARM ? 1 : 2;
}

inline uint8_t *RecordAt(DecodeCachePage *page, uint64_t slot)
{
    return page->records + slot * (uint64_t)(uint32_t)decode_cache.record_size;
}

uint64_t RecordLength(DecodeCachePage *page, uint64_t slot)
{
    if (size_offset < 0)
        return kMaxInstructionBytes;
    int32_t length;
    std::memcpy(&length, RecordAt(page, slot) + size_offset, sizeof length);
    return length > 0 && (uint64_t)length <= kMaxInstructionBytes ? (uint64_t)length
                                                                    : kMaxInstructionBytes;
}

uint64_t PageBytes(void)
{
    return offsetof(DecodeCachePage, records) +
           (uint64_t)DECODE_CACHE_PAGE_ENTRIES * (uint64_t)(uint32_t)decode_cache.record_size;
}

void FreePages(void)
{
    DecodeCache &c = decode_cache;
    if (c.pages) {
        for (uint64_t i = 0; i < c.page_count; ++i)
            std::free(c.pages[i]);
        std::free(c.pages);
    }
    c.pages = nullptr;
    c.page_count = 0;
    c.pages_allocated = 0;
    c.covered = 0;
    c.held_low = ~0ull;
    c.held_high = 0;
    ++c.generation;
}

// The number of granules to cover: the geometry's count, or up to the end
// of the loaded code when that lies further.
uint64_t EntriesToCover(void)
{
    const DecodeCache &c = decode_cache;
    uint64_t entries = (uint64_t)c.entry_count;
    const uint64_t end = sim_loader.decode_cache_end;
    if (end > c.base) {
        const uint64_t granule = 1ull << c.shift;
        const uint64_t code = ((end - c.base) + granule - 1) >> c.shift;
        if (code > entries)
            entries = code;
    }
    return entries < kMaxCoveredEntries ? entries : (uint64_t)c.entry_count;
}

void Allocate(void)
{
    DecodeCache &c = decode_cache;
    FreePages();
    const bool usable = c.enabled && c.scratch && c.base != ~0ull && c.entry_count > 0 &&
                        c.record_size > 0 && c.granularity > 0 &&
                        (c.granularity & (c.granularity - 1)) == 0;
    if (!usable)
        return;
    const uint64_t entries = EntriesToCover();
    const uint64_t pages = (entries + DECODE_CACHE_PAGE_ENTRIES - 1) >> DECODE_CACHE_PAGE_BITS;
    c.pages = static_cast<DecodeCachePage **>(gen_calloc_hook(pages, sizeof(DecodeCachePage *)));
    if (!c.pages)
        return;
    c.page_count = pages;
    c.covered = entries;
    const uint64_t records_per_page =
        (uint64_t)DECODE_CACHE_PAGE_ENTRIES * (uint64_t)(uint32_t)c.record_size;
    c.page_limit = kMaxArrayBytes / records_per_page;
    // A geometry that fits the limit always gets all of its entries.
    const uint64_t geometry_pages =
        ((uint64_t)c.entry_count + DECODE_CACHE_PAGE_ENTRIES - 1) >> DECODE_CACHE_PAGE_BITS;
    if (c.page_limit < geometry_pages)
        c.page_limit = geometry_pages;
}

int32_t Decode(uint64_t address, char *text)
{
    const TargetInterface &t = sim_state.target;
    if (sim_state.cpu.in64mode && address > 0xFFFFFFFFull && t.decode64)
        return t.decode64(address, text);
    if (!t.decode32)
        return -1;
    const int32_t size = t.decode32((uint32_t)address, text);
    // Zeros that reading alone brought into being are no instructions: the
    // fetch fails there, and nothing of it is kept.
    if (size > 0 && sim_exec_target_ops.HoldsWrittenData &&
        !sim_exec_target_ops.HoldsWrittenData(address, (uint32_t)size))
        return -1;
    return size;
}

// The page of an entry, allocated when the limit allows; null otherwise.
DecodeCachePage *PageFor(uint64_t index)
{
    DecodeCache &c = decode_cache;
    DecodeCachePage *&page = c.pages[index >> DECODE_CACHE_PAGE_BITS];
    if (!page && c.pages_allocated < c.page_limit) {
        page = static_cast<DecodeCachePage *>(gen_calloc_hook(1, PageBytes()));
        if (page)
            ++c.pages_allocated;
    }
    return page;
}

// Keeps the scratch record as the entry of address; returns the entry's
// record, or null when the address has no entry or no page.
const void *Store(uint64_t address, int32_t mode)
{
    DecodeCache &c = decode_cache;
    const uint64_t index = (address - c.base) >> c.shift;
    if (index >= c.covered || (address & (uint64_t)(c.granularity - 1)) != 0)
        return nullptr;
    DecodeCachePage *page = PageFor(index);
    if (!page)
        return nullptr;
    const uint64_t slot = index & (DECODE_CACHE_PAGE_ENTRIES - 1);
    uint8_t *record = RecordAt(page, slot);
    if (page->key[slot] != 0)
        ++c.generation;
    std::memcpy(record, c.scratch, (size_t)c.record_size);
    page->key[slot] = KeyOf(mode);
    if (address < c.held_low)
        c.held_low = address;
    if (address + kMaxInstructionBytes > c.held_high)
        c.held_high = address + kMaxInstructionBytes;
    return record;
}

int32_t RecordSize(const void *record)
{
    const DecodeCache &c = decode_cache;
    if (size_offset < 0)
        return c.granularity;
    int32_t length;
    std::memcpy(&length, static_cast<const uint8_t *>(record) + size_offset, sizeof length);
    return length;
}

} // namespace

DecodeCache decode_cache = {~0ull, 0, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0,
                            ~0ull, 0, 1};

void JitDisasmCacheOff(void)
{
    decode_cache.base = ~0ull;
    sim_loader.decode_cache_base = ~0ull;
    sim_loader.decode_cache_end = 0;
    FreePages();
}

void JitDisasmCacheReset(void)
{
    DecodeCache &c = decode_cache;
    if (!sim_state.target.setup_decode_cache) {
        c.enabled = 0;
        FreePages();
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

    size_offset = -1;
    if (c.instruction_size && c.scratch) {
        const int64_t at = (const uint8_t *)c.instruction_size - (const uint8_t *)c.scratch;
        if (at >= 0 && at + (int64_t)sizeof(int32_t) <= (int64_t)size)
            size_offset = at;
    }
    c.base = sim_loader.decode_cache_base;
    c.enabled = sim_state.opts.decode_cache_on ? 1 : 0;
    Allocate();
}

int32_t JitDisasmFetchCached(uint64_t address, int32_t mode, char *text)
{
    DecodeCache &c = decode_cache;
    if (!text) {
        if (const void *record = JitDisasmLookup(address, mode)) {
            std::memcpy(c.scratch, record, (size_t)c.record_size);
            return c.instruction_size ? *c.instruction_size : c.granularity;
        }
    }
    const int32_t result = Decode(address, text);
    // A failed read leaves the scratch record as it was: nothing to keep.
    if (result < 0)
        return result;
    Store(address, mode);
    return result;
}

int32_t JitDisasmFetch(uint64_t address, int32_t mode, char *text, int32_t want_text)
{
    return JitDisasmFetchCached(address, mode, want_text ? text : nullptr);
}

const void *JitDisasmFetchRecord(uint64_t address, int32_t mode, int32_t *size)
{
    if (const void *record = JitDisasmLookup(address, mode)) {
        *size = RecordSize(record);
        return record;
    }
    const int32_t result = Decode(address, nullptr);
    if (result < 0)
        return nullptr;
    *size = result;
    const void *record = Store(address, mode);
    return record ? record : decode_cache.scratch;
}

void JitDisasmCacheInvalidate(uint64_t address, uint32_t length)
{
    DecodeCache &c = decode_cache;
    if (c.covered == 0 || length == 0 || !JitDisasmMayHold(address, length))
        return;
    ++c.generation;
    uint64_t last = address + (length - 1);
    if (last < address)
        last = ~0ull;
    if (last < c.base)
        return;
    uint64_t end = ((last - c.base) >> c.shift) + 1;
    if (end > c.covered)
        end = c.covered;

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
    for (; i < end;) {
        DecodeCachePage *page = c.pages[i >> DECODE_CACHE_PAGE_BITS];
        const uint64_t page_end = ((i >> DECODE_CACHE_PAGE_BITS) + 1) << DECODE_CACHE_PAGE_BITS;
        const uint64_t stop = page_end < end ? page_end : end;
        if (!page) {
            i = stop;
            continue;
        }
        for (; i < stop && i < first_at_or_after; ++i) {
            const uint64_t slot = i & (DECODE_CACHE_PAGE_ENTRIES - 1);
            if (page->key[slot] &&
                c.base + (i << c.shift) + RecordLength(page, slot) > address)
                page->key[slot] = 0;
        }
        if (i < stop) {
            const uint64_t slot = i & (DECODE_CACHE_PAGE_ENTRIES - 1);
            std::memset(page->key + slot, 0, (size_t)(stop - i));
            i = stop;
        }
    }
}

void JitDisasmCacheInvalidateLine(uint64_t address)
{
    JitDisasmCacheInvalidate(address, 1u << (decode_cache.shift & 31));
}
