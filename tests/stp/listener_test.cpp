// The transport in the event loop (STPSocketListener) and the STP retry
// handlers.
#include <gtest/gtest.h>

#include "stp/stp_listener.h"
#include "stp_peer.h"

namespace {

using SocketListenerTest = StpTest;

// Turns the global event loop until done() holds (generous step budget);
// done() is asked once before each turn and after the last.
bool turn_until(const std::function<bool()> &done, int turns = 200, int32_t wait_ms = 1000)
{
    IdleNotifier *n = IdleNotifier::instance();
    // With the default arguments a condition that never holds costs at most 200 turns, each
    // waiting up to 1000 ms for a socket.
    for (int i = 0; i < turns; ++i) {
        if (done())
            return true;
        n->notifyIdle(false);
        n->notifyTimers(false);
        n->notifySocketActivity(wait_ms, true, false);
    }
    // Asked again because the last turn may have made it true. A done() with side effects is not
    // called again after it has returned true.
    return done();
}

TEST_F(SocketListenerTest, EventLoopReadsDeliversAndNoticesTheClose)
{
    TcpPair pair;
    RecordingListener seen;
    pair.transport->addListener(2, 1, &seen, STP_CLASS_BINARY);
    // The loop is global and may have other clients, so the counts below are compared with this
    // one.
    int32_t before = IdleNotifier::instance()->clientCount();
    {
        // Building the listener registers it with the loop and takes a reference. The inner scope
        // ends it early, so that the release can be checked afterwards.
        STPSocketListener listener(pair.transport.get());
        EXPECT_EQ(pair.transport->referenceCount(), 2);
        EXPECT_EQ(listener.transport(), pair.transport.get());
        EXPECT_TRUE(listener.isOpen());
        EXPECT_EQ(listener.getSocket(), pair.transport->getSocket());
        EXPECT_TRUE(listener.wantsRead());
        EXPECT_FALSE(listener.wantsWrite());
        EXPECT_EQ(IdleNotifier::instance()->clientCount(), before + 1);

        RawHeader a;
        a.sequence = 1;
        RawHeader b;
        b.sequence = 2;
        // Both packets go out in one write, so the loop has to separate them again.
        peer_write(pair.peer, raw_packet(a) + raw_packet(b));
        EXPECT_TRUE(turn_until([&] { return seen.seen.size() == 2; }));

        // Output queued through the transport is written by the loop.
        STPPacket p(1, 2, STP_CLASS_BINARY, 1, 0, STP_FLAG_ONE_WAY, 0, 1);
        // Only queues the bytes. The listener then asks to write, and the loop does the sending.
        pair.transport->enqueueMessage(&p);
        EXPECT_TRUE(listener.wantsWrite());
        EXPECT_TRUE(turn_until([&] { return !listener.wantsWrite(); }));
        EXPECT_EQ(peer_read(pair.peer, 48).size(), 48u);

        pair.closePeer();
        EXPECT_TRUE(turn_until([&] { return listener.isClosed(); }));
        EXPECT_FALSE(listener.isOpen());
        EXPECT_EQ(pair.transport->getError()->code, STP_ERR_CLOSED);
        // handleClosed took it off the loop; it still holds its reference.
        turn_until([] { return false; }, 2, 0);
        EXPECT_EQ(IdleNotifier::instance()->clientCount(), before);
        EXPECT_EQ(pair.transport->referenceCount(), 2);
    }
    EXPECT_EQ(pair.transport->referenceCount(), 1);
    pair.transport->removeListener(&seen);
}

// There is no descriptor to poll, so the listener is neither open nor closed. Its handlers are
// called by hand here.
TEST_F(SocketListenerTest, InProcessTransportsAreNotPolled)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    STPSocketListener listener(t.get());
    EXPECT_FALSE(listener.isOpen());
    EXPECT_FALSE(listener.isClosed());
    EXPECT_FALSE(listener.wantsRead());
    partner.send(raw_packet(RawHeader{}));
    // Follows the waiting input, not a socket: it was false before the partner sent something.
    EXPECT_TRUE(listener.wantsRead());
    listener.handleRead();
    // No listener is registered for the packet, so it is kept as unclaimed instead of being lost.
    EXPECT_EQ(t->unclaimedQueueCount(), 1);
    listener.handleClosed();
}

TEST_F(SocketListenerTest, ListeningTransportOnlyMarksTheClient)
{
    TransportRef t;
    STPErrorInfo error;
    int32_t port = 0;
    int fd = STPTransport::getEphemeralListenSocket(&port, &error);
    ASSERT_TRUE(t->startListenOnFD(fd, &error));
    STPSocketListener listener(t.get());
    int client = peer_connect(port);
    // The loop sees the listen socket readable; accepting is the owner's.
    EXPECT_TRUE(turn_until([&] { return t->tryAccept(true, &error); }));
    EXPECT_TRUE(t->isConnected());
    // Accepting gives the transport a connection in place of the listen socket, and the listener
    // must report the same descriptor as the transport.
    EXPECT_EQ(listener.getSocket(), t->getSocket());
    close(client);
}

using RetryTest = StpTest;

TEST_F(RetryTest, HandlerWithoutTransportGivesUpAtOnce)
{
    std::vector<RneRecord> records = logged_by([] {
        // start and wait must cope with having no transport. Only retryOp reports it, by returning
        // false and logging.
        STPRetryHandler handler;
        handler.start();
        handler.wait();
        EXPECT_FALSE(handler.retryOp());
    });
    EXPECT_EQ(texts_of(records, "retryOp"),
              std::vector<std::string>{"bool STPRetryHandler::retryOp(): Transport dead"});
}

TEST_F(RetryTest, TransportErrorStopsTheRetries)
{
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    std::vector<RneRecord> records = logged_by([&] {
        STPRetryHandler handler(t.get());
        // Shows that a healthy transport allows retries, so the refusal below can come only from
        // the error.
        EXPECT_TRUE(handler.retryOp());
        t->getError()->set(STP_ERR_SOCKET, "[handleRead]: remote host sent invalid packet");
        EXPECT_FALSE(handler.retryOp());
        // retryOp leaves the record alone.
        EXPECT_EQ(t->getError()->code, STP_ERR_SOCKET);
    });
    EXPECT_EQ(texts_of(records, "retryOp"),
              std::vector<std::string>{"bool STPRetryHandler::retryOp(): Transport error: "
                                       "[handleRead]: remote host sent invalid packet"});
}

TEST_F(RetryTest, LimitsInTheBaseEncoding)
{
    EXPECT_EQ(STPRetryHandler().getTimeLimit(), -1);
    // A small number counts steps of 15 seconds: 2 gives 2 x 15000 = 30000 ms.
    EXPECT_EQ(STPRetryHandler(2).getTimeLimit(), 30000);
    // Above 1000000 the excess is taken as milliseconds: 1000250 gives 250. TimeoutSTPRetryHandler
    // takes plain milliseconds, so its 30000 stays 30000.
    EXPECT_EQ(STPRetryHandler(nullptr, 1000250).getTimeLimit(), 250);
    EXPECT_EQ(TimeoutSTPRetryHandler(nullptr, 30000).getTimeLimit(), 30000);
    // A wait step on an in-process transport services it.
    TransportRef t;
    FakePartner partner;
    partner.attach(t.get());
    partner.send(raw_packet(RawHeader{}));
    STPRetryHandler handler(t.get());
    handler.wait();
    EXPECT_EQ(t->unclaimedQueueCount(), 1);
}

}  // namespace
