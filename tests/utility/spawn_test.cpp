// Starting programs: the text rules of command lines (quote conversion, the
// "cd DIR ;" prefix, the line built from a vector, argument quoting, PATH
// elements) and real starts, waits and runs of small shell children.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/genalloc.h"
#include "base/owned_text.h"
#include "base/scratch.h"
#include "base/genrun.h"
#include "utility/ut_spawn.h"

namespace {

// Waits for a child of this test with a bound; kills it when the bound
// passes. The wait status, or -1 after a kill.
int wait_bounded(pid_t pid, int seconds)
{
    // The steady clock keeps the bound right even when the system time is changed during the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        // WNOHANG makes waitpid return 0 at once while the child still runs, so the loop can look
        // at the clock between polls. An error return of -1 is treated the same way and retried
        // until the bound passes.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // This wait may block, since SIGKILL cannot be caught or ignored. It reaps the child so that
    // no zombie stays behind, and its status is dropped in favour of -1.
    waitpid(pid, &status, 0);
    return -1;
}

class SpawnDir : public ScratchDir {};

TEST(SpawnText, SingleQuotesBecomeDoubleQuotes)
{
    // Double quotes inside a single-quoted stretch gain a backslash, because the stretch itself
    // becomes double-quoted. A single quote within double quotes, or one after a backslash outside
    // quotes, opens nothing and is kept.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"tool 'a b'", "tool \"a b\""},
        {"tool 'say \"hi\"'", "tool \"say \\\"hi\\\"\""},
        {"tool \"it's\"", "tool \"it's\""},
        {"tool \\' 'x'", "tool \\' \"x\""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(gen_convert_single_quotes(c.in)), c.out) << c.in;
    // Null gives null, while the empty text in the table gives an empty string.
    EXPECT_EQ(gen_convert_single_quotes(nullptr), nullptr);
    EXPECT_EQ(gen_count_double_quotes("a\"b\"\"c"), 3);
}

TEST(SpawnText, CommandPartsTable)
{
    // In rows with ok 0 both results are expected to be null. A missing command after the
    // directory, a quote left open and an empty text are all refused. Characters glued to the
    // closing quote of the program name, the xx in one row, are dropped from the line.
    struct Case {
        const char *text;
        int32_t ok;
        const char *dir, *line;
    } cases[] = {
        {"  \tcd 'D a' ; tool -x", 1, "D a", "tool -x"},
        {"cd   /w/x   ;   tool", 1, "/w/x", "tool"},
        {"cd \"q\\\"d\" ; tool", 1, "q\"d", "tool"},
        {"tool 'a b' c", 1, nullptr, "tool \"a b\" c"},
        {"\"my tool\"xx -a", 1, nullptr, "\"my tool\" -a"},
        {"cd /w/x", 0, nullptr, nullptr},
        {"cd /w/x ;  \t ", 0, nullptr, nullptr},
        {"\"tool -a", 0, nullptr, nullptr},
        {"", 0, nullptr, nullptr},
        // "cd" needs exactly one space after it to be a prefix.
        {"cdtool ; x", 1, nullptr, "cdtool ; x"},
    };
    for (const Case &c : cases) {
        char *dir = nullptr, *line = nullptr;
        EXPECT_EQ(gen_spawn_command_parts(c.text, &dir, &line), c.ok) << c.text;
        EXPECT_EQ(take(dir), c.dir ? c.dir : "(null)") << c.text;
        EXPECT_EQ(take(line), c.line ? c.line : "(null)") << c.text;
    }
}

TEST(SpawnText, CommandLineFromVectorWithBothAmpersandSettings)
{
    // A blank or a double quote makes a word quoted, but a tab does not, and the first word is
    // quoted although it has neither. The single backslash ending the third word becomes two, so
    // that it cannot escape the closing quote; a word that already ends in two keeps two.
    char *argv[] = {const_cast<char *>("tool"), const_cast<char *>("a b"),
                    const_cast<char *>("x y\\"), const_cast<char *>("p&q"),
                    const_cast<char *>("t\tab"), const_cast<char *>("end\\\\"),
                    const_cast<char *>("s p\\\\"), const_cast<char *>("q\"t"), nullptr};
    // The setting is global to the process, so the old value is put back at the end for the tests
    // that run later.
    int32_t old = gen_quote_ampersand_args;
    gen_quote_ampersand_args = 1;
    EXPECT_EQ(take(gen_argv_command_line(argv)),
              "\"tool\" \"a b\" \"x y\\\\\" \"p&q\" t\tab end\\\\ \"s p\\\\\" \"q\\\"t\"");
    gen_quote_ampersand_args = 0;
    EXPECT_EQ(take(gen_argv_command_line(argv)),
              "\"tool\" \"a b\" \"x y\\\\\" p&q t\tab end\\\\ \"s p\\\\\" \"q\\\"t\"");
    gen_quote_ampersand_args = old;
}

TEST(SpawnText, QuoteArgTable)
{
    // Backslashes directly before a quote are doubled and one more is added for the quote itself:
    // one becomes three, two become five. The two in the middle of a\\b have no quote after them
    // and are copied unchanged.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"a\\\\b", "\"a\\\\b\""},
        {"ab\\", "\"ab\\\""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(gen_quote_arg(c.in)), c.out) << c.in;
}

TEST(SpawnText, PathElements)
{
    // The size passed below counts characters without the terminator, so the buffer is one byte
    // larger than the 8 that is given.
    char buf[9];
    const char *p = gen_next_path_element("::a:bb", buf, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(buf, "a");
    p = gen_next_path_element(p, buf, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(buf, "bb");
    EXPECT_EQ(gen_next_path_element(p, buf, 8), nullptr);

    // With room for one character, bb is cut to b, but the returned position still moves past the
    // whole element. Otherwise the next call would hand out the second b as an element of its own.
    p = gen_next_path_element("::a:bb", buf, 1);
    p = gen_next_path_element(p, buf, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(buf, "b");
    EXPECT_EQ(*p, '\0');
    EXPECT_EQ(gen_next_path_element(p, buf, 1), nullptr);
}

TEST_F(SpawnDir, CdPrefixRunsTheToolInAQuotedDirectoryWithABlank)
{
    std::string dir = root_ + "/a b";
    std::filesystem::create_directories(dir);
    // The shell gets -x as its $0 and writes it to the relative name out. The file therefore turns
    // up in dir only if the child really changed directory before the start.
    std::string text = "   cd '" + dir + "' ; /bin/sh -c 'printf %s \"$0\" > out' -x";
    int32_t id = -7;
    ASSERT_EQ(gen_spawn_command(text.c_str(), &id, -1, -1, -1, 0), 1);
    ASSERT_GT(id, 0);
    int32_t code = -1;
    EXPECT_EQ(gen_wait_any_process(&code, false, 20000, &id, 1), id);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ScratchDir::read(dir + "/out"), "-x");
}

TEST_F(SpawnDir, FailedStartsHandBackZero)
{
    // The odd start value shows that a failed start writes 0 to the identifier and does not just
    // leave it alone.
    int32_t id = -7;
    EXPECT_EQ(gen_spawn_command("/nonexistent/ostrix-tool -a", &id, -1, -1, -1, 0), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(gen_spawn_command("cd /x", &id, -1, -1, -1, 0), 0);
    // -1 stands for a command that could not be started, an empty one included, which keeps it
    // apart from the exit codes a child can give.
    EXPECT_EQ(gen_run_command("/nonexistent/ostrix-tool", ""), -1);
    EXPECT_EQ(gen_system(""), -1);
}

TEST_F(SpawnDir, RunCommandGivesTheExitCodeAndQuietMeansNullStreams)
{
    // The result is the exit code itself and not the raw wait status, which would be 1280 for exit
    // 5.
    EXPECT_EQ(gen_system("/bin/sh -c 'exit 5'"), 5);
    // A directory name with ';' and blanks stays one word: nothing reaches
    // a shell.
    std::string odd = root_ + "/x; touch pwned";
    std::string cmd = "/bin/mkdir '" + odd + "'";
    EXPECT_EQ(gen_system(cmd.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(odd));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // Inside $(...) the standard output is a pipe, but $$ still names the outer shell, so the
    // links read are those of the process that was started. The exit code is 0 only if both
    // streams lead to /dev/null.
    EXPECT_EQ(gen_run_command("/bin/sh -c '[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && "
                              "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ]'",
                              "q"),
              0);
}

TEST_F(SpawnDir, SystemToFileTruncatesAnOlderLongerOutput)
{
    std::string out = root_ + "/out.txt";
    // The temporary stream is closed at the end of this statement, so the old 27 bytes are in the
    // file before the child starts. Without truncation, all but the first two would still follow
    // hi.
    std::ofstream(out) << "a much longer older output\n";
    EXPECT_EQ(gen_system_to_file("/bin/sh -c 'printf hi; exit 3'", out.c_str()), 3);
    EXPECT_EQ(ScratchDir::read(out), "hi");
    // An output file that cannot be opened gives -1, although /bin/true itself would end with 0.
    EXPECT_EQ(gen_system_to_file("/bin/true", (root_ + "/no/such/dir/f").c_str()), -1);
}

TEST_F(SpawnDir, WaitAnyTimesOutLeavingTheCodeAlone)
{
    char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("30"), nullptr};
    int32_t id = 0;
    ASSERT_EQ(gen_spawn_argv("sleep", argv, &id, -1, -1, -1, 0), 1);
    // A recognisable value, to show that a wait that times out returns 0 and does not touch the
    // code.
    int32_t code = 1234;
    EXPECT_EQ(gen_wait_any_process(&code, false, 50, &id, 1), 0);
    EXPECT_EQ(code, 1234);
    kill(id, SIGKILL);
    EXPECT_EQ(gen_wait_any_process(&code, false, 20000, &id, 1), id);
    // An end by signal is reported the way shells do it, as 128 plus the signal number: 137 for
    // SIGKILL.
    EXPECT_EQ(code, 128 + SIGKILL);
    // Reaped: the identifier is not waited for again.
    EXPECT_EQ(gen_wait_any_process(&code, false, 0, &id, 1), -1);
}

TEST(CpuLimit, SpinningChildEndsBySigxcpu)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A second way out for the child: if the CPU limit has no effect, SIGALRM ends it after 30
        // seconds of real time. That is before the parent's bound of 40 and shows up below as the
        // wrong signal.
        alarm(30);
        gen_set_cpu_time_limit(1);
        // The volatile counter makes each round a visible effect. Without one the compiler may
        // assume that the loop ends, and the child could run on into the test code.
        volatile uint64_t n = 0;
        for (;;)
            n = n + 1;
    }
    int status = wait_bounded(pid, 40);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXCPU);
}

}  // namespace
