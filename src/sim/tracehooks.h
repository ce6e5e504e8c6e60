// The simulated trace as the simulator libraries reach it. The trace
// generator sits above them; it fills sim_trace_ops when it exists. Until
// then the slots do nothing.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

// Simulated trace is captured while both switches are on.
struct SimTraceCapture {
    bool running;
    bool enabled;
};
extern SimTraceCapture SimTraceCaptureState;

inline bool SimTraceCapturing(void)
{
    return SimTraceCaptureState.running && SimTraceCaptureState.enabled;
}

struct SimTraceOps {
    void (*TraceMemoryRead)(uint64_t address, const MemAccessUnit *unit);
    void (*TraceMemoryWrite)(uint64_t address, const MemAccessUnit *unit);
    void (*SimTraceEmitEvent)(int32_t code);
    void (*CloseTraceLog)(void);
    void (*SimTraceShutdown)(void);
};
extern SimTraceOps sim_trace_ops;
