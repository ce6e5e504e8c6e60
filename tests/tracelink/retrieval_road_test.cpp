// The trace of a whole run collected over the trace road: announced after
// a ready with now, read out of the collector's shared-memory segment and
// released (retrieval_road.py checks every answer and record and prints
// what failed). Bounded by the script's time-outs and by timeout(1).
#include <gtest/gtest.h>

#include <string>

#include "tcserv/shell_run.h"

namespace {

class RetrievalRoad : public SessionDirTest {};

TEST_F(RetrievalRoad, CollectorReadsTheWholeRunOutOfItsSegment)
{
    const SessionRun r = RunShell(
        "timeout 180 python3 '" + OSTRIX_SOURCE_DIR +
        "/tests/tracelink/retrieval_road.py' --ostrix '" + OSTRIX_EXE + "' --programs '" + OSTRIX_ARM_PROGRAMS +
        "' --cwd '" + dir_ + "' --timeout 20");
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
