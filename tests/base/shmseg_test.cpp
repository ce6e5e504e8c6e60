// Shared-memory segments: ids and names, opening a missing segment, a view
// shared with a forked process, and that no segment name outlives its
// creator's detach.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/genalloc.h"
#include "base/genshmseg.h"

namespace {

// Linux shows POSIX shared memory objects under /dev/shm, and a segment's name ends in its id in
// decimal.
bool name_exists(uint32_t id)
{
    return std::filesystem::exists("/dev/shm/QVX_" + std::to_string(id));
}

// Restarts the id sequence from the process id before and after a test, so that ids forced by one
// test do not carry over into the next.
class ShmSeg : public ::testing::Test {
protected:
    void SetUp() override { qvx_shmseg_restart_ids(static_cast<uint32_t>(getpid())); }
    void TearDown() override { qvx_shmseg_restart_ids(static_cast<uint32_t>(getpid())); }
};

TEST_F(ShmSeg, IdsCombineCounterAndProcessId)
{
    // The start value stays in the low 16 bits and the counter sits above it, so the second id is
    // 0x1234 + 0x10000 = 0x11234.
    qvx_shmseg_restart_ids(0x1234);
    EXPECT_EQ(qvx_shmseg_new_id(), 0x1234u);
    EXPECT_EQ(qvx_shmseg_new_id(), 0x11234u);

    qvx_shmseg_restart_ids(0x1234);
    uint32_t a = 0, b = 0;
    int32_t ha = qvx_shmseg_open(&a, 4096, true);
    int32_t hb = qvx_shmseg_open(&b, 4096, true);
    ASSERT_GE(ha, 0);
    ASSERT_GE(hb, 0);
    // Unless another process holds those names already.
    if (a == 4660u) {
        // 4660 and 70196 are 0x1234 and 0x11234 in decimal, the pair seen above.
        EXPECT_EQ(b, 70196u);
    }
    EXPECT_TRUE(name_exists(a));
    struct stat st;
    ASSERT_EQ(fstat(ha, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    void *va = qvx_shmseg_attach(ha, false);
    void *vb = qvx_shmseg_attach(hb, true);
    ASSERT_NE(va, nullptr);
    ASSERT_NE(vb, nullptr);
    // The registry finds the entry by handle, but only until the detach: the same lookup gives
    // null below.
    EXPECT_EQ(qvx_shmseg_find(ha)->view, va);
    EXPECT_EQ(qvx_shmseg_detach(va), 0);
    EXPECT_EQ(qvx_shmseg_detach(vb), 0);
    EXPECT_EQ(qvx_shmseg_find(ha), nullptr);
    EXPECT_FALSE(name_exists(a));
    EXPECT_FALSE(name_exists(b));
}

TEST_F(ShmSeg, MissingSegmentIsNotCreated)
{
    uint32_t id = 5;
    // The test proves nothing if id 5 is already taken, so this is checked first.
    ASSERT_FALSE(name_exists(5));
    EXPECT_EQ(qvx_shmseg_open(&id, 4096, false), -1);
    EXPECT_FALSE(name_exists(5));
}

TEST_F(ShmSeg, NameInUseMakesTheCreatorTakeTheNextId)
{
    // The sequence starts at the planted id, so the creator meets the occupied name first.
    qvx_shmseg_restart_ids(0x4321);
    uint32_t planted_id = 0x4321;
    std::string planted = "/QVX_" + std::to_string(planted_id);
    // O_EXCL makes the planting fail if the name already exists.
    int fd = shm_open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    uint32_t id = 0;
    int32_t h = qvx_shmseg_open(&id, 64, true);
    ASSERT_GE(h, 0);
    EXPECT_NE(id, planted_id);
    void *v = qvx_shmseg_attach(h, false);
    EXPECT_EQ(qvx_shmseg_detach(v), 0);
    close(fd);
    // The planted object belongs to this test, so it is unlinked here.
    shm_unlink(planted.c_str());
}

TEST_F(ShmSeg, ForkedProcessSeesWritesThroughItsView)
{
    uint32_t id = 0;
    int32_t h = qvx_shmseg_open(&id, 4096, true);
    ASSERT_GE(h, 0);
    auto *view = static_cast<volatile char *>(qvx_shmseg_attach(h, false));
    ASSERT_NE(view, nullptr);
    strcpy(const_cast<char *>(view), "from parent");
    pid_t pid = fork();
    // The child leaves through _exit, so it does not run the parent's exit handlers or continue
    // with the test run. Status 2 means a missing view or wrong text, 3 a failed detach; alarm
    // ends a child that hangs.
    if (pid == 0) {
        alarm(30);
        uint32_t other = id;
        int32_t oh = qvx_shmseg_open(&other, 4096, false);
        auto *v = static_cast<char *>(qvx_shmseg_attach(oh, false));
        if (!v || strcmp(v, "from parent") != 0)
            _exit(2);
        // Offset 100 lies beyond the 12 bytes of "from parent", so the two texts do not overlap.
        strcpy(v + 100, "from child");
        _exit(qvx_shmseg_detach(v) == 0 ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    // -1 does not read as a normal exit. If 3000 polls of 10 ms, about 30 seconds, pass without a
    // result, the branch below therefore kills and reaps the child.
    int status = -1;
    for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_STREQ(const_cast<char *>(view + 100), "from child");
    // The child's detach left the name alone: it was not the creator.
    EXPECT_TRUE(name_exists(id));
    EXPECT_EQ(qvx_shmseg_detach(const_cast<char *>(view)), 0);
    EXPECT_FALSE(name_exists(id));
}

TEST_F(ShmSeg, RegistryReportsCollisionsAndDetachesUnregisteredViews)
{
    int fd = memfd_create("ostrix_shm_test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    qvx_shmseg_entry *e = qvx_shmseg_create(fd);
    ASSERT_NE(e, nullptr);
    testing::internal::CaptureStderr();
    // A second entry for the same descriptor is refused: the first one comes back and a notice
    // goes to stderr.
    EXPECT_EQ(qvx_shmseg_create(fd), e);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("qvx_shmseg_create: id collision"), std::string::npos) << err;
    void *view = qvx_shmseg_attach(fd, false);
    ASSERT_NE(view, nullptr);
    // Unregistering hands the entry to the caller, who frees it. The detach that follows has no
    // entry to go by and must still succeed.
    EXPECT_EQ(qvx_shmseg_unregister(view), e);
    gen_free_hook(e);
    EXPECT_EQ(qvx_shmseg_detach(view), 0);
    close(fd);
}

}  // namespace
