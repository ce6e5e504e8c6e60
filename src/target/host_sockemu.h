// The socket emulation's entry, host I/O call 15, and the waiting of socket
// calls that would block.
//
// The simulator has one thread, so a call that would block is parked with
// its host sockets and the host I/O call reports that it has not finished;
// the system-call dispatcher issues the same call again at once, and each
// repetition runs one service pass: every parked socket is polled with a
// zero time-out, calls whose sockets are ready are retried, selects whose
// time ran out finish, and results are written to the target. One target
// process has at most one call in the emulation.
//
// Select time-outs count on a monotonic clock in microseconds, which tests
// can replace. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>

#include "target/sockemu_block.h"
#include "tcserv/records/tcs_id.h"

struct HostIoContext;

// Host I/O call 15: words[1] is the target address of the request block.
// -1 failed (errno set), 0 done (results are in the target's block), 1 not
// finished (call again with the same process and words).
int32_t HostSockEmuRequest(const TCS_ID &process, HostIoContext *context, const uint64_t *words,
                           uint32_t count);
// Drops the calls parked for the context (nothing is written to the
// target) and forgets its process table.
void CancelHostSocketCalls(HostIoContext *context);

// Whether the call can wait, decided at set-up, and whether its result says
// that it would have to.
bool CallMayBlock(SockCallParams *params);
bool CallWouldBlock(SockCallParams *params);

// Runs a parked call again; 0 when the block is incomplete.
int32_t RetrySocketCall(SockCallParams *params);
// Ends everything parked on a host socket that was just closed (its
// descriptor not yet released): result -1, error 10009.
void ClearCallsOnClosedFD(int32_t host);
// Closes every descriptor (with a tag: those carrying it) and ends what
// waits on them.
void CloseOwnerSockets(const uint64_t *owner);
void CloseAllOwnerSockets(uint64_t owner);

// One service pass.
void PollMainFdSets(void);
// Number of calls parked (selects included).
uint32_t SockEmuParkedCount(void);

// Replaces the monotonic clock in microseconds (null: the host's).
void SockEmuSetClock(std::function<int64_t()> microseconds);
// Replaces the target-memory callbacks of the context's calls (tests).
void SockEmuSetMemory(HostIoContext *context, const SockEmuMemory &memory);
