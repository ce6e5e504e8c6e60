// Trigger texts set by the collector on the simulator's trace session, with
// C symbols asked of the test debugger, the zr words asked after each
// program load, and captures read back through shared memory: trigger and
// trace-range records, context records of zr kernels, with and without
// task identifiers, and kernel images under an "ivex" name with and without
// a task-context description (trigger_road.py checks every answer and
// prints what failed). Bounded by the script's time-outs and by timeout(1)
// around it.
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class TriggerRoad : public SessionDirTest {};

TEST_F(TriggerRoad, CollectorTextsCapturesAndTaskContexts)
{
    for (const char *variant : {"road", "tids", "kernel"}) {
        SCOPED_TRACE(variant);
        RunShell("mkdir -p '" + dir_ + "/" + variant + "'");
        const SessionRun r = RunShell(
            "timeout 180 python3 '" + OSTRIX_SOURCE_DIR +
            "/tests/tracelink/trigger_road.py' --ostrix '" + OSTRIX_EXE + "' --programs '" +
            OSTRIX_ARM_PROGRAMS + "' --cwd '" + dir_ + "/" + variant + "' --timeout 20 --variant " +
            variant);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
