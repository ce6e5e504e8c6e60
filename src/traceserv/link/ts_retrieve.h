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
#include "utility/ut_idle.h"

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

// No member of s's group still waits for the collector to finish a batch.
bool GroupNotWaitingForDone(TraceSession *s);
// The session's checker, or for a synchronized session the first member's.
TraceChecker *GroupTraceChecker(TraceSession *s);
bool SessionHasNoChecker(TraceSession *s);

// The buffer checker of a session that leaves readiness to the link: while
// capture runs and collects when the buffer fills (or when a collection is
// asked for now), it pauses capture every 1000 ms, asks for the data
// information and announces a batch once the buffer has wrapped; otherwise
// capture resumes and the check comes again. It deletes itself once it has
// announced (or has nothing more to do).
//
// Runs from the event loop's timer passes (also the ready-only ones).
constexpr int32_t kTraceCheckerPeriodMs = 1000;

class TraceChecker : public TimerListener {
public:
    // Registers the timer and becomes the session's checker. The first
    // check of check_now is MakeTraceChecker's: a check may delete the
    // checker, which must not happen inside its constructor.
    TraceChecker(TraceSession *s, bool announce_always, bool due_to_halt, bool due_to_exit);
    ~TraceChecker() override;
    TraceChecker(const TraceChecker &) = delete;
    TraceChecker &operator=(const TraceChecker &) = delete;

    void handleTimeElapsed(uint32_t now) override;
    bool isReady() override { return true; }
    // A collection is asked for now, with its reasons.
    void runNow(bool due_to_halt, bool due_to_exit);

    bool in_handler = false;
    bool due_to_halt = false;
    bool due_to_exit = false;
    bool announce_always = false;
    TraceSession *session;
};

// Makes a checker for s; with check_now the first check runs at once.
void MakeTraceChecker(TraceSession *s, bool check_now, bool announce_always, bool due_to_halt,
                      bool due_to_exit);

#endif  // OSTRIX_TRACESERV_LINK_TS_RETRIEVE_H
