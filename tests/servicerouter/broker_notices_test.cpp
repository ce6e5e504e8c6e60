// What the broker's events make the proxy say, repeated on one router link:
// said once, and counted when the link closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_capture.h"
#include "sr_fixture.h"

namespace {

// A service whose objects are plain DBServ1 links; mute ones cannot send,
// so that their negotiation cannot start.
class RecorderServiceFactory : public ServiceFactory {
public:
    RecorderServiceFactory(ServiceRouter_Proxy *proxy, const char *name, bool mute)
        : ServiceFactory(proxy, name, -1), mute_(mute)
    {
    }
    STPSpecClass *create(STPTransport *transport, int32_t serviceRN, int32_t remoteRN) override
    {
        DBServ1_Recorder *r = new DBServ1_Recorder;
        r->attachTransport(transport, serviceRN, remoteRN, 0);
        if (mute_)
            r->markSendDown();
        return r;
    }

private:
    bool mute_;
};

Msg AnotherPluginAsks(uint32_t remoteRN)
{
    Msg m;
    m.u32(sr_field("requesting_plugin_id"), 9).u32(sr_field("requesting_plugin_pid"), 1);
    m.u32(sr_field("serviceRN"), 40).u32(sr_field("remoteRN"), remoteRN);
    sr_strings(m, "name_value_pairs", {});
    return m;
}

TEST(SrBrokerNotices, ARequestThatCannotBeNegotiatedIsSaidOncePerRouterLink)
{
    SrBrokerLink b;
    ASSERT_TRUE(b.link());
    RecorderServiceFactory factory(b.proxy, "svc.mute", true);
    Msg block;
    sr_u32s(block, "rn_list", {40});
    b.event("RNBlockReservedEvent", block);
    ASSERT_EQ(b.proxy->factoryForRN(40), &factory);
    b.sent();

    MessageCapture capture;
    for (uint32_t i = 0; i < 5; ++i)
        b.event("ConnectionRequestedEvent", AnotherPluginAsks(100 + i));
    const std::string said = "failed to negotiate - [sendNegotiate]: virtual connection is down\n";
    EXPECT_EQ(capture.texts(), std::vector<std::string>{said});
    EXPECT_TRUE(b.t->isConnected());

    capture.clear();
    b.t->close(nullptr);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"4 more like this came from the service-router broker "
                                       "before its connection ended: failed to negotiate - "
                                       "[sendNegotiate]: virtual connection is down"});
}

// A text message, which no DBServ1 handler takes, from the remote end of a
// connection routed to service RN 40.
std::vector<uint8_t> UnexpectedText(int32_t remoteRN)
{
    RawHeader h;
    h.sender = remoteRN;
    h.receiver = 40;
    h.cls = STP_CLASS_TEXT;
    h.message = 0;
    h.flags = STP_FLAG_ONE_WAY;
    return raw_packet(h, text_payload(""));
}

TEST(SrBrokerNotices, WhatARoutedConnectionsPeerRepeatsIsCountedUntilThatConnectionDrops)
{
    SrBrokerLink b;
    ASSERT_TRUE(b.link());
    RecorderServiceFactory factory(b.proxy, "svc.routed", false);
    Msg block;
    sr_u32s(block, "rn_list", {40});
    b.event("RNBlockReservedEvent", block);
    b.event("ConnectionRequestedEvent", AnotherPluginAsks(100));
    b.event("ConnectionRequestedEvent", AnotherPluginAsks(101));
    ASSERT_EQ(b.proxy->numServiceConnections(), 2);
    b.sent();

    // Each connection's peer is told apart from the other's and from the
    // broker's.
    MessageCapture capture;
    const std::string said = "unexpected stp ascii message\n";
    b.partner.send(UnexpectedText(100) + UnexpectedText(100) + UnexpectedText(100) +
                   UnexpectedText(101));
    b.t->handleRead(nullptr);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{said, said}));

    capture.clear();
    b.event("ConnectionDroppedEvent",
            Msg().u32(sr_field("serviceRN"), 40).u32(sr_field("remoteRN"), 100));
    EXPECT_EQ(b.proxy->numServiceConnections(), 1);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"2 more like this came from the peer of STP__DBServ1 "
                                       "[40,100] before its connection ended: unexpected stp "
                                       "ascii message"});

    // A new connection's peer is told again.
    capture.clear();
    b.event("ConnectionRequestedEvent", AnotherPluginAsks(102));
    b.partner.send(UnexpectedText(102) + UnexpectedText(102));
    b.t->handleRead(nullptr);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{said});

    // The broker itself caused nothing.
    capture.clear();
    b.t->close(nullptr);
    for (const std::string &text : capture.texts())
        EXPECT_EQ(text.find("service-router broker"), std::string::npos) << text;
}

} // namespace
