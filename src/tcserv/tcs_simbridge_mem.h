// The simulator services behind the debugger's memory, register, loading
// and process requests, in plain types (see tcs_simbridge.h for why the host
// link never includes the simulator's headers itself).
#ifndef OSTRIX_TCSERV_TCS_SIMBRIDGE_MEM_H
#define OSTRIX_TCSERV_TCS_SIMBRIDGE_MEM_H

#include <cstdint>

#include "tcserv/records/tcs_id.h"

// Marks the accesses made while it lives as the debugger's: no hardware
// breakpoint fires, ROM protection refuses no write, no stack-read check and
// no memory trace. Nests; the mark goes on every way out of the scope.
class TcsDebuggerAccess {
public:
    TcsDebuggerAccess();
    ~TcsDebuggerAccess();
    TcsDebuggerAccess(const TcsDebuggerAccess &) = delete;
    TcsDebuggerAccess &operator=(const TcsDebuggerAccess &) = delete;
};
// The current nesting of debugger accesses (0 when none is in progress).
int32_t TcsSimDebuggerAccessDepth(void);

// Whether the memory layer serves units of this many bytes (1, 2 or 4).
// Any other size stops the simulated process, so none may reach it.
inline bool TcsSimUnitSizeServed(uint32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

// The reads below are a peer's (the debugger's, a feeder's, a trace
// collector's): memory without a page reads as its first touch would fill
// it, and creates none (target/pagestore.h).
//
// One unit of size bytes (1, 2 or 4; anything else answers 0 untouched),
// its number in host byte order. 1 on success, 0 when refused.
int32_t TcsSimReadUnit(uint32_t pid, uint32_t space, uint64_t address, uint8_t size,
                       uint64_t *value);
int32_t TcsSimWriteUnit(uint32_t pid, uint32_t space, uint64_t address, uint8_t size,
                        uint64_t value);
// count units of size bytes (0 counts as 1; 1, 2 and 4 only, anything else
// answers 0 untouched) between target memory and buffer, each unit
// little-endian in the buffer. The buffer holds count x unit bytes.
int32_t TcsSimReadBlock(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                        uint8_t size, void *buffer);
int32_t TcsSimWriteBlock(const TCS_ID &thread, uint32_t space, uint64_t address,
                         uint32_t count, uint8_t size, const void *buffer);
// The NUL-terminated string at address (new, base library allocation) and
// its length; 1, or 0 with *text null when a byte cannot be read.
int32_t TcsSimReadCString(const TCS_ID &thread, uint32_t space, uint64_t address, char **text,
                          uint32_t *length);

// The core's target-side fill and copy, which this target does not do (0).
int32_t TcsSimRemoteBlockFill(uint32_t pid, uint32_t space, uint64_t start, uint32_t count);
int32_t TcsSimRemoteCopyBlock(uint32_t pid, uint64_t src, uint64_t dest, uint32_t len);

// Registers in the debugger's numbering; 0 for numbers the core lacks.
int32_t TcsSimReadRegister(uint32_t pid, uint16_t number, uint32_t *value);
int32_t TcsSimWriteRegister(uint32_t pid, uint16_t number, uint32_t value);
// One instruction of the instruction probe at address (1: at the current
// PC), whatever the status; an ended program stays ended. The status code.
int32_t TcsSimStepAt(uint32_t pid, uint64_t address);

// The debugger's program load (an empty or null file reloads the last
// program with its arguments); *pid gets the simulated process's id.
int32_t TcsSimLoadUserProgram(const char *file, const char *args, uint64_t stack, uint32_t *pid,
                              uint64_t text, uint64_t data, uint32_t flags);
// Ends the simulated process (status terminated, memory and files freed).
int32_t TcsSimProcessTerminate(uint32_t pid);

#endif  // OSTRIX_TCSERV_TCS_SIMBRIDGE_MEM_H
