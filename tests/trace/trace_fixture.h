// Puts the trace generator back into its start-up state around each test:
// no capture, no log, a fresh ring of the chosen size, default switches,
// no hooks.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sim/tracehooks.h"
#include "trace/simtrace.h"
#include "trace/trace_entry.h"

class TraceStateTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override
    {
        CloseTraceLog();
        Reset();
    }

public:
    static void Reset()
    {
        SimTraceShutdown();
        sim_trace = SimTraceRingState{};
        sim_trace_hooks = SimTraceHooks{};
        UtdlConditionsActive = 0;
        SimTraceTimeTag = 0;
        SimTraceOptions.suppress_tids = false;
        SimTraceCaptureState = {false, false};
        SimTraceSessionCapture = false;
    }

    // A capture on a ring of buffer_size records.
    static void StartCapture(uint32_t buffer_size = 64)
    {
        sim_trace.buffer_size = buffer_size;
        sim_trace.time_tag = &SimTraceTimeTag;
        SimTraceInitBuffer();
        SimTraceEnable();
        SimTraceSetSessionActive(1);
    }

    // The records written so far (before any wrap), in order.
    static std::vector<SimTracePacket> Records()
    {
        return std::vector<SimTracePacket>(sim_trace.ring, sim_trace.ring + sim_trace.write_index);
    }

    static void Instruction(uint64_t pc, int32_t size = 4, const uint8_t *more = nullptr)
    {
        SimTraceInstruction(pc, 0xE1A00000u, more, size, 1, 0, 1);
    }
};
