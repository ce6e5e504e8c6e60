// The trace seams' defaults, for builds of the debugger link without the
// trace libraries (see tcs_traceseams.h).
#include "tcserv/tcs_traceseams.h"

#include <memory>
#include <vector>

namespace {

// The list is built on first use, so it is ready even for a call made during static
// initialisation. Sessions are held by pointer, so their addresses stay valid when the vector
// grows.
std::vector<std::unique_ptr<TcsTraceSession>> &Sessions(void)
{
    static std::vector<std::unique_ptr<TcsTraceSession>> sessions;
    return sessions;
}

uint32_t StandInSetupTraceCapture(uint32_t target_pid, int32_t trace_target_id)
{
    std::unique_ptr<TcsTraceSession> s(new TcsTraceSession);
    s->trace_target_id = trace_target_id;
    s->target_pid = target_pid;
    s->trace_kind = 3;
    // Nothing checks for an earlier session with the same id or pid. Both searches run from the
    // front, so the older one is found first.
    Sessions().push_back(std::move(s));
    return 1;
}

TcsTraceSession *StandInFindById(int32_t trace_target_id)
{
    for (auto &s : Sessions()) {
        if (s->trace_target_id == trace_target_id)
            return s.get();
    }
    return nullptr;
}

TcsTraceSession *StandInFindByPid(uint32_t target_pid)
{
    for (auto &s : Sessions()) {
        if (s->target_pid == target_pid)
            return s.get();
    }
    return nullptr;
}

// No service router can hand over the collector's service yet.
bool StandInConnectTraceServer(int32_t, int32_t, bool, const char *, uint8_t, uint32_t)
{
    return false;
}

// From here on StandInFindByPid finds the session under the new pid.
void StandInMoveTraceable(TcsTraceSession *session, uint32_t target_pid)
{
    session->target_pid = target_pid;
}

} // namespace

TcsTraceOps tcs_trace_ops = {StandInSetupTraceCapture, StandInFindById, StandInFindByPid,
                             StandInConnectTraceServer, StandInMoveTraceable};

// Destroys the sessions, so pointers returned by the find functions must not be used afterwards.
void TcsTraceStandInReset(void)
{
    Sessions().clear();
}
