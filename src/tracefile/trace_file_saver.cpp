// Trace file writer: header, trailing sections, whole-file saves.
#include "tracefile/trace_file_saver.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "platform/platproc.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_file_verify.h"
#include "tracefile/trace_write_buffer.h"

namespace {

// The write buffer does the buffering; an unbuffered stream makes every
// short write show at the call that made it, not at a later flush.
void Unbuffer(FILE *file)
{
    setvbuf(file, nullptr, _IONBF, 0);
}

bool SeekTo(FILE *file, uint64_t offset)
{
    return file && gen_fseek64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

uint64_t Tell(FILE *file)
{
    return static_cast<uint64_t>(gen_ftell64(file));
}

// Reads the process index that the file holds into the empty context list,
// so that writing the trailing sections anew keeps it.
bool LoadContexts(TraceFileInfo *info)
{
    if (info->contexts || info->index_entries == 0)
        return true;
    StreamInterface *stream = OpenFileStream(info->file_name, true);
    TracePidRecord *records = nullptr;
    uint64_t count = 0;
    bool ok = TraceFileReadPidRecords(stream, info, &records, &count);
    if (stream)
        stream->close();
    for (uint64_t i = 0; ok && i < count; ++i)
        TraceFileInfoAppendContext(info, records[i].aid, records[i].tid, records[i].packet);
    gen_free_hook(records);
    return ok;
}

}  // namespace

TraceFileSaver::TraceFileSaver(TraceFileInfo *info, bool create, uint8_t version) : info_(info)
{
    uint8_t v = version ? version : (TraceFileVersion14Default ? 14 : 10);
    if (info->TimeStamps3 && v < 11)
        v = 11;
    info->version = v;
    if ((v < 3 && info->VariableLengthInstructions) ||
        (v < 6 && (info->Flag2Bit2 || info->Flag2Bit3 || info->TimeStamps2))) {
        SetError("Trace data properties incompatible with older file formatting version\n");
        return;
    }
    if (create) {
        gen_free_hook(info->packet_index);
        info->packet_index = nullptr;
        info->index_entries = 0;
        TraceFileInfoFreeContexts(info);
        info->packet_count = 0;
        info->body_end = 0;
        info->sections[TRACE_SECTION_APPINFO] = 0;
        info->file = info->file_name ? gen_fsopen(info->file_name, "wb+") : nullptr;
        if (!info->file) {
            SetError("Can't open file: %s\n%s\n", info->file_name ? info->file_name : "",
                     strerror(errno));
            return;
        }
        owns_file_ = true;
        Unbuffer(info->file);
    } else if (!SeekTo(info->file, 0)) {
        SetError("Problem writing header!\n");
        return;
    }
    if (!WriteHeader())
        SetError("Problem writing header!\n");
    else
        OpcacheMakeFileName(info);
}

TraceFileSaver::~TraceFileSaver()
{
    if (owns_file_ && info_->file) {
        fclose(info_->file);
        info_->file = nullptr;
    }
    TraceFileInfoFreeContexts(info_);
    OpcacheUnmapAll(info_);
    OpcacheCloseFile(info_);
    gen_free_hook(error_);
}

void TraceFileSaver::SetError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    TraceFileSetErrorText(&error_, format, ap);
    va_end(ap);
}

bool TraceFileSaver::WriteHeader()
{
    TraceFileInfo *info = info_;
    if (!SeekTo(info->file, 0))
        return false;
    TraceWriteBuffer out(info->file);
    const uint8_t magic[4] = {TRACE_FILE_MAGIC >> 24, (TRACE_FILE_MAGIC >> 16) & 0xFF,
                              (TRACE_FILE_MAGIC >> 8) & 0xFF, TRACE_FILE_MAGIC & 0xFF};
    out.PutBytes(magic, 4);
    out.PutU8(info->version);
    out.PutU8(0);
    out.PutU8(TraceFilePropertyByte(info, 1));
    out.PutU8(TraceFilePropertyByte(info, 2));
    if (info->version < 8) {
        out.PutU32(static_cast<uint32_t>(info->packet_count));
        out.PutU32(static_cast<uint32_t>(info->trigger_packet));
    } else {
        out.PutU64(info->packet_count);
        out.PutU64(info->trigger_packet);
    }
    info->packet_start = info->version < 8 ? 16 : 24;
    if (info->version >= 11) {
        info->header_size = TraceFileHeaderSize(info->version);
        info->packet_start = info->header_size;
        out.PutU32(info->header_size);
        out.PutU8(TraceFilePropertyByte(info, 3));
        out.PutU32(info->property_word);
    }
    if (info->version >= 12) {
        // Entry 0 is this program's format level; entries 1 and 4 the
        // payload sizes of the two extended kinds it writes.
        memset(info->ext_sizes, 0, sizeof info->ext_sizes);
        info->ext_sizes[1] = 16;
        info->ext_sizes[4] = 16;
        for (int32_t size : info->ext_sizes)
            out.PutU8(static_cast<uint8_t>(size));
        if (!info->HasAppInfo) {
            info->sections[TRACE_SECTION_PACKETS] = info->packet_start;
            out.PutU32(TRACE_MARK_PACKETS);
            info->packet_start += 4;
        }
    }
    return out.Release();
}

bool TraceFileSaver::RequireVersion(uint8_t needed)
{
    TraceFileInfo *info = info_;
    if (info->version < 12 || needed < 12)
        return false;
    if (info->version >= needed)
        return true;
    int64_t pos = gen_ftell64(info->file);
    bool written = pos >= 0 && SeekTo(info->file, 4) && fputc(needed, info->file) != EOF;
    bool restored = pos >= 0 && SeekTo(info->file, static_cast<uint64_t>(pos));
    if (!written || !restored)
        return false;
    info->version = needed;
    return true;
}

bool TraceFileSaver::Finish(const TraceBookmarkList *bookmarks, uint32_t rewrite_header,
                            uint32_t free_index)
{
    TraceFileInfo *info = info_;
    GEN_ASSERT(info->packet_index && info->packet_count && info->index_entries,
               "TraceFileSaver::Finish: attempting to save an empty trace file.");
    if (!SeekTo(info->file, info->packet_start + info->packet_index[info->index_entries - 1]))
        return false;
    info->sections[TRACE_SECTION_OPCACHE] = Tell(info->file);
    if (!OpcacheWriteSection(this))
        return false;
    info->sections[TRACE_SECTION_BOOKMARKS] = Tell(info->file);
    if (!WriteBookmarks(bookmarks))
        return false;
    info->sections[TRACE_SECTION_PIDS] = Tell(info->file);
    if (!WritePidIndex())
        return false;
    info->sections[TRACE_SECTION_INDEX] = Tell(info->file);

    TraceWriteBuffer index(info->file);
    if (info->version >= 12)
        index.PutU32(TRACE_MARK_INDEX);
    if (info->version < 8) {
        for (uint64_t i = 0; i < info->index_entries; ++i)
            index.PutU32(static_cast<uint32_t>(info->packet_index[i]));
    } else {
        index.PutBytes(info->packet_index, info->index_entries * sizeof(uint64_t));
    }
    if (!index.Release()) {
        SetError("Disk full while writing trace packet index.\n");
        return false;
    }
    // Readers find the packet index (and from format 12 the trailer) at the
    // end of the file: what a longer earlier version of the file left
    // behind must go.
    uint64_t end = Tell(info->file);
    gen_statbuf st;
    if (gen_fstat64(fileno(info->file), &st) == 0 && static_cast<uint64_t>(st.size) > end &&
        plat_ftruncate(fileno(info->file), static_cast<int64_t>(end)) != 0) {
        SetError("Disk full while writing trace packet index.\n");
        return false;
    }

    if (!rewrite_header) {
        if (!SeekTo(info->file, 8)) {
            SetError("Disk filled while writing trace packet count.\n");
            return false;
        }
        TraceWriteBuffer count(info->file);
        if (info->version < 8)
            count.PutU32(static_cast<uint32_t>(info->packet_count));
        else
            count.PutU64(info->packet_count);
        if (!count.Release()) {
            SetError("Disk filled while writing trace packet count.\n");
            return false;
        }
    } else if (!WriteHeader()) {
        SetError("Problem writing header!\n");
        return false;
    }

    if (info->version >= 12) {
        bool ok = gen_fseek64(info->file, 0, SEEK_END) == 0;
        TraceWriteBuffer trailer(info->file);
        for (uint64_t offset : info->sections)
            trailer.PutU64(offset);
        if (!trailer.Release() || !ok) {
            SetError("Disk filled while writing trace file trailer.\n");
            return false;
        }
    }
    if (free_index) {
        gen_free_hook(info->packet_index);
        info->packet_index = nullptr;
    }
    return true;
}

bool TraceFileSaver::WriteBookmarks(const TraceBookmarkList *bookmarks)
{
    TraceFileInfo *info = info_;
    if (info->version < 12 &&
        !SeekTo(info->file, info->packet_start + info->packet_index[info->index_entries - 1]))
        return false;
    TraceWriteBuffer out(info->file);
    if (info->version >= 12)
        out.PutU32(TRACE_MARK_BOOKMARKS);
    int32_t count = bookmarks && bookmarks->count > 0 ? bookmarks->count : 0;
    out.PutU32(static_cast<uint32_t>(count));
    // Files before format 8 hold a byte of name length and a 32-bit
    // position, as their readers expect.
    bool narrow = info->version < 8;
    for (int32_t i = 0; i < count; ++i) {
        const TraceBookmark &b = bookmarks->records[i];
        size_t len = b.name ? strlen(b.name) : 0;
        if (len > (narrow ? 0xFFu : 0xFFFFu))
            len = narrow ? 0xFF : 0xFFFF;
        if (narrow)
            out.PutU8(static_cast<uint8_t>(len));
        else
            out.PutU16(static_cast<uint16_t>(len));
        out.PutBytes(b.name, len);
        if (narrow)
            out.PutU32(static_cast<uint32_t>(b.position));
        else
            out.PutU64(b.position);
        out.PutU16(b.first);
        out.PutU16(b.third);
        out.PutU16(b.second);
    }
    if (!out.Release()) {
        SetError("Disk filled while saving trace bookmarks.\n");
        return false;
    }
    return true;
}

bool TraceFileSaver::WritePidIndex()
{
    TraceFileInfo *info = info_;
    // Format 1 has no process index; formats 2 to 8 hold only the packet
    // numbers (32-bit before 8), then their count.
    if (TraceFileVerifyDumps)
        TraceFileDumpVerifyPids(info->contexts, info->file_name);
    if (info->version <= 1)
        return true;
    TraceWriteBuffer out(info->file);
    if (info->version >= 12)
        out.PutU32(TRACE_MARK_PIDS);
    const bool numbers_only = info->version < 9;
    const uint32_t number_width = info->version < 8 ? 4 : 8;
    const uint32_t id_width = info->version >= 14 || info->Addr64 ? 8 : 4;
    uint64_t n = 0;
    for (const TraceContextRecord *r = info->contexts; r; r = r->next, ++n) {
        if (numbers_only) {
            out.PutLow(r->packet, number_width);
            continue;
        }
        out.PutU64(r->packet);
        out.PutLow(r->aid, id_width);
        out.PutLow(r->tid, id_width);
    }
    out.PutLow(n, numbers_only ? number_width : 8);
    if (!out.Release()) {
        SetError("Disk filled while saving trace pid index.\n");
        return false;
    }
    return true;
}

bool SaveTraceFile(TraceFileInfo *info, const SimTracePacket *records, uint32_t count,
                   uint32_t free_index, uint8_t version, bool use_context, uint64_t context)
{
    TraceFileSaver saver(info, true, version);
    if (use_context)
        saver.plugin_context = context;
    if (saver.error())
        return false;
    bool saved = saver.SavePackets(records, count);
    // A file whose only batch was refused holds no packet; finishing it
    // would end the process, so the failure is reported instead.
    if (info->packet_count == 0)
        return false;
    bool finished = saver.Finish(nullptr, 0, free_index);
    return saved && finished;
}

bool ResaveTraceFileBookmarks(TraceFileInfo *info, const TraceBookmarkList *bookmarks)
{
    // A big-endian file would get little-endian sections behind its packets;
    // without the index or (from format 12) the opcode caches that a reader
    // leaves, the sections cannot be written again.
    if (info->byte_swapped || !info->packet_index || info->packet_count == 0 ||
        (info->version >= 12 && info->opcaches.empty()))
        return false;
    info->file = info->file_name ? gen_fsopen(info->file_name, "rb+") : nullptr;
    if (!info->file)
        return false;
    Unbuffer(info->file);
    if (!LoadContexts(info)) {
        fclose(info->file);
        info->file = nullptr;
        return false;
    }
    // The header is rewritten in the file's own version, so that it keeps
    // its length. Behind an application-information block the packets start
    // where the reader found them, which the header alone does not tell.
    uint64_t packet_start = info->packet_start;
    uint64_t packets = info->sections[TRACE_SECTION_PACKETS];
    bool ok = false;
    {
        TraceFileSaver saver(info, false, info->version);
        if (info->HasAppInfo) {
            info->packet_start = packet_start;
            info->sections[TRACE_SECTION_PACKETS] = packets;
        }
        if (!saver.error())
            ok = saver.Finish(bookmarks, 0, 0);
    }
    fclose(info->file);
    info->file = nullptr;
    return ok;
}

bool OpcacheWriteSection(TraceFileSaver *saver)
{
    TraceFileInfo *info = saver->info();
    if (info->version < 12)
        return true;
    ASSERT(!info->opcaches.empty(), "_info->opcaches != 0", __FILE__, __LINE__, 0);
    uint64_t start = static_cast<uint64_t>(gen_ftell64(info->file));
    TraceWriteBuffer out(info->file);
    out.PutU32(TRACE_MARK_OPCACHE);
    out.PutU32(static_cast<uint32_t>(info->opcaches.size()));
    for (const auto &space : info->opcaches) {
        out.PutU64(space->id);
        out.PutU32(static_cast<uint32_t>(space->pages.size()));
        for (const auto &page : space->pages) {
            out.PutU64(page->key);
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

bool CopyTracePackets(TraceFileSaver *saver, TraceFileInfo *source, TraceCopyListener *listener,
                      uint64_t first, uint64_t end)
{
    TraceFileReader reader;
    TraceFileReaderOpen(&reader, source);
    if (reader.error) {
        TraceFileReaderClose(&reader, 0);
        return false;
    }
    const uint32_t kChunk = 131072;
    auto *room = static_cast<SimTracePacket *>(gen_calloc_hook(kChunk, sizeof(SimTracePacket)));
    bool ok = room != nullptr;
    uint64_t remaining = end > first ? end - first : 0;
    uint32_t chunk = kChunk;
    while (ok && remaining) {
        if (remaining < chunk)
            chunk = static_cast<uint32_t>(remaining);
        ok = TraceFileReaderReadPackets(&reader, first, chunk, room) &&
             saver->SavePackets(room, chunk);
        if (!ok)
            break;
        first += chunk;
        remaining -= chunk;
        if (listener && !listener->progress(static_cast<double>(first) /
                                            static_cast<double>(first + remaining)))
            break;
    }
    gen_free_hook(room);
    TraceFileReaderClose(&reader, 0);
    return ok;
}
