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
// traffic and the feeders interleave.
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
// is built only once the replies before it have (mostly) left. The loopback
// binding is the only check on peers.
//
// A connection ends (silently) when the peer closes or a receive or send
// fails; its queued requests are dropped. While one of its readers is at
// work, an ending connection is only marked, and destroyed when the reader
// returns. Single-threaded.
#pragma once

#include <cstdint>

#include "base/genalloc.h"
#include "utility/ut_idle.h"

class DBServ1_target_Impl;
class TCS_ENTITY;

// The FIFO of a reader's requests, in nodes from the allocation hooks; the
// reader's timer is registered while it is not empty (due on every timer
// pass).
template <class Request>
class FeederQueue {
public:
    // Unregisters the timer when requests remain; drop releases what each
    // still owns.
    void clear(TimerListener *timer, void (*drop)(Request &))
    {
        if (head_)
            if (IdleNotifier *loop = timer->getIdleNotifier() ? timer->getIdleNotifier()
                                                               : IdleNotifier::instance())
                loop->removeTimer(timer);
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
        IdleNotifier::instance()->addTimer(timer, 0);
    }
    Request *front() { return head_ ? &head_->request : nullptr; }
    // Frees the head node; the last one unregisters the timer.
    void pop(TimerListener *timer)
    {
        unlink();
        if (!head_)
            if (IdleNotifier *loop = timer->getIdleNotifier())
                loop->removeTimer(timer);
    }
    bool empty() const { return head_ == nullptr; }
    uint32_t size() const { return count_; }

private:
    struct Node {
        Request request;
        Node *next;
    };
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
};

class FeederConnectionSocketListener : public SocketListener {
public:
    FeederConnectionSocketListener(int socket, uint16_t port);
    // The listening socket lives for the whole run: nothing is released.
    ~FeederConnectionSocketListener() override;

    bool isOpen() override { return true; }
    int getSocket() override { return socket_; }
    bool wantsRead() override { return true; }
    bool wantsWrite() override { return false; }
    bool hasPendingWork() override { return false; }
    bool isClosed() override { return false; }
    // Accepts one connection.
    void handleRead() override;
    void handleWrite() override {}
    void handlePendingWork() override {}
    void handleClosed() override {}
    // Makes the connection listener of an accepted socket.
    virtual void createConnection(int socket);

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
};

class FeederSocketListener : public SocketListener {
public:
    // Registers itself with the event loop.
    FeederSocketListener(int socket, uint64_t record_size, int32_t input_min);
    // Closes the socket and unregisters.
    ~FeederSocketListener() override;

    bool isOpen() override { return true; }
    int getSocket() override { return socket_; }
    bool wantsRead() override { return !closing_ && acceptsInput(); }
    bool wantsWrite() override { return !closing_ && outLen_ > 0; }
    bool hasPendingWork() override { return false; }
    bool isClosed() override { return false; }
    void handleRead() override;
    void handleWrite() override { sendPending(); }
    void handlePendingWork() override {}
    void handleClosed() override {}

    // Consumes complete requests from the input buffer.
    virtual void onData() {}
    // False while the reader has as many requests waiting as it keeps.
    virtual bool acceptsInput() { return true; }
    // Sends pending output; true when some was sent and more remains.
    bool sendPending();

    // Ends the connection: at once, or when the reader at work returns.
    void close();
    bool closing() const { return closing_; }
    // Held by a reader while it serves a request (see the top of the file).
    void hold() { ++holds_; }
    // Drops the hold; destroys the listener when it was closed meanwhile.
    // Whether it was destroyed.
    bool release();

    // Unsent output (tests).
    int32_t pendingOutput() const { return outLen_; }

protected:
    // Unconsumed input.
    const uint8_t *input() const { return inBuf_ + inStart_; }
    int32_t inputLength() const { return inLen_; }
    void consume(int32_t n);
    // Makes room for n more output bytes behind the pending ones and the
    // keep bytes that follow them, moving everything to the front when the
    // buffer grows; null (and the connection closed) when they cannot fit.
    uint8_t *outputRoom(uint64_t n, uint64_t keep = 0);
    uint8_t *outBuf_ = nullptr;
    int32_t outStart_ = 0;
    int32_t outLen_ = 0;
    int32_t outCap_ = 0;

    int socket_;

private:
    int32_t outMin_ = 65536;
    uint8_t *inBuf_ = nullptr;
    int32_t inStart_ = 0;
    int32_t inLen_ = 0;
    int32_t inMin_;
    int32_t inCap_;
    uint64_t recordSize_;
    bool closing_ = false;
    int32_t holds_ = 0;
};

class KVFeederSocketListener;

class KVFeederReader : public TimerListener {
public:
    explicit KVFeederReader(KVFeederSocketListener *owner) : owner_(owner) {}
    // Unregisters the timer and drops every queued request.
    ~KVFeederReader() override;
    // Serves the head request.
    void handleTimeElapsed(uint32_t now) override;
    bool isReady() override { return false; }
    // Queues a copy of a 32-byte request; the first one registers the timer.
    void enqueue(const uint8_t *request);
    bool empty() const { return queue_.empty(); }
    uint32_t queued() const { return queue_.size(); }

private:
    struct Request {
        uint8_t bytes[32];
    };
    KVFeederSocketListener *owner_;
    FeederQueue<Request> queue_;
};

class KVFeederSocketListener : public FeederSocketListener {
public:
    explicit KVFeederSocketListener(int socket);
    ~KVFeederSocketListener() override;
    void onData() override;
    bool acceptsInput() override;
    // Queues one reply: u32 n, then n bytes (none when bytes is null).
    void appendReply(const uint8_t *bytes, uint32_t n);
    void sendVersionReply();
    // Warns when the version text is not JSON.
    static void checkVersionInfo(const char *text, uint32_t length);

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
