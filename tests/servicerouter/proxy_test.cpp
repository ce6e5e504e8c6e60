// The proxy on an in-process router link with the test as the broker:
// negotiation with held environment variables, services and their RNs,
// connection requests from this program itself and from others, dropped
// connections, the negotiator, and the proxy's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "base/message_capture.h"
#include "servicerouter/sr_negotiator.h"
#include "utility/ut_idle.h"
#include "sr_fixture.h"

namespace {

// A service whose objects are recording DBServ1 links attached as asked.
class TestFactory : public ServiceFactory {
public:
    TestFactory(ServiceRouter_Proxy *proxy, const char *name) : ServiceFactory(proxy, name, -1) {}
    STPSpecClass *create(STPTransport *transport, int32_t serviceRN, int32_t remoteRN) override
    {
        DBServ1_Recorder *r = new DBServ1_Recorder;
        r->attachTransport(transport, serviceRN, remoteRN, 0);
        made.push_back(r);
        return r;
    }
    void serviceNegotiated(STPSpecClass *s) override { negotiated.push_back(s); }
    std::vector<STPSpecClass *> made;
    std::vector<STPSpecClass *> negotiated;
};

class DiedListener : public ConnectionDiedListener {
public:
    using ConnectionDiedListener::ConnectionDiedListener;
    void connectionDied(STPSpecClass *c) override { died.push_back(c); }
    bool removeWhenDied() override { return true; }
    std::vector<STPSpecClass *> died;
};

Msg Request(uint32_t pluginId, uint32_t serviceRN, uint32_t remoteRN,
            const std::vector<const char *> &pairs = {})
{
    Msg m;
    m.u32(sr_field("requesting_plugin_id"), pluginId).u32(sr_field("requesting_plugin_pid"), 1);
    m.u32(sr_field("serviceRN"), serviceRN).u32(sr_field("remoteRN"), remoteRN);
    sr_strings(m, "name_value_pairs", pairs);
    return m;
}

Msg Block(const std::vector<uint32_t> &rns)
{
    Msg m;
    sr_u32s(m, "rn_list", rns);
    return m;
}

TEST(SrProxy, HeldEnvironmentGoesOutRightAfterThePluginId)
{
    SwitchSetting delay("DelaySvcRouterEnvVarPassing", 1);
    SrBrokerLink b;
    b.proxy->setEnvironmentVariable("A", "1");
    b.proxy->setEnvironmentVariable("B", "2");
    b.proxy->setEnvironmentVariable("A", "3");
    EXPECT_EQ(b.proxy->heldEnvironment(),
              (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
    EXPECT_TRUE(b.sent().empty());

    ASSERT_TRUE(b.link());
    EXPECT_EQ(b.proxy->myPluginId(), 0x10007);
    std::vector<WirePacket> out;
    EXPECT_EQ(b.sent(&out), (std::vector<std::string>{"CTL", "SetEnvironmentVariable",
                                                      "SetEnvironmentVariable", "SetWorkingDir",
                                                      "PersistentService"}));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(sr_got(parse_fields(out[1].payload), "variable").text(), "A");
    EXPECT_EQ(sr_got(parse_fields(out[1].payload), "value").text(), "3");
    EXPECT_EQ(sr_got(parse_fields(out[2].payload), "variable").text(), "B");
    // Every packet after the plugin id starts its call chain with its low half.
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i].header[STP_HDR_CALLCHAIN] >> 16, 7u);
    // Once linked, a variable goes out at once.
    b.proxy->setEnvironmentVariable("C", "4");
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"SetEnvironmentVariable"}));
    STPSetCallOrigin(0);
}

TEST(SrProxy, WithoutDelayAVariableBeforeTheLinkIsNeitherSentNorHeld)
{
    SwitchSetting delay("DelaySvcRouterEnvVarPassing", 0);
    SrBrokerLink b;
    b.proxy->setEnvironmentVariable("A", "1");
    EXPECT_TRUE(b.proxy->heldEnvironment().empty());
    EXPECT_TRUE(b.sent().empty());
}

TEST(SrProxy, ServicesRequestsAndDrops)
{
    MessageCapture quiet;
    SrBrokerLink b;
    ASSERT_TRUE(b.link(0x10007));
    b.sent();
    TestFactory a(b.proxy, "svc.a");
    TestFactory c(b.proxy, "svc.c");
    std::vector<WirePacket> out;
    EXPECT_EQ(b.sent(&out),
              (std::vector<std::string>{"RegisterServiceList", "RegisterServiceList"}));

    // Three RNs for two waiting services: announcement order, the third is free.
    b.event("RNBlockReservedEvent", Block({40, 41, 42}));
    EXPECT_EQ(b.proxy->factoryForRN(40), &a);
    EXPECT_EQ(b.proxy->factoryForRN(41), &c);
    EXPECT_EQ(b.proxy->factoryForRN(42), nullptr);
    EXPECT_TRUE(b.proxy->ownsRN(41));
    ASSERT_EQ(b.proxy->freeRNs().count, 1u);
    EXPECT_EQ(static_cast<UTListValueNode *>(b.proxy->freeRNs().head)->value & 0xFFFFFFFF, 42u);
    b.event("RNBlockReservedEvent", Block({}));
    EXPECT_EQ(b.proxy->freeRNs().count, 1u);

    // A request of this program itself: local numbering, settled at once.
    b.event("ConnectionRequestedEvent", Request(0x10007, 40, 100));
    EXPECT_EQ(b.sent(&out), (std::vector<std::string>{"ConnectionAcceptedEvent"}));
    EXPECT_EQ(sr_got(parse_fields(out[0].payload), "accept").u32(), 1u);
    ASSERT_EQ(a.made.size(), 1u);
    EXPECT_TRUE(a.made[0]->isNegotiated());
    EXPECT_EQ(a.negotiated.size(), 1u);
    EXPECT_TRUE(b.proxy->hadConnectionRequest());
    EXPECT_EQ(b.proxy->acceptedConnectionCount(), 1u);
    EXPECT_EQ(b.proxy->numServiceConnections(), 1);
    EXPECT_EQ(a.made[0]->refCount(), 1);  // the entry's reference alone
    EXPECT_EQ(b.proxy->pluginIdOf(a.made[0]), 0x10007);

    // Another plugin's request waits for the negotiator; its connection
    // goes down first, so it is dropped and not counted.
    b.event("ConnectionRequestedEvent", Request(9, 41, 101, {"cwd", "/d", "odd"}));
    std::vector<std::string> names = b.sent();
    EXPECT_EQ(names, (std::vector<std::string>{"ConnectionAcceptedEvent", "CTL"}));
    EXPECT_EQ(b.proxy->negotiator()->pendingCount(), 1);
    EXPECT_TRUE(b.proxy->negotiator()->isRegistered());
    EXPECT_EQ(b.proxy->numServiceConnections(), 2);
    ASSERT_EQ(c.made.size(), 1u);
    c.made[0]->markConnectionDown();
    b.proxy->negotiator()->idle(nullptr);
    EXPECT_EQ(b.proxy->negotiator()->pendingCount(), 0);
    EXPECT_FALSE(b.proxy->negotiator()->isRegistered());
    EXPECT_EQ(b.proxy->numServiceConnections(), 1);
    EXPECT_EQ(b.proxy->acceptedConnectionCount(), 1u);

    // Refusals: no factory, and an unusable requester.
    b.event("ConnectionRequestedEvent", Request(9, 99, 102));
    b.event("ConnectionRequestedEvent", Request(0xFFFFFFFF, 40, 103));
    EXPECT_EQ(b.sent(&out),
              (std::vector<std::string>{"ConnectionAcceptedEvent", "ConnectionAcceptedEvent"}));
    for (const WirePacket &p : out)
        EXPECT_EQ(sr_got(parse_fields(p.payload), "accept").u32(), 0u);
    EXPECT_EQ(sr_got(parse_fields(out[1].payload), "remoteRN").u32(), 103u);
    EXPECT_EQ(b.proxy->numServiceConnections(), 1);

    // The broker drops the routed connection: listeners told, count back.
    DiedListener *listener = new DiedListener(a.made[0]);
    b.proxy->addConnectionDiedListener(listener);
    STPSpecClass *served = a.made[0];
    served->addRef();
    b.event("ConnectionDroppedEvent", Msg().u32(sr_field("serviceRN"), 40).u32(sr_field("remoteRN"), 100));
    EXPECT_EQ(listener->died, (std::vector<STPSpecClass *>{served}));
    EXPECT_FALSE(b.proxy->removeConnectionDiedListener(listener));
    EXPECT_TRUE(served->isConnectionDown());
    EXPECT_EQ(b.proxy->numServiceConnections(), 0);
    EXPECT_EQ(b.proxy->acceptedConnectionCount(), 0u);
    EXPECT_TRUE(b.sent().empty());
    // An unknown pair is ignored.
    b.event("ConnectionDroppedEvent", Msg().u32(sr_field("serviceRN"), 40).u32(sr_field("remoteRN"), 100));
    delete listener;
    served->attachTransport(nullptr, 0, 0, 0);
    served->release();

    // Leaving: the disconnect request goes out while the link is alive.
    b.proxy->requestDisconnect(nullptr);
    EXPECT_TRUE(b.proxy->orderlyShutdown());
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"RequestServiceRouterDisconnect"}));
    STPSetCallOrigin(0);
}

TEST(SrProxy, LocationKeepsTheFirstAndTheLinkStates)
{
    SrBrokerLink b;
    // Never connected: alive, no live transport.
    EXPECT_TRUE(b.proxy->isAlive());
    EXPECT_FALSE(b.proxy->hasLiveTransport());
    ASSERT_TRUE(b.link());
    EXPECT_TRUE(b.proxy->isAlive());
    b.event("LocationEvent", Msg().str(sr_field("hostname"), "h1").u32(sr_field("port"), 5));
    b.event("LocationEvent", Msg().str(sr_field("hostname"), "h2").u32(sr_field("port"), 6));
    const char *host = nullptr;
    int32_t port = 0;
    EXPECT_TRUE(b.proxy->getRouterLocation(&host, &port, nullptr));
    EXPECT_STREQ(host, "h1");
    EXPECT_EQ(port, 5);
    b.proxy->markConnectionDown();
    EXPECT_FALSE(b.proxy->isAlive());
    // A dead link gets no disconnect request.
    b.sent();
    b.proxy->requestDisconnect(nullptr);
    EXPECT_TRUE(b.sent().empty());
    STPSetCallOrigin(0);
}

TEST(SrProxy, AbnormalShutdownIsReportedOnlyWhenAsked)
{
    for (bool report : {false, true}) {
        ServiceRouter_Proxy::setReportAbnormalShutdown(report);
        ServiceRouter_Proxy *p = new ServiceRouter_Proxy;
        testing::internal::CaptureStderr();
        p->release();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Abnormal servicerouter proxy shutdown.") != std::string::npos, report);
        // After an orderly disconnect there is nothing to report.
        p = new ServiceRouter_Proxy;
        p->requestDisconnect(nullptr);
        testing::internal::CaptureStderr();
        p->release();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    ServiceRouter_Proxy::setReportAbnormalShutdown(false);
}

uint32_t retry_tick = 0;
uint32_t RetryTick()
{
    return retry_tick;
}

// On a tick of the test's own, from just below the wrap: the handler waits
// exactly the milliseconds it is given, over a transport given or the
// proxy's router transport, none for a limit of 0 or less; once its
// connection is down it gives up at once.
TEST(SrProxy, ServiceConnectionRetryHandler)
{
    SrRecLink l;
    SrBrokerLink b;
    ASSERT_TRUE(b.link());
    const ut_tick_fn saved = ut_tick_source;
    ut_tick_source = RetryTick;
    const struct {
        int32_t limit;
        uint32_t waited;
        bool more;
    } cases[] = {{5000, 4999, true}, {5000, 5000, false}, {1200000, 1199999, true},
                 {1200000, 1200000, false}, {0, 0, false}, {-5, 0, false}};
    for (const auto &c : cases) {
        for (bool viaProxy : {false, true}) {
            SCOPED_TRACE(std::to_string(c.limit) + (viaProxy ? " via the proxy" : ""));
            retry_tick = 0xFFFFF000u;
            std::unique_ptr<ServiceConnRetryHandler> rh(
                viaProxy ? new ServiceConnRetryHandler(l.link, c.limit, b.proxy)
                         : new ServiceConnRetryHandler(l.link, c.limit, l.t.get()));
            EXPECT_EQ(rh->getTimeLimit(), c.limit > 0 ? c.limit : 0);
            rh->start();
            retry_tick += c.waited;
            EXPECT_EQ(rh->retryOp(), c.more);
        }
    }
    ServiceConnRetryHandler rh(l.link, 5000, l.t.get());
    rh.start();
    l.link->markConnectionDown();
    EXPECT_FALSE(rh.retryOp());
    ut_tick_source = saved;
}

}  // namespace

namespace {

TEST(SrProxy, ReplacingTheLogLeavesNoLinkWritingToTheOldOne)
{
    SrBrokerLink b;
    LineLog *first = new LineLog;
    b.proxy->setLog(first);
    ASSERT_TRUE(b.link());
    EXPECT_EQ(b.proxy->getSendLog(), first);
    EXPECT_FALSE(first->lines.empty());
    b.proxy->setLog(nullptr);  // deletes the first log
    EXPECT_NE(b.proxy->getSendLog(), first);
    EXPECT_NE(b.proxy->getReceiveLog(), first);
    b.event("LocationEvent", Msg().str(sr_field("hostname"), "h").u32(sr_field("port"), 1));
    b.proxy->sendReleaseRN(5, false, nullptr, nullptr);
    STPSetCallOrigin(0);
}

}  // namespace

namespace {

// The broker's answer to the proxy's next request, queued before it is sent.
void QueueReply(SrBrokerLink &b, uint32_t lastSequence, const Msg &fields)
{
    RawHeader h;
    h.sender = 1;
    h.receiver = 2;
    h.cls = STP_CLASS_REPLY;
    h.message = -1;
    h.flags = 0;
    h.answered = lastSequence + 1;
    h.sequence = ++b.sequence;
    b.partner.send(raw_packet(h, fields.bytes()));
}

Msg PluginInfo(const std::vector<std::tuple<bool, const char *, uint32_t>> &plugins)
{
    Msg m;
    m.begin(sr_field("plugin_info")).u32(sr_field("count"), static_cast<uint32_t>(plugins.size()));
    m.u32(22, static_cast<uint32_t>(plugins.size()));
    for (const auto &[persistent, exec, id] : plugins) {
        m.begin(23).u8(sr_field("_persistent"), persistent ? 1 : 0).str(sr_field("_exec"), exec);
        m.u32(sr_field("_pid"), 100 + id).u32(sr_field("_pluginID"), id).end();
    }
    return m.end();
}

TEST(SrProxy, BrokerAnswersToWaitingRequests)
{
    SrBrokerLink b;
    ASSERT_TRUE(b.link(7));
    std::vector<WirePacket> out;
    b.sent(&out);
    uint32_t last = out.back().header[STP_HDR_SEQUENCE];

    QueueReply(b, last, Msg().u32(sr_field("num_persistent"), 2).u32(sr_field("num_total"), 5));
    int32_t total = 0;
    EXPECT_EQ(b.proxy->numPersistentServices(nullptr, &total), 2);
    EXPECT_EQ(total, 5);
    b.sent(&out);
    ASSERT_EQ(out.size(), 1u);
    last = out.back().header[STP_HDR_SEQUENCE];

    // Two persistent plugins besides this one: reported, this one left out.
    QueueReply(b, last, PluginInfo({{true, "broker", 1}, {true, "", 4}, {true, "me", 7},
                                    {false, "other", 9}}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(b.proxy->reportPersistentServices(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: 3 persistent services still alive, only 1 expected. Still connected:\n"
              "\tbroker, PluginId: 1, persistent: 1\n"
              "\tUnnamed, PluginId: 4, persistent: 1\n");
    b.sent(&out);
    last = out.back().header[STP_HDR_SEQUENCE];

    // One persistent plugin: nothing to wait for.
    QueueReply(b, last, PluginInfo({{true, "me", 7}, {false, "x", 8}}));
    EXPECT_TRUE(b.proxy->waitForPersistentServices(nullptr, 1000));
    b.sent(&out);
    last = out.back().header[STP_HDR_SEQUENCE];

    // A reply without the value field, and one with an empty value.
    QueueReply(b, last, Msg());
    EXPECT_EQ(b.proxy->getEnvironmentVariable("PATH"), nullptr);
    b.sent(&out);
    last = out.back().header[STP_HDR_SEQUENCE];
    QueueReply(b, last, Msg().str(sr_field("value"), ""));
    EXPECT_EQ(b.proxy->getEnvironmentVariable("PATH"), nullptr);
    b.sent(&out);
    last = out.back().header[STP_HDR_SEQUENCE];
    QueueReply(b, last, Msg().str(sr_field("value"), "/bin"));
    char *value = b.proxy->getEnvironmentVariable("PATH");
    EXPECT_STREQ(value, "/bin");
    gen_free_hook(value);
    STPSetCallOrigin(0);
}

}  // namespace
