// What the broker's events make the proxy say, repeated on one router link:
// said once, and counted when the link closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_capture.h"
#include "sr_fixture.h"

namespace {

// A service whose objects cannot send: their negotiation cannot start.
class MuteServiceFactory : public ServiceFactory {
public:
    MuteServiceFactory(ServiceRouter_Proxy *proxy, const char *name)
        : ServiceFactory(proxy, name, -1)
    {
    }
    STPSpecClass *create(STPTransport *transport, int32_t serviceRN, int32_t remoteRN) override
    {
        DBServ1_Recorder *r = new DBServ1_Recorder;
        r->attachTransport(transport, serviceRN, remoteRN, 0);
        r->markSendDown();
        return r;
    }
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
    MuteServiceFactory factory(b.proxy, "svc.mute");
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

} // namespace
