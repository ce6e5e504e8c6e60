// The calls to the debugger without a link (local forms, quiet mode,
// callbacks), the host file operations, the service name, the debugger
// entity merge with its capability flags, and the service-mode loop
// against the stand-in service-router client under an injected clock.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/genalloc.h"
#include "base/genoutfile.h"
#include "base/gensys.h"
#include "sim/hostlink.h"
#include "stp/stp_transport.h"
#include "tcserv/tcs_calls.h"
#include "sim/host_fileio.h"
#include "tcserv/tcs_hostlink.h"
#include "utility/ut_idle.h"

namespace {

void Log(uint32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    DbservLog(level, format, ap);
    va_end(ap);
}

TEST(DbservLocalCalls, MessagesPrintLocallyWithoutALink)
{
    ASSERT_EQ(currentHostLink, nullptr);
    const struct {
        void (*call)();
        const char *out;
    } cases[] = {
        {[] { DbservMessageToPid("abc", 17); }, "[PID=0x11] abc\n"},
        {[] { DbservMessage("abc"); }, "abc\n"},
        {[] { DbservMessage("abc\n"); }, "abc\n"},
        {[] { Log(4, "disk %d full", 3); }, "warning: disk 3 full\n"},
        {[] { Log(0, "disk %d full", 3); }, "disk 3 full\n"},
        {[] { Log(102, "disk %d full\n", 3); }, "disk 3 full\n"},
        {[] { Log(2, "%s", "gone"); }, "fatal: gone\n"},
        {[] { DbservPrintf("nothing without a link\n"); }, ""},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        c.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }

    testing::internal::CaptureStderr();
    SendTargetOutput("a\rb");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a\nb");

    // Quiet: nothing from messages or target output.
    EXPECT_EQ(DbservSetQuiet(1), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DbservMessage("hidden");
    DbservMessageToPid("hidden", 3);
    SendTargetOutput("hidden");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(DbservSetQuiet(0), 1);
}

TEST(DbservLocalCalls, ALinkThatCannotSendPrintsLocally)
{
    // A link that never connected: messages and target output must not
    // vanish into a refused send.
    TCS_HostLink *link = TCS_sim::createConnecting("localhost", 1);
    currentHostLink = link;
    host_link = link;
    const HostLinkOps saved = host_link_ops;
    host_link_ops.message = TcsLinkMessage;
    host_link_ops.target_output = TcsLinkTargetOutput;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DbservMessage("still seen");
    DbservMessageToPid("for a process", 5);
    SendTargetOutput("program output\r");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still seen\n[PID=0x5] for a process\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "program output\n");
    host_link_ops = saved;
    host_link = nullptr;
    currentHostLink = nullptr;
    link->release();
}

// The link's waits give up after 1,200,000 ms (twenty minutes), the time
// limit its retry handler is made with.
TEST(DbservLocalCalls, TheLinksWaitsEndAfterTheirLimit)
{
    TCS_HostLink *link = TCS_sim::createConnecting("localhost", 1);
    ASSERT_NE(link->getRetryHandler(), nullptr);
    EXPECT_EQ(link->getRetryHandler()->getTimeLimit(), 1200000);
    link->release();
}

TEST(DbservLocalCalls, QuestionsAnswerTheirDefaultsWithoutALink)
{
    EXPECT_EQ(DbservGetSymbolAddress("main"), 0xFFFFFFFFFFFFFFFFull);
    uint32_t value = 7;
    EXPECT_EQ(DbservGetExpressionValue("x", &value), 0);
    EXPECT_EQ(value, 0u);
    QueryValue answer;
    DbservQuery(&answer, 17, nullptr);
    EXPECT_EQ(answer.type, 0u);
    EXPECT_EQ(answer.opt, 5u);
    DbservQueryValueFree(&answer);
    EXPECT_FALSE(DbservIsCpuSupported("ARM_CORTEXR5F"));
    EXPECT_FALSE(DbservServiceOnce());
}

std::vector<std::string> calls;

void SelfRemoving(uint32_t key)
{
    calls.push_back("self" + std::to_string(key));
    DbservRemoveCallback(9, 2, SelfRemoving);
}

TEST(DbservCallbacks, RunMatchingKeysNewestFirst)
{
    DbservClearCallbacks();
    calls.clear();
    auto a = [](uint32_t key) { calls.push_back("a" + std::to_string(key)); };
    auto b = [](uint32_t key) { calls.push_back("b" + std::to_string(key)); };
    auto c = [](uint32_t key) { calls.push_back("c" + std::to_string(key)); };
    DbservAddCallback(5, 0, a);
    DbservAddCallback(0, 0, b);
    DbservAddCallback(6, 0, c);
    DbservAddCallback(5, 0, a);  // moves to the head, stays one entry
    DbservAddCallback(5, 1, c);  // another bucket
    DbservRunCallbacks(5, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"a5", "b0"}));
    calls.clear();
    DbservRunCallbacks(0, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"a5", "c6", "b0"}));

    // A function may remove its own entry while the bucket runs.
    calls.clear();
    DbservAddCallback(9, 2, SelfRemoving);
    DbservAddCallback(9, 2, a);
    DbservRunCallbacks(9, 2);
    DbservRunCallbacks(9, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a9", "self9", "a9"}));
    calls.clear();
    DbservRemoveCallback(5, 0, a);
    DbservRunCallbacks(5, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"b0"}));
    DbservClearCallbacks();
    calls.clear();
    DbservRunCallbacks(0, 0);
    EXPECT_TRUE(calls.empty());
}

int64_t fixed_time(int64_t *t)
{
    if (t)
        *t = 1234567;
    return 1234567;
}

TEST(HostFileIo, ModTimeCreateAndNames)
{
    char dir[] = "/tmp/ostrix_hostio_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string nested = std::string(dir) + "/new/deeper/file.dbp";

    gen_time_fn saved = gen_time_hook;
    gen_time_hook = fixed_time;
    EXPECT_EQ(HostModTime(nested.c_str()), 1234567u);
    gen_time_hook = saved;

    // Made on the second try, after the directories: no failure counted.
    const uint32_t failures = gen_output_failures();
    const int32_t fd = HostCreat(nested.c_str(), 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(gen_output_failures(), failures);
    EXPECT_EQ(HostWrite(fd, "abcdef", 6), 6);
    EXPECT_EQ(HostLseek(fd, 2, 0), 2);
    EXPECT_EQ(HostClose(fd), 0);
    struct stat st;
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_EQ(HostModTime(nested.c_str()), static_cast<uint32_t>(st.st_mtime));

    const int32_t rd = HostOpen(nested.c_str(), 0);
    ASSERT_GE(rd, 0);
    char buf[8] = {};
    EXPECT_EQ(HostRead(rd, buf, 8), 6);
    EXPECT_EQ(HostRead(rd, buf, 8), 0);
    EXPECT_EQ(HostClose(rd), 0);
    EXPECT_EQ(HostClose(rd), -1);
    EXPECT_EQ(HostOpen((std::string(dir) + "/missing").c_str(), 0), -1);

    char small[2] = {'x', 'x'};
    EXPECT_EQ(HostGetCwd(small, 2), nullptr);
    EXPECT_EQ(small[0], '\0');
    char name[256];
    EXPECT_EQ(HostGetHostName(name, sizeof name), 0);
    EXPECT_GT(std::string(name).size(), 0u);

    unlink(nested.c_str());
    rmdir((std::string(dir) + "/new/deeper").c_str());
    rmdir((std::string(dir) + "/new").c_str());
    rmdir(dir);
}

TEST(HostLinkService, ServiceName)
{
    const struct {
        const char *path;
        std::string name;
    } cases[] = {
        {"/opt/bin/ostrix.exe", "dbserv.ostrix"},
        {"ostrix", "dbserv.ostrix"},
        {"C:\\tools\\sim.exe", "dbserv.sim"},
        {"a.exe.exe", "dbserv.a.exe"},
    };
    for (const auto &c : cases) {
        char *name = DbservServiceName(c.path);
        EXPECT_EQ(name, c.name) << c.path;
        gen_free_hook(name);
    }
    // The base name is cut to 190 characters before ".exe" is looked for.
    const std::string long_base(200, 'q');
    char *name = DbservServiceName((long_base + ".exe").c_str());
    EXPECT_EQ(name, "dbserv." + std::string(190, 'q'));
    gen_free_hook(name);
}

TCS_ENTITY MakeDebugger(bool update, std::vector<std::pair<const char *, bool>> items)
{
    TCS_ENTITY e;
    TcsEntityInit(&e, TcsIdMake(1, TCS_ENTITY_TYPE_DEBUGGER, 0, false), TCS_ID_INVALID, update,
                  false);
    for (const auto &item : items)
        TcsEntitySetBool(&e, item.first, item.second);
    return e;
}

void Apply(TcsEntityMap *map, TcsDebuggerCaps *caps, std::vector<TCS_ENTITY> entities)
{
    TcsEntityArray a;
    TcsEntityArrayInit(&a);
    for (TCS_ENTITY &e : entities) {
        TcsEntityArrayAppend(&a, &e);
        TcsEntityDestroy(&e);
    }
    TcsApplyDebuggerEntities(&a, map, caps);
    TcsEntityArrayDestroy(&a);
}

TEST(DebuggerEntities, CapabilityFlagsFollowTheDebuggerEntity)
{
    TcsEntityMap map;
    TcsDebuggerCaps caps;
    Apply(&map, &caps,
          {MakeDebugger(false, {{"DBG_AsyncStatusSupport", true},
                                {"DBG_SupportsRunControlGroups", true}})});
    EXPECT_TRUE(caps.debuggerInfoReceived);
    EXPECT_TRUE(caps.asyncStatusSupport);
    EXPECT_TRUE(caps.supportsRunControlGroups);
    EXPECT_FALSE(caps.supportsRMPInfo);

    // An update without the item leaves the flag; with it, takes its value.
    Apply(&map, &caps, {MakeDebugger(true, {{"DBG_SupportsRunControlGroups", false}})});
    EXPECT_TRUE(caps.asyncStatusSupport);
    EXPECT_FALSE(caps.supportsRunControlGroups);
    // The map merged the update into the stored entity.
    ASSERT_EQ(map.count, 1u);
    bool stored = true;
    EXPECT_TRUE(TcsEntityFindBool(map.first()->value, "DBG_SupportsRunControlGroups", &stored,
                                  true, true));
    EXPECT_FALSE(stored);

    // A first entity of another type changes no flag; an empty array
    // changes nothing.
    TCS_ENTITY thread;
    TcsEntityInit(&thread, TcsIdFromPid(17), TCS_ID_INVALID, false, false);
    Apply(&map, &caps, {thread});
    EXPECT_TRUE(caps.asyncStatusSupport);
    EXPECT_EQ(map.count, 2u);
    Apply(&map, &caps, {});
    EXPECT_EQ(map.count, 2u);

    // A full Debugger entity without an item clears its flag.
    Apply(&map, &caps, {MakeDebugger(false, {})});
    EXPECT_FALSE(caps.asyncStatusSupport);

    // An update for an entity never seen is reported and applied.
    TCS_ENTITY unknown;
    TcsEntityInit(&unknown, TcsIdMake(3, TCS_ENTITY_TYPE_CPU, 0, false), TCS_ID_INVALID, true,
                  false);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Apply(&map, &caps, {unknown});
    const std::string said =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Update with no previous entity for CPU 0x3"), std::string::npos);
    EXPECT_EQ(map.count, 3u);
    TcsEntityMapDestroy(&map);
}

int64_t service_clock = 0;
int64_t LeapingClock()
{
    // Every reading moves on by 20 s, so the loop reaches the five minutes
    // without a request in a few turns and never waits on the socket.
    service_clock += 20000;
    return service_clock;
}

TEST(HostLinkService, QuitsWithoutAConnectionRequestAndAsksToDisconnect)
{
    ServiceRouterStandIn router;
    TcsSetServiceRouter(&router);
    TCS_HostLink *link = TCS_sim::createForService();
    DBServ_ServiceFactory *factory = MakeDbservServiceFactory("/x/ostrix.exe", link);
    EXPECT_EQ(router.findFactory("dbserv.ostrix"), factory);

    // The broker's connection as the factory receives it, already
    // negotiated, with the peer's synchronisation already in.
    STPTransport *a = nullptr;
    STPTransport *b = nullptr;
    STPTransport::makeInProcessPair(&a, &b);
    EXPECT_EQ(factory->create(a, 1, 2), link);
    link->release();  // the creation reference
    link->useLocalNumbering();
    link->onSynchronize(nullptr);

    ut_time_ms_fn saved = ut_time_ms_source;
    ut_time_ms_source = LeapingClock;
    EXPECT_EQ(ServeDebugger(link, false), 0);
    ut_time_ms_source = saved;

    EXPECT_FALSE(link->isLinkStarted());
    EXPECT_GE(router.disconnectRequests, 1);
    EXPECT_EQ(link->getTransport(), nullptr);
    delete factory;
    link->release();
    a->release();
    b->release();
    TcsSetServiceRouter(nullptr);
}

} // namespace
