// The host link's answers to simulator commands, special commands and
// state saves, session modes, console input, buffered print data, the
// trace service and run-control groups.
#include <cstdint>

#include "arm/arm_commandhooks.h"
#include "sim/hostlink.h"
#include "sim/simcommands.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_traceseams.h"

// What a command prints reaches the debugger as target output while the
// request is handled; the response field stays null.
void TCS_HostLink::DirectCommand(uint32_t pid, TCS_ID tcs_id, const char *command,
                                 uint32_t &result, char *&)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = static_cast<uint32_t>(SimDirectCommand(pid, command));
}

void TCS_HostLink::SpecialCommand(uint32_t pid, TCS_ID tcs_id, uint8_t code, uint32_t length,
                                  const char *data, uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = static_cast<uint32_t>(ArmSpecialCommandHook(pid, code, length, data));
}

void TCS_HostLink::SaveState(const char *fname, uint32_t &result)
{
    ArmSaveStateHook(fname);
    // The core keeps no state to save: reporting success would make the
    // debugger believe a file holds the target's state.
    result = 0;
}

// The password fields are neither examined nor passed on, so that they can
// reach no log.
void TCS_HostLink::ControlSessionMode(uint32_t type, uint32_t flags, const char *, const char *,
                                      const char *, uint32_t &result, uint32_t &mode)
{
    if (!host_link_callbacks.mode_request)
        return;
    const SimModeRequest request = {type, flags};
    result = static_cast<uint32_t>(host_link_callbacks.mode_request(nullptr, &request, &mode));
}

void TCS_HostLink::GotConsoleInput(uint32_t, uint32_t, const char *, uint32_t &result)
{
    result = 0;
}

// max_size passes on unsigned: a count of 2^31 or more hands out the whole
// buffer.
void TCS_HostLink::GetBufferedPrintData(TCS_ID tcs_id, uint32_t max_size, char *&str,
                                        uint32_t &result)
{
    if (!host_link_callbacks.print_data)
        return;
    char *text = nullptr;
    result = static_cast<uint32_t>(host_link_callbacks.print_data(&tcs_id, max_size, &text));
    str = text;
}

void TCS_HostLink::TraceFindService(uint32_t, TCS_ID, uint32_t, const char *, bool,
                                    const char *, uint32_t &result)
{
    result = 0;
}

void TCS_sim::TraceFindService(uint32_t pid, TCS_ID tcs_id, uint32_t id, const char *, bool use_cwd,
                               const char *pando_cwd, uint32_t &result)
{
    const uint32_t target_pid =
        TcsIdNotEquals(tcs_id, TCS_ID_INVALID) ? static_cast<uint32_t>(tcs_id.num) : pid;
    const int32_t trace_id = static_cast<int32_t>(id);
    // A known trace target only moves to the new process, also when its
    // first connection failed.
    if (TcsTraceSession *known = tcs_trace_ops.FindTraceableById(trace_id)) {
        tcs_trace_ops.MoveTraceable(known, target_pid);
        result = 1;
        return;
    }
    result = 0;
    if (!tcs_trace_ops.SetupTraceCapture(target_pid, trace_id))
        return;
    const TcsTraceSession *session = tcs_trace_ops.FindTraceableByPid(target_pid);
    if (!session)
        return;
    result = tcs_trace_ops.ConnectTraceServer(trace_id, session->trace_kind, use_cwd, pando_cwd,
                                              0, 0)
                 ? 1
                 : 0;
}

// No run-control group service exists.
void TCS_HostLink::ManipulateGroup(const char *, uint32_t, const U32Array &, uint32_t,
                                   const TcsIdArray &, uint32_t &result)
{
    result = 0;
}

void TCS_HostLink::ActOnGroup(const StringArray &, const U32Array &, uint32_t,
                              const StringArray &, const U32Array &, uint32_t, const gadr &,
                              uint32_t &result)
{
    result = 0;
}
