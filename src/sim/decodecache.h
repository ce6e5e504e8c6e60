// The decode cache: the decoded record of each instruction address, so that
// an instruction is decoded once and then served from the cache on every
// later execution.
//
// An entry belongs to a granule (granularity bytes, 2 for ARM) and is keyed
// by its address and by the instruction-set state it was decoded in, so ARM
// and Thumb code at one address are never mistaken for each other. A write
// to target memory invalidates every entry whose instruction it overlaps;
// the entries sit where their instructions start, so a write also reaches
// back over the longest instruction (4 bytes) before it.
//
// The geometry (granularity, record size, entry count, scratch record) comes
// from the target interface's set-up operation; the base address and the end
// of the executable code from the loader (sim_loader.decode_cache_base and
// decode_cache_end); "-fast" / "-nofast" choose whether the cache is used.
// The cache covers the geometry's entries from the base or, when the loaded
// code reaches further, every granule up to the code's end. Decoding itself
// goes through the target interface's decode operations.
//
// The entries are kept in pages of DECODE_CACHE_PAGE_ENTRIES granules,
// allocated when the first instruction of the page is decoded, so memory
// follows the code that runs rather than the code that is loaded. The
// records of all pages together stay within 0x2000000 bytes; past that,
// instructions of pages not yet allocated are decoded every time.
//
// Single-threaded. A hit costs one bounds test, a page look-up and a key
// compare; nothing is allocated after JitDisasmCacheReset except pages.
#pragma once

#include <cstdint>

// Instruction-set state, part of an entry's key.
enum : int32_t {
    JIT_MODE_ARM = 0,
    JIT_MODE_THUMB = 1,
};

enum : uint32_t {
    DECODE_CACHE_PAGE_BITS = 10,
    DECODE_CACHE_PAGE_ENTRIES = 1u << DECODE_CACHE_PAGE_BITS,
};

// One page: the keys of its entries (0 empty, else the mode the record was
// decoded in plus 1), then the records.
struct DecodeCachePage {
    uint8_t key[DECODE_CACHE_PAGE_ENTRIES];
    alignas(16) uint8_t records[1];  // DECODE_CACHE_PAGE_ENTRIES x record size
};

struct DecodeCache {
    uint64_t base;              // first address covered; all ones: off
    int32_t granularity;        // bytes per entry; only multiples are cached
    int32_t shift;              // log2 of the granule
    int32_t entry_count;        // the geometry's entry count
    int32_t enabled;            // "-fast" 1, "-nofast" 0
    int32_t record_size;
    void *scratch;              // where the decoder leaves its record
    int32_t *instruction_size;  // field of the scratch record, may be null

    // Entries that look-ups may use (every granule from the base up to the
    // end of the code, at least the geometry's count): 0 while the cache is
    // off or has no arrays.
    uint64_t covered;
    DecodeCachePage **pages;    // covered / DECODE_CACHE_PAGE_ENTRIES, rounded up
    uint64_t page_count;
    uint64_t pages_allocated;
    uint64_t page_limit;        // pages whose records fit the 0x2000000 bytes
    // Addresses that may hold a valid entry: [held_low, held_high). Empty
    // (low above high) until the first record is stored.
    uint64_t held_low;
    uint64_t held_high;
    // Moves on whenever a record that may have been handed out stops being
    // the one at its place: an invalidation, a record of the other mode
    // stored over one, the arrays freed. Holders of record pointers compare
    // it with the value they took them at.
    uint64_t generation;
};

extern DecodeCache decode_cache;

// Takes the geometry from the target interface and (re)allocates the
// arrays empty; without a set-up operation the cache is switched off. An
// oversized geometry ends the process with status 1.
void JitDisasmCacheReset(void);

// Base address all ones: no address has an entry until the next reset.
void JitDisasmCacheOff(void);

// Makes the record of the instruction at address, decoded in mode, the
// scratch record. text: where the decoder writes the instruction text, or
// null; a caller wanting text always gets a fresh decode. Returns the
// instruction size (2 or 4), or the decoder's negative result when the
// instruction could not be read (the scratch record is then not the
// instruction's, and nothing is cached).
int32_t JitDisasmFetch(uint64_t address, int32_t mode, char *text, int32_t want_text);
int32_t JitDisasmFetchCached(uint64_t address, int32_t mode, char *text);

// The cached record of the instruction at address decoded in mode, or null
// when the cache holds none (nothing is decoded). The record stays where it
// is until the next reset; a write over the instruction only makes later
// look-ups miss.
inline const void *JitDisasmLookup(uint64_t address, int32_t mode)
{
    const DecodeCache &c = decode_cache;
    // An address below the base wraps to an offset beyond every entry.
    const uint64_t index = (address - c.base) >> c.shift;
    if (index >= c.covered || (address & (uint64_t)(c.granularity - 1)) != 0)
        return nullptr;
    const DecodeCachePage *page = c.pages[index >> DECODE_CACHE_PAGE_BITS];
    const uint32_t slot = (uint32_t)index & (DECODE_CACHE_PAGE_ENTRIES - 1);
    if (!page || page->key[slot] != (mode == JIT_MODE_ARM ? 1 : 2))
        return nullptr;
    return page->records + (uint64_t)slot * (uint32_t)c.record_size;
}

// The record of the instruction at address decoded in mode: the cached one,
// or a fresh decode (kept in the cache when the address has an entry).
// Null when the instruction could not be read. The instruction size goes to
// *size. A fresh decode is also left in the scratch record.
const void *JitDisasmFetchRecord(uint64_t address, int32_t mode, int32_t *size);

// Whether a write of [address, address + length) may meet a cached
// instruction; when not, the write needs no invalidation.
inline bool JitDisasmMayHold(uint64_t address, uint32_t length)
{
    return address < decode_cache.held_high && address + length > decode_cache.held_low;
}

// Forgets the entries of every instruction that overlaps
// [address, address + length).
void JitDisasmCacheInvalidate(uint64_t address, uint32_t length);
// Forgets the one granule at address (cache-maintenance operations).
void JitDisasmCacheInvalidateLine(uint64_t address);
