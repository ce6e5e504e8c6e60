// The debugger's program loading and process requests. The simulator has
// one simulated process, whose id is the simulator's own host process id.
#include "arm/arm_debughooks.h"
#include "base/genalloc.h"
#include "base/genstr.h"
#include "sim/dbprofile.h"
#include "tcserv/tcs_calls.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_simbridge_mem.h"

// Answers the debugger's requests to load, attach, detach, signal, reset and end the simulated
// program, either by calling the simulator or with a fixed reply where nothing is to be done. The
// requests first reduce pid and tcs_id to one process id with TcsIdToPid; the two load requests
// also build the new thread id from the process id that stands after loading. The run directory of
// the latest load request is kept here as an owned copy, null until the first one.
char *tcsRunDirectory = nullptr;

namespace {

uint64_t AddressOf(const gadr &a)
{
    // hi is widened before the shift, since a 32-bit value cannot be shifted by 32. With hi 1 and
    // lo 0x80000000 the address is 0x180000000.
    return (static_cast<uint64_t>(a.hi) << 32) | a.lo;
}

// Every load request replaces the run directory, loaded or not; the
// program's profile file is written there.
void KeepRunDirectory(const char *runDirectory)
{
    // The old copy goes before the new one is made, so runDirectory must not be the pointer
    // TcsRunDirectory gave out.
    gen_free_hook(tcsRunDirectory);
    tcsRunDirectory = gen_strdup(runDirectory);
    SetProfileOutputDir(runDirectory);
}

TCS_ID ThreadOf(uint32_t pid)
{
    // Process 0 stands for no process, so a load that leaves new_pid at 0 reports no thread
    // either.
    return pid != 0 ? TcsIdMake(pid, TCS_ENTITY_TYPE_THREAD, 0, false) : TCS_ID_INVALID;
}

} // namespace

const char *TcsRunDirectory(void)
{
    // The text stays owned here and is released by the next load request, so a caller must not
    // free it or hold on to it.
    return tcsRunDirectory;
}

void TCS_HostLink::LoadUserProgram(const char *filename, const char *args, const gadr &stack_ptr,
                                   uint32_t pid, TCS_ID tcs_id, const gadr &textbase,
                                   const gadr &database, uint32_t flags, const char *,
                                   const char *runDirectory, uint32_t &result,
                                   uint32_t &new_pid, TCS_ID &new_tcs_id, TcsEntityArray &)
{
    pid = TcsIdToPid(pid, tcs_id);
    abortRequested = false;
    KeepRunDirectory(runDirectory);
    // Goes in as the requested process and may be replaced by the loader, so new_tcs_id can be
    // built only after the call.
    new_pid = pid;
    {
        // The loader's stores into target memory are the debugger's.
        TcsDebuggerAccess access;
        result = TcsSimLoadUserProgram(filename, args ? args : "", AddressOf(stack_ptr),
                                       &new_pid, AddressOf(textbase), AddressOf(database),
                                       flags);
    }
    new_tcs_id = ThreadOf(new_pid);
}

// Only the program, its arguments and the environment reach the simulator here; stack, bases and
// flags are ignored, and new_pid stays the requested process.
void TCS_HostLink::LoadUserProgramWithEnv(const char *filename, const char *args, const gadr &,
                                          uint32_t pid, TCS_ID tcs_id, const gadr &,
                                          const gadr &, uint32_t, const char *,
                                          const char *runDirectory, const StringArray &envKeys,
                                          const StringArray &envValues, uint32_t &result,
                                          uint32_t &new_pid, TCS_ID &new_tcs_id,
                                          TcsEntityArray &)
{
    pid = TcsIdToPid(pid, tcs_id);
    KeepRunDirectory(runDirectory);
    new_pid = pid;
    {
        TcsDebuggerAccess access;
        result = static_cast<uint32_t>(
            SimLoadUserProgramWithEnv(filename, args ? args : "", &envKeys, &envValues));
    }
    new_tcs_id = ThreadOf(new_pid);
}

void TCS_HostLink::Process_Terminate(uint32_t pid, TCS_ID tcs_id, uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = static_cast<uint32_t>(TcsSimProcessTerminate(pid));
}

void TCS_HostLink::AttachProcess(uint32_t pid, TCS_ID tcs_id, uint8_t fHalt, uint32_t &result,
                                 TcsEntityArray &entity_array)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = static_cast<uint32_t>(ArmAttachProcessHook(pid, fHalt, &entity_array));
}

void TCS_HostLink::DetachProcess(uint32_t pid, TCS_ID tcs_id, uint8_t fCont, uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    // The core's answer is only passed on; it does not decide whether the poller forgets the
    // process below.
    result = static_cast<uint32_t>(ArmDetachProcessHook(pid, fCont));
    // Whatever the core says, the thread is no longer the debugger's to
    // watch.
    if (poller)
        TcsPollerForgetPid(poller, pid);
}

void TCS_HostLink::SendSignal(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t &result)
{
    (void)TcsIdToPid(pid, tcs_id);
    // No signal is delivered; the debugger just gets 0 as the result.
    result = 0;
}

void TCS_HostLink::SignalAction(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t,
                                uint32_t &result)
{
    (void)TcsIdToPid(pid, tcs_id);
    result = 0;
}

void TCS_HostLink::HardwareReset(uint32_t pid, TCS_ID tcs_id, uint32_t, uint32_t,
                                 uint32_t &status, uint32_t &result)
{
    (void)TcsIdToPid(pid, tcs_id);
    status = 0;
    result = 0;
}
