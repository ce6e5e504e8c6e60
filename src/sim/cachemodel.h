// A simulated cache: its geometry, its line entries and its statistics.
//
// The processor's instruction and data caches (the "icache" and "dcache"
// commands) use only the name, size, line size, statistics and the enabled
// byte; the caches themselves are not simulated. Reports and warnings go to
// the debugger when one is connected, else to standard error.
// Single-threaded.
#pragma once

#include <cstdint>

struct CacheLineEntry {
    uint32_t tag;
    uint32_t valid;
    uint32_t state;        // lock and replacement bits
};

struct CacheModel {
    CacheLineEntry *entries;   // null while disabled
    uint32_t hits;
    uint32_t misses;
    uint32_t write_throughs;
    uint32_t write_arounds;
    uint32_t write_backs;
    uint32_t offset_bits;      // log2 of the line size
    uint32_t index_mask;       // sets - 1
    uint32_t tag_shift;
    uint32_t refill_mask;      // refill size - 1
    uint8_t write_back;
    uint8_t enabled;
    int32_t sets;              // entries per way
    int32_t size;              // bytes
    int32_t line_size;         // bytes
    int32_t refill_size;       // entries
    int32_t associativity;
    uint32_t fill_delay;       // cycles
    uint32_t fill_rate;        // cycles per word
    const char *name;
};

// 1 when enabled; 0 when enabled already, of size 0 (the cache is then
// reset) or inconsistent (reported).
int32_t CacheEnable(CacheModel *cache);
void CacheDisable(CacheModel *cache);
// Statistics, geometry and entries back to zero; disabled.
void CacheReset(CacheModel *cache);

// Size and refill size are refused while enabled; associativity re-enables
// an enabled cache with the new value.
void CacheSetSize(CacheModel *cache, int32_t bytes);
void CacheSetRefill(CacheModel *cache, int32_t entries);
void CacheSetAssociativity(CacheModel *cache, int32_t ways);
void CacheSetFillDelay(CacheModel *cache, uint32_t cycles);
void CacheSetFillRate(CacheModel *cache, uint32_t cycles_per_word);

// Any out pointer may be null.
void CacheSplitAddress(const CacheModel *cache, uint32_t address, uint32_t *block, uint32_t *tag,
                       uint32_t *index);
uint32_t CacheLineTag(const CacheModel *cache, uint32_t entry);
uint32_t CacheFillCycles(const CacheModel *cache, uint32_t words);

void CachePrintStats(const CacheModel *cache);
