// Plugins started for the broker: the argument check, the working
// directory and environment the plugin gets, and what this process keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/genhost.h"
#include "sr_fixture.h"

namespace {

// Starts real shell processes through a proxy that records its start answers, then compares what
// the child saw with what this process kept. The child reports by writing a file into its working
// directory, which the test polls, while refused starts show up as recorded events. The steps of
// the test build on each other: the FOO left by one start is what the next child inherits, and the
// handle count at the end covers the starts before it.
struct StartEvent {
    int32_t cookie;
    bool success;
    std::string message;
};

// Records the start answers instead of sending them.
class StartProxy : public ServiceRouter_Proxy {
public:
    // A null message is stored as an empty string, so the tests can compare it without a null
    // check.
    void sendStartPluginEvent(int32_t cookie, bool success, const char *error_message, bool,
                              RetryHandler *, STPErrorInfo *) override
    {
        events.push_back({cookie, success, error_message ? error_message : ""});
    }
    std::vector<StartEvent> events;
};

// Lends a CountedStringList over strings it owns. The list points into p_, and p_ points into the
// strings of v_, so the object must outlive the call that uses the list and must not be copied: a
// copy's list would still point at the source. An empty list gets a null data pointer.
class Strings {
public:
    explicit Strings(std::vector<std::string> v) : v_(std::move(v))
    {
        for (std::string &s : v_)
            p_.push_back(s.data());
        list.count = static_cast<uint32_t>(p_.size());
        list.data = p_.empty() ? nullptr : p_.data();
    }
    CountedStringList list = {};

private:
    std::vector<std::string> v_;
    std::vector<char *> p_;
};

// The file's text once the started plugin wrote it (up to ten seconds).
std::string AwaitFile(const std::string &path)
{
    for (int i = 0; i < 200; ++i) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        if (!s.str().empty() && s.str().back() == '\n')
            return s.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "<none>";
}

TEST(SrStartPlugin, ArgumentsDirectoryAndEnvironment)
{
    char dir[] = "/tmp/ostrix_startplugin_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    unsetenv("FOO");
    const std::string before = gen_getcwd();
    StartProxy *proxy = new StartProxy;

    Strings six({"a", "b", "c", "d", "e", "f"});
    Strings none({});
    proxy->StartPlugin(six.list, 3, d.c_str(), none.list);
    ASSERT_EQ(proxy->events.size(), 1u);
    EXPECT_EQ(proxy->events[0].cookie, 3);
    EXPECT_FALSE(proxy->events[0].success);
    EXPECT_EQ(proxy->events[0].message,
              "Invalid arguments specified when attempting to launch plugin.");

    // Seven entries, one more than the list refused above; the x entries only fill up the count.
    // ${FOO-unset} without a colon prints "unset" only if FOO is missing, so a FOO that is set but
    // empty prints nothing before the colon.
    Strings cmd({"/bin/sh", "-c", "echo \"${FOO-unset}:$(pwd)\" > out", "x", "x", "x", "x"});
    Strings envs({"FOO", "bar"});
    proxy->StartPlugin(cmd.list, 4, d.c_str(), envs.list);
    EXPECT_EQ(AwaitFile(d + "/out"), "bar:" + d + "\n");
    EXPECT_EQ(proxy->events.size(), 1u);  // a started plugin reports itself
    EXPECT_EQ(std::string(gen_getcwd()), before);
    char *cwd = getcwd(nullptr, 0);
    EXPECT_EQ(std::string(cwd), before);
    free(cwd);
    // Unset before, set and empty afterwards.
    ASSERT_NE(getenv("FOO"), nullptr);
    EXPECT_STREQ(getenv("FOO"), "");
    // Removed so that the next AwaitFile cannot return this run's output.
    unlink((d + "/out").c_str());

    proxy->StartPlugin(cmd.list, 5, d.c_str(), none.list);
    EXPECT_EQ(AwaitFile(d + "/out"), ":" + d + "\n");

    // An odd environment list leaves this process's environment alone.
    Strings odd({"FOO", "baz", "BAR"});
    unlink((d + "/out").c_str());
    proxy->StartPlugin(cmd.list, 6, d.c_str(), odd.list);
    EXPECT_EQ(AwaitFile(d + "/out"), ":" + d + "\n");

    // Three handles for cookies 4, 5 and 6; the refused start with cookie 3 added none.
    UTList *handles = proxy->getChildPluginHandles();
    EXPECT_EQ(handles->count, 3u);
    // Read before clearAndFree, which ends the life of the node.
    const int32_t first = static_cast<int32_t>(static_cast<UTListValueNode *>(handles->head)->value);
    handles->clearAndFree();
    delete handles;
    EXPECT_TRUE(proxy->forgetChildPlugin(first));
    EXPECT_FALSE(proxy->forgetChildPlugin(first));

    // Again seven entries, so the start gets past the argument check and fails at the launch
    // itself.
    Strings missing({"/nonexistent/plugin", "1", "2", "3", "4", "5", "6"});
    proxy->StartPlugin(missing.list, 7, nullptr, none.list);
    ASSERT_EQ(proxy->events.size(), 2u);
    EXPECT_EQ(proxy->events[1].message, "Unable to launch plugin.");

    proxy->setWaitForChildren(true);
    proxy->requestDisconnect(nullptr);
    proxy->release();
    // The starts leave FOO set to an empty value, which later tests in this process would inherit.
    unsetenv("FOO");
    std::system(("rm -rf '" + d + "'").c_str());
}

}  // namespace
