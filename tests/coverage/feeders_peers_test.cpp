// Feeder peers on a clock of the test's own (the event loop's tick source
// replaced): peers that read their replies at a steady pace keep them while
// others wait for the room they hold, however slowly the loop serves its
// sockets, and peers that read nothing or a byte a second give it up; reads
// that wait for room are answered in bounded time; a peer that uses its
// connection keeps it while others trickle bytes or come new; half-closed
// peers get their end whoever sends their last bytes; and the requests of
// peers that have gone are not worked on. Peers whose pace is judged talk
// over AF_UNIX stream pairs of fixed buffer sizes, whose other ends are
// feeder connections of their own: what a send takes is then the same on
// every run, which TCP's timers and buffer tuning, on the real clock, would
// not give. TCP serves the cases of accepts, ends for newcomers and peers
// that have gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <set>

#include "coverage/feeders_budget.h"
#include "coverage/feeders_fixture.h"
#include "coverage/feeders_wire.h"
#include "platform/platlisten.h"

namespace feeder_peers_test {

using namespace feeder_fixture;

constexpr uint64_t kBig = kFeederMaxBlock;
// The period of the line watch, which judges the peers' pace (feeders.cpp).
constexpr uint32_t kWatchMs = 250;

// ms of the clock pass, then the loop serves its sockets (unless it is too
// busy to: sockets false) and its due timers.
void Step(uint32_t ms, bool sockets = true)
{
    TestClock::advance(ms);
    if (sockets)
        IdleNotifier::instance()->notifySocketActivity(0, true, false);
    IdleNotifier::instance()->notifyTimers(false);
}

// Steps of step_ms until done() holds or limit_ms of the clock have
// passed; done().
template <class Done>
bool StepUntil(Done done, uint32_t limit_ms = 10000, uint32_t step_ms = 50, bool sockets = true)
{
    // Steps in which no time passes count one each: the limit holds.
    for (uint32_t t = 0; !done() && t < limit_ms; t += step_ms ? step_ms : 1)
        Step(step_ms, sockets);
    return done();
}

// Turns of the loop in which no time passes, until done() holds (or a
// hundred have been turned); done().
template <class Done>
bool TurnUntil(Done done)
{
    for (int i = 0; i < 100 && !done(); ++i)
        Step(0);
    return done();
}

// Each buffer of a pair (the kernel doubles what is set).
constexpr int kPairBuffer = 64 << 10;

// A local peer the test drives by hand: it connects at once (the listening
// socket's backlog holds it until the feeder accepts) and reads only what
// the test lets it take.
class Peer {
public:
    // Over TCP, to the listening socket of port.
    explicit Peer(uint32_t port) : fd_(LoopbackConnect(port)), connected(fd_ >= 0) {}
    // Over a connected socket the test made.
    struct Adopted {};
    Peer(Adopted, int fd) : fd_(fd), connected(fd >= 0) {}
    // Over an AF_UNIX stream pair whose other end becomes a KV feeder
    // connection at once.
    struct Paired {};
    explicit Peer(Paired)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        for (int end : ends) {
            ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &kPairBuffer, sizeof kPairBuffer);
            ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &kPairBuffer, sizeof kPairBuffer);
        }
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        fd_ = ends[0];
        connected = true;
        new KVFeederSocketListener(ends[1]);
    }
    ~Peer() { close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int fd() const { return fd_; }
    void send(const Bytes &b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    void shutdownSend() { ::shutdown(fd_, SHUT_WR); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Takes up to n bytes of what has come; notes the feeder's end (an end
    // of input or a reset).
    void take(uint64_t n)
    {
        uint8_t buf[65536];
        while (n > 0 && !ended) {
            ssize_t got = ::recv(fd_, buf, n < sizeof buf ? n : sizeof buf, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                ended = true;
            if (got <= 0)
                return;
            this->got.insert(this->got.end(), buf, buf + got);
            n -= uint64_t(got);
        }
    }
    void takeAll() { take(~0ull); }
    // A whole reply of a feeder (u32 n, n bytes) has come.
    bool replied() const
    {
        return got.size() >= 4 && got.size() >= 4 + FeederGetLE(got.data(), 4);
    }
    // The replies that have come whole, by their lengths.
    std::vector<uint32_t> replyLengths() const
    {
        std::vector<uint32_t> lengths;
        for (size_t at = 0; at + 4 <= got.size();) {
            const uint32_t n = uint32_t(FeederGetLE(got.data() + at, 4));
            if (got.size() - at - 4 < n)
                break;
            lengths.push_back(n);
            at += 4 + n;
        }
        return lengths;
    }

private:
    int fd_ = -1;

public:
    bool connected = false;
    Bytes got;
    bool ended = false;
};

using Peers = std::vector<std::unique_ptr<Peer>>;

class FeederPeerTest : public testing::Test {
protected:
    void SetUp() override
    {
        world_ = &FeederWorld::get();
        // Connections of earlier tests end first, on the real clock.
        for (int i = 0; i < 2000 && FeederSocketListener::connections() > 0; ++i)
            Turn();
        ASSERT_EQ(FeederSocketListener::connections(), 0u);
        ASSERT_EQ(FeederRequestBudget().held(), 0u);
        ASSERT_EQ(FeederReplyBudget().held(), 0u);
        clock_ = std::make_unique<TestClock>();
        world_->link.reads.clear();
    }
    void TearDown() override
    {
        peers_.clear();
        // Everything given back, and the line watch, which runs while a
        // line waits, stopped, before the real clock is back: timers set on
        // this one would fall due only as late as it ran ahead.
        EXPECT_TRUE(StepUntil(
            [] {
                return FeederSocketListener::connections() == 0 &&
                       FeederRequestBudget().held() == 0 && FeederReplyBudget().held() == 0;
            },
            60000, 100));
        Step(FeederQueue<int>::kParkedMs + 50);
        Step(FeederQueue<int>::kParkedMs + 50);
        clock_.reset();
    }

    // A new peer of port that has sent request; turns until it is accepted.
    Peer &connect(uint32_t port, const Bytes &request)
    {
        const uint32_t before = FeederSocketListener::connections();
        peers_.push_back(std::make_unique<Peer>(port));
        Peer &p = *peers_.back();
        EXPECT_TRUE(p.connected);
        p.send(request);
        EXPECT_TRUE(TurnUntil([&] { return FeederSocketListener::connections() > before; }));
        return p;
    }
    // A new peer of port that sends request while every place is taken:
    // steps of step_ms until it has its reply or its end, the connections
    // never more than the feeders keep.
    Peer &askAsNewcomer(uint32_t port, const Bytes &request, uint32_t step_ms)
    {
        peers_.push_back(std::make_unique<Peer>(port));
        Peer &p = *peers_.back();
        EXPECT_TRUE(p.connected);
        p.send(request);
        EXPECT_TRUE(StepUntil(
            [&] {
                EXPECT_LE(FeederSocketListener::connections(), kFeederMaxConnections);
                p.takeAll();
                return p.replied() || p.ended;
            },
            1000, step_ms));
        return p;
    }
    // A new peer over a pair that has sent request.
    Peer &pair(const Bytes &request)
    {
        peers_.push_back(std::make_unique<Peer>(Peer::Paired()));
        Peer &p = *peers_.back();
        EXPECT_TRUE(p.connected);
        p.send(request);
        // Read as a new connection's would be.
        Step(0);
        return p;
    }
    // n peers of the KV feeder that ask for kBig bytes each and read nothing:
    // the first reply is built, and the others wait in the reply pool's line.
    void fillWithWaiters(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            pair(KVRequest(1, 0, 0x1000, kBig));
        EXPECT_TRUE(TurnUntil([&] { return FeederReplyBudget().line().size() == n - 1; }));
    }

    FeederWorld *world_ = nullptr;
    std::unique_ptr<TestClock> clock_;
    Peers peers_;
};

// How a peer of the table reads its reply of kBig bytes, and how often the
// loop serves its sockets meanwhile.
struct PaceCase {
    const char *what;
    uint64_t bytesPerSecond;  // kEverything: all that has come
    uint32_t stepMs;          // of the clock between two turns of the loop
    uint32_t socketsEvery;    // the loop serves its sockets on every n-th turn
    bool keeps;               // keeps its connection and gets its reply
};
constexpr uint64_t kEverything = ~0ull;

// A peer reads its reply of 16 MiB at the table's pace while others wait
// for the room it holds: one asks for 16 MiB, and a new one asks whenever
// the last was answered as a failed read, so that someone waits for as
// long as the room is taken. A peer that
// keeps reading at a steady pace above the floor gets its whole reply,
// however rarely the loop serves its sockets; each waiter is answered (as a
// failed read, while the room stays taken) within the bound of the wait.
// A peer that reads nothing or a byte a second ends within seconds, and the
// one waiting then gets its whole reply.
TEST_F(FeederPeerTest, PeersAreJudgedByWhatTheyTake)
{
    LargeMemory large(world_->link);
    const PaceCase cases[] = {
        {"reads nothing", 0, 50, 1, false},
        {"reads a byte a second", 1, 50, 1, false},
        {"reads 64 kB/s", 64000, 50, 1, true},
        {"reads 200 kB/s", 200000, 50, 1, true},
        {"reads everything while the loop serves its sockets every 7.5 s", kEverything, 1500, 5,
         true},
    };
    for (const PaceCase &k : cases) {
        SCOPED_TRACE(k.what);
        FeederMessages messages;
        Peer &reader = pair(KVRequest(1, 0, 0x1000, kBig));
        // Its reply is built, and holds room, before anyone waits.
        ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
        struct Waiter {
            Peer *peer;
            uint32_t since;
            uint32_t waited;
        };
        std::vector<Waiter> waiters;
        auto wait = [&] {
            waiters.push_back({&pair(KVRequest(1, 0, 0x1001, kBig)), TestClock::now(), 0});
        };
        wait();
        // The connections there are while the reader keeps its own.
        uint32_t count = FeederSocketListener::connections();
        const uint32_t start = TestClock::now();
        uint32_t ended = 0;
        // At 64 kB/s, 16 MiB take 262 s.
        for (uint32_t turn = 1; TestClock::now() - start < 400000; ++turn) {
            Step(k.stepMs, turn % k.socketsEvery == 0);
            const uint64_t allowed =
                k.bytesPerSecond == kEverything
                    ? kEverything
                    : k.bytesPerSecond * (TestClock::now() - start) / 1000;
            if (allowed > reader.got.size())
                reader.take(allowed - reader.got.size());
            for (Waiter &w : waiters) {
                w.peer->takeAll();
                if (!w.waited && w.peer->replied())
                    w.waited = TestClock::now() - w.since;
            }
            if (FeederSocketListener::connections() < count) {
                ended = TestClock::now() - start;
                break;
            }
            if (reader.got.size() >= kBig + 4)
                break;
            // Once the reader's output has all left (the rest is in the
            // sockets' buffers), the room is free and no one waits.
            if (waiters.back().waited && waiters.back().peer->got == LE(0, 4)) {
                wait();
                ++count;
            }
        }
        const Bytes whole = Cat(LE(kBig, 4), Mem(0x1000, kBig));
        // An end for the pace is said, naming the peer and the bound.
        EXPECT_EQ(FeederMessages::texts(),
                  k.keeps ? ""
                          : "the connection to the KV feeder's peer was closed: it took its "
                            "replies slower than 32 KiB/s while other peers waited for room\n");
        if (k.keeps) {
            EXPECT_EQ(ended, 0u);
            // Compared whole, not printed.
            EXPECT_TRUE(reader.got == whole) << reader.got.size() << " bytes";
            reader.takeAll();
            EXPECT_FALSE(reader.ended);
            // Failed while the room stayed taken, whole once it was free.
            const Bytes theirs = Cat(LE(kBig, 4), Mem(0x1001, kBig));
            for (const Waiter &w : waiters) {
                if (!w.waited)
                    continue;
                // Its failed reply leaves on the loop's next turn with sockets.
                EXPECT_LE(w.waited, kFeederRoomWaitMs + k.stepMs * k.socketsEvery + 1000);
                EXPECT_TRUE(w.peer->got == LE(0, 4) || w.peer->got == theirs)
                    << w.peer->got.size() << " bytes";
            }
        } else {
            // Its output starts kFeederStartBytes ahead, its socket is full
            // from the first turn, and it takes nothing that frees room: it
            // falls kFeederBehindBytes behind the floor's pace once the two
            // have passed at that pace, and ends on the next turn.
            const uint32_t behindMs = uint32_t((kFeederStartBytes + kFeederBehindBytes) * 1000 /
                                               kFeederFloorBytesPerSec);
            // Judged on the line watch's turns.
            EXPECT_GE(ended, behindMs);
            EXPECT_LE(ended, behindMs + kWatchMs + 2 * k.stepMs);
            Peer &waiter = *waiters.back().peer;
            // However slowly this loop hands it over.
            EXPECT_TRUE(StepUntil(
                [&] {
                    waiter.takeAll();
                    return waiter.replied();
                },
                120000));
            EXPECT_TRUE(waiter.got == Cat(LE(kBig, 4), Mem(0x1001, kBig)))
                << waiter.got.size() << " bytes";
        }
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }));
    }
}

// A peer that shut down its sending side and reads its reply while others
// wait gets all of it and then its end, also when the line watch, not the
// loop's sockets, sends the last bytes (the loop serves no sockets here: the
// watch offers output on each of its turns while the one holding room reads
// at a steady pace and another waits).
TEST_F(FeederPeerTest, AHalfClosedPeerGetsItsEndWhoeverSendsItsLastBytes)
{
    LargeMemory large(world_->link);
    const uint64_t part = 2u << 20;
    Peer &holder = pair(KVRequest(1, 0, 0x1000, kBig));
    ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
    Peer &half = pair(KVRequest(1, 0, 0x1003, part));
    half.shutdownSend();
    ASSERT_TRUE(StepUntil([&] { return FeederReplyBudget().held() > kBig + part / 2; }));
    pair(KVRequest(1, 0, 0x1001, kBig));
    ASSERT_TRUE(TurnUntil([] { return FeederReplyBudget().line().size() == 1; }));
    const uint32_t start = TestClock::now();
    EXPECT_TRUE(StepUntil(
        [&] {
            const uint64_t allowed = 64000ull * (TestClock::now() - start) / 1000;
            if (allowed > holder.got.size())
                holder.take(allowed - holder.got.size());
            half.takeAll();
            return half.ended;
        },
        kFeederRoomWaitMs, 50, false));
    EXPECT_TRUE(half.got == Cat(LE(part, 4), Mem(0x1003, part))) << half.got.size() << " bytes";
    EXPECT_FALSE(holder.ended);
}

// Beside peers that hold every place but one while they wait for room, pairs
// of newcomers (one for each feeder, in the same turn) each get their reply:
// the first takes the last place and is answered; the second waits in the
// backlog, as none may end, until the first has been idle kFeederKeptMs
// since its answer and ends for it, or until a place frees (the waiter that
// holds room reads nothing, and ends for it after a while).
TEST_F(FeederPeerTest, NewcomersBesideWaitingPeersGetTheirReplies)
{
    LargeMemory large(world_->link);
    fillWithWaiters(kFeederMaxConnections - 1);
    const Bytes expect = Cat(LE(4, 4), Mem(0x1000, 4));
    for (int round = 0; round < 5; ++round) {
        Peer kv(world_->kvPort);
        Peer dump(world_->dumpPort);
        kv.send(KVRequest(1, 0, 0x1000, 4));
        dump.send(Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)"));
        // Either may come in first: the last round's second ends as they
        // come.
        Peer *first = nullptr;
        uint32_t firstAt = 0;
        uint32_t firstEnded = 0;
        EXPECT_TRUE(StepUntil(
            [&] {
                kv.takeAll();
                dump.takeAll();
                if (!first && (kv.replied() || dump.replied())) {
                    first = kv.replied() ? &kv : &dump;
                    firstAt = TestClock::now();
                }
                if (first && first->ended && !firstEnded)
                    firstEnded = TestClock::now();
                return (kv.replied() || kv.ended) && (dump.replied() || dump.ended);
            },
            kFeederKeptMs + 1000))
            << round;
        EXPECT_EQ(kv.got, expect) << round;
        EXPECT_EQ(dump.got, expect) << round;
        ASSERT_TRUE(first) << round;
        if (firstEnded) {
            EXPECT_GE(firstEnded - firstAt, kFeederKeptMs) << round;
        }
        // In the first round no place frees: the first ends for the second.
        if (round == 0) {
            EXPECT_GE(TestClock::now() - firstAt, kFeederKeptMs);
            EXPECT_LE(TestClock::now() - firstAt, kFeederKeptMs + 200);
            first->takeAll();
            EXPECT_TRUE(first->ended);
        }
    }
}

// A peer that reads 4 bytes every second keeps its connection while all
// other places are held by peers that trickle a byte of a request every
// 200 ms, and a new one of them comes every 500 ms: the trickled bytes make
// no request, so those peers have been idle since they came, and a request
// that has been arriving for 2 s keeps no connection.
TEST_F(FeederPeerTest, APeerThatUsesItsConnectionKeepsIt)
{
    Peer &reader = connect(world_->kvPort, Bytes());
    std::deque<std::unique_ptr<Peer>> tricklers;
    // Each connects at once: the one before it had its place by then.
    auto trickle = [&] {
        tricklers.push_back(std::make_unique<Peer>(world_->dumpPort));
        EXPECT_TRUE(tricklers.back()->connected) << tricklers.size();
        tricklers.back()->send(B("ReqReadBlock (0x"));
    };
    for (uint32_t i = 1; i < kFeederMaxConnections; ++i) {
        trickle();
        ASSERT_TRUE(TurnUntil([&] { return FeederSocketListener::connections() == i + 1; }));
    }
    // No newcomer ends before its request may have come.
    Step(kFeederNewcomerMs);
    const uint32_t seconds = 30;
    for (uint32_t t = 0; t < seconds * 1000; t += 50) {
        for (size_t i = (t / 50) % 4; i < tricklers.size(); i += 4)
            tricklers[i]->send(B("0"));
        if (t % 500 == 0)
            trickle();
        if (t % 1000 == 0)
            reader.send(KVRequest(1, 0, 0x1000, 4));
        Step(50);
        reader.takeAll();
        if (reader.ended)
            break;
        // Those that ended make room in the test too.
        for (auto &p : tricklers)
            p->take(0x10000);
        while (!tricklers.empty() && tricklers.front()->ended)
            tricklers.pop_front();
    }
    EXPECT_FALSE(reader.ended);
    Bytes expect;
    for (uint32_t i = 0; i < seconds; ++i)
        expect = Cat(expect, Cat(LE(4, 4), Mem(0x1000, 4)));
    EXPECT_EQ(reader.got, expect);
    // The newcomers did come in: as many tricklers ended for them.
    size_t ended = 0;
    for (auto &p : tricklers)
        ended += p->ended;
    EXPECT_GE(ended + kFeederMaxConnections - 1 + 2 * seconds - tricklers.size(), 2 * seconds - 2);
}

// Every place is held by a peer that asked for 16 MiB and reads nothing: a
// new peer's read of 16 MiB is still answered within a minute (whole, or as
// a failed read), however long the line before it.
TEST_F(FeederPeerTest, ALargeReadIsAnsweredBehindALineOfWaiters)
{
    LargeMemory large(world_->link);
    fillWithWaiters(kFeederMaxConnections);
    peers_.push_back(std::make_unique<Peer>(world_->kvPort));
    Peer &fresh = *peers_.back();
    fresh.send(KVRequest(1, 0, 0x1002, kBig));
    const uint32_t asked = TestClock::now();
    EXPECT_TRUE(StepUntil(
        [&] {
            fresh.takeAll();
            return fresh.replied() || fresh.ended;
        },
        90000, 100));
    EXPECT_LE(TestClock::now() - asked, 60000u);
    EXPECT_FALSE(fresh.ended);
    EXPECT_TRUE(fresh.got == LE(0, 4) || fresh.got == Cat(LE(kBig, 4), Mem(0x1002, kBig)))
        << fresh.got.size() << " bytes";
}

// Peers that asked for 16 MiB and closed (not a reset: an end of input, as
// from a peer that only shut down its sending side) cost nothing: those
// that closed before their request was served, one waiting for room behind
// a peer that holds it, and one whose socket was no longer read because its
// requests filled its queue. No read is made for them, they end at once,
// and a fresh read is answered.
TEST_F(FeederPeerTest, ThePeersThatAskedAndLeftCostNothing)
{
    LargeMemory large(world_->link);
    for (int i = 0; i < 20; ++i) {
        Peer p(world_->kvPort);
        p.send(KVRequest(1, 0, 0x1000 + i, kBig));
        p.close();
        Step(50);
    }
    EXPECT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }, 2000));
    EXPECT_TRUE(world_->link.reads.empty());

    connect(world_->kvPort, KVRequest(1, 0, 0x1000, kBig));
    ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
    Peer &waiting = connect(world_->kvPort, KVRequest(1, 0, 0x1001, kBig));
    Bytes many;
    for (uint32_t i = 0; i < kFeederMaxQueued + 100; ++i)
        many = Cat(many, KVRequest(1, 0, 0x1002, kBig));
    Peer &full = connect(world_->kvPort, many);
    ASSERT_TRUE(TurnUntil([] { return FeederReplyBudget().line().size() == 2; }));
    waiting.close();
    full.close();
    EXPECT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 1; }, 1000));
    EXPECT_EQ(world_->link.reads.size(), 1u);

    Peer &fresh = connect(world_->kvPort, KVRequest(1, 0, 0x1003, 4));
    EXPECT_TRUE(StepUntil([&] {
        fresh.takeAll();
        return fresh.replied();
    }));
    EXPECT_EQ(fresh.got, Cat(LE(4, 4), Mem(0x1003, 4)));
}

// A newcomer whose request has not come yet is not ended for a further one
// within kFeederNewcomerMs of its accept while every other place waits for
// room: the further one waits in the backlog, and comes in once a place may
// end (the first, kFeederKeptMs after its answer, or kFeederNewcomerMs after
// its accept when it asks nothing).
TEST_F(FeederPeerTest, ANewcomerIsNotEndedBeforeItsRequestMayHaveCome)
{
    LargeMemory large(world_->link);
    struct Case {
        const char *what;
        uint32_t asksAtMs;  // after its accept; 0: never
    };
    const Case cases[] = {
        {"asks after 1.9 s", 1900},
        {"asks nothing", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        fillWithWaiters(kFeederMaxConnections - 1);
        Peer &first = connect(world_->kvPort, Bytes());
        const uint32_t accepted = TestClock::now();
        Step(0);
        Step(0);
        peers_.push_back(std::make_unique<Peer>(world_->dumpPort));
        Peer &next = *peers_.back();
        ASSERT_TRUE(next.connected);
        next.send(Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)"));
        uint32_t answered = 0;
        uint32_t firstEnded = 0;
        EXPECT_TRUE(StepUntil([&] {
            const uint32_t at = TestClock::now() - accepted;
            if (k.asksAtMs && at >= k.asksAtMs && at < k.asksAtMs + 50)
                first.send(KVRequest(1, 0, 0x1000, 4));
            first.takeAll();
            next.takeAll();
            if (!answered && first.replied())
                answered = at;
            if (!firstEnded && first.ended)
                firstEnded = at;
            EXPECT_LE(FeederSocketListener::connections(), kFeederMaxConnections);
            return next.replied() || next.ended;
        }));
        const uint32_t expectIn = k.asksAtMs ? answered + kFeederKeptMs : kFeederNewcomerMs;
        if (k.asksAtMs) {
            EXPECT_GE(answered, k.asksAtMs);
            EXPECT_EQ(first.got, Cat(LE(4, 4), Mem(0x1000, 4)));
        }
        EXPECT_GE(firstEnded, expectIn);
        EXPECT_LE(firstEnded, expectIn + 200);
        EXPECT_EQ(next.got, Cat(LE(4, 4), Mem(0x1000, 4)));
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }, 60000));
    }
}

// A peer that asks every second keeps its place however busy the peers of
// all other places are (each asks every 500 ms), and a newcomer waits in
// the backlog meanwhile; one that stops asking may end kFeederKeptMs after
// its last answer, and the newcomer takes its place then.
TEST_F(FeederPeerTest, APeerUsedEverySecondIsNotEndedForNewcomers)
{
    struct Case {
        const char *what;
        uint32_t quitsAtMs;  // the first of the busy ones stops asking; 0: never
    };
    const Case cases[] = {
        {"all keep asking", 0},
        {"one stops asking after 3 s", 3000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Peer &reader = pair(Bytes());
        std::vector<Peer *> busy;
        for (uint32_t i = 1; i < kFeederMaxConnections; ++i)
            busy.push_back(&pair(Bytes()));
        Peer *newcomer = nullptr;
        uint32_t quitterLast = 0;
        size_t quitterHad = 0;
        uint32_t quitterEnded = 0;
        uint32_t newcomerIn = 0;
        const uint32_t start = TestClock::now();
        size_t readerReplies = 0;
        for (uint32_t t = 0; t < 20000; t += 50) {
            if (t % 1000 == 250) {
                reader.send(KVRequest(1, 0, 0x1000, 4));
                ++readerReplies;
            }
            if (t % 500 == 0)
                for (size_t i = 0; i < busy.size(); ++i)
                    if (i != 0 || !k.quitsAtMs || t < k.quitsAtMs)
                        busy[i]->send(KVRequest(1, 0, 0x1000, 4));
            if (t == 1000) {
                peers_.push_back(std::make_unique<Peer>(world_->kvPort));
                newcomer = peers_.back().get();
                ASSERT_TRUE(newcomer->connected);
                newcomer->send(KVRequest(1, 0, 0x1000, 4));
            }
            Step(50);
            reader.takeAll();
            ASSERT_FALSE(reader.ended) << t;
            for (Peer *p : busy)
                p->takeAll();
            if (busy[0]->got.size() != quitterHad) {
                quitterHad = busy[0]->got.size();
                quitterLast = TestClock::now() - start;
            }
            if (busy[0]->ended && !quitterEnded)
                quitterEnded = TestClock::now() - start;
            if (newcomer) {
                newcomer->takeAll();
                if (newcomer->replied() && !newcomerIn)
                    newcomerIn = TestClock::now() - start;
            }
            for (size_t i = 1; i < busy.size(); ++i)
                ASSERT_FALSE(busy[i]->ended) << i << " at " << t;
            ASSERT_LE(FeederSocketListener::connections(), kFeederMaxConnections);
        }
        EXPECT_EQ(reader.replyLengths().size(), readerReplies);
        if (!k.quitsAtMs) {
            EXPECT_EQ(newcomerIn, 0u);
            EXPECT_FALSE(busy[0]->ended);
        } else {
            // Its last reply came at quitterLast (a step after its answer).
            EXPECT_GE(quitterEnded + 50, quitterLast + kFeederKeptMs);
            EXPECT_LE(quitterEnded, quitterLast + kFeederKeptMs + 200);
            EXPECT_GE(newcomerIn, quitterEnded - 50);
            EXPECT_LE(newcomerIn, quitterEnded + 200);
        }
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }, 60000));
    }
}

// A block read that finds no room is answered (failed) kFeederRoomWaitMs
// after it arrived, whatever else its connection asks meanwhile: version
// blocks answered beside it do not restart its wait, and a read queued
// behind one that waited waits no longer from its own arrival.
TEST_F(FeederPeerTest, ABlockReadWaitsForRoomAtMostTheBoundFromItsArrival)
{
    LargeMemory large(world_->link);
    Bytes version(32, 0);
    version[12] = 1;
    version = Cat(Cat(version, LE(2, 2)), B("{}"));
    struct Case {
        const char *what;
        std::vector<uint32_t> readsAtMs;  // after the first
        uint32_t versionEveryMs;          // 0: none
    };
    const Case cases[] = {
        {"a version block every 20 s beside it", {0}, 20000},
        {"a second read queued behind it", {0, 0}, 0},
        {"a second read sent 10 s after it", {0, 10000}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The room stays taken for minutes: its peer reads at 64 kB/s.
        Peer &reader = pair(KVRequest(1, 0, 0x1000, kBig));
        ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
        Peer &waiter = pair(Bytes());
        const uint32_t start = TestClock::now();
        std::vector<uint32_t> answers;
        size_t sent = 0;
        uint32_t lastVersion = 0;
        size_t versions = 0;
        while (TestClock::now() - start < 90000 && answers.size() < k.readsAtMs.size()) {
            const uint32_t at = TestClock::now() - start;
            while (sent < k.readsAtMs.size() && k.readsAtMs[sent] <= at)
                waiter.send(KVRequest(1, 0, 0x1001, kBig)), ++sent;
            if (k.versionEveryMs && (!versions || at - lastVersion >= k.versionEveryMs)) {
                waiter.send(version);
                lastVersion = at;
                ++versions;
            }
            Step(50);
            const uint64_t allowed = 64000ull * (TestClock::now() - start) / 1000;
            if (allowed > reader.got.size())
                reader.take(allowed - reader.got.size());
            ASSERT_FALSE(reader.ended);
            waiter.takeAll();
            size_t blocks = 0;
            for (uint32_t n : waiter.replyLengths())
                blocks += n != 5;
            while (answers.size() < blocks)
                answers.push_back(TestClock::now() - start);
        }
        ASSERT_EQ(answers.size(), k.readsAtMs.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_GE(answers[i], k.readsAtMs[i] + kFeederRoomWaitMs) << i;
            EXPECT_LE(answers[i], k.readsAtMs[i] + kFeederRoomWaitMs + 200) << i;
        }
        // Every version block was answered meanwhile (a 5-byte reply).
        size_t versionReplies = 0;
        for (uint32_t n : waiter.replyLengths()) {
            EXPECT_TRUE(n == 0 || n == 5) << n;
            versionReplies += n == 5;
        }
        EXPECT_EQ(versionReplies, versions);
        if (k.versionEveryMs) {
            EXPECT_GE(versions, 2u);
        }
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }, 60000));
    }
}

// A peer that asks two large reads at once and reads at a steady pace above
// the floor gets both, while another keeps asking for room meanwhile: the
// second read's wait for room counts from when it could first ask, not
// from its arrival behind its own first reply.
TEST_F(FeederPeerTest, APipelinedSteadyReaderGetsBothReplies)
{
    LargeMemory large(world_->link);
    Peer &p = pair(Cat(KVRequest(1, 0, 0x1000, kBig), KVRequest(1, 0, 0x1001, kBig)));
    ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
    const uint32_t start = TestClock::now();
    Peer *other = nullptr;
    while (TestClock::now() - start < 400000 && p.replyLengths().size() < 2 && !p.ended) {
        // Another peer asks 16 MiB whenever it has its answer (and reads
        // all it gets).
        if (!other || other->replied() || other->ended) {
            other = &pair(KVRequest(1, 0, 0x1002, kBig));
        }
        Step(50);
        const uint64_t allowed = 100000ull * (TestClock::now() - start) / 1000;
        if (allowed > p.got.size())
            p.take(allowed - p.got.size());
        other->takeAll();
    }
    ASSERT_FALSE(p.ended);
    EXPECT_EQ(p.replyLengths(), (std::vector<uint32_t>{uint32_t(kBig), uint32_t(kBig)}))
        << "at " << TestClock::now() - start << " ms";
}

// Failed reads (beyond the bound) of a peer that reads nothing fill the
// room it holds of its own and then wait for it to read: they take nothing
// from the reply pool, which others have filled.
TEST_F(FeederPeerTest, FailedReadsOfAPeerThatReadsNothingTakeNoPoolRoom)
{
    LargeMemory large(world_->link);
    pair(KVRequest(1, 0, 0x1000, kBig));
    ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
    pair(KVRequest(1, 0, 0x1000, 12u << 20));
    ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig + (8u << 20); }));
    StepUntil([] { return false; }, 1000);  // both replies built
    const uint64_t before = FeederReplyBudget().held();
    Peer &c = pair(Bytes());
    // More failed replies than the sockets between them hold, and than the
    // connection's own room.
    const size_t total = 60000;
    const Bytes one = KVRequest(1, 0, 0x1000, kBig + 1);
    Bytes all;
    for (size_t i = 0; i < total; ++i)
        all.insert(all.end(), one.begin(), one.end());
    size_t sent = 0;
    auto sendMore = [&] {
        if (sent == all.size())
            return;
        const ssize_t n = ::send(c.fd(), all.data() + sent, all.size() - sent,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += size_t(n);
    };
    uint64_t most = 0;
    for (size_t i = 0; i < 2 * total; ++i) {
        sendMore();
        Step(0);
        most = std::max(most, FeederReplyBudget().held());
    }
    EXPECT_LE(most, before) << "a pool of " << FeederReplyBudget().limit();
    EXPECT_FALSE(c.ended);
    // Once it reads, it gets every answer: a failed read each.
    EXPECT_TRUE(StepUntil(
        [&] {
            sendMore();
            c.takeAll();
            return c.got.size() >= 4 * total || c.ended;
        },
        uint32_t(4 * total), 0));
    EXPECT_EQ(c.got.size(), 4 * total);
    EXPECT_EQ(std::count(c.got.begin(), c.got.end(), 0), std::ptrdiff_t(c.got.size()));
}

// A KV listener of its own whose accept first runs the test's hook: what
// comes between the choice of the connection to end and the accept.
class HookedListener : public KVFeederConnectionSocketListener {
public:
    using KVFeederConnectionSocketListener::KVFeederConnectionSocketListener;
    int acceptPeer() override
    {
        ++accepts;
        if (beforeAccept)
            beforeAccept();
        if (failures > 0) {
            --failures;
            errno = failWith;
            return -1;
        }
        return KVFeederConnectionSocketListener::acceptPeer();
    }
    std::function<void()> beforeAccept;
    // The next failures accepts fail with failWith.
    int failures = 0;
    int failWith = 0;
    int accepts = 0;
};

// A listening socket of its own with a HookedListener on it, gone with the
// test, also when it stops early.
struct HookedFeeder {
    HookedFeeder()
    {
        const char *error = nullptr;
        EXPECT_TRUE(FeederConnectionSocketListener::openListeningSocket(&socket, &port, &error,
                                                                        true));
        listener = new HookedListener(socket, port);
        IdleNotifier::instance()->addSocketListener(listener);
    }
    ~HookedFeeder()
    {
        IdleNotifier::instance()->removeSocketListener(listener);
        PlatCloseSocket(socket);
        delete listener;
    }
    int socket = -1;
    uint16_t port = 0;
    HookedListener *listener = nullptr;
};

// An accept that fails for want of descriptors (the waiting peer keeps the
// listening socket readable) is said once and not tried again on every turn
// of the loop; a failure of one peer's (it left, its network failed) is not
// said at all, and the next accept is tried at once. Once an accept works,
// the failures not said are counted in one line, and the peer that waited
// is served. Before, a network error was taken for a shortage: said, and
// the listener paused; and a refusal on this side (EPERM) for one peer's,
// tried again at once on every turn.
TEST_F(FeederPeerTest, AnAcceptThatFailsIsSaidOnceAndNotRetriedAtOnce)
{
    struct Case {
        const char *what;
        int failWith;
        uint32_t failures;
        const char *said;  // null: nothing
    };
    const Case cases[] = {
        {"out of descriptors", EMFILE, 50, "Failed to accept feeder connection"},
        {"the peer gave up", ECONNABORTED, 3, nullptr},
        {"one peer's network error", ENETUNREACH, 3, nullptr},
        {"a listening socket gone wrong", EINVAL, 50, "Failed to accept feeder connection"},
        // A seccomp filter's or a security module's refusal, on this side:
        // the next accept fails the same way.
        {"refused on this side (EPERM)", EPERM, 50, "Failed to accept feeder connection"},
        {"refused on this side (EACCES)", EACCES, 50, "Failed to accept feeder connection"},
    };
    const Bytes ask = KVRequest(1, 0, 0x1000, 4);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        HookedFeeder feeder;
        FeederMessages messages;
        feeder.listener->failWith = k.failWith;
        feeder.listener->failures = int(k.failures);
        peers_.push_back(std::make_unique<Peer>(feeder.port));
        Peer &p = *peers_.back();
        ASSERT_TRUE(p.connected);
        p.send(ask);
        // Turns of the loop in which no time passes: one accept is tried.
        for (int i = 0; i < 100; ++i)
            Step(0);
        if (k.said) {
            EXPECT_EQ(feeder.listener->accepts, 1);
        } else {
            // Tried again at once, and the peer served in those turns.
            EXPECT_EQ(feeder.listener->accepts, int(k.failures) + 1);
            p.takeAll();
            EXPECT_TRUE(p.replied());
        }
        EXPECT_TRUE(StepUntil(
            [&] {
                p.takeAll();
                return p.replied() || p.ended;
            },
            uint32_t(k.failures + 2) * kFeederAcceptPauseMs, 100));
        EXPECT_EQ(p.got, Cat(LE(4, 4), Mem(0x1000, 4)));
        const std::string &said = FeederMessages::texts();
        if (!k.said) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
            EXPECT_NE(said.find(k.said), std::string::npos) << said;
            EXPECT_NE(said.find(std::to_string(k.failures - 1) + " more times"),
                      std::string::npos)
                << said;
        }
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }, 60000));
    }
}

// With every place taken, a newcomer ends the connection idle longest (of
// equals, the one accepted first); a request that comes to that one between
// the choice and the accept saves it, and the next one ends instead, or,
// when none other may end, the newcomer is closed again. Never more than
// kFeederMaxConnections are open.
TEST_F(FeederPeerTest, TheOneIdleLongestEndsForANewcomer)
{
    HookedFeeder feeder;
    HookedListener *hooked = feeder.listener;
    const uint16_t port = feeder.port;
    struct Case {
        const char *what;
        int stale;        // the one not used again (the others are); -1: none
        bool othersMay;   // the others used long enough ago to end
        int askedAtAccept;  // the one whose request comes at the accept; -1: none
        int ends;         // the one that ends; -1: the newcomer
    };
    const Case cases[] = {
        {"the one idle longest", 3, true, -1, 3},
        {"of equals, the one accepted first", -1, true, -1, 0},
        {"the chosen one asks at the accept: the next ends", -1, true, 0, 1},
        {"the chosen one asks at the accept, none other may end", 3, false, 3, -1},
    };
    const Bytes ask = KVRequest(1, 0, 0x1000, 4);
    const Bytes answer = Cat(LE(4, 4), Mem(0x1000, 4));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<Peer *> all;
        for (uint32_t i = 0; i < kFeederMaxConnections; ++i)
            all.push_back(&connect(world_->kvPort, ask));
        // All but the stale one have n replies (in turns of the loop in
        // which no time passes).
        auto answered = [&](size_t n) {
            return StepUntil(
                [&] {
                    bool in = true;
                    for (size_t i = 0; i < all.size(); ++i) {
                        all[i]->takeAll();
                        in = in && (int(i) == k.stale || all[i]->replyLengths().size() >= n);
                    }
                    return in;
                },
                1000, 0);
        };
        ASSERT_TRUE(answered(1));
        Step(kFeederKeptMs);
        if (k.stale >= 0) {
            for (size_t i = 0; i < all.size(); ++i)
                if (int(i) != k.stale)
                    all[i]->send(ask);
            ASSERT_TRUE(answered(2));
            if (k.othersMay)
                Step(kFeederKeptMs);
        }
        hooked->beforeAccept = [&] {
            if (k.askedAtAccept < 0)
                return;
            FeederSocketListener *chosen = FeederSocketListener::idleLongest();
            ASSERT_TRUE(chosen);
            peers_[k.askedAtAccept]->send(ask);
            // Until the request is in the chosen one's socket.
            pollfd p{chosen->getSocket(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
        };
        FeederMessages messages;
        Peer &newcomer = askAsNewcomer(port, ask, 50);
        hooked->beforeAccept = nullptr;
        // The end is said, naming the peer that lost its place and the
        // bound of the places.
        EXPECT_EQ(FeederMessages::texts(),
                  k.ends < 0 ? "the connection to a new peer of the feeders was closed: all 256 "
                               "places were taken, and none could end for it\n"
                             : "the connection to the KV feeder's peer was closed: all 256 "
                               "places of the feeders were taken, and its place, idle longest, "
                               "went to a new peer\n");
        if (k.askedAtAccept >= 0) {
            Peer &asked = *peers_[k.askedAtAccept];
            EXPECT_TRUE(StepUntil([&] {
                asked.takeAll();
                return asked.replyLengths().size() == 2;
            }));
        }
        for (uint32_t i = 0; i < kFeederMaxConnections; ++i) {
            Peer &p = *peers_[i];
            p.takeAll();
            EXPECT_EQ(p.ended, int(i) == k.ends) << i;
            if (int(i) == k.askedAtAccept) {
                EXPECT_EQ(p.got, Cat(answer, answer)) << i;
            }
        }
        if (k.ends < 0) {
            EXPECT_TRUE(newcomer.ended);
            EXPECT_TRUE(newcomer.got.empty());
        } else {
            EXPECT_EQ(newcomer.got, answer);
        }
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }, 60000));
    }
}

// The lookup of a gone peer as kernels answer it. One that cannot tell is
// asked once and then no more (every answer "not known" then), one short of
// descriptors again, and a socket the lookup does not apply to (AF_UNIX)
// does not latch it off. A peer's socket that is not found is not known,
// never gone: a kernel that finds this end (it can tell) misses a peer's
// socket bound to a device; once it has found a socket, one lookup answers
// each question. Before, such a peer was taken for one that closed, and
// every question asked of both ends.
int g_peerAnswer = 0;
int g_ownAnswer = 0;
uint32_t g_peerInode = 0;
uint16_t g_feederPort = 0;  // network order: the port of the peer's end here
int g_lookups = 0;
int FakeLookup(uint32_t, uint16_t self_port, uint32_t, uint16_t, uint32_t *inode)
{
    ++g_lookups;
    const bool peers = self_port == g_feederPort;
    *inode = peers ? g_peerInode : 7;
    return peers ? g_peerAnswer : g_ownAnswer;
}

TEST_F(FeederPeerTest, AKernelThatCannotTellIsAskedOnce)
{
    struct Restore {
        ~Restore() { PlatSetTcpLookup(nullptr); }
    } restore;
    struct Case {
        const char *what;
        int peerAnswer;  // of the lookup of the peer's end
        uint32_t peerInode;
        int ownAnswer;  // of this end's
        int held;       // what PlatLoopbackPeerHeld says
        int lookups;    // after three questions
    };
    const Case cases[] = {
        {"cannot tell", -1, 0, -1, -1, 1},
        {"finds neither end", 0, 0, 0, -1, 2},
        {"short of descriptors", -2, 0, -2, -1, 3},
        {"finds the peer's end held", 1, 7, 1, 1, 3},
        {"finds the peer's end, no longer held", 1, 0, 1, 0, 3},
        {"finds this end, not the peer's (bound to a device)", 0, 0, 1, -1, 4},
    };
    Peer &tcp = connect(world_->kvPort, Bytes());
    g_feederPort = htons(static_cast<uint16_t>(world_->kvPort));
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        PlatSetTcpLookup(FakeLookup);
        g_peerAnswer = k.peerAnswer;
        g_peerInode = k.peerInode;
        g_ownAnswer = k.ownAnswer;
        g_lookups = 0;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(PlatLoopbackPeerHeld(ends[0]), -1);
        EXPECT_EQ(g_lookups, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(PlatLoopbackPeerHeld(tcp.fd()), k.held);
        EXPECT_EQ(g_lookups, k.lookups);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

// The kernel is asked through one netlink socket kept for the process, and
// an answer cut short (longer than the receive took) is "not known" for
// that question only: the next one is answered. Before, every question
// opened a socket of its own, and an answer cut short turned the lookup off
// for the rest of the run.
int g_cutNext = 0;
std::set<ino_t> g_diagSockets;
int64_t CutShortReceive(int socket, msghdr *message, int flags)
{
    struct stat file {};
    if (::fstat(socket, &file) == 0)
        g_diagSockets.insert(file.st_ino);
    if (g_cutNext > 0) {
        --g_cutNext;
        // The header and part of the socket's record.
        message->msg_iov[0].iov_len = 40;
    }
    return ::recvmsg(socket, message, flags);
}

TEST_F(FeederPeerTest, AnAnswerCutShortLeavesTheLookupOn)
{
    struct Restore {
        ~Restore()
        {
            PlatSetDiagReceive(nullptr);
            PlatSetTcpLookup(nullptr);
        }
    } restore;
    Peer &tcp = connect(world_->kvPort, Bytes());
    PlatSetTcpLookup(nullptr);
    PlatSetDiagReceive(CutShortReceive);
    g_diagSockets.clear();
    // The first question before the kernel has found a socket, the next
    // ones after.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        g_cutNext = 1;
        EXPECT_EQ(PlatLoopbackPeerHeld(tcp.fd()), -1);
        EXPECT_EQ(g_cutNext, 0);
        EXPECT_EQ(PlatLoopbackPeerHeld(tcp.fd()), 1);
    }
    EXPECT_EQ(g_diagSockets.size(), 1u);
}

// Each request asks the kernel at most once whether its peer has gone, here
// of peers that shut down their sending side behind it: before, a
// system-dump block read asked twice.
TEST_F(FeederPeerTest, EachRequestAsksOnceWhetherItsPeerHasGone)
{
    LargeMemory large(world_->link);
    struct Restore {
        ~Restore() { PlatSetTcpLookup(nullptr); }
    } restore;
    const struct {
        const char *what;
        bool kv;
        Bytes request;
        uint32_t reply;
    } cases[] = {
        {"KV, 4 bytes", true, KVRequest(1, 0, 0x1000, 4), 4},
        {"KV, 64 KiB", true, KVRequest(1, 0, 0x1000, 64u << 10), 64u << 10},
        {"system dump, 4 bytes", false, Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)"), 4},
        {"system dump, 64 KiB", false,
         Dump("ReqReadBlock", "(0x1000, 0x10000, 0x0, 0x0, v, 1)"), 64u << 10},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        PlatSetTcpLookup(FakeLookup);
        g_feederPort = htons(static_cast<uint16_t>(k.kv ? world_->kvPort : world_->dumpPort));
        g_peerAnswer = 1;
        g_peerInode = 7;
        peers_.push_back(std::make_unique<Peer>(k.kv ? world_->kvPort : world_->dumpPort));
        Peer &p = *peers_.back();
        ASSERT_TRUE(p.connected);
        p.send(k.request);
        p.shutdownSend();
        // Accepted, the request queued and the end of its input read (which
        // asks), before the reader serves it.
        for (int i = 0; i < 20; ++i)
            Turn(false);
        g_lookups = 0;
        EXPECT_TRUE(StepUntil(
            [&] {
                p.takeAll();
                return p.ended;
            },
            1000, 0));
        EXPECT_TRUE(p.got == Cat(LE(k.reply, 4), Mem(0x1000, k.reply))) << p.got.size();
        EXPECT_EQ(g_lookups, 1);
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }));
    }
}

// A connection to port whose socket is bound to the loopback device, as a
// peer's in a VRF is to its device; -1 with errno when it cannot be made.
// The connect waits at most a second, as LoopbackConnect's.
int DeviceBoundConnect(uint32_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const char device[] = "lo";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = false;
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device) == 0) {
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::poll(&p, 1, 1000) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                        error == 0;
            if (!connected)
                errno = error ? error : ETIMEDOUT;
        }
    }
    if (!connected) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A peer whose socket is bound to a device is served as a live one: the
// kernel's exact lookup names no device and does not find its socket, so
// whether it closed is not known. Before, the lookup found this end and not
// the peer's, took the peer for one that closed, and ended the connection
// without a reply: one that asked more than its connection's own room, or
// that shut down its sending side.
TEST_F(FeederPeerTest, APeerBoundToADeviceIsServed)
{
    LargeMemory large(world_->link);
    const uint32_t part = 64u << 10;
    const Bytes dumpPart = Dump("ReqReadBlock", "(0x1000, 0x10000, 0x0, 0x0, v, 1)");
    const Bytes dumpSmall = Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)");
    const struct {
        const char *what;
        bool kv;
        Bytes request;
        bool shutsDown;  // its sending side, behind the request
        uint32_t reply;
    } cases[] = {
        {"KV, asks 64 KiB", true, KVRequest(1, 0, 0x1000, part), false, part},
        {"KV, asks 4 bytes and shuts down", true, KVRequest(1, 0, 0x1000, 4), true, 4},
        {"system dump, asks 64 KiB", false, dumpPart, false, part},
        {"system dump, asks 4 bytes and shuts down", false, dumpSmall, true, 4},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const int fd = DeviceBoundConnect(k.kv ? world_->kvPort : world_->dumpPort);
        if (fd < 0 && (errno == EPERM || errno == EACCES || errno == ENODEV))
            GTEST_SKIP() << "no socket bound to a device here: " << std::strerror(errno);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        peers_.push_back(std::make_unique<Peer>(Peer::Adopted(), fd));
        Peer &p = *peers_.back();
        p.send(k.request);
        if (k.shutsDown)
            p.shutdownSend();
        EXPECT_TRUE(StepUntil([&] {
            p.takeAll();
            return p.replied() || p.ended;
        }));
        EXPECT_TRUE(p.got == Cat(LE(k.reply, 4), Mem(0x1000, k.reply))) << p.got.size();
        // Then the end, to one that shut down; none to the other.
        StepUntil(
            [&] {
                p.takeAll();
                return p.ended;
            },
            1000);
        EXPECT_EQ(p.ended, k.shutsDown);
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }));
    }
}

// With every place taken by connections idle long enough to end, a
// newcomer ends the one idle longest, but not while a request of it is
// arriving: bytes of it came within the last second, and the rest follows
// in a later segment. Its idle time still runs from its last answer: left
// unfinished for longer, the bytes do not keep it. Before, the connection
// ended with the first bytes of its request, and the rest was lost.
TEST_F(FeederPeerTest, ARequestArrivingInSegmentsIsNotLostToANewcomer)
{
    const Bytes kvAsk = KVRequest(1, 0, 0x1000, 4);
    const Bytes dumpAsk = Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)");
    const Bytes answer = Cat(LE(4, 4), Mem(0x1000, 4));
    const struct {
        const char *what;
        bool kv;
        size_t cut;       // bytes of the request in its first segment
        uint32_t agoMs;   // when they came, before the newcomer
        bool keeps;       // the connection: else it ends for the newcomer
    } cases[] = {
        {"KV, half of it 100 ms before", true, 16, 100, true},
        {"system dump, its name 800 ms before", false, 12, 800, true},
        {"KV, half of it 1.5 s before", true, 16, 1500, false},
        {"system dump, its name 1.5 s before", false, 12, 1500, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const uint32_t port = k.kv ? world_->kvPort : world_->dumpPort;
        const Bytes &ask = k.kv ? kvAsk : dumpAsk;
        std::vector<Peer *> all;
        for (uint32_t i = 0; i < kFeederMaxConnections; ++i)
            all.push_back(&connect(port, ask));
        ASSERT_TRUE(StepUntil(
            [&] {
                bool in = true;
                for (Peer *p : all) {
                    p->takeAll();
                    in = in && p->replied();
                }
                return in;
            },
            1000, 0));
        Step(kFeederKeptMs);
        Peer &first = *all[0];
        first.send(Bytes(ask.begin(), ask.begin() + k.cut));
        Step(0);
        Step(k.agoMs);
        Peer &newcomer = askAsNewcomer(port, ask, 0);
        EXPECT_EQ(newcomer.got, answer);
        first.send(Bytes(ask.begin() + k.cut, ask.end()));
        StepUntil(
            [&] {
                first.takeAll();
                return first.replyLengths().size() == 2 || first.ended;
            },
            1000, 0);
        for (size_t i = 0; i < all.size(); ++i)
            all[i]->takeAll();
        if (k.keeps) {
            EXPECT_FALSE(first.ended);
            EXPECT_EQ(first.got, Cat(answer, answer));
            EXPECT_TRUE(all[1]->ended);
        } else {
            EXPECT_TRUE(first.ended);
            EXPECT_EQ(first.got, answer);
            EXPECT_FALSE(all[1]->ended);
        }
        for (size_t i = 2; i < all.size(); ++i)
            EXPECT_FALSE(all[i]->ended) << i;
        peers_.clear();
        ASSERT_TRUE(StepUntil([] { return FeederSocketListener::connections() == 0; }, 60000));
    }
}

}  // namespace feeder_peers_test
