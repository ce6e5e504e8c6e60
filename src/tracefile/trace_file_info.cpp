// Trace file description: initialisers, release, properties, and its
// opcode caches.
#include "tracefile/trace_file_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/genpath.h"
#include "base/genuserdata.h"
#include "base/genviewpath.h"
#include "traceserv/trace_config_desc.h"

// Manages a trace file description: its property flags, its context list and its opcode caches.
// One table ties each property to a header byte and bit and, where there is one, a field of the
// flat record, and the conversions loop over it. The opcode caches hold pages per address space,
// sorted by key, with their contents in one temporary file. Callers name and open that file,
// select a space, then find or add pages; pages are mapped on demand and the longest mapped are
// dropped from the list's tail.
uint8_t TraceFileVersion14Default = 0;
uint8_t TraceFileVerifyDumps = 0;

using TFI = TraceFileInfo;
using TDP = TraceDataProperties;

// The third and fourth columns are the header byte and the bit within it, so changing them changes
// the file format. A null last column marks a property without a flat field; the loops over the
// record skip it.
const TraceFileProperty kTraceFileProperties[21] = {
    {"DataAddresses", &TFI::DataAddresses, 1, 0, &TDP::DataAddresses},
    {"DataValues", &TFI::DataValues, 1, 1, &TDP::DataValues},
    {"Flag1Bit2", &TFI::Flag1Bit2, 1, 2, &TDP::Flag1Bit2},
    {"CycleCounts", &TFI::CycleCounts, 1, 3, &TDP::CycleCounts},
    {"TimeStamps", &TFI::TimeStamps, 1, 4, &TDP::TimeStamps},
    {"Addr64", &TFI::Addr64, 1, 5, &TDP::Addr64},
    {"Flag1Bit6", &TFI::Flag1Bit6, 1, 6, &TDP::Flag1Bit6},
    {"ThreadIds", &TFI::ThreadIds, 1, 7, &TDP::ThreadIds},
    {"VariableLengthInstructions", &TFI::VariableLengthInstructions, 2, 0,
     &TDP::VariableLengthInstructions},
    {"HasAppInfo", &TFI::HasAppInfo, 2, 1, nullptr},
    {"Flag2Bit2", &TFI::Flag2Bit2, 2, 2, &TDP::Flag2Bit2},
    {"Flag2Bit3", &TFI::Flag2Bit3, 2, 3, &TDP::Flag2Bit3},
    {"Flag2Bit4", &TFI::Flag2Bit4, 2, 4, &TDP::Flag2Bit4},
    {"TimeStamps2", &TFI::TimeStamps2, 2, 5, nullptr},
    {"Flag2Bit6", &TFI::Flag2Bit6, 2, 6, &TDP::Flag2Bit6},
    {"GuessedTids", &TFI::GuessedTids, 2, 7, &TDP::GuessedTids},
    {"TimeStamps3", &TFI::TimeStamps3, 3, 0, &TDP::TimeStamps3},
    {"Flag3Bit1", &TFI::Flag3Bit1, 3, 1, &TDP::Flag3Bit1},
    {"Flag3Bit2", &TFI::Flag3Bit2, 3, 2, &TDP::Flag3Bit2},
    {"Flag3Bit3", &TFI::Flag3Bit3, 3, 3, &TDP::Flag3Bit3},
    {"Flag3Bit4", &TFI::Flag3Bit4, 3, 4, &TDP::Flag3Bit4},
};

uint32_t TraceFileHeaderSize(uint32_t version)
{
    if (version < 8)
        return 16;
    if (version < 11)
        return 24;
    return version == 11 ? 33 : 49;
}

void TraceFileSetErrorText(char **slot, const char *format, va_list ap)
{
    // Frees the old text before formatting, so a null format just clears the slot, and the
    // arguments must not point into the old text. The slot owns the new text; an empty result is
    // freed and leaves null.
    gen_free_hook(*slot);
    *slot = nullptr;
    if (!format)
        return;
    char *text = gen_vasprintf(format, ap);
    if (text && *text) {
        *slot = text;
        gen_message_raw("%s", text);
    } else {
        gen_free_hook(text);
    }
}

uint8_t TraceFilePropertyByte(const TraceFileInfo *info, uint32_t n)
{
    // With only DataValues (bit 1) and TimeStamps (bit 4) set, byte 1 comes out as 0x02 | 0x10 =
    // 0x12.
    uint8_t bits = 0;
    for (const TraceFileProperty &p : kTraceFileProperties)
        if (p.header_byte == n && info->*p.field)
            bits |= static_cast<uint8_t>(1u << p.bit);
    return bits;
}

void TraceFileSetPropertyByte(TraceFileInfo *info, uint32_t n, uint8_t bits)
{
    // Bits without a table row are dropped: byte 3 has rows for bits 0 to 4 only, so 0xE1 sets
    // TimeStamps3 and nothing else.
    for (const TraceFileProperty &p : kTraceFileProperties)
        if (p.header_byte == n)
            info->*p.field = (bits >> p.bit) & 1;
}

namespace {

// The counters both initialisers clear, and the opcode-cache state.
void ResetCountsAndCaches(TraceFileInfo *info)
{
    info->trigger_packet = 0;
    info->packet_count = 0;
    info->index_entries = 0;
    info->body_end = 0;
    info->packet_start = 0;
    // Nothing is unmapped or closed here, so the initialisers are only for a description that
    // holds no open cache; a used one goes through TraceFileInfoReleasePackets first.
    info->opcaches.clear();
    info->current_space = nullptr;
    info->current_page = nullptr;
    info->mapped_pages = 0;
    info->cache_name = nullptr;
    info->cache_end = 0;
    info->mappings = nullptr;
    info->mappings_tail = nullptr;
    info->cache_fd = -1;
}

}  // namespace

void TraceFileInfoInit(TraceFileInfo *info)
{
    ResetCountsAndCaches(info);
    info->header_size = 0;
    info->packet_index = nullptr;
    info->version = 0;
    info->delete_on_discard = 1;
    info->TimeStamps3 = 0;
    info->Flag3Bit1 = 0;
    info->Flag3Bit2 = 0;
    info->Flag3Bit3 = 0;
    info->Flag3Bit4 = 0;
}

void TraceFileInfoInitWithProperties(TraceFileInfo *info, uint8_t DataAddresses, uint8_t DataValues,
                                     uint8_t Flag1Bit2, uint8_t CycleCounts, uint8_t TimeStamps,
                                     uint8_t Addr64, uint8_t Flag1Bit6, uint8_t ThreadIds,
                                     uint8_t GuessedTids, uint8_t HasAppInfo,
                                     uint8_t VariableLengthInstructions, uint8_t Flag2Bit2,
                                     uint8_t Flag2Bit6, uint8_t Flag2Bit3, uint8_t TimeStamps2,
                                     uint8_t TimeStamps3, uint32_t property_word)
{
    info->DataAddresses = DataAddresses;
    info->DataValues = DataValues;
    info->Flag1Bit2 = Flag1Bit2;
    info->CycleCounts = CycleCounts;
    info->TimeStamps = TimeStamps;
    info->Addr64 = Addr64;
    info->Flag1Bit6 = Flag1Bit6;
    info->ThreadIds = ThreadIds;
    info->GuessedTids = GuessedTids;
    info->HasAppInfo = HasAppInfo;
    info->VariableLengthInstructions = VariableLengthInstructions;
    info->Flag2Bit2 = Flag2Bit2;
    info->Flag2Bit6 = Flag2Bit6;
    info->Flag2Bit3 = Flag2Bit3;
    info->TimeStamps2 = TimeStamps2;
    info->TimeStamps3 = TimeStamps3;
    info->property_word = property_word;
    // These five have no parameter and start cleared. The version, header_size, packet_index and
    // delete_on_discard are not touched, unlike in TraceFileInfoInit.
    info->Flag3Bit1 = 0;
    info->Flag3Bit2 = 0;
    info->Flag3Bit3 = 0;
    info->Flag3Bit4 = 0;
    info->Flag2Bit4 = 0;
    ResetCountsAndCaches(info);
}

void TraceFileInfoAppendContext(TraceFileInfo *info, uint64_t aid, uint64_t tid, uint64_t packet)
{
    // The zeroed record has a null next, which ends the list; the tail pointer keeps the records
    // in the order of the calls without a walk.
    auto *c = static_cast<TraceContextRecord *>(gen_calloc_hook(1, sizeof(TraceContextRecord)));
    c->aid = aid;
    c->tid = tid;
    c->packet = packet;
    if (info->contexts_tail)
        info->contexts_tail->next = c;
    else
        info->contexts = c;
    info->contexts_tail = c;
}

void TraceFileInfoFreeContexts(TraceFileInfo *info)
{
    for (TraceContextRecord *r = info->contexts; r;) {
        TraceContextRecord *next = r->next;
        gen_free_hook(r);
        r = next;
    }
    info->contexts = nullptr;
    info->contexts_tail = nullptr;
}

void TraceFileInfoDestroy(TraceFileInfo *info, uint32_t flags)
{
    if (!info)
        return;
    gen_free_hook(info->file_name);
    info->file_name = nullptr;
    gen_free_hook(info->packet_index);
    info->packet_index = nullptr;
    TraceFileInfoReleasePackets(info);
    // Bit 0 of flags also deletes the description, which must then have come from new; without it
    // the storage stays the caller's.
    if (flags & 1)
        delete info;
}

int32_t TraceFileInfoDiscard(TraceFileInfo *info)
{
    if (info->delete_on_discard && info->file_name)
        gen_remove(info->file_name);
    gen_free_hook(info->file_name);
    info->file_name = nullptr;
    gen_free_hook(info->packet_index);
    info->packet_index = nullptr;
    return 1;
}

uint64_t TraceFileInfoBodySize(const TraceFileInfo *info)
{
    return info->body_end;
}

void TraceFileInfoToProperties(TraceDataProperties *out, const TraceFileInfo *info)
{
    memset(out, 0, sizeof *out);
    out->trigger_packet = info->trigger_packet;
    for (const TraceFileProperty &p : kTraceFileProperties)
        if (p.flat)
            out->*p.flat = info->*p.field;
    out->property_word = info->property_word;
}

void TraceFileInfoFromProperties(TraceFileInfo *info, const TraceDataProperties *record)
{
    info->trigger_packet = record->trigger_packet;
    for (const TraceFileProperty &p : kTraceFileProperties)
        if (p.flat)
            info->*p.field = record->*p.flat != 0;
    info->property_word = record->property_word;
    // Has no field in the flat record, so the loop passes over it; cleared here so that no earlier
    // value stays.
    info->HasAppInfo = 0;
}

bool TraceFileInfoTimeStamped(const TraceFileInfo *info)
{
    return info->TimeStamps || info->TimeStamps2 || info->TimeStamps3;
}

void TraceFileSelectVersion14(void)
{
    TraceFileVersion14Default = 1;
}

void TraceFileEnableVerifyDumps(void)
{
    TraceFileVerifyDumps = 1;
}

void TraceFileInitSimConfigNames(TraceConfigItemDesc *rows)
{
    namespace N = TraceConfigItemNames;
    static const char *const names[6] = {N::kBufferSize, N::kCycleCounts,
                                         N::kVariableLengthInstructions, N::kSynchronizeTimetag,
                                         N::k64Bits, N::kNewRetrieveMethod};
    for (int i = 0; i < 6; ++i)
        rows[i].name = names[i];
}

// ---- opcode caches: the cache file and its mapped pages ----

namespace {

// This process's cache directory and the counter that names its files.
char *g_cache_dir = nullptr;
// Raised before use and shown in hexadecimal, so the first file is named 1 and the 26th 1a. One
// counter serves the whole process, which keeps two descriptions from sharing a file.
uint64_t g_cache_counter = 0;

// Keys compare by their low 32 bits in files of 32-bit addresses.
bool KeyLess(const TraceFileInfo *info, uint64_t a, uint64_t b)
{
    // Without Addr64 the keys 0x100001000 and 0x1000 are the same. The pages are sorted by this
    // order, so Addr64 must not change while a space holds pages.
    if (!info->Addr64)
        return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
    return a < b;
}

bool KeyEqual(const TraceFileInfo *info, uint64_t a, uint64_t b)
{
    return !KeyLess(info, a, b) && !KeyLess(info, b, a);
}

// Told at the level the cache's failures always were, which does not end
// the run.
void FailedToOpen(const char *name, const char *why)
{
    gen_message(GEN_MSG_FATAL, "Failed to open %s: %s", gen_excerpt(name).c_str(), why);
}

// First page of the current space whose key is not below key.
std::vector<std::unique_ptr<OpcachePage>>::iterator LowerBound(TraceFileInfo *info, uint64_t key)
{
    auto &pages = info->current_space->pages;
    return std::lower_bound(pages.begin(), pages.end(), key,
                            [info](const std::unique_ptr<OpcachePage> &p, uint64_t k) {
                                return KeyLess(info, p->key, k);
                            });
}

}  // namespace

void OpcacheMakeFileName(TraceFileInfo *info)
{
    // Files below version 12 get no name, and without one OpcacheOpenFile does not open a file.
    if (info->cache_name || info->version < 12)
        return;
    if (!g_cache_dir)
        g_cache_dir = gen_make_user_temp_dir("tfi_cache", 0777);
    if (!g_cache_dir)
        return;  // reported by the directory maker
    char *name = gen_asprintf("%I64x", ++g_cache_counter);
    info->cache_name = gen_path_join(g_cache_dir, name);
    gen_free_hook(name);
}

bool OpcacheOpenFile(TraceFileInfo *info)
{
    if (info->cache_fd != -1)
        return true;
    if (!info->cache_name)
        return false;  // reported by the directory maker
    // A name of the cache's own: a link or a pipe put there is refused.
    std::string why;
    int32_t fd = gen_own_file_open(info->cache_name, O_RDWR | O_CREAT, 0666, &why);
    if (fd == -1) {
        FailedToOpen(info->cache_name, why.c_str());
        return false;
    }
    // The file is opened without truncation, so whatever it holds stays and new pages go behind
    // it.
    int64_t end = gen_lseek64(fd, 0, SEEK_END);
    if (end < 0) {
        // Saved first, since close may change errno.
        const int err = errno;
        close(fd);
        gen_output_failed();
        FailedToOpen(info->cache_name, strerror(err));
        return false;
    }
    info->cache_fd = fd;
    info->cache_end = static_cast<uint64_t>(end);
    return true;
}

void OpcacheCloseFile(TraceFileInfo *info)
{
    if (info->cache_fd != -1)
        close(info->cache_fd);
    info->cache_fd = -1;
}

// Extends the file by one page of zeros, as a mapping needs file bytes behind it, and returns the
// page's offset. The first page of an empty file is at 0, so failure is reported as all ones;
// cache_end then stays, and the next try starts at the same place.
uint64_t OpcacheAppendPage(TraceFileInfo *info)
{
    static const unsigned char zeros[OPCACHE_PAGE_BYTES] = {};
    if (gen_lseek64(info->cache_fd, static_cast<int64_t>(info->cache_end), SEEK_SET) < 0 ||
        gen_write(info->cache_fd, zeros, sizeof zeros) != static_cast<int64_t>(sizeof zeros))
        return ~uint64_t(0);
    uint64_t old = info->cache_end;
    info->cache_end += OPCACHE_PAGE_BYTES;
    return old;
}

// Switching to another space makes its first page current and maps it if it was evicted; asking
// for the space already selected leaves the current page alone. On false the selection is
// unchanged.
bool OpcacheSelectSpace(TraceFileInfo *info, uint64_t id)
{
    if (info->current_space && info->current_space->id == id)
        return true;
    for (const auto &space : info->opcaches) {
        if (space->id != id)
            continue;
        info->current_space = space.get();
        info->current_page = space->pages.empty() ? nullptr : space->pages.front().get();
        if (info->current_page && !info->current_page->mapping)
            OpcacheMapPage(info);
        return true;
    }
    return false;
}

void OpcacheSelectOrAddSpace(TraceFileInfo *info, uint64_t id)
{
    if (OpcacheSelectSpace(info, id))
        return;
    // Spaces are held by pointer, so growing the vector does not move them and current_space stays
    // valid.
    info->opcaches.push_back(std::make_unique<OpcacheSpace>());
    info->current_space = info->opcaches.back().get();
    info->current_space->id = id;
    info->current_page = nullptr;
}

// Searches the selected space without changing the current page. The page returned may have been
// evicted, with null entries, so callers must look at mapping as OpcacheFindOrAddPage does.
OpcachePage *OpcacheFindPage(TraceFileInfo *info, uint64_t key)
{
    // No current page means no space is selected or the selected one is empty, which also guards
    // LowerBound against a null space.
    if (!info->current_page)
        return nullptr;
    if (KeyEqual(info, info->current_page->key, key))
        return info->current_page;
    auto it = LowerBound(info, key);
    // The lower bound may be the next larger key: with pages at 0x1000 and 0x3000, a search for
    // 0x2000 stops at 0x3000.
    if (it != info->current_space->pages.end() && KeyEqual(info, (*it)->key, key))
        return it->get();
    return nullptr;
}

void OpcacheFindOrAddPage(TraceFileInfo *info, uint64_t key)
{
    OpcachePage *page = OpcacheFindPage(info, key);
    info->current_page = page;
    if (page) {
        if (!page->mapping)
            OpcacheMapPage(info);
        return;
    }
    auto fresh = std::make_unique<OpcachePage>();
    fresh->key = key;
    page = fresh.get();
    // Inserting at the lower bound keeps the pages sorted. The move passes ownership only, so the
    // raw pointer taken before stays good.
    info->current_space->pages.insert(LowerBound(info, key), std::move(fresh));
    info->current_page = page;
    page->offset = OpcacheAppendPage(info);
    GEN_ASSERT(page->offset != ~uint64_t(0), "Failed to append to %s",
               info->cache_name ? info->cache_name : "");
    OpcacheMapPage(info);
}

// Maps the current page, which must exist and be unmapped, and puts the mapping at the head of the
// list. Finding a mapped page again does not move it, so the tail is the mapping made longest ago,
// not the one least used.
void OpcacheMapPage(TraceFileInfo *info)
{
    OpcachePage *page = info->current_page;
    auto *m = static_cast<OpcacheMapping *>(gen_calloc_hook(1, sizeof(OpcacheMapping)));
    m->page = page;
    m->key = page->key;
    void *view = gen_map_fd(info->cache_fd, OPCACHE_PAGE_BYTES, page->offset, false, false, &m->view);
    ASSERT(view != nullptr, "false", __FILE__, __LINE__, 0);
    page->entries = static_cast<OpcacheEntry *>(view);
    page->mapping = m;
    m->next = info->mappings;
    if (info->mappings)
        info->mappings->prev = m;
    else
        info->mappings_tail = m;
    info->mappings = m;
    ++info->mapped_pages;
    // Trimming follows the insertion at the head and takes from the tail, so the new page stays
    // mapped as long as the limit is at least 1.
    OpcacheTrimMappings(info);
}

void OpcacheTrimMappings(TraceFileInfo *info)
{
    while (info->mapped_pages > OPCACHE_MAX_MAPPED)
        evict_cache(info);
}

void evict_cache(TraceFileInfo *info)
{
    OpcacheMapping *m = info->mappings_tail;
    if (!m)
        return;
    info->mappings_tail = m->prev;
    if (m->prev)
        m->prev->next = nullptr;
    else
        info->mappings = nullptr;
    // The page itself stays in its space with its offset, so it can be mapped again; null entries
    // and mapping mark it as evicted.
    m->page->mapping = nullptr;
    m->page->entries = nullptr;
    gen_unmap(m->view);
    gen_free_hook(m);
    --info->mapped_pages;
}

void OpcacheUnmapAll(TraceFileInfo *info)
{
    while (info->mappings_tail)
        evict_cache(info);
    info->mapped_pages = 0;
}


void TraceFileInfoReleasePackets(TraceFileInfo *info)
{
    // Unmapping writes to the pages the mappings point at, so it must run before the pages are
    // destroyed.
    OpcacheUnmapAll(info);
    OpcacheCloseFile(info);
    info->opcaches.clear();
    info->current_space = nullptr;
    info->current_page = nullptr;
    info->cache_end = 0;
    if (info->cache_name) {
        gen_force_unlink(info->cache_name);
        gen_free_hook(info->cache_name);
        info->cache_name = nullptr;
    }
}
