// Child processes with pipes: collected output, merged streams, line
// reading, standard input, the environment, the dash flag and waiting for
// children that do not end. Every child here ends by itself within a
// moment or is killed by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/genalloc.h"
#include "base/owned_text.h"
#include "base/genout.h"
#include "utility/ut_spawn.h"
#include "utility/ut_string.h"
#include "utility/children/ut_system.h"

namespace {

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// was not waited for still exists, so true means it was reaped as well as dead.
bool gone(int32_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(UTCommand, RunCommandFoldsCrLfAndGivesTheStatus)
{
    char *out = nullptr, *err = nullptr;
    int32_t out_len = -1, err_len = -1, status = -1;
    // The child writes four bytes, 'a', CR, LF and 'b', and three arrive because CR LF becomes a
    // single LF. The text on stderr and the exit status come back separately.
    ASSERT_TRUE(ut_run_command("/bin/sh -c 'printf \"a\\r\\nb\"; printf oops >&2; exit 3'", &out,
                               &err, &out_len, &err_len, &status));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(out_len, 3);
    EXPECT_EQ(take(out), "a\nb");
    EXPECT_EQ(err_len, 4);
    EXPECT_EQ(take(err), "oops");

    UTString text;
    bool had_err = false;
    ASSERT_TRUE(ut_run_command_to_string(&text, "/bin/sh -c 'printf o; printf e >&2'", true,
                                         true, &had_err, &status));
    // The child writes "o" first, but the text from stderr is placed ahead of that from stdout.
    EXPECT_STREQ(text.c_str(), "eo");
    EXPECT_TRUE(had_err);
}

TEST(UTCommand, ChildWritingNothingHasNoOutputCopy)
{
    UTCommand cmd("/bin/sh -c 'exit 4'");
    cmd.setCollectStdout(true);
    ASSERT_TRUE(cmd.launch());
    EXPECT_TRUE(cmd.wait(-1));
    EXPECT_FALSE(cmd.isExecuting());
    // The odd start value shows that a null answer leaves the count untouched.
    int32_t n = 99;
    EXPECT_EQ(cmd.getStdoutCopy(&n), nullptr);
    EXPECT_EQ(n, 99);
    EXPECT_EQ(cmd.getExitStatus(), 4);
    // Finished already: a second wait answers false.
    EXPECT_FALSE(cmd.wait(-1));

    // Starts as a non-null pointer that must not be used, so the null checked below has to come
    // from the call itself.
    char *out = reinterpret_cast<char *>(1);
    int32_t status = -1;
    ASSERT_TRUE(ut_run_command("/bin/true", &out, nullptr, nullptr, nullptr, &status));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(status, 0);
}

TEST(UTCommand, MergedStreamsInterleaveInWriteOrder)
{
    // Four separate writes alternate between the streams. Only one pipe shared by both can keep
    // them in the order 1234; two pipes would lose it.
    UTCommand cmd("/bin/sh -c 'printf 1; printf 2 >&2; printf 3; printf 4 >&2'");
    cmd.setCollectStdout(true);
    cmd.setCollectStderr(true);
    cmd.setMergeStderr(true);
    ASSERT_TRUE(cmd.run());
    EXPECT_EQ(take(cmd.getStdoutCopy(nullptr)), "1234");
    // Merging wins over collecting stderr: everything is in the stdout text, and there is neither
    // a stderr copy nor a handle.
    EXPECT_EQ(cmd.getStderrCopy(nullptr), nullptr);
    EXPECT_EQ(cmd.getStderrHandle(), nullptr);
}

TEST(UTCommand, ZeroWaitOnARunningChildAnswersFalse)
{
    UTCommand cmd("sleep 30");
    ASSERT_TRUE(cmd.launch());
    int32_t pid = cmd.getPid(true);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(cmd.getPid(false), pid);
    // A wait of 0 only looks and returns at once. The child sleeps for 30 seconds, so it is
    // certain to be still running.
    EXPECT_FALSE(cmd.wait(0));
    EXPECT_TRUE(cmd.isExecuting());
    EXPECT_TRUE(cmd.terminate());
    EXPECT_TRUE(cmd.wait(20000));
    // A child ended by a signal reports 128 plus the signal number, as shells do: 128 + 9 = 137
    // for SIGKILL.
    EXPECT_EQ(cmd.getExitCode(), 128 + SIGKILL);
    EXPECT_TRUE(gone(pid));
}

TEST(UTCommand, KillOnDestroyEndsAndReapsTheChild)
{
    int32_t pid = 0;
    {
        UTCommand cmd("sleep 30");
        ASSERT_TRUE(cmd.launch());
        // The number is kept outside the block because the object is gone when it is checked. Its
        // destructor has to kill the child and also wait for it, or gone() would still find the
        // process.
        pid = cmd.getPid(false);
    }
    EXPECT_TRUE(gone(pid));
}

TEST(UTCommand, ReadLineWithholdsAnUnterminatedLastLine)
{
    UTCommand cmd("/bin/sh -c 'printf \"one\\r\\ntwo\"'");
    cmd.setCollectStdout(true);
    ASSERT_TRUE(cmd.launch());
    EXPECT_EQ(take(cmd.readStdoutLine(-1)), "one");
    // "two" has no newline, so this call reads on until the child ends and then answers null
    // instead of handing out a partial line. The text is not lost: getLine below returns it.
    EXPECT_EQ(cmd.readStdoutLine(-1), nullptr);
    EXPECT_FALSE(cmd.isExecuting());
    EXPECT_EQ(take(cmd.getLine(0, false)), "two");
    EXPECT_EQ(cmd.getLine(0, false), nullptr);
}

TEST(UTCommand, StdinBytesPassUnchanged)
{
    // head stops after four bytes, so the child ends without its input being closed. od prints
    // each byte in hex, where an added CR would show as 0d.
    UTCommand cmd("/bin/sh -c 'head -c 4 | od -An -tx1'");
    cmd.setWantStdin(true);
    cmd.setCollectStdout(true);
    ASSERT_TRUE(cmd.launch());
    EXPECT_TRUE(cmd.writeStdin("a\nb\n"));
    ASSERT_TRUE(cmd.wait(20000));
    std::string out = take(cmd.getStdoutCopy(nullptr));
    EXPECT_NE(out.find("61 0a 62 0a"), std::string::npos) << out;
}

TEST(UTCommand, StdinToAChildThatLeftFails)
{
    UTCommand cmd("/bin/true");
    cmd.setWantStdin(true);
    ASSERT_TRUE(cmd.launch());
    ASSERT_TRUE(cmd.wait(20000));
    // Writing to a pipe without a reader raises SIGPIPE, which by default would end the whole test
    // program. The call has to return false instead.
    EXPECT_FALSE(cmd.writeStdin("x"));
}

TEST(UTCommand, EnvironmentAdditionComesBeforeTheInheritedVariable)
{
    setenv("OSTRIX_ENV_PROBE", "old", 1);
    UTCommand cmd("env");
    cmd.setCollectStdout(true);
    // The child gets both entries for this name. A lookup that takes the first match finds "new",
    // so the order decides which value counts.
    cmd.addEnvironment("OSTRIX_ENV_PROBE", "new");
    cmd.addEnvironment("OSTRIX_ENV_OTHER", "x y");
    ASSERT_TRUE(cmd.run());
    // Removed only after the run, because the child must inherit the old value.
    unsetenv("OSTRIX_ENV_PROBE");
    std::string out = take(cmd.getStdoutCopy(nullptr));
    size_t added = out.find("OSTRIX_ENV_PROBE=new\n");
    size_t inherited = out.find("OSTRIX_ENV_PROBE=old\n");
    ASSERT_NE(added, std::string::npos) << out;
    ASSERT_NE(inherited, std::string::npos) << out;
    EXPECT_LT(added, inherited);
    EXPECT_LT(out.find("OSTRIX_ENV_OTHER=x y\n"), inherited);
}

TEST(UTCommand, DashFlagStartsTheProgramWithoutTheDash)
{
    char *argv[] = {const_cast<char *>("-cat"), const_cast<char *>("/proc/self/cmdline"),
                    nullptr};
    // With a count of -1 the null pointer marks the end of the array.
    UTCommand cmd(argv, -1);
    cmd.setArgv0HasDash(true);
    cmd.setCollectStdout(true);
    ASSERT_TRUE(cmd.run());
    int32_t n = 0;
    const char *bytes = cmd.getStdout(&n);
    // The program that runs is cat, but its own command line still says "-cat". The arguments are
    // separated by NULs, so the comparison needs the length: 4 + 1 + 18 + 1 = 24 bytes.
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)),
              std::string("-cat\0/proc/self/cmdline\0", 24));
}

TEST(UTCommand, WorkingDirectoryAndArgumentEdits)
{
    UTCommand cmd("/bin/sh -c");
    cmd.appendArg("pwd; printf %s \"$0\"");
    cmd.appendArg("zero");
    // Argument 3 is "zero", counting /bin/sh as 0, and sh gives it to the script as $0. The
    // semicolon must arrive as plain text and not split a command.
    cmd.replaceArg("z;ero", 3);
    cmd.setWorkingDirectory("/");
    cmd.setCollectStdout(true);
    ASSERT_TRUE(cmd.run());
    EXPECT_EQ(take(cmd.getStdoutCopy(nullptr)), "/\nz;ero");
    // A program that does not exist makes launch itself fail, rather than starting a child with a
    // bad exit status.
    EXPECT_FALSE(UTCommand("/nonexistent/ostrix-tool").launch());
}

// The callback is a plain function with no context argument, so it leaves its result in the
// environment, where the test reads and then removes it.
void record_kill(int32_t id, const char *name)
{
    static std::string seen;
    seen = std::to_string(id) + name;
    setenv("OSTRIX_KILLED", seen.c_str(), 1);
}

TEST(WaitForChild, SlowChildIsReportedKilledAndReaped)
{
    int32_t id = 0;
    ASSERT_TRUE(ut_spawn_command_line("sleep 30", &id, nullptr, nullptr, nullptr, false, nullptr));
    testing::internal::CaptureStderr();
    // The child outlasts the 100 ms by far, so this one call has to print the warning, run the
    // callback, kill the child and reap it.
    EXPECT_TRUE(ut_wait_for_child(id, "n", 100, true, true, record_kill));
    std::string err = testing::internal::GetCapturedStderr();
    const char *prog = gen_getprogname();
    // The message starts with the program name, or with "PANDO" when that name is null or empty.
    std::string expected = std::string(prog && *prog ? prog : "PANDO") + ": n (handle=" +
                           std::to_string(id) +
                           ") took more than 100 msecs to shut down, terminating process\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(std::string(getenv("OSTRIX_KILLED")), std::to_string(id) + "n");
    unsetenv("OSTRIX_KILLED");
    EXPECT_TRUE(gone(id));
}

TEST(WaitForChild, ChildrenThatEndAreMarkedExited)
{
    int32_t a = 0, b = 0;
    ASSERT_TRUE(ut_spawn_command_line("/bin/true", &a, nullptr, nullptr, nullptr, false, nullptr));
    ASSERT_TRUE(ut_spawn_command_line("sleep 30", &b, nullptr, nullptr, nullptr, false, nullptr));
    ut_child_record children[2] = {{a, "a", 0}, {b, nullptr, 0}};
    testing::internal::CaptureStderr();
    // The wait lasts its whole time (b never ends in it): long enough for
    // /bin/true to end on a loaded machine, where 50 ms was not.
    ut_wait_for_children(2, children, 1000, false, false);
    // b is still running when the time is up, but with both flags false nothing is printed and b
    // is not killed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(children[0].exited, 1);
    EXPECT_EQ(children[1].exited, 0);
    // b is still alive, so the test ends it here, and the wait that follows reaps it.
    EXPECT_TRUE(ut_terminate_process(b));
    EXPECT_TRUE(ut_wait_for_child(b, nullptr, 20000, false, false, nullptr));
    // Reaped: no longer ours to kill.
    EXPECT_FALSE(ut_terminate_process(b));
    // An id of 0 must be refused, because kill() with 0 would signal the whole process group of
    // the test.
    EXPECT_FALSE(ut_terminate_process(0));
    EXPECT_TRUE(ut_command_line_too_long(std::string(32000, 'x').c_str()));
    EXPECT_FALSE(ut_command_line_too_long(nullptr));
}

}  // namespace
