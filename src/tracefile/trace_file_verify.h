// Verification dumps: a debugging aid for the packet encoding. While the
// process-wide switch is on, the writer dumps every packet it is given as
// text beside the trace file (".verify"), the reader compares what it
// reconstructs with that dump, and the context records are listed as
// written (".verifypid") and as read back (".verifypid2").
//
// Packet n of a file has its two 100-byte text records at 200 * n in the
// dump, as long as the dump was empty when the first batch was dumped.
#ifndef OSTRIX_TRACEFILE_TRACE_FILE_VERIFY_H
#define OSTRIX_TRACEFILE_TRACE_FILE_VERIFY_H

#include <cstdint>

#include "traceserv/ts_packet.h"
#include "tracefile/trace_file_info.h"

// Appends the records' pairs to the packet dump of trace_file.
bool TraceFileDumpVerify(const SimTracePacket *records, uint32_t count, bool cycle_counts,
                         bool thread_ids, const char *trace_file);
// 0 when the records from packet first agree with the dump (or there is no
// dump), else the number of the first packet that differs plus one. Both
// sides are formatted by the dump's rules, taking the file's properties.
uint64_t TraceFileCompareVerify(uint64_t first, uint32_t count, const SimTracePacket *records,
                                bool cycle_counts, bool thread_ids, const char *trace_file);
// The context list as written, and the process index as read back.
bool TraceFileDumpVerifyPids(const TraceContextRecord *contexts, const char *trace_file);
bool TraceFileDumpVerifyPids2(const TracePidRecord *records, uint64_t count, const char *trace_file);

#endif  // OSTRIX_TRACEFILE_TRACE_FILE_VERIFY_H
