// The link's connection through the service-router client, with the test as
// the broker on an in-process router link: the service asked for by mode,
// the directory handed over, and a refused connection, which registers
// nothing and still marks the session.
#include <string>
#include <vector>

#include "../servicerouter/sr_fixture.h"
#include "traceserv/link/ts_link.h"

namespace {

constexpr int32_t kConnectId = 7;

Msg Refusal(const char *name)
{
    Msg m;
    m.str(sr_field("serviceName"), name).u32(sr_field("localRN"), 50);
    m.u8(sr_field("wasFound"), 0).u8(sr_field("is_shared_object"), 0);
    m.u8(sr_field("wasAccepted"), 0).u32(sr_field("serviceRN"), 60);
    m.u32(sr_field("plugin_id"), 3).u32(sr_field("plugin_pid"), 4242);
    m.str(sr_field("shared_object_name"), "").u32(sr_field("client_cookie"), 0);
    m.str(sr_field("error_msg"), "no collector");
    return m;
}

TEST(TraceConnect, ModeNamesTheServiceAndARefusalRegistersNothing)
{
    const struct {
        uint32_t mode;
        const char *service;
    } cases[] = {{25, "TraceServ.DBServerMaster"}, {3, "TraceServ.DBServer"}, {0, "TraceServ.DBServer"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        TraceSession *s = NewTraceSession(1);
        s->trace_target_id = kConnectId;
        SrBrokerLink b;
        ASSERT_TRUE(b.link(7));
        b.sent();
        // A refusal under either name: only the one asked for is taken, and
        // no wait is left without its answer.
        b.queueEvent("ConnectionReplyEvent", Refusal("TraceServ.DBServerMaster"));
        b.queueEvent("ConnectionReplyEvent", Refusal("TraceServ.DBServer"));
        opcodes_without_halt = 0;
        EXPECT_FALSE(ConnectTraceServer(kConnectId, c.mode, true, "/collector/dir", 1, nullptr));

        std::vector<WirePacket> out;
        const std::vector<std::string> names = b.sent(&out);
        EXPECT_EQ(names, std::vector<std::string>{"RequestServiceConnection"});
        for (const WirePacket &p : out) {
            const std::vector<Got> fields = parse_fields(p.payload);
            EXPECT_EQ(sr_got(fields, "serviceName").text(), c.service);
            EXPECT_EQ(sr_got(fields, "working_dir").text(), "/collector/dir");
        }
        EXPECT_EQ(theTraceServDBServ, nullptr) << "the refused link is released";
        EXPECT_TRUE(s->registered) << "the session counts as connected-to all the same";
        EXPECT_EQ(opcodes_without_halt, 1);
        EXPECT_EQ(FindTraceableById(kConnectId), s) << "the session stays for a later request";
        DeleteAllTraceSessions();
    }
    opcodes_without_halt = 0;
}

}  // namespace
