// Ready-made launches, each against a stand-in program in a private
// directory that records the arguments it was given.
#include <gtest/gtest.h>

#include <sys/stat.h>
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
#include "utility/children/ut_launch.h"
#include "utility/ut_spawn.h"
#include "utility/children/ut_system.h"

namespace {

// Saves PATH and puts it back around each test, because setenv changes the whole process and one
// test narrows PATH to root_.
class LaunchTest : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        const char *path = getenv("PATH");
        // Copied into a string, since a later setenv may invalidate the pointer that getenv
        // returned.
        old_path_ = path ? path : "";
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        ScratchDir::TearDown();
    }
    // A program that writes each argument on a line of its own to record
    // and then renames it to done, so that the file appears complete.
    std::string recorder(const std::string &name)
    {
        std::string p = root_ + "/" + name;
        // The temporary stream closes the file at the end of this statement, before anything can
        // run it. /bin/mv is named in full because a test may leave only root_ on PATH. root_ goes
        // into the script unquoted, so it must hold no blanks or shell characters.
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                         << root_ << "/record.tmp\n/bin/mv " << root_ << "/record.tmp " << root_
                         << "/done\n";
        chmod(p.c_str(), 0755);
        return p;
    }
    // The recorded arguments, waiting up to 20 seconds for them.
    std::string recorded()
    {
        std::string done = root_ + "/done";
        for (int i = 0; i < 2000 && !std::filesystem::exists(done); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ScratchDir::read(done);
    }
    std::string old_path_;
};

TEST_F(LaunchTest, FrontEndGetsTheDefaultOptionsAndTheProcessId)
{
    // The blank in the name shows that the program path is not split into words.
    std::string ide = recorder("front end");
    ASSERT_TRUE(ut_launch_ide(1234, ide.c_str(), nullptr));
    // A null options argument selects the defaults; the process id follows them as the last
    // argument.
    EXPECT_EQ(recorded(), "-sr_private\n-nosplash\n-P\n1234\n");
}

TEST_F(LaunchTest, FrontEndOptionsReplaceTheDefault)
{
    std::string ide = recorder("ide");
    ASSERT_TRUE(ut_launch_ide(7, ide.c_str(), "-x"));
    // The given text replaces the whole default, -P included, yet the id still comes last.
    EXPECT_EQ(recorded(), "-x\n7\n");
    EXPECT_FALSE(ut_launch_ide(7, (root_ + "/missing").c_str(), nullptr));
}

TEST_F(LaunchTest, ShellCommandQuotesThePathAndScriptsKeepTheirText)
{
    EXPECT_EQ(take(ut_cmd_exe_command("/tmp/run me.sh")), "/bin/sh '/tmp/run me.sh'");
    EXPECT_EQ(take(ut_cmd_exe_command("/tmp/\"q\".sh")), "/bin/sh /tmp/\"q\".sh");

    char *line = nullptr;
    // As an argument to %s, 50%% prints unchanged. Had the script text itself been used as a
    // format on its way to the file, only 50% would come out.
    const char *script = "printf '%s' 50%%\n";
    char *name = ut_write_cmd_script(script, &line);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(ScratchDir::read(name), script);
    char *out = nullptr;
    // Starts at -1 so that the 0 checked below must have been stored by the call.
    int32_t status = -1;
    EXPECT_TRUE(ut_run_command(line, &out, nullptr, nullptr, nullptr, &status));
    EXPECT_EQ(take(out), "50%%");
    EXPECT_EQ(status, 0);
    // The caller removes the script file and frees both returned texts.
    unlink(name);
    gen_free_hook(name);
    gen_free_hook(line);
}

TEST_F(LaunchTest, BrowserAndOpenerAreXdgOpenOnPath)
{
    // Only root_ is searched from here on, and it holds no xdg-open until recorder() writes one.
    setenv("PATH", root_.c_str(), 1);
    const char *error = nullptr;
    EXPECT_EQ(ut_default_browser_command(&error), nullptr);
    EXPECT_STREQ(error, "Error: Could not read Windows registry to find the default HTML browser.");
    EXPECT_FALSE(ut_shell_open("x"));

    std::string opener = recorder("xdg-open");
    // Cleared so that the null check below shows that successful lookups leave it alone.
    error = nullptr;
    EXPECT_EQ(take(ut_browser_command_for("http://h/p", &error)), opener + " http://h/p");
    // An empty target yields the bare program, with no trailing blank.
    EXPECT_EQ(take(ut_browser_command_for("", &error)), opener);
    EXPECT_EQ(error, nullptr);
    // The target is one argument, whatever it holds.
    ASSERT_TRUE(ut_shell_open("a b; --c"));
    EXPECT_EQ(recorded(), "a b; --c\n");
    // Without this, recorded() would find the old file at once and return the first launch's
    // argument.
    std::filesystem::remove(root_ + "/done");
    ASSERT_TRUE(ut_open_in_browser("http://h/?q=\"x y\"", &error));
    EXPECT_EQ(recorded(), "http://h/?q=\"x y\"\n");
}

TEST_F(LaunchTest, LoggedCommandRunsInADirectoryWhoseNameHoldsASemicolon)
{
    // Pasted unquoted into a shell command, this name would end the command at the semicolon. The
    // pwd line in the log shows that the whole name was entered.
    std::string dir = root_ + "/d; touch pwned";
    std::filesystem::create_directories(dir);
    std::string log = root_ + "/log";
    int32_t id = 0;
    ASSERT_TRUE(ut_run_shell_to_file("/bin/sh -c 'pwd; echo err >&2'", &id, nullptr, true, true,
                                     log.c_str(), false, dir.c_str()));
    int32_t code = -1;
    // The log is read only after the process has ended, so both its output line and its error line
    // are there.
    EXPECT_EQ(gen_wait_any_process(&code, false, 20000, &id, 1), id);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ScratchDir::read(log), dir + "\nerr\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
    // An empty command and a null log stream are both refused.
    EXPECT_FALSE(ut_run_shell_logged("", &id, nullptr, true, true, stdout, false, nullptr));
    EXPECT_FALSE(ut_run_shell_logged("x", &id, nullptr, true, true, nullptr, false, nullptr));
}

}  // namespace
