// Lock files between processes: contents, waiting, holders that die, the
// stale-age rule, hard failures and the release at exit. The other holder
// is a forked process that is bounded by an alarm and always reaped.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/child_scenario.h"
#include "base/genalloc.h"
#include "base/genlock.h"
#include "base/message_capture.h"
#include "base/scratch.h"

namespace {

// A process that takes the lock, says so on a pipe, and unlocks and exits
// when it reads a byte (or ends when it is killed).
class Holder {
public:
    // The child tries the lock once and sends the result as one byte; the parent waits up to 20
    // seconds for it, so locked() is settled when the constructor returns. If a pipe or the fork
    // fails, or the child dies first, locked() stays false.
    explicit Holder(const std::string &path)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The default action of the alarm ends the child after 60 seconds, should the parent
            // never release or kill it.
            alarm(60);
            close(ready[0]);
            // With its own copy of the write end closed, the child's read also ends when the
            // parent goes away, because that is then end of file.
            close(release[1]);
            gen_lockhandle *lock = nullptr;
            char ok = static_cast<char>(gen_lockfile_wait(path.c_str(), &lock, 0, -1));
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(release[0], &c, 1);
            gen_unlockfile(lock);
            // _exit skips the exit handlers and the stdio buffers that the fork copied from the
            // test program.
            _exit(0);
        }
        // The parent must drop its copy of this write end, or the death of the child before its
        // report would show up only as the 20-second timeout.
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        struct pollfd p = {ready[0], POLLIN, 0};
        char ok = 0;
        if (poll(&p, 1, 20000) == 1 && read(ready[0], &ok, 1) == 1)
            locked_ = ok == 1;
        close(ready[0]);
    }
    ~Holder()
    {
        // A released child may have exited already; the signal then does nothing and waitpid still
        // collects it.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (release_ >= 0)
            close(release_);
    }
    bool locked() const { return locked_; }
    // Returns before the child has unlocked, so a caller that needs the lock has to wait for it.
    void release() { (void)!write(release_, "x", 1); }
    // Waits for the end of the process, because the pid of a killed but unreaped child still
    // exists. The reset to -1 keeps the destructor from signalling a pid that may belong to
    // another process by then.
    void kill_and_reap()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// Moves access and modification time back from now, so 3600 makes the file look an hour old
// without any waiting.
void age_file(const std::string &path, int seconds)
{
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    utimes(path.c_str(), tv);
}

class LockTest : public ScratchDir {};

TEST_F(LockTest, LockFileHoldsOwnerRecordAndGoesOnUnlock)
{
    std::string guarded = path("zone.cfg");
    gen_lockhandle *lock = nullptr;
    // 7 is neither of the two expected results, so the check for 0 proves that the call wrote the
    // flag.
    uint8_t hard = 7;
    ASSERT_EQ(gen_lockfile(guarded.c_str(), &lock, 0, -1, &hard), 1);
    EXPECT_EQ(hard, 0);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(std::string(lock->name), path("zone.lock"));
    std::string tag = gen_lockfile_owner_tag();
    EXPECT_EQ(tag.rfind("Disk", 0), 0u);
    std::string bytes = read(path("zone.lock"));
    // The record is a 4-byte pid, a 4-byte length and the tag with its NUL, the numbers in host
    // byte order. The length counts the NUL: a tag of 9 characters gives length 10 and a file of
    // 18 bytes.
    ASSERT_EQ(bytes.size(), 8 + tag.size() + 1);
    uint32_t pid = 0, length = 0;
    memcpy(&pid, bytes.data(), 4);
    memcpy(&length, bytes.data() + 4, 4);
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(length, tag.size() + 1);
    EXPECT_EQ(std::string(bytes.data() + 8), tag);
    EXPECT_EQ(gen_unlockfile(lock), 1);
    EXPECT_FALSE(std::filesystem::exists(path("zone.lock")));
    EXPECT_EQ(gen_unlockfile(nullptr), 0);
}

TEST(LockName, TrailingSeparatorBecomesUnderscore)
{
    // The extension is replaced or, where there is none, added. A path that ends in a separator
    // would leave an empty file name, so "D/x/" becomes "D/x_.lock" and stays apart from the
    // "D/x.lock" of "D/x".
    struct Case {
        const char *in, *out;
    } cases[] = {{"D/zone.cfg", "D/zone.lock"}, {"D/x/", "D/x_.lock"}, {"D/x", "D/x.lock"}};
    for (const Case &c : cases) {
        char *name = gen_lockfile_name(c.in);
        EXPECT_STREQ(name, c.out);
        gen_free_hook(name);
    }
}

TEST_F(LockTest, SecondLockerGivesUpOrWaitsForTheRelease)
{
    std::string guarded = path("zone.cfg");
    Holder holder(guarded);
    ASSERT_TRUE(holder.locked());
    // A non-null start value shows that a refused call clears the handle.
    gen_lockhandle *lock = reinterpret_cast<gen_lockhandle *>(1);
    uint8_t hard = 7;
    EXPECT_EQ(gen_lockfile(guarded.c_str(), &lock, 0, -1, &hard), 0);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(hard, 0);
    // The third argument is the wait: 0 tries once, 1 gives up after a bounded wait, and -1 below
    // waits until the lock is free.
    EXPECT_EQ(gen_lockfile(guarded.c_str(), &lock, 1, -1, &hard), 0);
    EXPECT_EQ(hard, 0);
    holder.release();
    // The child may still be unlocking here, so a single try could lose the race.
    ASSERT_EQ(gen_lockfile(guarded.c_str(), &lock, -1, -1, &hard), 1);
    EXPECT_EQ(gen_unlockfile(lock), 1);
}

TEST_F(LockTest, DeadHoldersFileIsTakenOverEvenWithoutStaleAge)
{
    std::string guarded = path("zone.cfg");
    Holder holder(guarded);
    ASSERT_TRUE(holder.locked());
    holder.kill_and_reap();
    ASSERT_TRUE(std::filesystem::exists(path("zone.lock")));
    gen_lockhandle *lock = nullptr;
    ASSERT_EQ(gen_lockfile_wait(guarded.c_str(), &lock, 0, -1), 1);
    EXPECT_EQ(gen_unlockfile(lock), 1);
    // The takeover must not leave this helper name behind either.
    EXPECT_FALSE(std::filesystem::exists(path("zone.lock._rlock")));
}

// A holder killed at any moment while it takes or gives back the lock
// leaves nothing that keeps the next one waiting: the file appears only
// held and complete, so a dead holder's file goes at once. (A file seen
// empty was kept until it aged, and every taker waited that long.)
TEST_F(LockTest, AHolderKilledAtAnyMomentNeverKeepsTheNextWaiting)
{
    const std::string guarded = path("zone.cfg");
    // A fixed seed repeats the same series of delays in each run, though the scheduling still
    // varies.
    unsigned seed = 12345;
    for (int round = 0; round < 300; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            // The child takes and returns the lock without pause, so the kill can land at any step
            // of either.
            for (;;) {
                gen_lockhandle *lock = nullptr;
                if (gen_lockfile_wait(guarded.c_str(), &lock, 0, -1))
                    gen_unlockfile(lock);
            }
        }
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat quickly. The
        // delay is 200 to 1699 microseconds.
        usleep(200 + (seed >> 16) % 1500);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        gen_lockhandle *lock = nullptr;
        uint8_t hard = 0;
        // No wait is allowed and a fresh file is far younger than 100 seconds, so this succeeds
        // only if the leftover is recognised as a dead holder's.
        ASSERT_EQ(gen_lockfile(guarded.c_str(), &lock, 0, 100, &hard), 1)
            << "round " << round << ": a file was left that only its age would break";
        EXPECT_EQ(gen_unlockfile(lock), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(path("zone.lock")));
}

TEST_F(LockTest, LiveHoldersOldLockStays)
{
    std::string guarded = path("zone.cfg");
    Holder holder(guarded);
    ASSERT_TRUE(holder.locked());
    // An hour is far beyond the limit of 10 used below; the lock is refused just because its
    // holder still runs.
    age_file(path("zone.lock"), 3600);
    MessageCapture messages;
    gen_lockhandle *lock = nullptr;
    EXPECT_EQ(gen_lockfile_wait(guarded.c_str(), &lock, 0, 10), 0);
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_TRUE(std::filesystem::exists(path("zone.lock")));
}

TEST_F(LockTest, OldFilesWithoutHolderAreBrokenByAge)
{
    std::string guarded = path("zone.cfg");
    // Three bytes are shorter than the 8-byte head of a record, so the message can name only the
    // path and the limit.
    struct Case {
        std::string content;
        std::string message;
    } cases[] = {
        {"abc", "Breaking lock on " + path("zone.lock") + ". It is more than 10 seconds old.\n"},
    };
    // A readable record of another machine names its pid and age.
    std::string foreign(8, '\0');
    // The pid is that of this running process, yet the file is broken by age: with a foreign tag
    // the pid says nothing about a process here.
    uint32_t pid = static_cast<uint32_t>(getpid()), length = 10;
    memcpy(&foreign[0], &pid, 4);
    memcpy(&foreign[4], &length, 4);
    // The count of 10 takes in the NUL after the nine letters, to match the length field.
    foreign += std::string("DiskOther", 10);
    for (Case &c : cases) {
        write("zone.lock", c.content);
        age_file(path("zone.lock"), 3600);
        MessageCapture messages;
        gen_lockhandle *lock = nullptr;
        ASSERT_EQ(gen_lockfile_wait(guarded.c_str(), &lock, 0, 10), 1);
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_EQ(messages.texts()[0], c.message);
        gen_unlockfile(lock);
    }
    write("zone.lock", foreign);
    age_file(path("zone.lock"), 3600);
    {
        MessageCapture messages;
        gen_lockhandle *lock = nullptr;
        ASSERT_EQ(gen_lockfile_wait(guarded.c_str(), &lock, 0, 10), 1);
        ASSERT_EQ(messages.texts().size(), 1u);
        // Only the start is compared, since the age that follows depends on the clock.
        EXPECT_EQ(messages.texts()[0].rfind("Breaking lock from pid " + std::to_string(pid) +
                                                ", on " + path("zone.lock") + ". It is ",
                                            0),
                  0u)
            << messages.texts()[0];
        gen_unlockfile(lock);
    }
    // Young enough: it stays.
    write("zone.lock", foreign);
    gen_lockhandle *lock = nullptr;
    EXPECT_EQ(gen_lockfile_wait(guarded.c_str(), &lock, 0, 1000), 0);
    EXPECT_TRUE(std::filesystem::exists(path("zone.lock")));
}

TEST_F(LockTest, MissingDirectoryIsAHardFailure)
{
    gen_lockhandle *lock = nullptr;
    uint8_t hard = 0;
    // With an endless wait, a missing directory treated as a busy lock would hang the test.
    EXPECT_EQ(gen_lockfile(path("absent/zone.cfg").c_str(), &lock, -1, -1, &hard), 0);
    EXPECT_EQ(hard, 1);
    EXPECT_EQ(lock, nullptr);
}

TEST_F(LockTest, LinkInPlaceOfTheLockFileIsNotFollowed)
{
    std::string target = write("target", "keep");
    std::filesystem::create_symlink(target, path("zone.lock"));
    gen_lockhandle *lock = nullptr;
    // The link makes the attempt fail, and the file behind it must keep its text.
    EXPECT_EQ(gen_lockfile_wait(path("zone.cfg").c_str(), &lock, 0, -1), 0);
    EXPECT_EQ(read(target), "keep");
}

// Runs in a process of its own; exit codes 2, 3 and 4 tell which step failed.
CHILD_SCENARIO(LockReleaseAll)
{
    gen_lockhandle *a = nullptr, *b = nullptr;
    std::string dir = scenario_arg();
    if (!gen_lockfile_wait((dir + "/a.cfg").c_str(), &a, 0, -1) ||
        !gen_lockfile_wait((dir + "/b.cfg").c_str(), &b, 0, -1))
        return 2;
    if (scenario_arg().empty())
        return 3;
    gen_unlock_all_file_locks();
    report_events("gen_lockfile");
    // Taken again and left to the release at exit.
    return gen_lockfile_wait((dir + "/a.cfg").c_str(), &a, 0, -1) ? 0 : 4;
}

TEST_F(LockTest, HeldLocksAreReleasedTogetherAndAtExit)
{
    ScenarioOptions options;
    options.arg = root_;
    ScenarioResult r = run_scenario("LockReleaseAll", options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GE(r.lines.size(), 4u);
    // Counted from the end, so that earlier log lines do not matter.
    size_t n = r.lines.size();
    EXPECT_EQ(r.lines[n - 4], "gen_unlock_all_file_locks: called");
    EXPECT_EQ(r.lines[n - 3], "unlocked");
    EXPECT_EQ(r.lines[n - 2], "unlocked");
    EXPECT_EQ(r.lines[n - 1], "gen_unlock_all_file_locks: returning");
    // The scenario took a.lock a second time and did not unlock it, so its absence shows the
    // release at exit; b.lock shows the joint release.
    EXPECT_FALSE(std::filesystem::exists(path("a.lock")));
    EXPECT_FALSE(std::filesystem::exists(path("b.lock")));
}

}  // namespace
