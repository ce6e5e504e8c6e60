// A debugger session with run-time stack validation over two programs: the
// first reports a validator error and exits with 1, the clean one loaded
// after it exits with 0, its own status, and ostrix exits with 1 when the
// debugger quits, for the error of the first (tests/tcserv/status_sessions.py,
// session reload_validator).
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

#if defined(OSTRIX_STACKUSE_PROGRAMS) && defined(OSTRIX_MAKE_SYMFILES)

namespace {

class ValidatorSessionTest : public SessionDirTest {};

TEST_F(ValidatorSessionTest, AnEarlierProgramsErrorFailsOstrixNotTheCleanProgram)
{
    const SessionRun r = RunSessions("status_sessions.py", "reload_validator",
                                     {{"--symfiles", OSTRIX_MAKE_SYMFILES},
                                      {"--su-programs", OSTRIX_STACKUSE_PROGRAMS}});
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace

#endif
