// The senders: the checks before a send, what goes on the wire, one-way
// messages written now or at the next event-loop turn, waiting for the
// debugger's reply, and requests that arrive while a sender waits.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include "dbserv_fixture.h"
#include "stp/stp_listener.h"

namespace {

using SendersTest = StpTest;

// The recording link on a loopback TCP connection whose other end is the
// test's raw socket, numbered like the peer, with a time limit on waits.
struct TcpLink {
    // The logs and the socket pair are declared before the link because members are destroyed in
    // reverse order: the link, which is given pointers into all three, goes first.
    LineLog recvLog;
    LineLog sendLog;
    TcpPair pair;
    Recorder link;

    TcpLink()
    {
        link->attachTransport(pair.transport.get(), 0, 0, 0);
        link->setReceiveLog(&recvLog);
        link->setSendLog(&sendLog);
        link->installRetryHandler(new TimeoutSTPRetryHandler(pair.transport.get(), 20000));
        // A guard against a hang should a packet never come, not a speed limit.
        timeval limit = {30, 0};
        // The limit covers reads on the raw socket, so a peer thread stuck on a read gives up
        // after 30 seconds and returns, which lets the test's join finish.
        setsockopt(pair.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // This body runs before any member is destroyed, so the link lets go of the transport while
    // pair still holds it.
    ~TcpLink() { link->attachTransport(nullptr, 0, 0, 0); }
};

TEST_F(SendersTest, NothingGoesOutBeforeNegotiation)
{
    DbsLink l;
    Recorder fresh;
    // A second recorder shares the transport of l but never negotiates, so whatever take_output
    // returns below would have been written too early.
    fresh->attachTransport(l.t.get(), 5, 6, 0);
    fresh->setSendLog(&l.sendLog);
    // Starts as true so that the false expected below can only come from the sender, which resets
    // its result even when it refuses to send.
    bool result = true;
    STPErrorInfo error;
    fresh->send_IsTargetSupported(1, "arm", 2, result, nullptr, &error);
    EXPECT_FALSE(result);
    EXPECT_EQ(error.code, static_cast<uint32_t>(STP_ERR_STATE));
    ASSERT_EQ(l.sendLog.lines.size(), 1u);
    EXPECT_EQ(l.sendLog.lines[0],
              "SEND FAILED: IsTargetSupported (Attempted send before negotiation is complete.)\n");
    EXPECT_TRUE(take_output(l.t.get()).empty());
    fresh->attachTransport(nullptr, 0, 0, 0);
}

TEST_F(SendersTest, MessagesThePeerRefusedAreNeverWritten)
{
    DbsLink l;
    // The peer accepts only UserMessage (its number 4).
    std::string description =
        "name:host vstamp:\"peer\" flags:0x0 tags:(0x1 )[ str  ] "
        "msgs:(0x1 )[ { id:0x4 name:UserMessage flags:0x12  }  ] ";
    // From here messages carry the peer's numbers: UserMessage goes out as 4, not as the 22 of
    // local numbering, and Abort, which the description lacks, is refused.
    l.negotiate(description);
    ASSERT_TRUE(l.link->isNegotiated());
    STPErrorInfo error;
    l.link->send_Abort(1, nullptr, &error);
    EXPECT_EQ(error.code, static_cast<uint32_t>(STP_ERR_UNSUPPORTED));
    EXPECT_TRUE(take_output(l.t.get()).empty());
    EXPECT_EQ(l.sendLog.lines.back(),
              "SEND FAILED: Abort ([send]: sending a message the other side does not support)\n");

    // The refused Abort must not spoil the link: the next accepted message still goes out, and it
    // is the only packet found.
    l.link->send_UserMessage("hi", 0);
    std::vector<WirePacket> out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].header[STP_HDR_MESSAGE], 4u);  // the peer's number
    EXPECT_EQ(out[0].header[STP_HDR_FLAGS], 0x22u);
    std::vector<Got> f = parse_fields(out[0].payload);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].id, DBS1_F_str);
    EXPECT_EQ(f[0].text(), "hi");
    EXPECT_EQ(l.sendLog.lines.back(), "SEND: UserMessage: str:\"hi\"\n");
}

TEST_F(SendersTest, WhatTheSendersWrite)
{
    DbsLink l;
    l.link->send_Abort(1);
    EXPECT_EQ(l.sendLog.lines.back(), "SEND: Abort: \n");
    // A null text is sent as an empty string rather than dropped, so this call accounts for one of
    // the three packets counted below.
    l.link->send_UserMessage(nullptr, 1);
    EXPECT_EQ(l.sendLog.lines.back(), "SEND: UserMessage: str:\"\"\n");
    StatusValue xtra = {};
    xtra.which = StatExited;
    xtra.data.exit_status = 3;
    U32Array pairs = {};
    ThreadStatusArray statuses = {};
    statuses.count = 1;
    // Only two fields of the entry are set; the expected log line reads zero for the rest. The
    // array is needed just for the call, so it is freed before the packet is examined.
    statuses.data = new ThreadStatus[1];
    statuses.data[0].tcs_id = TcsIdFromPid(17);
    statuses.data[0].xtra.which = StatHalted;
    SendStatusUpdate(l.link.get(), 17, true, xtra, pairs, statuses, true);
    ThreadStatusArrayFree(&statuses);
    // Numbers are logged in hex: pid 17 appears as 0x11, StatExited as which 0x5 with its
    // exit_status, and the thread's StatHalted as 0x4 with empty data.
    EXPECT_EQ(l.sendLog.lines.back(),
              "SEND: StatusChangedEvent: pid:0x11, cacheValue:0x1, xtra:{which:0x5 "
              "data:{exit_status:0x3} minor:0x0 haveMinor:0x0 callDepthChange:0x0 "
              "haveCallDepthChange:0x0 serial:0x0 haveSerial:0x0}, reg_value_pairs:{count:0x0 "
              "data:}, statuses:{count:0x1 data:{tcs_id:(0x00000011, Thread) cacheValue:0x0 "
              "xtra:{which:0x4 data:{} minor:0x0 haveMinor:0x0 callDepthChange:0x0 "
              "haveCallDepthChange:0x0 serial:0x0 haveSerial:0x0} reg_value_pairs:{count:0x0 "
              "data:}}, }\n");
    std::vector<WirePacket> out = take_output(l.t.get());
    // One packet per send, in call order: Abort is number 0 and StatusChangedEvent is 18.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].header[STP_HDR_MESSAGE], 0u);
    EXPECT_EQ(out[0].header[STP_HDR_FLAGS], 0x2u);
    EXPECT_EQ(out[2].header[STP_HDR_MESSAGE], 18u);
    std::vector<Got> f = parse_fields(out[2].payload);
    // The five fields are pid, cacheValue, xtra, reg_value_pairs and statuses. So f[1] is the true
    // flag as a single byte, and f[2] is the status with its eight members, whose second, data,
    // holds a selector followed by the chosen member.
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[1].value, std::vector<uint8_t>{1});
    ASSERT_EQ(f[2].members.size(), 8u);
    EXPECT_EQ(f[2].members[1].members[0].id, DBS_ID_SELECTOR);
    EXPECT_EQ(f[2].members[1].members[1].id, DBS1_F_exit_status);
    // Received back by a reader of our own tables, the event is the same.
    std::unique_ptr<STPPacket> in = received(out[2].payload);
    StatusValue back = {};
    DbsGetRecord(in.get(), DbsPeerId(nullptr, DBS1_F_xtra), &back, nullptr, StatusValueGet);
    EXPECT_TRUE(StatusValueEqual(&back, &xtra));
}

// The last argument of send_UserMessage picks the moment: 0 leaves the packet queued in the
// transport until handleWrite runs, 1 writes it before the call returns.
TEST_F(SendersTest, OneWayMessagesNowOrAtTheNextTurn)
{
    TcpLink l;
    l.link->useLocalNumbering();
    l.link->send_UserMessage("later", 0);
    EXPECT_TRUE(nothing_to_read(l.pair.peer));
    l.pair.transport->handleWrite(nullptr);  // what the event loop's turn does
    PeerPacket later = peer_read_packet(l.pair.peer);
    ASSERT_TRUE(later.ok);
    EXPECT_EQ(later.header[STP_HDR_MESSAGE], 22u);

    // No handleWrite follows this send, so the packet can reach the peer only if the sender wrote
    // it itself.
    l.link->send_UserMessage("now", 1);
    PeerPacket now = peer_read_packet(l.pair.peer);
    ASSERT_TRUE(now.ok);
    std::vector<Got> f = parse_fields(now.payload);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].text(), "now");
}

TEST_F(SendersTest, RequestsWaitForTheDebuggersReply)
{
    TcpLink l;
    l.link->useLocalNumbering();
    // Atomic because the peer thread sets it while the main thread reads it before the join.
    std::atomic<bool> replied{false};
    // The peer needs its own thread, since the sender blocks the main thread until the reply
    // arrives.
    std::thread peer([&] {
        PeerPacket p = peer_read_packet(l.pair.peer);
        if (!p.ok)
            return;
        EXPECT_EQ(p.header[STP_HDR_MESSAGE], 15u);  // RegsChanged
        EXPECT_EQ(p.header[STP_HDR_FLAGS], 0x1u);
        // Set before the reply is written; set afterwards, the sender could return first and the
        // check below would fail by chance.
        replied = true;
        peer_write(l.pair.peer, peer_reply(p, Msg()));
    });
    l.link->send_RegsChanged();
    // Checked before the join on purpose: after it the flag would be true even if the sender had
    // not waited.
    EXPECT_TRUE(replied);
    peer.join();
    EXPECT_EQ(l.recvLog.lines.back(), "RECV: RegsChanged: \n");

    std::thread peer2([&] {
        PeerPacket p = peer_read_packet(l.pair.peer);
        if (!p.ok)
            return;
        Msg fields;
        fields.u32(DBS1_F_val, 77).u32(DBS1_F_result, 1);
        peer_write(l.pair.peer, peer_reply(p, fields));
    });
    // Both outputs start at 5, a number the reply does not carry, so 77 and 1 must have come from
    // the peer's fields.
    uint32_t val = 5;
    uint32_t result = 5;
    l.link->send_GetExpVal("x+1", val, result);
    peer2.join();
    EXPECT_EQ(val, 77u);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(l.recvLog.lines.back(), "RECV: GetExpVal: val:0x4d, result:0x1\n");
}

TEST_F(SendersTest, ARequestArrivingDuringAWaitIsAnswered)
{
    TcpLink l;
    l.link->useLocalNumbering();
    // Needs no lock: the handler runs on the main thread, inside send_HostSysCall, and the peer
    // thread does not touch it.
    std::vector<std::string> order;
    l.link->on_HostDidSysCall = [&](uint32_t pid, TCS_ID, uint32_t ret, uint64_t, uint8_t) {
        order.push_back("HostDidSysCall " + std::to_string(pid) + " " + std::to_string(ret));
    };
    std::thread peer([&] {
        PeerPacket call = peer_read_packet(l.pair.peer);
        if (!call.ok)
            return;
        EXPECT_EQ(call.header[STP_HDR_MESSAGE], 8u);  // HostSysCall
        std::vector<Got> f = parse_fields(call.payload);
        EXPECT_EQ(f.size(), 3u);
        // The debugger completes the call inside the one in progress.
        RawHeader h;
        h.sender = 2;
        h.receiver = 1;
        h.cls = STP_CLASS_BINARY;
        h.message = 52;
        h.flags = STP_FLAG_REPLY_WANTED;
        h.sequence = 500;
        // The nested request keeps the chain of the call in progress and goes one level deeper,
        // which ties it to the sender that is waiting.
        h.chain = call.header[STP_HDR_CALLCHAIN];
        h.depth = call.header[STP_HDR_DEPTH] + 1;
        Msg done;
        done.u32(DBS1_F_pid, 17).u32(DBS1_F_ret, 5);
        peer_write(l.pair.peer, raw_packet(h, done.bytes()));
        // The peer holds back its reply to the first call until its own request, sequence 500, is
        // answered. A sender that waited for its reply alone would leave both sides stuck until a
        // time limit ran out.
        PeerPacket answer = peer_read_packet(l.pair.peer);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.header[STP_HDR_ANSWERED], 500u);
        Msg fields;
        fields.u32(DBS1_F_result, 5);
        peer_write(l.pair.peer, peer_reply(call, fields));
    });
    // The first word packs two numbers: the upper half of 0x40001 is the word count 4, and the
    // lower half is call number 1, logged as SYSCALL_WRITE.
    uint64_t words[] = {0x40001, 1, 0x1000, 5};
    SysCallArgs call = {words, 4};
    uint32_t result = 0;
    l.link->send_HostSysCall(17, TcsIdFromPid(17), call, result);
    peer.join();
    EXPECT_EQ(result, 5u);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], "HostDidSysCall 17 5");
    // The first log line is the call itself; the request handled during the wait can only add
    // lines after it.
    EXPECT_NE(l.sendLog.lines[0].find("syscall:{count:4 args:{SYSCALL_WRITE, 0x1, 0x1000, 0x5}}"),
              std::string::npos)
        << l.sendLog.lines[0];
}

TEST_F(SendersTest, NoReplyLeavesTheDefaults)
{
    TcpLink l;
    l.link->useLocalNumbering();
    // Closed before the send, so no reply can ever come and the sender has to end its wait by
    // itself.
    l.pair.closePeer();
    uint32_t val = 5;
    uint32_t result = 5;
    STPErrorInfo error;
    l.link->send_GetExpVal("x", val, result, nullptr, &error);
    // The outputs become 0 instead of keeping the caller's 5, so callers must look at the error to
    // tell a missing reply from a real zero.
    EXPECT_EQ(val, 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(error.failed());
}

}  // namespace
