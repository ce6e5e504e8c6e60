// Dtrace validation through the test debugger: dtrace_sessions.py loads the
// instrumented fixtures into the built ostrix, starts and stops validation
// with DirectCommands and reads the records the simulator wrote into the
// program's trace buffer. Each session is bounded by the client's own
// time-outs and by timeout(1) around the whole run.
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class DtraceSessionTest : public SessionDirTest,
                          public ::testing::WithParamInterface<const char *> {};

TEST_P(DtraceSessionTest, Passes)
{
    const SessionRun r =
        RunShell("cd '" + OSTRIX_SOURCE_DIR + "/tests/tcserv' && "
                 "timeout 300 python3 dtrace_sessions.py --ostrix '" + OSTRIX_EXE +
                 "' --programs '" + OSTRIX_ARM_PROGRAMS + "' --cwd '" + dir_ +
                 "' --timeout 60 --session " + GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
}

// records: offsets in .traceconfigspace, the first snapshot, the write
//   call's records, the stop's last records, the program's result.
// seed_warning: each start without -dtv_seed= reports its seed.
// interrupts: enter/exit pairs, the handler's own records with SP lowered
//   by 256, the result kept, the same seed injecting at the same places.
// no_handler: -dtv_interrupts without the handler ends the process.
// writes: a 300-byte debugger write leaves the memory it replaced.
// stepping: the fixed stop distance of -dtv_stepping.
// fuzz: wild r5 and r6, tiny and odd-sized buffers end in the program's
//   exit or a reported panic, never past the buffer.
INSTANTIATE_TEST_SUITE_P(Sessions, DtraceSessionTest,
                         ::testing::Values("records", "seed_warning", "interrupts", "no_handler",
                                           "writes", "stepping", "fuzz"));

// Without a debugger the "-C" command runs before the program is loaded,
// which has no .tracebuf section yet: the command refuses, and the run
// does not start without the validation it asked for.
TEST_F(DtraceSessionTest, StartBeforeTheLoadIsRefused)
{
    const SessionRun r = RunShell("cd '" + dir_ + "' && timeout 60 '" +
                                  OSTRIX_EXE + "' -cpu=arm7tm -C dtrace_verify_start '" +
                                  OSTRIX_ARM_PROGRAMS + "/dtv_prog.elf' 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("dtrace_verify_start: no .tracebuf section in the loaded program\n"
                            "ostrix: error: -C dtrace_verify_start: refused, as the line before "
                            "says; the run does not start without it\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("dtrace fixture"), std::string::npos) << r.output;
}

} // namespace
