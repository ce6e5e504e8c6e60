// Host I/O call 15: parked socket calls, select waiting and the service pass.
#include "target/host_sockemu.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/genout.h"
#include "platform/platpoll.h"
#include "platform/platsock.h"
#include "target/hostio.h"
#include "target/sockemu_calls.h"
#include "target/sockemu_tftp.h"

namespace {

// Runs the target's socket calls on host sockets and lets those that would block wait without
// stopping the single thread. HostSockEmuRequest copies the request in and executes it once; if it
// would block, the call is parked in blocked_calls or blocked_selects and its process is marked
// waiting. When the same process asks again, PollMainFdSets polls the host sockets in main_sets,
// retries ready calls, writes back finished ones and marks their processes done, so one process's
// pass can finish another's call. The parked lists are keyed by emulated descriptor while
// main_sets holds host handles, so main_sets is rebuilt after calls leave the lists.
enum : int { kWaiting = 1, kDone = 2 };

// What the emulation keeps for one host I/O context.
struct ContextState {
    // A process without an entry has no call in progress. Parking adds the entry as waiting,
    // completion turns it to done, and the request that reports the result erases it.
    std::map<uint64_t, int> processes;  // process number -> waiting / done
    SockEmuMemory memory;               // empty: the simulator's memory
};

// Calls parked on each descriptor, in arrival order.
std::map<int32_t, std::list<SockCallParams *>> blocked_calls;
// The pointers lead into SockCallInfo records, which ReleaseCall frees. An entry therefore has to
// leave its list before its call is completed or dropped.
std::list<SockCallParams *> blocked_selects;
// Host sockets some parked call waits on. Any number: every parked socket
// is polled.
std::set<int32_t> main_sets[3];

std::function<int64_t()> clock_us;

int64_t Now(void)
{
    if (clock_us)
        return clock_us();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Error(const char *text)
{
    gen_error("Socket Emulation: Error %s\n", text);
}

// The state hangs on the context as an untyped pointer and is made on first use. With create false
// the answer is null for a context that has made no socket call.
ContextState *State(HostIoContext *context, bool create)
{
    if (!context->socket_calls && create)
        context->socket_calls = new ContextState();
    return static_cast<ContextState *>(context->socket_calls);
}

uint32_t Code(const SockCallParams *p)
{
    return (uint32_t)*p->code;
}

int32_t Fd(const SockCallParams *p)
{
    return (int32_t)p->args[0];
}

uint8_t *Bitmap(const SockCallParams *p, int k)
{
    return reinterpret_cast<uint8_t *>((uintptr_t)p->args[1 + k]);
}

// The whole last byte is scanned: a limit of 16 gives 3 bytes, so descriptors 0 to 23 are looked
// at.
int32_t SelectBytes(const SockCallParams *p)
{
    return SockSelectLimit((int64_t)p->args[0]) / 8 + 1;
}

void SetResult(SockCallParams *p, int64_t result, int32_t error)
{
    *p->result = (uint64_t)result;
    *p->error = (uint64_t)(int64_t)error;
}

// The sets a parked call waits on: bit 0 read, 1 write, 2 exception; 0 for
// a code that never waits.
int WaitSets(uint32_t code)
{
    switch (code) {
    case SOCKEMU_TFTPRECV:
    case SOCKEMU_RECVMSG:
    case SOCKEMU_RECVFROM:
    case SOCKEMU_READ:
    case SOCKEMU_ACCEPT:
        return 1;
    case SOCKEMU_SENDMSG:
    case SOCKEMU_SENDTO:
    case SOCKEMU_WRITE:
        return 2;
    case SOCKEMU_CONNECT:
        // The end of a pending connect shows as writable, or on some hosts as an exception when it
        // failed, so both sets are watched.
        return 2 | 4;
    default:
        return 0;
    }
}

void ReleaseCall(SockCallInfo *info)
{
    // A transfer whose call record goes would write into freed memory.
    TftpForgetOwner(info);
    FreeSockCallInfo(info);
}

// The parameters live inside the info record, so p is dangling on return. Results are copied out
// before the process is marked done, since the next request for a done process only erases the
// mark and returns 0.
void CompleteBlockedRequest(SockCallParams *p)
{
    SockCallInfo *info = p->info;
    CopyReturnData(info);
    if (ContextState *s = info->context ? State(info->context, false) : nullptr) {
        auto it = s->processes.find(info->key);
        if (it != s->processes.end())
            it->second = kDone;
    }
    ReleaseCall(info);
}

// Unlike completion, this writes nothing to the target and removes the process entry, so a later
// request from that process starts a new call.
void DropBlockedRequest(SockCallParams *p)
{
    SockCallInfo *info = p->info;
    if (ContextState *s = info->context ? State(info->context, false) : nullptr)
        s->processes.erase(info->key);
    ReleaseCall(info);
}

// Several parked calls may wait on one host socket, and the sets keep no count of them. Building
// them afresh from the lists avoids removing a handle that another call still needs.
void RebuildMainSets(void)
{
    for (auto &s : main_sets)
        s.clear();
    for (auto &[fd, calls] : blocked_calls) {
        const int32_t h = GetSockHandle(fd);
        if (h < 0)
            continue;
        for (SockCallParams *p : calls)
            for (int k = 0; k < 3; ++k)
                if (WaitSets(Code(p)) & (1 << k))
                    main_sets[k].insert(h);
    }
    for (SockCallParams *p : blocked_selects)
        for (int k = 0; k < 3; ++k)
            for (int32_t fd = 0; fd < SelectBytes(p) * 8; ++fd)
                if (SockBitTest(Bitmap(p, k), fd) && GetSockHandle(fd) >= 0)
                    main_sets[k].insert(GetSockHandle(fd));
}

bool AddRequestToFDSets(SockCallParams *p)
{
    const uint32_t code = Code(p);
    // The wanted pairs are collected and checked before the first is inserted. If one descriptor
    // of a select is invalid, main_sets is left as it was.
    std::vector<std::pair<int, int32_t>> add;
    if (code == SOCKEMU_SELECT) {
        for (int k = 0; k < 3; ++k)
            for (int32_t fd = 0; fd < SelectBytes(p) * 8; ++fd)
                if (SockBitTest(Bitmap(p, k), fd))
                    add.push_back({k, fd});
    } else {
        const int sets = WaitSets(code);
        if (!sets) {
            Error("blocked call could not be added to selected fd set(s)");
            return false;
        }
        for (int k = 0; k < 3; ++k)
            if (sets & (1 << k))
                add.push_back({k, Fd(p)});
    }
    for (const auto &[k, fd] : add) {
        if (GetSockHandle(fd) < 0) {
            gen_warning("Socket Emulation: %s\n", "blocked call tried on invalid socket");
            return false;
        }
    }
    for (const auto &[k, fd] : add)
        main_sets[k].insert(GetSockHandle(fd));
    return true;
}

bool AddRequestToPollList(SockCallParams *p)
{
    if (Code(p) == SOCKEMU_SELECT) {
        const int32_t *timeout = reinterpret_cast<const int32_t *>((uintptr_t)p->args[4]);
        if (timeout) {
            p->info->select_timed = true;
            // The deadline is absolute, so repeated passes don't extend it. A time-out of 2
            // seconds and 500000 microseconds ends 2500000 after the present clock value.
            p->info->select_deadline = Now() + (int64_t)timeout[0] * 1000000 + timeout[1];
        }
        // The call is listed first and taken off again if its sockets cannot be added, so a false
        // answer leaves it unparked and still owned by the caller.
        blocked_selects.push_back(p);
        if (!AddRequestToFDSets(p)) {
            blocked_selects.pop_back();
            return false;
        }
        return true;
    }
    auto &calls = blocked_calls[Fd(p)];
    calls.push_back(p);
    if (!AddRequestToFDSets(p)) {
        calls.pop_back();
        return false;
    }
    return true;
}

void RetryBlockedCalls(const SockFdBits ready[3])
{
    for (auto &[fd, calls] : blocked_calls) {
        for (auto it = calls.begin(); it != calls.end();) {
            SockCallParams *p = *it;
            const uint32_t code = Code(p);
            const int sets = WaitSets(code);
            // A TFTP receive is retried on each pass that gets this far, whether or not its socket
            // is ready.
            bool is_ready = code == SOCKEMU_TFTPRECV;
            for (int k = 0; k < 3 && !is_ready; ++k)
                is_ready = (sets & (1 << k)) && SockBitTest(ready[k].bytes, fd);
            if (is_ready) {
                RetrySocketCall(p);
                // Readiness is only a hint: an earlier call in the same list may have used up the
                // data. A call that would still block stays parked in its place.
                if (!CallWouldBlock(p)) {
                    it = calls.erase(it);
                    CompleteBlockedRequest(p);
                    continue;
                }
            }
            ++it;
        }
    }
}

void RetryBlockedSelects(const SockFdBits ready[3], int32_t error)
{
    for (auto it = blocked_selects.begin(); it != blocked_selects.end();) {
        SockCallParams *p = *it;
        // Matches are gathered apart from the select's own bitmaps, which must stay intact while
        // it goes on waiting.
        uint8_t inter[3][32] = {};
        int32_t count = 0;
        const int32_t bytes = SelectBytes(p);
        for (int k = 0; k < 3; ++k)
            for (int32_t fd = 0; fd < bytes * 8; ++fd)
                if (SockBitTest(Bitmap(p, k), fd) && SockBitTest(ready[k].bytes, fd)) {
                    SockBitSet(inter[k], fd);
                    // The count is per set, not per descriptor: if descriptor 5 is wanted and
                    // ready for both reading and writing, it adds 2.
                    ++count;
                }
        if (count == 0) {
            ++it;
            continue;
        }
        it = blocked_selects.erase(it);
        for (int k = 0; k < 3; ++k)
            std::memcpy(Bitmap(p, k), inter[k], 32);
        if (error)
            SetResult(p, -1, error);
        else
            SetResult(p, count, 0);
        CompleteBlockedRequest(p);
    }
}

// Finishes selects whose deadline has been reached, with result 0 and empty sets. A select without
// a time-out is passed over and waits until a socket is ready or it is cancelled.
int32_t ReturnExpiredSelects(void)
{
    if (blocked_selects.empty())
        return 0;
    const int64_t now = Now();
    int32_t expired = 0;
    for (auto it = blocked_selects.begin(); it != blocked_selects.end();) {
        SockCallParams *p = *it;
        if (!p->info->select_timed || now < p->info->select_deadline) {
            ++it;
            continue;
        }
        it = blocked_selects.erase(it);
        for (int k = 0; k < 3; ++k)
            std::memset(Bitmap(p, k), 0, 32);
        // The pointer is not null here, because select_timed is set only when a time-out was
        // given.
        int32_t *timeout = reinterpret_cast<int32_t *>((uintptr_t)p->args[4]);
        timeout[0] = timeout[1] = 0;
        SetResult(p, 0, 0);
        CompleteBlockedRequest(p);
        ++expired;
    }
    return expired;
}

// Drops the parked calls whose info satisfies match, then rebuilds main_sets so that their sockets
// are no longer polled.
template <typename Match> void CancelMatchingCalls(Match match)
{
    for (auto &[fd, calls] : blocked_calls) {
        for (auto it = calls.begin(); it != calls.end();) {
            SockCallParams *p = *it;
            if (!match(p->info)) {
                ++it;
                continue;
            }
            // The transfer is cancelled while the call record still exists and the descriptor can
            // still be turned into its host handle.
            if (Code(p) == SOCKEMU_TFTPRECV)
                CancelTFTP(GetSockHandle(fd));
            it = calls.erase(it);
            DropBlockedRequest(p);
        }
    }
    for (auto it = blocked_selects.begin(); it != blocked_selects.end();) {
        SockCallParams *p = *it;
        if (!match(p->info)) {
            ++it;
            continue;
        }
        it = blocked_selects.erase(it);
        DropBlockedRequest(p);
    }
    RebuildMainSets();
}

std::vector<int64_t> Hosts(const std::set<int32_t> &s)
{
    return std::vector<int64_t>(s.begin(), s.end());
}

}  // namespace

// ---- Deciding ----

bool CallMayBlock(SockCallParams *params)
{
    const uint64_t *a = params->args;
    switch (Code(params)) {
    case SOCKEMU_SELECT: {
        const int32_t *timeout = reinterpret_cast<const int32_t *>((uintptr_t)a[4]);
        // A null time-out waits without limit, while 0 seconds and 0 microseconds asks for a plain
        // poll and never parks.
        return !timeout || timeout[0] != 0 || timeout[1] != 0;
    }
    case SOCKEMU_SENDTO:
    case SOCKEMU_RECVFROM:
        // The word tested depends on the call: args[3] for sendto and recvfrom, args[2] for the
        // message forms. A set bit 8 means the call does not wait, whatever the descriptor's mode.
        if (a[3] & 8)
            return false;
        break;
    case SOCKEMU_SENDMSG:
    case SOCKEMU_RECVMSG:
        if (a[2] & 8)
            return false;
        break;
    case SOCKEMU_ACCEPT:
    case SOCKEMU_CONNECT:
    case SOCKEMU_WRITE:
    case SOCKEMU_READ:
    case SOCKEMU_TFTPRECV:
        break;
    case SOCKEMU_CLOSE: case SOCKEMU_REOPEN: case SOCKEMU_GETHOSTNAME: case SOCKEMU_LISTEN:
    case SOCKEMU_SHUTDOWN: case SOCKEMU_SOCKET: case SOCKEMU_BIND: case SOCKEMU_GETSOCKNAME:
    case SOCKEMU_GETPEERNAME: case SOCKEMU_IOCTL: case SOCKEMU_GETNAMESERVERIP:
    case SOCKEMU_GETSOCKOPT: case SOCKEMU_SETSOCKOPT:
        return false;
    default:
        break;
    }
    return !SockFdIsNonBlocking(Fd(params));
}

bool CallWouldBlock(SockCallParams *params)
{
    const int64_t error = (int64_t)*params->error;
    // In-progress counts as well as would-block, since that is how a connect that has been started
    // but not finished reports itself.
    return (int64_t)*params->result < 0 &&
           (error == PLAT_WSAEWOULDBLOCK || error == PLAT_WSAEINPROGRESS);
}

int32_t RetrySocketCall(SockCallParams *p)
{
    if (!p || !p->info || !p->code || !p->args || !p->result || !p->error) {
        Error("no parameter structure passed into RetrySocketCall");
        return 0;
    }
    // Other calls are simply executed again. A connect is already under way, so its outcome is
    // read from SO_ERROR instead. That value can be 0 while the connect is still pending, so a
    // connect should be retried only once its socket has been reported ready.
    if (Code(p) != SOCKEMU_CONNECT) {
        ExecuteSocketCall(p);
        return 1;
    }
    const int32_t fd = Fd(p);
    const int32_t h = GetSockHandle(fd);
    if (h < 0) {
        Error("blocked call retried on no-longer-valid socket");
        SetResult(p, -1, PLAT_WSAEBADF);
        SetSockFdError(fd, PLAT_WSAEBADF);
        return 1;
    }
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(h, SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
        const int32_t error = PlatSocketError(errno);
        SetResult(p, -1, error);
        SetSockFdError(fd, error);
        return 1;
    }
    const int32_t error = PlatSocketError(value);
    SetResult(p, error ? -1 : 0, error);
    return 1;
}

// ---- Closing and cancelling ----

void ClearCallsOnClosedFD(int32_t host)
{
    const int32_t fd = FindSockFd(host);
    if (fd >= 0) {
        if (!blocked_selects.empty()) {
            // The closed descriptor is presented as ready in all three sets, so each select that
            // names it in any set matches and ends with the error, while the others stay parked.
            SockFdBits ready[3] = {};
            for (auto &r : ready)
                SockBitSet(r.bytes, fd);
            RetryBlockedSelects(ready, PLAT_WSAEBADF);
        }
        auto found = blocked_calls.find(fd);
        if (found != blocked_calls.end()) {
            auto &calls = found->second;
            while (!calls.empty()) {
                SockCallParams *p = calls.front();
                calls.pop_front();
                if (Code(p) == SOCKEMU_TFTPRECV)
                    CancelTFTP(host);
                SetResult(p, -1, PLAT_WSAEBADF);
                CompleteBlockedRequest(p);
            }
        }
    }
    for (auto &s : main_sets)
        s.erase(host);
}

void CancelHostSocketCalls(HostIoContext *context)
{
    if (!context || !State(context, false))
        return;
    // Must come before the state is deleted, because dropping a call looks up the process table in
    // it. Calls of other contexts are left alone.
    CancelMatchingCalls([context](const SockCallInfo *info) { return info->context == context; });
    delete State(context, false);
    context->socket_calls = nullptr;
}

void CloseOwnerSockets(const uint64_t *owner)
{
    for (int32_t fd = 0; (uint32_t)fd < GetSockFdCount(); ++fd) {
        uint64_t tag = 0;
        // Descriptors without an owner record are skipped even when owner is null, which otherwise
        // selects all of them.
        if (GetSockFdOwner(fd, &tag) != 0 || (owner && tag != *owner))
            continue;
        const int32_t h = GetSockHandle(fd);
        close(h);
        // Needs the descriptor still mapped to h, since it finds the parked calls through that
        // mapping; it therefore comes before the release below.
        ClearCallsOnClosedFD(h);
        SockFdForget(fd);
        // One release may not free the descriptor, so it is repeated until a release fails or the
        // number no longer maps to this handle.
        while (ReleaseSockFd(fd) == 0 && GetSockHandle(fd) == h) {
        }
    }
}

void CloseAllOwnerSockets(uint64_t owner)
{
    CloseOwnerSockets(&owner);
}

// ---- The service pass ----

void PollMainFdSets(void)
{
    std::vector<int64_t> hosts[3] = {Hosts(main_sets[0]), Hosts(main_sets[1]),
                                     Hosts(main_sets[2])};
    // Expired selects finish before the poll, so one whose time is up returns 0 even if a socket
    // became ready at the same moment.
    const int32_t expired = ReturnExpiredSelects();
    uint32_t counts[3] = {(uint32_t)hosts[0].size(), (uint32_t)hosts[1].size(),
                          (uint32_t)hosts[2].size()};
    // The counts go in as array sizes and are read afterwards as the number of ready handles at
    // the front of each array. The time-out of 0 keeps the pass from waiting.
    int32_t ready = plat_select(hosts[0].data(), &counts[0], hosts[1].data(), &counts[1],
                                hosts[2].data(), &counts[2], 0);
    if (ready < 0) {
        // A failure with nothing to poll is taken as no socket ready, so that expired selects and
        // TFTP transfers are still attended to.
        if (!hosts[0].empty() || !hosts[1].empty() || !hosts[2].empty()) {
            Error("selecting on main fd sets");
            return;
        }
        ready = 0;
    }
    if (ready == 0 && expired == 0 && !TftpInProgress())
        return;
    SockFdBits bits[3] = {};
    // Rounded up to whole bytes: a highest descriptor of 9 gives a limit of 16.
    const int32_t limit = (SockEmuHighestFd() / 8 + 1) * 8;
    for (int k = 0; k < 3; ++k)
        for (int32_t fd = 0; fd < limit; ++fd) {
            // Translates ready host handles back to emulated descriptors, which the parked calls
            // and select bitmaps use. Two descriptors that share a handle are both marked.
            const int64_t h = GetSockHandle(fd);
            if (h >= 0 && std::find(hosts[k].begin(), hosts[k].begin() + counts[k], h) !=
                              hosts[k].begin() + counts[k])
                SockBitSet(bits[k].bytes, fd);
        }
    RetryBlockedCalls(bits);
    RetryBlockedSelects(bits, 0);
    RebuildMainSets();
}

uint32_t SockEmuParkedCount(void)
{
    uint32_t n = (uint32_t)blocked_selects.size();
    for (const auto &[fd, calls] : blocked_calls)
        n += (uint32_t)calls.size();
    return n;
}

// ---- The entry ----

int32_t HostSockEmuRequest(const TCS_ID &process, HostIoContext *context, const uint64_t *words,
                           uint32_t count)
{
    if (!context) {
        errno = EINVAL;
        return -1;
    }
    const uint64_t key = TcsIdGetNumber(process);
    ContextState *state = State(context, true);
    auto known = state->processes.find(key);
    // A known process is served from its parked call alone; the words passed with the repetition
    // are not read.
    if (known != state->processes.end()) {
        if (known->second == kWaiting)
            PollMainFdSets();
        // Looked up after the pass, which may just have turned this process's entry to done.
        known = state->processes.find(key);
        if (known != state->processes.end() && known->second == kDone) {
            state->processes.erase(known);
            return 0;
        }
        return 1;
    }
    uint64_t address = count > 1 ? words[1] : 0;
    const uint64_t second = count > 2 ? words[2] : 0;
    if (address == 0 && second != 0) {
        errno = EINVAL;
        return -1;
    }
    // The dispatcher widens 32-bit registers with their sign.
    if (context->pointer_size != 8)
        address = (uint32_t)address;
    SockCallInfo *info = NewSockCallInfo();
    if (!info) {
        Error("allocating memory for new SockCallInfoStruct");
        Error("allocating memory for request");
        errno = ENOMEM;
        return -1;
    }
    info->context = context;
    info->key = key;
    info->thread = process;
    info->owner = 0;
    info->memory = state->memory;
    info->swap = context->big_endian ? 1 : 0;
    info->word_size = context->pointer_size == 8 ? 8 : 4;
    if (!GetCallData(info, address)) {
        // Kept across the warning and the release, either of which may change errno before the
        // caller reads it.
        const int saved = errno;
        gen_warning("Socket Emulation: %s\n", "Error setting up user data");
        FreeSockCallInfo(info);
        errno = saved;
        return -1;
    }
    SockCallParams *p = &info->params;
    info->may_block = CallMayBlock(p) ? 1 : 0;
    DoSocketCall(p);
    // Both tests are needed: a socket the target itself made non-blocking gets the would-block
    // result back at once instead of being parked.
    if (info->may_block && CallWouldBlock(p)) {
        if (AddRequestToPollList(p)) {
            state->processes[key] = kWaiting;
            return 1;
        }
        // A call that cannot wait in any list would never be finished: it
        // ends now with its would-block result.
        gen_error("Socket Emulation: Error %s\n", "adding request into selected fd set(s)");
    }
    CopyReturnData(info);
    ReleaseCall(info);
    return 0;
}

// Deadlines of selects already parked were computed with the previous clock and will be compared
// with the new one.
void SockEmuSetClock(std::function<int64_t()> microseconds)
{
    clock_us = std::move(microseconds);
}

// Takes effect for calls made afterwards; a parked call keeps the callbacks it was given at
// set-up. CancelHostSocketCalls discards this setting along with the rest of the context's state.
void SockEmuSetMemory(HostIoContext *context, const SockEmuMemory &memory)
{
    State(context, true)->memory = memory;
}
