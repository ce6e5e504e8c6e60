// Trace data retrieval: the collector learns of a batch from
// TracePutDataInfo, fetches its records with TraceDataRequest into
// shared-memory segments it names by key ("QVX_<key>", made by the
// collector, never by the simulator), and releases the batch with
// TraceReadyForData(done_with_old_data). Records never travel inside
// messages.
//
// Single-threaded (event loop).
#ifndef OSTRIX_TRACESERV_LINK_TS_RETRIEVE_H
#define OSTRIX_TRACESERV_LINK_TS_RETRIEVE_H

#include <cstdint>

#include "traceserv/link/ts_session.h"

class RetryHandler;
struct STPErrorInfo;

// A segment the collector names must hold at least this many bytes.
constexpr uint32_t kTraceSegmentBytes = 0x200000;

// Announces a batch of the session of id (num records).
void SendTracePutDataInfo(int32_t id, uint64_t num, uint64_t trigger, bool buffer_wrapped,
                          bool due_to_halt, bool due_to_exit, bool due_to_trigger,
                          bool have_duration, uint64_t duration, bool multicore_duplicate,
                          bool send_now, STPErrorInfo *error = nullptr,
                          RetryHandler *retry = nullptr);

// Maps the collector's segment of key (once per key) as the session's view;
// the view stays null when the segment cannot be opened or is too small.
void AttachTraceSharedMemory(TraceSession *s, uint32_t key);
// Releases every segment of the session.
void DetachTraceSharedMemory(TraceSession *s);

// No member of s's group still waits for the collector to finish a batch.
bool GroupNotWaitingForDone(TraceSession *s);
// The session's checker, or for a synchronized session the first member's.
TraceChecker *GroupTraceChecker(TraceSession *s);
bool SessionHasNoChecker(TraceSession *s);

#endif  // OSTRIX_TRACESERV_LINK_TS_RETRIEVE_H
