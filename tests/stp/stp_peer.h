// The test side of the transport tests: a peer that writes and reads the
// wire bytes itself (never through the transport's own encoder), feeding a
// transport either through an in-process link or over loopback TCP.
#ifndef OSTRIX_TESTS_STP_STP_PEER_H
#define OSTRIX_TESTS_STP_STP_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/rne_records.h"
#include "stp/stp_callcontext.h"
#include "stp/stp_transport.h"
#include "utility/ut_idle.h"

// Header fields of a packet written by the test peer.
struct RawHeader {
    uint32_t headerLength = 44;
    int32_t payloadLength = -1;  // -1: the payload's size
    int32_t sender = 2;
    int32_t receiver = 1;
    uint32_t sequence = 7;
    uint32_t answered = 0;
    int32_t cls = 15;
    int32_t message = 3;
    uint32_t flags = 1;
    uint32_t chain = 0;
    uint32_t depth = 1;
};

inline void put_le32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t get_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The stream image of one packet: header words (as many as the header
// length holds; words past 10 are 0xEE filler), payload, zero padding to 4.
inline std::vector<uint8_t> raw_packet(const RawHeader &h, const std::vector<uint8_t> &payload = {})
{
    std::vector<uint8_t> out;
    uint32_t words[11] = {h.headerLength,
                          static_cast<uint32_t>(h.payloadLength < 0 ? static_cast<int32_t>(payload.size())
                                                                    : h.payloadLength),
                          static_cast<uint32_t>(h.sender),
                          static_cast<uint32_t>(h.receiver),
                          h.sequence,
                          h.answered,
                          static_cast<uint32_t>(h.cls),
                          static_cast<uint32_t>(h.message),
                          h.flags,
                          h.chain,
                          h.depth};
    for (uint32_t i = 0; i < h.headerLength / 4; ++i)
        put_le32(out, i < 11 ? words[i] : 0xEEEEEEEEu);
    out.insert(out.end(), payload.begin(), payload.end());
    while (out.size() % 4)
        out.push_back(0);
    return out;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a listener saw of one delivered packet.
struct Seen {
    uint32_t header[STP_HDR_WORDS];
    std::vector<uint8_t> payload;
    bool onlyListener;
};

// A ResponseListener that records every delivery; accept decides its answer
// and onDeliver runs inside the delivery.
struct RecordingListener : ResponseListener {
    std::vector<Seen> seen;
    bool accept = true;
    std::function<void(STPPacket *)> onDeliver;

    bool deliverMessage(STPPacket *packet, bool onlyListener) override
    {
        Seen s;
        memcpy(s.header, packet->header, sizeof s.header);
        int32_t h = packet->headerLength();
        s.payload.assign(packet->start + h, packet->start + h + packet->payloadLength());
        s.onlyListener = onlyListener;
        seen.push_back(std::move(s));
        if (onDeliver)
            onDeliver(packet);
        return accept;
    }
    const char *groupName() override { return "TestGroup"; }
    const char *messageName(STPPacket *) override { return nullptr; }
};

// Holds one reference on a transport for a test's scope.
class TransportRef {
public:
    explicit TransportRef(STPTransport *t = new STPTransport()) : t_(t) {}
    ~TransportRef()
    {
        if (t_)
            t_->release();
    }
    TransportRef(const TransportRef &) = delete;
    TransportRef &operator=(const TransportRef &) = delete;
    STPTransport *operator->() const { return t_; }
    STPTransport *get() const { return t_; }

private:
    STPTransport *t_;
};

// The output buffer of an imaginary in-process partner: bytes put here are
// what the transport reads on its next handleRead.
struct FakePartner {
    int32_t start = 0;
    int32_t length = 0;
    int32_t capacity = 0;
    uint8_t *data = nullptr;
    std::vector<uint8_t> bytes;

    void attach(STPTransport *t)
    {
        t->setInProcessPeer(true, &start, &length, &capacity, &data, nullptr, 0);
    }
    // Makes bytes the pending output (the transport takes all of it).
    void send(const std::vector<uint8_t> &more)
    {
        bytes.assign(data ? data + start : nullptr, data ? data + start + length : nullptr);
        bytes.insert(bytes.end(), more.begin(), more.end());
        data = bytes.data();
        start = 0;
        length = static_cast<int32_t>(bytes.size());
        capacity = length;
    }
};

// The bytes the transport has queued for writing.
inline std::vector<uint8_t> pending_output(const STPTransport &t)
{
    const STPByteQueue &q = t.outputBuffer();
    return std::vector<uint8_t>(q.data + q.start, q.data + q.start + q.length);
}

// ---- Loopback TCP -------------------------------------------------------------

// A listening socket of the test peer on 127.0.0.1 and an ephemeral port.
inline int peer_listen(int32_t *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

inline int peer_connect(int32_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline void peer_write(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Reads exactly n bytes (blocking; the transport has written them already).
inline std::vector<uint8_t> peer_read(int fd, size_t n)
{
    std::vector<uint8_t> out(n);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::recv(fd, out.data() + done, n - done, 0);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

// Services the transport until done() holds or the (generous) step budget
// runs out; each step returns as soon as the socket is ready. done() is
// asked once before each step and after the last.
inline bool service_until(STPTransport *t, const std::function<bool()> &done, int steps = 200)
{
    for (int i = 0; i < steps; ++i) {
        if (done())
            return true;
        t->serviceOnce(1000, nullptr);
    }
    return done();
}

// A transport connected over loopback TCP to a raw socket of the test.
struct TcpPair {
    TransportRef transport;
    int peer = -1;

    TcpPair()
    {
        int32_t port = 0;
        int listener = peer_listen(&port);
        EXPECT_GE(listener, 0);
        STPErrorInfo error;
        EXPECT_TRUE(transport->connect("127.0.0.1", port, &error)) << error.text;
        peer = accept(listener, nullptr, nullptr);
        EXPECT_GE(peer, 0);
        close(listener);
    }
    ~TcpPair()
    {
        if (peer >= 0)
            close(peer);
    }
    void closePeer()
    {
        close(peer);
        peer = -1;
    }
};

// ---- Event log and clock ---------------------------------------------------

// What body records in the event log: run on a thread of its own, whose
// buffer holds nothing else (the program itself has one thread; the test
// thread only waits meanwhile).
inline std::vector<RneRecord> logged_by(const std::function<void()> &body)
{
    std::vector<RneRecord> out;
    std::thread worker([&] {
        body();
        ZEPHO_Context context = ZEPHO_Init();
        if (context)
            out = rne_records_of(context);
    });
    worker.join();
    return out;
}

// Text events of one category.
inline std::vector<std::string> texts_of(const std::vector<RneRecord> &records,
                                         const std::string &category)
{
    std::vector<std::string> out;
    for (const auto &r : records) {
        if (r.kind == ZEPHO_KIND_TEXT && r.category == category)
            out.push_back(r.text);
    }
    return out;
}

// A tick that moves on by a fixed step whenever it is read, so that time
// limits pass after a known number of readings, however fast the machine.
class SteppingClock {
public:
    explicit SteppingClock(uint32_t step_ms) : saved_(ut_tick_source)
    {
        step() = step_ms;
        now() = 1000;
        ut_tick_source = &SteppingClock::tick;
    }
    ~SteppingClock() { ut_tick_source = saved_; }
    SteppingClock(const SteppingClock &) = delete;
    SteppingClock &operator=(const SteppingClock &) = delete;
    static uint32_t readings() { return now() / step(); }

private:
    static uint32_t &step()
    {
        static uint32_t s = 0;
        return s;
    }
    static uint32_t &now()
    {
        static uint32_t n = 0;
        return n;
    }
    static uint32_t tick() { return now() += step(); }
    ut_tick_fn saved_;
};

class STPTransportTestAccess {
public:
    static void setLastSequence(STPTransport *t, uint32_t last) { t->nextSequence_ = last; }
};

// Every test leaves the process-wide call state as it found it.
class StpTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(STPGetMessageDepth(), 0);
        EXPECT_TRUE(STPCallStackEmpty());
        EXPECT_EQ(STPSendingCount(), 0);
        EXPECT_EQ(STPExclusiveWaitCount(), 0);
    }
};

#endif  // OSTRIX_TESTS_STP_STP_PEER_H
