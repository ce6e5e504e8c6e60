// TFTP receive against a UDP peer of the test that plays the server's side
// of RFC 1350: DATA packets in, ACKs and ERROR packets out, time-outs on an
// injected clock. The request starter, which opens its own socket, against
// a TFTP server in Python (tftp_peer.py) on 127.0.0.1.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "sockemu_fixture.h"
#include "target/sockemu_tftp.h"

namespace {

// Tests TFTP receive at two levels. SockTftpTest issues SOCKEMU_TFTPRECV on a bound emulated
// socket, plays the server with host sockets and repeats the request while it answers 1.
// TftpRequestTest calls StartTFTPRequest directly, takes data and outcome through callbacks, and
// advances the transfer with CheckTFTP against a TftpServer process. The transfer and its clock
// are shared by the whole process, so a test must leave neither behind: the teardowns restore the
// clock and see that no transfer runs on.
class SockTftpTest : public SockEmuFixture {
protected:
    void SetUp() override
    {
        SockEmuFixture::SetUp();
        fd_ = Socket(2);
        // Port 0 lets the host pick a free port. GETSOCKNAME then tells which one, and Send aims
        // the peers' packets at it.
        ASSERT_EQ(Run(SOCKEMU_BIND, {(uint64_t)fd_, Addr(0), 16}).sresult(), 0);
        const uint64_t name = Alloc(16);
        ASSERT_EQ(Run(SOCKEMU_GETSOCKNAME, {(uint64_t)fd_, name, IntAt(16)}).sresult(), 0);
        // The port is high byte first whatever the target's byte order, as in Addr.
        target_port_ = (uint16_t)(Byte(name + 2) << 8 | Byte(name + 3));
        server_ = Peer(SOCK_DGRAM);
        server_port_ = Bind(server_);
    }
    void TearDown() override
    {
        TftpSetClock(nullptr);
        // The base class cancels pending calls first, so a transfer that a failed test left
        // waiting must be gone by the check below.
        SockEmuFixture::TearDown();
        EXPECT_FALSE(TftpInProgress());
    }

    // Block n's data: a pattern that tells blocks apart.
    static std::string Payload(uint32_t block, size_t n)
    {
        std::string s(n, '\0');
        // Byte i is block * 31 + i cut to 8 bits, so block 1 starts with 31 and block 2 with 62.
        // The pattern comes round again after 256 blocks.
        for (size_t i = 0; i < n; ++i)
            s[i] = (char)(block * 31 + i);
        return s;
    }
    void Send(int from, const std::string &packet)
    {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(target_port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(from, packet.data(), packet.size(), 0, (sockaddr *)&to, sizeof to),
                  (ssize_t)packet.size());
    }
    void Data(uint32_t block, size_t n, int from = -1)
    {
        // Opcode 3, then the block number high byte first. The braces build exactly four
        // characters, zeros included, where a plain literal would stop at the first zero.
        std::string p = {0, 3, (char)(block >> 8), (char)block};
        Send(from < 0 ? server_ : from, p + Payload(block, n));
    }
    // Packets waiting at a peer, each as opcode and number.
    std::vector<std::pair<int, int>> Received(int at)
    {
        std::vector<std::pair<int, int>> out;
        uint8_t p[600];
        ssize_t n;
        // Takes packets until none is waiting or one is shorter than four bytes. Reading empties
        // the queue, so tests also call this to keep old ACKs out of the next case.
        while ((n = recv(at, p, sizeof p, MSG_DONTWAIT)) >= 4)
            out.push_back({p[0] << 8 | p[1], p[2] << 8 | p[3]});
        return out;
    }
    // SOCKEMU_TFTPRECV into a buffer of length bytes; its first answer.
    int32_t Start(uint64_t buffer, uint32_t length, int32_t timeout = 0)
    {
        const uint64_t tv = Alloc(8);
        // The first word holds seconds, and the second stays zero. With a timeout of 0 no address
        // is passed at all, which leaves the choice to the call.
        PutWord(tv, (uint32_t)timeout);
        Fill(SOCKEMU_TFTPRECV,
             {(uint64_t)fd_, buffer, length, Addr(server_port_), 16, timeout ? tv : 0});
        return Request();
    }

    int64_t fd_ = -1;
    uint16_t target_port_ = 0;
    int server_ = -1;
    uint16_t server_port_ = 0;
};

TEST_F(SockTftpTest, BlocksAreTakenInOrderAndEachAcknowledged)
{
    struct Script {
        const char *name;
        std::vector<std::pair<uint32_t, size_t>> packets;  // block, bytes
        uint64_t result;
        std::vector<int> acks;
        std::string data;
    };
    // A block shorter than 512 bytes ends the transfer, so exactly 1024 bytes need an empty third
    // block. A repeated block is acknowledged again but stored once: 512 + 100 = 612. A block that
    // comes too early gets no ACK and must be sent again: 512 + 512 + 10 = 1034.
    const Script scripts[] = {
        {"1024 bytes", {{1, 512}, {2, 512}, {3, 0}}, 1024, {1, 2, 3},
         Payload(1, 512) + Payload(2, 512)},
        {"700 bytes", {{1, 512}, {2, 188}}, 700, {1, 2}, Payload(1, 512) + Payload(2, 188)},
        {"repeated block", {{1, 512}, {1, 512}, {2, 100}}, 612, {1, 1, 2},
         Payload(1, 512) + Payload(2, 100)},
        {"early block", {{1, 512}, {3, 10}, {2, 512}, {3, 10}}, 1034, {1, 2, 3},
         Payload(1, 512) + Payload(2, 512) + Payload(3, 10)},
    };
    for (const Script &s : scripts) {
        TargetMessages messages;
        const uint64_t buffer = Alloc(2048);
        ASSERT_EQ(Start(buffer, 2048), 1) << s.name;
        for (const auto &[block, n] : s.packets)
            Data(block, n);
        // The last answer was 1, so Finish starts from 1 and issues the request again to take the
        // queued packets.
        const SockOutcome o = Finish(1);
        EXPECT_EQ(o.rc, 0) << s.name;
        EXPECT_EQ(o.result, s.result) << s.name;
        EXPECT_EQ(o.error, 0u) << s.name;
        EXPECT_EQ(Bytes(buffer, s.data.size()), s.data) << s.name;
        EXPECT_EQ(Byte(buffer + s.data.size()), 0) << s.name;
        std::vector<int> acks;
        for (const auto &[op, n] : Received(server_)) {
            EXPECT_EQ(op, 4);
            acks.push_back(n);
        }
        EXPECT_EQ(acks, s.acks) << s.name;
    }
}

TEST_F(SockTftpTest, BlockNumbersAbove32767AreAcceptedInOrder)
{
    // Block 32768 is the first whose number is negative as a signed 16-bit value. The 32768 full
    // blocks make 16 MiB, which still fits the 18 MiB of target memory.
    const uint32_t last = 32769;
    const uint32_t size = (last - 1) * 512;
    const uint64_t buffer = Alloc(size);
    ASSERT_EQ(Start(buffer, size), 1);
    int32_t rc = 1;
    int last_ack = 0;
    for (uint32_t b = 1; b <= last; ++b) {
        Data(b, b == last ? 0 : 512);
        // UDP drops packets once a socket's receive buffer is full. Both sides are therefore
        // emptied every 64 blocks, about 33 KB of packets.
        if (b % 64 == 0 || b == last) {
            rc = Request();
            for (const auto &[op, n] : Received(server_))
                last_ack = n;
        }
        // Stops sending once the call has ended. Finish then returns the stored outcome without
        // issuing the request again.
        if (rc != 1)
            break;
    }
    const SockOutcome o = Finish(rc);
    for (const auto &[op, n] : Received(server_))
        last_ack = n;
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.result, size);
    EXPECT_EQ(last_ack, (int)last);
    // The offset is 20000 * 512, where block 20001 begins, since block b is stored at (b - 1) *
    // 512.
    EXPECT_EQ(Bytes(buffer + 40000 * 512 / 2, 512), Payload(20001, 512));
    EXPECT_EQ(Bytes(buffer + size - 512, 512), Payload(last - 1, 512));
}

TEST_F(SockTftpTest, FailuresEndTheCallWithError5AndWriteNothing)
{
    struct Case {
        const char *name;
        uint32_t length;
        std::function<void()> peer;
        const char *message;
    };
    // With 600 bytes of room block 1 fits, but block 2 would bring the total to 1024. The ERROR
    // packet is given its length, 12, because it contains zeros.
    const Case cases[] = {
        {"too large", 600, [&] { Data(1, 512); Data(2, 512); Data(3, 0); },
         "File too large for download area"},
        {"error packet", 2048, [&] { Send(server_, std::string("\0\5\0\1no file\0", 12)); },
         "TFTP Error: 1"},
    };
    for (const Case &c : cases) {
        TargetMessages messages;
        const uint64_t buffer = Alloc(c.length);
        PutBytes(buffer, std::string(c.length, '\x66'));
        ASSERT_EQ(Start(buffer, c.length), 1) << c.name;
        c.peer();
        const SockOutcome o = Finish(1);
        EXPECT_EQ(o.rc, 0) << c.name;
        EXPECT_EQ(o.sresult(), -1) << c.name;
        EXPECT_EQ(o.error, 5u) << c.name;
        // Block 1 fitted in the first case and must still not show: target memory is written only
        // when the transfer succeeds.
        EXPECT_EQ(Bytes(buffer, c.length), std::string(c.length, '\x66')) << c.name;
        bool reported = false;
        for (const auto &m : messages.library())
            reported = reported || m.text == c.message;
        EXPECT_TRUE(reported) << c.name;
        Received(server_);
    }
}

TEST_F(SockTftpTest, TimeOutsCountFiveSecondsBeforeTheFirstPacketThenTheGivenTime)
{
    int64_t now = 1000;
    TftpSetClock([&] { return now; });
    TargetMessages messages;
    const uint64_t buffer = Alloc(2048);
    ASSERT_EQ(Start(buffer, 2048, 10), 1);
    // At 1005 the silence is exactly five seconds and the call still waits; at 1006 it ends. The
    // 10 passed to Start does not count yet.
    now += 5;
    EXPECT_EQ(Request(), 1);
    now += 1;
    SockOutcome o = Outcome(Request());
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sresult(), -1);
    EXPECT_EQ(o.error, 5u);
    ASSERT_FALSE(messages.library().empty());
    EXPECT_EQ(messages.library().back().text, "TFTP timeout");

    // Once a packet came, only a silence longer than the time-out ends it.
    ASSERT_EQ(Start(buffer, 2048, 10), 1);
    Data(1, 512);
    EXPECT_EQ(Request(), 1);
    // Block 1 was taken at 1006, so 1016 still waits and 1017 ends the call.
    now += 10;
    EXPECT_EQ(Request(), 1);
    now += 1;
    o = Outcome(Request());
    EXPECT_EQ(o.sresult(), -1);
    EXPECT_EQ(o.error, 5u);
    Received(server_);
}

TEST_F(SockTftpTest, PacketsFromAnotherPortAreRefusedAndChangeNothing)
{
    const uint64_t buffer = Alloc(2048);
    ASSERT_EQ(Start(buffer, 2048), 1);
    Data(1, 512);
    // Block 1 is taken before the stranger sends, so the transfer already has its peer.
    EXPECT_EQ(Request(), 1);
    const int stranger = Peer(SOCK_DGRAM);
    Bind(stranger);
    // Block 2 is the number expected next, so only the sender's port can make the call refuse it.
    Data(2, 5, stranger);
    EXPECT_EQ(Request(), 1);
    // An ERROR packet from elsewhere neither ends the transfer nor is
    // answered.
    Send(stranger, std::string("\0\5\0\1no\0", 7));
    EXPECT_EQ(Request(), 1);
    Data(2, 100);
    const SockOutcome o = Finish(1);
    EXPECT_EQ(o.result, 612u);
    EXPECT_EQ(Bytes(buffer + 512, 100), Payload(2, 100));
    const auto refused = Received(stranger);
    ASSERT_EQ(refused.size(), 1u);
    // Opcode 5 with error number 5 answers the DATA packet. The stranger's ERROR packet gets no
    // reply, hence a single entry.
    EXPECT_EQ(refused[0], std::make_pair(5, 5));
    const auto acks = Received(server_);
    EXPECT_EQ(acks, (std::vector<std::pair<int, int>>{{4, 1}, {4, 2}}));
}

TEST_F(SockTftpTest, AReceiveThatCannotWaitAbandonsItsTransfer)
{
    // Request 1 with a nonzero value makes the socket non-waiting, so a receive with nothing
    // queued ends at once with error 135 instead of answering 1.
    ASSERT_EQ(Run(SOCKEMU_IOCTL, {(uint64_t)fd_, 1, IntAt(1)}).sresult(), 0);
    const uint64_t buffer = Alloc(2048);
    const SockOutcome o = Outcome(Start(buffer, 2048));
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sresult(), -1);
    EXPECT_EQ(o.error, 135u);
    // A transfer left in progress would block the next Start, as only one can run at a time.
    EXPECT_FALSE(TftpInProgress());
    // All that was waiting is taken in one call.
    Data(1, 512);
    Data(2, 1);
    // Both packets are queued before the call, and block 2 is short, so the first request already
    // finishes with 512 + 1 bytes.
    const SockOutcome whole = Outcome(Start(buffer, 2048));
    EXPECT_EQ(whole.result, 513u);
    Received(server_);
}

// The Python server, bounded in time; its port is its first line of
// output, what it saw the rest.
class TftpServer {
public:
    explicit TftpServer(const std::string &mode)
    {
        // timeout ends the server after 30 seconds and kills it 5 seconds later, which bounds both
        // a blocked Line and the pclose in the destructor.
        const std::string command = "timeout -k 5 30 python3 '" + OSTRIX_SOURCE_DIR +
                                    "/tests/target/tftp_peer.py' " + mode;
        pipe_ = popen(command.c_str(), "r");
        // If the server does not start or prints nothing, port_ stays 0, which the tests check
        // before sending a request.
        char line[64] = "";
        if (pipe_ && std::fgets(line, sizeof line, pipe_))
            port_ = (uint16_t)std::atoi(line);
    }
    ~TftpServer()
    {
        if (pipe_)
            pclose(pipe_);
    }
    uint16_t port() const { return port_; }
    // The next line, without its line end ("" at the end).
    std::string Line()
    {
        // Blocks until the server prints a line or ends, so tests also use it to wait until the
        // server has reached a certain point.
        char line[256] = "";
        if (!pipe_ || !std::fgets(line, sizeof line, pipe_))
            return "";
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

private:
    FILE *pipe_ = nullptr;
    uint16_t port_ = 0;
};

// Works on host memory without the emulated socket layer. The callbacks given to StartTFTPRequest
// capture this object, so no transfer may outlive the test.
class TftpRequestTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A transfer a failed test left running ends at once.
        TargetMessages quiet;
        // This time lies beyond every time-out, so the single CheckTFTP below ends a running
        // transfer while the object its callbacks use still exists.
        TftpSetClock([] { return (int64_t)1 << 40; });
        CheckTFTP();
        TftpSetClock(nullptr);
    }

    // A read request for image.bin to 127.0.0.1 at port, into buffer_.
    int32_t Request(uint16_t port, uint32_t address = INADDR_LOOPBACK)
    {
        sockaddr_in server = {};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(address);
        uint8_t host_form[16];
        std::memcpy(host_form, &server, sizeof host_form);
        // Opcode 1, file name and mode, each text ended by a zero. sizeof counts the literal's own
        // final zero, which ends the mode.
        static const char kRequest[] = "\0\1image.bin\0octet";
        return StartTFTPRequest(
            host_form, reinterpret_cast<const uint8_t *>(kRequest), sizeof kRequest, buffer_,
            sizeof buffer_,
            [this](uint32_t n, const uint8_t *data, uint8_t *destination) {
                // The callback does the copying itself, so received_ counts exactly the bytes that
                // were placed in the buffer.
                std::memcpy(destination, data, n);
                received_ += n;
            },
            [this](bool success) { outcome_ = success ? 1 : -1; }, port);
    }
    // Drives the transfer until until() holds or it ends, for at most ten
    // seconds of the wall clock.
    void Drive(const std::function<bool()> &until)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The deadline uses the steady clock, not the one set by TftpSetClock, so the loop ends
        // even when a test holds that clock still.
        while (outcome_ == 0 && !until() && std::chrono::steady_clock::now() < deadline) {
            CheckTFTP();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static size_t OpenDescriptors()
    {
        size_t n = 0;
        // The count includes the directory entries for itself and its parent and the descriptor
        // opened here. They are in every count, so two counts can be compared.
        if (DIR *d = opendir("/proc/self/fd")) {
            while (readdir(d))
                ++n;
            closedir(d);
        }
        return n;
    }
    static bool Reported(const TargetMessages &m, const std::string &text)
    {
        for (const auto &message : m.library()) {
            if (message.text == text)
                return true;
        }
        return false;
    }

    uint8_t buffer_[2048] = {};
    uint64_t received_ = 0;
    int outcome_ = 0;  // 1 success, -1 failure
};

TEST_F(TftpRequestTest, ARequestIsAnsweredIntoTheBufferAndASecondWaitsItsTurn)
{
    TftpServer server("serve 1300");
    ASSERT_NE(server.port(), 0);
    // Taken once the server's pipe is open, so that only a descriptor left by the transfer can
    // change the later count.
    const size_t descriptors = OpenDescriptors();
    TargetMessages messages;
    ASSERT_EQ(Request(server.port()), 1);
    EXPECT_EQ(server.Line(), "request image.bin octet");

    // One transfer at a time: the second request is refused and the first
    // runs on.
    EXPECT_EQ(Request(server.port()), -1);
    EXPECT_EQ(messages.library_texts(),
              std::vector<std::string>{"TFTP transfer already in progress."});

    Drive([] { return false; });
    EXPECT_EQ(outcome_, 1);
    EXPECT_EQ(received_, 1300u);
    EXPECT_EQ(server.Line(), "served 3");
    // 1300 bytes are 512 + 512 + 276. Every 97th byte is compared with the same pattern as
    // Payload.
    for (uint32_t block = 1; block <= 3; ++block) {
        const uint32_t n = block == 3 ? 276 : 512;
        for (uint32_t i = 0; i < n; i += 97)
            ASSERT_EQ(buffer_[(block - 1) * 512 + i], (uint8_t)(block * 31 + i)) << block;
    }
    EXPECT_EQ(buffer_[1300], 0);
    // The socket of its own is closed, and the next request may start.
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // Still only the refusal from above: a successful transfer reports nothing.
    EXPECT_EQ(messages.library_texts().size(), 1u);
}

TEST_F(TftpRequestTest, SilenceEndsTheTransferAfterFiveSecondsThenThirty)
{
    int64_t now = 1000;
    TftpSetClock([&] { return now; });
    struct Case {
        const char *mode;
        uint64_t before_silence;  // bytes that arrive first
        int64_t limit;            // seconds of silence that still wait
    };
    // The clock runs on between the cases. The silent server is given up at 1006, not at 1005. The
    // stalled one sends its block at 1006, and the transfer lasts through 1036 and ends at 1037.
    for (const Case &c : {Case{"silent", 0, 5}, Case{"stall", 512, 30}}) {
        SCOPED_TRACE(c.mode);
        TftpServer server(c.mode);
        ASSERT_NE(server.port(), 0);
        const size_t descriptors = OpenDescriptors();
        TargetMessages messages;
        // The callbacks add to these members, so the second case would otherwise start with the
        // first one's failure and Drive would return at once.
        received_ = 0;
        outcome_ = 0;
        ASSERT_EQ(Request(server.port()), 1);
        EXPECT_EQ(server.Line(), "request image.bin octet");
        // With no bytes expected the condition already holds, and Drive returns without a single
        // CheckTFTP.
        Drive([&] { return received_ == c.before_silence; });
        if (c.before_silence) {
            EXPECT_EQ(server.Line(), "stalled");
        }
        now += c.limit;
        CheckTFTP();
        EXPECT_EQ(outcome_, 0);
        now += 1;
        CheckTFTP();
        EXPECT_EQ(outcome_, -1);
        EXPECT_EQ(received_, c.before_silence);
        EXPECT_TRUE(Reported(messages, "TFTP timeout"));
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

TEST_F(TftpRequestTest, ARequestThatCannotBeSentLeavesNothingOpen)
{
    const size_t descriptors = OpenDescriptors();
    TargetMessages messages;
    // Broadcasting takes a socket option the request's socket does not set.
    EXPECT_EQ(Request(69, INADDR_BROADCAST), -1);
    EXPECT_EQ(messages.library_texts(), std::vector<std::string>{"TFTP sendto failed"});
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // A request that fails to start reports it by its return value alone; the outcome callback is
    // not called.
    EXPECT_EQ(outcome_, 0);
}

}  // namespace
