// The trace collector's interface end to end: the test collector
// (collector.py, written from the protocol) negotiates with the host
// program (host/ts_host.cpp, the recording double on a real TCP
// connection), sends every request and checks the replies, the host's log
// lines and the eleven messages the host sends back.
#include <gtest/gtest.h>

#include <string>

#include "../tcserv/shell_run.h"

namespace {

TEST(TraceCollectorSession, EveryRequestAndMessageOverTcp)
{
    SessionRun r = RunShell("ASAN_OPTIONS=detect_leaks=1 timeout 120 python3 '" + OSTRIX_SOURCE_DIR +
                            "/tests/traceserv/collector.py' --host '" + TS_HOST_EXE + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("collector session passed"), std::string::npos) << r.output;
}

}  // namespace
