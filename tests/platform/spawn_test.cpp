// The process layer touches only this process's own unreaped children, and
// a write to a pipe whose reader is gone fails instead of raising SIGPIPE.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platspawn.h"

namespace {

// Ids that are not children come first, then one sleep process is followed from spawn through kill
// to reap.
TEST(PlatSpawn, OnlyUnreapedChildrenAreWaitedForOrKilled)
{
    EXPECT_FALSE(plat_is_child(getppid()));
    EXPECT_FALSE(plat_kill_child(getppid()));
    EXPECT_FALSE(plat_kill_child(1));
    // To POSIX kill, 0 means the caller's whole process group, so passing it on would signal the
    // test itself.
    EXPECT_FALSE(plat_kill_child(0));
    int32_t which = -1, code = -1;
    int32_t parent = getppid();
    EXPECT_EQ(plat_wait_children(&parent, 1, false, 0, &which, &code), -1);

    char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("30"), nullptr};
    int32_t pid = plat_spawn("sleep", argv, nullptr, nullptr, true, -1, -1, -1);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(plat_is_child(pid));
    EXPECT_EQ(plat_reap(pid, &code), 0);
    // A timeout gives 0 while the child still runs, unlike the -1 above for a process that is no
    // child.
    EXPECT_EQ(plat_wait_children(&pid, 1, false, 10, &which, &code), 0);
    EXPECT_TRUE(plat_kill_child(pid));
    // This wait also reaps the child, which is why the same pid is refused afterwards.
    ASSERT_EQ(plat_wait_children(&pid, 1, false, 20000, &which, &code), 1);
    EXPECT_EQ(which, 0);
    // Death by signal is reported as 128 plus the signal number: SIGKILL is 9, so 137.
    EXPECT_EQ(code, 128 + SIGKILL);
    // Reaped: its number may belong to someone else now.
    EXPECT_FALSE(plat_is_child(pid));
    EXPECT_FALSE(plat_kill_child(pid));
}

TEST(PlatSpawn, WaitForAllReportsTheLastToEnd)
{
    char *t[] = {const_cast<char *>("true"), nullptr};
    char *f[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                 const_cast<char *>("exit 7"), nullptr};
    int32_t pids[2] = {plat_spawn("true", t, nullptr, nullptr, false, -1, -1, -1),
                       plat_spawn("sh", f, nullptr, "/", false, -1, -1, -1)};
    ASSERT_GT(pids[0], 0);
    ASSERT_GT(pids[1], 0);
    int32_t which = -1, code = -1;
    // A single result of 1 covers both children, and both are reaped by then.
    ASSERT_EQ(plat_wait_children(pids, 2, true, 20000, &which, &code), 1);
    EXPECT_FALSE(plat_is_child(pids[0]));
    EXPECT_FALSE(plat_is_child(pids[1]));
    // A program that cannot be started fails in the spawn call itself, leaving no child to wait
    // for.
    EXPECT_EQ(plat_spawn("/nonexistent/tool", t, nullptr, nullptr, false, -1, -1, -1), -1);
}

TEST(PlatSpawn, WriteToAPipeWithoutReaderFails)
{
    int32_t fds[2];
    ASSERT_EQ(plat_pipe(fds), 0);
    // With the only read end closed, the write below has no reader and gets EPIPE.
    close(fds[0]);
    EXPECT_EQ(plat_write_nosignal(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was merely blocked during the write would still be pending here and strike
    // once unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(fds[1]);
}

}  // namespace
