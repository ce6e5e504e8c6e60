// Socket call execution and the descriptor table.
#include "target/sockemu_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "base/genout.h"
#include "platform/platpoll.h"
#include "platform/platsock.h"
#include "target/host_sockemu.h"
#include "target/sockemu_netinfo.h"
#include "target/sockemu_tftp.h"

namespace {

// One slot of the descriptor table that turns the target's small descriptor numbers, which are
// indexes into the table, into host sockets. A slot is taken by AllocSockFd, shared through
// ReopenSockFd and cleared by ReleaseSockFd when its last reference goes. The default values are
// those of a free slot, so assigning FdEntry() frees it.
struct FdEntry {
    // -1 marks a free slot, and searches and range checks rely on that value alone.
    int32_t host = -1;
    // Starts at 1; ReopenSockFd adds one, and the host socket is closed only by the close that
    // finds a single reference left.
    uint32_t refs = 0;
    // The error of the last failed call on this descriptor. A later successful call leaves it as
    // it is.
    int32_t error = 0;
    // Copied from the call record that created the descriptor; the table stores it without
    // interpreting it.
    uint64_t owner = 0;
};

FdEntry fd_table[kSockEmuMaxFds];
// One past the highest slot in use, so scans can stop early. Free slots may still lie below it.
uint32_t fd_count = 0;

// Bit sets indexed by target descriptor, kept beside the table rather than in it. ReleaseSockFd
// does not touch them, so a close must also call SockFdForget.
uint8_t open_set[32];
// Whether the target asked for non-blocking behaviour. The host sockets themselves are
// non-blocking in either case.
uint8_t nonblocking_set[32];
// A high-water mark: adopting a socket raises it and closing one does not lower it.
int32_t highest_fd = 0;
// Error of the call in progress. The helpers set it before returning -1, and ExecuteSocketCall
// copies it to the error word.
int32_t last_error = 0;

bool InUse(int32_t fd)
{
    return fd >= 0 && fd < kSockEmuMaxFds && fd_table[fd].host != -1;
}

// The host's failure as the emulation reports it.
int64_t HostFailure(void)
{
    // Reads errno, so it has to run before anything else that could change it.
    last_error = PlatSocketError(errno);
    return -1;
}

// Reports an error the emulation found itself, without looking at errno.
int64_t Fail(int32_t error)
{
    last_error = error;
    return -1;
}

bool MakeNonBlocking(int32_t host)
{
    // The existing flags are read first so that setting O_NONBLOCK does not drop the others.
    const int flags = fcntl(host, F_GETFL);
    return flags >= 0 && fcntl(host, F_SETFL, flags | O_NONBLOCK) == 0;
}

// ---- Target numbering to the host's ----

int MapDomain(int64_t domain)
{
    switch (domain) {
    case 0: return AF_UNSPEC;
    case 2: return AF_INET;
    // An unknown domain goes to socket() as -1, which leaves the refusal and its error number to
    // the host.
    default: return -1;
    }
}

// Types 1 to 5 have the same numbers on both sides. Anything else becomes 0, which socket()
// rejects.
int MapType(int64_t type)
{
    return type >= 1 && type <= 5 ? (int)type : 0;
}

int MapLevel(int64_t level)
{
    switch (level) {
    case 1: return SOL_SOCKET;
    case 2: return IPPROTO_TCP;
    case 3: return IPPROTO_IP;
    default: return -1;
    }
}

// The target's option number is the index into the table, so the order of the entries is part of
// the interface: 12 gives SO_SNDTIMEO, 17 gives IP_MULTICAST_IF. Entry 0 is a filler because
// numbering starts at 1.
int MapOption(int64_t option)
{
    static const int kOptions[] = {
        -1,
        SO_DEBUG, SO_REUSEADDR, SO_KEEPALIVE, SO_DONTROUTE, SO_BROADCAST, SO_LINGER,
        SO_OOBINLINE, SO_SNDBUF, SO_RCVBUF, SO_SNDLOWAT, SO_RCVLOWAT, SO_SNDTIMEO,
        SO_RCVTIMEO, SO_ERROR, SO_TYPE, TCP_NODELAY, IP_MULTICAST_IF, IP_MULTICAST_TTL,
        IP_MULTICAST_LOOP, IP_ADD_MEMBERSHIP, IP_DROP_MEMBERSHIP, IP_UNBLOCK_SOURCE,
        IP_BLOCK_SOURCE, IP_ADD_SOURCE_MEMBERSHIP, IP_DROP_SOURCE_MEMBERSHIP,
        MCAST_JOIN_GROUP, MCAST_BLOCK_SOURCE, MCAST_UNBLOCK_SOURCE, MCAST_LEAVE_GROUP,
        MCAST_JOIN_SOURCE_GROUP, MCAST_LEAVE_SOURCE_GROUP,
    };
    // The argument is 64 bits wide and signed, so both ends are checked before it is used as an
    // index.
    if (option < 1 || option >= (int64_t)(sizeof kOptions / sizeof kOptions[0]))
        return -1;
    return kOptions[option];
}

// Out-of-band, peek and do-not-route; bit 3 (do not wait) only decides
// whether the call may be parked.
int MapFlags(int64_t flags)
{
    // Bits are translated one by one and unknown ones are dropped: 3 becomes MSG_OOB | MSG_PEEK,
    // and 8 becomes 0.
    int out = 0;
    if (flags & 1)
        out |= MSG_OOB;
    if (flags & 2)
        out |= MSG_PEEK;
    if (flags & 4)
        out |= MSG_DONTROUTE;
    return out;
}

// Returned by MapIoctl for a request without a host equivalent; Ioctl tests for it before calling
// the host.
const int64_t kNoRequest = 0;

int64_t MapIoctl(uint32_t request)
{
    switch (request) {
    case SOCKIOCTL_NREAD: return FIONREAD;
    case SOCKIOCTL_ASYNC: return FIOASYNC;
    case SOCKIOCTL_IFCONF: return SOCKEMU_HOST_IFCONF;
    case SOCKIOCTL_IFADDR: return SOCKEMU_HOST_IFADDR;
    case SOCKIOCTL_IFBROADCAST: return SOCKEMU_HOST_IFBROADCAST;
    case SOCKIOCTL_IFNETMASK: return SOCKEMU_HOST_IFNETMASK;
    // SOCKIOCTL_NONBLOCK also ends up here, because Ioctl handles it before asking for a mapping.
    default: return kNoRequest;
    }
}

// Argument words that stand for buffers hold host pointers by the time a call runs, and a zero
// word becomes a null pointer.
template <typename T> T *Ptr(uint64_t value)
{
    return reinterpret_cast<T *>((uintptr_t)value);
}

// ---- Cases ----

// A descriptor for a new host socket, non-blocking; -1 with the socket
// closed (and nothing held for it) when either fails.
int64_t AdoptSocket(int32_t host, uint64_t owner)
{
    // The slot is taken before the socket is made non-blocking, so the second failure path has to
    // give back both the socket and the slot.
    const int32_t fd = AllocSockFd(host, owner);
    if (fd < 0) {
        gen_warning("Socket Emulation: %s\n", "Error creating new socket fd; out of fds?");
        close(host);
        return Fail(5);
    }
    if (!MakeNonBlocking(host)) {
        gen_error("Socket Emulation: Error %s\n", "unable to set socket nonblocking");
        close(host);
        // Releasing the slot is enough here, since the open bit is set only after both steps have
        // succeeded.
        ReleaseSockFd(fd);
        return Fail(5);
    }
    SockBitSet(open_set, fd);
    highest_fd = std::max(highest_fd, fd);
    return fd;
}

int64_t Socket(SockCallInfo *info, const uint64_t *a)
{
    // SOCK_CLOEXEC keeps the socket from leaking into programs the host process starts.
    const int32_t host = socket(MapDomain((int32_t)a[0]), MapType((int32_t)a[1]) | SOCK_CLOEXEC,
                                (int32_t)a[2]);
    if (host < 0)
        return HostFailure();
    return AdoptSocket(host, info->owner);
}

int64_t Accept(SockCallInfo *info, int32_t h, const uint64_t *a)
{
    int32_t *target_length = Ptr<int32_t>(a[2]);
    // The length goes through a local socklen_t, so the target's value changes only after a
    // successful accept.
    socklen_t length = target_length ? (socklen_t)*target_length : 0;
    const int32_t host = accept4(h, Ptr<struct sockaddr>(a[1]),
                                 target_length ? &length : nullptr, SOCK_CLOEXEC);
    if (host < 0)
        return HostFailure();
    // The length is only ever lowered. If the host reports an address longer than the room given,
    // the word keeps the room, so the count never exceeds what the buffer holds.
    if (target_length && (int32_t)length < *target_length)
        *target_length = (int32_t)length;
    const int64_t fd = AdoptSocket(host, info->owner);
    // The new descriptor takes over the listening descriptor's choice of waiting or not. On the
    // host side AdoptSocket has already made it non-blocking.
    if (fd >= 0 && SockFdIsNonBlocking((int32_t)a[0]))
        SockBitSet(nonblocking_set, (int32_t)fd);
    return fd;
}

// Drops one reference and closes the host socket with the last one. After a socket call and one
// reopen the count is 2: the first close only lowers it to 1, the second closes the socket.
int64_t Close(int32_t fd, int32_t h)
{
    if (GetSockFdRefCount(fd) > 1)
        return ReleaseSockFd(fd);
    // The host socket is closed first. If that fails, the table and the bit sets are untouched and
    // the descriptor stays open.
    if (close(h) != 0)
        return HostFailure();
    ClearCallsOnClosedFD(h);
    // The bits must be cleared before the number can be handed out again. AdoptSocket sets only
    // the open bit, so a leftover non-blocking bit would pass to the next socket with this number.
    SockFdForget(fd);
    ReleaseSockFd(fd);
    return 0;
}

// Sends length bytes from data, going on from the progress count; a call
// that may wait keeps going until every byte is sent.
int64_t SendProgress(SockCallInfo *info, int32_t h, const uint8_t *data, uint64_t length,
                     int flags, const struct sockaddr *to, socklen_t to_length)
{
    // For a 10000-byte send of which the host first takes 4000, progress becomes 4000 and the call
    // fails as would-block. Run again, it sends from data + 4000, and if the other 6000 bytes go
    // out it returns 10000, the total and not the last piece.
    const uint64_t done = info->progress;
    if (!data && length > done)
        return Fail(PLAT_WSAEFAULT);
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which by default would end the process.
    const ssize_t n = sendto(h, data ? data + done : nullptr, length - done,
                             flags | MSG_NOSIGNAL, to, to ? to_length : 0);
    if (n < 0)
        return HostFailure();
    const uint64_t r = done + (uint64_t)n;
    // Without may_block the short count is returned to the caller as it is, like an ordinary
    // partial send.
    if (n > 0 && r < length && info->may_block) {
        info->progress = (uint32_t)r;
        return Fail(PLAT_WSAEWOULDBLOCK);
    }
    return (int64_t)r;
}

int64_t GetSockOpt(SockCallInfo *info, int32_t h, const uint64_t *a)
{
    const int64_t option = (int32_t)a[2];
    uint8_t *value = Ptr<uint8_t>(a[3]);
    int32_t *length = Ptr<int32_t>(a[4]);
    if (!length)
        return Fail(PLAT_WSAEFAULT);
    const int level = MapLevel((int32_t)a[1]);
    const int host_option = MapOption(option);
    // Time-outs are two 32-bit words for the target, while the host's struct timeval may have
    // wider fields. This branch needs a value buffer and a length of exactly 8, which then remains
    // correct as the returned length.
    if ((option == 12 || option == 13) && *length == 8 && value) {
        struct timeval tv = {};
        socklen_t n = sizeof tv;
        if (getsockopt(h, level, host_option, &tv, &n) != 0)
            return HostFailure();
        const int32_t pair[2] = {(int32_t)tv.tv_sec, (int32_t)tv.tv_usec};
        std::memcpy(value, pair, 8);
        return 0;
    }
    if (*length < 0)
        return Fail(PLAT_WSAEFAULT);
    socklen_t n = (socklen_t)*length;
    if (getsockopt(h, level, host_option, value, &n) != 0)
        return HostFailure();
    *length = (int32_t)n;
    (void)info;
    // The option's value is itself an error number, so it takes the same two steps as a failed
    // call's error: host to PLAT_WSA numbering, then to the target's.
    if (value && n >= 4 && level == SOL_SOCKET && host_option == SO_ERROR) {
        int32_t v;
        std::memcpy(&v, value, 4);
        v = WsaErrorToErrno(PlatSocketError(v));
        std::memcpy(value, &v, 4);
    } else if (value && n >= 4 && level == SOL_SOCKET && host_option == SO_TYPE) {
        int32_t v;
        std::memcpy(&v, value, 4);
        v = MapType(v);
        std::memcpy(value, &v, 4);
    }
    return 0;
}

int64_t SetSockOpt(SockCallInfo *info, int32_t h, const uint64_t *a)
{
    const int64_t option = (int32_t)a[2];
    uint8_t *value = Ptr<uint8_t>(a[3]);
    const int32_t length = (int32_t)a[4];
    const int level = MapLevel((int32_t)a[1]);
    const int host_option = MapOption(option);
    if (option == 12 || option == 13) {
        // The two words are read as a fixed 8-byte pair, so any other length is refused before the
        // copy.
        if (length != 8 || !value) {
            gen_error("Socket Emulation: Error %s\n", "unable to translate struct timeval");
            return Fail(PLAT_WSAEINVAL);
        }
        int32_t pair[2];
        std::memcpy(pair, value, 8);
        // The words are widened into the host's structure field by field, because the layouts need
        // not match.
        struct timeval tv = {};
        tv.tv_sec = pair[0];
        tv.tv_usec = pair[1];
        if (setsockopt(h, level, host_option, &tv, sizeof tv) != 0)
            return HostFailure();
        return 0;
    }
    // IPv4 addresses in these values are in network order already: undo the
    // swap the value's conversion made.
    if (info->swap && value && (option == 17 || option == 20 || option == 21)) {
        // Option 17 is treated as one address and options 20 and 21 as two. With option 20 and
        // length 8, bytes 0-3 and 4-7 are each reversed in place in the host copy; the length test
        // stops the loop at the last whole word.
        const int32_t words = option == 17 ? 1 : 2;
        for (int32_t k = 0; k < words && (k + 1) * 4 <= length; ++k)
            std::reverse(value + 4 * k, value + 4 * k + 4);
    }
    if (length < 0)
        return Fail(PLAT_WSAEFAULT);
    if (setsockopt(h, level, host_option, value, (socklen_t)length) != 0)
        return HostFailure();
    return 0;
}

// The non-blocking request is answered from the bit set alone; other known requests go to the host
// through SockEmuIoctl.
int64_t Ioctl(int32_t fd, int32_t h, const uint64_t *a)
{
    const uint32_t request = (uint32_t)a[1];
    void *argument = Ptr<void>(a[2]);
    if (request == SOCKIOCTL_NONBLOCK) {
        if (!argument)
            return Fail(PLAT_WSAEFAULT);
        int32_t on;
        // The flag is read as a 4-byte integer, and any nonzero value turns non-blocking on.
        std::memcpy(&on, argument, 4);
        // The host socket stays non-blocking: only whether a call waits
        // changes.
        if (on)
            SockBitSet(nonblocking_set, fd);
        else
            SockBitClear(nonblocking_set, fd);
        return 0;
    }
    const int64_t host_request = MapIoctl(request);
    if (host_request == kNoRequest)
        return Fail(22);
    const int32_t r = SockEmuIoctl(h, host_request, argument);
    return r;
}

int64_t RecvMsg(int32_t h, SockMsg *m, int flags)
{
    if (!m)
        return Fail(PLAT_WSAEFAULT);
    // The record's data is one contiguous buffer, so a plain recvfrom serves. The received address
    // length goes to out_name_length and leaves name_length, the room, unchanged.
    socklen_t name_length = m->name_length;
    const ssize_t n = recvfrom(h, m->data, m->total, flags, reinterpret_cast<struct sockaddr *>(m->name),
                               m->name ? &name_length : nullptr);
    if (n < 0)
        return HostFailure();
    if (m->name)
        m->out_name_length = name_length;
    return n;
}

int64_t GetSockName(int32_t h, const uint64_t *a)
{
    uint8_t *address = Ptr<uint8_t>(a[1]);
    int32_t *length = Ptr<int32_t>(a[2]);
    socklen_t n = length ? (socklen_t)*length : 0;
    if (getsockname(h, (struct sockaddr *)address, length ? &n : nullptr) == 0) {
        *length = (int32_t)n;
        return 0;
    }
    // Only EINVAL with a usable address and length gets the substitute answer; other failures are
    // reported as they are.
    if (errno != EINVAL || !address || !length || *length < 0)
        return HostFailure();
    // Not bound yet: the wildcard address with port 0.
    const uint32_t room = std::min<uint32_t>((uint32_t)*length, 16);
    uint8_t unbound[16] = {};
    const uint16_t family = AF_INET;
    std::memcpy(unbound, &family, 2);
    std::memcpy(address, unbound, room);
    *length = 16;
    return 0;
}

int64_t GetPeerName(int32_t h, const uint64_t *a)
{
    int32_t *length = Ptr<int32_t>(a[2]);
    socklen_t n = length ? (socklen_t)*length : 0;
    if (getpeername(h, Ptr<struct sockaddr>(a[1]), length ? &n : nullptr) != 0)
        return HostFailure();
    *length = (int32_t)n;
    return 0;
}

int64_t GetHostName(const uint64_t *a)
{
    char *name = Ptr<char>(a[0]);
    if (!name)
        return Fail(PLAT_WSAEFAULT);
    if (gethostname(name, (size_t)a[1]) != 0)
        return HostFailure();
    return 0;
}

// Number of set bytes to look at, in whole bytes: 5 gives 1, 8 gives 2 and 255 gives 32. Bits
// above the limit in the last byte are therefore examined too.
int32_t SelectBytes(int64_t n)
{
    return SockSelectLimit(n) / 8 + 1;
}

// Collects the host sockets of the set bits, without duplicates. Bits whose descriptor has no host
// socket are skipped.
void AddHandles(const uint8_t *bits, int32_t bytes, std::vector<int64_t> &out)
{
    for (int32_t fd = 0; fd < bytes * 8; ++fd) {
        const int32_t h = SockBitTest(bits, fd) ? GetSockHandle(fd) : -1;
        if (h >= 0 && std::find(out.begin(), out.end(), h) == out.end())
            out.push_back(h);
    }
}

// Rewrites a set so that only ready descriptors remain, using the first count entries of the
// handle list. It works from a copy because the set is both input and output, and it always clears
// 32 bytes, so the buffer must be that long.
void Refill(uint8_t *bits, int32_t bytes, const std::vector<int64_t> &ready, uint32_t count)
{
    uint8_t wanted[32];
    std::memcpy(wanted, bits, 32);
    std::memset(bits, 0, 32);
    for (int32_t fd = 0; fd < bytes * 8; ++fd) {
        if (!SockBitTest(wanted, fd))
            continue;
        const int64_t h = GetSockHandle(fd);
        if (h >= 0 && std::find(ready.begin(), ready.begin() + count, h) != ready.begin() + count)
            SockBitSet(bits, fd);
    }
}

// The immediate attempt of a select: a poll. Nothing ready with a time-out
// other than zero is a call that would block.
int64_t Select(const uint64_t *a)
{
    // The sets are polled with time-out 0 and never waited on here. On a would-block result they
    // are left as the target gave them, so the call can be run again with the same arguments.
    uint8_t *sets[3] = {Ptr<uint8_t>(a[1]), Ptr<uint8_t>(a[2]), Ptr<uint8_t>(a[3])};
    const int32_t bytes = SelectBytes((int64_t)a[0]);
    std::vector<int64_t> hosts[3];
    uint32_t counts[3];
    for (int k = 0; k < 3; ++k) {
        AddHandles(sets[k], bytes, hosts[k]);
        counts[k] = (uint32_t)hosts[k].size();
    }
    int32_t r = plat_select(hosts[0].data(), &counts[0], hosts[1].data(), &counts[1],
                            hosts[2].data(), &counts[2], 0);
    // HostFailure reads errno, but only after Refill has run, so the value is kept across it.
    const int saved = errno;
    // With no socket in any set an error from plat_select counts as nothing ready, which makes
    // select with empty sets usable as a timer.
    const bool empty = hosts[0].empty() && hosts[1].empty() && hosts[2].empty();
    if (r < 0 && empty)
        r = 0;
    // The time-out is two 32-bit words. A null pointer means wait without limit, {0, 0} means poll
    // and return 0 at once, and anything else gives would-block when nothing is ready.
    const int32_t *timeout = Ptr<int32_t>(a[4]);
    if (r == 0 && (!timeout || timeout[0] != 0 || timeout[1] != 0))
        return Fail(PLAT_WSAEWOULDBLOCK);
    // After an error the count passed is 0, which clears all three sets.
    for (int k = 0; k < 3; ++k)
        Refill(sets[k], bytes, hosts[k], r < 0 ? 0 : counts[k]);
    if (r < 0) {
        errno = saved;
        return HostFailure();
    }
    return r;
}

// Descriptor checks before the call; false with result and error set.
bool CheckDescriptors(uint32_t code, const uint64_t *a, int64_t *result, int32_t *error)
{
    // Runs before any host call, so a bad descriptor gets its error without errno, last_error or
    // the stored descriptor error being touched.
    switch (code) {
    // These calls take no descriptor as input, so there is nothing to check.
    case SOCKEMU_SOCKET:
    case SOCKEMU_GETHOSTNAME:
    case SOCKEMU_GETNAMESERVERIP:
        return true;
    case SOCKEMU_SELECT: {
        // All three sets must be present, since Select reads and rewrites each of them without
        // testing for null.
        if (!a[1] || !a[2] || !a[3]) {
            *result = -1;
            *error = PLAT_WSAEINVAL;
            return false;
        }
        // The same byte count as in Select, so every bit that Select will use has been checked
        // here.
        const int32_t bytes = SelectBytes((int64_t)a[0]);
        for (int k = 1; k <= 3; ++k)
            for (int32_t fd = 0; fd < bytes * 8; ++fd)
                if (SockBitTest(Ptr<uint8_t>(a[k]), fd) && !SockFdIsOpen(fd)) {
                    *result = -1;
                    *error = PLAT_WSAEBADF;
                    return false;
                }
        return true;
    }
    case SOCKEMU_CLOSE: case SOCKEMU_REOPEN: case SOCKEMU_LISTEN: case SOCKEMU_SHUTDOWN:
    case SOCKEMU_BIND: case SOCKEMU_ACCEPT: case SOCKEMU_GETSOCKNAME: case SOCKEMU_GETPEERNAME:
    case SOCKEMU_CONNECT: case SOCKEMU_WRITE: case SOCKEMU_READ: case SOCKEMU_IOCTL:
    case SOCKEMU_SENDMSG: case SOCKEMU_RECVMSG: case SOCKEMU_GETSOCKOPT:
    case SOCKEMU_SETSOCKOPT: case SOCKEMU_SENDTO: case SOCKEMU_RECVFROM: case SOCKEMU_TFTPRECV: {
        const int32_t fd = (int32_t)a[0];
        // The open bit and the table slot are kept separately, and both must agree before the call
        // may go on.
        if (SockFdIsOpen(fd) && InUse(fd))
            return true;
        *result = -1;
        *error = PLAT_WSAEBADF;
        return false;
    }
    default:
        // Unknown codes pass, so that ExecuteSocketCall can answer them with PLAT_WSAEOPNOTSUPP.
        return true;
    }
}

}  // namespace

// ---- Descriptor table ----

int32_t AllocSockFd(int32_t host, uint64_t owner)
{
    // -1 is the free-slot mark and would make the new entry look unused.
    if (host == -1)
        return -1;
    // The lowest free number is handed out, with one reference. Only the table is changed: the
    // open bit is the caller's job, and without it ExecuteSocketCall refuses the descriptor.
    for (int32_t fd = 0; fd < kSockEmuMaxFds; ++fd) {
        if (fd_table[fd].host != -1)
            continue;
        fd_table[fd] = {host, 1, 0, owner};
        if ((uint32_t)fd >= fd_count)
            fd_count = (uint32_t)fd + 1;
        return fd;
    }
    return -1;
}

int32_t GetSockHandle(int32_t fd)
{
    return InUse(fd) ? fd_table[fd].host : -1;
}

int32_t FindSockFd(int32_t host)
{
    // The test for -1 is needed because free slots below fd_count hold that value and would match.
    for (uint32_t fd = 0; fd < fd_count; ++fd)
        if (fd_table[fd].host == host && host != -1)
            return (int32_t)fd;
    return -1;
}

int32_t ReopenSockFd(int32_t fd)
{
    if (!InUse(fd))
        return -1;
    ++fd_table[fd].refs;
    return 0;
}

int32_t GetSockFdRefCount(int32_t fd)
{
    return InUse(fd) ? (int32_t)fd_table[fd].refs : -1;
}

int32_t ReleaseSockFd(int32_t fd)
{
    if (!InUse(fd))
        return -1;
    // The last reference clears the slot but does not close the host socket; the caller has to do
    // that.
    if (--fd_table[fd].refs == 0) {
        fd_table[fd] = FdEntry();
        // Trims free slots off the end. With 0, 1 and 2 in use, releasing 1 leaves the count at 3;
        // releasing 2 afterwards brings it to 1.
        while (fd_count > 0 && fd_table[fd_count - 1].host == -1)
            --fd_count;
    }
    return 0;
}

uint32_t GetSockFdCount(void)
{
    return fd_count;
}

int32_t GetSockFdOwner(int32_t fd, uint64_t *owner)
{
    if (!InUse(fd))
        return -1;
    *owner = fd_table[fd].owner;
    return 0;
}

int32_t SetSockFdError(int32_t fd, int32_t error)
{
    if (!InUse(fd))
        return -1;
    fd_table[fd].error = error;
    return 0;
}

int32_t GetSockFdError(int32_t fd, int32_t *error)
{
    if (!InUse(fd))
        return -1;
    *error = fd_table[fd].error;
    return 0;
}

int32_t GetMaxSockHandle(int32_t n)
{
    // The largest host handle among descriptors 0 to n, with n included. Starting from 0 makes
    // free slots, which hold -1, drop out, and gives 0 when there is none.
    int32_t best = 0;
    for (int32_t fd = 0; fd <= n && (uint32_t)fd < fd_count; ++fd)
        best = std::max(best, fd_table[fd].host);
    return best;
}

// ---- Emulation state ----

bool SockFdIsOpen(int32_t fd)
{
    return SockBitTest(open_set, fd);
}

bool SockFdIsNonBlocking(int32_t fd)
{
    return SockBitTest(nonblocking_set, fd);
}

int32_t SockEmuHighestFd(void)
{
    return highest_fd;
}

// Clears both bits but leaves the table slot alone; Close pairs it with ReleaseSockFd.
void SockFdForget(int32_t fd)
{
    SockBitClear(open_set, fd);
    SockBitClear(nonblocking_set, fd);
}

int32_t SockLastError(void)
{
    return last_error;
}

void SockSetLastError(int32_t error)
{
    last_error = error;
}

int32_t SockSelectLimit(int64_t n)
{
    // Negative and too large values both become 255, the highest bit of a 32-byte set: -1 and 300
    // give 255, 10 stays 10.
    const int32_t v = (int32_t)n;
    return v < 0 || v > 255 ? 255 : v;
}

// ---- Calls ----

int32_t DoSocketCall(SockCallParams *params)
{
    // The return value only says whether the call could be run. A socket call that fails still
    // returns 1, with its outcome in the result and error words.
    if (!params || !params->info || !params->code || !params->args || !params->result ||
        !params->error) {
        gen_error("Socket Emulation: Error %s\n", "no parameter structure passed into DoSocketCall");
        return 0;
    }
    ExecuteSocketCall(params);
    return 1;
}

void ExecuteSocketCall(SockCallParams *params)
{
    SockCallInfo *info = params->info;
    const uint32_t code = (uint32_t)*params->code;
    const uint64_t *a = params->args;
    int64_t early = 0;
    int32_t early_error = 0;
    // A refused call is finished here, with its result and error words already filled in.
    if (!CheckDescriptors(code, a, &early, &early_error)) {
        *params->result = (uint64_t)early;
        *params->error = (uint64_t)(int64_t)early_error;
        return;
    }
    // For calls without a descriptor this is some other argument; h is then meaningless and their
    // cases do not use it.
    const int32_t fd = (int32_t)a[0];
    const int32_t h = GetSockHandle(fd);
    // Cleared so that a failure cannot report an error left over from an earlier call.
    last_error = 0;
    errno = 0;
    int64_t r;
    switch (code) {
    case SOCKEMU_SOCKET:
        r = Socket(info, a);
        break;
    case SOCKEMU_BIND:
        r = bind(h, Ptr<struct sockaddr>(a[1]), (socklen_t)a[2]) == 0 ? 0 : HostFailure();
        break;
    case SOCKEMU_LISTEN:
        r = listen(h, (int32_t)a[1]) == 0 ? 0 : HostFailure();
        break;
    case SOCKEMU_REOPEN:
        r = ReopenSockFd(fd) == 0 ? 0 : Fail(5);
        break;
    case SOCKEMU_CLOSE:
        r = Close(fd, h);
        break;
    case SOCKEMU_SHUTDOWN:
        r = shutdown(h, (int32_t)a[1]) == 0 ? 0 : HostFailure();
        break;
    case SOCKEMU_GETSOCKOPT:
        r = GetSockOpt(info, h, a);
        break;
    case SOCKEMU_SETSOCKOPT:
        r = SetSockOpt(info, h, a);
        break;
    case SOCKEMU_CONNECT:
        r = connect(h, Ptr<struct sockaddr>(a[1]), (socklen_t)a[2]) == 0 ? 0 : HostFailure();
        break;
    case SOCKEMU_ACCEPT:
        r = Accept(info, h, a);
        break;
    case SOCKEMU_READ: {
        // Lengths are taken as unsigned 32-bit values, so the upper half of the argument word is
        // ignored.
        const ssize_t n = recv(h, Ptr<void>(a[1]), (size_t)(uint32_t)a[2], 0);
        r = n < 0 ? HostFailure() : n;
        break;
    }
    case SOCKEMU_WRITE:
        r = SendProgress(info, h, Ptr<uint8_t>(a[1]), (uint32_t)a[2], 0, nullptr, 0);
        break;
    case SOCKEMU_SENDTO:
        r = SendProgress(info, h, Ptr<uint8_t>(a[1]), (uint32_t)a[2], MapFlags((int32_t)a[3]),
                         Ptr<struct sockaddr>(a[4]), (socklen_t)a[5]);
        break;
    case SOCKEMU_RECVFROM: {
        const ssize_t n = recvfrom(h, Ptr<void>(a[1]), (size_t)(uint32_t)a[2],
                                   MapFlags((int32_t)a[3]), Ptr<struct sockaddr>(a[4]),
                                   a[4] ? Ptr<socklen_t>(a[5]) : nullptr);
        r = n < 0 ? HostFailure() : n;
        break;
    }
    case SOCKEMU_SENDMSG: {
        // The record's data is already joined into one buffer, so it shares the progress handling
        // of write and sendto.
        SockMsg *m = Ptr<SockMsg>(a[1]);
        r = m ? SendProgress(info, h, m->data, m->total, MapFlags((int32_t)a[2]),
                             reinterpret_cast<struct sockaddr *>(m->name), m->name_length)
              : Fail(PLAT_WSAEFAULT);
        break;
    }
    case SOCKEMU_RECVMSG:
        r = RecvMsg(h, Ptr<SockMsg>(a[1]), MapFlags((int32_t)a[2]));
        break;
    case SOCKEMU_GETSOCKNAME:
        r = GetSockName(h, a);
        break;
    case SOCKEMU_GETPEERNAME:
        r = GetPeerName(h, a);
        break;
    case SOCKEMU_GETHOSTNAME:
        r = GetHostName(a);
        break;
    case SOCKEMU_GETNAMESERVERIP:
        r = GetNameServerAddress(Ptr<uint8_t>(a[1]), Ptr<int32_t>(a[2]));
        break;
    case SOCKEMU_IOCTL:
        r = Ioctl(fd, h, a);
        break;
    case SOCKEMU_SELECT:
        r = Select(a);
        break;
    case SOCKEMU_TFTPRECV: {
        uint8_t *buffer = Ptr<uint8_t>(a[1]);
        // Without a buffer the length is passed as 0, so the two arguments cannot disagree.
        r = TftpRecvCall(h, buffer, buffer ? (uint32_t)a[2] : 0, Ptr<uint8_t>(a[3]),
                         Ptr<int32_t>(a[5]), info);
        break;
    }
    default:
        r = Fail(PLAT_WSAEOPNOTSUPP);
        break;
    }
    *params->result = (uint64_t)r;
    // -1 is the one failure value; any other result, byte counts and descriptors included, clears
    // the error word.
    if (r == -1) {
        *params->error = (uint64_t)(int64_t)last_error;
        // The first argument of socket is a domain and that of select a bit limit. Storing the
        // error under that number would mark an unrelated descriptor.
        if (code != SOCKEMU_SOCKET && code != SOCKEMU_SELECT)
            SetSockFdError(fd, last_error);
    } else {
        *params->error = 0;
    }
}
