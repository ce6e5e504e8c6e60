// The simulated trace's entries where it is not installed (the unit tests of
// the libraries below trace): nothing is traced, nothing needs closing. The
// ostrix executable's start-up fills every entry.
#include "sim/tracehooks.h"

namespace {

void NoTraceRead(uint64_t, const MemAccessUnit *) {}
void NoTraceWrite(uint64_t, const MemAccessUnit *) {}
void NoEmitEvent(int32_t) {}
void NoCloseTraceLog(void) {}
void NoTraceShutdown(void) {}

} // namespace

SimTraceOps sim_trace_ops = {
    NoTraceRead, NoTraceWrite, NoEmitEvent, NoCloseTraceLog, NoTraceShutdown,
};
