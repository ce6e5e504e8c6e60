// The zone file: its name in the temporary directory, what a reader
// trusts, the reader's lock on the connect road and the broker-side
// writer's nested lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/genalloc.h"
#include "base/message_capture.h"
#include "servicerouter/sr_proxy.h"
#include "servicerouter/sr_zonefile.h"

namespace {

// Checks which zone files a reader accepts and how the lock file beside them comes and goes. The
// fixture points TMP at a fresh directory for each test, so the paths the code under test builds
// can be compared with those from path() and no real broker's file is touched. Files are either
// written by hand, to try bad contents, modes and owners, or made by a ZoneFile acting as the
// broker. In both cases readZoneFile gives the port, or 0 when the file is refused.
const char kNonIde[] = "Non-IDE app attemp to call zoneNameToFileName";

class SrZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dirTemplate[] = "/tmp/srzoneXXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir_ = dirTemplate;
        // The value is copied into a string before setenv, which may invalidate the pointer from
        // getenv. hadTmp_ keeps an unset TMP apart from an empty one, so TearDown can restore
        // either.
        const char *old = getenv("TMP");
        hadTmp_ = old != nullptr;
        oldTmp_ = old ? old : "";
        setenv("TMP", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmp_)
            setenv("TMP", oldTmp_.c_str(), 1);
        else
            unsetenv("TMP");
        std::filesystem::remove_all(dir_);
    }
    // With a zone of "lab" this gives dir_/svc_lab, and with null plain dir_/svc.
    std::string path(const char *zone) const
    {
        return dir_ + "/svc" + (zone ? std::string("_") + zone : "");
    }
    void writeFile(const char *zone, const std::string &text, mode_t mode = 0600) const
    {
        std::ofstream(path(zone)) << text;
        // The mode is set explicitly because the umask limits what a new file gets and an existing
        // file keeps its old mode when rewritten.
        chmod(path(zone).c_str(), mode);
    }
    // Each call has its own capture, so texts holds the messages of this read alone and replaces
    // those of the one before.
    int32_t read(const char *zone, std::vector<std::string> *texts = nullptr) const
    {
        MessageCapture capture;
        const int32_t port = readZoneFile(zone, nullptr, nullptr);
        if (texts)
            *texts = capture.texts();
        return port;
    }

    std::string dir_;
    bool hadTmp_ = false;
    std::string oldTmp_;
};

// The pid of a process that has ended.
int32_t EndedPid()
{
    const pid_t child = fork();
    // _exit ends the child without running the exit handlers or flushing the buffered output it
    // shares with the test program.
    if (child == 0)
        _exit(0);
    int status = 0;
    // Reaping is needed: until then the ended child stays in the process table as a zombie and its
    // pid still looks alive to a signal probe.
    waitpid(child, &status, 0);
    return static_cast<int32_t>(child);
}

TEST_F(SrZone, NamesInTheTemporaryDirectory)
{
    char *lab = zoneFilePath("lab");
    EXPECT_EQ(std::string(lab), path("lab"));
    gen_free_hook(lab);
    MessageCapture capture;
    char *name = zoneNameToFileName(nullptr, nullptr, nullptr, true);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kNonIde});
    char *plain = zoneFilePath(name);
    EXPECT_EQ(std::string(plain), path(nullptr));
    gen_free_hook(plain);
    char *copy = zoneNameToFileName("lab", "arg", "dir", false);
    EXPECT_STREQ(copy, "lab");
    gen_free_hook(copy);
}

TEST_F(SrZone, ReadsThePortOfALiveBrokerOnly)
{
    // The test's own pid stands for a live broker, as this process is certain to be running during
    // the read.
    const std::string me = std::to_string(getpid());
    struct Case {
        const char *what;
        std::string text;
        int32_t port;
    } const cases[] = {
        {"live broker", "Port = 4711\nPid = " + me + "\n", 4711},
        {"ended broker", "Port = 4711\nPid = " + std::to_string(EndedPid()) + "\n", 0},
        {"no port", "Pid = " + me + "\n", 0},
        {"no pid", "Port = 4711\n", 0},
        {"not an attribute file", "{{{", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("lab", c.text);
        EXPECT_EQ(read("lab"), c.port);
    }
    std::filesystem::remove(path("lab"));
    EXPECT_EQ(read("lab"), 0);
}

TEST_F(SrZone, PlantedFilesAreNotTrusted)
{
    const std::string text = "Port = 4711\nPid = " + std::to_string(getpid()) + "\n";
    // Group write stays allowed.
    writeFile("lab", text, 0664);
    EXPECT_EQ(read("lab"), 4711);

    // 0666 differs from the accepted 0664 only in the write bit for others, so that bit alone
    // turns the port 4711 into 0.
    writeFile("lab", text, 0666);
    std::vector<std::string> texts;
    EXPECT_EQ(read("lab", &texts), 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(path("lab")), std::string::npos) << texts[0];

    // A link to a good file is not followed.
    writeFile("real", text, 0600);
    // The name must be free, since create_symlink fails on an existing one.
    std::filesystem::remove(path("lab"));
    std::filesystem::create_symlink(path("real"), path("lab"));
    EXPECT_EQ(read("lab", &texts), 0);
    EXPECT_EQ(texts.size(), 1u);

    // Another user's file (only root can make one here).
    if (geteuid() == 0) {
        // The link has to go first; otherwise writing, chmod and chown would all follow it and
        // change the real file instead.
        std::filesystem::remove(path("lab"));
        writeFile("lab", text, 0600);
        ASSERT_EQ(chown(path("lab").c_str(), 12345, 12345), 0);
        EXPECT_EQ(read("lab", &texts), 0);
        EXPECT_EQ(texts.size(), 1u);
    }
}

TEST_F(SrZone, WriterLocksNestedAndTheReaderFindsItsBroker)
{
    ZoneFile zone(4711, "lab", nullptr, nullptr);
    // Nothing but the constructor has run, so it must already have written the port and a live
    // pid.
    EXPECT_EQ(read("lab"), 4711);
    const std::string lock = path("lab") + ".lock";
    EXPECT_TRUE(zone.lock(nullptr));
    EXPECT_TRUE(zone.lock(nullptr));
    // Locks are counted: after two calls of lock the first unlock leaves the lock file in place
    // and the second removes it.
    EXPECT_TRUE(zone.unlock());
    EXPECT_TRUE(std::filesystem::exists(lock));
    EXPECT_TRUE(zone.unlock());
    EXPECT_FALSE(std::filesystem::exists(lock));
    zone.remove();
    EXPECT_FALSE(std::filesystem::exists(path("lab")));
}

TEST_F(SrZone, ConnectRoadWithoutAFileLeavesNoLock)
{
    // Cleared so that the instance call makes a new proxy, whose zone name can be set without
    // touching another test's.
    theServiceRouterProxy = nullptr;
    ServiceRouter_Proxy *proxy = ServiceRouterProxyInstance();
    proxy->setZoneName("lab");
    MessageCapture capture;
    // The fresh directory holds no file for this zone, so there is no port to connect to and the
    // attempt goes on to a launch, which is refused here with the two messages below.
    EXPECT_FALSE(proxy->ensureConnected(nullptr));
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"A non-IDE application attempts to launch svc_router",
                                        "Unable to launch service router.\n"}));
    EXPECT_FALSE(std::filesystem::exists(path("lab") + ".lock"));
    proxy->release();
    theServiceRouterProxy = nullptr;
}

}  // namespace
