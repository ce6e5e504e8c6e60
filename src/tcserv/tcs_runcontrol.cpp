// The debugger's run control, system-call completion and breakpoint
// requests.
//
// Run control is synchronous: a step runs its instruction inside the
// request, and Resume only sets the process running; the serving loop then
// runs it slice by slice and the status poller reports the stop. The link
// keeps no breakpoint state: both lists belong to the simulator, and every
// breakpoint applies to the one simulated process.
#include "target/records/gadr.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_simbridge.h"
#include "tcserv/tcs_simbridge_run.h"

// ---- Run control ------------------------------------------------------------

void TCS_HostLink::DoSingleStep(uint32_t pid, uint32_t, const gadr &addr, uint8_t type,
                                uint8_t, const StepItemArray &items, uint32_t &result,
                                StatusValue &xtra)
{
    StatusValueFree(&xtra);
    StatusValueInit(&xtra);
    if (items.count > 1) {
        // One process, one item: several threads cannot be stepped together.
        xtra.which = StatFailure;
    } else {
        TcsSimStatus detail;
        const bool one = items.count == 1;
        const uint32_t which =
            one ? TcsSimDoSingleStep(TcsIdThreadToPid(items.data[0].tcs_id),
                                     gadr_to_u64(items.data[0].addr), 0, &detail)
                : TcsSimDoSingleStep(pid, gadr_to_u64(addr), type, &detail);
        xtra.which = which;
        TcsStatusDataFromSim(which, detail, &xtra.data);
    }
    result = xtra.which;
}

void TCS_HostLink::Resume(uint32_t pid, uint32_t, const gadr &addr, uint8_t fInStep,
                          uint8_t type, const ResumeItemArray &items, uint32_t &result)
{
    if (items.count > 1) {
        result = 0;
    } else if (items.count == 1) {
        const ResumeItem &item = items.data[0];
        result = static_cast<uint32_t>(TcsSimResume(TcsIdThreadToPid(item.tcs_id),
                                                    gadr_to_u64(item.addr),
                                                    item.doing_source_step, 0));
    } else {
        result = static_cast<uint32_t>(TcsSimResume(pid, gadr_to_u64(addr), fInStep, type));
    }
}

void TCS_HostLink::HaltProcess(uint32_t pid, TCS_ID tcs_id, uint8_t type, uint32_t &result)
{
    result = static_cast<uint32_t>(TcsSimHaltProcess(TcsIdToPid(pid, tcs_id), type));
}

// No thread is halted this way; HaltProcess is the request that halts.
void TCS_HostLink::Halt(const TcsIdArray &, uint32_t &result)
{
    result = 0;
}

// Every request runs to its end, so there is nothing to interrupt; the flag
// is only noted until the next load.
void TCS_HostLink::AbortCommand()
{
    abortRequested = true;
}

void TCS_HostLink::HostDidSysCall(uint32_t pid, TCS_ID tcs_id, uint32_t ret, uint64_t ret64,
                                  uint8_t err)
{
    pid = TcsIdToPid(pid, tcs_id);
    const TCS_ID thread = TcsIdForRequest(pid, tcs_id);
    TcsSimClearResumedPid();
    const uint64_t value = caps.supports64BitHostIOReturn ? ret64 : static_cast<uint64_t>(ret);
    TcsSimHostDidSysCall(thread, value, err != 0);
    if (!poller)
        return;
    if (TcsSimResumedPid() == pid) {
        // The program runs on: watch it without reporting, so that its next
        // stop waits for the debugger's next CheckStatus.
        const TCS_ID group = TcsPollerGroupOf(poller, pid);
        if (TcsIdNotEquals(group, TCS_ID_INVALID))
            TcsPollerWatch(poller, group, false);
        else
            TcsPollerWatchPid(poller, pid, false);
        TcsPollerResetRamp(poller);
    }
    if (TcsPollerIsPollingSystem(poller) && TcsPollerHasSysCallPid(poller, pid)) {
        TcsPollerClearSysCallPid(poller, pid);
        if (!TcsPollerHasPollmePids(poller)) {
            TcsPollerAddPollmePid(poller, 0);
            StatusValue none;
            StatusValueInit(&none);
            none.which = StatNoProcess;
            U32Array noRegisters;
            ThreadStatusArray noStatuses;
            SendStatusUpdate(this, 0, true, none, noRegisters, noStatuses, false);
        }
    }
}

// ---- Breakpoints --------------------------------------------------------------

namespace {

// The process a software-breakpoint request names: an address space gives
// its number; otherwise the thread or, for an invalid id, the pid field
// (setting turns an invalid id into process 0).
uint32_t BreakpointPid(uint32_t pid, const TCS_ID &tcs_id, bool setting)
{
    if (tcs_id.type == TCS_ENTITY_TYPE_ADDRESS_SPACE)
        return TcsNumberToPid(static_cast<uint32_t>(tcs_id.num));
    if (setting && tcs_id.type == TCS_ENTITY_TYPE_INVALID)
        return 0;
    return TcsIdToPid(pid, tcs_id);
}

} // namespace

// Count, action and breakpoint information are not kept: every software
// breakpoint stops unconditionally.
void TCS_HostLink::SetBreakpoint(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                                 uint8_t type, uint8_t, uint32_t, const BreakpointInfo &,
                                 uint32_t &result, char *&)
{
    result = static_cast<uint32_t>(TcsSimSetBreakpoint(BreakpointPid(pid, tcs_id, true), space,
                                                       gadr_to_u64(addr), type));
}

void TCS_HostLink::RemoveBreakpoint(uint32_t pid, TCS_ID tcs_id, uint32_t space,
                                    const gadr &addr, uint8_t type, uint32_t &result, char *&,
                                    uint64_t &)
{
    result = static_cast<uint32_t>(TcsSimRemoveBreakpoint(BreakpointPid(pid, tcs_id, false),
                                                          space, gadr_to_u64(addr), type));
}

void TCS_HostLink::SetHardwareBreak(uint32_t pid, TCS_ID tcs_id, uint32_t type, uint32_t space,
                                    const gadr &start, const gadr &size, const gadr &mask,
                                    uint32_t count, const MVALUE &, const MVALUE &,
                                    const HardwareBreakInfo &, uint32_t &result, uint32_t &id,
                                    char *&, HardwareBreakResult &)
{
    uint32_t newId = 0;
    result = static_cast<uint32_t>(TcsSimSetHardwareBreak(
        TcsIdToPid(pid, tcs_id), type, space, gadr_to_u64(start), gadr_to_u64(size),
        gadr_to_u64(mask), static_cast<int32_t>(count), &newId));
    id = result ? newId : 0;
}

void TCS_HostLink::RemoveHardwareBreak(uint32_t pid, TCS_ID tcs_id, uint32_t id,
                                       uint32_t &result, char *&)
{
    result = static_cast<uint32_t>(
        TcsSimRemoveHardwareBreak(TcsIdToPid(pid, tcs_id), static_cast<int32_t>(id)));
}
