// Trace file reader: opening, header and packet index, trailing sections,
// opcode-cache section and packet copies.
#include "tracefile/trace_file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/genstr.h"
#include "tracefile/file_bundle.h"
#include "tracefile/trace_file_verify.h"

namespace {

// Member opened when the trace is a file bundle: TraceFileReaderOpen joins it to the bundle's own
// name.
const char kTraceMember[] = "TraceData.tra";

// Reverses the lowest n bytes of v and drops those above: Swap(0x1234, 2) takes 0x34 up to the
// high byte and 0x12 down, giving 0x3412.
uint64_t Swap(uint64_t v, uint32_t n)
{
    uint64_t r = 0;
    for (uint32_t i = 0; i < n; ++i)
        r |= ((v >> (8 * i)) & 0xFF) << (8 * (n - 1 - i));
    return r;
}

// A field of n bytes in file order, reversed for a file of the other byte
// order. Header fields come one byte at a time, sections in one read.
bool GetField(StreamInterface *s, const TraceFileInfo *info, uint32_t n, uint64_t *v, bool bytewise)
{
    // Room for the widest field, so n must not exceed 8. On a short read *v keeps its old value.
    uint8_t b[8];
    if (bytewise) {
        for (uint32_t i = 0; i < n; ++i) {
            int32_t c = s->getc();
            if (c < 0)
                return false;
            b[i] = static_cast<uint8_t>(c);
        }
    } else if (s->read(b, n) != n) {
        return false;
    }
    // The last byte in the file becomes the most significant, which makes the value little-endian
    // whatever the byte order of the host.
    uint64_t x = 0;
    for (uint32_t i = n; i-- > 0;)
        x = x << 8 | b[i];
    *v = info->byte_swapped ? Swap(x, n) : x;
    return true;
}

bool ReadField(StreamInterface *s, const TraceFileInfo *info, uint32_t n, uint64_t *v)
{
    return GetField(s, info, n, v, false);
}

bool SeekTo(StreamInterface *s, uint64_t offset)
{
    // An offset above INT64_MAX would turn negative in the cast, so it is refused before the seek.
    return offset <= INT64_MAX && s->seek(static_cast<int64_t>(offset), SEEK_SET) == 0;
}

// The u64 at size - back, read as a section offset.
bool ReadTailU64(StreamInterface *s, const TraceFileInfo *info, uint64_t size, uint64_t back,
                 uint64_t *v)
{
    // From format 12 the file ends in 8-byte section offsets, counted back from its end: 8 the
    // index, 16 the process index, 24 the bookmarks, 32 the opcode caches, 40 the packets. The
    // size test keeps size - back from wrapping.
    return size >= back && SeekTo(s, size - back) && ReadField(s, info, 8, v);
}

// Seeks to offset and checks the section marker there.
bool AtMarker(StreamInterface *s, const TraceFileInfo *info, uint64_t size, uint64_t offset,
              uint32_t marker)
{
    // On success the stream stands just behind the 4-byte marker, and callers read on from there.
    // The offset is compared with size first, so that size - offset cannot wrap.
    uint64_t v = 0;
    return offset <= size && size - offset >= 4 && SeekTo(s, offset) &&
           ReadField(s, info, 4, &v) && v == marker;
}

// Order of page keys. Without Addr64 only the low 32 bits count: 0x100000001 is then below 2, with
// Addr64 it is not.
bool KeyBelow(const TraceFileInfo *info, uint64_t a, uint64_t b)
{
    return info->Addr64 ? a < b : static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

}  // namespace

// A NULL format clears the error; TraceFileReaderClose uses that to drop the text.
void TraceFileReaderSetError(TraceFileReader *reader, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    TraceFileSetErrorText(&reader->error, format, ap);
    va_end(ap);
}

// Overwrites all three fields without releasing them, so the reader must be new or closed. Failure
// shows only as a null stream plus an error text, which TraceFileReaderReadHeader later leaves in
// place.
void TraceFileReaderOpen(TraceFileReader *reader, TraceFileInfo *info)
{
    reader->error = nullptr;
    reader->stream = nullptr;
    reader->info = info;
    const char *file = info->file_name ? info->file_name : "";
    // A bundle "x" is opened as "x?*?TraceData.tra", any other file under its own name. A null
    // name counts as a failed open.
    char *name = IsFileBundle(file) ? gen_asprintf("%s?*?%s", file, kTraceMember) : gen_strdup(file);
    reader->stream = name ? OpenStream(name) : nullptr;
    if (!reader->stream)
        TraceFileReaderSetError(reader, "Can't open: %s\n", name ? name : file);
    gen_free_hook(name);
}

// Accepts a null reader. The description is not freed here, but it must still be alive, because
// its cache pages are unmapped and its cache file is closed. Bit 0 of flags deletes the reader,
// which must then come from new.
void TraceFileReaderClose(TraceFileReader *reader, uint32_t flags)
{
    if (!reader)
        return;
    if (reader->stream)
        reader->stream->close();
    reader->stream = nullptr;
    if (reader->info) {
        OpcacheUnmapAll(reader->info);
        OpcacheCloseFile(reader->info);
    }
    TraceFileReaderSetError(reader, nullptr);
    if (flags & 1)
        delete reader;
}

// Both outputs are optional and stay untouched when four bytes cannot be read. The result is wider
// than *is_trace: 0x2A2A2A2A returns true while *is_trace becomes false.
bool TraceFileReaderCheckMagic(TraceFileReader *reader, uint32_t *magic, bool *is_trace)
{
    StreamInterface *s = reader->stream;
    uint8_t b[4];
    if (!s || s->seek(0, SEEK_SET) != 0 || s->read(b, 4) != 4)
        return false;
    // The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
    // not fit an int.
    uint32_t m = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    if (magic)
        *magic = m;
    bool trace = m == TRACE_FILE_MAGIC || m == TRACE_FILE_OLD_MAGIC;
    if (is_trace)
        *is_trace = trace;
    return trace || m == 0x2A2A2A2A;
}

// Fills the description in file order, then reads the index from the end of the file and finally
// the opcode caches. Some failures return false without an error text.
bool TraceFileReaderReadHeader(TraceFileReader *reader)
{
    TraceFileInfo *info = reader->info;
    // A loaded index marks the description as used; reading again would lose the array it owns.
    if (info->packet_index) {
        TraceFileReaderSetError(reader, "Index is already initialized!\n");
        return false;
    }
    StreamInterface *s = reader->stream;
    if (!s) {
        // Keeps the more precise text that a failed open has already left.
        if (!reader->error)
            TraceFileReaderSetError(reader, "No file!\n");
        return false;
    }
    uint64_t size = 0;
    if (!StreamSize(s, &size) || s->seek(0, SEEK_SET) != 0)
        return false;
    uint8_t m[4] = {};
    for (uint8_t &byte : m) {
        int32_t c = s->getc();
        // A file shorter than four bytes yields zeros here and so ends in the bad magic message.
        byte = static_cast<uint8_t>(c < 0 ? 0 : c);
    }
    uint32_t magic = static_cast<uint32_t>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
    if (magic != TRACE_FILE_MAGIC && magic != TRACE_FILE_OLD_MAGIC) {
        TraceFileReaderSetError(reader, "Bad magic number. %d != 0x04151977 or 0x08011991\n",
                                static_cast<int32_t>(magic));
        return false;
    }
    int32_t version = s->getc();
    int32_t order = s->getc();
    int32_t prop1 = s->getc();
    int32_t prop2 = s->getc();
    // The four bytes are read in sequence, so when the file ends early the last one is missing too
    // and one test covers them.
    if (prop2 < 0)
        return false;
    if (version > static_cast<int32_t>(TRACE_FILE_MAX_VERSION)) {
        TraceFileReaderSetError(
            reader, "Trace file version %d is greater than the highest version supported by these tools\n",
            version);
        return false;
    }
    info->version = static_cast<uint8_t>(version);
    // Must be set before the first GetField call below, which reverses multi-byte fields according
    // to it.
    info->byte_swapped = order != 0;
    TraceFileSetPropertyByte(info, 1, static_cast<uint8_t>(prop1));
    TraceFileSetPropertyByte(info, 2, static_cast<uint8_t>(prop2));

    // The two counts follow 8 single bytes, so the header is 8 + 2 * 4 = 16 bytes before format 8
    // and 8 + 2 * 8 = 24 from then on.
    const uint32_t count_width = version < 8 ? 4 : 8;
    uint64_t count = 0;
    uint64_t trigger = 0;
    if (!GetField(s, info, count_width, &count, true) ||
        !GetField(s, info, count_width, &trigger, true) || count == 0)
        return false;
    info->packet_count = count;
    info->trigger_packet = trigger;
    if (version >= 11) {
        uint64_t header_size = 0;
        uint64_t word = 0;
        int32_t prop3 = -1;
        // The conditions run left to right in file order: size at offset 24, property byte 3 at
        // 28, property word at 29 to 32. That makes 33 bytes, the least header size accepted.
        if (!GetField(s, info, 4, &header_size, true) || (prop3 = s->getc()) < 0 ||
            !GetField(s, info, 4, &word, true) || header_size < 33 || header_size > size)
            return false;
        info->header_size = static_cast<uint32_t>(header_size);
        TraceFileSetPropertyByte(info, 3, static_cast<uint8_t>(prop3));
        info->property_word = static_cast<uint32_t>(word);
    }
    // A header without level bytes knows no extended kinds.
    memset(info->ext_sizes, 0, sizeof info->ext_sizes);
    // The 16 level bytes lie at offsets 33 to 48, so only a header of at least 49 bytes holds
    // them; a shorter one leaves the zeros.
    if (version >= 12 && info->header_size > 48) {
        for (int32_t &level : info->ext_sizes) {
            int32_t c = s->getc();
            if (c < 0)
                return false;
            level = c;
        }
        // A format level above 0 only warns; reading goes on.
        if (info->ext_sizes[0] > 0)
            gen_warning("The tools you are using are an earlier version than those used to create "
                        "the loaded file. Some packets may be skipped, and errors may appear in "
                        "the trace.");
    }

    // The index lies at the end of the file: its size bounds the count.
    const uint64_t entries = ((count - 1) >> 10) + 1;
    // One index entry stands for up to 1024 packets: 1024 packets need 1 entry, 1025 need 2. A
    // count of 0 was refused above, as count - 1 would wrap.
    const uint32_t entry_width = version < 8 ? 4 : 8;
    // Dividing the size, not multiplying the count, avoids an overflow and bounds the allocation
    // below by the file's real length.
    if (entries > size / entry_width)
        return false;
    // Before format 12 nothing follows the index. With 3000 packets in format 9 it has 3 entries
    // and starts 24 bytes before the end.
    uint64_t index_at = size - entries * entry_width;
    if (version >= 12) {
        uint64_t marker = 0;
        if (!ReadTailU64(s, info, size, 8, &marker) ||
            !AtMarker(s, info, size, marker, TRACE_MARK_INDEX) ||
            (size - marker - 4) / entry_width < entries)
            return false;
        index_at = marker + 4;
    }
    // Kept local until each entry has passed its check, so a failure before that never leaves a
    // half-read index in the description.
    auto *index = static_cast<uint64_t *>(gen_calloc_hook(entries, sizeof(uint64_t)));
    if (!index || !SeekTo(s, index_at)) {
        gen_free_hook(index);
        return false;
    }
    for (uint64_t i = 0; i < entries; ++i) {
        // A block ends where the next begins; none ends beyond the file.
        if (!ReadField(s, info, entry_width, &index[i]) || index[i] > size ||
            (i && index[i] < index[i - 1])) {
            gen_free_hook(index);
            return false;
        }
    }
    // The description owns the array from here on, also when a later step returns false;
    // TraceFileInfoDestroy frees it.
    info->packet_index = index;
    info->index_entries = entries;
    info->body_end = index[entries - 1];

    // A start set beforehand is kept for formats before 12; from 12 the packets marker below
    // decides.
    if (info->packet_start == 0)
        info->packet_start = version < 8 ? 16 : version < 11 ? 24 : info->header_size;
    if (version >= 12) {
        uint64_t packets = 0;
        if (!ReadTailU64(s, info, size, 40, &packets) ||
            !AtMarker(s, info, size, packets, TRACE_MARK_PACKETS))
            return false;
        info->sections[TRACE_SECTION_PACKETS] = packets;
        // Packets begin right behind the 4-byte marker, and the index entries count from this
        // point.
        info->packet_start = packets + 4;
    }
    return OpcacheLoadSection(reader);
}

// Packets can be located only by block, so the window is widened to whole blocks. Packets 1000 to
// 1099 map blocks 0 and 1, and the caller has to step over the first 1000 packets itself. Null
// means failure, and *length is then left alone.
const uint8_t *TraceFileMapPacketBlocks(TraceFileInfo *info, uint64_t first, uint32_t count,
                                        StreamInterface *stream, gen_mapping **mapping,
                                        uint64_t *length)
{
    *mapping = nullptr;
    // Comparing count with what remains after first avoids the sum first + count, which could
    // wrap.
    if (!stream || !info->packet_index || count == 0 || first >= info->packet_count ||
        count > info->packet_count - first)
        return nullptr;
    const uint64_t first_block = first / TRACE_BLOCK_PACKETS;
    const uint64_t last_block = (first + count - 1) / TRACE_BLOCK_PACKETS;
    if (last_block >= info->index_entries)
        return nullptr;
    // Index entries are block ends, so a block starts at the entry before it, and block 0 at
    // packet_start.
    uint64_t start = info->packet_start + (first_block ? info->packet_index[first_block - 1] : 0);
    uint64_t end = info->packet_start + info->packet_index[last_block];
    // Catches sums that wrapped past 64 bits.
    if (end < start || end < info->packet_start)
        return nullptr;
    if (end == start) {
        // An empty window maps nothing; its decoding fails as damaged.
        if (length)
            *length = 0;
        // Gives a non-null result, as null would mean failure. The length is 0, so the byte must
        // not be read, and *mapping stays null.
        static const uint8_t kEmpty = 0;
        return &kEmpty;
    }
    const uint8_t *p = static_cast<const uint8_t *>(stream->map(end - start, start, mapping));
    if (p && length)
        *length = end - start;
    return p;
}

// The header must have been read first. The old content of list is overwritten, not freed; after a
// failure the list is empty. On success the caller releases it with TraceBookmarkListFree.
bool TraceFileReaderReadBookmarks(TraceFileReader *reader, TraceBookmarkList *list)
{
    list->count = list->capacity = 0;
    list->records = nullptr;
    TraceFileInfo *info = reader->info;
    StreamInterface *s = reader->stream;
    uint64_t size = 0;
    if (!s || !info->packet_index || !StreamSize(s, &size))
        return false;
    // Older files put the bookmarks directly behind the packets, without a marker. Both branches
    // leave the stream at the count.
    if (info->version < 12) {
        if (!SeekTo(s, info->packet_start + info->body_end))
            return false;
    } else {
        uint64_t at = 0;
        if (!ReadTailU64(s, info, size, 24, &at) ||
            !AtMarker(s, info, size, at, TRACE_MARK_BOOKMARKS))
            return false;
    }
    uint64_t count = 0;
    int64_t here = 0;
    if (!ReadField(s, info, 4, &count) || (here = s->tell()) < 0)
        return false;
    const bool narrow = info->version < 8;
    // Least bytes per bookmark, with an empty name: length, position and three 16-bit values, 11
    // or 16 in all. With 100 bytes left, a format 12 file can hold at most 6, so a larger count is
    // refused before anything is allocated.
    const uint64_t smallest = narrow ? 1 + 4 + 6 : 2 + 8 + 6;
    if (count > (size - static_cast<uint64_t>(here)) / smallest || count > INT32_MAX)
        return false;
    // At least one record is allocated, so null can only mean failure.
    auto *records = static_cast<TraceBookmark *>(gen_calloc_hook(count ? count : 1, sizeof(TraceBookmark)));
    if (!records)
        return false;
    // Covers the whole zeroed array from the start, so freeing it after a failure midway meets
    // null names for the bookmarks not yet reached.
    TraceBookmarkList read{static_cast<int32_t>(count), static_cast<int32_t>(count), records};
    for (uint64_t i = 0; i < count; ++i) {
        TraceBookmark &b = records[i];
        uint64_t len = 0;
        uint64_t first = 0;
        uint64_t second = 0;
        uint64_t third = 0;
        bool ok = ReadField(s, info, narrow ? 1 : 2, &len);
        if (ok) {
            // The extra zeroed byte ends the name, which the file stores without a terminator.
            b.name = static_cast<char *>(gen_calloc_hook(len + 1, 1));
            // The file holds the third value before the second, so the order of these reads
            // matters.
            ok = b.name && s->read(b.name, len) == len &&
                 ReadField(s, info, narrow ? 4 : 8, &b.position) && ReadField(s, info, 2, &first) &&
                 ReadField(s, info, 2, &third) && ReadField(s, info, 2, &second);
        }
        if (!ok) {
            TraceBookmarkListFree(&read);
            return false;
        }
        b.first = static_cast<uint16_t>(first);
        b.second = static_cast<uint16_t>(second);
        b.third = static_cast<uint16_t>(third);
    }
    *list = read;
    return true;
}

// Leaves an empty list behind, so a second call finds nothing to free.
void TraceBookmarkListFree(TraceBookmarkList *list)
{
    for (int32_t i = 0; list->records && i < list->count; ++i)
        gen_free_hook(list->records[i].name);
    gen_free_hook(list->records);
    list->records = nullptr;
    list->count = list->capacity = 0;
}

// Works out where the records start and how wide they are, then reads them in one loop. It relies
// on version, Addr64 and index_entries from the header. The array passes to the caller, also when
// count is 0.
bool TraceFileReadPidRecords(StreamInterface *s, const TraceFileInfo *info,
                             TracePidRecord **records, uint64_t *count_out)
{
    *records = nullptr;
    *count_out = 0;
    uint64_t size = 0;
    if (!s || !StreamSize(s, &size))
        return false;
    // Format 1 yields no records, which counts as success.
    if (info->version <= 1)
        return true;
    const uint64_t n = info->index_entries;
    uint64_t count = 0;
    uint64_t start = 0;       // first record
    uint32_t number_width = 8;
    uint32_t id_width = 0;    // 0: the file holds packet numbers only
    if (info->version < 9) {
        number_width = info->version < 8 ? 4 : 8;
        if (n > size / number_width || size - n * number_width < number_width)
            return false;
        // The count sits right before the index and the records right before the count. In format
        // 7 with 1000 bytes and 3 index entries the count is at 984; 5 records then start at 964.
        uint64_t p = size - n * number_width - number_width;
        if (!SeekTo(s, p) || !ReadField(s, info, number_width, &count) ||
            count > p / number_width)
            return false;
        start = p - count * number_width;
    } else if (info->version < 12) {
        id_width = info->Addr64 ? 8 : 4;
        // A packet number and two ids: 16 bytes, or 24 with Addr64.
        const uint64_t record = 8 + 2 * id_width;
        if (n > size / 8 || size - n * 8 < 8)
            return false;
        uint64_t p = size - n * 8 - 8;
        if (!SeekTo(s, p) || !ReadField(s, info, 8, &count) || count > p / record)
            return false;
        start = p - count * record;
    } else {
        // From format 14 the ids take 8 bytes even without Addr64.
        id_width = info->version >= 14 || info->Addr64 ? 8 : 4;
        const uint64_t record = 8 + 2 * id_width;
        uint64_t index = 0;
        uint64_t pids = 0;
        // The count is the 8 bytes before the index marker and the records fill the space between
        // the process marker and it. With markers at 1000 and 1060 there are 48 bytes, enough for
        // two 24-byte records.
        if (!ReadTailU64(s, info, size, 8, &index) || index < 8 || index > size ||
            !SeekTo(s, index - 8) || !ReadField(s, info, 8, &count) ||
            !ReadTailU64(s, info, size, 16, &pids) || !AtMarker(s, info, size, pids, TRACE_MARK_PIDS) ||
            index - 8 < pids + 4 || count > (index - 8 - pids - 4) / record)
            return false;
        start = pids + 4;
    }
    auto *out = static_cast<TracePidRecord *>(gen_calloc_hook(count ? count : 1, sizeof(TracePidRecord)));
    if (!out || !SeekTo(s, start)) {
        gen_free_hook(out);
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        TracePidRecord &r = out[i];
        r.aid = r.tid = 0xFFFFFFFFu;
        // In the file the packet number comes first, unlike in TracePidRecord, so the fields are
        // read one by one.
        if (!ReadField(s, info, number_width, &r.packet) ||
            (id_width && (!ReadField(s, info, id_width, &r.aid) || !ReadField(s, info, id_width, &r.tid)))) {
            gen_free_hook(out);
            return false;
        }
    }
    *records = out;
    *count_out = count;
    return true;
}

bool TraceFileReaderReadPidIndex(TraceFileReader *reader, TracePidRecord **records,
                                 uint64_t *count)
{
    if (!TraceFileReadPidRecords(reader->stream, reader->info, records, count))
        return false;
    // The dump is an extra output and does not change the result.
    if (TraceFileVerifyDumps)
        TraceFileDumpVerifyPids2(*records, *count, reader->info->file_name);
    return true;
}

// Copies the section's pages one after another into the description's cache file and builds the
// spaces and page records. No page is mapped yet: entries stays null until a page is needed.
// Formats before 12 have no such section and succeed at once.
bool OpcacheLoadSection(TraceFileReader *reader)
{
    TraceFileInfo *info = reader->info;
    if (info->version < 12)
        return true;
    StreamInterface *s = reader->stream;
    uint64_t size = 0;
    if (!s || !StreamSize(s, &size))
        return false;
    // Each description gets a cache file of its own, started empty; the
    // pages of an earlier load go with theirs.
    TraceFileInfoReleasePackets(info);
    OpcacheMakeFileName(info);
    // A descriptor for this copy alone, closed below on each path; info->cache_fd is not touched.
    int32_t fd = info->cache_name
                     ? gen_own_file_open(info->cache_name, O_WRONLY | O_CREAT | O_TRUNC, 0666, nullptr)
                     : -1;
    auto *staging = static_cast<uint8_t *>(gen_calloc_hook(OPCACHE_PAGE_BYTES, 1));
    uint64_t at = 0;
    uint64_t magic = 0;
    uint64_t spaces = 0;
    bool ok = fd >= 0 && staging && ReadTailU64(s, info, size, 32, &at) && at <= size &&
              SeekTo(s, at) && ReadField(s, info, 4, &magic) && magic == TRACE_MARK_OPCACHE;
    if (!ok) {
        if (fd >= 0)
            close(fd);
        gen_free_hook(staging);
        TraceFileReaderSetError(reader, "Could not load the opcode cache");
        return false;
    }
    const uint64_t end = size;
    // Bytes left in the file, or 0 when the position is unknown or past the end, so that a nonzero
    // count is then refused.
    auto left = [&]() -> uint64_t {
        int64_t here = s->tell();
        return here < 0 || static_cast<uint64_t>(here) > end ? 0 : end - static_cast<uint64_t>(here);
    };
    uint64_t cache_end = 0;
    // A space takes at least 12 bytes, its id and its page count, which bounds the loop by the
    // file's length.
    ok = ReadField(s, info, 4, &spaces) && spaces <= left() / 12;
    for (uint64_t i = 0; ok && i < spaces; ++i) {
        uint64_t id = 0;
        uint64_t pages = 0;
        // A page takes 8 + 4096 = 4104 bytes in the section, so the page count is bounded the same
        // way.
        ok = ReadField(s, info, 8, &id) && ReadField(s, info, 4, &pages) &&
             pages <= left() / (8 + OPCACHE_PAGE_BYTES);
        if (!ok)
            break;
        info->opcaches.push_back(std::make_unique<OpcacheSpace>());
        OpcacheSpace *space = info->opcaches.back().get();
        space->id = id;
        for (uint64_t k = 0; ok && k < pages; ++k) {
            uint64_t key = 0;
            // Keys must rise strictly within a space, which also refuses duplicates; the page
            // array has to stay sorted.
            ok = ReadField(s, info, 8, &key) && s->read(staging, OPCACHE_PAGE_BYTES) == OPCACHE_PAGE_BYTES &&
                 (k == 0 || KeyBelow(info, space->pages.back()->key, key));
            if (!ok)
                break;
            // Only opcode and target are wider than a byte; the other fields need no reversal.
            if (info->byte_swapped) {
                auto *e = reinterpret_cast<OpcacheEntry *>(staging);
                for (uint32_t j = 0; j < OPCACHE_PAGE_ENTRIES; ++j) {
                    e[j].opcode = static_cast<uint32_t>(Swap(e[j].opcode, 4));
                    e[j].target = Swap(e[j].target, 8);
                }
            }
            auto page = std::make_unique<OpcachePage>();
            page->key = key;
            // Offsets run on across all spaces in the order of writing: the third page written
            // lies at 8192, whichever space it belongs to.
            page->offset = cache_end;
            // A short write ends both loops; the page is still recorded, but the failure path
            // below drops everything.
            ok = gen_write(fd, staging, OPCACHE_PAGE_BYTES) == OPCACHE_PAGE_BYTES;
            cache_end += OPCACHE_PAGE_BYTES;
            space->pages.push_back(std::move(page));
        }
    }
    close(fd);
    gen_free_hook(staging);
    if (!ok) {
        // A partly loaded set is never kept: all spaces go, and the cache file with them.
        TraceFileInfoReleasePackets(info);
        TraceFileReaderSetError(reader, "Could not load the opcode cache");
        return false;
    }
    // Starts with the first space and its first page, if it has one. That page is current but not
    // mapped.
    if (!info->opcaches.empty()) {
        info->current_space = info->opcaches.front().get();
        info->current_page =
            info->current_space->pages.empty() ? nullptr : info->current_space->pages.front().get();
    }
    return true;
}

// Ignores both arguments and returns 0.
int32_t TraceCheckpoint(const char *, uint64_t)
{
    return 0;
}
