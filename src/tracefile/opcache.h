// Opcode caches of trace files of format 12 and later: per address space,
// for every traced instruction address, its instruction word, size and
// fixed branch target. While a file is written or read the caches live in a
// temporary cache file of 4096-byte pages (256 addresses each), mapped on
// demand, at most 2048 at a time; a trace file holds them in one section.
//
// Pages are allocated one by one and never move, so a mapping record's page
// stays valid when a space's (sorted) page array grows. Eviction follows the
// order of mapping, not of use. Single-threaded; each description has its
// own caches, cache file and mapping list.
#ifndef OSTRIX_TRACEFILE_OPCACHE_H
#define OSTRIX_TRACEFILE_OPCACHE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/gensafefile.h"

struct TraceFileInfo;
class TraceFileSaver;

// The same 16 bytes in memory, in the cache file and in trace files
// (little-endian).
struct OpcacheEntry {
    uint32_t opcode;
    uint8_t size;           // bytes; 0: never filled
    uint8_t static_target;  // always continues at target
    uint8_t thumb;          // Thumb, in files without variable-length instructions
    uint8_t zero;
    uint64_t target;
};
static_assert(sizeof(OpcacheEntry) == 16, "cache entries are 16 bytes");

enum : uint32_t {
    OPCACHE_PAGE_ENTRIES = 256,
    OPCACHE_PAGE_BYTES = 4096,
    OPCACHE_MAX_MAPPED = 2048,
};

struct OpcacheMapping;

struct OpcachePage {
    uint64_t key = 0;                  // address >> 8
    OpcacheEntry *entries = nullptr;   // inside the view; only while mapped
    OpcacheMapping *mapping = nullptr;
    uint64_t offset = 0;               // of its 4096 bytes in the cache file
};

struct OpcacheSpace {
    uint64_t id = 0;                   // aid of the context packets, 0 the kernel
    std::vector<std::unique_ptr<OpcachePage>> pages;  // ascending by key
};

struct OpcacheMapping {
    gen_mapping *view = nullptr;
    OpcacheMapping *next = nullptr;    // older
    OpcacheMapping *prev = nullptr;    // newer
    OpcachePage *page = nullptr;
    uint64_t key = 0;
};

// Chooses the cache file name (format 12 and later, once per description):
// a process-wide counter in lower-case hexadecimal inside this process's
// "tfi_cache" directory, made on first use.
void OpcacheMakeFileName(TraceFileInfo *info);
// Opens (creating, 0666) the cache file read-write; true at once when open.
bool OpcacheOpenFile(TraceFileInfo *info);
void OpcacheCloseFile(TraceFileInfo *info);
// Appends 4096 zero bytes; the old end, or all ones when the write fell short.
uint64_t OpcacheAppendPage(TraceFileInfo *info);
bool OpcacheSelectSpace(TraceFileInfo *info, uint64_t id);
void OpcacheSelectOrAddSpace(TraceFileInfo *info, uint64_t id);
OpcachePage *OpcacheFindPage(TraceFileInfo *info, uint64_t key);
// Makes the page of key current (mapped), adding it when the space lacks it.
// A cache file that cannot grow or a page that cannot be mapped ends the
// process.
void OpcacheFindOrAddPage(TraceFileInfo *info, uint64_t key);
void OpcacheMapPage(TraceFileInfo *info);
void OpcacheTrimMappings(TraceFileInfo *info);
void evict_cache(TraceFileInfo *info);
void OpcacheUnmapAll(TraceFileInfo *info);
// The section at the trace file's current position (nothing below format
// 12); false with the saver's error after a short write.
bool OpcacheWriteSection(TraceFileSaver *saver);
// Frees every space and page, unmaps everything and deletes the cache file.
void TraceFileInfoReleasePackets(TraceFileInfo *info);

#endif  // OSTRIX_TRACEFILE_OPCACHE_H
