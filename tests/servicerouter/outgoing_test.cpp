// Outgoing service connections, name values, the forwarded protocol log and
// the broker's dump requests, with the test as the broker on an in-process
// router link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/message_capture.h"
#include "sr_fixture.h"

namespace {

// Plays the broker for a proxy on an in-process link and checks what the proxy sends and how it
// treats the answers. Calls such as requestServiceConnection wait for the broker inside the same
// thread, so a test queues the answer first, makes the call and then reads the packets sent. Reply
// builds the broker's connection answer: localRN is the proxy's end, serviceRN the other end, and
// client_cookie ties it to one request. Later tests cover name values, the forwarded log and log
// dumps.
Msg Reply(const char *name, uint32_t localRN, bool found, bool accepted, uint32_t serviceRN,
          uint32_t cookie, const char *error = "")
{
    Msg m;
    m.str(sr_field("serviceName"), name).u32(sr_field("localRN"), localRN);
    m.u8(sr_field("wasFound"), found ? 1 : 0).u8(sr_field("is_shared_object"), 0);
    m.u8(sr_field("wasAccepted"), accepted ? 1 : 0).u32(sr_field("serviceRN"), serviceRN);
    m.u32(sr_field("plugin_id"), 3).u32(sr_field("plugin_pid"), 4242);
    m.str(sr_field("shared_object_name"), "").u32(sr_field("client_cookie"), cookie);
    m.str(sr_field("error_msg"), error);
    return m;
}

// The packets of one sent message name.
std::vector<WirePacket> Named(const std::vector<WirePacket> &out, const std::string &name)
{
    std::vector<WirePacket> hits;
    // The class is tested before the name, so a control packet whose number equals that of a
    // router message is not taken for one.
    for (const WirePacket &p : out)
        if (p.header[STP_HDR_CLASS] != STP_CLASS_CONTROL &&
            sr_sent_name(p.header[STP_HDR_MESSAGE]) == name)
            hits.push_back(p);
    return hits;
}

struct Outgoing : testing::Test {
    SrBrokerLink b;
    std::vector<WirePacket> out;
    void SetUp() override
    {
        // Plug-in id 7 comes back as plugin_id in the name value answers.
        ASSERT_TRUE(b.link(7));
        // Empties the output of the link's own set-up, so that a test counts only packets it
        // caused.
        b.sent();
    }
    // Cleared even when a test stopped half-way, so the next one does not inherit a call origin.
    void TearDown() override { STPSetCallOrigin(0); }
};

TEST_F(Outgoing, RequestCarriesTheExportedNamesAndTheReplyAttachesAndNegotiates)
{
    char *cwd = getcwd(nullptr, 0);
    // Cookie 0 belongs to the first request of a proxy, and the fixture makes a new proxy for each
    // test.
    b.queueEvent("ConnectionReplyEvent", Reply("Echo", 50, true, true, 60, 0));
    // The far side of the new connection, sent from 60 to 50, has to be waiting as well, because
    // the request returns only after negotiating.
    b.queueNegotiation(60, 50);
    auto *service = new ServiceRouter_Recorder;
    bool found = false;
    bool accepted = false;
    char *error = nullptr;
    EXPECT_TRUE(b.proxy->requestServiceConnection("Echo", service, &found, &accepted, nullptr,
                                                  nullptr, false, false, false, false, &error));
    EXPECT_TRUE(found);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(error, nullptr);
    // The RNs come from the reply: its localRN 50 becomes this end and its serviceRN 60 the other.
    EXPECT_EQ(service->localRN(), 50);
    EXPECT_EQ(service->remoteRN(), 60);
    EXPECT_TRUE(service->isNegotiated());
    EXPECT_EQ(b.proxy->pendingConnectionReplies(), 0u);

    b.sent(&out);
    auto req = Named(out, "RequestServiceConnection");
    ASSERT_EQ(req.size(), 1u);
    auto fields = parse_fields(req[0].payload);
    EXPECT_EQ(sr_got(fields, "serviceName").text(), "Echo");
    // -1 seen as an unsigned 32-bit number.
    EXPECT_EQ(sr_got(fields, "providingPluginID").u32(), 0xffffffffu);
    EXPECT_EQ(sr_got(fields, "client_cookie").u32(), 0u);
    // Also -1: no direct connection was asked for, so there is no port to name.
    EXPECT_EQ(sr_got(fields, "direct_connect_port").u32(), 0xffffffffu);
    const Got pairs = sr_got(fields, "name_value_pairs");
    ASSERT_EQ(pairs.members.size(), 4u);  // count, tag-22 count, two texts
    // The working directory is exported by the proxy itself; the test has added no resolver.
    EXPECT_EQ(pairs.members[2].text(), "cwd");
    EXPECT_EQ(pairs.members[3].text(), cwd);
    // The negotiation went out on the new pair.
    bool negotiated = false;
    // Looks for a control packet from 50 to 60, which shows that the negotiation used the
    // connection's own pair and not the router's.
    for (const WirePacket &p : out)
        negotiated |= p.header[STP_HDR_CLASS] == STP_CLASS_CONTROL &&
                      p.header[STP_HDR_SENDER] == 50 && p.header[STP_HDR_RECEIVER] == 60;
    EXPECT_TRUE(negotiated);

    // Not from inside one of the connection's own handlers without force.
    int dropAnswers = 0;
    service->on_RequestLogDump = [&](const char *, bool, const char *, const char *, uint64_t) {
        // A refused drop adds 1 and a successful one 10, so the sum of 1 checked below means one
        // call and one refusal.
        dropAnswers += b.proxy->dropServiceConnection(service, nullptr, false) ? 10 : 1;
    };
    RawHeader h;
    // Addressed to the service connection's pair, so the event reaches service and its handler
    // tries to drop the connection it is running on.
    h.sender = 60;
    h.receiver = 50;
    h.cls = STP_CLASS_BINARY;
    h.message = sr_event("RequestLogDump");
    h.flags = 0x22;
    h.sequence = 900;
    Msg dump;
    dump.str(sr_field("reason"), "").u8(sr_field("trace"), 0).str(sr_field("trace_filename"), "");
    dump.str(sr_field("history_dir"), nullptr).u64(sr_field("history_buf_size"), ~uint64_t{0});
    b.partner.send(raw_packet(h, dump.bytes()));
    b.t->handleRead(nullptr);
    // The refusal must leave no trace: nothing sent and the connection still counted.
    EXPECT_EQ(dropAnswers, 1);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(b.proxy->numServiceConnections(), 1);

    // Dropped with force: the broker hears of it, then the RN goes back.
    EXPECT_TRUE(b.proxy->dropServiceConnection(service, nullptr, true));
    b.sent(&out);
    // The order is part of the check: the broker hears that the connection is gone before RN 50 is
    // given back for reuse.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(sr_sent_name(out[0].header[STP_HDR_MESSAGE]), "DropServiceConnection");
    fields = parse_fields(out[0].payload);
    EXPECT_EQ(sr_got(fields, "localRN").u32(), 50u);
    EXPECT_EQ(sr_got(fields, "serviceRN").u32(), 60u);
    EXPECT_EQ(sr_sent_name(out[1].header[STP_HDR_MESSAGE]), "ReleaseRN");
    EXPECT_EQ(sr_got(parse_fields(out[1].payload), "rn").u32(), 50u);
    EXPECT_EQ(b.proxy->numServiceConnections(), 0);
    // Dropping ends the connection but leaves the object to its creator, who detaches it from the
    // transport and then releases it.
    service->attachTransport(nullptr, 0, 0, 0);
    service->release();
    // getcwd with a null buffer allocates with malloc, so this goes to free and not to
    // gen_free_hook.
    free(cwd);
}

// The first request has cookie 0 and must pass over the queued reply for cookie 1 without losing
// it; the second request, with cookie 1, then finds that reply already waiting.
TEST_F(Outgoing, EachWaitTakesTheReplyOfItsOwnCookie)
{
    // Both replies are there before either wait: cookie 1's comes first.
    b.queueEvent("ConnectionReplyEvent", Reply("Echo", 51, true, false, 61, 1, "second"));
    b.queueEvent("ConnectionReplyEvent", Reply("Echo", 50, false, false, 60, 0, "first"));
    auto *service = new ServiceRouter_Recorder;
    char *error = nullptr;
    // Null for found and accepted is allowed: a caller may leave out answers it does not need.
    EXPECT_FALSE(b.proxy->requestServiceConnection("Echo", service, nullptr, nullptr, nullptr,
                                                   nullptr, false, false, false, false, &error));
    EXPECT_STREQ(error, "first");
    gen_free_hook(error);
    // The reply for cookie 1 was read during the first wait and is kept.
    EXPECT_EQ(b.proxy->pendingConnectionReplies(), 1u);
    bool found = false;
    // Starts as true, so that the false expected below must have been written by the call.
    bool accepted = true;
    EXPECT_FALSE(b.proxy->requestServiceConnection("Echo", service, &found, &accepted, nullptr,
                                                   nullptr, false, false, false, false, &error));
    EXPECT_TRUE(found);
    EXPECT_FALSE(accepted);
    EXPECT_STREQ(error, "second");
    gen_free_hook(error);
    EXPECT_EQ(b.proxy->pendingConnectionReplies(), 0u);
    // A refused request must not stay counted as a connection.
    EXPECT_EQ(b.proxy->numServiceConnections(), 0);
    service->release();
}

TEST_F(Outgoing, ADirectConnectionThePeerNeverMakesFallsBackToTheBroker)
{
    b.queueEvent("ConnectionReplyEvent", Reply("Echo", 52, true, true, 62, 0));
    b.queueNegotiation(62, 52);
    auto *service = new ServiceRouter_Recorder;
    // Bounds the wait for the peer to 5000 ms; nobody connects, so the request then goes on
    // through the broker.
    TimeoutSTPRetryHandler retry(b.t.get(), 5000);
    EXPECT_TRUE(b.proxy->requestServiceConnection("Echo", service, nullptr, nullptr, &retry,
                                                  nullptr, false, false, false, true, nullptr));
    // The router's own transport, so the connection ended up routed and not direct.
    EXPECT_EQ(service->getTransport(), b.t.get());
    EXPECT_TRUE(service->isNegotiated());
    b.sent(&out);
    auto req = Named(out, "RequestServiceConnection");
    ASSERT_EQ(req.size(), 1u);
    auto fields = parse_fields(req[0].payload);
    // The field is sent as a single byte, so only the low eight bits are compared.
    EXPECT_EQ(sr_got(fields, "direct_connect").u32() & 0xff, 1u);
    // Unlike a routed request, which carries -1, this one must name a real port where the peer
    // could connect.
    const uint32_t port = sr_got(fields, "direct_connect_port").u32();
    EXPECT_TRUE(port > 0 && port < 65536) << port;
    EXPECT_TRUE(b.proxy->dropServiceConnection(service, nullptr, true));
    service->attachTransport(nullptr, 0, 0, 0);
    service->release();
}

TEST_F(Outgoing, FailuresBeforeAnyReply)
{
    auto *service = new ServiceRouter_Recorder;
    char *error = nullptr;
    // A direct connection needs a retry handler: nothing is sent.
    EXPECT_FALSE(b.proxy->requestServiceConnection("Echo", service, nullptr, nullptr, nullptr,
                                                   nullptr, false, false, false, true, &error));
    EXPECT_TRUE(b.sent().empty());
    // The broker goes away during the wait.
    STPErrorInfo closed;
    // The death is noticed by the waiting call, which has to return with an error text instead of
    // waiting on.
    b.t->close(&closed);
    EXPECT_FALSE(b.proxy->requestServiceConnection("Echo", service, nullptr, nullptr, nullptr,
                                                   nullptr, false, false, false, false, &error));
    EXPECT_STREQ(error, "Transport died while waiting for connection.");
    gen_free_hook(error);
    EXPECT_EQ(b.proxy->numServiceConnections(), 0);
    service->release();
    // An empty host is refused with -1 and a text of its own, even though the router link is
    // already closed.
    EXPECT_EQ(b.proxy->connectPlugin("", 1, nullptr, &error), -1);
    EXPECT_STREQ(error, "Invalid host specified.");
    gen_free_hook(error);
}

TEST_F(Outgoing, NameValuesBothWays)
{
    char *cwd = getcwd(nullptr, 0);
    // Two resolvers of one name: the later one answers.
    b.proxy->addNameValueResolver(new NameValueResolver("tool", "one", false));
    // The resolvers are handed over to the proxy; the test keeps no pointer to them.
    b.proxy->addNameValueResolver(new NameValueResolver("tool", "two", true));
    // cwd, which the proxy exports on its own, and tool make two, although tool was added twice.
    EXPECT_EQ(b.proxy->numExportedResolvers(), 2);
    const std::string before = cwd;
    // The directory changes after the proxy was made, yet the answer for cwd below is still the
    // old one: the value is not looked up anew per question.
    ASSERT_EQ(chdir("/"), 0);
    struct Case {
        const char *name;
        const char *value;  // null: answered with a null text
    } const cases[] = {{"cwd", before.c_str()}, {"tool", "two"}, {"nothing", nullptr}};
    for (const Case &c : cases) {
        b.event("ForwardedRequestValueOfNameOnPlugin", Msg()
                                                           .u32(sr_field("requesting_plugin_id"), 9)
                                                           .u32(sr_field("my_plugin_id"), 7)
                                                           .str(sr_field("name"), c.name));
        b.sent(&out);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(sr_sent_name(out[0].header[STP_HDR_MESSAGE]), "ValueOfNameOnPluginResponseEvent");
        auto fields = parse_fields(out[0].payload);
        EXPECT_EQ(sr_got(fields, "requesting_plugin_id").u32(), 9u);
        EXPECT_EQ(sr_got(fields, "plugin_id").u32(), 7u);
        EXPECT_EQ(sr_got(fields, "name").text(), c.name);
        // An unknown name still gets an answer, with a null text, so the asking side is not left
        // waiting.
        EXPECT_EQ(sr_got(fields, "value").text(), c.value ? c.value : "<null>") << c.name;
    }
    ASSERT_EQ(chdir(before.c_str()), 0);

    // A pair that came with a value event is answered without asking.
    b.event("ValueOfNameOnPluginEvent", Msg()
                                            .u32(sr_field("plugin_id"), 12)
                                            .str(sr_field("name"), "cwd")
                                            .str(sr_field("value"), "/srv/peer"));
    // Plug-in 12's value was stored when the event came, and the empty output after it proves that
    // no request went out.
    EXPECT_STREQ(b.proxy->valueOfNameOnPlugin(12, "cwd", nullptr), "/srv/peer");
    EXPECT_TRUE(b.sent().empty());
    // A URL comes back unchanged instead of being joined to the plug-in's directory.
    char *url = ServiceRouter_Proxy::resolvePathOnPlugin(12, "http://x/y", nullptr);
    EXPECT_STREQ(url, "http://x/y");
    // The stored directory is put in front and "a/.." cancels out: /srv/peer and a/../b/c give
    // /srv/peer/b/c.
    char *rel = ServiceRouter_Proxy::resolvePathOnPlugin(12, "a/../b/c", nullptr);
    EXPECT_STREQ(rel, "/srv/peer/b/c");
    gen_free_hook(url);
    gen_free_hook(rel);
    EXPECT_TRUE(b.sent().empty());

    // An unknown pair is asked for; the answer is cached.
    b.queueEvent("ValueOfNameOnPluginEvent", Msg()
                                                 .u32(sr_field("plugin_id"), 13)
                                                 .str(sr_field("name"), "cwd")
                                                 .str(sr_field("value"), "/other"));
    // Nothing is known of plug-in 13, so one request is sent, and the queued event ends the wait
    // for it.
    EXPECT_STREQ(b.proxy->cwdOfPlugin(13, nullptr), "/other");
    auto names = b.sent(&out);
    ASSERT_EQ(names, std::vector<std::string>{"RequestValueOfNameOnPlugin"});
    free(cwd);
}

// The log travels as messages on the very link that could be logged, so a message about a log line
// would cause another without end. One line written must therefore give one packet.
TEST_F(Outgoing, ForwardedLogSendsEachLineOnceAndNeverItself)
{
    b.event("StartLogging", Msg().u8(sr_field("log_full_message"), 0));
    STPLog *forwarding = b.proxy->getLog();
    ASSERT_NE(dynamic_cast<ForwardingSTPLog *>(forwarding), nullptr);
    b.proxy->writeLog("hello\n");
    b.sent(&out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(sr_sent_name(out[0].header[STP_HDR_MESSAGE]), "LogMessageEvent");
    const std::string text = sr_got(parse_fields(out[0].payload), "message").text();
    // The time with six decimals, the program name, the process id in brackets, then the link's
    // description ending in its pair (2,1) and the text itself.
    const std::string pattern = std::string("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: ") +
                                (gen_getprogname() ? gen_getprogname() : "") + "\\(" + std::to_string(getpid()) +
                                "\\): [^(]*\\(2,1\\): hello\n";
    EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;

    // Negotiating the router link again leaves its log alone.
    b.queueNegotiation();
    EXPECT_TRUE(NegotiateWithServiceRouter(b.proxy, false, nullptr));
    // Neither the send nor the receive log may become the forwarding one, or the link's own
    // traffic would be forwarded over it.
    EXPECT_NE(b.proxy->getSendLog(), forwarding);
    EXPECT_NE(b.proxy->getReceiveLog(), forwarding);
    b.sent(&out);
    EXPECT_TRUE(Named(out, "LogMessageEvent").empty());
    // A second StartLogging keeps the log connections may hold.
    b.event("StartLogging", Msg().u8(sr_field("log_full_message"), 1));
    // The same object, not an equal one: connections may still hold the pointer from the first
    // event.
    EXPECT_EQ(b.proxy->getLog(), forwarding);
}

TEST_F(Outgoing, LogDumpWritesIntoTheNamedDirectoryOnly)
{
    char dirTemplate[] = "/tmp/srdumpXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    // Counts the dumps by their .rne ending, so other files in the directory would not disturb the
    // result.
    auto count = [&] {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            n += e.path().extension() == ".rne" ? 1 : 0;
        return n;
    };
    // An empty history_dir names no place, so the request is taken without writing a dump here.
    Msg none;
    none.str(sr_field("reason"), "").u8(sr_field("trace"), 0).str(sr_field("trace_filename"), "");
    none.str(sr_field("history_dir"), "").u64(sr_field("history_buf_size"), ~uint64_t{0});
    b.event("RequestLogDump", none);
    EXPECT_EQ(count(), 0u);
    // The same request with a directory: one event writes exactly one file into it.
    Msg dump;
    dump.str(sr_field("reason"), "r").u8(sr_field("trace"), 0).str(sr_field("trace_filename"), "");
    dump.str(sr_field("history_dir"), dir.c_str()).u64(sr_field("history_buf_size"), ~uint64_t{0});
    b.event("RequestLogDump", dump);
    EXPECT_EQ(count(), 1u);
    std::filesystem::remove_all(dir);
}

}  // namespace
