// The feeder sockets through real loopback connections: the KV feeder's
// block reads and version block, the system-dump reader's requests, the
// published ports, and both input paths under mutated request streams.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <random>

#include <sys/resource.h>

#include "coverage/feeders_budget.h"
#include "coverage/feeders_fixture.h"
#include "coverage/feeders_wire.h"

using namespace feeder_fixture;

// A run that the reader ends on request leaves the process-wide records of
// the run behind; the leak check is for the tests that return.
bool leak_check_off = false;
extern "C" int __lsan_is_turned_off()
{
    return leak_check_off;
}

namespace {

Bytes VersionBlock(const std::string &json)
{
    Bytes r(32, 0);
    r[12] = 0xAB;  // not looked at
    r = Cat(r, LE(json.size() + 1, 2));
    r = Cat(r, B(json));
    r.push_back(0);
    return r;
}

const Bytes kVersionReply = {0x05, 0, 0, 0, 0x7B, 0x20, 0x20, 0x7D, 0x00};

class FeederTest : public testing::Test {
protected:
    void SetUp() override
    {
        world_ = &FeederWorld::get();
        world_->link.reads.clear();
        world_->link.regs.clear();
        world_->link.failMultiple = false;
        world_->link.multipleCalls = 0;
        world_->link.mapAvailable = false;
        world_->link.mapRegions.clear();
        world_->link.mapPhysical.clear();
        SystemDumpMemoryMap().clear();
        ASSERT_NE(world_->kvPort, 0u);
        ASSERT_NE(world_->dumpPort, 0u);
    }
    FeederWorld *world_ = nullptr;
};

TEST_F(FeederTest, RemoteEntityCarriesThePortsAndRebuildsPublishTheSame)
{
    uint32_t kv = 0, dump = 0;
    bool caps = false, thread = true;
    TCS_ENTITY again;
    TcsEntityInit(&again, TcsIdMake64(2, TCS_ENTITY_TYPE_REMOTE, 0, false), TCS_ID_INVALID, false,
                  false);
    EXPECT_NE(StartKVFeeder(&again, nullptr), nullptr);
    EXPECT_NE(StartSystemDumpReader(&again, nullptr, false), nullptr);
    EXPECT_TRUE(TcsEntityFindU32(&again, "RMT_KVFeederPort", &kv, 0, 0));
    EXPECT_TRUE(TcsEntityFindU32(&again, "RMT_SystemDumpReaderPort", &dump, 0, 0));
    EXPECT_TRUE(TcsEntityFindBool(&again, "RMT_SupportsSnapshotCaps", &caps, false, false));
    EXPECT_TRUE(TcsEntityFindBool(&again, "RMT_RequiresThreadRead", &thread, true, true));
    EXPECT_EQ(kv, world_->kvPort);
    EXPECT_EQ(dump, world_->dumpPort);
    EXPECT_NE(kv, dump);
    EXPECT_TRUE(caps);
    EXPECT_FALSE(thread);
    TcsEntityDestroy(&again);
}

TEST_F(FeederTest, KVBlockReads)
{
    Client c(world_->kvPort);
    ASSERT_TRUE(c.connected());
    // 16 bytes the link holds, through address space 7 / uniquifier -3.
    c.send(KVRequest(7, -3, 0x1010, 16));
    Bytes expect = Cat(LE(16, 4), Mem(0x1010, 16));
    EXPECT_EQ(c.await(expect.size()), expect);
    ASSERT_EQ(world_->link.reads.size(), 1u);
    const FakeLink::Read &r = world_->link.reads[0];
    EXPECT_EQ(TcsIdGetNumber(r.id), 7u);
    EXPECT_EQ(r.id.type, 8);
    EXPECT_EQ(r.id.getUniquifier(), -3);
    EXPECT_EQ(r.space, 64u);
    EXPECT_EQ(r.count, 16u);
    EXPECT_LE(r.size, 1);

    // A failed read, a count of 0, a count of 2^32 + 8 (its low 32 bits),
    // 16 MiB (asked of the link, which fails it), and counts beyond 16 MiB
    // (failed at once, not asked).
    c.got.clear();
    world_->link.reads.clear();
    c.send(Cat(Cat(Cat(KVRequest(1, 0, 0x9000, 4), KVRequest(1, 0, 0x1000, 0)),
                   Cat(KVRequest(1, 0, 0x1000, (1ull << 32) + 8), KVRequest(1, 0, 0x1000, 1u << 24))),
               Cat(KVRequest(1, 0, 0x1000, (1u << 24) + 1), KVRequest(1, 0, 0x1000, 0xFFFFFFFE))));
    expect = Cat(Cat(LE(0, 4), LE(0, 4)), Cat(LE(8, 4), Mem(0x1000, 8)));
    expect = Cat(expect, Cat(Cat(LE(0, 4), LE(0, 4)), LE(0, 4)));
    EXPECT_EQ(c.await(expect.size()), expect);
    ASSERT_EQ(world_->link.reads.size(), 4u);
    EXPECT_EQ(world_->link.reads[2].count, 8u);
    EXPECT_EQ(world_->link.reads[3].count, 1u << 24);

    // A request split over several sends is queued once complete.
    c.got.clear();
    world_->link.reads.clear();
    Bytes req = KVRequest(1, 0, 0x1100, 3);
    c.send(Bytes(req.begin(), req.begin() + 5));
    c.settle(5);
    EXPECT_TRUE(world_->link.reads.empty());
    c.send(Bytes(req.begin() + 5, req.begin() + 31));
    c.settle(5);
    EXPECT_TRUE(world_->link.reads.empty());
    c.send(Bytes(req.begin() + 31, req.end()));
    expect = Cat(LE(3, 4), Mem(0x1100, 3));
    EXPECT_EQ(c.await(expect.size()), expect);
}

TEST_F(FeederTest, KVVersionBlockIsAnsweredAheadOfWaitingReads)
{
    Client c(world_->kvPort);
    FeederMessages messages;
    // Two reads and a version block in one send; one request per timer pass.
    c.send(Cat(Cat(KVRequest(1, 0, 0x1000, 2), KVRequest(1, 0, 0x1004, 2)),
               VersionBlock("{\"version\": 3}")));
    Bytes got = c.await(kVersionReply.size(), false);
    EXPECT_EQ(got, kVersionReply);
    EXPECT_TRUE(world_->link.reads.empty());
    IdleNotifier::instance()->notifyTimers(false);
    EXPECT_EQ(world_->link.reads.size(), 1u);
    Bytes expect = Cat(kVersionReply, Cat(Cat(LE(2, 4), Mem(0x1000, 2)), Cat(LE(2, 4), Mem(0x1004, 2))));
    EXPECT_EQ(c.await(expect.size()), expect);
    EXPECT_TRUE(FeederMessages::texts().empty()) << FeederMessages::texts();

    // Invalid JSON warns and is still answered; a version block whose text
    // has not fully arrived waits.
    c.got.clear();
    Bytes bad = VersionBlock("{oops");
    c.send(Bytes(bad.begin(), bad.begin() + 33));
    EXPECT_TRUE(c.settle(5).empty());
    c.send(Bytes(bad.begin() + 33, bad.end() - 2));
    EXPECT_TRUE(c.settle(5).empty());
    c.send(Bytes(bad.end() - 2, bad.end()));
    EXPECT_EQ(c.await(kVersionReply.size()), kVersionReply);
    EXPECT_NE(FeederMessages::texts().find("Failed to parse kovalit version information:"),
              std::string::npos);
    EXPECT_NE(FeederMessages::texts().find("{oops"), std::string::npos);
}

TEST_F(FeederTest, KVConnectionsAreIndependentAndAResetOneDropsItsQueue)
{
    // Connections of earlier tests end first.
    for (int i = 0; i < 20; ++i)
        Turn();
    int32_t before = IdleNotifier::instance()->clientCount();
    {
        Client a(world_->kvPort);
        Client b(world_->kvPort);
        a.send(KVRequest(1, 0, 0x1000, 4));
        b.send(KVRequest(1, 0, 0x1200, 2));
        Bytes ea = Cat(LE(4, 4), Mem(0x1000, 4));
        Bytes eb = Cat(LE(2, 4), Mem(0x1200, 2));
        EXPECT_EQ(a.await(ea.size()), ea);
        EXPECT_EQ(b.await(eb.size()), eb);

        // Queued but never served: the peer goes away first.
        world_->link.reads.clear();
        a.send(Cat(KVRequest(1, 0, 0x1000, 4), KVRequest(1, 0, 0x1000, 4)));
        for (int i = 0; i < 5; ++i)
            Turn(false);
        a.reset();
        for (int i = 0; i < 10; ++i)
            Turn(false);
        b.send(KVRequest(1, 0, 0x1200, 2));
        b.got.clear();
        EXPECT_EQ(b.await(eb.size()), eb);
        EXPECT_EQ(world_->link.reads.size(), 1u);
    }
    for (int i = 0; i < 10; ++i)
        Turn();
    EXPECT_EQ(IdleNotifier::instance()->clientCount(), before);
}

// Turns the loop until done() holds; done(). What these tests wait for
// takes turns of the loop (replies of megabytes cross the loopback a piece
// a turn), and some of it real time too (connections waiting for room are
// asked every 250 ms whether their peer has gone): the loop gives up only
// after both 20000 turns and 10 s have passed, which ends a test that
// hangs, however slowly a loaded host turns it.
template <class Done>
bool TurnUntil(Done done)
{
    const auto least = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int turns = 0;
         !done() && (turns < 20000 || std::chrono::steady_clock::now() < least); ++turns)
        Turn();
    return done();
}

// Turns the loop until the connections of earlier tests have ended and
// given back what they held; whether both pools are empty then.
bool PoolsEmptyOnceClosed()
{
    return TurnUntil([] { return FeederRequestBudget().held() == 0 && FeederReplyBudget().held() == 0; });
}

// Two peers that ask for 16 MiB each and do not read: the first reply is
// built, the second waits for the reply pool.
void AskTwoUnreadLargeReplies(Client &a, Client &b)
{
    a.send(KVRequest(1, 0, 0x1000, kFeederMaxBlock));
    b.send(KVRequest(1, 0, 0x1001, kFeederMaxBlock));
    for (int i = 0; i < 20; ++i)
        Turn();
}

// KV replies (u32 n, n bytes of memory from address) of the given lengths,
// one behind the other, built without copies of copies: the tests that move
// megabytes keep their own work small beside the feeders'.
Bytes ReplyBytes(uint64_t address, std::initializer_list<uint64_t> lengths)
{
    Bytes all;
    size_t total = 0;
    for (uint64_t n : lengths)
        total += 4 + n;
    all.reserve(total);
    const Bytes &memory = FeederWorld::get().link.memory;
    for (uint64_t n : lengths) {
        const Bytes length = LE(n, 4);
        all.insert(all.end(), length.begin(), length.end());
        const auto from = memory.begin() + (address - FakeLink::kBase);
        all.insert(all.end(), from, from + n);
    }
    return all;
}

// Takes all that has come to c (not only one receive's worth).
void TakeAllCome(Client &c)
{
    for (size_t before = c.got.size() + 1; c.got.size() != before;) {
        before = c.got.size();
        c.poll();
    }
}

// Replies of 16 MiB that nobody reads: one is built, the next waits for
// the reply pool, and a reply of 64 KiB asked for later waits behind it,
// although it would fit in what is left. A reply of 4 bytes fits in its
// connection's own room and waits for no one. Once the peers read, every
// reply arrives whole, in the order of the line, and the pools empty.
TEST_F(FeederTest, KVLargeRepliesWaitInLineForTheReplyPool)
{
    ASSERT_TRUE(PoolsEmptyOnceClosed());
    // No read waits long enough to be answered as a failed one, nor is a
    // peer judged on its pace, however long the host takes for the rest.
    TestClock clock;
    LargeMemory large(world_->link);
    const uint64_t big = kFeederMaxBlock;
    const uint64_t part = 64u << 10;
    Client a(world_->kvPort);
    Client b(world_->kvPort);
    Client c(world_->kvPort);
    AskTwoUnreadLargeReplies(a, b);
    c.send(KVRequest(1, 0, 0x1002, part));
    for (int i = 0; i < 20; ++i)
        Turn();
    ASSERT_EQ(world_->link.reads.size(), 1u);
    EXPECT_GE(FeederReplyBudget().held(), big - kFeederOwnReplyBytes);
    EXPECT_LE(FeederReplyBudget().held(), kFeederReplyBytes);
    EXPECT_EQ(FeederReplyBudget().line().size(), 2u);
    {
        Client d(world_->kvPort);
        d.send(KVRequest(1, 0, 0x1003, 4));
        const Bytes ed = Cat(LE(4, 4), Mem(0x1003, 4));
        EXPECT_EQ(d.await(ed.size()), ed);
    }
    ASSERT_EQ(world_->link.reads.size(), 2u);

    const Bytes ea = ReplyBytes(0x1000, {big});
    const Bytes eb = ReplyBytes(0x1001, {big});
    const Bytes ec = ReplyBytes(0x1002, {part});
    a.got.reserve(ea.size());
    b.got.reserve(eb.size());
    for (int i = 0; i < 20000 && (a.got.size() < ea.size() || b.got.size() < eb.size() ||
                                  c.got.size() < ec.size());
         ++i) {
        Turn();
        TakeAllCome(a);
        TakeAllCome(b);
        TakeAllCome(c);
    }
    // Compared whole, not printed.
    EXPECT_TRUE(a.got == ea) << a.got.size();
    EXPECT_TRUE(b.got == eb) << b.got.size();
    EXPECT_TRUE(c.got == ec) << c.got.size();
    ASSERT_EQ(world_->link.reads.size(), 4u);
    EXPECT_EQ(world_->link.reads[2].count, big);
    EXPECT_EQ(world_->link.reads[3].count, part);
    // Idle connections hold no output buffer.
    EXPECT_EQ(FeederReplyBudget().held(), 0u);
    a.close();
    b.close();
    c.close();
    EXPECT_TRUE(PoolsEmptyOnceClosed());
}

// A connection that is no longer read (its queue is full while its reader
// waits for the reply pool) would not see its peer go: it still ends once
// the peer resets, and gives back what it held.
TEST_F(FeederTest, KVConnectionNotReadEndsWhenItsPeerGoes)
{
    ASSERT_TRUE(PoolsEmptyOnceClosed());
    LargeMemory large(world_->link);
    Client a(world_->kvPort);
    a.send(KVRequest(1, 0, 0x1000, kFeederMaxBlock));
    for (int i = 0; i < 20; ++i)
        Turn();
    ASSERT_GE(FeederReplyBudget().held(), kFeederMaxBlock - kFeederOwnReplyBytes);
    const uint64_t held = FeederRequestBudget().held();
    {
        Client b(world_->kvPort);
        Bytes many;
        for (uint32_t i = 0; i < kFeederMaxQueued + 100; ++i)
            many = Cat(many, KVRequest(1, 0, 0x1000, kFeederMaxBlock));
        b.send(many);
        for (int i = 0; i < 40; ++i)
            Turn();
        EXPECT_GT(FeederRequestBudget().held(),
                  held + kFeederMaxQueued * KVFeederReader::kRequestBytes);
        EXPECT_EQ(FeederReplyBudget().line().size(), 1u);
        b.reset();
    }
    EXPECT_TRUE(TurnUntil([&] { return FeederRequestBudget().held() == held; }))
        << FeederRequestBudget().held() << " held, " << held << " before";
    EXPECT_TRUE(FeederReplyBudget().line().empty());
    a.close();
    EXPECT_TRUE(PoolsEmptyOnceClosed());
}

// Connections beyond their number wait in the listening socket's backlog
// while every connection has a request in progress. Once they are idle, a
// new peer is served at once: the connection idle longest (the first, among
// connections whose replies left together) ends for it, the others stay.
TEST_F(FeederTest, ConnectionsBeyondTheirNumberEndTheOneIdleLongest)
{
    ASSERT_TRUE(TurnUntil([] { return FeederSocketListener::connections() == 0; }));
    const Bytes kvRequest = KVRequest(1, 0, 0x1000, 4);
    const Bytes dumpRequest = B("ReqReadRegister (0x1, 0x0, 0)\n");
    std::vector<int> open;
    for (uint32_t i = 0; i < kFeederMaxConnections; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(i % 2 ? world_->kvPort : world_->dumpPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << i;
        open.push_back(fd);
        const Bytes &request = i % 2 ? kvRequest : dumpRequest;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Accepted and the request queued (a turn after the accept), but no
        // timer pass to answer it.
        for (int turn = 0; turn < 1000 && FeederSocketListener::connections() < i + 1; ++turn)
            Turn(false);
        ASSERT_EQ(FeederSocketListener::connections(), i + 1);
        for (int turn = 0; turn < 3; ++turn)
            Turn(false);
    }
    Client late(world_->kvPort);
    ASSERT_TRUE(late.connected());
    late.send(KVRequest(1, 0, 0x1000, 4));
    for (int turn = 0; turn < 20; ++turn) {
        Turn(false);
        late.poll();
    }
    EXPECT_TRUE(late.got.empty());
    EXPECT_EQ(FeederSocketListener::connections(), kFeederMaxConnections);
    // None of them ended for it: each still waits for its reply, with
    // neither bytes nor an end (nor a reset) come.
    int ended = 0;
    for (int fd : open) {
        uint8_t byte;
        ended += ::recv(fd, &byte, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN;
    }
    EXPECT_EQ(ended, 0);

    const Bytes expect = Cat(LE(4, 4), Mem(0x1000, 4));
    FeederMessages messages;
    EXPECT_EQ(late.await(expect.size()), expect);
    EXPECT_EQ(FeederSocketListener::connections(), kFeederMaxConnections);
    // Said, naming the peer and the bound.
    EXPECT_EQ(FeederMessages::texts(),
              "the connection to the system-dump reader's peer was closed: all 256 places of "
              "the feeders were taken, and its place, idle longest, went to a new peer\n");
    // The first peer got its reply, then the end; the next one only its
    // reply.
    auto take = [](int fd, Bytes *got) {
        uint8_t buf[64];
        for (int i = 0; i < 200; ++i) {
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0)
                return true;
            if (n > 0)
                got->insert(got->end(), buf, buf + n);
            else
                Turn();
        }
        return false;
    };
    Bytes first;
    Bytes second;
    EXPECT_TRUE(take(open[0], &first));
    EXPECT_EQ(first, LE(0, 4));
    EXPECT_FALSE(take(open[1], &second));
    EXPECT_EQ(second, expect);
    for (int fd : open)
        ::close(fd);
    late.close();
    EXPECT_TRUE(TurnUntil([] { return FeederSocketListener::connections() == 0; }));
}

// A peer that shuts down its sending side after its requests (as nc -N
// does) still reads: its requests are answered, one whose reply waits for
// room in the meantime included, and then its connection ends. Before, the
// end of its input ended the connection at once and dropped what was
// queued.
TEST_F(FeederTest, HalfClosedPeersGetTheirReplies)
{
    ASSERT_TRUE(PoolsEmptyOnceClosed());
    LargeMemory large(world_->link);
    const uint64_t part = 64u << 10;
    // A reply behind the second of them that needs room in the reply pool
    // waits too.
    Client a(world_->kvPort);
    Client b(world_->kvPort);
    AskTwoUnreadLargeReplies(a, b);
    ASSERT_EQ(FeederReplyBudget().line().size(), 1u);
    const Bytes small = Cat(LE(4, 4), Mem(0x1000, 4));
    const Bytes large_reply = Cat(LE(part, 4), Mem(0x1000, part));
    struct Case {
        uint32_t port;
        Bytes requests;
    } cases[] = {
        {world_->kvPort, Cat(KVRequest(1, 0, 0x1000, 4), KVRequest(1, 0, 0x1000, part))},
        {world_->dumpPort, Cat(Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)"),
                               Dump("ReqReadBlock", "(0x1000, 0x10000, 0x0, 0x0, v, 1)"))},
    };
    std::vector<std::unique_ptr<Client>> peers;
    for (const Case &k : cases) {
        peers.push_back(std::make_unique<Client>(k.port));
        peers.back()->send(k.requests);
        peers.back()->shutdownSend();
    }
    // Long enough for the connections waiting in the line to be asked
    // whether their peer has gone (every 250 ms).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        Turn();
        for (auto &p : peers)
            p->poll();
    }
    for (auto &p : peers)
        EXPECT_FALSE(p->peerClosed);
    a.reset();
    b.reset();
    const Bytes expect = Cat(small, large_reply);
    EXPECT_TRUE(TurnUntil([&] {
        bool all = true;
        for (auto &p : peers)
            all = !p->poll() && all;
        return all;
    }));
    for (auto &p : peers)
        EXPECT_TRUE(p->got == expect) << p->got.size();
    peers.clear();
    EXPECT_TRUE(PoolsEmptyOnceClosed());
}

// Readers whose next reply must wait leave the event loop free to sleep:
// one behind a reply its peer does not read, through either feeder, and one
// in the reply pool's line; before, their timers were due on every pass and
// the loop turned at full speed for as long as the peers did not read. Once
// the peers read, every reply arrives whole.
TEST_F(FeederTest, WaitingReadersLetTheLoopSleep)
{
    ASSERT_TRUE(PoolsEmptyOnceClosed());
    // No read waits long enough to be answered as a failed one, nor is a
    // peer judged on its pace, however long the host takes for the rest:
    // the replies are awaited in turns of the loop.
    TestClock clock;
    LargeMemory large(world_->link);
    const uint64_t big = kFeederMaxBlock;
    const uint64_t part = 4u << 20;
    Client kv(world_->kvPort);
    Client dump(world_->dumpPort);
    Client inLine(world_->kvPort);
    kv.send(Cat(KVRequest(1, 0, 0x1000, big), KVRequest(1, 0, 0x1000, 4)));
    const Bytes read = Dump("ReqReadBlock", "(0x1000, 0x400000, 0x0, 0x0, v, 1)");
    dump.send(Cat(read, read));
    for (int i = 0; i < 20; ++i)
        Turn();
    inLine.send(KVRequest(1, 0, 0x1000, big));
    for (int i = 0; i < 20; ++i)
        Turn();
    ASSERT_EQ(world_->link.reads.size(), 1u + part / 0x100000);
    EXPECT_EQ(FeederReplyBudget().line().size(), 1u);
    EXPECT_NE(IdleNotifier::instance()->timeToNextTimer(false), 0);

    const Bytes ek = ReplyBytes(0x1000, {big, 4});
    const Bytes ed = ReplyBytes(0x1000, {part, part});
    const Bytes el = ReplyBytes(0x1000, {big});
    kv.got.reserve(ek.size());
    dump.got.reserve(ed.size());
    inLine.got.reserve(el.size());
    EXPECT_TRUE(TurnUntil([&] {
        TakeAllCome(kv);
        TakeAllCome(dump);
        TakeAllCome(inLine);
        return kv.got.size() >= ek.size() && dump.got.size() >= ed.size() &&
               inLine.got.size() >= el.size();
    }));
    // Compared whole, not printed.
    EXPECT_TRUE(kv.got == ek) << kv.got.size();
    EXPECT_TRUE(dump.got == ed) << dump.got.size();
    EXPECT_TRUE(inLine.got == el) << inLine.got.size();
    kv.close();
    dump.close();
    inLine.close();
    EXPECT_TRUE(PoolsEmptyOnceClosed());
}

TEST_F(FeederTest, DumpReadBlock)
{
    Client c(world_->dumpPort);
    // Length 10 of 4-byte elements: two elements and two zero bytes.
    c.send(Dump("ReqReadBlock", "(0x1000, 0xa, 0x0, 0x0, v, 4)"));
    Bytes data = Mem(0x1000, 8);
    data.push_back(0);
    data.push_back(0);
    Bytes expect = Cat(LE(10, 4), data);
    EXPECT_EQ(c.await(expect.size()), expect);
    ASSERT_EQ(world_->link.reads.size(), 1u);
    EXPECT_EQ(world_->link.reads[0].count, 2u);
    EXPECT_EQ(world_->link.reads[0].size, 4);
    EXPECT_EQ(world_->link.reads[0].space, 64u);
    EXPECT_EQ(world_->link.reads[0].id.type, 8);

    const struct {
        const char *args;
        uint32_t space;  // of the read, 0: none
        uint32_t size;
        Bytes reply;
    } cases[] = {
        {"(0x1000, 0x0, 0x5, 0x2, v, 1)", 64, 1, LE(0, 4)},
        {"(0x1004, 0x3, 0x5, 0x2, v, 0)", 64, 1, Cat(LE(3, 4), Mem(0x1004, 3))},
        // Through the (empty) memory map: directly, in space 64.
        {"(0x1008, 0x4, 0x5, 0x2, k, 2)", 64, 2, Cat(LE(4, 4), Mem(0x1008, 4))},
        {"(0x100c, 0x2, 0x5, 0x2, p, 1)", 95, 1, Cat(LE(2, 4), Mem(0x100c, 2))},
        {"(0x9000, 0x4, 0x5, 0x2, v, 1)", 64, 1, LE(0, 4)},
        // 0xFFFFFFFC + 4 does not fit a u32: a failed read, not attempted.
        {"(0x1000, 0xfffffffc, 0x5, 0x2, v, 1)", 0, 0, LE(0, 4)},
    };
    for (const auto &k : cases) {
        c.got.clear();
        world_->link.reads.clear();
        c.send(Dump("ReqReadBlock", k.args));
        EXPECT_EQ(c.await(k.reply.size()), k.reply) << k.args;
        if (k.space == 0) {
            EXPECT_TRUE(world_->link.reads.empty()) << k.args;
            continue;
        }
        ASSERT_EQ(world_->link.reads.size(), 1u) << k.args;
        EXPECT_EQ(world_->link.reads[0].space, k.space) << k.args;
        EXPECT_EQ(world_->link.reads[0].size, k.size) << k.args;
        EXPECT_EQ(TcsIdGetNumber(world_->link.reads[0].id), 5u) << k.args;
        EXPECT_EQ(world_->link.reads[0].id.getUniquifier(), 2) << k.args;
    }
}

TEST_F(FeederTest, DumpRequestsWaitUntilCompleteAndRepliesWaitForTheOutput)
{
    Bytes req = Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)");
    for (size_t cut : {size_t(3), size_t(12), size_t(20), req.size() - 1}) {
        Client part(world_->dumpPort);
        part.send(Bytes(req.begin(), req.begin() + cut));
        part.settle(3);
        EXPECT_TRUE(world_->link.reads.empty()) << cut;
        EXPECT_FALSE(part.peerClosed) << cut;
    }
    Client c(world_->dumpPort);
    // Two requests: the second is served only after the first reply left.
    c.send(Cat(req, req));
    for (int i = 0; i < 5; ++i)
        Turn(false);
    IdleNotifier::instance()->notifyTimers(false);
    IdleNotifier::instance()->notifyTimers(false);
    EXPECT_EQ(world_->link.reads.size(), 1u);
    Bytes one = Cat(LE(4, 4), Mem(0x1000, 4));
    EXPECT_EQ(c.await(2 * one.size()), Cat(one, one));
}

TEST_F(FeederTest, DumpCapabilitiesAndMemoryMap)
{
    const std::string caps =
        "{ \"items\" : [ { \"key\" : \"AccessSize\", \"val\" : \"true\" }, { \"key\" : "
        "\"MemSpace\", \"val\" : \"true\" } ] }";
    FeederMessages messages;
    Client c(world_->dumpPort);
    for (const std::string &payload :
         {std::string("{ \"items\" : [ { \"key\" : \"AccessSize\", \"val\" : \"false\" } ] }"),
          std::string("not json"), std::string("")}) {
        c.got.clear();
        c.send(Dump("ReqCapabilities", "(" + std::to_string(payload.size()) + ", " + payload + ")"));
        Bytes expect = Cat(LE(caps.size(), 4), B(caps));
        EXPECT_EQ(c.await(expect.size()), expect) << payload;
    }
    EXPECT_EQ(FeederMessages::texts(), "Snapshot Reader JsParse error\n");

    c.got.clear();
    c.send(B("ReqMemoryMap?"));
    EXPECT_EQ(c.await(8), Bytes(8, 0));
    EXPECT_TRUE(SystemDumpMemoryMap().empty());
    // The empty text did not parse either: its warning is counted, and told
    // at the end.
    c.close();
    EXPECT_TRUE(TurnUntil([] { return FeederSocketListener::connections() == 0; }));
    EXPECT_EQ(FeederMessages::texts(),
              "Snapshot Reader JsParse error\n"
              "1 more like this came from the system-dump reader's peer before its connection "
              "ended: Snapshot Reader JsParse error\n");
}

MemoryRegion Region(uint64_t start, uint64_t end, uint64_t physical, uint64_t space,
                    int32_t uniquifier)
{
    MemoryRegion r;
    r.start = start;
    r.end = end;
    r.physical = physical;
    r.physical_known = 1;
    r.adrspace_id = TcsIdMake64(space, 8, uniquifier, false);
    r.is_ram = 1;
    r.read_enabled = 1;
    r.exec_enabled = 1;
    r.memory_pool = 3;
    return r;
}

TEST_F(FeederTest, DumpMemoryMapAndReadsThroughIt)
{
    FakeLink &link = world_->link;
    link.mapAvailable = true;
    // Virtual 0x1200..0x120f at physical 0x1100; the second overlaps it
    // physically and stays out of the map.
    link.mapRegions = {Region(0x1200, 0x120f, 0x1100, 9, 4), Region(0x1300, 0x13ff, 0x1108, 9, 4)};
    link.mapPhysical = {Region(0x1100, 0x110f, 0x1100, 2, 0)};
    Client c(world_->dumpPort);
    c.send(B("ReqMemoryMap\n"));
    Bytes got = c.await(8 + 3 * 42);
    ASSERT_EQ(got.size(), 8u + 3 * 42);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), Cat(LE(2, 4), LE(1, 4)));
    Bytes first = Cat(Cat(LE(0x1200, 8), LE(0x120f, 8)), Cat(LE(0x1100, 8), LE(9, 8)));
    first = Cat(first, Cat(LE(4, 4), Bytes{1, 1, 1, 0, 1, 3}));
    EXPECT_EQ(Bytes(got.begin() + 8, got.begin() + 50), first);
    EXPECT_EQ(SystemDumpMemoryMap().size(), 1u);

    // 32 bytes from physical 0x10f8: 8 before the region (direct), 16 of it
    // (at its virtual address, in its address space), 8 behind it (direct).
    // The read of the region takes over a second: a keep-alive word first.
    c.got.clear();
    link.reads.clear();
    link.slowReadMs = 0;
    c.send(Dump("ReqReadBlock", "(0x10f8, 0x20, 0x5, 0x1, k, 1)"));
    Bytes expect = Cat(Cat(LE(32, 4), Mem(0x10f8, 8)), Cat(Mem(0x1200, 16), Mem(0x1110, 8)));
    EXPECT_EQ(c.await(expect.size()), expect);
    ASSERT_EQ(link.reads.size(), 3u);
    EXPECT_EQ(link.reads[0].address, 0x10f8u);
    EXPECT_EQ(TcsIdGetNumber(link.reads[0].id), 5u);
    EXPECT_EQ(link.reads[1].address, 0x1200u);
    EXPECT_EQ(link.reads[1].count, 16u);
    EXPECT_EQ(TcsIdGetNumber(link.reads[1].id), 9u);
    EXPECT_EQ(link.reads[1].id.getUniquifier(), 4);
    EXPECT_EQ(link.reads[2].address, 0x1110u);

    c.got.clear();
    link.reads.clear();
    link.slowReadMs = 1100;
    c.send(Dump("ReqReadBlock", "(0x1100, 0x4, 0x5, 0x1, k, 1)"));
    expect = Cat(LE(0xFFFFFFFF, 4), Cat(LE(4, 4), Mem(0x1200, 4)));
    EXPECT_EQ(c.await(expect.size()), expect);
}

TEST_F(FeederTest, DumpReadRegister)
{
    // The ends of earlier tests' connections say nothing here.
    ASSERT_TRUE(TurnUntil([] { return FeederSocketListener::connections() == 0; }));
    system_dump_user_message = [](DBServ1_target_Impl *, const char *text) {
        FeederMessages::texts() += text;
    };
    FeederMessages messages;
    world_->link.regs = {{0, 0x11111111}, {15, 0x8000}, {40, 7}};
    auto ids = [](std::initializer_list<uint16_t> list) {
        Bytes b;
        for (uint16_t id : list)
            b = Cat(b, LE(id, 2));
        return b;
    };
    auto entry = [](uint16_t id, uint32_t v) { return Cat(LE(id, 2), LE(v, 4)); };
    {
        Client c(world_->dumpPort);
        c.send(Dump("ReqReadRegister", "(0x3, 0x0, 0)"));
        EXPECT_EQ(c.await(4), LE(0, 4));

        // The ids follow the terminator; 99 cannot be read.
        c.got.clear();
        c.send(Cat(Dump("ReqReadRegister", "(0x3, 0x1, 3)"), ids({15, 99, 0})));
        Bytes expect = Cat(LE(2, 4), Cat(entry(15, 0x8000), entry(0, 0x11111111)));
        EXPECT_EQ(c.await(expect.size()), expect);
        EXPECT_TRUE(FeederMessages::texts().empty());

        // The combined read fails: one warning, then one read per register;
        // the same warning again is only counted, another text of it said.
        world_->link.failMultiple = true;
        for (int round = 0; round < 2; ++round) {
            c.got.clear();
            c.send(Cat(Dump("ReqReadRegister", "(0x3, 0x1, 2)"), ids({40, 99})));
            expect = Cat(LE(1, 4), entry(40, 7));
            EXPECT_EQ(c.await(expect.size()), expect);
        }
        EXPECT_EQ(FeederMessages::texts(),
                  "Warning: 2 of 2 register reads failed during snapshot creation.");
        c.got.clear();
        c.send(Cat(Dump("ReqReadRegister", "(0x3, 0x1, 1)"), ids({99})));
        EXPECT_EQ(c.await(4), LE(0, 4));
        c.got.clear();
        c.send(Cat(Dump("ReqReadRegister", "(0x3, 0x1, 2)"), ids({40, 99})));
        EXPECT_EQ(c.await(10), Cat(LE(1, 4), entry(40, 7)));
        EXPECT_EQ(FeederMessages::texts(),
                  "Warning: 2 of 2 register reads failed during snapshot creation."
                  "Warning: 1 of 1 register reads failed during snapshot creation.");
    }
    // Its end tells of the two warnings not said, through the same channel.
    const std::string counted = "2 more like this came from the system-dump reader's peer before "
                                "its connection ended: Warning: 2 of 2 register reads failed "
                                "during snapshot creation.";
    for (int i = 0; i < 2000 && FeederMessages::texts().find(counted) == std::string::npos; ++i)
        Turn();
    EXPECT_EQ(FeederMessages::texts(),
              "Warning: 2 of 2 register reads failed during snapshot creation."
              "Warning: 1 of 1 register reads failed during snapshot creation." +
                  counted);
    // A new connection may warn once more.
    FeederMessages::texts().clear();
    Client d(world_->dumpPort);
    d.send(Cat(Dump("ReqReadRegister", "(0x3, 0x1, 1)"), ids({99})));
    EXPECT_EQ(d.await(4), LE(0, 4));
    EXPECT_EQ(FeederMessages::texts(),
              "Warning: 1 of 1 register reads failed during snapshot creation.");
    system_dump_user_message = nullptr;
}

// How often text occurs in the messages.
size_t MessagesSaying(const std::string &text)
{
    size_t n = 0;
    const std::string &all = FeederMessages::texts();
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// A peer that repeats what draws a warning (version blocks with an empty
// text, capability texts that do not parse, reads of registers that all
// fail) draws it once on its connection, each request still answered; the
// connection's end tells in one line how many more there were, with the
// first repeated. Before, every request drew its warning, which went to the
// debugger link.
TEST_F(FeederTest, APeerRepeatingWhatDrawsAWarningDrawsItOnce)
{
    ASSERT_TRUE(TurnUntil([] { return FeederSocketListener::connections() == 0; }));
    system_dump_user_message = [](DBServ1_target_Impl *, const char *text) {
        FeederMessages::texts() += text;
        FeederMessages::texts() += '\n';
    };
    struct Restore {
        ~Restore() { system_dump_user_message = nullptr; }
    } restore;
    world_->link.regs = {{40, 7}};
    world_->link.failMultiple = true;
    const int repeats = 50;
    const struct {
        const char *what;
        bool kv;
        Bytes request;
        size_t reply;  // bytes of one
        std::string first;
        std::string peer;
    } cases[] = {
        {"empty version texts", true, Cat(Cat(Bytes(12, 0), Bytes{1, 0, 0, 0}), Bytes(18, 0)), 9,
         "Failed to parse kovalit version information:", "the KV feeder's peer"},
        {"capability texts that do not parse", false, Dump("ReqCapabilities", "(8, not json)"),
         4 + 98, "Snapshot Reader JsParse error\n", "the system-dump reader's peer"},
        {"register reads that all fail", false,
         Cat(Dump("ReqReadRegister", "(0x3, 0x1, 1)"), LE(99, 2)), 4,
         "Warning: 1 of 1 register reads failed during snapshot creation.",
         "the system-dump reader's peer"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        FeederMessages messages;
        Client c(k.kv ? world_->kvPort : world_->dumpPort);
        Bytes all;
        for (int i = 0; i < repeats; ++i)
            all = Cat(all, k.request);
        c.send(all);
        // Every one is answered.
        EXPECT_EQ(c.await(repeats * k.reply).size(), repeats * k.reply);
        EXPECT_EQ(MessagesSaying(k.first), 1u) << FeederMessages::texts();
        EXPECT_EQ(MessagesSaying("more like this"), 0u) << FeederMessages::texts();
        c.close();
        const std::string end = "49 more like this came from " + k.peer +
                                " before its connection ended: " +
                                k.first.substr(0, k.first.find('\n'));
        for (int i = 0; i < 2000 && MessagesSaying(end) == 0; ++i)
            Turn();
        EXPECT_EQ(MessagesSaying(end), 1u) << FeederMessages::texts();
        // Said once, and repeated in the end line.
        EXPECT_EQ(MessagesSaying(k.first.substr(0, k.first.find('\n'))), 2u)
            << FeederMessages::texts();
        EXPECT_EQ(MessagesSaying("more like this"), 1u) << FeederMessages::texts();
    }
    // The peer's text is repeated escaped: none of its control bytes reaches
    // the terminal or the log.
    FeederMessages messages;
    Client c(world_->kvPort);
    const std::string text = "\x1b]0;title\x07\x1b[2J not json";
    c.send(Cat(Cat(Cat(Bytes(12, 0), Bytes{1, 0, 0, 0}), Cat(Bytes(16, 0), LE(text.size(), 2))),
               B(text)));
    EXPECT_EQ(c.await(9).size(), 9u);
    const std::string &said = FeederMessages::texts();
    EXPECT_NE(said.find("\\x1b]0;title\\x07\\x1b[2J not json"), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
    EXPECT_EQ(said.find('\x07'), std::string::npos);
}

// Version texts that do not parse are each said when they differ, and the
// same text again is only counted: the connection's end tells how many more
// came, repeating the first. Before, only the first warning of a connection
// was said, whatever the texts that followed.
TEST_F(FeederTest, KVVersionTextsThatDifferAreEachSaidAndARepeatIsCounted)
{
    ASSERT_TRUE(TurnUntil([] { return FeederSocketListener::connections() == 0; }));
    FeederMessages messages;
    Client c(world_->kvPort);
    c.send(Cat(Cat(VersionBlock("{first"), VersionBlock("[second")),
               Cat(VersionBlock("{first"), VersionBlock("{first"))));
    EXPECT_EQ(c.await(4 * kVersionReply.size()), Cat(Cat(kVersionReply, kVersionReply),
                                                     Cat(kVersionReply, kVersionReply)));
    EXPECT_EQ(MessagesSaying("Failed to parse kovalit version information:"), 2u)
        << FeederMessages::texts();
    EXPECT_EQ(MessagesSaying("{first"), 1u) << FeederMessages::texts();
    EXPECT_EQ(MessagesSaying("[second"), 1u) << FeederMessages::texts();
    c.close();
    const std::string end = "2 more like this came from the KV feeder's peer before its "
                            "connection ended: Failed to parse kovalit version information:";
    for (int i = 0; i < 2000 && MessagesSaying(end) == 0; ++i)
        Turn();
    const std::string &said = FeederMessages::texts();
    const size_t at = said.find(end);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string line = said.substr(at, said.find('\n', at) - at);
    EXPECT_NE(line.find("{first"), std::string::npos) << line;
    // Nothing more for the text said once.
    EXPECT_EQ(MessagesSaying("more like this"), 1u) << said;
    EXPECT_EQ(MessagesSaying("[second"), 1u) << said;
}

// A request past one of the reader's bounds ends its connection, said in a
// warning that names the peer and the bound; bytes that begin no request
// name end it unsaid (DumpAnswersTheRequestsBeforeAStrayByte).
TEST_F(FeederTest, DumpClosesConnectionsOnInputThatCanNeverFormARequest)
{
    const std::string argumentText = "its request's argument text runs past the 4096 bytes it "
                                     "may take";
    const struct {
        Bytes input;
        std::string said;  // behind "...peer was closed: "; empty: nothing
    } cases[] = {
        {B("Hello"), ""},
        {B("ReqRead\x01"), ""},
        {Dump("ReqReadRegister", "(0x3, 0x1, -1)"),
         "its register count -1 lies outside the 0 to 65536 a request may ask for"},
        {Dump("ReqReadRegister", "(0x3, 0x1, 2147483647)"),
         "its register count 2147483647 lies outside the 0 to 65536 a request may ask for"},
        {Dump("ReqReadRegister", "(0x3, 0x1, 65537)"),
         "its register count 65537 lies outside the 0 to 65536 a request may ask for"},
        {B("ReqCapabilities (4294967295, "),
         "its capability payload of 4294967295 bytes is larger than the 1 MiB one may carry"},
        {B("ReqCapabilities (1048577, "),
         "its capability payload of 1048577 bytes is larger than the 1 MiB one may carry"},
        // Argument texts longer than any request's: ended or not.
        {Cat(B("ReqReadBlock ("), Bytes(5000, '0')), argumentText},
        {Dump("ReqReadBlock", "(0x1000," + std::string(5000, ' ') + "0x1, 0x0, 0x0, v, 1)"),
         argumentText},
        {Cat(B("ReqCapabilities ("), Bytes(5000, '7')), argumentText},
    };
    for (const auto &k : cases) {
        const std::string shown(k.input.begin(), k.input.begin() + std::min<size_t>(40, k.input.size()));
        FeederMessages messages;
        Client c(world_->dumpPort);
        c.send(k.input);
        EXPECT_TRUE(c.awaitClose()) << shown;
        EXPECT_EQ(FeederMessages::texts(),
                  k.said.empty() ? ""
                                 : "the connection to the system-dump reader's peer was closed: " +
                                       k.said + "\n")
            << shown;
    }
    // A prefix of a name waits.
    Client c(world_->dumpPort);
    c.send(B("ReqRe"));
    c.settle(5);
    EXPECT_FALSE(c.peerClosed);
    c.send(Dump("adBlock", "(0x1000, 0x1, 0x0, 0x0, v, 1)"));
    EXPECT_EQ(c.await(5), Cat(LE(1, 4), Mem(0x1000, 1)));
}

// Bytes that begin no request name end the connection only after the
// requests before them are answered.
TEST_F(FeederTest, DumpAnswersTheRequestsBeforeAStrayByte)
{
    Bytes read = Dump("ReqReadBlock", "(0x1000, 0x4, 0x0, 0x0, v, 1)");
    const struct {
        Bytes input;
        int replies;
    } cases[] = {
        {Cat(read, B("X")), 1},
        {Cat(Cat(read, read), B("\x01")), 2},
        {Cat(Dump("ReqFail", "(1, 2)"), B("X")), 0},
    };
    for (const auto &k : cases) {
        Client c(world_->dumpPort);
        c.send(k.input);
        EXPECT_TRUE(c.awaitClose()) << k.replies;
        Bytes expect;
        for (int i = 0; i < k.replies; ++i)
            expect = Cat(expect, Cat(LE(4, 4), Mem(0x1000, 4)));
        EXPECT_EQ(c.got, expect) << k.replies;
    }
}

// A block read goes to the host link a piece at a time, each behind the
// last, so a length of gigabytes costs memory only where memory answers.
TEST_F(FeederTest, DumpReadsLargeBlocksInPieces)
{
    FakeLink &link = world_->link;
    const size_t saved = link.memory.size();
    link.memory.resize(0x280000 + 0x10);
    for (size_t i = 0; i < link.memory.size(); ++i)
        link.memory[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    const uint32_t piece = 0x100000;
    const struct {
        const char *args;
        uint32_t reads;
        Bytes reply;
    } cases[] = {
        // Two and a half pieces of words, and two bytes short of a word.
        {"(0x1000, 0x280002, 0x0, 0x0, v, 4)", 3,
         Cat(Cat(LE(0x280002, 4), Mem(0x1000, 0x280000)), Bytes(2, 0))},
        // Memory runs out in the third piece: a failed read.
        {"(0x1000, 0x280020, 0x0, 0x0, v, 1)", 3, LE(0, 4)},
        // None where the first piece is asked: nothing more is asked.
        {"(0x9000000, 0x1000000, 0x0, 0x0, v, 1)", 1, LE(0, 4)},
        {"(0x1000, 0x1000000, 0x0, 0x0, k, 2)", 3, LE(0, 4)},
        // Beyond 16 MiB: failed at once, nothing asked of the target.
        {"(0x1000, 0x1000001, 0x0, 0x0, v, 1)", 0, LE(0, 4)},
        {"(0x1000, 0x7ffffff0, 0x0, 0x0, k, 2)", 0, LE(0, 4)},
    };
    for (const auto &k : cases) {
        link.reads.clear();
        Client c(world_->dumpPort);
        c.send(Dump("ReqReadBlock", k.args));
        EXPECT_EQ(c.await(k.reply.size()), k.reply) << k.args;
        ASSERT_EQ(link.reads.size(), k.reads) << k.args;
        if (link.reads.empty())
            continue;
        uint64_t next = link.reads[0].address;
        for (const FakeLink::Read &r : link.reads) {
            const uint64_t unit = r.size ? r.size : 1;
            EXPECT_LE(r.count * unit, piece) << k.args;
            EXPECT_EQ(r.address, next) << k.args;
            next = r.address + r.count * unit;
        }
    }
    link.memory.resize(saved);
    for (size_t i = 0; i < link.memory.size(); ++i)
        link.memory[i] = static_cast<uint8_t>(i + 1);
}

TEST_F(FeederTest, DumpFailEndsTheRunAtTheCountedRead)
{
    // Mode 2 changes nothing.
    {
        Client c(world_->dumpPort);
        Bytes read = Dump("ReqReadBlock", "(0x1000, 0x1, 0x0, 0x0, v, 1)");
        c.send(Cat(Dump("ReqFail", "(1, 2)"), read));
        EXPECT_EQ(c.await(5), Cat(LE(1, 4), Mem(0x1000, 1)));
    }
    EXPECT_EXIT(
        {
            leak_check_off = true;
            Client c(world_->dumpPort);
            Bytes read = Dump("ReqReadBlock", "(0x1000, 0x1, 0x0, 0x0, v, 1)");
            c.send(Cat(Cat(Dump("ReqFail", "(3, 1)"), read), read));
            Bytes one = Cat(LE(1, 4), Mem(0x1000, 1));
            if (c.await(2 * one.size()) == Cat(one, one))
                std::fprintf(stderr, "two replies\n");
            c.send(read);
            c.await(3 * one.size());
            std::fprintf(stderr, "no exit\n");
            std::_Exit(9);
        },
        testing::ExitedWithCode(0), "two replies\n$");
}

void ListenFailureRun()
{
    leak_check_off = true;
    rlimit none{3, 3};
    setrlimit(RLIMIT_NOFILE, &none);
    FeederMessages messages;
    TCS_ENTITY remote;
    TcsEntityInit(&remote, TcsIdMake64(1, TCS_ENTITY_TYPE_REMOTE, 0, false),
                  TCS_ID_INVALID, false, false);
    uint32_t port = 7;
    bool first = StartKVFeeder(&remote, nullptr) == nullptr &&
                 !TcsEntityFindU32(&remote, "RMT_KVFeederPort", &port, 0, 0) &&
                 StartSystemDumpReader(&remote, nullptr, false) == nullptr &&
                 !TcsEntityFindU32(&remote, "RMT_SystemDumpReaderPort", &port, 0, 0);
    StartKVFeeder(&remote, nullptr);
    StartSystemDumpReader(&remote, nullptr, true);
    uint32_t kv = 7, dump = 7;
    bool thread = false;
    TcsEntityFindU32(&remote, "RMT_KVFeederPort", &kv, 0, 0);
    TcsEntityFindU32(&remote, "RMT_SystemDumpReaderPort", &dump, 0, 0);
    TcsEntityFindBool(&remote, "RMT_RequiresThreadRead", &thread, false, false);
    std::fprintf(stderr, "%s|first %d kv %u dump %u thread %d\n",
                 FeederMessages::texts().c_str(), first, kv, dump, thread);
    std::_Exit(0);
}

// Without a socket to listen on, the first build reports it and publishes
// nothing, later builds publish port 0, and the run goes on. Runs in a fresh
// process: the feeders start once per run.
TEST(FeederStartTest, ListeningSocketFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ListenFailureRun(),
        testing::ExitedWithCode(0),
        "^Failed to create socket to listen for connections from kovalit\n"
        "Failed to create socket to listen for connections from PANDO\n"
        "\\|first 1 kv 0 dump 0 thread 1\n$");
}

// Mutated request streams through both input paths: nothing may crash, read
// or write out of bounds (ASan) or stop the loop.
TEST_F(FeederTest, MutatedRequestStreams)
{
    std::mt19937 rng(47);
    const Bytes dumpSeed = Cat(
        Cat(Cat(Dump("ReqReadBlock", "(0x1000, 0xa, 0x0, 0x0, k, 4)"),
                Cat(Dump("ReqReadRegister", "(0x3, 0x1, 2)"), LE(0x000F0000, 4))),
            Dump("ReqCapabilities", "(44, { \"items\" : [ { \"key\" : \"a\", \"val\" : \"b\" } ] })")),
        B("ReqMemoryMap?"));
    const Bytes kvSeed = Cat(Cat(KVRequest(1, 0, 0x1000, 8), VersionBlock("{\"a\":1}")),
                             KVRequest(1, 0, 0x1100, 3));
    for (int round = 0; round < 60; ++round) {
        bool dump = round % 2 == 0;
        Bytes s = dump ? dumpSeed : kvSeed;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0: s[at] = static_cast<uint8_t>(rng()); break;
            case 1: s.erase(s.begin() + at); break;
            case 2: s.resize(at); break;
            default: s.insert(s.begin() + at, s.begin(), s.begin() + std::min<size_t>(at, 9)); break;
            }
        }
        if (!dump) {
            // Keep reads small: a mutated count of gigabytes proves nothing here.
            for (size_t i = 24; i + 8 <= s.size(); i += 32)
                for (size_t k = 3; k < 8; ++k)
                    s[i + k] = 0;
        }
        Client c(dump ? world_->dumpPort : world_->kvPort);
        size_t sent = 0;
        while (sent < s.size()) {
            size_t n = std::min<size_t>(1 + rng() % 40, s.size() - sent);
            c.send(Bytes(s.begin() + sent, s.begin() + sent + n));
            sent += n;
            Turn();
            c.poll();
        }
        c.settle(10);
        SystemDumpFailCountdown = 0;
    }
    // Still serving, and what the connections held is all given back.
    {
        Client c(world_->kvPort);
        c.send(KVRequest(1, 0, 0x1000, 1));
        EXPECT_EQ(c.await(5), Cat(LE(1, 4), Mem(0x1000, 1)));
    }
    EXPECT_TRUE(PoolsEmptyOnceClosed());
}

}  // namespace
