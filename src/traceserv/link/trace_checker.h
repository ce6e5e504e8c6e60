// The buffer checker of a session that leaves readiness to the link: while
// capture runs and collects when the buffer fills (or when a collection is
// asked for now), it pauses capture every 1000 ms, asks for the data
// information and announces a batch once the buffer has wrapped; otherwise
// capture resumes and the check comes again. It deletes itself once it has
// announced (or has nothing more to do).
//
// Runs from the event loop's timer passes (also the ready-only ones).
#ifndef OSTRIX_TRACESERV_LINK_TRACE_CHECKER_H
#define OSTRIX_TRACESERV_LINK_TRACE_CHECKER_H

#include <cstdint>

#include "traceserv/link/ts_session.h"
#include "utility/ut_idle.h"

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

#endif  // OSTRIX_TRACESERV_LINK_TRACE_CHECKER_H
