// Live sessions of the PC-sample profile and block coverage:
// profile_sessions.py (on top of the test debugger client) starts the built
// ostrix against itself, runs a real ARM program to its exit and reads the
// files the run leaves. Each session is bounded by the client's own
// time-outs and by timeout(1) around the whole run.
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class ProfileSessionTest : public SessionDirTest,
                           public ::testing::WithParamInterface<const char *> {};

// The client prints every check that failed, with ostrix's output.
TEST_P(ProfileSessionTest, Passes)
{
    const SessionRun r =
        RunShell("cd '" + OSTRIX_SOURCE_DIR + "/tests/tcserv' && "
                 "timeout 180 python3 profile_sessions.py --ostrix '" + OSTRIX_EXE +
                 "' --programs '" + OSTRIX_ARM_PROGRAMS + "' --cwd '" + dir_ +
                 "' --timeout 20 --session " + GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
}

// profile: a load with profiling on and its own run directory, run to the
//   exit: <program>.dbp in that directory, version 2, one region per code
//   section, 32-bit counts summing to the header's time at 20 MHz;
//   profile16: the same with -dbp16 and 16-bit counts;
//   profile_deep: the same into a run directory two levels below what
//   exists, which ostrix makes;
//   profile_new_dir: hello, which returns 0, into a run directory three
//   levels below what exists: the profile is there, and the program's
//   status and ostrix's after Quit are 0, standard error empty;
//   profile_lost: a run directory that cannot be made: the debugger is told
//   that the profile could not be written, and so is standard error.
// coverage: -cov .text -covpath D, the run, then the cov command: bmon_0.out,
//   the .vfy and .nam files and the profile moved into D, a report above 0%;
//   coverage_new_dir: the same with a D that does not exist yet, which
//   ostrix makes;
//   coverage_lost: a D below a plain file: the profile's move and the cov
//   command are told lost, to the debugger and on standard error; the
//   exit keeps hello's 0, and ostrix exits with 1 when the debugger quits.
INSTANTIATE_TEST_SUITE_P(Sessions, ProfileSessionTest,
                         ::testing::Values("profile", "profile16", "profile_deep",
                                           "profile_new_dir", "profile_lost", "coverage",
                                           "coverage_new_dir", "coverage_lost"));

} // namespace
