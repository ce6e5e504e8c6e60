// Live sessions of the debugger's run control, system calls and
// breakpoints: run_sessions.py (on top of the test debugger client) starts
// the built ostrix against itself, loads real ARM programs, drives them and
// checks every answer on the way. Each session is bounded by the client's
// own time-outs and by timeout(1) around the whole run.
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class RunSessionTest : public SessionDirTest, public ::testing::WithParamInterface<const char *> {
};

// The client prints every check that failed, with ostrix's output.
TEST_P(RunSessionTest, Passes)
{
    const SessionRun r =
        RunShell("cd '" + OSTRIX_SOURCE_DIR + "/tests/tcserv' && "
                 "timeout 180 python3 run_sessions.py --ostrix '" + OSTRIX_EXE +
                 "' --programs '" + OSTRIX_ARM_PROGRAMS + "' --cwd '" + dir_ +
                 "' --timeout 20 --session " + GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
}

// program: breakpoint at a function, its arguments read and changed,
//   memory read and written, steps on and off the breakpoint, the write
//   call served, the exit with the sum the debugger changed.
// syscalls: r0, r1 for a 64-bit result the debugger announced, the carry
//   flag for an error; the stop after a completion waits for the next
//   CheckStatus; a halt abandons the call and a late completion is
//   ignored; a step over the exit call ends the program.
// hwbreak: watchpoint ids, a second access kind added to a range, execute
//   over it refused, stops at the program's write and read with id and
//   access kind; hwbreak_off: none under debug flag 77.
// run_control: items, abort and halt of a running program, breakpoint ids
//   of other entity types, and the requests this target answers with 0.
// semihosting: newlib's every write served by the debugger; printf reports
//   all its characters written and the program exits with 3.
INSTANTIATE_TEST_SUITE_P(Sessions, RunSessionTest,
                         ::testing::Values("program", "syscalls", "hwbreak", "hwbreak_off",
                                           "run_control", "semihosting"));

// The script runner's "run" step: resume, serve every system call, check
// the stop and what the program wrote.
class RunSessionScript : public SessionDirTest {};

TEST_F(RunSessionScript, RunStepServesTheProgramToItsExit)
{
    const SessionRun r = RunClient("dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")" + OSTRIX_ARM_PROGRAMS +
                                                     R"(/dbg_run.elf", "args": "", "flags": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 7},
   "expect_output": {"1": "hello\n"}},
  {"quit": true, "expect_exit": 7}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

// A run that went wrong never leaves ostrix with status 0 when the
// debugger quits: not while the program stands stopped on an exception (a
// store into its own code, a stack overflow), nor when it went on from a
// reported memory access or alignment violation to return 0, which its exit
// shows as 1.
TEST_F(RunSessionScript, ARunThatWentWrongQuitsWithStatusOne)
{
    struct Case {
        const char *program, *args, *after_stop;
    };
    const Case cases[] = {
        {"guest_limits_arm", "code 1", ""},
        {"guest_limits_thumb", "spcode", ""},
        {"stack_frames_thumb2", "small", ""},
        {"guest_limits_thumb2", "code 1",
         R"({"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 1}},)"},
        {"guest_limits_arm", "unaligned ldrd",
         R"({"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 1}},)"},
        {"guest_limits_thumb2", "unaligned ldrex",
         R"({"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 1}},)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        const SessionRun r = RunClient("dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")" + OSTRIX_ARM_PROGRAMS + "/" + c.program +
                                                         R"(.elf", "args": ")" + c.args +
                                                         R"(", "flags": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 3}},
  )" + c.after_stop + R"(
  {"quit": true, "expect_exit": 1}
])",
                                       "-semihost -cpu=cortexa8");
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

} // namespace
