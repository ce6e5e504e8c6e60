// The decode cache: the decoded record of each instruction address, so that
// an instruction is decoded once and copied on every later execution.
//
// An entry belongs to a granule (granularity bytes, 2 for ARM) and is keyed
// by its address and by the instruction-set state it was decoded in, so ARM
// and Thumb code at one address are never mistaken for each other. A write
// to target memory invalidates every entry whose instruction it overlaps;
// the entries sit where their instructions start, so a write also reaches
// back over the longest instruction (4 bytes) before it.
//
// The geometry (granularity, record size, entry count, scratch record) comes
// from the target interface's set-up operation; the base address from the
// loader (sim_loader.decode_cache_base); "-fast" / "-nofast" choose whether
// the cache is used. Decoding itself goes through the target interface's
// decode operations.
//
// Single-threaded. A hit costs one bounds test, one key compare and one
// record copy; nothing is allocated after JitDisasmCacheReset.
#pragma once

#include <cstdint>

// Instruction-set state, part of an entry's key.
enum : int32_t {
    JIT_MODE_ARM = 0,
    JIT_MODE_THUMB = 1,
};

struct DecodeCache {
    uint64_t base;              // first address covered; all ones: off
    int32_t granularity;        // bytes per entry; only multiples are cached
    int32_t shift;              // log2 of the granule
    int32_t entry_count;
    int32_t enabled;            // "-fast" 1, "-nofast" 0
    int32_t record_size;
    uint8_t *records;           // entry_count x record_size bytes
    // Per entry: 0 empty, else the mode it was decoded in plus 1.
    uint8_t *valid;
    void *scratch;              // where the decoder leaves its record
    int32_t *instruction_size;  // field of the scratch record, may be null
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

// Forgets the entries of every instruction that overlaps
// [address, address + length).
void JitDisasmCacheInvalidate(uint64_t address, uint32_t length);
// Forgets the one granule at address (cache-maintenance operations).
void JitDisasmCacheInvalidateLine(uint64_t address);
