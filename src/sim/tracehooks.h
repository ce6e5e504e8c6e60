// The simulated trace as the simulator libraries reach it. The trace
// generator sits above them; it fills sim_trace_ops when it exists. Until
// then the slots do nothing.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

// The core and the memory layer instrument accesses while both switches are
// on. The trace generator keeps `running` on while a capture runs or the
// "trace" command's log is open, and `enabled` on once it is installed; its
// own trace-enable switch acts inside its entry points, so that writes are
// still logged while it is off.
struct SimTraceCapture {
    bool running;
    bool enabled;
};
extern SimTraceCapture SimTraceCaptureState;
// On while a capture itself runs on a trace session (the log alone leaves
// it off).
extern bool SimTraceSessionCapture;

inline bool SimTraceCapturing(void)
{
    return SimTraceCaptureState.running && SimTraceCaptureState.enabled;
}

inline bool SimTraceCaptureRunning(void)
{
    return SimTraceCapturing() && SimTraceSessionCapture;
}

struct SimTraceOps {
    void (*TraceMemoryRead)(uint64_t address, const MemAccessUnit *unit);
    void (*TraceMemoryWrite)(uint64_t address, const MemAccessUnit *unit);
    void (*SimTraceEmitEvent)(int32_t code);
    void (*CloseTraceLog)(void);
    void (*SimTraceShutdown)(void);
};
extern SimTraceOps sim_trace_ops;

// Trace and dtrace-validation settings from the command line, read by the
// trace generator.
struct SimTraceOptionSettings {
    uint64_t timestamp_base;            // 0x3fffffffffffffff with "-force_large_timestamps"
    bool large_timestamp_diffs;         // "-force_large_timestamp_diffs"
    bool guessed_tids;                  // "-trace_has_guessed_tids"
    bool suppress_tids;                 // "-trace_suppress_tids"
    bool dtv_fuzz;                      // "-dtv_fuzz"
    bool dtv_interrupts;                // "-dtv_interrupts"
    int32_t dtv_fuzz_max;               // "-dtv_fuzz_max=", -1 by default
    uint32_t dtv_seed;                  // "-dtv_seed="
    bool dtv_seed_given;
    bool dtv_stepping;                  // "-dtv_stepping"
    bool dtrace_validate;               // "-dtrace_validate"
};
extern SimTraceOptionSettings SimTraceOptions;
