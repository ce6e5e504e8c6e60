// Feeder sockets: loopback TCP connections beside the debugger link through
// which outside clients read simulated memory and registers.
//
// FeederConnectionSocketListener is a listening socket on 127.0.0.1 (port
// chosen by the system) that accepts every connection and hands it to
// createConnection; FeederSocketListener is one accepted, non-blocking
// connection with an input buffer (requests arrive in pieces) and an output
// buffer (replies leave when the socket is writable). Both are served by the
// one event loop (IdleNotifier); each connection's reader is a timer of that
// loop that serves one request per timer pass, so simulation, debugger
// traffic and the feeders interleave. A reader whose next reply must wait
// (for its peer to read, for room in the reply pool) is parked: its timer
// is no longer due on every pass, so that the loop sleeps instead of
// turning at full speed for it, and it is woken when output leaves or room
// comes back.
//
// This file also holds the trace demultiplexer's KV feeder. Its wire, all
// little-endian:
//   request: 32 bytes {u64 address-space number, i32 uniquifier, 4 unread,
//            u64 start, u64 byte count (the low 32 bits are read)}
//   version block: 32 bytes zero but for bytes 12..15, u16 length L, then L
//            bytes of JSON text (a request of all zeros is taken for one)
//   reply: u32 n, then n bytes of memory (n = 0 for a failed read); the
//            version reply is 05 00 00 00 "{  }" NUL and is queued at once,
//            ahead of block replies still waiting.
//
// Peers are outside input: every size taken from the wire is checked in 64
// bits, a read of more than kFeederMaxBlock bytes (coverage/feeders_wire.h)
// is answered as a failed one at once, and a request that could never fit
// the buffers closes the connection. What a connection holds is bounded:
// its socket is not read while kFeederMaxQueued requests wait, and a reply
// is built only once the replies before it have (mostly) left. What all
// connections hold together is bounded by their number and the pools of
// feeders_wire.h: a connection whose next request, input growth or reply
// finds no room waits in the pool's line (the reader tries again on every
// timer pass, parsing resumes as the connection's pending work once the
// room is there), and its socket is not read meanwhile. A connection that
// waits holds no part of what it waits for: a request longer than the
// input buffer every connection keeps grows it once its length shows, to
// hold all of it, in one take with what the request holds once queued.
// Small requests and replies fit in room each connection has of its own,
// and wait for no line. The output buffer exists only while output is
// pending, and an input buffer grown for a long request shrinks again, so
// that an idle connection holds little. The loopback binding is the only
// check on peers.
//
// No peer keeps the others out for as long as it stays. When all
// kFeederMaxConnections places are taken, a new peer is still accepted: the
// connection idle longest ends for it. Idleness is judged by complete
// requests: a connection is idle when nothing is queued, being served or
// left to send and no room is waited for, and its idle time runs from its
// last answered request (or from its accept), whatever bytes of a request
// that has not come whole trickle in meanwhile. A peer that uses its
// connection keeps it: one whose last request was answered less than
// kFeederKeptMs ago is never the one ended, nor one that has had none
// answered within kFeederNewcomerMs of its accept (its request may be on
// its way), nor one with bytes waiting in its socket (they may be its
// request), nor one whose request is arriving (bytes of it came within
// kFeederArrivingMs, its first within kFeederArrivalMs: the rest would be
// lost with the connection; one left unfinished for longer, or trickled
// over longer, does not keep it). While no connection may end, new peers
// wait in the listening socket's backlog.
//
// No peer holds room that others wait for at a pace of its own choosing.
// While others wait in the line of a pool, a connection that holds room of
// that pool and has output unsent is judged by what its peer takes when
// offered (coverage/feeders_wire.h): it is offered output on every turn of
// the line watch, and its peer must take kFeederFloorBytesPerSec on average,
// counted over its output for as long as the peer has bytes to take (from a
// send that found its socket full); a connection whose peer has fallen more
// than kFeederBehindBytes behind that pace ends, but only when a send at
// that moment would block. Peers that read at any steady pace above the
// floor keep their places; one that reads nothing, or a byte a second,
// ends within seconds. And no peer waits for room without end: a block read
// that finds no room in the reply pool kFeederRoomWaitMs after it first
// asked (after it arrived, when it was queued behind a read that failed so)
// is answered as a failed read, whose few bytes never wait in the line.
//
// A connection that ends for one of these bounds (the one idle longest, for
// a newcomer, or the newcomer itself; a peer behind the pace; a request or
// reply too large for the buffers; a request its reader refuses) is said,
// in a warning that names its peer and the bound (closeForBound). A
// connection ends silently when a receive or send fails or the
// connection hangs up; its queued requests are dropped and what it held is
// given back. A peer that shuts down its sending side (end of input) may
// still read: its socket is no longer read, the requests it sent are
// answered, and the connection ends once their replies have left, whichever
// send takes the last bytes. End of input does not tell such a peer from
// one that closed; the kernel's table of local sockets does: a connection
// whose peer's end no process holds any more ends at its end of input, and
// before a reply is built for it (one question a request; a peer whose
// socket the table does not show is not known to have gone, and is
// served, platform/platlisten.h). A waiting connection whose socket is not
// read would not see its peer go: every 250 ms the connections waiting in
// a line are asked whether their peer has gone. While one of its readers is
// at work, an ending connection is only marked, and destroyed when the
// reader returns. Single-threaded.
#pragma once

#include <cstdint>

#include "base/genalloc.h"
#include "coverage/feeders_wire.h"
#include "stp/stp_peernotices.h"
#include "utility/ut_idle.h"

class DBServ1_target_Impl;
class FeederBudget;
class TCS_ENTITY;

// The FIFO of a reader's requests, in nodes from the allocation hooks; the
// reader's timer is registered while it is not empty, due on every timer
// pass unless the reader is parked.
template <class Request>
class FeederQueue {
    struct Node {
        Request request;
        Node *next;
    };

public:
    // What one queued request costs: its node and the allocator's header.
    static constexpr uint64_t kNodeBytes = sizeof(Node) + 16;
    // How often a parked reader's timer still falls due: only in case a
    // change that would let it go on came without its wake.
    static constexpr int32_t kParkedMs = 250;

    // Unregisters the timer when requests remain; drop releases what each
    // still owns.
    void clear(TimerListener *timer, void (*drop)(Request &))
    {
        if (head_)
            if (IdleNotifier *loop = timer->getIdleNotifier() ? timer->getIdleNotifier()
                                                               : IdleNotifier::instance())
                loop->removeTimer(timer);
        parked_ = false;
        while (head_) {
            drop(head_->request);
            unlink();
        }
    }
    // Appends a copy; the first request registers the timer.
    void push(const Request &request, TimerListener *timer)
    {
        auto *node = static_cast<Node *>(gen_calloc_hook(1, sizeof(Node)));
        node->request = request;
        ++count_;
        if (tail_) {
            tail_->next = node;
            tail_ = node;
            return;
        }
        head_ = tail_ = node;
        parked_ = false;
        IdleNotifier::instance()->addTimer(timer, 0);
    }
    Request *front() { return head_ ? &head_->request : nullptr; }
    // Frees the head node; the last one unregisters the timer.
    void pop(TimerListener *timer)
    {
        unlink();
        if (!head_) {
            parked_ = false;
            if (IdleNotifier *loop = timer->getIdleNotifier())
                loop->removeTimer(timer);
        }
    }
    bool empty() const { return head_ == nullptr; }
    uint32_t size() const { return count_; }

    // The head request waits for the peer to read or for room in the reply
    // pool: the timer falls due only every kParkedMs, so that the event
    // loop sleeps meanwhile instead of turning for a reader that cannot go
    // on, until wake.
    void park(TimerListener *timer)
    {
        if (head_ && !parked_)
            if (IdleNotifier *loop = timer->getIdleNotifier())
                parked_ = loop->resetTimer(timer, kParkedMs);
    }
    // Due on every timer pass again (the peer read, room came back).
    void wake(TimerListener *timer)
    {
        if (!parked_)
            return;
        parked_ = false;
        if (IdleNotifier *loop = timer->getIdleNotifier())
            loop->resetTimer(timer, 0);
    }

private:
    void unlink()
    {
        Node *done = head_;
        head_ = done->next;
        --count_;
        if (!head_)
            tail_ = nullptr;
        gen_free_hook(done);
    }
    Node *head_ = nullptr;
    Node *tail_ = nullptr;
    uint32_t count_ = 0;
    bool parked_ = false;
};

class FeederConnectionSocketListener : public SocketListener {
public:
    FeederConnectionSocketListener(int socket, uint16_t port);
    // The listening socket lives for the whole run: nothing is released.
    ~FeederConnectionSocketListener() override;

    bool isOpen() override { return true; }
    int getSocket() override { return socket_; }
    // False while kFeederMaxConnections are open and none of them may end
    // (idleLongest): new peers wait in the socket's backlog until one has
    // closed or may end. Also false for kFeederAcceptPauseMs after an accept
    // failed on this side (descriptors, memory): the waiting peer
    // keeps the socket readable, and the loop would otherwise turn on it.
    bool wantsRead() override;
    bool wantsWrite() override { return false; }
    bool hasPendingWork() override { return false; }
    bool isClosed() override { return false; }
    // Accepts one connection; when all places are taken, the connection
    // idle longest ends for it. Should that one's request come meanwhile,
    // the next one idle longest ends instead, and when there is none, the
    // new connection is closed again at once. An accept that fails on this
    // side (out of descriptors or memory, say) is said once; those that
    // fail after it are counted, and the count is said when an accept works
    // again. One that fails for one peer (it gave up, its network failed,
    // PlatAcceptFailedForPeer) says nothing, and the next accept is tried at
    // once.
    void handleRead() override;
    void handleWrite() override {}
    void handlePendingWork() override {}
    void handleClosed() override {}
    // Makes the connection listener of an accepted socket.
    virtual void createConnection(int socket);
    // Accepts the next connection of the listening socket (PlatAcceptTcp).
    virtual int acceptPeer();

    uint16_t port() const { return port_; }

    // A TCP listening socket on 127.0.0.1 (any address without loopback),
    // port chosen by the system, backlog 1. On failure *error names the
    // step that failed (the caller appends whose socket it was and reports
    // it with the system's error text).
    static bool openListeningSocket(int *socket, uint16_t *port, const char **error,
                                    bool loopback);

private:
    int socket_;
    uint16_t port_;
    // The last accept that failed on this side: the tick it
    // failed at, whether the failure is said (until an accept works), and
    // how many failed since. The listener rests while one is said and
    // kFeederAcceptPauseMs have not passed since.
    uint32_t acceptFailedAt_ = 0;
    bool acceptFailureSaid_ = false;
    uint32_t acceptFailuresUnsaid_ = 0;
};

class FeederSocketListener : public SocketListener {
public:
    // Registers itself with the event loop. peer: how the end lines of its
    // warnings name the peer.
    FeederSocketListener(int socket, uint64_t record_size, int32_t input_min, const char *peer);
    // Says the end lines of its warnings (notices), closes the socket,
    // gives back what the connection held and unregisters.
    ~FeederSocketListener() override;

    bool isOpen() override { return true; }
    int getSocket() override { return socket_; }
    bool wantsRead() override
    {
        return !closing_ && !inputEnded_ && !waitPool_ && acceptsInput();
    }
    bool wantsWrite() override { return !closing_ && outLen_ > 0; }
    // Input waits for room that the pool now has.
    bool hasPendingWork() override;
    bool isClosed() override { return false; }
    void handleRead() override;
    // Sends, and ends the connection once its input has ended and all is
    // answered and sent.
    void handleWrite() override;
    // Goes on with the input that waited for room.
    void handlePendingWork() override;
    void handleClosed() override {}

    // Consumes complete requests from the input buffer; one that finds no
    // room stays there (waitForRoom).
    virtual void onData() {}
    // False while the reader has as many requests waiting as it keeps.
    virtual bool acceptsInput() { return true; }
    // No request is left to answer (output aside).
    virtual bool answered() { return true; }
    // Output left, or reply-pool room came back: a parked reader is to look
    // again whether it can go on.
    virtual void wakeReader() {}
    // Sends pending output; true when some was sent and more remains. The
    // output buffer is freed (and its bytes given back) once all has left.
    // Every send counts towards the pace of the peer (see the top of the
    // file).
    bool sendPending();
    // Sends, and ends the connection when its input has ended and all is
    // answered and sent: whoever sends, the loop or the line watch.
    void offer();

    // Makes room for n more output bytes behind the pending ones, taking
    // what the buffer grows by from the reply pool; false when the pool has
    // no room now (*need: the bytes it waits for): the connection waits in
    // its line. Output of up to n bytes then needs no further growth.
    bool reserveOutput(uint64_t n, uint64_t *need = nullptr);
    // What roomForBlockRead found for the block read at the head.
    enum BlockRoom {
        // No room yet: it waits in the reply pool's line (or, answered as
        // a failed read, for its own output to leave).
        kBlockWaits,
        // Its peer has gone: the connection is ending.
        kBlockGone,
        // Room for the whole reply is taken: the read is made.
        kBlockRead,
        // It is answered as a failed read (room for that is taken).
        kBlockFails,
    };
    // Before the block read at the head of a reader is served: a read of n
    // bytes (its header aside) beyond kFeederMaxBlock fails at once; one
    // that finds no room in the reply pool waits in its line, and fails
    // once kFeederRoomWaitMs have passed since it first asked, or, behind
    // a read of its connection that failed so, since it arrived (the tick
    // arrived). A failed read's few bytes never wait in the line: they
    // wait only when the room the connection holds is full, for its own
    // peer to take some. Then, as peerLeft, whether the peer has gone. The
    // caller holds the connection.
    BlockRoom roomForBlockRead(uint32_t n, uint32_t arrived);
    // A request has been answered: the connection's idle time runs from
    // now.
    void used();
    // Before a reply is built: when the connection's input has ended, or
    // the reply takes room beyond the connection's own, whether its peer
    // has gone. The connection then ends, and its queued requests are
    // dropped with the room they hold.
    bool peerLeft(uint64_t reply);
    // Takes n bytes for a request to be queued: from the connection's own
    // room (kFeederOwnRequestBytes of what its queued requests hold), then
    // from what was taken with its input, then from the request pool; false
    // when they do not fit now (it waits in the line).
    bool holdRequestBytes(uint64_t n);
    // Gives back n bytes of a queued request (it was served, or holds less).
    void dropRequestBytes(uint64_t n);
    // Takes n bytes whether they fit or not, for what the connection keeps
    // until it ends (the capability map, bounded by its reader).
    void keepRequestBytes(uint64_t n);

    // Warnings that the peer's bytes cause (its version text or capability
    // text does not parse, its register reads fail): said through these,
    // once per connection by their rule (stp/stp_peernotices.h), so that a
    // peer repeating them cannot flood the debugger link nor the log; the
    // end lines are said when the connection ends.
    STPPeerNotices &notices() { return notices_; }

    // Ends the connection: at once, or when the reader at work returns.
    void close();
    // The same for a bound of this side's on what the peer asked, sent or
    // left unread: said first (a warning naming the peer and the bound,
    // why), unless it is already ending.
    void closeForBound(const char *why);
    // Takes no more input (its end came, or bytes that form no request):
    // the connection ends once what was asked is answered and has left.
    void endWhenAnswered();
    // Ends it now when its input has ended and nothing is left to answer or
    // send.
    void closeIfAnswered();
    bool closing() const { return closing_; }
    // Held by a reader while it serves a request (see the top of the file).
    void hold() { ++holds_; }
    // Drops the hold; destroys the listener when it was closed meanwhile.
    // Whether it was destroyed.
    bool release();

    // Unsent output (tests).
    int32_t pendingOutput() const { return outLen_; }
    // The connections of both feeders that exist.
    static uint32_t connections() { return live_; }
    // Nothing queued, nothing being served, nothing to send, no room
    // waited for.
    bool idle();
    // Of the idle connections that may end for a new peer (see the top of
    // the file), the one whose last request was answered earliest (or
    // accepted, when it has none; of equals, the one that came first); null
    // when there is none.
    static FeederSocketListener *idleLongest();
    // The line watch's turn (see the top of the file): offers output to the
    // connections that hold room of a pool whose line waits (requests,
    // replies), and ends those whose peers have fallen behind the pace.
    static void judgePace(bool requests, bool replies);
    // Whether the connection has failed or hung up, or no process holds its
    // peer's end any more.
    bool peerGone();

protected:
    // Unconsumed input.
    const uint8_t *input() const { return inBuf_ + inStart_; }
    int32_t inputLength() const { return inLen_; }
    // The request at the front is gone (and with it what expectRequest
    // said).
    void consume(int32_t n);
    // The incomplete request at the front is size bytes long and holds
    // holds bytes of the request pool once queued: the input buffer grows
    // to hold it whole, and both are taken together (growInput).
    void expectRequest(uint64_t size, uint64_t holds);
    // The input at the front waits until pool has room for need bytes
    // (after a take of this connection's failed): onData is called again
    // then, and the socket is not read meanwhile.
    void waitForRoom(FeederBudget *pool, uint64_t need);
    // Room for n more output bytes behind the pending ones within the room
    // the connection holds (its own bytes and what the reply pool gave
    // it), without the pool's line; false when they do not fit there.
    bool reserveOutputNow(uint64_t n);
    // Makes room for n more output bytes behind the pending ones and the
    // keep bytes that follow them, moving everything to the front when the
    // buffer grows; null (and the connection closed) when they cannot fit.
    // Growth beyond what reserveOutput took is charged as it happens.
    uint8_t *outputRoom(uint64_t n, uint64_t keep = 0);
    uint8_t *outBuf_ = nullptr;
    int32_t outStart_ = 0;
    int32_t outLen_ = 0;
    int32_t outCap_ = 0;

    int socket_;

private:
    // Takes n bytes of the request pool, or joins its line; gives them back.
    bool takeRequestBytes(uint64_t n);
    void giveRequestBytes(uint64_t n);
    // What queuing n more bytes of requests takes of the request pool, the
    // connection's own room used first.
    uint64_t sharedOfQueued(uint64_t n) const;
    // What an output buffer of cap bytes takes of the reply pool beyond the
    // connection's own room.
    static uint64_t sharedOfOutput(uint64_t cap);
    // Makes room for a receive: the buffer holds the front request whole
    // once its length is known, and 16 records behind it; below that, the
    // buffer of inMin_ bytes, which holds the head of any request. False
    // when it waits for room or the connection ended.
    bool growInput();
    // After input was consumed: an emptied buffer starts at the front, and
    // one grown for a long request shrinks back once that has gone.
    void settleInput();
    // Moves the output to a buffer of cap bytes, charging or giving back the
    // difference to what the reply pool holds for it.
    void resizeOutput(uint64_t cap);

    // The smallest output buffer: the connection's own room.
    int32_t outMin_;
    // Reply-pool bytes this connection holds: at least what the capacity of
    // its output buffer exceeds its own room by.
    uint64_t outCharge_ = 0;
    // Request-pool bytes this connection holds, all given back at its end:
    // its input's growth, its queued requests' beyond its own room and its
    // capability map.
    uint64_t requestHeld_ = 0;
    // What its queued requests hold, its own room included.
    uint64_t queued_ = 0;
    static uint32_t live_;
    // What the front input waits for: the pool (null: nothing), the bytes,
    // and whether the input buffer is to grow (else onData runs again).
    FeederBudget *waitPool_ = nullptr;
    uint64_t waitNeed_ = 0;
    bool waitGrow_ = false;
    // The front request as expectRequest gave it (0: not known), and what
    // was taken for it to hold once queued.
    uint64_t frontSize_ = 0;
    uint64_t frontHolds_ = 0;
    uint64_t reserved_ = 0;
    // The connections that exist, in the order they came.
    static FeederSocketListener *first_;
    FeederSocketListener *prevLive_ = nullptr;
    FeederSocketListener *nextLive_ = nullptr;
    // Records a send of offered bytes of which the socket took took at
    // tick now, for the peer's pace.
    void notePace(uint32_t now, uint64_t offered, uint64_t took);
    // Idle, neither used nor accepted too recently to end for a new peer at
    // tick now, and no request arriving (bytes of one received within
    // kFeederArrivingMs, its first within kFeederArrivalMs; bytes waiting in
    // its socket aside).
    bool mayEnd(uint32_t now);

    // Tick of the last answered request (at first, of the accept).
    uint32_t lastUsed_;
    // Tick of the last bytes received, and of the first of the request they
    // belong to (bytes left behind a request taken begin the next one).
    uint32_t lastInput_ = 0;
    uint32_t requestBegan_ = 0;
    // Whether a request of it has been answered.
    bool answeredAny_ = false;
    // The block read being served waits for reply room: since when; and
    // whether the connection's last block read failed for want of room.
    bool roomWaiting_ = false;
    uint32_t roomWaitSince_ = 0;
    bool roomTimedOut_ = false;
    // Whether the last send would have blocked.
    bool sendBlocked_ = false;
    // The peer's pace over its output: whether the last send found the
    // socket full (it took less than offered) and when, and how far the
    // peer is ahead of kFeederFloorBytesPerSec (behind, when negative).
    bool full_ = false;
    uint32_t fullAt_ = 0;
    int64_t pace_ = int64_t(kFeederStartBytes);
    uint8_t *inBuf_ = nullptr;
    int32_t inStart_ = 0;
    int32_t inLen_ = 0;
    int32_t inMin_;
    int32_t inCap_;
    uint64_t recordSize_;
    bool closing_ = false;
    bool inputEnded_ = false;
    int32_t holds_ = 0;
    STPPeerNotices notices_;
};

class KVFeederSocketListener;

class KVFeederReader : public TimerListener {
    struct Request {
        uint8_t bytes[32];
        // The tick at which it was queued.
        uint32_t arrived;
    };

public:
    // What a queued request holds of the request pool.
    static constexpr uint64_t kRequestBytes = FeederQueue<Request>::kNodeBytes;

    explicit KVFeederReader(KVFeederSocketListener *owner) : owner_(owner) {}
    // Unregisters the timer and drops every queued request.
    ~KVFeederReader() override;
    // Serves the head request once its reply has room; parks while it has
    // not (coverage/feeders.h's FeederQueue).
    void handleTimeElapsed(uint32_t now) override;
    bool isReady() override { return false; }
    // Queues a copy of a 32-byte request; the first one registers the timer.
    void enqueue(const uint8_t *request);
    void wake() { queue_.wake(this); }
    bool empty() const { return queue_.empty(); }
    uint32_t queued() const { return queue_.size(); }

private:
    KVFeederSocketListener *owner_;
    FeederQueue<Request> queue_;
};

class KVFeederSocketListener : public FeederSocketListener {
public:
    explicit KVFeederSocketListener(int socket);
    void onData() override;
    bool acceptsInput() override;
    bool answered() override { return reader_.empty(); }
    void wakeReader() override { reader_.wake(); }
    // Queues one reply: u32 n, then n bytes (none when bytes is null).
    void appendReply(const uint8_t *bytes, uint32_t n);
    void sendVersionReply();
    // Warns when the version text is not JSON (through notices).
    void checkVersionInfo(const char *text, uint32_t length);

private:
    KVFeederReader reader_;
};

class KVFeederConnectionSocketListener : public FeederConnectionSocketListener {
public:
    using FeederConnectionSocketListener::FeederConnectionSocketListener;
    void createConnection(int socket) override;
};

// Opens the KV feeder's listening socket on the first call and publishes its
// port as RMT_KVFeederPort on entity (0 after a failed first call, which
// publishes nothing). link: the host link through which reads are made.
KVFeederConnectionSocketListener *StartKVFeeder(TCS_ENTITY *entity, DBServ1_target_Impl *link);
