// The transport over loopback TCP against a peer that reads and writes raw
// bytes: connecting, listening, socket options, byte images on the wire,
// invalid input, peers that close, and waits that time out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include "stp/stp_listener.h"
#include "stp_peer.h"

namespace {

// Waits in short service steps, so that a time-out on the stepping clock
// costs a few milliseconds of real time per step at most.
class QuickRetryHandler : public STPRetryHandler {
public:
    // The limit is in milliseconds of the tick source, so under a SteppingClock it runs out after
    // a number of readings and not after real time.
    QuickRetryHandler(STPTransport *t, int32_t ms) : STPRetryHandler(t) { setTimeLimit(ms); }
    void wait() override
    {
        ++waits;
        // Input and output still move during a wait; 20 ms is the longest a single step can block
        // when nothing is ready.
        transport()->serviceOnce(20, nullptr);
    }
    int waits = 0;
};

using TcpTest = StpTest;

// Checks the socket options through the kernel and not through the transport's own idea of them,
// then that a connected transport refuses to connect or listen again.
TEST_F(TcpTest, ConnectedSocketIsNonBlockingCloseOnExecWithNoDelay)
{
    TcpPair pair;
    int fd = pair.transport->getSocket();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(pair.transport->isConnected());
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    EXPECT_STREQ(pair.transport->getPeerAddress(true), "127.0.0.1");
    EXPECT_STREQ(pair.transport->getLocalAddress(false), "127.0.0.1");
    // The host name depends on the machine, so the test asks only that there is one.
    const char *host = pair.transport->getPeerHostAddress(false);
    ASSERT_NE(host, nullptr);
    EXPECT_STRNE(host, "");
    STPErrorInfo error;
    // Refused because of the state, before the port matters: the text speaks of the existing
    // connection and not of a failed attempt.
    EXPECT_FALSE(pair.transport->connect("127.0.0.1", 1, &error));
    EXPECT_EQ(error.code, STP_ERR_STATE);
    EXPECT_STREQ(error.text, "[connect]: Already connected");
    EXPECT_FALSE(pair.transport->listen(0, nullptr, &error));
    EXPECT_STREQ(error.text, "[listen]: Already connected");
}

// One full call seen from both ends: the request is checked byte by byte, and a reply written by
// hand is then matched to it.
TEST_F(TcpTest, RequestAndReplyOnTheWire)
{
    TcpPair pair;
    STPTransport *t = pair.transport.get();
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 6, STP_FLAG_REPLY_WANTED);
    request->putU32(0x0BADF00D);
    STPErrorInfo error;
    uint32_t seq = t->sendMessage(request, nullptr, &error);
    // The packet stays the caller's after sending, so it is deleted here whether or not the send
    // succeeded.
    delete request;
    // The first sequence number handed out is 2. Zero is kept for a failed send.
    ASSERT_EQ(seq, 2u) << error.text;
    // A request keeps its call open until its reply has been awaited.
    EXPECT_EQ(STPGetMessageDepth(), 1);
    // 52 bytes are 44 of header and 8 of payload: the value put in and a closing zero word.
    std::vector<uint8_t> wire = peer_read(pair.peer, 52);
    ASSERT_EQ(wire.size(), 52u);
    EXPECT_EQ(get_le32(&wire[0]), 44u);
    EXPECT_EQ(get_le32(&wire[4]), 8u);
    // Header word n stands at byte 4 * n, so 16 is the sequence, 24 the class, 28 the message and
    // 40 the depth.
    EXPECT_EQ(get_le32(&wire[16]), 2u);
    EXPECT_EQ(get_le32(&wire[24]), 15u);
    EXPECT_EQ(get_le32(&wire[28]), 6u);
    EXPECT_EQ(get_le32(&wire[40]), 1u);
    EXPECT_EQ(get_le32(&wire[44]), 0x0BADF00Du);
    EXPECT_EQ(get_le32(&wire[48]), 0u);

    RawHeader reply;
    reply.sender = 2;
    reply.receiver = 1;
    reply.cls = STP_CLASS_REPLY;
    reply.message = -1;
    // This field is what ties the reply to the waiting call; the chain is likewise copied from the
    // request's word 9.
    reply.answered = seq;
    reply.chain = get_le32(&wire[36]);
    reply.depth = 1;
    // Written before anybody waits for it; the bytes stay in the socket until awaitResponse reads
    // them.
    peer_write(pair.peer, raw_packet(reply, {0x2A, 0, 0, 0}));
    STPPacket *answer = t->awaitResponse(seq, nullptr, nullptr, &error);
    ASSERT_NE(answer, nullptr) << error.text;
    EXPECT_EQ(answer->getU32(), 42u);
    delete answer;
    // Taking the reply closes the call that sendMessage opened.
    EXPECT_EQ(STPGetMessageDepth(), 0);
}

// A valid packet and a broken one arrive back to back. The first must still be delivered, and only
// then does the connection close.
TEST_F(TcpTest, InvalidHeaderFromThePeerClosesWithCode1)
{
    TcpPair pair;
    RecordingListener listener;
    pair.transport->addListener(2, 1, &listener, STP_CLASS_BINARY);
    RawHeader good;
    RawHeader bad;
    bad.headerLength = 30;
    std::vector<uint8_t> img = raw_packet(good, {1, 2, 3, 4}) + raw_packet(good);
    // The first packet takes 44 + 4 = 48 bytes, so byte 48 is the low byte of the second one's
    // header length. It turns 44 into 30, less than a full header.
    img[48] = 30;
    peer_write(pair.peer, img);
    STPErrorInfo error;
    EXPECT_TRUE(service_until(pair.transport.get(), [&] { return pair.transport->isDead(); }));
    // The service steps were given no error record, so the reason is read from the one the
    // transport keeps.
    error = *pair.transport->getError();
    EXPECT_EQ(error.code, STP_ERR_SOCKET);
    EXPECT_STREQ(error.text, "[handleRead]: remote host sent invalid packet");
    EXPECT_EQ(listener.seen.size(), 1u);
    // The transport closed its end: the peer reads end of stream.
    char c;
    // A result of 0 is the end of the stream; the call would block if the transport had only
    // marked itself dead and kept the socket open.
    EXPECT_EQ(recv(pair.peer, &c, 1, 0), 0);
    // The listener is a local that goes away before the pair does, so the transport must forget it
    // first.
    pair.transport->removeListener(&listener);
}

// A peer that goes away must end the wait with an error, and the open call must be closed as if a
// reply had come.
TEST_F(TcpTest, ClosingPeerEndsAwaitResponseWithCode5)
{
    TcpPair pair;
    STPTransport *t = pair.transport.get();
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 1, STP_FLAG_REPLY_WANTED);
    uint32_t seq = t->sendMessage(request, nullptr, nullptr);
    delete request;
    ASSERT_NE(seq, 0u);
    // The request is read off completely first: closing a TCP socket with unread data resets the
    // connection instead of ending it in the normal way.
    EXPECT_EQ(peer_read(pair.peer, 48).size(), 48u);
    pair.closePeer();
    STPErrorInfo error;
    EXPECT_EQ(t->awaitResponse(seq, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error.code, STP_ERR_CLOSED);
    EXPECT_TRUE(t->isDead());
    EXPECT_EQ(STPGetMessageDepth(), 0);
    // Awaiting on the dead transport again reports it closed, not unbound.
    STPIncrementMessageDepth();
    // awaitResponse closes a call when it ends. No request was sent this time, so the depth and
    // the call context are set up by hand to give it one to close.
    STPPushCallContext(0, 1, 1);
    EXPECT_EQ(t->awaitResponse(seq + 1, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error.code, STP_ERR_CLOSED);
    EXPECT_STREQ(error.text, "[awaitResponse]: connection closed while waiting to receive response");
}

// No reply ever comes, so the retry handler alone ends the wait. Unlike a closed peer, a time-out
// is the failure of one call and leaves the connection usable.
TEST_F(TcpTest, RetryHandlerTimeOutEndsTheWaitWithCode7)
{
    TcpPair pair;
    STPTransport *t = pair.transport.get();
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 1, STP_FLAG_REPLY_WANTED);
    uint32_t seq = t->sendMessage(request, nullptr, nullptr);
    delete request;
    // Each reading moves the time on by 1000, so the limit of 5000 is passed after a few readings.
    // The handler is made after the clock so that its times come from it.
    SteppingClock clock(1000);
    QuickRetryHandler handler(t, 5000);
    STPErrorInfo error;
    EXPECT_EQ(t->awaitResponse(seq, &handler, nullptr, &error), nullptr);
    EXPECT_EQ(error.code, STP_ERR_TIMEOUT);
    EXPECT_STREQ(error.text, "[awaitResponse]: reached timeout while waiting to receive response");
    EXPECT_GE(handler.waits, 1);
    // The exact count depends on how often the clock is read in each round, so the test sets just
    // a generous upper bound.
    EXPECT_LE(handler.waits, 10);
    // The connection stays open after a time-out.
    EXPECT_TRUE(t->isConnected());
}

// The peer never reads, so sooner or later the kernel takes no more. That must look like
// unfinished work and not like an error.
TEST_F(TcpTest, WouldBlockKeepsTheDataQueuedWithoutError)
{
    TcpPair pair;
    STPTransport *t = pair.transport.get();
    STPErrorInfo error;
    std::vector<uint8_t> big(0x100000, 0x77);
    bool blocked = false;
    // At most 256 packets of 1 MiB, so the test ends even where the socket buffers are very large.
    for (int i = 0; i < 256 && !blocked; ++i) {
        STPPacket p(1, 2, STP_CLASS_BINARY, 1, 0, STP_FLAG_ONE_WAY, 0, 1);
        p.putBlock(big.data(), static_cast<int32_t>(big.size()), 1);
        ASSERT_NE(t->enqueueMessage(&p), 0u);
        t->handleWrite(&error);
        ASSERT_FALSE(error.failed()) << error.text;
        // Data left over right after handleWrite means that the socket refused the rest.
        blocked = t->outputBuffer().length > 0 && t->hasPendingOutput();
    }
    ASSERT_TRUE(blocked);
    // Another attempt while the socket is still full must also pass without an error and keep the
    // connection.
    t->handleWrite(&error);
    EXPECT_FALSE(error.failed());
    EXPECT_TRUE(t->isConnected());
}

TEST_F(TcpTest, SmallOutputWaitsLargeOutputIsWrittenAtOnce)
{
    TcpPair pair;
    STPTransport *t = pair.transport.get();
    STPPacket small(1, 2, STP_CLASS_BINARY, 1, 0, STP_FLAG_ONE_WAY, 0, 1);
    t->enqueueMessage(&small);
    // An empty packet is 44 header bytes and one zero word. It stays queued, because so little
    // output does not start a write.
    EXPECT_EQ(t->outputBuffer().length, 48);
    STPPacket large(1, 2, STP_CLASS_BINARY, 1, 0, STP_FLAG_ONE_WAY, 0, 1);
    std::vector<uint8_t> body(0x10000, 1);
    large.putBlock(body.data(), static_cast<int32_t>(body.size()), 1);
    t->enqueueMessage(&large);
    // Past 64 KiB pending the queueing wrote at once.
    EXPECT_LT(t->outputBuffer().length, 48 + 48 + 0x10000);
}

// Fills the output until a further request cannot get out, so that the limit is reached while
// sending and not while waiting for a reply.
TEST_F(TcpTest, SendTimeOutWhenThePeerDoesNotRead)
{
    TcpPair pair;
    STPTransport *t = pair.transport.get();
    std::vector<uint8_t> big(0x100000, 0x11);
    // Queue far more than the socket buffers can take, even when the kernel
    // grows them meanwhile, so that the next send cannot finish.
    for (int i = 0; i < 256 && t->outputBuffer().length < 0x2000000; ++i) {
        STPPacket p(1, 2, STP_CLASS_BINARY, 1, 0, STP_FLAG_ONE_WAY, 0, 1);
        p.putBlock(big.data(), static_cast<int32_t>(big.size()), 1);
        t->enqueueMessage(&p);
        // Moves into the kernel whatever still fits, so that the 32 MiB counted by the loop
        // condition is a real backlog.
        t->handleWrite(nullptr);
    }
    ASSERT_GE(t->outputBuffer().length, 0x2000000);
    // Started only after the filling, which is not meant to use up any of the limit.
    SteppingClock clock(1000);
    QuickRetryHandler handler(t, 3000);
    STPPacket *request = t->newMessage(1, 2, STP_CLASS_BINARY, 1, STP_FLAG_REPLY_WANTED);
    STPErrorInfo error;
    // Sequence 0 reports the failure. The request is still the caller's to delete.
    EXPECT_EQ(t->sendMessage(request, &handler, &error), 0u);
    delete request;
    EXPECT_EQ(error.code, STP_ERR_TIMEOUT);
    EXPECT_STREQ(error.text, "[sendMessage]: reached timeout while waiting to send message");
    // A failed send leaves no call open.
    EXPECT_EQ(STPGetMessageDepth(), 0);
}

// Takes a transport from listening to connected, and checks that it then works like one that
// connected by itself.
TEST_F(TcpTest, ListeningAcceptsOneClient)
{
    TransportRef t;
    STPErrorInfo error;
    int32_t port = 0;
    int fd = STPTransport::getEphemeralListenSocket(&port, &error);
    ASSERT_GE(fd, 0) << error.text;
    ASSERT_GT(port, 0);
    ASSERT_TRUE(t->startListenOnFD(fd, &error));
    EXPECT_TRUE(t->isListening());
    EXPECT_EQ(t->getSocket(), fd);
    // No client yet: false, and the error record as it was.
    t->getError()->set(STP_ERR_TIMEOUT, "earlier");
    // Having no client yet is the normal case while polling, so it must not overwrite an error
    // noted before.
    EXPECT_FALSE(t->tryAccept(true, nullptr));
    EXPECT_STREQ(t->getError()->text, "earlier");
    // The kernel completes the connection from the listen queue, so this returns on the same
    // thread before tryAccept has run.
    int client = peer_connect(port);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(service_until(t.get(), [&] { return t->tryAccept(true, &error); }));
    EXPECT_TRUE(t->isConnected());
    // The transport serves a single client: accepting it ends the listening state.
    EXPECT_FALSE(t->isListening());
    // Sent before a listener exists, which is harmless, as the transport is not serviced again
    // until one has been added.
    peer_write(client, raw_packet(RawHeader{}));
    RecordingListener listener;
    t->addListener(2, 1, &listener, STP_CLASS_BINARY);
    EXPECT_TRUE(service_until(t.get(), [&] { return !listener.seen.empty(); }));
    t->removeListener(&listener);
    close(client);
}

// The address is asked of the kernel with getsockname, first for the static helper with both
// choices and then for listen() with its default.
TEST_F(TcpTest, ListenBindsLoopbackUnlessAskedForAnyAddress)
{
    for (bool loopback : {true, false}) {
        STPErrorInfo error;
        int fd = STPTransport::getListenSocket(0, &error, loopback);
        ASSERT_GE(fd, 0) << error.text;
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        EXPECT_EQ(ntohl(a.sin_addr.s_addr), loopback ? INADDR_LOOPBACK : INADDR_ANY);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
    // listen() itself takes the loopback address when not told otherwise.
    TransportRef t;
    SteppingClock clock(1000);
    QuickRetryHandler handler(t.get(), 2000);
    STPErrorInfo error;
    int32_t port = 0;
    // Borrows a port number that is free at the moment: the probe is closed at once so that
    // listen() can bind to the same number.
    int probe = STPTransport::getEphemeralListenSocket(&port, &error);
    close(probe);
    EXPECT_FALSE(t->listen(port, &handler, &error));
    EXPECT_EQ(error.code, STP_ERR_TIMEOUT);
    EXPECT_STREQ(error.text, "[listenOnFD]: timed out waiting for client");
    // Running out of time ends the wait for a client, not the listening; a later attempt can still
    // accept one.
    EXPECT_TRUE(t->isListening());
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(t->getSocket(), reinterpret_cast<sockaddr *>(&a), &len);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    // The state is checked before the descriptor, so even -1 is answered with the text about
    // already listening.
    EXPECT_FALSE(t->startListenOnFD(-1, &error));
    EXPECT_STREQ(error.text, "[startListenOnFD]: Already listening as server");
    // A transport that only listens is not touched by close; its own
    // listen socket goes with it.
    t->close(nullptr);
    EXPECT_TRUE(t->isListening());
    // fcntl succeeds only on an open descriptor, so this shows that close left the listen socket
    // alone.
    EXPECT_GE(fcntl(t->getSocket(), F_GETFD), 0);
}

// A socket the transport opened itself must not outlive it. The short wait without a client serves
// only to bring it into the listening state.
TEST_F(TcpTest, DestroyingAListeningTransportClosesItsOwnSocket)
{
    STPTransport *t = new STPTransport();
    SteppingClock clock(1000);
    QuickRetryHandler handler(t, 1000);
    EXPECT_FALSE(t->listen(0, &handler, nullptr));
    // The number is noted before the release, because the transport cannot be asked afterwards.
    int own = t->getSocket();
    ASSERT_GE(own, 0);
    t->release();
    EXPECT_EQ(fcntl(own, F_GETFD), -1);
}

// Uses one transport for a series of failures, so each call must replace the error of the one
// before and work on a transport that is already dead.
TEST_F(TcpTest, SocketFailuresReportTheirTexts)
{
    int32_t port = 0;
    // Keeps the port occupied so that the bind inside listen() has to fail; closing it further
    // down makes the same port refuse connections.
    int busy = peer_listen(&port);
    ASSERT_GE(busy, 0);
    TransportRef t;
    STPErrorInfo error;
    EXPECT_FALSE(t->listen(port, nullptr, &error));
    EXPECT_EQ(error.code, STP_ERR_SOCKET);
    EXPECT_STREQ(error.text, "[STPTransport::getListenSocket]: Could not bind to port.");
    EXPECT_TRUE(t->isDead());
    close(busy);
    // Nothing listens there any more.
    EXPECT_FALSE(t->connect("127.0.0.1", port, &error));
    EXPECT_STREQ(error.text, "[ConnectToServer]: connection refused");
    EXPECT_TRUE(t->isDead());
    // A null and an empty host must give the same answer. The cast gives both list elements one
    // type, without which the loop would not compile.
    for (const char *host : {"", static_cast<const char *>(nullptr)}) {
        EXPECT_FALSE(t->connect(host, port, &error));
        EXPECT_STREQ(error.text, "[connectToServer]: Unable to resolve host");
    }
    EXPECT_FALSE(t->tryAccept(true, &error));
    EXPECT_STREQ(error.text, "[tryAccept]: Not listening as server");
    // Ports end at 65535. The number must be refused and not cut to 16 bits, where 70000 would
    // become the valid port 4464.
    EXPECT_EQ(STPTransport::getListenSocket(70000, &error), -1);
    EXPECT_STREQ(error.text, "[STPTransport::getListenSocket]: Could not bind to port.");
}

// The data is on the second transport while the first one is idle, so waiting on the first alone,
// or stopping at it, would never deliver the packet.
TEST_F(TcpTest, ServiceFirstServesEveryReadyTransport)
{
    TcpPair one;
    TcpPair two;
    RecordingListener seen;
    two.transport->addListener(2, 1, &seen, STP_CLASS_BINARY);
    peer_write(two.peer, raw_packet(RawHeader{}));
    STPTransport *both[2] = {one.transport.get(), two.transport.get()};
    STPErrorInfo error;
    for (int i = 0; i < 200 && seen.seen.empty(); ++i)
        STPTransport::serviceFirst(1000, both, 2, &error);
    EXPECT_EQ(seen.seen.size(), 1u);
    EXPECT_FALSE(error.failed());
    one.transport->close(nullptr);
    // A transport that is neither connected nor listening cannot be waited for, and is reported
    // even though the other one in the array is still fine.
    STPTransport::serviceFirst(0, both, 2, &error);
    EXPECT_EQ(error.code, STP_ERR_SOCKET);
    EXPECT_STREQ(error.text, "[serviceFirst]: not bound and not listening.");
    two.transport->removeListener(&seen);
}

// Sends every packet for RN 9 on to one transport.
struct ToTarget : STPForwardingResolver {
    STPTransport *target = nullptr;
    // Null means that there is no target: the packet for receiver 1 goes to the local listener in
    // the normal way.
    STPTransport *resolve(int32_t receiverRN) override { return receiverRN == 9 ? target : nullptr; }
};

// Three packets in one stream, forwarded, local and forwarded again, show that passing packets on
// does not disturb local delivery. The last one is big enough to make the source pause.
TEST_F(TcpTest, ForwardedPacketsPassUnreadWithBackPressure)
{
    TcpPair in;
    TcpPair out;
    STPTransport *source = in.transport.get();
    ToTarget resolver;
    resolver.target = out.transport.get();
    source->setForwardingResolver(&resolver);
    RecordingListener local;
    source->addListener(2, 1, &local, STP_CLASS_BINARY);

    RawHeader small;
    small.receiver = 9;
    small.sequence = 77;
    RawHeader mine;
    RawHeader big;
    big.receiver = 9;
    // 100 bytes over 10 MiB, so this packet alone lifts the target's queue above the limit.
    std::vector<uint8_t> bulk(0xA00000 + 100, 0x5C);
    std::vector<uint8_t> first = raw_packet(small, {1, 2, 3});
    std::vector<uint8_t> stream = first + raw_packet(mine) + raw_packet(big, bulk);
    // The peer writes from a thread: the stream is larger than the socket
    // buffers, and this thread has to read it meanwhile.
    std::thread writer([&] { peer_write(in.peer, stream); });
    // canRead turning false is the sign that the source has stopped taking input because of the
    // target's backlog.
    EXPECT_TRUE(service_until(source, [&] { return !source->canRead(); }));
    writer.join();
    EXPECT_EQ(local.seen.size(), 1u);
    // The forwarded bytes stand unchanged in the target's output.
    std::vector<uint8_t> queued = pending_output(*out.transport.get());
    // The target has not been serviced yet, so its queue still starts with the small packet,
    // including the zero byte that pads its three bytes of payload.
    ASSERT_GE(queued.size(), first.size());
    EXPECT_EQ(std::vector<uint8_t>(queued.begin(), queued.begin() + static_cast<long>(first.size())),
              first);
    // Over 10 MiB waits for the target: the source stops reading until the
    // target has written enough.
    EXPECT_GT(out.transport->outputBuffer().length, 0xA00000);
    std::vector<uint8_t> sink(1 << 20);
    // Writing and draining take turns, since the target can send only as much as its peer reads.
    // MSG_DONTWAIT ends the inner loop once nothing is left to read.
    for (int i = 0; i < 2000 && !source->canRead(); ++i) {
        out.transport->handleWrite(nullptr);
        while (recv(out.peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
        }
    }
    EXPECT_TRUE(source->canRead());
    EXPECT_LT(out.transport->outputBuffer().length, 0xA00000);
    // Listener and resolver are locals destroyed before the transports, so both are taken off
    // first.
    source->removeListener(&local);
    source->setForwardingResolver(nullptr);
}

}  // namespace
