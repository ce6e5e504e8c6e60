// The collector's whole road through ostrix: the test debugger asks for the
// trace service, ostrix finds the test broker through the zone file, the
// broker hands it the scripted collector, which registers the target and
// walks configuration, run control, target reads and the session's end
// ("road"), or reads where nothing is mapped, reads a running target and
// the register history of a short run ("bare"), or finds retrieval of more
// trace not offered with its switch off in the environment
// ("retrieve_off"). trace_road.py checks every answer and prints what
// failed; bounded by its time-outs and by timeout(1).
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class TraceRoad : public SessionDirTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(TraceRoad, Walk)
{
    const SessionRun r = RunShell("timeout 180 python3 '" + OSTRIX_SOURCE_DIR +
                                  "/tests/tracelink/trace_road.py' --ostrix '" + OSTRIX_EXE +
                                  "' --programs '" + OSTRIX_ARM_PROGRAMS + "' --cwd '" +
                                  dir_ + "' --timeout 20 --scenario " + GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Collector, TraceRoad, ::testing::Values("road", "bare", "retrieve_off"));

}  // namespace
