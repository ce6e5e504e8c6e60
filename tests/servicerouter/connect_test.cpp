// The connect road of the proxy's start-up: which broker it tries, what it
// reports when it cannot, and that the zone file's lock is always given
// back. The zone file is a recording stand-in here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/message_capture.h"
#include "servicerouter/sr_proxy.h"
#include "servicerouter/sr_support.h"
#include "stp/stp_transport.h"

namespace {

std::vector<std::string> zone_calls;
// What Port answers; 0 plays a zone file that names no broker, which leads to a launch attempt
// without a connection attempt before it.
int32_t zone_port = 0;
bool zone_lockable = true;

bool Lock(const char *, const char *, const char *)
{
    zone_calls.push_back("lock");
    return zone_lockable;
}
void Unlock(const char *, const char *, const char *) { zone_calls.push_back("unlock"); }
int32_t Port(const char *, const char *, const char *)
{
    zone_calls.push_back("port");
    return zone_port;
}
void Remove(const char *, const char *, const char *) { zone_calls.push_back("remove"); }

class SrConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = sr_zone_file_ops;
        sr_zone_file_ops = {Lock, Unlock, Port, Remove};
        // The globals outlive a test, so calls recorded by an earlier one would otherwise show up
        // in this one's list.
        zone_calls.clear();
        zone_port = 0;
        zone_lockable = true;
        // A start with a global proxy already in place does nothing, so each test begins without
        // one.
        theServiceRouterProxy = nullptr;
    }
    void TearDown() override
    {
        // The pointer is null when no start was made, as on the first hand-made TearDown in
        // RoadsAndTheirReports.
        if (theServiceRouterProxy)
            theServiceRouterProxy->release();
        // Cleared after the release, so that a following TearDown does not release the same proxy
        // twice.
        theServiceRouterProxy = nullptr;
        sr_zone_file_ops = saved_;
    }

    // Starts the global proxy on words with one service registered; the
    // result, and the messages reported.
    bool Start(std::vector<std::string> words, std::vector<std::string> *texts,
               bool mayLaunch = true)
    {
        // The pointers lead into the strings of words, which is the function's own copy and so
        // stays alive for the whole call.
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        // The closing null is not counted: argc comes from words, not from argv.
        argv.push_back(nullptr);
        int32_t argc = static_cast<int32_t>(words.size());
        MessageCapture capture;
        // Lives until Start returns. With no service registered the start succeeds without looking
        // for a broker, and none of the roads under test would be taken.
        Service service;
        const bool ok = CreateGlobalServiceRouterProxy(false, &argc, argv.data(), nullptr, false,
                                                       nullptr, false, mayLaunch);
        *texts = capture.texts();
        return ok;
    }

    class Service : public ServiceFactory {
    public:
        Service() : ServiceFactory("svc", 1, true) {}
        // No connection gets as far as needing a link in these tests, so null is never handed on.
        STPSpecClass *create(STPTransport *, int32_t, int32_t) override { return nullptr; }
    };

    // A loopback port where nothing listens.
    static std::string ClosedPort()
    {
        // The call picks a free port and stores it here. Closing the socket at once leaves a
        // number that refuses connections.
        int32_t port = 0;
        int fd = STPTransport::getEphemeralListenSocket(&port, nullptr);
        STPTransport::closeSocket(fd, nullptr);
        return std::to_string(port);
    }

    SRZoneFileOps saved_;
};

const char kLaunch[] = "A non-IDE application attempts to launch svc_router";

// Port 0 and permission to launch: the file is locked, read, and unlocked once the launch has
// failed, so unlock must be the last call even on a failure.
TEST_F(SrConnect, NoBrokerRecordedLaunchesNothingAndGivesTheLockBack)
{
    std::vector<std::string> texts;
    EXPECT_FALSE(Start({"prog"}, &texts));
    EXPECT_EQ(texts, (std::vector<std::string>{kLaunch, "Unable to launch service router.\n"}));
    EXPECT_EQ(zone_calls, (std::vector<std::string>{"lock", "port", "unlock"}));
}

TEST_F(SrConnect, RoadsAndTheirReports)
{
    // One port serves as an option's text in some cases and, through zone_port, as the recorded
    // broker in others.
    const std::string closed = ClosedPort();
    struct Case {
        std::vector<std::string> words;
        bool mayLaunch;
        int32_t port;
        bool lockable;
        std::vector<std::string> texts;
        std::vector<std::string> zone;
    };
    // An explicit port or -sr_private leaves the zone file alone, while -sr_new removes it before
    // taking the lock. Without permission to launch, the same failures are silent. A lock that is
    // refused ends the attempt after "lock": nothing was held, so no "unlock" may follow.
    const Case cases[] = {
        {{"prog", "-connect_servicerouter", closed}, true, 0, true,
         {"Unable to connect to ServiceRouter who launched us.\n"}, {}},
        {{"prog", "-sr_connect_servicerouter_port", closed, "-sr_new"}, true, 0, true,
         {"Incompatible options specified, defaulting to connecting to launching "
          "ServiceRouter.\n",
          "Unable to connect to ServiceRouter who launched us.\n"},
         {}},
        {{"prog", "-sr_private"}, true, 0, true,
         {kLaunch, "Unable to launch private service router.\n"}, {}},
        {{"prog", "-sr_private"}, false, 0, true, {}, {}},
        {{"prog", "-sr_new"}, true, 0, true, {kLaunch, "Unable to launch service router.\n"},
         {"remove", "lock", "port", "unlock"}},
        {{"prog"}, false, 0, true, {}, {"lock", "port", "unlock"}},
        {{"prog"}, true, 0, false, {"Unable to lock service router file.\n"}, {"lock"}},
        {{"prog"}, true, std::stoi(closed), true,
         {kLaunch, "Unable to connect to a running or launch a new servicerouter.\n"},
         {"lock", "port", "unlock"}},
        {{"prog"}, false, std::stoi(closed), true, {}, {"lock", "port", "unlock"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // TearDown comes first because the framework has already run SetUp; the pair gives each
        // case a fresh proxy and an empty call list.
        TearDown();
        SetUp();
        // Set after SetUp, which would put both back to their defaults.
        zone_port = c.port;
        zone_lockable = c.lockable;
        std::vector<std::string> texts;
        EXPECT_FALSE(Start(c.words, &texts, c.mayLaunch));
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(zone_calls, c.zone);
        // A failed attempt leaves the proxy unlinked and alive.
        EXPECT_FALSE(theServiceRouterProxy->isRouterLinkUp());
        EXPECT_TRUE(theServiceRouterProxy->isAlive());
    }
}

// No service is registered here, so the start returns true with the zone file untouched, and the
// proxy it made stays for the second call to find.
TEST_F(SrConnect, StartsOnceAndWithoutServicesStaysUnconnected)
{
    std::vector<std::string> words = {"prog", "-sr_zone", "z", "target"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int32_t argc = 4;
    EXPECT_TRUE(CreateGlobalServiceRouterProxy(false, &argc, argv.data(), nullptr, false, nullptr,
                                               false, true));
    // "-sr_zone" and "z" were taken off the line: four words became two.
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(theServiceRouterProxy->zoneName(), "z");
    EXPECT_TRUE(zone_calls.empty());
    // A second start changes nothing and touches no word.
    std::vector<std::string> again = {"prog", "-sr_new"};
    std::vector<char *> argv2 = {again[0].data(), again[1].data(), nullptr};
    int32_t argc2 = 2;
    EXPECT_TRUE(CreateGlobalServiceRouterProxy(false, &argc2, argv2.data(), nullptr, false,
                                               nullptr, false, true));
    EXPECT_EQ(argc2, 2);
    // Still 0, so "-sr_new" was not even read the second time, which the unchanged count of 2
    // shows as well.
    EXPECT_EQ(theServiceRouterProxy->newRouter, 0);
}

}  // namespace

namespace {

// /bin/sh plays the debugger. In "sh -c script word" the word after the script becomes $0, so the
// script writes down what the start-up put behind the debugger's options.
TEST_F(SrConnect, DebuggerStartedOnThisProcessAtStartUp)
{
    char dir[] = "/tmp/ostrix_attach_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/pid";
    const uint32_t saved = ut_attach_debugger_hold_ms;
    // No hold, so the test does not sit through it; the old value is put back right after the call
    // because the setting is global.
    ut_attach_debugger_hold_ms = 0;
    std::vector<std::string> words = {"prog", "-sr_debug_startup", "-sr_debug_debugger", "/bin/sh",
                                      "-sr_debug_debugger_opts", "-c 'echo $0 > " + file + "'"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int32_t argc = static_cast<int32_t>(words.size());
    EXPECT_TRUE(CreateGlobalServiceRouterProxy(false, &argc, argv.data(), nullptr, false, nullptr,
                                               false, true));
    ut_attach_debugger_hold_ms = saved;
    // The two debugger options with their values and -sr_debug_startup make five words, and they
    // are gone.
    EXPECT_EQ(argc, 1);
    // The debugger was told this process's id (it ran during the hold-back).
    std::string got;
    // The shell runs on its own, so the file may come late: up to 100 looks 50 ms apart, about 5
    // seconds. An empty line counts as not yet written, since the redirection creates the file
    // before echo fills it.
    for (int i = 0; i < 100 && got.empty(); ++i) {
        std::ifstream f(file);
        std::getline(f, got);
        if (got.empty())
            usleep(50000);
    }
    EXPECT_EQ(got, std::to_string(getpid()));
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
