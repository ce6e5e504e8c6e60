// The host link's bridge to the simulator's run control and breakpoints
// (see tcs_simbridge_run.h).
#include "tcserv/tcs_simbridge_run.h"

#include "arm/arm_debughooks.h"
#include "sim/simdebug.h"
#include "target/syscall.h"

// Hands the host link's resume, halt, system-call completion and breakpoint requests to the
// simulator, keeping no state here. Completing a system call takes three steps in order: clear the
// resumed marker, complete the call, then read the marker to learn whether the process runs on.
int32_t TcsSimResume(uint32_t pid, uint64_t address, uint8_t fInStep, uint8_t type)
{
    return Resume(pid, address, fInStep, type);
}

int32_t TcsSimHaltProcess(uint32_t pid, uint8_t type)
{
    return HaltProcess(pid, type);
}

void TcsSimHostDidSysCall(const TCS_ID &thread, uint64_t value, bool error)
{
    // The cast keeps the bits and changes only the sign: a value of all ones arrives as -1.
    SimHostDidSysCall(thread, static_cast<int64_t>(value), error);
}

uint32_t TcsSimResumedPid(void)
{
    return static_cast<uint32_t>(resumed_process_marker);
}

void TcsSimClearResumedPid(void)
{
    // Must come before the completion, or a marker left by an earlier call would pass for this
    // one's.
    resumed_process_marker = 0;
}

int32_t TcsSimSetBreakpoint(uint32_t pid, uint32_t space, uint64_t address, uint8_t type)
{
    return SetBreakpoint(pid, space, address, type);
}

int32_t TcsSimRemoveBreakpoint(uint32_t pid, uint32_t space, uint64_t address, uint8_t type)
{
    return RemoveBreakpoint(pid, space, address, type);
}

int32_t TcsSimSetHardwareBreak(uint32_t pid, uint32_t type, uint32_t space, uint64_t start,
                               uint64_t size, uint64_t mask, int32_t count, uint32_t *id)
{
    return ArmSetHardwareBreakHook(pid, type, space, start, size, mask, count, id, nullptr,
                                   nullptr);
}

int32_t TcsSimRemoveHardwareBreak(uint32_t pid, int32_t id)
{
    return ArmRemoveHardwareBreakHook(pid, id);
}
