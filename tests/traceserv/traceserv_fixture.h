// Test side of the trace collector's interface: the recording handler
// double on an in-process link whose partner is the test, with the peer's
// message writer and reader of the debug-server interface tests.
#ifndef OSTRIX_TESTS_TRACESERV_TRACESERV_FIXTURE_H
#define OSTRIX_TESTS_TRACESERV_TRACESERV_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "../dbserv/dbserv_fixture.h"
#include "traceserv/traceserv1_recorder.h"

// The field-id map of a peer numbered like this side.
inline const int32_t *ts_identity_map()
{
    static int32_t map[TS1_FIELD_COUNT];
    for (int32_t i = 0; i < TS1_FIELD_COUNT; ++i)
        map[i] = i;
    return map;
}

inline STPPacket *ts_new_message()
{
    return new STPPacket(1, 2, STP_CLASS_BINARY, 0, 0, 0, 0, 1);
}

// The recording double on an in-process transport, numbered like the peer.
struct TsLink {
    LineLog recvLog;
    LineLog sendLog;
    TransportRef t;
    FakePartner partner;
    TraceServ1_Recorder *link = new TraceServ1_Recorder;
    uint32_t sequence = 100;

    TsLink()
    {
        partner.attach(t.get());
        link->attachTransport(t.get(), 0, 0, 0);
        link->setReceiveLog(&recvLog);
        link->setSendLog(&sendLog);
        link->useLocalNumbering();
    }
    ~TsLink()
    {
        link->attachTransport(nullptr, 0, 0, 0);
        link->release();
    }
    TsLink(const TsLink &) = delete;
    TsLink &operator=(const TsLink &) = delete;

    // The peer sends request number index; returns what the link wrote back.
    std::vector<WirePacket> request(int32_t index, const Msg &fields, bool wantsReply = true)
    {
        return peer_request(t.get(), partner, sequence, index, fields, wantsReply);
    }
    // The fields of the one reply to a request.
    std::vector<Got> reply(int32_t index, const Msg &fields)
    {
        std::vector<WirePacket> out = request(index, fields);
        EXPECT_EQ(out.size(), 1u);
        if (out.empty())
            return {};
        EXPECT_EQ(out[0].header[STP_HDR_ANSWERED], sequence);
        return parse_fields(out[0].payload);
    }
};

// The first field of id among fields, or an empty one.
inline Got ts_field(const std::vector<Got> &fields, int32_t id)
{
    for (const Got &g : fields)
        if (g.id == id)
            return g;
    return Got();
}

#endif  // OSTRIX_TESTS_TRACESERV_TRACESERV_FIXTURE_H
