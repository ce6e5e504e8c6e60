// Live sessions in which local peers, or the program, make the simulator say
// more to the debugger than it reads: message_flood_sessions.py (on top of
// the test debugger client) starts the built ostrix against itself, floods
// it while the debugger asks nothing, and checks the simulator's memory, the
// debugger's next answers and the warnings and counts that reached it. Each
// wait is bounded by the client's time-out, the whole run by timeout(1).
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class MessageFloodSessionTest : public SessionDirTest,
                                public ::testing::WithParamInterface<const char *> {};

// The client prints every check that failed, with ostrix's output.
TEST_P(MessageFloodSessionTest, Passes)
{
    const SessionRun r =
        RunShell("cd '" + OSTRIX_SOURCE_DIR + "/tests/tcserv' && "
                 "timeout 240 python3 message_flood_sessions.py --ostrix '" + OSTRIX_EXE +
                 "' --programs '" + OSTRIX_ARM_PROGRAMS + "' --cwd '" + dir_ +
                 "' --timeout 60 --session " + GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
}

// flood_beside_a_silent_debugger: 16 KV peers send 8 connections' worth
//   of 8192 version blocks without JSON each, every one a warning for a
//   debugger that reads nothing but for a connection's repeats held back;
//   the simulator's peak resident size grows by less than 24 MB, the
//   debugger's next read is answered, the warning reached it, and the
//   session ends with status 0.
// program_messages_beside_a_silent_debugger: bare_lynx_flood makes
//   200000 calls that each draw a line for the user while the debugger
//   reads nothing; past 1 MiB unread they are dropped, and once the
//   program is done (a KV peer reads its flag) the debugger gets the lines
//   sent and one line with the count of the others, adding up to the
//   calls.
INSTANTIATE_TEST_SUITE_P(Sessions, MessageFloodSessionTest,
                         ::testing::Values("flood_beside_a_silent_debugger",
                                           "program_messages_beside_a_silent_debugger"));

} // namespace
