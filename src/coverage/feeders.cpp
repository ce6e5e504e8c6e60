#include "coverage/feeders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genstrbuf.h"
#include "base/zepho.h"
#include "coverage/feeders_budget.h"
#include "coverage/feeders_wire.h"
#include "dbserv/dbserv1_iface.h"
#include "platform/platlisten.h"
#include "tcserv/records/tcs_entity.h"
#include "tcserv/records/tcs_id.h"
#include "utility/ut_json.h"
#include "utility/ut_string.h"

namespace {

// The process-wide state of the KV feeder.
struct KVFeederState {
    FeederStart start;
    bool inHandler = false;
} kv;

constexpr uint32_t kKVRecord = 32;
constexpr int32_t kKVInputMin = 3200;
// At most this much leaves in one send.
constexpr int32_t kSendChunk = 1048576;
// The replies of the KV feeder and the block reads of the system dump carry
// their length in a u32 behind which the buffers (of i32 sizes) must hold
// them.
constexpr uint64_t kMaxBuffer = 0x7FFFFFFF;

// Why a connection whose request cannot be held ends.
const char kRequestTooLarge[] = "its request would not fit the input buffer a request may take";
// Why a connection whose peer falls behind the pace ends.
const char kTooSlow[] = "it took its replies slower than 32 KiB/s while other peers waited for "
                        "room";
static_assert(kFeederFloorBytesPerSec == 32u << 10, "kTooSlow names the bound");
// Why the connection idle longest ends for a new peer.
const char kIdleLongestEnds[] =
    "all 256 places of the feeders were taken, and its place, idle longest, went to a new peer";
static_assert(kFeederMaxConnections == 256, "kIdleLongestEnds names the bound");

const char *const kListenErrors[] = {
    "",
    "Failed to create socket to listen for connections ",
    "Failed to bind socket to listen to connections ",
    "Failed to listen for connections ",
    "Failed to determine port for connections ",
};

// Moves the used bytes from start to the front of a new buffer of cap
// bytes (none for 0); false (nothing changed) when cap does not fit the
// i32 sizes.
bool MoveToNewBuffer(uint8_t **buffer, int32_t *capacity, int32_t *start, uint64_t used,
                     uint64_t cap)
{
    if (cap > kMaxBuffer)
        return false;
    uint8_t *moved = cap ? static_cast<uint8_t *>(gen_calloc_hook(cap, 1)) : nullptr;
    if (used)
        std::memcpy(moved, *buffer + *start, used);
    gen_free_hook(*buffer);
    *buffer = moved;
    *capacity = static_cast<int32_t>(cap);
    *start = 0;
    return true;
}

// How often the connections waiting in a line are asked whether their
// peer has gone.
constexpr int32_t kWatchPeriodMs = 250;

// Asks the connections waiting in either pool's line whether their peer
// has gone (a reset, a hang-up, or no process holds its end), and ends
// those whose peer did: their sockets are not read while they wait, so
// they would not see it, and what they hold would stay taken. A peer's end
// of input is no such end: it may still read its replies. Meanwhile it
// offers output to the connections that hold room others wait for, and
// ends those whose peers have fallen behind the pace (coverage/feeders.h).
class FeederLineWatch : public TimerListener {
public:
    void handleTimeElapsed(uint32_t now) override;
    bool isReady() override { return false; }
    // Registers the timer unless it is.
    void arm();

private:
    bool armed_ = false;
};

FeederLineWatch &LineWatch()
{
    // Never destroyed: the event loop may outlive the statics.
    static auto *watch = new FeederLineWatch;
    return *watch;
}

void FeederLineWatch::arm()
{
    if (armed_)
        return;
    armed_ = true;
    IdleNotifier::instance()->addTimer(this, kWatchPeriodMs);
}

void FeederLineWatch::handleTimeElapsed(uint32_t /*now*/)
{
    FeederBudget &requests = FeederRequestBudget();
    FeederBudget &replies = FeederReplyBudget();
    // A copy: ending a connection takes it out of its lines.
    std::vector<const void *> waiting(requests.line().begin(), requests.line().end());
    waiting.insert(waiting.end(), replies.line().begin(), replies.line().end());
    FeederSocketListener::judgePace(!requests.line().empty(), !replies.line().empty());
    if (waiting.empty()) {
        armed_ = false;
        if (IdleNotifier *loop = getIdleNotifier())
            loop->removeTimer(this);
        return;
    }
    for (const void *holder : waiting) {
        // Gone meanwhile (it was in both lines).
        if (!requests.waiting(holder) && !replies.waiting(holder))
            continue;
        auto *connection =
            const_cast<FeederSocketListener *>(static_cast<const FeederSocketListener *>(holder));
        if (connection->peerGone())
            connection->close();
    }
}

// Room came back to the reply pool, or its line moved: the readers of the
// connections waiting in the line look again (the one in front may take
// it now), instead of waiting for their parked timers.
void WakeReplyLine()
{
    // A copy: a reader's wake changes no line, but stays safe if one did.
    const std::deque<const void *> &line = FeederReplyBudget().line();
    std::vector<const void *> waiting(line.begin(), line.end());
    for (const void *holder : waiting)
        const_cast<FeederSocketListener *>(static_cast<const FeederSocketListener *>(holder))
            ->wakeReader();
}

bool IsVersionMarker(const uint8_t *p)
{
    for (int i = 0; i < 32; ++i)
        if ((i < 12 || i >= 16) && p[i] != 0)
            return false;
    return true;
}

}  // namespace

// ---- Wire helpers -----------------------------------------------------------

uint32_t FeederTick()
{
    return static_cast<uint32_t>(ut_get_tick_count());
}

void FeederPutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t FeederGetLE(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

bool FeederOpenListener(const char *whose, int *socket, uint16_t *port)
{
    const char *error = nullptr;
    if (FeederConnectionSocketListener::openListeningSocket(socket, port, &error, true))
        return true;
    gen_perror("%s%s", error, whose);
    return false;
}

FeederBudget &FeederRequestBudget()
{
    static FeederBudget pool(kFeederRequestBytes - kFeederMaxConnections * kFeederOwnRequestBytes);
    return pool;
}

FeederBudget &FeederReplyBudget()
{
    static FeederBudget pool(kFeederReplyBytes - kFeederMaxConnections * kFeederOwnReplyBytes);
    return pool;
}

gadr FeederAddress(uint64_t address)
{
    return gadr{static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)};
}

uint32_t FeederReadBlock(DBServ1_target_Impl *link, const TCS_ID &id, uint32_t space,
                         uint64_t address, uint32_t count, uint8_t size, ByteArray *data,
                         char **error_message)
{
    uint32_t result = 0;
    char *error = nullptr;
    if (link)
        link->ReadBlock(0, id, space, FeederAddress(address), count, size, result, error, *data,
                        ReadInfo{});
    if (error_message)
        *error_message = error;
    else
        gen_free_hook(error);
    return result;
}

bool FeederStartOnce(FeederStart *state, DBServ1_target_Impl *link, const char *whose,
                     FeederConnectionSocketListener *(*make)(int socket, uint16_t port))
{
    if (state->started)
        return true;
    state->started = true;
    state->link = link;
    int socket = -1;
    uint16_t port = 0;
    if (!FeederOpenListener(whose, &socket, &port))
        return false;
    state->port = port;
    state->listener = make(socket, port);
    IdleNotifier::instance()->addSocketListener(state->listener);
    return true;
}

// ---- Listening socket -------------------------------------------------------

FeederConnectionSocketListener::FeederConnectionSocketListener(int socket, uint16_t port)
    : socket_(socket), port_(port)
{
}

FeederConnectionSocketListener::~FeederConnectionSocketListener() = default;

bool FeederConnectionSocketListener::openListeningSocket(int *socket, uint16_t *port,
                                                         const char **error, bool loopback)
{
    PlatListenStep step = PlatListenTcp(loopback, 1, socket, port);
    *error = kListenErrors[step];
    return step == PLAT_LISTEN_OK;
}

bool FeederConnectionSocketListener::wantsRead()
{
    if (acceptFailureSaid_ && FeederTick() - acceptFailedAt_ < kFeederAcceptPauseMs)
        return false;
    return FeederSocketListener::connections() < kFeederMaxConnections ||
           FeederSocketListener::idleLongest() != nullptr;
}

void FeederConnectionSocketListener::handleRead()
{
    // Idle peers cannot keep a new one out: the one idle longest makes room.
    // Chosen before the accept, so that a new peer is not taken in while
    // none may end.
    FeederSocketListener *idle = nullptr;
    if (FeederSocketListener::connections() >= kFeederMaxConnections) {
        idle = FeederSocketListener::idleLongest();
        // Another listener may have taken the last place since the loop
        // asked.
        if (!idle)
            return;
    }
    int s = acceptPeer();
    if (s < 0) {
        const int err = errno;
        // One peer's failure (it gave up before its turn, another took it,
        // its network failed): nothing of this side's went wrong, and the
        // next accept is tried at once.
        if (PlatAcceptFailedForPeer(err))
            return;
        // This side's (out of descriptors or memory, a listening socket
        // gone wrong, a refusal of a security module), the peer still
        // waits: said once until an accept works again, and not tried again
        // at once.
        acceptFailedAt_ = FeederTick();
        if (acceptFailureSaid_) {
            ++acceptFailuresUnsaid_;
            return;
        }
        acceptFailureSaid_ = true;
        errno = err;
        gen_perror("Failed to accept feeder connection");
        return;
    }
    if (acceptFailureSaid_) {
        if (acceptFailuresUnsaid_ != 0)
            gen_warning("Feeder connections could not be accepted %u more times before this "
                        "one was", acceptFailuresUnsaid_);
        acceptFailureSaid_ = false;
        acceptFailuresUnsaid_ = 0;
    }
    // Its request may have come meanwhile: its peer is using it. Another
    // ends instead; when none may, the new peer is turned away rather than
    // taking a place beyond the bound (it would have waited in the backlog
    // had the request come a moment earlier).
    if (idle && PlatBytesWaiting(idle->getSocket()) != 0) {
        idle = FeederSocketListener::idleLongest();
        if (!idle) {
            gen_warning("the connection to a new peer of the feeders was closed: all %u places "
                        "were taken, and none could end for it",
                        kFeederMaxConnections);
            PlatCloseSocket(s);
            return;
        }
    }
    if (idle)
        idle->closeForBound(kIdleLongestEnds);
    createConnection(s);
}

int FeederConnectionSocketListener::acceptPeer()
{
    return PlatAcceptTcp(socket_);
}

void FeederConnectionSocketListener::createConnection(int socket)
{
    PlatCloseSocket(socket);
}

// ---- One connection -----------------------------------------------------------

FeederSocketListener::FeederSocketListener(int socket, uint64_t record_size, int32_t input_min,
                                           const char *peer)
    : socket_(socket), outMin_(int32_t(kFeederOwnReplyBytes)),
      lastUsed_(FeederTick()), inMin_(input_min),
      inCap_(input_min), recordSize_(record_size), notices_(peer)
{
    ++live_;
    // Last in the order of arrival.
    FeederSocketListener **end = &first_;
    while (*end) {
        prevLive_ = *end;
        end = &(*end)->nextLive_;
    }
    *end = this;
    inBuf_ = static_cast<uint8_t *>(gen_calloc_hook(inCap_, 1));
    IdleNotifier::instance()->addSocketListener(this);
}

FeederSocketListener::~FeederSocketListener()
{
    notices_.endConnection();
    (prevLive_ ? prevLive_->nextLive_ : first_) = nextLive_;
    if (nextLive_)
        nextLive_->prevLive_ = prevLive_;
    PlatCloseSocket(socket_);
    gen_free_hook(outBuf_);
    gen_free_hook(inBuf_);
    FeederBudget &requests = FeederRequestBudget();
    FeederBudget &replies = FeederReplyBudget();
    requests.leave(this);
    replies.leave(this);
    requests.give(requestHeld_);
    replies.give(outCharge_);
    --live_;
    if (IdleNotifier *loop = IdleNotifier::instance())
        loop->removeSocketListener(this);
    WakeReplyLine();
}

uint32_t FeederSocketListener::live_ = 0;
FeederSocketListener *FeederSocketListener::first_ = nullptr;

bool FeederSocketListener::idle()
{
    return !closing_ && !waitPool_ && outLen_ == 0 && answered();
}

bool FeederSocketListener::mayEnd(uint32_t now)
{
    // Bytes of a request that came lately, its first not long before: the
    // rest of it is on its way (the peer's sends came in segments), and
    // ending the connection now would lose it. Left unfinished for longer,
    // or trickled over longer, they do not count.
    if (inLen_ > 0 && now - lastInput_ < kFeederArrivingMs &&
        now - requestBegan_ < kFeederArrivalMs)
        return false;
    return idle() && now - lastUsed_ >= (answeredAny_ ? kFeederKeptMs : kFeederNewcomerMs);
}

FeederSocketListener *FeederSocketListener::idleLongest()
{
    // Asked on every turn of the loop while all places are taken: one pass
    // for the one idle longest, and the system asked only about it. Bytes
    // waiting in its socket may be the request that makes it busy (its
    // peer is using it): then the next in the order, which is idle longest
    // first and, of equals, the one that came first.
    const uint32_t now = FeederTick();
    const FeederSocketListener *after = nullptr;
    uint32_t afterAge = 0;
    for (;;) {
        FeederSocketListener *oldest = nullptr;
        uint32_t oldestAge = 0;
        bool pastAfter = after == nullptr;
        for (FeederSocketListener *c = first_; c; c = c->nextLive_) {
            if (c == after) {
                pastAfter = true;
                continue;
            }
            const uint32_t age = now - c->lastUsed_;
            const bool later = !after || age < afterAge || (age == afterAge && pastAfter);
            if (later && (!oldest || age > oldestAge) && c->mayEnd(now)) {
                oldest = c;
                oldestAge = age;
            }
        }
        if (!oldest || PlatBytesWaiting(oldest->socket_) == 0)
            return oldest;
        after = oldest;
        afterAge = oldestAge;
    }
}

bool FeederSocketListener::peerGone()
{
    return PlatPeerGone(socket_) || PlatLoopbackPeerHeld(socket_) == 0;
}

void FeederSocketListener::notePace(uint32_t now, uint64_t offered, uint64_t took)
{
    if (full_) {
        // The socket was full at the last send: whatever left it since is
        // what the peer took, in the time counted (the loop's own pauses
        // beyond kFeederChargeMs aside).
        uint32_t ms = now - fullAt_;
        if (ms > kFeederChargeMs)
            ms = kFeederChargeMs;
        uint64_t due = kFeederFloorBytesPerSec * ms / 1000;
        // Took all that was offered: it may have waited for the loop
        // meanwhile, which it is not charged for.
        if (took == offered && due > took)
            due = took;
        pace_ += int64_t(took) - int64_t(due);
        if (pace_ > int64_t(kFeederAheadBytes))
            pace_ = int64_t(kFeederAheadBytes);
    }
    // Bytes into a socket that was not full filled its buffers: the peer
    // took none of them yet.
    full_ = took < offered;
    fullAt_ = now;
}

void FeederSocketListener::judgePace(bool requests, bool replies)
{
    // A copy: ending a connection takes it out of the list.
    std::vector<FeederSocketListener *> all;
    for (FeederSocketListener *c = first_; c; c = c->nextLive_)
        all.push_back(c);
    for (FeederSocketListener *c : all) {
        const bool holds = (replies && c->outCharge_ > 0) || (requests && c->requestHeld_ > 0);
        if (c->closing_ || c->outLen_ <= 0 || !holds)
            continue;
        // Offered now, also when the loop's own sends are slow to come: a
        // peer is judged by what it takes, and ends only when it cannot
        // take more at this moment.
        c->hold();
        c->offer();
        if (c->release())
            continue;
        if (!c->closing_ && c->outLen_ > 0 && c->sendBlocked_ &&
            c->pace_ < -int64_t(kFeederBehindBytes))
            c->closeForBound(kTooSlow);
    }
}

bool FeederSocketListener::takeRequestBytes(uint64_t n)
{
    if (!FeederRequestBudget().take(this, n)) {
        LineWatch().arm();
        return false;
    }
    requestHeld_ += n;
    return true;
}

void FeederSocketListener::giveRequestBytes(uint64_t n)
{
    requestHeld_ -= n;
    FeederRequestBudget().give(n);
}

uint64_t FeederSocketListener::sharedOfQueued(uint64_t n) const
{
    auto beyondOwn = [](uint64_t q) {
        return q > kFeederOwnRequestBytes ? q - kFeederOwnRequestBytes : 0;
    };
    return beyondOwn(queued_ + n) - beyondOwn(queued_);
}

bool FeederSocketListener::holdRequestBytes(uint64_t n)
{
    const uint64_t shared = sharedOfQueued(n);
    // What growInput took for this request with its input comes first.
    const uint64_t reserved = reserved_ < shared ? reserved_ : shared;
    if (shared > reserved && !takeRequestBytes(shared - reserved))
        return false;
    reserved_ -= reserved;
    queued_ += n;
    return true;
}

void FeederSocketListener::dropRequestBytes(uint64_t n)
{
    queued_ -= n;
    giveRequestBytes(sharedOfQueued(n));
}

void FeederSocketListener::keepRequestBytes(uint64_t n)
{
    requestHeld_ += n;
    FeederRequestBudget().charge(n);
}

void FeederSocketListener::waitForRoom(FeederBudget *pool, uint64_t need)
{
    waitPool_ = pool;
    waitNeed_ = need;
    waitGrow_ = false;
}

bool FeederSocketListener::hasPendingWork()
{
    if (!waitPool_ || closing_)
        return false;
    if (waitPool_->fits(this, waitNeed_))
        return true;
    // Back into the line when a take of this connection's reader let it
    // out; outside it, others could pass it for ever.
    if (!waitPool_->waiting(this)) {
        waitPool_->join(this);
        LineWatch().arm();
    }
    return false;
}

void FeederSocketListener::handlePendingWork()
{
    if (!waitPool_ || closing_)
        return;
    waitPool_ = nullptr;
    if (waitGrow_) {
        // The receive follows when the socket is readable.
        growInput();
        return;
    }
    hold();
    onData();
    if (release())
        return;
    settleInput();
}

void FeederSocketListener::close()
{
    if (holds_ > 0) {
        closing_ = true;
        return;
    }
    delete this;
}

void FeederSocketListener::closeForBound(const char *why)
{
    if (!closing_)
        gen_warning("the connection to %s was closed: %s", notices_.peer(), why);
    close();
}

void FeederSocketListener::endWhenAnswered()
{
    inputEnded_ = true;
    closeIfAnswered();
}

void FeederSocketListener::closeIfAnswered()
{
    if (inputEnded_ && !closing_ && outLen_ == 0 && answered())
        close();
}

void FeederSocketListener::handleWrite()
{
    offer();
}

void FeederSocketListener::offer()
{
    // Held: a failed send closes the connection, and it must outlive the
    // question whether it is to end now.
    hold();
    if (!sendPending())
        closeIfAnswered();
    release();
}

bool FeederSocketListener::release()
{
    if (--holds_ > 0 || !closing_)
        return false;
    delete this;
    return true;
}

void FeederSocketListener::consume(int32_t n)
{
    inStart_ += n;
    inLen_ -= n;
    // What is left came at the latest with the last bytes: the next
    // request, begun then.
    if (inLen_ > 0)
        requestBegan_ = lastInput_;
    frontSize_ = frontHolds_ = 0;
    if (reserved_) {
        giveRequestBytes(reserved_);
        reserved_ = 0;
    }
}

void FeederSocketListener::expectRequest(uint64_t size, uint64_t holds)
{
    frontSize_ = size;
    frontHolds_ = holds;
}

bool FeederSocketListener::growInput()
{
    const uint64_t room = recordSize_ * 16;
    // Computed in 64 bits; the front request is bounded by its reader, so
    // that this is no more than a check.
    uint64_t cap = frontSize_ + room;
    if (cap < uint64_t(inMin_))
        cap = uint64_t(inMin_);
    if (cap > kMaxBuffer) {
        closeForBound(kRequestTooLarge);
        return false;
    }
    if (cap > uint64_t(inCap_)) {
        // The whole input of the request and what it holds once queued, in
        // one take: connections that each held part of a long request's
        // input, all waiting for the rest, waited for each other for ever.
        const uint64_t holds = sharedOfQueued(frontHolds_);
        const uint64_t need = cap - uint64_t(inCap_) + holds;
        if (!takeRequestBytes(need)) {
            waitForRoom(&FeederRequestBudget(), need);
            waitGrow_ = true;
            return false;
        }
        reserved_ = holds;
        MoveToNewBuffer(&inBuf_, &inCap_, &inStart_, uint64_t(inLen_), cap);
        return true;
    }
    if (uint64_t(inStart_) + uint64_t(inLen_) + room > uint64_t(inCap_) && inStart_ > 0) {
        std::memmove(inBuf_, inBuf_ + inStart_, uint64_t(inLen_));
        inStart_ = 0;
    }
    // A full buffer holds a request that its reader would have taken or
    // ended the connection for; a receive into no room would read as the
    // end of the input.
    if (inLen_ == inCap_) {
        closeForBound(kRequestTooLarge);
        return false;
    }
    return true;
}

void FeederSocketListener::settleInput()
{
    if (inLen_ == 0)
        inStart_ = 0;
    uint64_t room = recordSize_ * 16;
    if (inCap_ > inMin_ && uint64_t(inLen_) + room < uint64_t(inMin_)) {
        giveRequestBytes(uint64_t(inCap_ - inMin_));
        MoveToNewBuffer(&inBuf_, &inCap_, &inStart_, uint64_t(inLen_), uint64_t(inMin_));
    }
}

void FeederSocketListener::handleRead()
{
    if (closing_ || waitPool_)
        return;
    if (!growInput())
        return;
    int64_t got = PlatRecv(socket_, inBuf_ + inStart_ + inLen_, inCap_ - inStart_ - inLen_);
    if (got == 0) {
        // The peer closed, or shut down its sending side only: then it may
        // still read.
        if (peerGone())
            close();
        else
            endWhenAnswered();
        return;
    }
    if (got < 0) {
        close();
        return;
    }
    lastInput_ = FeederTick();
    if (inLen_ == 0)
        requestBegan_ = lastInput_;
    inLen_ += static_cast<int32_t>(got);
    hold();
    onData();
    if (release())
        return;
    settleInput();
}

bool FeederSocketListener::sendPending()
{
    if (outLen_ <= 0 || closing_)
        return false;
    int32_t n = outLen_ < kSendChunk ? outLen_ : kSendChunk;
    bool would_block = false;
    int64_t sent = PlatSend(socket_, outBuf_ + outStart_, n, &would_block);
    sendBlocked_ = sent < 0 && would_block;
    if (!sendBlocked_ && sent <= 0) {
        close();
        return false;
    }
    const uint32_t now = FeederTick();
    notePace(now, uint64_t(n), sendBlocked_ ? 0 : uint64_t(sent));
    if (sendBlocked_)
        return false;
    wakeReader();
    if (sent == outLen_) {
        // An idle connection holds no output buffer. Its peer took all it
        // asked for: its idle time runs from here, and the pace of the next
        // output is counted anew.
        outStart_ = outLen_ = 0;
        resizeOutput(0);
        lastUsed_ = now;
        full_ = false;
        pace_ = int64_t(kFeederStartBytes);
        return false;
    }
    outStart_ += static_cast<int32_t>(sent);
    outLen_ -= static_cast<int32_t>(sent);
    return true;
}

uint64_t FeederSocketListener::sharedOfOutput(uint64_t cap)
{
    return cap > kFeederOwnReplyBytes ? cap - kFeederOwnReplyBytes : 0;
}

void FeederSocketListener::resizeOutput(uint64_t cap)
{
    MoveToNewBuffer(&outBuf_, &outCap_, &outStart_, uint64_t(outLen_), cap);
    FeederBudget &replies = FeederReplyBudget();
    const uint64_t shared = sharedOfOutput(cap);
    const bool gives = shared < outCharge_;
    if (shared > outCharge_)
        replies.charge(shared - outCharge_);
    else
        replies.give(outCharge_ - shared);
    outCharge_ = shared;
    if (gives)
        WakeReplyLine();
}

FeederSocketListener::BlockRoom FeederSocketListener::roomForBlockRead(uint32_t n,
                                                                       uint32_t arrived)
{
    bool read = n <= kFeederMaxBlock;
    bool timedOut = false;
    if (read && !reserveOutput(4 + uint64_t(n))) {
        // The wait counts from the first ask: before it, the read waited
        // for its connection's earlier replies to leave, at its own peer's
        // pace. Behind a read that found no room in time it counts from
        // its arrival: reads queued behind one that waited are answered
        // within the bound too, not each after a wait of its own.
        const uint32_t now = FeederTick();
        if (!roomWaiting_) {
            roomWaiting_ = true;
            roomWaitSince_ = roomTimedOut_ ? arrived : now;
        }
        if (now - roomWaitSince_ < kFeederRoomWaitMs)
            return kBlockWaits;
        FeederReplyBudget().leave(this);
        // The next in line may fit in the room this one waited for.
        WakeReplyLine();
        read = false;
        timedOut = true;
    }
    // Waiting in the line for the room of a failed read could take as long
    // again; it waits only for its own peer to take what it was sent.
    if (!read && !reserveOutputNow(4))
        return kBlockWaits;
    roomWaiting_ = false;
    if (read)
        roomTimedOut_ = false;
    else if (timedOut)
        roomTimedOut_ = true;
    if (peerLeft(4 + (read ? uint64_t(n) : 0)))
        return kBlockGone;
    return read ? kBlockRead : kBlockFails;
}

void FeederSocketListener::used()
{
    lastUsed_ = FeederTick();
    answeredAny_ = true;
}

bool FeederSocketListener::peerLeft(uint64_t reply)
{
    if (!inputEnded_ && reply <= kFeederOwnReplyBytes)
        return false;
    if (!peerGone())
        return false;
    close();
    return true;
}

bool FeederSocketListener::reserveOutput(uint64_t n, uint64_t *need)
{
    uint64_t used = uint64_t(outLen_);
    if (outBuf_ && uint64_t(outStart_) + used + n <= uint64_t(outCap_))
        return true;
    // The growth of outputRoom, at least the minimum; a buffer of mostly
    // sent bytes moves to a smaller one.
    uint64_t cap = used + (n > used ? n : used);
    if (cap < uint64_t(outMin_))
        cap = outMin_;
    // Too large for the buffers: outputRoom ends the connection.
    if (cap > kMaxBuffer)
        return true;
    const uint64_t shared = sharedOfOutput(cap);
    if (shared > outCharge_) {
        if (need)
            *need = shared - outCharge_;
        FeederBudget &replies = FeederReplyBudget();
        if (!replies.take(this, shared - outCharge_)) {
            LineWatch().arm();
            return false;
        }
        outCharge_ = shared;
        // The next in line may fit in what is left.
        if (!replies.line().empty())
            WakeReplyLine();
    }
    resizeOutput(cap);
    return true;
}

bool FeederSocketListener::reserveOutputNow(uint64_t n)
{
    const uint64_t used = uint64_t(outLen_);
    if (outBuf_ && uint64_t(outStart_) + used + n <= uint64_t(outCap_))
        return true;
    // Moved to the front of a buffer of its size, or grown within the
    // connection's own bytes; growth the pool would have to give waits.
    uint64_t cap = used + n;
    if (cap < uint64_t(outCap_))
        cap = uint64_t(outCap_);
    if (cap < uint64_t(outMin_))
        cap = outMin_;
    if (sharedOfOutput(cap) > outCharge_)
        return false;
    resizeOutput(cap);
    return true;
}

uint8_t *FeederSocketListener::outputRoom(uint64_t n, uint64_t keep)
{
    uint64_t used = uint64_t(outLen_) + keep;
    if (!outBuf_ || uint64_t(outStart_) + used + n > uint64_t(outCap_)) {
        uint64_t cap = uint64_t(outLen_) + (n + keep > uint64_t(outLen_) ? n + keep : outLen_);
        if (cap < used + n)
            cap = used + n;
        if (cap > kMaxBuffer) {
            closeForBound("a reply to it would not fit the 2 GiB a buffer holds");
            return nullptr;
        }
        MoveToNewBuffer(&outBuf_, &outCap_, &outStart_, used, cap);
        const uint64_t shared = sharedOfOutput(cap);
        if (shared > outCharge_) {
            FeederReplyBudget().charge(shared - outCharge_);
            outCharge_ = shared;
        }
    }
    return outBuf_ + outStart_ + used;
}

// ---- KV feeder ------------------------------------------------------------------

KVFeederReader::~KVFeederReader()
{
    queue_.clear(this, [](Request &) {});
}

void KVFeederReader::enqueue(const uint8_t *request)
{
    Request r;
    std::memcpy(r.bytes, request, sizeof r.bytes);
    r.arrived = FeederTick();
    queue_.push(r, this);
}

void KVFeederReader::handleTimeElapsed(uint32_t /*now*/)
{
    if (kv.inHandler)
        ASSERT(false, "Re-entrance detected in KVFeederReader::handleTimeElapsed", __FILE__,
               __LINE__, 0);
    // The next reply waits while much of the earlier ones has not left, so
    // that a peer which does not read cannot pile replies up, and until the
    // reply pool has room for it: a read beyond the bound, or one that
    // waited too long for room, is answered empty.
    if (queue_.empty())
        return;
    if (owner_->pendingOutput() >= kSendChunk) {
        queue_.park(this);
        return;
    }
    const uint8_t *r = queue_.front()->bytes;
    const uint64_t count = FeederGetLE(r + 24, 8);
    const uint32_t n = static_cast<uint32_t>(count);
    KVFeederSocketListener *owner = owner_;
    owner->hold();
    const FeederSocketListener::BlockRoom room =
        owner->roomForBlockRead(n, queue_.front()->arrived);
    if (room == FeederSocketListener::kBlockWaits) {
        queue_.park(this);
        owner->release();
        return;
    }
    if (room == FeederSocketListener::kBlockGone) {
        owner->release();
        return;
    }
    const bool attempt = room == FeederSocketListener::kBlockRead;
    queue_.wake(this);
    bool was = kv.inHandler;
    kv.inHandler = true;

    uint64_t number = FeederGetLE(r, 8);
    int32_t uniquifier = static_cast<int32_t>(FeederGetLE(r + 8, 4));
    uint64_t start = FeederGetLE(r + 16, 8);
    TCS_ID id = TcsIdMake64(number, 8, uniquifier, false);
    ZEPHO_LogPrintf("KVFeederReader",
                    "ReadBlock: tcs_id:(0x%I64x, Address Space), start:0x%I64x, count:0x%I64x",
                    number, start, count);

    uint32_t result = 0;
    char *error_message = nullptr;
    ByteArray data;
    // A larger read is answered as a failed one without being attempted.
    if (attempt)
        result = FeederReadBlock(kv.start.link, id, 64, start, n, 0, &data, &error_message);
    ZEPHO_LogPrintf("KVFeederReader", "ReadBlock: result:%d, error_message:\"%s\", data.count:0x%x",
                    result, error_message ? error_message : "", data.count);
    gen_free_hook(error_message);

    queue_.pop(this);
    owner->dropRequestBytes(kRequestBytes);
    if (result == 0 || !data.data)
        owner->appendReply(nullptr, 0);
    else
        owner->appendReply(data.data, data.count < n ? data.count : n);
    ByteArrayFree(&data);
    owner->used();
    kv.inHandler = was;
    owner->closeIfAnswered();
    owner->release();
}

KVFeederSocketListener::KVFeederSocketListener(int socket)
    : FeederSocketListener(socket, kKVRecord, kKVInputMin, "the KV feeder's peer"), reader_(this)
{
}

void KVFeederSocketListener::appendReply(const uint8_t *bytes, uint32_t n)
{
    uint8_t *p = outputRoom(uint64_t(n) + 4);
    if (!p)
        return;
    FeederPutU32(p, n);
    if (n)
        std::memcpy(p + 4, bytes, n);
    outLen_ += static_cast<int32_t>(n + 4);
}

void KVFeederSocketListener::sendVersionReply()
{
    JsonValue *empty = JsonNewObject();
    StringBuffer text;
    JsonWriteCompact(&text, empty);
    JsonFree(empty);
    // The text and its NUL.
    appendReply(reinterpret_cast<const uint8_t *>(text.text()),
                static_cast<uint32_t>(std::strlen(text.text())) + 1);
}

void KVFeederSocketListener::checkVersionInfo(const char *text, uint32_t length)
{
    UTString received(text, static_cast<int32_t>(length));
    UTString error;
    JsonValue *value = JsParse(received.c_str() ? received.c_str() : "", &error);
    // The peer's text, and the parser's words on it, repeated escaped and
    // cut short: no control byte of a peer's reaches the terminal or log.
    if (!value)
        notices().warning("Failed to parse kovalit version information:%s\n%s\n",
                    gen_excerpt(error.c_str()).c_str(),
                    gen_excerpt(std::string_view(text, length)).c_str());
    JsonFree(value);
}

bool KVFeederSocketListener::acceptsInput()
{
    return reader_.queued() < kFeederMaxQueued;
}

void KVFeederSocketListener::onData()
{
    while (!closing() && inputLength() >= int32_t(kKVRecord)) {
        const uint8_t *p = input();
        if (IsVersionMarker(p)) {
            if (inputLength() < 34)
                return;
            uint32_t length = static_cast<uint32_t>(FeederGetLE(p + 32, 2));
            if (uint32_t(inputLength()) < 34 + length) {
                expectRequest(34 + length, 0);
                return;
            }
            uint64_t need = 0;
            if (!reserveOutput(9, &need)) {
                waitForRoom(&FeederReplyBudget(), need);
                return;
            }
            checkVersionInfo(reinterpret_cast<const char *>(p + 34), length);
            sendVersionReply();
            used();
            consume(static_cast<int32_t>(34 + length));
            continue;
        }
        if (!holdRequestBytes(KVFeederReader::kRequestBytes)) {
            waitForRoom(&FeederRequestBudget(), KVFeederReader::kRequestBytes);
            return;
        }
        reader_.enqueue(p);
        consume(kKVRecord);
    }
}

void KVFeederConnectionSocketListener::createConnection(int socket)
{
    new KVFeederSocketListener(socket);
}

KVFeederConnectionSocketListener *StartKVFeeder(TCS_ENTITY *entity, DBServ1_target_Impl *link)
{
    auto make = [](int socket, uint16_t port) -> FeederConnectionSocketListener * {
        return new KVFeederConnectionSocketListener(socket, port);
    };
    if (!FeederStartOnce(&kv.start, link, "from kovalit", make))
        return nullptr;
    TcsEntitySetU32(entity, "RMT_KVFeederPort", kv.start.port);
    return static_cast<KVFeederConnectionSocketListener *>(kv.start.listener);
}

// ---- Argument scanning ----------------------------------------------------------

namespace {

bool IsBlank(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One number of the given base at *p; false when there is no digit.
bool ScanNumber(const uint8_t *&p, const uint8_t *end, int base, uint64_t *value)
{
    while (p < end && IsBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (base == 16 && end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(p[2]))
        p += 2;
    uint64_t v = 0;
    bool any = false;
    bool overflow = false;
    while (p < end) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && std::isxdigit(*p))
            digit = (std::tolower(*p) - 'a') + 10;
        else
            break;
        if (v > (UINT64_MAX - uint64_t(digit)) / uint64_t(base))
            overflow = true;
        else
            v = v * uint64_t(base) + uint64_t(digit);
        any = true;
        ++p;
    }
    if (overflow)
        v = UINT64_MAX;
    *value = negative ? 0 - v : v;
    return any;
}

}  // namespace

const uint8_t *FeederFind(const uint8_t *p, const uint8_t *end, uint8_t c)
{
    if (p >= end)
        return nullptr;
    return static_cast<const uint8_t *>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

int32_t FeederScan(const uint8_t *p, const uint8_t *end, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t assigned = 0;
    for (const char *f = format; *f; ++f) {
        if (IsBlank(static_cast<uint8_t>(*f))) {
            while (p < end && IsBlank(*p))
                ++p;
            continue;
        }
        if (*f != '%') {
            if (p >= end || *p != static_cast<uint8_t>(*f))
                break;
            ++p;
            continue;
        }
        ++f;
        if (*f == 'c') {
            if (p >= end)
                break;
            *va_arg(ap, char *) = static_cast<char>(*p++);
            ++assigned;
            continue;
        }
        bool wide = false;
        if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            wide = true;
            f += 3;
        }
        uint64_t v = 0;
        if (!ScanNumber(p, end, *f == 'x' ? 16 : 10, &v))
            break;
        if (wide)
            *va_arg(ap, uint64_t *) = v;
        else if (*f == 'd')
            *va_arg(ap, int32_t *) = static_cast<int32_t>(v);
        else
            *va_arg(ap, uint32_t *) = static_cast<uint32_t>(v);
        ++assigned;
    }
    va_end(ap);
    return assigned;
}
