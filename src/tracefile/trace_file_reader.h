// The trace file reader: opens a trace file of any format version 1 to 14,
// in either byte order, through a byte stream (a plain file or the member
// "TraceData.tra" of a bundle), checks its header, builds the packet index
// from the end of the file, loads the opcode caches and gives back ranges of
// packets as 32-byte trace records. It also reads the bookmarks and the
// process index, and copies packets between files.
//
// Trace files are outside input: every count and offset is bounded by the
// stream's size, and a damaged body ends a read with an error instead of
// reading outside the mapped blocks. Errors are kept as text in the reader,
// printed once without a prefix, and answered as false. Single-threaded.
#ifndef OSTRIX_TRACEFILE_TRACE_FILE_READER_H
#define OSTRIX_TRACEFILE_TRACE_FILE_READER_H

#include <cstdint>

#include "traceserv/ts_packet.h"
#include "tracefile/trace_file_info.h"
#include "tracefile/trace_stream.h"

struct TraceAppInfo;

struct TraceFileReader {
    char *error = nullptr;              // owned (gen_free_hook)
    StreamInterface *stream = nullptr;  // owned; NULL when opening failed
    TraceFileInfo *info = nullptr;      // not owned
};

// Opens info's file (for a bundle, its member "TraceData.tra"); the error
// "Can't open: %s\n" when that fails. Callers test the error afterwards.
void TraceFileReaderOpen(TraceFileReader *reader, TraceFileInfo *info);
// Closes the stream, unmaps the cache pages, closes the cache file and
// clears the error; with bit 0 of flags frees the reader (made with new).
void TraceFileReaderClose(TraceFileReader *reader, uint32_t flags);
void TraceFileReaderSetError(TraceFileReader *reader, const char *format, ...);
// The stream's first word (big-endian): trace magics give *is_trace true,
// "****" false; anything else answers false.
bool TraceFileReaderCheckMagic(TraceFileReader *reader, uint32_t *magic, bool *is_trace);
// Header, packet index, packet start and opcode caches, once per description.
bool TraceFileReaderReadHeader(TraceFileReader *reader);
// The first byte of the block holding packet first, in a read-only view
// that runs to the end of the block holding packet first + count - 1; NULL
// for a range outside the file. *length (when asked) is the view's length
// from that byte.
const uint8_t *TraceFileMapPacketBlocks(TraceFileInfo *info, uint64_t first, uint32_t count,
                                        StreamInterface *stream, gen_mapping **mapping,
                                        uint64_t *length = nullptr);
bool TraceFileReaderReadBookmarks(TraceFileReader *reader, TraceBookmarkList *list);
// Frees what TraceFileReaderReadBookmarks filled.
void TraceBookmarkListFree(TraceBookmarkList *list);
// A new array (gen_free_hook) of the process-index records.
bool TraceFileReaderReadPidIndex(TraceFileReader *reader, TracePidRecord **records,
                                 uint64_t *count);
// count records from packet first; false (records already stored stay)
// when the range cannot be read or the body is damaged.
bool TraceFileReaderReadPackets(TraceFileReader *reader, uint64_t first, uint32_t count,
                                SimTracePacket *records);
// The decoder of formats 12 to 14.
bool TraceFileReaderDecodePackets(TraceFileReader *reader, uint64_t first, uint32_t count,
                                  SimTracePacket *records);
// The opcode-cache section into a fresh cache file (nothing below format 12).
bool OpcacheLoadSection(TraceFileReader *reader);
// The application-information block behind the header into registry;
// below format 12 the packet start moves behind the block.
bool TraceFileReaderReadAppInfo(TraceFileReader *reader, TraceAppInfo *registry);
// The file carries the block in the layout before format 12.
bool TraceFileReaderHasOldAppInfo(const TraceFileReader *reader);
// A named point for debugging; no effect.
int32_t TraceCheckpoint(const char *tag, uint64_t number);

// The process index of info's file read from stream (the description's
// version, properties, byte order and index entries are used).
bool TraceFileReadPidRecords(StreamInterface *stream, const TraceFileInfo *info,
                             TracePidRecord **records, uint64_t *count);

#endif  // OSTRIX_TRACEFILE_TRACE_FILE_READER_H
