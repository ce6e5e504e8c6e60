// The simulator's run control, system-call completion and breakpoint
// lists, in plain types (see tcs_simbridge.h for why the host link never
// includes the simulator's headers itself). Addresses of 1 leave the PC
// where it is.
#ifndef OSTRIX_TCSERV_TCS_SIMBRIDGE_RUN_H
#define OSTRIX_TCSERV_TCS_SIMBRIDGE_RUN_H

#include <cstdint>

#include "tcserv/records/tcs_id.h"

// The process runs from address (one instruction at once, so that a
// breakpoint there stops it again); 0 when the simulator refuses.
int32_t TcsSimResume(uint32_t pid, uint64_t address, uint8_t fInStep, uint8_t type);
// Halted; a pending system call is first abandoned. 0 when refused.
int32_t TcsSimHaltProcess(uint32_t pid, uint8_t type);

// Completes the pending system call with the debugger's result; a
// completion with none pending is reported and ignored.
void TcsSimHostDidSysCall(const TCS_ID &thread, uint64_t value, bool error);
// The process whose completion left it running (0: none), and its reset.
uint32_t TcsSimResumedPid(void);
void TcsSimClearResumedPid(void);

// Software breakpoints: 1 whether or not the list changed.
int32_t TcsSimSetBreakpoint(uint32_t pid, uint32_t space, uint64_t address, uint8_t type);
int32_t TcsSimRemoveBreakpoint(uint32_t pid, uint32_t space, uint64_t address, uint8_t type);
// Hardware breakpoints through the core: 1 and the id, or 0 when refused.
int32_t TcsSimSetHardwareBreak(uint32_t pid, uint32_t type, uint32_t space, uint64_t start,
                               uint64_t size, uint64_t mask, int32_t count, uint32_t *id);
int32_t TcsSimRemoveHardwareBreak(uint32_t pid, int32_t id);

#endif  // OSTRIX_TCSERV_TCS_SIMBRIDGE_RUN_H
