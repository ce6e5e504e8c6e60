// What the debugger link's TraceFindService needs of the simulated trace
// and of the link to the trace collector: setting up capture for a target,
// finding its trace session, and connecting the session to the collector.
// The trace libraries fill tcs_trace_ops at start-up. A build of the link
// without them (its own unit tests) keeps the defaults: capture set-up
// records a session of trace kind 3, and the connection fails, as it does
// whenever no service router can reach the collector.
// Single-threaded.
#ifndef OSTRIX_TCSERV_TCS_TRACESEAMS_H
#define OSTRIX_TCSERV_TCS_TRACESEAMS_H

#include <cstdint>

// The per-target trace record, as far as the debugger link uses it.
struct TcsTraceSession {
    int32_t trace_target_id = 0;
    uint32_t target_pid = 0;
    int32_t trace_kind = 0;
};

struct TcsTraceOps {
    // A session of kind 3 for the pid under the trace target id; 1, or 0
    // when none could be made.
    uint32_t (*SetupTraceCapture)(uint32_t target_pid, int32_t trace_target_id);
    TcsTraceSession *(*FindTraceableById)(int32_t trace_target_id);
    // The first session of the pid.
    TcsTraceSession *(*FindTraceableByPid)(uint32_t target_pid);
    // Reaches the collector's service (kind 25 its master service) with
    // directory, or the current directory when it is null and use_cwd is
    // set, and registers the target; true when both succeeded.
    bool (*ConnectTraceServer)(int32_t trace_target_id, int32_t trace_kind, bool use_cwd,
                               const char *directory, uint8_t flag, uint32_t extra);
    // The session now traces target_pid; whatever it keeps per process moves
    // along.
    void (*MoveTraceable)(TcsTraceSession *session, uint32_t target_pid);
};
extern TcsTraceOps tcs_trace_ops;

// The defaults' sessions are dropped (tests).
void TcsTraceStandInReset(void);

#endif  // OSTRIX_TCSERV_TCS_TRACESEAMS_H
