// The trace file writer: header, packet batches, then the trailing
// sections (opcode caches, bookmarks, process index, packet index and, from
// format 12, the trailer of section offsets).
//
// Errors are kept in the saver as text, printed once without a prefix when
// they happen, and answered as false; callers test error() after
// construction. Single-threaded: the trace generator writes its chunk files
// on the program's one thread.
#ifndef OSTRIX_TRACEFILE_TRACE_FILE_SAVER_H
#define OSTRIX_TRACEFILE_TRACE_FILE_SAVER_H

#include <cstdint>

#include "traceserv/ts_packet.h"
#include "tracefile/trace_file_info.h"

struct TraceAppInfo;

// Asked once per address of each address space, when its cache entry is
// made: true, with *target, when the instruction always continues at that
// one address.
typedef bool (*TracePacketPlugin)(uint64_t context, const SimTracePacket *record,
                                  uint64_t *target);
// Installs the process-wide plugin, replacing any earlier one.
void TraceFileSetPacketPlugin(TracePacketPlugin plugin);

class TraceFileSaver {
public:
    // Stores info; with create, creates its file (mode "wb+"), otherwise
    // rewinds the open one; writes the header of the version (0: the
    // default one) and chooses the opcode-cache file name.
    TraceFileSaver(TraceFileInfo *info, bool create, uint8_t version);
    // Closes a file it created, frees the context list, unmaps the cache
    // pages and closes the cache file.
    ~TraceFileSaver();
    TraceFileSaver(const TraceFileSaver &) = delete;
    TraceFileSaver &operator=(const TraceFileSaver &) = delete;

    // The formatted text replaces the error (printed raw); an empty text or
    // a null format clears it.
    void SetError(const char *format, ...);
    const char *error() const { return error_; }
    TraceFileInfo *info() const { return info_; }

    bool WriteHeader();
    // The application-information block, right after construction and
    // before any packet, on a description with HasAppInfo set; the packets
    // start behind it. False (with the error) when the block was not
    // written whole.
    bool WriteAppInfo(const TraceAppInfo *registry);
    // Whether the file can carry data of version needed, raising the
    // version byte when it can.
    bool RequireVersion(uint8_t needed);
    // One batch of records at the end of the body. A batch holding a record
    // the file cannot represent is refused whole.
    bool SavePackets(const SimTracePacket *records, uint32_t count);
    bool EncodePackets(const SimTracePacket *records, uint32_t count);
    // The trailing sections. An empty trace ends the process.
    bool Finish(const TraceBookmarkList *bookmarks, uint32_t rewrite_header, uint32_t free_index);
    bool WriteBookmarks(const TraceBookmarkList *bookmarks);
    bool WritePidIndex();

    uint64_t plugin_context = 0;

private:
    bool CheckBatch(const SimTracePacket *records, uint32_t count);

    char *error_ = nullptr;
    bool owns_file_ = false;
    TraceFileInfo *info_;
};

// Writes info's file from count records (never 0): true when the whole
// file was written.
bool SaveTraceFile(TraceFileInfo *info, const SimTracePacket *records, uint32_t count,
                   uint32_t free_index, uint8_t version, bool use_context, uint64_t context);
// Writes the trailing sections of an existing file anew, in the file's own
// version; info holds what the reader left (counts, index, packet start,
// opcode caches). The file is closed afterwards.
bool ResaveTraceFileBookmarks(TraceFileInfo *info, const TraceBookmarkList *bookmarks);

// Progress of CopyTracePackets: false from progress() ends the copy early.
class TraceCopyListener {
public:
    virtual ~TraceCopyListener() = default;
    uint8_t cancelled = 0;
    virtual bool progress(double fraction_done) = 0;
};

// Copies packets [first, end) of source (its packet index already read)
// into the saver's file.
bool CopyTracePackets(TraceFileSaver *saver, TraceFileInfo *source, TraceCopyListener *listener,
                      uint64_t first, uint64_t end);

// The section at the trace file's current position (nothing below format
// 12); false with the saver's error after a short write.
bool OpcacheWriteSection(TraceFileSaver *saver);

#endif  // OSTRIX_TRACEFILE_TRACE_FILE_SAVER_H
