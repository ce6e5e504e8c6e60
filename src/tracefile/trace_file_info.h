// The in-memory description of one trace file, written or read: its
// properties (which fields the packets carry), counts, packet index,
// section offsets, file and opcode caches. One table gives each property
// its bit in the file header and its place in the flat property record, for
// the writer and the reader alike.
//
// Trace files store their magic big-endian and every other field wider than
// a byte little-endian. Single-threaded.
#ifndef OSTRIX_TRACEFILE_TRACE_FILE_INFO_H
#define OSTRIX_TRACEFILE_TRACE_FILE_INFO_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/gensafefile.h"

struct TraceConfigItemDesc;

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

enum : uint32_t {
    TRACE_FILE_MAGIC = 0x08011991,
    TRACE_FILE_OLD_MAGIC = 0x04151977,
    TRACE_MARK_APPINFO = 0xA000000A,
    TRACE_MARK_PACKETS = 0xB000000B,
    TRACE_MARK_OPCACHE = 0xC000000C,
    TRACE_MARK_BOOKMARKS = 0xD000000D,
    TRACE_MARK_PIDS = 0xE000000E,
    TRACE_MARK_INDEX = 0xF000000F,
    TRACE_FILE_MAX_VERSION = 14,
    TRACE_BLOCK_PACKETS = 1024,
    TRACE_LEVEL_BYTES = 16,
};

// Header length of a format version: 16, 24, 33 or 49.
uint32_t TraceFileHeaderSize(uint32_t version);

// One entry of the context list: a context packet written or read.
struct TraceContextRecord {
    uint64_t aid;
    uint64_t tid;
    uint64_t packet;  // number of the context packet
    TraceContextRecord *next;
};

// The bookmarks section: named positions in the packets.
struct TraceBookmark {
    char *name;
    uint64_t position;
    uint16_t first;
    uint16_t second;
    uint16_t third;
};

struct TraceBookmarkList {
    int32_t count;
    int32_t capacity;
    TraceBookmark *records;
};

// One record of the process index. Ids a file before format 9 does not
// hold read as 0xFFFFFFFF.
struct TracePidRecord {
    uint64_t aid;
    uint64_t tid;
    uint64_t packet;
};

// Offsets of the trailing sections, in trailer order.
enum TraceSection : uint32_t {
    TRACE_SECTION_APPINFO,
    TRACE_SECTION_PACKETS,  // the 0xB000000B marker
    TRACE_SECTION_OPCACHE,
    TRACE_SECTION_BOOKMARKS,
    TRACE_SECTION_PIDS,
    TRACE_SECTION_INDEX,    // the 0xF000000F marker
    TRACE_SECTION_COUNT,
};

struct TraceFileInfo {
    uint64_t trigger_packet = 0;
    uint8_t delete_on_discard = 0;
    uint8_t HasAppInfo = 0;
    char *file_name = nullptr;        // owned (gen_free_hook)
    uint32_t header_size = 0;         // stored from format 11: 33 or 49

    uint8_t DataAddresses = 0;
    uint8_t DataValues = 0;
    uint8_t Flag1Bit2 = 0;
    uint8_t Flag3Bit2 = 0;
    uint8_t Flag3Bit3 = 0;
    uint8_t CycleCounts = 0;
    uint8_t TimeStamps = 0;
    uint8_t Flag3Bit1 = 0;
    uint8_t Addr64 = 0;
    uint8_t Flag1Bit6 = 0;
    uint8_t ThreadIds = 0;
    uint8_t GuessedTids = 0;
    uint8_t Flag3Bit4 = 0;
    uint8_t Flag2Bit4 = 0;
    uint8_t VariableLengthInstructions = 0;
    uint8_t Flag2Bit2 = 0;
    uint8_t Flag2Bit6 = 0;
    uint8_t Flag2Bit3 = 0;
    uint8_t TimeStamps2 = 0;
    uint8_t TimeStamps3 = 0;
    uint32_t property_word = 0;

    uint64_t packet_count = 0;
    uint64_t *packet_index = nullptr;  // owned (gen_*_hook); end offset of each block
    uint64_t index_entries = 0;

    // Opcode caches.
    std::vector<std::unique_ptr<OpcacheSpace>> opcaches;
    OpcacheSpace *current_space = nullptr;
    OpcachePage *current_page = nullptr;

    uint64_t body_end = 0;      // relative to the first packet: the last index entry
    uint8_t version = 0;        // 1 to 14
    uint8_t byte_swapped = 0;   // the reader found big-endian fields
    uint64_t packet_start = 0;  // file offset of the first packet
    uint64_t sections[TRACE_SECTION_COUNT] = {};
    FILE *file = nullptr;

    TraceContextRecord *contexts = nullptr;
    TraceContextRecord *contexts_tail = nullptr;

    // Opcode-cache mapping state.
    uint32_t mapped_pages = 0;
    char *cache_name = nullptr;  // owned (gen_free_hook)
    uint64_t cache_end = 0;
    int32_t cache_fd = -1;
    OpcacheMapping *mappings = nullptr;  // most recently mapped first
    OpcacheMapping *mappings_tail = nullptr;

    // Level bytes of a format 12 header: entry 0 the format level, entry k
    // the payload size of extended packet kind k.
    int32_t ext_sizes[TRACE_LEVEL_BYTES] = {};
};

// The flat property record a description converts to and from.
struct TraceDataProperties {
    uint64_t reserved_head;
    uint64_t trigger_packet;
    uint8_t CycleCounts;
    uint8_t TimeStamps;
    uint8_t Flag3Bit1;
    uint8_t DataAddresses;
    uint8_t DataValues;
    uint8_t Flag1Bit2;
    uint8_t Flag3Bit2;
    uint8_t Addr64;
    uint8_t Flag1Bit6;
    uint8_t reserved_byte;
    uint8_t ThreadIds;
    uint8_t GuessedTids;
    uint8_t Flag3Bit4;
    uint8_t Flag2Bit4;
    uint8_t VariableLengthInstructions;
    uint8_t Flag2Bit2;
    uint8_t Flag2Bit6;
    uint8_t Flag2Bit3;
    uint8_t TimeStamps3;
    uint8_t Flag3Bit3;
    uint32_t property_word;
    uint64_t reserved_tail;
};

// A header bit of the file: property byte 1 (offset 6), 2 (offset 7) or 3
// (offset 28, format 11 and later), the description's byte, and the byte
// of the flat record (none for TimeStamps2 and HasAppInfo).
struct TraceFileProperty {
    const char *name;
    uint8_t TraceFileInfo::*field;
    uint8_t header_byte;  // 1, 2 or 3
    uint8_t bit;
    uint8_t TraceDataProperties::*flat;
};
extern const TraceFileProperty kTraceFileProperties[21];

// Property byte n (1 to 3) of the header from the description.
uint8_t TraceFilePropertyByte(const TraceFileInfo *info, uint32_t n);
// Sets the properties of property byte n from the header's byte.
void TraceFileSetPropertyByte(TraceFileInfo *info, uint32_t n, uint8_t bits);

// The error text of the writer and the reader: the text formatted from
// format replaces *slot and is printed at once, raw; an empty text or a
// NULL format leaves no error.
void TraceFileSetErrorText(char **slot, const char *format, va_list ap);

// Appends a record to the context list.
void TraceFileInfoAppendContext(TraceFileInfo *info, uint64_t aid, uint64_t tid, uint64_t packet);
// Frees the context list.
void TraceFileInfoFreeContexts(TraceFileInfo *info);

// Prepares a description for reading (the header reader fills the rest).
void TraceFileInfoInit(TraceFileInfo *info);
// Prepares a description for writing.
void TraceFileInfoInitWithProperties(TraceFileInfo *info, uint8_t DataAddresses, uint8_t DataValues,
                                     uint8_t Flag1Bit2, uint8_t CycleCounts, uint8_t TimeStamps,
                                     uint8_t Addr64, uint8_t Flag1Bit6, uint8_t ThreadIds,
                                     uint8_t GuessedTids, uint8_t HasAppInfo,
                                     uint8_t VariableLengthInstructions, uint8_t Flag2Bit2,
                                     uint8_t Flag2Bit6, uint8_t Flag2Bit3, uint8_t TimeStamps2,
                                     uint8_t TimeStamps3, uint32_t property_word);
// Frees the name and index, releases the opcode caches and, with bit 0 of
// flags, the record itself (made with new).
void TraceFileInfoDestroy(TraceFileInfo *info, uint32_t flags);
// Deletes the file when delete_on_discard is set; frees name and index. 1.
int32_t TraceFileInfoDiscard(TraceFileInfo *info);
uint64_t TraceFileInfoBodySize(const TraceFileInfo *info);
void TraceFileInfoToProperties(TraceDataProperties *out, const TraceFileInfo *info);
void TraceFileInfoFromProperties(TraceFileInfo *info, const TraceDataProperties *record);
// Any of the three time-stamp properties.
bool TraceFileInfoTimeStamped(const TraceFileInfo *info);

// Process-wide, 0 at start: files written without an explicit version get
// 14, not 10.
extern uint8_t TraceFileVersion14Default;
void TraceFileSelectVersion14(void);
// Process-wide, 0 at start: writers and readers also write the
// verification dumps.
extern uint8_t TraceFileVerifyDumps;
void TraceFileEnableVerifyDumps(void);

// Fills the name column of the simulator's six-row trace configuration
// description at start-up, from the trace-server link's item names.
void TraceFileInitSimConfigNames(TraceConfigItemDesc *rows);

// ---- opcode caches of the description ----

// Chooses the cache file name (format 12 and later, once per description):
// a process-wide counter in lower-case hexadecimal inside this process's
// "tfi_cache" directory, made on first use.
void OpcacheMakeFileName(TraceFileInfo *info);
// Opens (creating, 0666) the cache file read-write; true at once when open.
// The cache is updated in place: a link, a pipe or a name with other links
// there is refused. A failure is reported with the file's name and why.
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
// Frees every space and page, unmaps everything and deletes the cache file.
void TraceFileInfoReleasePackets(TraceFileInfo *info);

#endif  // OSTRIX_TRACEFILE_TRACE_FILE_INFO_H
