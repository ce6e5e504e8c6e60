// The application-information block of a trace file: written behind the
// header by the saver, read back by the reader.
#include "base/genout.h"
#include "base/gensafefile.h"
#include "tracefile/trace_app_info.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_file_saver.h"
#include "tracefile/trace_write_buffer.h"

namespace {

// Places the application information between a trace file's header and its packets and finds it
// again. The saver records section offsets and the packet start in the shared TraceFileInfo as it
// writes; the reader seeks to the header's end and decodes from there. Files from version 12 on
// carry a marker before the block and another before the packets; older ones have neither, so the
// reader learns the packet start from where decoding stops.
bool PutMarker(FILE *file, uint32_t marker)
{
    TraceWriteBuffer out(file);
    out.PutU32(marker);
    return out.Release();
}

uint64_t HeaderEnd(const TraceFileInfo *info)
{
    // From version 11 on the size comes from header_size, which must be set before the block is
    // read.
    if (info->version < 8)
        return 16;
    if (info->version < 11)
        return 24;
    return info->header_size;
}

}  // namespace

bool TraceFileSaver::WriteAppInfo(const TraceAppInfo *registry)
{
    TraceFileInfo *info = info_;
    // Without the property the header has already placed the packets.
    if (!info->file || !info->HasAppInfo)
        return false;
    // A text too long for its 16-bit length leaves the block unwritten
    // rather than cut.
    if (!TraceAppInfoTextsFit(registry)) {
        SetError("Trace application information holds a text longer than 65535 bytes.\n");
        return false;
    }
    info->sections[TRACE_SECTION_APPINFO] = static_cast<uint64_t>(gen_ftell64(info->file));
    bool ok = info->version < 12 || PutMarker(info->file, TRACE_MARK_APPINFO);
    ok = ok && TraceAppInfoWrite(registry, info->file);
    // Taken before the marker is written, so the section entry points at the marker and
    // packet_start points behind it.
    info->sections[TRACE_SECTION_PACKETS] = static_cast<uint64_t>(gen_ftell64(info->file));
    if (ok && info->version >= 12)
        ok = PutMarker(info->file, TRACE_MARK_PACKETS);
    info->packet_start = static_cast<uint64_t>(gen_ftell64(info->file));
    if (!ok) {
        SetError("Disk filled while writing trace application information.\n");
        return false;
    }
    return true;
}

bool TraceFileReaderReadAppInfo(TraceFileReader *reader, TraceAppInfo *registry)
{
    TraceFileInfo *info = reader->info;
    StreamInterface *s = reader->stream;
    if (!info || !s || !info->HasAppInfo)
        return false;
    if (s->seek(static_cast<int64_t>(HeaderEnd(info)), SEEK_SET) != 0)
        return false;
    if (info->version >= 12) {
        uint8_t b[4];
        if (s->read(b, 4) != 4)
            return false;
        // Swapped files hold the marker's highest byte first.
        uint32_t marker = info->byte_swapped
                              ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                              : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
        if (marker != TRACE_MARK_APPINFO)
            return false;
    }
    // Records without a version of their own hold address ranges only in files from version 6 on.
    if (!TraceAppInfoRead(registry, s, info->byte_swapped != 0, info->version >= 6 ? 1 : 0))
        return false;
    if (info->version < 12) {
        int64_t here = s->tell();
        if (here < 0)
            return false;
        info->packet_start = static_cast<uint64_t>(here);
    }
    return true;
}

bool TraceFileReaderHasOldAppInfo(const TraceFileReader *reader)
{
    return reader->info && reader->info->HasAppInfo && reader->info->version < 12;
}
