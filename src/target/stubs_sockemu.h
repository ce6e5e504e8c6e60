// Least forms of the socket emulation's entry points until it is written:
// host I/O call 15 fails with "function not implemented" and there is
// nothing to cancel. Its owner replaces these files.
#pragma once

#include <cstdint>

#include "tcserv/records/tcs_entity.h"

struct HostIoContext;

// -1 failed (errno set), 0 done, 1 not finished (call again).
int32_t HostSockEmuRequest(const TCS_ID &process, HostIoContext *context, const uint64_t *words,
                           uint32_t count);
// Cancels the calls parked for the context and drops its process table.
void CancelHostSocketCalls(HostIoContext *context);
