// The dispatcher and the senders of the trace collector's interface: a peer
// in the test writes requests field by field and reads what comes back.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/genalloc.h"
#include "stp/stp_listener.h"
#include "traceserv_fixture.h"

namespace {

using TraceDispatchTest = StpTest;

TEST_F(TraceDispatchTest, RequestsAreLoggedAndAnswered)
{
    // The link under test with its two logs. reply sends a request under a message number, 0 for
    // ReadMemory64 here, and returns the fields of the answer.
    TsLink l;
    int32_t pid = 0;
    uint64_t addr = 0;
    l.link->on_ReadMemory64 = [&](int32_t p, uint64_t a, uint8_t &retcode, uint64_t &value) {
        pid = p;
        addr = a;
        retcode = 1;
        value = 0x1122334455667788ull;
    };
    std::vector<Got> f = l.reply(0, Msg().u32(TS1_F_pid, 0x11).u64(TS1_F_addr, 0x80000000));
    EXPECT_EQ(pid, 0x11);
    EXPECT_EQ(addr, 0x80000000u);
    EXPECT_EQ(l.recvLog.lines.at(0), "RECV: ReadMemory64: pid:0x11, addr:0x80000000\n");
    // The outputs go back in the order of the handler's parameters, retcode first and value
    // second.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].id, TS1_F_retcode);
    EXPECT_EQ(f[1].id, TS1_F_value);

    l.link->on_ReadRegister = [](int32_t, int32_t, uint8_t &retcode, int32_t &value) {
        retcode = 1;
        value = 5;
    };
    l.reply(1, Msg().u32(TS1_F_pid, 1).u32(TS1_F_reg_num, 2));
    EXPECT_EQ(l.sendLog.lines.back(), "REPLY: ReadRegister: retcode:0x1, value:0x5\n");
}

TEST_F(TraceDispatchTest, AbsentTextsAndUntouchedOutputs)
{
    TsLink l;
    bool sawNull = false;
    // The handler sees null for a text that was not sent, while the log prints it as an empty
    // string. A handler therefore has to check the pointer.
    l.link->on_TraceSetUtdl = [&](int32_t, const char *text, int32_t &) { sawNull = !text; };
    l.reply(17, Msg().u32(TS1_F_id, 1));
    EXPECT_TRUE(sawNull);
    EXPECT_EQ(l.recvLog.lines.back(), "RECV: TraceSetUtdl: id:0x1, utdl_str:\"\"\n");

    // No handler is set for this request, yet all seven outputs must go out, and as zeros, so that
    // no uninitialised memory reaches the wire.
    std::vector<Got> f = l.reply(5, Msg().u32(TS1_F_id, 1));
    ASSERT_EQ(f.size(), 7u);
    for (const Got &g : f)
        for (uint8_t b : g.value)
            EXPECT_EQ(b, 0) << g.id;
    EXPECT_EQ(l.sendLog.lines.back(),
              "REPLY: TraceGetDataInfo: num_packets:0x0, trigger:0x0, num_packets_64:0x0, "
              "trigger_64:0x0, result:0x0, buffer_wrapped:0x0, frequency:0.000000\n");
}

TEST_F(TraceDispatchTest, OneWayAndUnknownMessages)
{
    TsLink l;
    int32_t ended = 0;
    l.link->on_TraceSessionEnding = [&](int32_t id) { ended = id; };
    // Message 10 is one-way, so nothing at all may come back, not even an empty reply.
    EXPECT_TRUE(l.request(10, Msg().u32(TS1_F_id, 7), false).empty());
    EXPECT_EQ(ended, 7);
    EXPECT_EQ(l.recvLog.lines.back(), "RECV: TraceSessionEnding: id:0x7\n");

    // Both counts are taken before the unknown message 22, to show that it reaches no handler and
    // logs no reply. Only the receive log gets a line.
    size_t calls = l.link->calls.size();
    size_t sent = l.sendLog.lines.size();
    // The transport closes the request with an empty reply; nothing of the
    // interface's is in it.
    std::vector<WirePacket> out = l.request(22, Msg().u32(TS1_F_id, 7));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(parse_fields(out[0].payload).empty());
    EXPECT_EQ(l.recvLog.lines.back(),
              "RECV: TraceServ1_dbserver_Impl: Received unknown message ID: 22\n");
    EXPECT_EQ(l.link->calls.size(), calls);
    EXPECT_EQ(l.sendLog.lines.size(), sent);

    // A request that wants a reply but comes without one is still handled.
    int32_t percentage = 0;
    l.link->on_TraceSetTriggerPosition = [&](int32_t, int32_t p, int32_t &) { percentage = p; };
    EXPECT_TRUE(l.request(16, Msg().u32(TS1_F_id, 1).u32(TS1_F_percentage, 25), false).empty());
    EXPECT_EQ(percentage, 25);
}

TEST_F(TraceDispatchTest, OpcodeBlocksAndRegisterArraysAreHandedOver)
{
    TsLink l;
    // The handler allocates the block with the hook allocator and hands it over: it keeps no
    // pointer and the test never frees it.
    l.link->on_TraceGetOpcodes = [](int32_t, int32_t, int32_t, uint64_t, int32_t &, uint64_t &,
                                    int32_t &length, uint8_t *&data) {
        length = 3;
        data = static_cast<uint8_t *>(gen_calloc_hook(3, 1));
        data[0] = 1;
        data[1] = 2;
        data[2] = 3;
    };
    std::vector<Got> f = l.reply(7, Msg().u32(TS1_F_id, 1));
    Got data = ts_field(f, TS1_F_data);
    // The field starts with a 4-byte count, so the block's bytes sit at offsets 4 to 6.
    ASSERT_EQ(data.value.size(), 7u);  // count word and three bytes
    EXPECT_EQ(data.word(0), 3u);
    EXPECT_EQ(data.value[4], 1);
    EXPECT_EQ(data.value[6], 3);
    std::string line = l.sendLog.lines.back();
    EXPECT_NE(line.find(", length:0x3, data:0x1, 0x2, 0x3, \n"), std::string::npos) << line;

    // A length without a block sends an empty block.
    l.link->on_TraceGetOpcodes = [](int32_t, int32_t, int32_t, uint64_t, int32_t &, uint64_t &,
                                    int32_t &length, uint8_t *&) { length = 100; };
    f = l.reply(7, Msg().u32(TS1_F_id, 1));
    EXPECT_EQ(ts_field(f, TS1_F_data).word(0), 0u);

    // The two arrays are given different counts, 2 and 1, so that a mix-up between them would
    // show. Each is logged with its own count, and 13 and 15 appear as 0xd and 0xf.
    l.link->on_TraceVMGetRegisters = [](int32_t, int32_t, CountedU32Array &nums,
                                        CountedU32Array &vals) {
        nums.count = 2;
        nums.data = static_cast<uint32_t *>(gen_calloc_hook(2, 4));
        nums.data[0] = 13;
        nums.data[1] = 15;
        vals.count = 1;
        vals.data = static_cast<uint32_t *>(gen_calloc_hook(1, 4));
        vals.data[0] = 0x8000;
    };
    f = l.reply(21, Msg().u32(TS1_F_id, 1).u32(TS1_F_packet, 9));
    EXPECT_EQ(l.sendLog.lines.back(),
              "REPLY: TraceVMGetRegisters: reg_nums:{count:0x2 data:0xd, 0xf, }, "
              "reg_vals:{count:0x1 data:0x8000, }\n");
}

TEST_F(TraceDispatchTest, StoresAndTheTwoItemsChanged)
{
    TsLink l;
    // The handler fills a store that the link passes in, and the link then sends it as a nested
    // record.
    l.link->on_TraceStart = [](int32_t, bool, int32_t &, TraceConfigItems &changed) {
        changed.addBool("Trace", true, false);
    };
    std::vector<Got> f = l.reply(19, Msg().u32(TS1_F_id, 1).u8(TS1_F_no_clear, 1));
    // The same field id has two shapes. In the reply to TraceStart it holds a whole store, type
    // 0x40. In the reply to TraceSetConfigItems below it is only a flag, and the store travels in
    // items_out. Code that reads it has to go by the message and not by the id alone.
    Got changed = ts_field(f, TS1_F_items_changed);
    EXPECT_EQ(changed.type, 0x40u);
    EXPECT_EQ(ts_field(changed.members, TS1_F_num).u32(), 1u);

    std::string seen;
    l.link->on_TraceSetConfigItems = [&](int32_t, const TraceConfigItems &items, bool, bool,
                                         int32_t &result, bool &itemsChanged,
                                         TraceConfigItems &out) {
        // The count is checked before the first item is touched, so a store that arrives empty
        // gives a failed comparison and not a bad read.
        seen = items.num == 1 ? items.items[0].name : "";
        result = 1;
        itemsChanged = true;
        out = items;
    };
    Msg m;
    // The item list is nested: the store's record holds its num, then the array's count, then one
    // record per element. The first end closes the element, and the one on the next line closes
    // the store before the request's last field is added.
    m.u32(TS1_F_id, 1).begin(TS1_F_items).u32(TS1_F_num, 1).u32(DBS_ID_ARRAY_COUNT, 1);
    m.begin(DBS_ID_ARRAY_ELEMENT).u32(TS1_F_type, 1).str(TS1_F_name, "Utdl").end();
    m.end().u8(TS1_F_supports_items_changed, 1);
    f = l.reply(11, m);
    EXPECT_EQ(seen, "Utdl");
    changed = ts_field(f, TS1_F_items_changed);
    // The mask keeps the high half of the type byte, which gives the kind of field.
    EXPECT_EQ(changed.type & 0xF0, 0x20u);  // a u8 here
    EXPECT_EQ(changed.u32(), 1u);
    Got out = ts_field(f, TS1_F_items_out);
    ASSERT_EQ(out.type, 0x40u);
    EXPECT_EQ(ts_field(out.members, DBS_ID_ARRAY_COUNT).u32(), 1u);
    EXPECT_NE(l.recvLog.lines.back().find("items:{num:0x1 items:{type:1 "), std::string::npos);
}

TEST_F(TraceDispatchTest, TargetDataArrivesByArch)
{
    TsLink l;
    TraceTargetData got;
    // The record is initialised first so that the checks below do not read stray bytes if the
    // handler is never called.
    TraceTargetDataInit(&got);
    l.link->on_TraceSetTargetData = [&](int32_t, const TraceTargetData &d, bool, int32_t &) {
        got = d;
    };
    Msg m;
    // The arch is written ahead of the union, and with 3 the union's sim member is the one filled
    // and logged.
    m.u32(TS1_F_id, 1).begin(TS1_F_data).u32(TS1_F_arch, 3).begin(TS1_F_u);
    // The byte 5 arrives as plain true and is logged as 0x1. collect_when_buffer_fills is not sent
    // at all and comes out as 0x0.
    m.u32(TS1_F_sim_buffer_size, 0x800000).end().u8(TS1_F_collect_when_target_halts, 5).end();
    l.reply(14, m);
    EXPECT_EQ(got.arch, 3u);
    EXPECT_EQ(got.u.sim.buffer_size, 0x800000u);
    EXPECT_TRUE(got.collect_when_target_halts);
    EXPECT_EQ(l.recvLog.lines.back(),
              "RECV: TraceSetTargetData: id:0x1, data:{arch:3 u:{sim.buffer_size:0x800000} "
              "collect_when_target_halts:0x1 collect_when_buffer_fills:0x0}, "
              "traceserv_supports_generic_config:0x0\n");
}

TEST_F(TraceDispatchTest, SendersFlagsAndLogs)
{
    TsLink l;
    l.link->send_TraceStopNotification(4, true);
    l.link->send_TracePutDataInfo(4, 1, 2, 3, 4, false, true, false, false, false, 0, false, true);
    l.link->send_TraceBufferStatus(4, 50, true);
    l.link->send_TraceDataReady(4, 1, 1, 2, 3, 4, true, true);
    // All four messages are collected at once, in the order in which they were sent.
    std::vector<WirePacket> out = take_output(l.t.get());
    ASSERT_EQ(out.size(), 4u);
    // The stop notification and the data info carry the bit 8 on top of the 2 that all four have;
    // the buffer status and the data-ready message do not.
    EXPECT_EQ(out[0].header[STP_HDR_FLAGS], 10u);
    EXPECT_EQ(out[1].header[STP_HDR_FLAGS], 10u);
    EXPECT_EQ(out[2].header[STP_HDR_FLAGS], 2u);
    EXPECT_EQ(out[3].header[STP_HDR_FLAGS], 2u);
    EXPECT_EQ(out[2].header[STP_HDR_MESSAGE], 0u);
    EXPECT_EQ(l.sendLog.lines[2], "SEND: TraceBufferStatus: id:0x4, percent:0x32\n");

}

// Requests wait for the collector's reply on a loopback TCP connection.
TEST_F(TraceDispatchTest, RequestsWaitForTheCollectorsReply)
{
    LineLog recvLog;
    LineLog sendLog;
    TcpPair pair;
    auto *link = new TraceServ1_Recorder;
    // The three zeros leave the link without negotiated numbers; useLocalNumbering below makes up
    // for that. A link that has neither refuses to send, as the last test shows.
    link->attachTransport(pair.transport.get(), 0, 0, 0);
    link->setReceiveLog(&recvLog);
    link->setSendLog(&sendLog);
    link->installRetryHandler(new TimeoutSTPRetryHandler(pair.transport.get(), 20000));
    link->useLocalNumbering();
    // A guard against a hang should a packet never come, not a speed limit.
    timeval limit = {30, 0};
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // The send call blocks until its reply is there, so the collector's side has to run on a
    // thread of its own, started before the send.
    std::thread peer([&] {
        // If no packet comes within the limit, the thread gives up quietly; the checks on the
        // results after the join then report the failure.
        PeerPacket p = peer_read_packet(pair.peer);
        if (!p.ok)
            return;
        EXPECT_EQ(p.header[STP_HDR_MESSAGE], 2u);  // TraceCreateSynchronizer
        EXPECT_EQ(p.header[STP_HDR_FLAGS], 1u);
        EXPECT_EQ(parse_fields(p.payload).at(0).u32(), 2u);
        peer_write(pair.peer, peer_reply(p, Msg().u32(TS1_F_id, 44)));
    });
    int32_t id = 0;
    link->send_TraceCreateSynchronizer(2, id);
    // Joining here ends the first thread before a second one reads from the same socket; otherwise
    // the two could take each other's packets.
    peer.join();
    EXPECT_EQ(id, 44);
    EXPECT_EQ(sendLog.lines.at(0), "SEND: TraceCreateSynchronizer: syncarch:2\n");
    // The answer is logged as received under the name of the request, with the id 44 in hex.
    EXPECT_EQ(recvLog.lines.back(), "RECV: TraceCreateSynchronizer: id:0x2c\n");

    std::thread peer2([&] {
        PeerPacket p = peer_read_packet(pair.peer);
        if (!p.ok)
            return;
        // The reply leaves one output out and sends 7 for a flag. The missing one must become
        // false although the caller's variable starts as true, and 7 must become plain true.
        Msg fields;
        fields.u8(TS1_F_use_shmid, 1).u32(TS1_F_result, 0).u8(TS1_F_supports_64bit_pnum, 7);
        peer_write(pair.peer, peer_reply(p, fields));
    });
    bool use = false;
    bool generic = true;
    bool pnum = false;
    // Starting from 9 shows that the 0 in the reply is really stored.
    int32_t result = 9;
    link->send_TraceRegisterTraceable(1, nullptr, true, use, result, generic, pnum);
    peer2.join();
    EXPECT_TRUE(use);
    EXPECT_FALSE(generic);
    EXPECT_TRUE(pnum);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sendLog.lines.back(),
              "SEND: TraceRegisterTraceable: id:0x1, config_name:\"\", supports_shmid:0x1\n");
    // The link is detached before it is released, because the transport belongs to pair and must
    // not be used through the link any more.
    link->attachTransport(nullptr, 0, 0, 0);
    link->release();
}

TEST_F(TraceDispatchTest, NothingGoesOutBeforeNegotiation)
{
    TsLink l;
    // A second link on the same transport as l, but one that never negotiated. Its send log is
    // l's, and the transport's output stays empty unless this link writes to it.
    auto *fresh = new TraceServ1_Recorder;
    fresh->attachTransport(l.t.get(), 5, 6, 0);
    fresh->setSendLog(&l.sendLog);
    // The outputs start as true and 9, so the checks show that a refused call clears them and does
    // not leave the caller's old values in place.
    bool use = true;
    bool generic = true;
    bool pnum = true;
    int32_t result = 9;
    STPErrorInfo error;
    fresh->send_TraceRegisterTraceable(1, "sim", true, use, result, generic, pnum, nullptr,
                                       &error);
    EXPECT_FALSE(use);
    EXPECT_FALSE(generic);
    EXPECT_FALSE(pnum);
    EXPECT_EQ(result, 0);
    // The caller learns of the refusal through the error record; the cleared outputs alone look
    // like a reply full of zeros.
    EXPECT_EQ(error.code, static_cast<uint32_t>(STP_ERR_STATE));
    EXPECT_TRUE(take_output(l.t.get()).empty());
    fresh->attachTransport(nullptr, 0, 0, 0);
    fresh->release();
}

}  // namespace
