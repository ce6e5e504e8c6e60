// Per-user data directories: scratch directories, the clean-up of gone
// processes' entries (also by the simulator when it ends) and deletable-data
// records. The temporary directory of this process is a private one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/gentemp.h"
#include "base/genuserdata.h"
#include "base/scratch.h"

namespace fs = std::filesystem;

namespace {

// Root of everything the suite creates, without a trailing slash. It is filled in once by
// SetUpTestSuite and read by the hook below and by dir().
std::string g_tmp;

// Installed as gen_tmpdir_hook; it ignores the argument. The pointer returned belongs to g_tmp, so
// it holds only while that string is unchanged.
const char *private_tmpdir(const char *)
{
    return g_tmp.c_str();
}

// A process id that no process has: a child that ended and was reaped.
int32_t dead_pid()
{
    // The child leaves with _exit, so it neither runs the exit handlers copied from the test
    // program nor flushes its buffered output a second time.
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Reaping is what frees the id. An ended child that nobody waited for stays in the process
    // table and would still count as existing.
    waitpid(pid, nullptr, 0);
    return pid;
}

// Returns the user name used in directory names, or an empty string when there is none. The
// allocated name is copied first and then released through gen_free_hook.
std::string user_name()
{
    char *u = gen_getusername();
    std::string s = u ? u : "";
    gen_free_hook(u);
    return s;
}

class UserData : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array. The hook
        // is installed only once g_tmp holds the finished name.
        char tmpl[] = "/tmp/ostrix_userdata_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_tmp = tmpl;
        gen_tmpdir_hook = private_tmpdir;
    }
    static void TearDownTestSuite()
    {
        // The standard function goes back in before the directory is removed, so no later suite is
        // pointed at a path that is gone.
        gen_tmpdir_hook = gen_gettmpdir;
        fs::remove_all(g_tmp);
    }
    void TearDown() override
    {
        // Each test starts without the shared directories.
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the clean-up.
        fs::remove_all(dir(), ec);
    }
    static std::string dir()
    {
        return g_tmp + "/QVXSD_" + user_name();
    }
    static std::string pid_text() { return std::to_string(getpid()); }
};

TEST_F(UserData, DirectoryNamesAndPrivacy)
{
    EXPECT_STREQ(gen_user_data_prefix(), "QVXSD_");
    // The library's name ends in a slash and dir() does not, so comparisons with library results
    // add it.
    EXPECT_EQ(std::string(gen_user_data_dir()), dir() + "/");
    EXPECT_EQ(std::string(gen_session_data_dir()),
              g_tmp + "/QVXSessionData_" + gen_gethostname() + "_" + user_name() + "/");
    // The name may be null. The call also creates the shared directory above the scratch one, and
    // it is that directory's mode which is checked next.
    char *made = gen_make_user_temp_dir(nullptr, 0700);
    ASSERT_NE(made, nullptr);
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a private directory would not pass
    // for one.
    ASSERT_EQ(lstat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(gen_in_user_data_dir(made));
    EXPECT_FALSE(gen_in_user_data_dir("/etc/passwd"));
    gen_free_hook(made);
}

TEST_F(UserData, ScratchDirectoriesCountUpAndSkipExistingOnes)
{
    char *first = gen_make_user_temp_dir("trace", 0700);
    ASSERT_NE(first, nullptr);
    std::string f = first;
    gen_free_hook(first);
    std::string prefix = dir() + "/" + pid_text() + "_trace_";
    ASSERT_EQ(f.rfind(prefix, 0), 0u) << f;
    // The first number is read from the name and not assumed, because earlier calls in this
    // process may have advanced it. If n is 4, the second directory must be 5; 6 is then planted,
    // so the next call must give 7.
    int n = std::stoi(f.substr(prefix.size()));
    EXPECT_TRUE(fs::is_regular_file(f + "/dont_delete"));
    EXPECT_EQ(fs::file_size(f + "/dont_delete"), 0u);

    char *second = gen_make_user_temp_dir("trace", 0700);
    EXPECT_EQ(std::string(second), prefix + std::to_string(n + 1));
    gen_free_hook(second);
    fs::create_directory(prefix + std::to_string(n + 2));
    char *fourth = gen_make_user_temp_dir("trace", 0700);
    EXPECT_EQ(std::string(fourth), prefix + std::to_string(n + 3));
    gen_free_hook(fourth);
}

TEST_F(UserData, CleanUpRemovesGoneProcessesEntriesOnly)
{
    std::string d = dir();
    fs::create_directories(d);
    chmod(d.c_str(), 0700);
    std::string dead = std::to_string(dead_pid());
    // The parent process is running while the test runs, so its id serves as a live owner other
    // than this process.
    std::string live = std::to_string(getppid());
    fs::create_directories(d + "/" + dead + "_x_1");
    fs::create_directories(d + "/" + live + "_y_1");
    fs::create_directories(d + "/" + dead + "_z_1");
    // The directory's own id is dead, but this marker names a live process, which must keep the
    // directory. The next one has a marker naming a dead process, which must not.
    std::ofstream(d + "/" + dead + "_z_1/ALTERNATE_PID_" + live);
    fs::create_directories(d + "/" + dead + "_w_1");
    std::ofstream(d + "/" + dead + "_w_1/ALTERNATE_PID_" + dead);
    std::ofstream(d + "/PID_" + dead + "_file");
    // Record files survive this clean-up even when their writer is gone;
    // gen_process_deletable_data is what consumes them.
    std::ofstream(d + "/DATA_PID_" + dead + "_t_");
    // An entry of the calling process goes too, although that process is alive.
    std::ofstream(d + "/" + pid_text() + "_mine");
    EXPECT_TRUE(gen_clean_user_data_dirs());
    EXPECT_FALSE(fs::exists(d + "/" + dead + "_x_1"));
    EXPECT_TRUE(fs::exists(d + "/" + live + "_y_1"));
    EXPECT_TRUE(fs::exists(d + "/" + dead + "_z_1"));
    EXPECT_FALSE(fs::exists(d + "/" + dead + "_w_1"));
    EXPECT_FALSE(fs::exists(d + "/PID_" + dead + "_file"));
    EXPECT_TRUE(fs::exists(d + "/DATA_PID_" + dead + "_t_"));
    EXPECT_FALSE(fs::exists(d + "/" + pid_text() + "_mine"));
    // No lock file is left behind.
    EXPECT_FALSE(fs::exists(d + "_.lock"));

    // With nothing left the directory itself goes.
    fs::remove_all(d + "/" + live + "_y_1");
    // Without its marker the z directory belongs to a dead process only, so the next clean-up can
    // take it and find the directory empty.
    fs::remove_all(d + "/" + dead + "_z_1/ALTERNATE_PID_" + live);
    fs::remove(d + "/DATA_PID_" + dead + "_t_");
    EXPECT_TRUE(gen_clean_data_dir((d + "/").c_str()));
    EXPECT_FALSE(fs::exists(d));
}

TEST_F(UserData, PlantedLinkInPlaceOfTheDirectoryIsLeftAlone)
{
    std::string target = g_tmp + "/elsewhere";
    std::string dead = std::to_string(dead_pid());
    fs::create_directories(target + "/" + dead + "_x_1");
    fs::create_directory_symlink(target, dir());
    EXPECT_FALSE(gen_clean_user_data_dirs());
    EXPECT_TRUE(fs::exists(target + "/" + dead + "_x_1"));
    EXPECT_EQ(gen_make_user_temp_dir("t", 0700), nullptr);
    // fs::remove takes away the link and not what it points to; the target is removed separately.
    fs::remove(dir());
    fs::remove_all(target);
}

// Anyone may create files in the shared temporary directory: a lock file
// planted beside the user's directory and held there must not keep the
// user's programs waiting. Run in a child with an alarm, so that a wait
// without end fails the test instead of hanging it.
TEST_F(UserData, ALockPlantedInTheSharedDirectoryKeepsNobodyWaiting)
{
    const std::string planted = dir() + "_.lock";
    int fd = open(planted.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file. A program opening the same path afresh would block on it
    // for as long as fd stays open.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        char *made = gen_make_user_temp_dir("t", 0700);
        bool ok = made != nullptr;
        gen_free_hook(made);
        ok = ok && gen_set_deletable_data("t", 2, "x") == 0 && gen_remove_deletable_data("t", 2, "x") == 0;
        ok = ok && gen_clean_user_data_dirs();
        // Expectations recorded in a forked child do not reach the parent, so the results are
        // gathered in ok and passed on as the exit code.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(fd);
    unlink(planted.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The lock went with the clean-up, and so did the emptied directory.
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(UserData, DeletableRecordsAreAppendedAndRemovedOneByOne)
{
    std::string file = dir() + "/DATA_PID_" + pid_text() + "_t_";
    ASSERT_EQ(gen_set_deletable_data("t", 6, "a.tmp"), 0);
    ASSERT_EQ(gen_set_deletable_data("t", 6, "b.tmp"), 0);
    // Each record takes 10 bytes here: the 6 of data, terminator included, and 4 more. Removing
    // one of two therefore leaves 10.
    EXPECT_EQ(fs::file_size(file), 20u);
    EXPECT_EQ(gen_remove_deletable_data("t", 6, "c.tmp"), -1);
    EXPECT_EQ(gen_remove_deletable_data("t", 6, "a.tmp"), 0);
    EXPECT_EQ(fs::file_size(file), 10u);
    int32_t count = 0;
    void **records = gen_read_deletable_data(file.c_str(), &count, false);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(static_cast<char *>(records[0]), "b.tmp");
    // Each record and the array holding them are separate allocations, so both are freed, the
    // records first.
    gen_free_hook(records[0]);
    gen_free_hook(records);
    EXPECT_EQ(gen_remove_deletable_data("t", 6, "b.tmp"), 0);
    // Removing the last record removes the file as well, and reading it then gives null and a
    // count of 0.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(gen_read_deletable_data(file.c_str(), &count, false), nullptr);
    EXPECT_EQ(count, 0);
}

// The callback gets nothing but the record, so what it sees is collected in this global, which a
// test must clear before use.
std::vector<std::string> g_seen;

void remember(const void *data)
{
    g_seen.push_back(static_cast<const char *>(data));
}

TEST_F(UserData, GoneWritersRecordsAreHandedOnAndTheirFilesRemoved)
{
    int32_t dead = dead_pid();
    int32_t live = getppid();
    // The _pid form writes under another process's id, which stands in for a writer that has
    // ended. Size 2 is one letter and its terminator.
    ASSERT_EQ(gen_set_deletable_data_pid("t", 2, "x", dead), 0);
    ASSERT_EQ(gen_set_deletable_data_pid("t", 2, "y", dead), 0);
    ASSERT_EQ(gen_set_deletable_data_pid("T", 2, "z", dead), 0);
    ASSERT_EQ(gen_set_deletable_data_pid("u", 2, "u", dead), 0);
    ASSERT_EQ(gen_set_deletable_data_pid("t", 2, "l", live), 0);
    // A truncated last record is not handed on.
    std::string d = dir() + "/";
    std::ofstream(d + "DATA_PID_" + std::to_string(dead) + "_t_", std::ios::app) << "\x09";
    g_seen.clear();
    // x, y and z are handed on: the tag T is served by t. The u record has another tag, and l
    // belongs to a live process.
    EXPECT_EQ(gen_process_deletable_data("t", remember), 3);
    EXPECT_EQ(g_seen.size(), 3u);
    EXPECT_FALSE(fs::exists(d + "DATA_PID_" + std::to_string(dead) + "_t_"));
    EXPECT_TRUE(fs::exists(d + "DATA_PID_" + std::to_string(live) + "_t_"));
    EXPECT_TRUE(fs::exists(d + "DATA_PID_" + std::to_string(dead) + "_u_"));

    int32_t count = 0;
    void **records = gen_collect_deletable_data("u", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(static_cast<char *>(records[0]), "u");
    gen_free_hook(records[0]);
    gen_free_hook(records);
    EXPECT_EQ(gen_drop_deletable_data("t"), -1);
}

TEST(UserDataRun, SimulatorRemovesGoneProcessesScratchAtExit)
{
    char tmpl[] = "/tmp/ostrix_userdata_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string tmp = tmpl;
    std::string d = tmp + "/QVXSD_" + user_name();
    fs::create_directories(d);
    chmod(d.c_str(), 0700);
    std::string gone = d + "/" + std::to_string(dead_pid()) + "_x_1";
    std::string mine = d + "/" + std::to_string(getpid()) + "_y_1";
    fs::create_directories(gone);
    fs::create_directories(mine);
    // The hook does not reach another process, so the simulator gets its temporary directory
    // through TMP. timeout exits with 124 when it has to stop the command, which is the one status
    // refused below.
    std::string cmd = "env TMP='" + tmp + "' timeout 60 '" + OSTRIX_EXE + "' '" + OSTRIX_ARM_PROGRAMS +
                      "/hello.elf' > /dev/null 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 124);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(mine));
    fs::remove_all(tmp);
}

}  // namespace
