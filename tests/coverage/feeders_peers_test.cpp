// Feeder peers on a clock of the test's own (the event loop's tick source
// replaced): peers that read their replies at a steady pace keep them while
// others wait for the room they hold, however slowly the loop serves its
// sockets, and peers that read nothing or a byte a second give it up; reads
// that wait for room are answered in bounded time; a peer that uses its
// connection keeps it while others trickle bytes or come new; half-closed
// peers get their end whoever sends their last bytes; and the requests of
// peers that have gone are not worked on.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include <poll.h>

#include "coverage/feeders_budget.h"
#include "coverage/feeders_fixture.h"
#include "coverage/feeders_wire.h"

namespace feeder_peers_test {

using namespace feeder_fixture;

constexpr uint64_t kBig = kFeederMaxBlock;

// The loop's tick while it lives: the real tick when made, then only what
// advance adds.
class TestClock {
public:
    TestClock() : saved_(ut_tick_source)
    {
        now_ = saved_();
        ut_tick_source = Read;
    }
    ~TestClock() { ut_tick_source = saved_; }
    static void advance(uint32_t ms) { now_ += ms; }
    static uint32_t now() { return now_; }

private:
    static uint32_t Read() { return now_; }
    static inline uint32_t now_ = 0;
    ut_tick_fn saved_;
};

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
    for (uint32_t t = 0; !done() && t < limit_ms; t += step_ms)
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

// A local peer the test drives by hand: it connects at once (the listening
// socket's backlog holds it until the feeder accepts) and reads only what
// the test lets it take.
class Peer {
public:
    explicit Peer(uint32_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Peer() { close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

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
    // Waits up to ms of real time for bytes (or the end) to come: the
    // kernel's own timers run on the real clock, not on the test's.
    void await(int ms)
    {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, ms);
    }
    // Takes what has come, or waits a little for more.
    void takeOrAwait()
    {
        const size_t before = got.size();
        takeAll();
        if (got.size() == before && !ended)
            await(2);
    }
    // A whole reply of a feeder (u32 n, n bytes) has come.
    bool replied() const
    {
        return got.size() >= 4 && got.size() >= 4 + FeederGetLE(got.data(), 4);
    }

    Bytes got;
    bool connected = false;
    bool ended = false;

private:
    int fd_ = -1;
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
    // n peers of the KV feeder that ask for kBig bytes each and read nothing:
    // the first reply is built, and the others wait in the reply pool's line.
    void fillWithWaiters(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            connect(world_->kvPort, KVRequest(1, 0, 0x1000, kBig));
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
        Peer &reader = connect(world_->kvPort, KVRequest(1, 0, 0x1000, kBig));
        // Its reply is built, and holds room, before anyone waits.
        ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
        struct Waiter {
            Peer *peer;
            uint32_t since;
            uint32_t waited;
        };
        std::vector<Waiter> waiters;
        auto wait = [&] {
            waiters.push_back({&connect(world_->kvPort, KVRequest(1, 0, 0x1001, kBig)),
                               TestClock::now(), 0});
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
            if (allowed > reader.got.size()) {
                const size_t before = reader.got.size();
                reader.take(allowed - before);
                if (reader.got.size() == before)
                    reader.await(1);
            }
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
                EXPECT_LE(w.waited, kFeederRoomWaitMs + 1000);
                EXPECT_TRUE(w.peer->got == LE(0, 4) || w.peer->got == theirs)
                    << w.peer->got.size() << " bytes";
            }
        } else {
            EXPECT_GT(ended, 0u);
            EXPECT_LE(ended, 20000u);
            Peer &waiter = *waiters.back().peer;
            // However slowly this loop hands it over.
            EXPECT_TRUE(StepUntil(
                [&] {
                    waiter.takeOrAwait();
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
// loop's sockets, sends the last bytes (the loop serves no sockets here).
TEST_F(FeederPeerTest, AHalfClosedPeerGetsItsEndWhoeverSendsItsLastBytes)
{
    LargeMemory large(world_->link);
    const uint64_t part = 8u << 20;
    connect(world_->kvPort, KVRequest(1, 0, 0x1000, kBig));
    ASSERT_TRUE(StepUntil([] { return FeederReplyBudget().held() > kBig / 2; }));
    Peer &half = connect(world_->kvPort, KVRequest(1, 0, 0x1003, part));
    half.shutdownSend();
    ASSERT_TRUE(StepUntil([&] { return FeederReplyBudget().held() > kBig + part / 2; }));
    connect(world_->kvPort, KVRequest(1, 0, 0x1001, kBig));
    ASSERT_TRUE(TurnUntil([] { return FeederReplyBudget().line().size() == 1; }));
    EXPECT_TRUE(StepUntil(
        [&] {
            half.takeOrAwait();
            return half.ended;
        },
        5000, 50, false));
    EXPECT_TRUE(half.got == Cat(LE(part, 4), Mem(0x1003, part))) << half.got.size() << " bytes";
}

// Beside peers that hold every place but one while they wait for room, pairs
// of newcomers (one for each feeder, accepted in the same turn) each get
// their reply: the one accepted first is not taken for idle before its
// request has been read and answered.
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
        EXPECT_TRUE(StepUntil(
            [&] {
                kv.takeAll();
                dump.takeAll();
                return (kv.replied() || kv.ended) && (dump.replied() || dump.ended);
            },
            5000))
            << round;
        EXPECT_EQ(kv.got, expect) << round;
        EXPECT_EQ(dump.got, expect) << round;
    }
}

// A peer that reads 4 bytes every second keeps its connection while all
// other places are held by peers that trickle a byte of a request every
// 200 ms, and a new one of them comes every 500 ms: the trickled bytes make
// no request, so those peers have been idle since they came.
TEST_F(FeederPeerTest, APeerThatUsesItsConnectionKeepsIt)
{
    Peer &reader = connect(world_->kvPort, Bytes());
    std::deque<std::unique_ptr<Peer>> tricklers;
    auto trickle = [&] {
        tricklers.push_back(std::make_unique<Peer>(world_->dumpPort));
        tricklers.back()->send(B("ReqReadBlock (0x"));
    };
    for (uint32_t i = 1; i < kFeederMaxConnections; ++i) {
        trickle();
        ASSERT_TRUE(TurnUntil([&] { return FeederSocketListener::connections() == i + 1; }));
    }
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
            fresh.takeOrAwait();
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

}  // namespace feeder_peers_test
