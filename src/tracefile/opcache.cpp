// Opcode caches: the cache file, its mapped pages and the file section.
#include "tracefile/opcache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genpath.h"
#include "base/genuserdata.h"
#include "tracefile/trace_file_info.h"
#include "tracefile/trace_file_saver.h"
#include "tracefile/trace_write_buffer.h"

namespace {

// This process's cache directory and the counter that names its files.
char *g_cache_dir = nullptr;
// Shared by every description in the process and incremented before use, so the first file is
// named "1" and no two descriptions get the same name.
uint64_t g_cache_counter = 0;

// Keys compare by their low 32 bits in files of 32-bit addresses.
bool KeyLess(const TraceFileInfo *info, uint64_t a, uint64_t b)
{
    // In such a file keys 0x100000001 and 0x1 are the same page, because only the low 32 bits take
    // part.
    if (!info->Addr64)
        return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
    return a < b;
}

// Equality is derived from KeyLess, so a lookup agrees with the sort order of the pages in both
// address widths.
bool KeyEqual(const TraceFileInfo *info, uint64_t a, uint64_t b)
{
    return !KeyLess(info, a, b) && !KeyLess(info, b, a);
}

// First page of the current space whose key is not below key.
std::vector<std::unique_ptr<OpcachePage>>::iterator LowerBound(TraceFileInfo *info, uint64_t key)
{
    // Needs a selected space whose pages are sorted by KeyLess; answers end() when every key is
    // below the wanted one, which is also the right place to insert it.
    auto &pages = info->current_space->pages;
    return std::lower_bound(pages.begin(), pages.end(), key,
                            [info](const std::unique_ptr<OpcachePage> &p, uint64_t k) {
                                return KeyLess(info, p->key, k);
                            });
}

}  // namespace

void OpcacheMakeFileName(TraceFileInfo *info)
{
    // A name already chosen is kept, since the pages' offsets refer to that one file.
    if (info->cache_name || info->version < 12)
        return;
    if (!g_cache_dir)
        g_cache_dir = gen_make_user_temp_dir("tfi_cache", 0777);
    if (!g_cache_dir)
        return;  // reported by the directory maker
    // Counter value 26 gives the name "1a".
    char *name = gen_asprintf("%I64x", ++g_cache_counter);
    info->cache_name = gen_path_join(g_cache_dir, name);
    gen_free_hook(name);
}

bool OpcacheOpenFile(TraceFileInfo *info)
{
    if (info->cache_fd != -1)
        return true;
    if (!info->cache_name)
        return false;
    int32_t fd = gen_raw_open(info->cache_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd == -1)
        return false;
    // The file is opened without truncation, so appending goes on after whatever it already holds.
    int64_t end = gen_lseek64(fd, 0, SEEK_END);
    if (end < 0) {
        close(fd);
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
    // -1 marks the file as closed: OpcacheOpenFile then opens it again by name, and a second close
    // does nothing.
    info->cache_fd = -1;
}

uint64_t OpcacheAppendPage(TraceFileInfo *info)
{
    static const unsigned char zeros[OPCACHE_PAGE_BYTES] = {};
    // The position is set explicitly before each append. cache_end moves only after a complete
    // write, so after a short one the next attempt starts at the same offset.
    if (gen_lseek64(info->cache_fd, static_cast<int64_t>(info->cache_end), SEEK_SET) < 0 ||
        gen_write(info->cache_fd, zeros, sizeof zeros) != static_cast<int64_t>(sizeof zeros))
        return ~uint64_t(0);
    uint64_t old = info->cache_end;
    info->cache_end += OPCACHE_PAGE_BYTES;
    return old;
}

bool OpcacheSelectSpace(TraceFileInfo *info, uint64_t id)
{
    // The current page stays as it was, so selecting the same space repeatedly does not jump back
    // to its first page.
    if (info->current_space && info->current_space->id == id)
        return true;
    for (const auto &space : info->opcaches) {
        if (space->id != id)
            continue;
        info->current_space = space.get();
        // OpcacheFindPage takes a missing current page to mean an empty space, so a space with
        // pages must get one here.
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
    info->opcaches.push_back(std::make_unique<OpcacheSpace>());
    info->current_space = info->opcaches.back().get();
    info->current_space->id = id;
    info->current_page = nullptr;
}

// Needs a selected space. The page found may be unmapped, with entries NULL, and it does not
// become the current one.
OpcachePage *OpcacheFindPage(TraceFileInfo *info, uint64_t key)
{
    if (!info->current_page)
        return nullptr;
    // Neighbouring addresses share a key, for example 0x8000 to 0x80FF all have key 0x80, so this
    // test often spares the search.
    if (KeyEqual(info, info->current_page->key, key))
        return info->current_page;
    auto it = LowerBound(info, key);
    if (it != info->current_space->pages.end() && KeyEqual(info, (*it)->key, key))
        return it->get();
    return nullptr;
}

void OpcacheFindOrAddPage(TraceFileInfo *info, uint64_t key)
{
    OpcachePage *page = OpcacheFindPage(info, key);
    // This may set NULL for a moment; the path that adds a page sets it again before mapping.
    info->current_page = page;
    if (page) {
        if (!page->mapping)
            OpcacheMapPage(info);
        return;
    }
    auto fresh = std::make_unique<OpcachePage>();
    fresh->key = key;
    page = fresh.get();
    // Inserting at the lower bound keeps the keys ascending. The vector may move its pointers, but
    // the page itself stays put, so page remains valid.
    info->current_space->pages.insert(LowerBound(info, key), std::move(fresh));
    info->current_page = page;
    // The file must be open by now, and the offset must be known before OpcacheMapPage uses it to
    // map the view.
    page->offset = OpcacheAppendPage(info);
    GEN_ASSERT(page->offset != ~uint64_t(0), "Failed to append to %s",
               info->cache_name ? info->cache_name : "");
    OpcacheMapPage(info);
}

// Maps the current page, which must not be mapped yet: the callers test page->mapping first, as a
// second record would leave the first one pointing at the same page.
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
    // New records go in at the head, so the tail is the page mapped longest ago.
    m->next = info->mappings;
    if (info->mappings)
        info->mappings->prev = m;
    else
        info->mappings_tail = m;
    info->mappings = m;
    ++info->mapped_pages;
    // Trimming comes last and takes from the tail, so the page just mapped at the head survives
    // it.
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
    // The record is unlinked first, then the page forgets its view, and only then is the view
    // unmapped, so no page keeps a pointer into released memory.
    info->mappings_tail = m->prev;
    if (m->prev)
        m->prev->next = nullptr;
    else
        info->mappings = nullptr;
    // The page stays in its space with its offset, so OpcacheMapPage can bring it back later.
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

bool OpcacheWriteSection(TraceFileSaver *saver)
{
    TraceFileInfo *info = saver->info();
    if (info->version < 12)
        return true;
    ASSERT(!info->opcaches.empty(), "_info->opcaches != 0", __FILE__, __LINE__, 0);
    // The offset of the mark is remembered here and repeated as the section's last eight bytes.
    // One space with two pages takes 4 + 4 + 12 + 2 * 4104 + 8 = 8236 bytes.
    uint64_t start = static_cast<uint64_t>(gen_ftell64(info->file));
    TraceWriteBuffer out(info->file);
    out.PutU32(TRACE_MARK_OPCACHE);
    out.PutU32(static_cast<uint32_t>(info->opcaches.size()));
    for (const auto &space : info->opcaches) {
        out.PutU64(space->id);
        out.PutU32(static_cast<uint32_t>(space->pages.size()));
        for (const auto &page : space->pages) {
            out.PutU64(page->key);
            // A mapped page is written straight from its view, which holds its current entries.
            if (page->entries) {
                out.PutBytes(page->entries, OPCACHE_PAGE_BYTES);
                continue;
            }
            // Written without entering the mapping list: the section must
            // not evict the pages that encoding still uses.
            gen_mapping *m = nullptr;
            void *view = gen_map_file_range(info->cache_name, OPCACHE_PAGE_BYTES, page->offset,
                                            false, false, &m);
            ASSERT(view != nullptr, "false", __FILE__, __LINE__, 0);
            out.PutBytes(view, OPCACHE_PAGE_BYTES);
            gen_unmap(m);
        }
    }
    out.PutU64(start);
    if (!out.Release()) {
        saver->SetError("Disk filled while writing opcode cache.\n");
        return false;
    }
    return true;
}

void TraceFileInfoReleasePackets(TraceFileInfo *info)
{
    // Must come before the spaces are cleared, because evict_cache writes to the page of each
    // mapping record.
    OpcacheUnmapAll(info);
    OpcacheCloseFile(info);
    info->opcaches.clear();
    info->current_space = nullptr;
    info->current_page = nullptr;
    info->cache_end = 0;
    if (info->cache_name) {
        // The name is needed for the deletion, so it is freed afterwards; NULL lets
        // OpcacheMakeFileName choose a new one.
        gen_force_unlink(info->cache_name);
        gen_free_hook(info->cache_name);
        info->cache_name = nullptr;
    }
}
