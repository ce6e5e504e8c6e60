// Stand-ins for the simulated trace generator until it exists: nothing is
// traced, nothing needs closing.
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
