// Socket calls of the target on host sockets: the descriptor table,
// connections, blocking and non-blocking descriptors, parked calls, select
// with its time-out, closing under waiting calls, and peers that go away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "sockemu_fixture.h"

namespace {

// Request hands the block over once: 1 means the call is parked and must be repeated, 0 that it is
// finished, -1 that the set-up refused it. Finish repeats until it is done, and Run fills the
// block first. A finished call can still have failed; its result is in word 13 and its error in
// word 14.
class SockCallsTest : public SockEmuFixture {};

TEST_F(SockCallsTest, DescriptorsAreTheLowestFreeAndTheCountFollowsTheTop)
{
    EXPECT_EQ(Socket(), 0);
    EXPECT_EQ(Socket(), 1);
    EXPECT_EQ(Socket(2), 2);
    EXPECT_EQ(Run(SOCKEMU_CLOSE, {0}).sresult(), 0);
    EXPECT_EQ(Socket(), 0);
    EXPECT_EQ(Run(SOCKEMU_CLOSE, {2}).sresult(), 0);
    // 0 and 1 are still open, so the count is the highest of them plus 1.
    EXPECT_EQ(GetSockFdCount(), 2u);
    EXPECT_EQ(GetSockHandle(256), -1);
    EXPECT_EQ(GetSockHandle(-1), -1);

    // A descriptor that is not open is refused before anything runs.
    const SockOutcome bad = Run(SOCKEMU_LISTEN, {7, 1});
    EXPECT_EQ(bad.sresult(), -1);
    EXPECT_EQ(bad.error, 9u);
    // An unknown call.
    const SockOutcome unknown = Run(0x10033, {0});
    // Descriptor 0 is open here, so the refusal is about the call number and not about the
    // descriptor.
    EXPECT_EQ(unknown.sresult(), -1);
    EXPECT_EQ(unknown.error, 45u);
}

TEST_F(SockCallsTest, The257thSocketIsRefusedAndItsHostSocketClosed)
{
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Socket(2), i);
    TargetMessages messages;
    const SockOutcome o = Run(SOCKEMU_SOCKET, {2, 2, 0});
    EXPECT_EQ(o.sresult(), -1);
    EXPECT_EQ(o.error, 5u);
    ASSERT_EQ(messages.library().size(), 1u);
    EXPECT_EQ(messages.library()[0].text,
              "Socket Emulation: Error creating new socket fd; out of fds?\n");
    // The refused host socket was the next number after the last one made.
    const int32_t next = GetSockHandle(255) + 1;
    // The host gives out the lowest free number, so a socket left open would be found under this
    // one and F_GETFD would succeed.
    EXPECT_EQ(fcntl(next, F_GETFD), -1);
}

TEST_F(SockCallsTest, ReopenAddsAReferenceThatCloseDrops)
{
    const int64_t fd = Socket();
    const int32_t host = GetSockHandle((int32_t)fd);
    EXPECT_EQ(Run(SOCKEMU_REOPEN, {(uint64_t)fd}).sresult(), 0);
    // Two references are held, so this close takes one off and leaves the host socket; the next
    // one closes it, and a third finds nothing and gets error 9.
    EXPECT_EQ(Run(SOCKEMU_CLOSE, {(uint64_t)fd}).sresult(), 0);
    EXPECT_NE(fcntl(host, F_GETFD), -1);
    EXPECT_EQ(Run(SOCKEMU_CLOSE, {(uint64_t)fd}).sresult(), 0);
    EXPECT_EQ(GetSockHandle((int32_t)fd), -1);
    EXPECT_EQ(Run(SOCKEMU_CLOSE, {(uint64_t)fd}).error, 9u);
}

TEST_F(SockCallsTest, AFreshSocketHasTheWildcardName)
{
    const int64_t fd = Socket();
    const uint64_t name = Alloc(16);
    PutBytes(name, std::string(16, '\x77'));
    const uint64_t length = IntAt(16);
    const SockOutcome o = Run(SOCKEMU_GETSOCKNAME, {(uint64_t)fd, name, length});
    EXPECT_EQ(o.sresult(), 0);
    EXPECT_EQ(Bytes(name, 8), std::string("\x10\x02\0\0\0\0\0\0", 8));
    EXPECT_EQ(Int(length), 16u);
    // Copy-out words of plain arguments are cleared.
    EXPECT_EQ(BlockWord(7), 0u);
    EXPECT_EQ(BlockWord(8), name);
}

TEST_F(SockCallsTest, ConnectToAClosedPortEndsWithConnectionRefused)
{
    int probe = Peer(SOCK_STREAM);
    const uint16_t port = Bind(probe);
    // Binding and then closing leaves a port number that the host just had free and on which
    // nobody listens.
    close(probe);
    // The number is closed already and the host may give it out again, so it must leave the list
    // of peers.
    peers_.pop_back();
    const int64_t fd = Socket();
    Fill(SOCKEMU_CONNECT, {(uint64_t)fd, Addr(port), 16});
    // Parked first: the refusal comes back from the peer's side.
    const int32_t first = Request();
    EXPECT_EQ(first, 1);
    const SockOutcome o = Finish(first);
    // Completion and success are separate: rc 0 says the request is done, while the refusal stands
    // in the result and error words.
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sresult(), -1);
    EXPECT_EQ(o.error, 61u);
}

TEST_F(SockCallsTest, NonBlockingDescriptorsReportWouldBlockAndAcceptInheritsIt)
{
    int listener_peer;
    const uint16_t port = Listener(&listener_peer);
    (void)listener_peer;

    // A listener of the target in non-blocking mode.
    const int64_t ls = Socket();
    // Port 0 lets the host choose; the SOCKEMU_GETSOCKNAME call below finds out which one it took.
    const uint64_t local = Addr(0);
    ASSERT_EQ(Run(SOCKEMU_BIND, {(uint64_t)ls, local, 16}).sresult(), 0);
    ASSERT_EQ(Run(SOCKEMU_LISTEN, {(uint64_t)ls, 4}).sresult(), 0);
    ASSERT_EQ(Run(SOCKEMU_IOCTL, {(uint64_t)ls, 1, IntAt(1)}).sresult(), 0);
    const uint64_t name = Alloc(16);
    const uint64_t name_length = IntAt(16);
    ASSERT_EQ(Run(SOCKEMU_GETSOCKNAME, {(uint64_t)ls, name, name_length}).sresult(), 0);
    // The port is kept in network order, high byte first, whatever the target's own order.
    const uint16_t target_port = (uint16_t)(Byte(name + 2) << 8 | Byte(name + 3));

    // Nothing to accept: -1, 135, copy-out words 8 and 9 zeroed, the
    // address buffer untouched.
    const uint64_t peer = Alloc(16);
    PutBytes(peer, std::string(16, '\x55'));
    const uint64_t peer_length = IntAt(16);
    const SockOutcome none = Run(SOCKEMU_ACCEPT, {(uint64_t)ls, peer, peer_length});
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.result, 0xFFFFFFFFu);
    EXPECT_EQ(none.error, 135u);
    EXPECT_EQ(BlockWord(8), 0u);
    EXPECT_EQ(BlockWord(9), 0u);
    EXPECT_EQ(BlockWord(7), (uint64_t)ls);
    EXPECT_EQ(Bytes(peer, 16), std::string(16, '\x55'));

    // A host client connects: the accepted descriptor is non-blocking too.
    const int client = Peer(SOCK_STREAM);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(target_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection completes against the listener's queue before anybody accepts it, so the
    // accept below finds it waiting.
    ASSERT_EQ(connect(client, (sockaddr *)&to, sizeof to), 0);
    const SockOutcome got = Run(SOCKEMU_ACCEPT, {(uint64_t)ls, peer, peer_length});
    ASSERT_GE(got.sresult(), 0);
    EXPECT_EQ(Byte(peer), 16);
    EXPECT_EQ(Byte(peer + 1), 2);
    EXPECT_TRUE(SockFdIsNonBlocking((int32_t)got.result));
    // The client sent nothing, so only a non-blocking descriptor answers this read at once.
    const SockOutcome read = Run(SOCKEMU_READ, {got.result, Alloc(16), 16});
    EXPECT_EQ(read.rc, 0);
    EXPECT_EQ(read.sresult(), -1);
    EXPECT_EQ(read.error, 135u);

    // A would-block connect on a non-blocking descriptor reports 36.
    const int64_t c = Socket();
    ASSERT_EQ(Run(SOCKEMU_IOCTL, {(uint64_t)c, 1, IntAt(1)}).sresult(), 0);
    const SockOutcome connecting = Run(SOCKEMU_CONNECT, {(uint64_t)c, Addr(port), 16});
    EXPECT_EQ(connecting.rc, 0);
    // A loopback connect may complete at once, so the error is checked only if it did not. 36 is
    // the would-block error 135 as AdjustErrnoForCall changes it for a connect.
    if (connecting.sresult() == -1) {
        EXPECT_EQ(connecting.error, 36u);
    }
}

TEST_F(SockCallsTest, BlockingReadWaitsAndWritesOnlyWhatArrived)
{
    const int64_t fd = Socket();
    const int peer = Connected(fd);
    const uint64_t buffer = Alloc(100);
    PutBytes(buffer, std::string(100, '#'));
    Fill(SOCKEMU_READ, {(uint64_t)fd, buffer, 100});
    EXPECT_EQ(Request(), 1);
    // The repetition is recognised as the same call: it stays parked and the count below stays at
    // 1.
    EXPECT_EQ(Request(), 1);
    EXPECT_EQ(SockEmuParkedCount(), 1u);
    ASSERT_EQ(send(peer, "0123456789", 10, 0), 10);
    const SockOutcome o = Finish(Request());
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.result, 10u);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(Bytes(buffer, 100), "0123456789" + std::string(90, '#'));

    // The peer closes: a read gives end of stream.
    close(peer);
    EXPECT_EQ(Run(SOCKEMU_READ, {(uint64_t)fd, buffer, 100}).sresult(), 0);
}

TEST_F(SockCallsTest, BlockingWriteSendsEveryByte)
{
    const int64_t fd = Socket();
    const int peer = Connected(fd);
    // 4 MiB is more than socket buffers usually hold, so the write has to go on in parts while the
    // peer reads.
    const uint32_t n = 4u << 20;
    const uint64_t data = Alloc(n);
    for (uint32_t i = 0; i < n; ++i)
        Byte(data + i) = (uint8_t)(i * 7);
    std::atomic<uint64_t> received{0};
    std::atomic<bool> intact{true};
    // The peer reads in its own thread because Run keeps this one busy until the write is done;
    // without a reader the buffers would fill and the write could not finish.
    std::thread reader([&] {
        std::vector<uint8_t> buf(65536);
        uint64_t at = 0;
        while (at < n) {
            // Gives up after 10 seconds without data, so that join returns even if the write
            // stalls.
            pollfd p = {peer, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t got = recv(peer, buf.data(), buf.size(), 0);
            if (got <= 0)
                break;
            // at counts over all receives, so byte i of this piece is byte at + i of the whole.
            // The pattern repeats only every 256 bytes, since 7 is odd.
            for (ssize_t i = 0; i < got; ++i)
                if (buf[i] != (uint8_t)((at + i) * 7))
                    intact = false;
            at += got;
            received = at;
        }
    });
    const SockOutcome o = Run(SOCKEMU_WRITE, {(uint64_t)fd, data, n}, 17, 20000);
    reader.join();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.result, n);
    EXPECT_EQ(received.load(), n);
    EXPECT_TRUE(intact.load());
}

TEST_F(SockCallsTest, WritesToAPeerThatLeftFailWithoutEndingTheSimulator)
{
    const int64_t fd = Socket();
    int peer = Connected(fd);
    // Linger on with a time of 0 makes close reset the connection instead of ending it in order,
    // so later writes meet an error.
    linger l = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(peer);
    peers_.pop_back();
    const uint64_t data = Alloc(1000);
    SockOutcome o{};
    // The first writes may still succeed, because the reset can arrive later than they do. On
    // POSIX hosts a write to a broken connection can raise SIGPIPE, which by default ends the
    // process; reaching the checks below shows that it did not.
    for (int i = 0; i < 10 && o.sresult() != -1; ++i)
        o = Run(SOCKEMU_WRITE, {(uint64_t)fd, data, 1000});
    EXPECT_EQ(o.sresult(), -1);
    EXPECT_TRUE(o.error == 32 || o.error == 54) << o.error;
}

TEST_F(SockCallsTest, SelectWaitsForItsTimeOutOnTheInjectedClock)
{
    // The clock counts microseconds and moves only when the test changes now, which the lambda
    // captures by reference.
    int64_t now = 1000000;
    SockEmuSetClock([&] { return now; });
    const int64_t fd = Socket();
    Connected(fd);
    const uint64_t sets = Alloc(96);
    Byte(sets) = 1 << fd;                 // read
    Byte(sets + 64) = 1 << fd;            // exception
    const uint64_t timeout = Alloc(8);
    PutWord(timeout, 1);
    PutWord(timeout + 4, 500000);
    Fill(SOCKEMU_SELECT, {(uint64_t)fd + 1, sets, sets + 32, sets + 64, timeout});
    EXPECT_EQ(Request(), 1);
    // 1 second and 500000 microseconds make 1500000: at 1499999 the call is still parked, and one
    // more microsecond ends it.
    now += 1499999;
    EXPECT_EQ(Request(), 1);
    now += 1;
    const SockOutcome o = Outcome(Request());
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(Bytes(sets, 96), std::string(96, '\0'));

    // A zero time-out is a poll, never parked; a missing set is refused.
    PutWord(timeout, 0);
    PutWord(timeout + 4, 0);
    Byte(sets) = 1 << fd;
    const SockOutcome poll_once =
        Outcome([&] { Fill(SOCKEMU_SELECT, {(uint64_t)fd + 1, sets, sets + 32, sets + 64, timeout});
                      return Request(); }());
    EXPECT_EQ(poll_once.rc, 0);
    EXPECT_EQ(poll_once.result, 0u);
    const SockOutcome missing = Run(SOCKEMU_SELECT, {(uint64_t)fd + 1, sets, 0, sets + 64, timeout});
    EXPECT_EQ(missing.sresult(), -1);
    EXPECT_EQ(missing.error, 22u);
}

TEST_F(SockCallsTest, TwoSelectsOnOneDescriptorBothFinishWhenDataArrives)
{
    const int64_t fd = Socket();
    const int peer = Connected(fd);
    const uint64_t block2 = Alloc(64);
    const uint64_t sets1 = Alloc(96);
    const uint64_t sets2 = Alloc(96);
    Byte(sets1) = 1 << fd;
    Byte(sets2) = 1 << fd;
    // Address 0 for the time-out means that there is none, so the call waits for the descriptor
    // however long it takes.
    Fill(SOCKEMU_SELECT, {(uint64_t)fd + 1, sets1, sets1 + 32, sets1 + 64, 0});
    EXPECT_EQ(Request(17), 1);
    // The second process's block elsewhere, written back there.
    const std::string first = Bytes(kBlock, 64);
    // Fill writes at kBlock, so the first request is saved, the second built there and copied to
    // block2, and the first put back.
    Fill(SOCKEMU_SELECT, {(uint64_t)fd + 1, sets2, sets2 + 32, sets2 + 64, 0});
    // Word 15 tells where the results go; left as it was, the second process's outcome would land
    // in the first one's block.
    PutWord(kBlock + 15 * 4, block2);
    PutBytes(block2, Bytes(kBlock, 64));
    PutBytes(kBlock, first);
    EXPECT_EQ(Request(18, block2), 1);
    EXPECT_EQ(SockEmuParkedCount(), 2u);
    EXPECT_EQ(Request(17), 1);
    ASSERT_EQ(send(peer, "x", 1, 0), 1);
    EXPECT_EQ(Finish(1, 17).rc, 0);
    EXPECT_EQ(BlockWord(13), 1u);
    EXPECT_EQ(Byte(sets1), 1 << fd);
    // The other process's call was finished by the same pass and is
    // collected by its own next repetition.
    EXPECT_EQ(Request(18, block2), 0);
    EXPECT_EQ(Word(block2 + 13 * 4), 1u);
    EXPECT_EQ(Byte(sets2), 1 << fd);
}

TEST_F(SockCallsTest, ClosingADescriptorEndsTheReadAndTheSelectWaitingOnIt)
{
    // These take descriptors 0 to 4, so the one under test is 5 and the select can use constants:
    // bit 5 of the first byte and a count of 6.
    for (int i = 0; i < 5; ++i)
        Socket(2);
    const int64_t fd = Socket();
    ASSERT_EQ(fd, 5);
    Connected(fd);
    // Process 17 reads from 5, process 18 selects on 5, process 19 closes it.
    const uint64_t block2 = Alloc(64);
    const uint64_t sets = Alloc(96);
    Byte(sets) = 1 << 5;
    Fill(SOCKEMU_SELECT, {6, sets, sets + 32, sets + 64, 0});
    PutWord(kBlock + 15 * 4, block2);
    PutBytes(block2, Bytes(kBlock, 64));
    const uint64_t buffer = Alloc(16);
    Fill(SOCKEMU_READ, {5, buffer, 16});
    EXPECT_EQ(Request(17), 1);
    EXPECT_EQ(Request(18, block2), 1);
    EXPECT_EQ(SockEmuParkedCount(), 2u);
    const uint64_t block3 = Alloc(64);
    // Saved because the close is built in the same place, and process 17 repeats its read from
    // kBlock afterwards.
    const std::string reading = Bytes(kBlock, 64);
    Fill(SOCKEMU_CLOSE, {5});
    PutWord(kBlock + 15 * 4, block3);
    PutBytes(block3, Bytes(kBlock, 64));
    PutBytes(kBlock, reading);
    // The close is finished at once and also ends both waiting calls; each process collects its
    // own outcome, -1 with error 9, at its next request.
    EXPECT_EQ(Request(19, block3), 0);
    EXPECT_EQ(Word(block3 + 13 * 4), 0u);
    EXPECT_EQ(Request(17), 0);
    EXPECT_EQ(BlockWord(13), 0xFFFFFFFFu);
    EXPECT_EQ(BlockWord(14), 9u);
    EXPECT_EQ(Request(18, block2), 0);
    EXPECT_EQ(Word(block2 + 13 * 4), 0xFFFFFFFFu);
    EXPECT_EQ(Word(block2 + 14 * 4), 9u);
}

TEST_F(SockCallsTest, CancellingDropsAParkedCallWithoutWritingIt)
{
    const int64_t fd = Socket();
    Connected(fd);
    Fill(SOCKEMU_READ, {(uint64_t)fd, Alloc(8), 8});
    EXPECT_EQ(Request(), 1);
    const std::string before = Bytes(kBlock, 64);
    CancelHostSocketCalls(&ctx_);
    EXPECT_EQ(SockEmuParkedCount(), 0u);
    EXPECT_EQ(Bytes(kBlock, 64), before);
}

// A datagram socket of the target bound to 127.0.0.1; its port.
class SockDatagramTest : public SockEmuFixture {
protected:
    // Uses EXPECT because the ASSERT macros work only in functions without a result. The port
    // given back is the one the host chose for port 0.
    int64_t Udp(uint16_t *port)
    {
        const int64_t fd = Socket(2);
        EXPECT_EQ(Run(SOCKEMU_BIND, {(uint64_t)fd, Addr(0), 16}).sresult(), 0);
        const uint64_t name = Alloc(16);
        EXPECT_EQ(Run(SOCKEMU_GETSOCKNAME, {(uint64_t)fd, name, IntAt(16)}).sresult(), 0);
        *port = (uint16_t)(Byte(name + 2) << 8 | Byte(name + 3));
        return fd;
    }
    // A message record: name, I/O vector of the given lengths, flags; the
    // output half points at the same places.
    uint64_t Message(uint64_t name, uint32_t name_length, const std::vector<uint32_t> &lengths,
                     std::vector<uint64_t> *bases)
    {
        // Each entry is two 4-byte words, address and length, so the record suits only the 4-byte
        // layout. The buffer addresses are added to bases in the order of lengths.
        const uint64_t vector = Alloc(8 * lengths.size());
        for (size_t i = 0; i < lengths.size(); ++i) {
            bases->push_back(Alloc(lengths[i]));
            PutWord(vector + 8 * i, bases->back());
            PutWord(vector + 8 * i + 4, lengths[i]);
        }
        const uint64_t record = Alloc(56);
        // Words 0 to 3 are name, name length, vector and entry count. Words 7 to 9 are the output
        // side of the first three; word 8 starts at 0, and a receive writes the length of the
        // sender's address there.
        const uint64_t words[14] = {name, name_length, vector, lengths.size(), 0, 0, 0,
                                    name, 0,           vector, 0,              0, 0, 0};
        for (int i = 0; i < 14; ++i)
            PutWord(record + 4 * i, words[i]);
        return record;
    }
};

TEST_F(SockDatagramTest, SendToAndReceiveFromCarryTheSendersAddress)
{
    uint16_t pa, pb;
    const int64_t a = Udp(&pa);
    const int64_t b = Udp(&pb);
    const uint64_t data = Alloc(16);
    PutBytes(data, "datagram body!");
    EXPECT_EQ(Run(SOCKEMU_SENDTO, {(uint64_t)a, data, 14, 0, Addr(pb), 16}).sresult(), 14);
    const uint64_t buffer = Alloc(64);
    const uint64_t from = Alloc(16);
    const uint64_t from_length = IntAt(16);
    const SockOutcome o = Run(SOCKEMU_RECVFROM, {(uint64_t)b, buffer, 64, 0, from, from_length});
    EXPECT_EQ(o.sresult(), 14);
    EXPECT_EQ(Bytes(buffer, 14), "datagram body!");
    EXPECT_EQ(Byte(from), 16);
    EXPECT_EQ(Byte(from + 1), 2);
    EXPECT_EQ((Byte(from + 2) << 8 | Byte(from + 3)), pa);
    EXPECT_EQ(Int(from_length), 16u);

    // A datagram larger than the buffer fills it; the rest is lost. With
    // "do not wait" (flag 8) nothing waits and nothing is parked.
    EXPECT_EQ(Run(SOCKEMU_SENDTO, {(uint64_t)a, data, 14, 0, Addr(pb), 16}).sresult(), 14);
    EXPECT_EQ(Run(SOCKEMU_RECVFROM, {(uint64_t)b, buffer, 4, 0, 0, 0}).sresult(), 4);
    // The 10 bytes cut off above are gone: had they stayed queued, this receive would return some
    // of them instead of error 135.
    const SockOutcome empty = Run(SOCKEMU_RECVFROM, {(uint64_t)b, buffer, 4, 8, 0, 0});
    EXPECT_EQ(empty.rc, 0);
    EXPECT_EQ(empty.error, 135u);
}

TEST_F(SockDatagramTest, MessagesGatherAndScatterTheirVectors)
{
    uint16_t pa, pb;
    const int64_t a = Udp(&pa);
    const int64_t b = Udp(&pb);
    std::vector<uint64_t> out_bases;
    const uint64_t out = Message(Addr(pb), 16, {5, 7}, &out_bases);
    PutBytes(out_bases[0], "hello");
    PutBytes(out_bases[1], ", world");
    EXPECT_EQ(Run(SOCKEMU_SENDMSG, {(uint64_t)a, out, 0}).sresult(), 12);

    std::vector<uint64_t> in_bases;
    const uint64_t from = Alloc(16);
    // The 12 bytes sent as 5 and 7 are split anew by the receiver's lengths: 3 go into the first
    // buffer and 9 into the second, which has room for 20.
    const uint64_t in = Message(from, 16, {3, 20}, &in_bases);
    const SockOutcome o = Run(SOCKEMU_RECVMSG, {(uint64_t)b, in, 0});
    EXPECT_EQ(o.sresult(), 12);
    EXPECT_EQ(Bytes(in_bases[0], 3), "hel");
    EXPECT_EQ(Bytes(in_bases[1], 9), "lo, world");
    EXPECT_EQ((Byte(from + 2) << 8 | Byte(from + 3)), pa);
    EXPECT_EQ(Byte(from), 16);
    EXPECT_EQ(Word(in + 8 * 4), 16u);

    // No vector at all is refused at set-up.
    std::vector<uint64_t> none;
    const uint64_t bad = Message(from, 16, {}, &none);
    Fill(SOCKEMU_RECVMSG, {(uint64_t)b, bad, 0});
    // The set-up refuses it, so the answer is -1 and not 0 with an error in the block.
    EXPECT_EQ(Request(), -1);
}

TEST_F(SockDatagramTest, SocketOptionsInTheTargetsNumbering)
{
    uint16_t port;
    const int64_t fd = Udp(&port);
    TargetMessages messages;
    const uint64_t value = Alloc(8);
    const uint64_t length = IntAt(4);
    struct Case {
        const char *name;
        uint32_t code, level, option, bytes;
        std::vector<uint32_t> set;   // ints written before a set
        int64_t result;
        uint32_t error;
        std::vector<uint32_t> got;   // ints read after a get
    };
    // The rows share one descriptor and one value buffer and run in order: each "back" row asks
    // for what the row before it set.
    const Case cases[] = {
        {"reuse address", SOCKEMU_SETSOCKOPT, 1, 2, 4, {1}, 0, 0, {}},
        {"reuse address back", SOCKEMU_GETSOCKOPT, 1, 2, 4, {}, 0, 0, {1}},
        {"type", SOCKEMU_GETSOCKOPT, 1, 15, 4, {}, 0, 0, {2}},
        {"pending error", SOCKEMU_GETSOCKOPT, 1, 14, 4, {}, 0, 0, {0}},
        {"receive time-out", SOCKEMU_SETSOCKOPT, 1, 13, 8, {3, 500000}, 0, 0, {}},
        {"receive time-out back", SOCKEMU_GETSOCKOPT, 1, 13, 8, {}, 0, 0, {3, 500000}},
        {"time-out of 4 bytes", SOCKEMU_SETSOCKOPT, 1, 12, 4, {3}, -1, 22, {}},
    };
    for (const Case &c : cases) {
        for (size_t i = 0; i < c.set.size(); ++i)
            PutInt(value + 4 * i, c.set[i]);
        // A set takes the length itself as its fifth argument, a get the address of an int that
        // holds it. The int is written anew for each row, as a get may change it.
        PutInt(length, c.bytes);
        const SockOutcome o =
            Run(c.code, {(uint64_t)fd, c.level, c.option, value,
                         c.code == SOCKEMU_GETSOCKOPT ? length : c.bytes});
        EXPECT_EQ(o.sresult(), c.result) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
        for (size_t i = 0; i < c.got.size(); ++i)
            EXPECT_EQ(Int(value + 4 * i), c.got[i]) << c.name;
    }
    // A time-out is two ints, seconds and microseconds; 4 bytes hold only the first, and that row
    // alone gives a message.
    ASSERT_EQ(messages.library().size(), 1u);
    EXPECT_EQ(messages.library()[0].text,
              "Socket Emulation: Error unable to translate struct timeval\n");
}

}  // namespace
