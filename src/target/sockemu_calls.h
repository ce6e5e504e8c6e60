// Socket calls of the target run on host sockets, and the table of the
// target's socket descriptors.
//
// The target sees descriptors 0 to 255, each standing for one host socket.
// Every host socket is non-blocking: a call that cannot finish at once ends
// with the would-block error, and the parking layer (host_sockemu.h)
// decides whether it waits. The target's domains, types, levels, options,
// message flags and ioctl requests are its own numbers, mapped here to this
// host's. Failures leave a Windows Sockets number (platform/platsock.h) or
// one of the small numbers 5, 12, 22 in the call's error word; the
// write-back translates it for the target.
//
// Sends never raise SIGPIPE. The table and the emulation state live for the
// whole process and are shared by all target processes. Single-threaded.
#pragma once

#include <cstdint>

#include "target/sockemu_block.h"

const int32_t kSockEmuMaxFds = 256;

// ---- Descriptor table ----

// The lowest free descriptor, now holding host with one reference; -1 for
// a host socket of -1 or a full table.
int32_t AllocSockFd(int32_t host, uint64_t owner);
// The host socket of a descriptor in use, else -1.
int32_t GetSockHandle(int32_t fd);
// The descriptor below the count that holds host, else -1.
int32_t FindSockFd(int32_t host);
int32_t ReopenSockFd(int32_t fd);
int32_t GetSockFdRefCount(int32_t fd);
// Drops one reference; the last frees the entry and lowers the count past
// free entries at the top. 0, or -1 when not in use.
int32_t ReleaseSockFd(int32_t fd);
// One past the highest descriptor in use.
uint32_t GetSockFdCount(void);
int32_t GetSockFdOwner(int32_t fd, uint64_t *owner);
int32_t SetSockFdError(int32_t fd, int32_t error);
int32_t GetSockFdError(int32_t fd, int32_t *error);
// The largest host socket among descriptors 0 to n (below the count), 0
// when there is none.
int32_t GetMaxSockHandle(int32_t n);

// ---- Descriptor bitmaps: descriptor n is bit n % 8 of byte n / 8 ----

struct SockFdBits {
    uint8_t bytes[32];
};
inline bool SockBitTest(const uint8_t *bits, int32_t fd)
{
    return fd >= 0 && fd < kSockEmuMaxFds && (bits[fd >> 3] >> (fd & 7)) & 1;
}
inline void SockBitSet(uint8_t *bits, int32_t fd)
{
    if (fd >= 0 && fd < kSockEmuMaxFds)
        bits[fd >> 3] = (uint8_t)(bits[fd >> 3] | (1u << (fd & 7)));
}
inline void SockBitClear(uint8_t *bits, int32_t fd)
{
    if (fd >= 0 && fd < kSockEmuMaxFds)
        bits[fd >> 3] = (uint8_t)(bits[fd >> 3] & ~(1u << (fd & 7)));
}

// ---- Emulation state ----

// Created by SOCKEMU_SOCKET or SOCKEMU_ACCEPT and not yet closed.
bool SockFdIsOpen(int32_t fd);
// The target put the descriptor in non-blocking mode.
bool SockFdIsNonBlocking(int32_t fd);
// The highest descriptor ever created (never lowered).
int32_t SockEmuHighestFd(void);
// Takes a closed descriptor out of the open and non-blocking sets.
void SockFdForget(int32_t fd);

// The last socket error, as the host's error query would give it.
int32_t SockLastError(void);
void SockSetLastError(int32_t error);

// The descriptors of bitmap bytes 0 to n div 8 (n limited to 255, a
// negative n counting as 255).
int32_t SockSelectLimit(int64_t n);

// 0 with an error message when the block is incomplete, else runs the call
// and 1.
int32_t DoSocketCall(SockCallParams *params);
// Runs the call; its result and error number are left in the block.
void ExecuteSocketCall(SockCallParams *params);
