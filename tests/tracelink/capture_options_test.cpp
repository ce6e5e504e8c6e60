// Command-line options that add configuration items to the simulator's
// trace session (the simulator's headers stay apart from the debug-server
// interface's, which name the process states alike).
#include <gtest/gtest.h>

#include <string>

#include "sim/tracehooks.h"
#include "trace/capture/sim_capture.h"

TEST(CaptureOptions, SuppressTidsAddsItsItemAfterTargetBytes)
{
    SimTraceOptions.suppress_tids = true;
    ASSERT_EQ(SetupTraceCapture(1, 7), 1u);
    SimTraceOptions.suppress_tids = false;
    TraceConfigItems &items = theTraceSessionSyncer->items;
    ASSERT_GE(items.num, 8);
    EXPECT_STREQ(items.items[6].name, "Target Bytes per 1000 Packets");
    EXPECT_STREQ(items.items[7].name, "Suppress TIDs");
    EXPECT_TRUE(items.getBool("Suppress TIDs"));
    EXPECT_TRUE(items.items[7].hidden && items.items[7].temporary);
    DeleteAllTraceSessions();
    sim_capture = SimCaptureState();
}
