// ostrix as a plug-in of the test broker (srbroker.py): negotiation and
// announcement, routed and direct debugger connections, refusals, dropped
// connections, the broker's shutdown order, the start-up failures, a router
// link the simulator ends for a bound of its own (said, and the run fails).
// Each scenario checks many answers and prints what failed; every run is
// bounded by the broker's time-outs and by timeout(1) around it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tcserv/shell_run.h"

namespace {

class BrokerScenario : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/ostrix_broker_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { RunShell("rm -rf '" + dir_ + "'"); }

    std::string dir_;
};

TEST(BrokerSelfTest, EncodingsOfTheTestBroker)
{
    const SessionRun r = RunShell("timeout 60 python3 '" + OSTRIX_SOURCE_DIR +
                                  "/tests/servicerouter/srbroker.py' --selftest");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_P(BrokerScenario, Runs)
{
    const SessionRun r = RunShell(
        "timeout 120 python3 '" + OSTRIX_SOURCE_DIR +
        "/tests/servicerouter/srbroker.py' --ostrix '" + OSTRIX_EXE + "' --programs '" + OSTRIX_ARM_PROGRAMS +
        "' --cwd '" + dir_ + "' --timeout 20 --scenario " + GetParam());
    EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Broker, BrokerScenario,
                         ::testing::Values("negotiation", "start_cookie", "debug_option", "routed",
                                           "dropped", "refusals", "closed_port",
                                           "closed_in_negotiation", "closed_before_plugin_id",
                                           "standalone", "values_and_logging",
                                           "burst_while_a_call_waits", "oversized_packet",
                                           "direct_debugger_oversized_packet"));

}  // namespace
