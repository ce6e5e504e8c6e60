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

// Completions: r0, r1 for a 64-bit result the debugger announced, the
// carry flag for an error; the stop after a completion waits for the next
// CheckStatus; a halt abandons the call and a late completion is ignored;
// a step over the exit call ends the program.
TEST_F(RunSessionTest, SystemCallCompletionsAndHalt)
{
    const SessionRun r = Session("syscalls");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Watchpoint ids, a second access kind added to a range, execute over it
// refused, stops at the program's write and read with id and access kind.
TEST_F(RunSessionTest, HardwareBreakpoints)
{
    const SessionRun r = Session("hwbreak");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(RunSessionTest, HardwareBreakpointsTurnedOffByDebugFlag77)
{
    const SessionRun r = Session("hwbreak_off");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Items, abort and halt of a running program, and the requests this
// target answers with 0.
TEST_F(RunSessionTest, RunControlOfAnEndlessProgram)
{
    const SessionRun r = Session("run_control");
    EXPECT_EQ(r.status, 0) << r.output;
}

// newlib over semihosting, every write served by the debugger: printf
// reports all its characters written and the program exits with 3.
TEST_F(RunSessionTest, NewlibSemihostingWritesServedByTheDebugger)
{
    const SessionRun r = Session("semihosting");
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
