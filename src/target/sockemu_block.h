// The socket request block of host I/O call 15 and the transfer of a socket
// call's arguments between target memory and host memory.
//
// The target fills a block of 16 words (4 bytes each on a 32-bit target, 8
// on a 64-bit one, in the target's byte order): word 0 the call code
// ((number of arguments << 16) | call number), words 1-6 the arguments,
// 7-12 where output arguments are written back, 13 the result, 14 the error
// number, 15 where the whole block is written back. GetCallData copies the
// block and every input argument into one host area, converting socket
// addresses, option values, ioctl records and message records to their host
// forms; the host socket functions only ever see these copies.
// CopyReturnData converts the outputs back, writes them to their copy-out
// addresses and writes the block, its error translated to the target's
// numbering, to the address in word 15.
//
// The target is outside input: every length it gives is checked against
// what the host area holds, and the lengths of one call together may not
// exceed kSockEmuMaxArgBytes.
//
// Single-threaded; call records belong to the socket emulation.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tcserv/records/tcs_id.h"

struct HostIoContext;

// Call codes.
enum : uint32_t {
    SOCKEMU_CLOSE = 0x10020,
    SOCKEMU_REOPEN = 0x10021,
    SOCKEMU_GETHOSTNAME = 0x20002,
    SOCKEMU_LISTEN = 0x20020,
    SOCKEMU_SHUTDOWN = 0x20021,
    SOCKEMU_SOCKET = 0x30020,
    SOCKEMU_BIND = 0x30021,
    SOCKEMU_ACCEPT = 0x30022,
    SOCKEMU_GETSOCKNAME = 0x30023,
    SOCKEMU_GETPEERNAME = 0x30024,
    SOCKEMU_CONNECT = 0x30025,
    SOCKEMU_WRITE = 0x30026,
    SOCKEMU_READ = 0x30027,
    SOCKEMU_IOCTL = 0x30028,
    SOCKEMU_SENDMSG = 0x30029,
    SOCKEMU_RECVMSG = 0x3002a,
    SOCKEMU_GETNAMESERVERIP = 0x3002b,
    SOCKEMU_GETSOCKOPT = 0x50020,
    SOCKEMU_SETSOCKOPT = 0x50021,
    SOCKEMU_SELECT = 0x50022,
    SOCKEMU_SENDTO = 0x60020,
    SOCKEMU_RECVFROM = 0x60021,
    SOCKEMU_TFTPRECV = 0x60022,
};

// Argument types.
enum : uint32_t {
    SOCKARG_BLOCK = 0,
    SOCKARG_PLAIN = 1,
    SOCKARG_LOCAL_ADDRESS = 2,
    SOCKARG_PEER_ADDRESS = 3,
    SOCKARG_INT = 4,
    SOCKARG_FDSET = 5,
    SOCKARG_TIMEVAL = 6,
    SOCKARG_DATA = 7,
    SOCKARG_OPTION = 8,
    SOCKARG_IOCTL = 9,
    SOCKARG_WORDS = 10,
    SOCKARG_INTS = 11,
    SOCKARG_MESSAGE = 12,
};

// Target ioctl requests.
enum : uint32_t {
    SOCKIOCTL_NONBLOCK = 1,
    SOCKIOCTL_NREAD = 2,
    SOCKIOCTL_ASYNC = 3,
    SOCKIOCTL_IFCONF = 4,
    SOCKIOCTL_IFADDR = 5,
    SOCKIOCTL_IFBROADCAST = 6,
    SOCKIOCTL_IFNETMASK = 7,
};

const uint64_t kSockEmuMaxArgBytes = 64ull << 20;

// Host form of an interface configuration record: the buffer length (the
// host sets the length it filled) and the interface request records of 32
// bytes (16-byte name, 16-byte host socket address). The target's six
// words are kept for the write-back.
struct SockIfConf {
    int32_t length;
    uint8_t *records;
    uint64_t words[6];
};

// Host form of a message record. data holds the data of all I/O vector
// entries one after another.
struct SockMsg {
    uint64_t words[14];          // the target's record
    uint8_t *name;               // host socket address or null
    uint32_t name_length;
    uint8_t *control;            // control data or null
    uint32_t control_length;
    uint8_t *data;
    uint64_t total;              // sum of the entries' lengths
    uint64_t entries;
    uint64_t *vector;            // the target's entries: base, length, ...
    uint32_t out_name_length;    // what the call leaves for words 8, 12, 13
    uint32_t out_control_length;
    uint32_t out_flags;
};

struct SockCallInfo;

// What the dispatcher and the parking lists handle.
struct SockCallParams {
    SockCallInfo *info;
    uint64_t *code;      // word 0 of the host block
    uint64_t *args;      // host argument values or pointers
    uint64_t *result;    // word 13
    uint64_t *error;     // word 14
};

// Moves length bytes between target memory and a host buffer; true on
// success.
typedef std::function<bool(const TCS_ID &thread, uint64_t address, void *buffer,
                           uint64_t length)>
    SockEmuReadFn;
typedef std::function<bool(const TCS_ID &thread, uint64_t address, const void *buffer,
                           uint64_t length)>
    SockEmuWriteFn;

struct SockEmuMemory {
    SockEmuReadFn read;
    SockEmuWriteFn write;
};

// The host record of one call.
struct SockCallInfo {
    HostIoContext *context = nullptr;
    uint64_t key = 0;            // the calling process's number
    TCS_ID thread;               // memory of the call is read on its behalf
    uint64_t owner = 0;          // tag of descriptors the call creates
    SockEmuMemory memory;
    uint32_t swap = 0;           // the target is big-endian
    uint32_t word_size = 4;
    uint32_t may_block = 0;
    uint32_t progress = 0;       // bytes of a send already done
    int64_t select_deadline = 0; // parked select: end of its wait (us)
    bool select_timed = false;
    uint64_t block[16] = {};
    uint64_t args[6] = {};
    uint32_t types[6] = {};
    uint64_t host_size[6] = {};
    uint64_t target_size[6] = {};
    uint32_t copy_in[6] = {};
    uint32_t copy_out[6] = {};
    std::vector<uint64_t> area;  // all argument buffers, zero-filled, aligned
    SockCallParams params = {};
};

// A zero-filled record whose parameter block points into it.
SockCallInfo *NewSockCallInfo(void);
void FreeSockCallInfo(SockCallInfo *info);

// 1 when the block and every input argument are in host memory, 0 on
// failure with errno set (EFAULT unreadable, EINVAL malformed, ENOMEM over
// the limit). Clears the progress count.
int32_t GetCallData(SockCallInfo *info, uint64_t block_address);
// Writes outputs and the block back; 1, or 0 at the first failed write.
int32_t CopyReturnData(SockCallInfo *info);

// The types, sizes and directions of the arguments; 1 or 0.
int32_t ParseSocketParameters(SockCallInfo *info, uint32_t code, const uint64_t *args,
                              uint32_t *types, uint64_t *host_size, uint64_t *target_size,
                              uint32_t *copy_in, uint32_t *copy_out);
// Applies the write-back rules to the copy-out words and sizes.
void ParseSocketResults(int64_t result, uint32_t code, uint64_t *copy_out_words,
                        const uint32_t *types, uint64_t *target_size,
                        const uint32_t *copy_out);

// The error number the target sees for one left in word 14, and its
// per-call correction (which can turn a failed read into end of stream).
int32_t WsaErrorToErrno(int32_t error);
void AdjustErrnoForCall(int64_t *result, int32_t *error, uint32_t code);

// Socket address conversion between the target form (length byte, family
// byte, the rest) and the host form (16-bit family in host order, the rest).
void SockAddrToHost(const uint8_t *target, uint8_t *host, uint64_t length);
void SockAddrToTarget(const uint8_t *host, uint8_t *target, uint64_t length);

// Reads and writes of the call's target memory through its callbacks.
bool SockEmuReadTarget(SockCallInfo *info, uint64_t address, void *buffer, uint64_t length);
bool SockEmuWriteTarget(SockCallInfo *info, uint64_t address, const void *buffer,
                        uint64_t length);

// The number of arguments of a call code (its upper half, signed).
inline int32_t SockArgCount(uint32_t code)
{
    return (int32_t)code >> 16;
}
