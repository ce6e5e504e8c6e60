// Live sessions over what an exit status counts: status_sessions.py (on
// top of the test debugger client) starts the built ostrix against itself,
// runs real ARM programs to their end and on, or one whose run goes wrong
// and then a clean one, and checks the statuses the debugger sees and the
// one ostrix exits with. Each session is bounded by the client's own
// time-outs and by timeout(1) around the whole run.
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class StatusSessionTest : public SessionDirTest,
                          public ::testing::WithParamInterface<const char *> {};

// The client prints every check that failed, with ostrix's output.
TEST_P(StatusSessionTest, Passes)
{
    const std::string session = GetParam();
    if (session == "reload_coverage" && OSTRIX_KIT_COMMAND.empty())
        GTEST_SKIP() << "no st_mkdla in this build";
    const SessionRun r =
        RunSessions("status_sessions.py", session, {{"--kit", OSTRIX_KIT_COMMAND}});
    EXPECT_EQ(r.status, 0) << r.output;
}

// after_exit_0, after_exit_3: hello (status 0) and print_args with three
//   arguments (status 3) run to their exit; resumes (at the PC, at the
//   entry, through an item), steps (at the PC, through an item), a halt and
//   a resume after it each leave the program exited with its own status, the
//   PC where it was, and report nothing running; a new load runs the
//   program again to its status, which ostrix exits with.
// after_terminate: the same after the debugger terminated the program
//   (StatTerminated throughout), then a new load runs to 0.
// reload_profile, reload_fault, reload_stopped, reload_coverage: a
//   program whose profile is lost, one resumed after a reported unaligned
//   LDRD, the same replaced while it stands stopped there, one whose
//   coverage check at the exit fails; then a clean program exits with 0,
//   and ostrix, when the debugger quits, with 1.
// (The same after a stack-usage validator's error: stackuse's
// ValidatorSessionTest.)
INSTANTIATE_TEST_SUITE_P(Sessions, StatusSessionTest,
                         ::testing::Values("after_exit_0", "after_exit_3", "after_terminate",
                                           "reload_profile", "reload_fault", "reload_stopped",
                                           "reload_coverage"));

} // namespace
