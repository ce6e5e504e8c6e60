// Live sessions of the debugger's run control, system calls and
// breakpoints: run_sessions.py (on top of the test debugger client) starts
// the built ostrix against itself, loads real ARM programs, drives them and
// checks every answer on the way. Each session is bounded by the client's
// own time-outs and by timeout(1) around the whole run.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tcserv/shell_run.h"

namespace {

class RunSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/ostrix_runsession_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { RunShell("rm -rf '" + dir_ + "'"); }

    // The client prints every check that failed, with ostrix's output.
    SessionRun Session(const std::string &name)
    {
        // ostrix ends without releasing its state, so a leak report says
        // nothing.
        return RunShell("cd '" OSTRIX_SOURCE_DIR "/tests/tcserv' && ASAN_OPTIONS=detect_leaks=0 "
                        "timeout 180 python3 run_sessions.py --ostrix '" OSTRIX_EXE
                        "' --programs '" OSTRIX_ARM_PROGRAMS "' --cwd '" + dir_ +
                        "' --timeout 20 --session " + name);
    }

    std::string dir_;
};

// Breakpoint at a function, its arguments read and changed, memory read
// and written, steps on and off the breakpoint, the write call served, and
// the exit with the sum the debugger changed.
TEST_F(RunSessionTest, ProgramToItsExit)
{
    const SessionRun r = Session("program");
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
