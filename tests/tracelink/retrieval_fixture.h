// The simulator's capture on the in-process link with a clock the test
// sets, records fed through the ring's writers, and the fields of the
// messages the link sent.
#ifndef OSTRIX_TESTS_TRACELINK_RETRIEVAL_FIXTURE_H
#define OSTRIX_TESTS_TRACELINK_RETRIEVAL_FIXTURE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "base/gensys.h"
#include "trace/capture/sim_chunks.h"
#include "trace/trace_clock.h"
#include "tracelink_fixture.h"

// Host time the test sets: the counter counts picoseconds.
struct TestClock {
    static inline int64_t now = 0;
    static inline int reads = 0;
    static int64_t Counter()
    {
        ++reads;
        return now;
    }
    static int64_t Frequency() { return 1000000000000LL; }
};

struct RetrievalFixture : LinkFixture {
    TraceSession *s = nullptr;
    SimTraceClockSource saved_source = sim_trace_clock_source;

    RetrievalFixture()
    {
        TestClock::now = 0;
        TestClock::reads = 0;
        sim_trace_clock_source.counter = TestClock::Counter;
        sim_trace_clock_source.frequency = TestClock::Frequency;
        EXPECT_EQ(SetupTraceCapture(kPid, kId), 1u);
        s = FindTraceableById(kId);
    }
    ~RetrievalFixture() override
    {
        SimTraceFreeHandOverList(true);
        sim_trace_clock_source = saved_source;
        sim_chunk_free_bytes = gen_disk_free_bytes;
        sim_chunks.disk_full_reported = 0;
        sim_trace.timestamps = 0;
        sim_trace.marker_counter = 0;
        UtdlConditionsActive = 0;
    }

    // Starts capture over the link: records of size records, "Timestamps"
    // as asked (the collector speaks version 8 or 7).
    void start(uint32_t records, bool timestamps = true)
    {
        setVersion(timestamps ? 8 : 7);
        theTraceSessionSyncer->items.setNum("Buffer Size", static_cast<uint64_t>(records) * 8, true);
        int32_t result = 0;
        TraceConfigItems changed;
        link->TraceStart(kId, false, result, changed);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(sim_trace.buffer_size, records);
    }
    // n executed ARM instructions from pc, 4 bytes apart.
    static void feed(uint32_t n, uint64_t pc = 0x8000)
    {
        for (uint32_t i = 0; i < n; ++i)
            SimTraceInstruction(pc + 4ull * i, 0xE1A00000u, nullptr, 4, 1, 0, 1);
    }

    // The sent lines of a message.
    std::vector<std::string> lines(const std::string &message) const
    {
        std::vector<std::string> out;
        for (const std::string &line : sendLog.lines)
            if (line.find(" " + message + ":") != std::string::npos)
                out.push_back(line);
        return out;
    }
    std::string last(const std::string &message) const
    {
        std::vector<std::string> all = lines(message);
        return all.empty() ? std::string() : all.back();
    }
    // A field of a logged message ("name:0x...").
    static uint64_t field(const std::string &line, const std::string &name)
    {
        const std::string key = " " + name + ":";
        const size_t at = line.find(key);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << name << " in " << line;
            return ~0ull;
        }
        return std::strtoull(line.c_str() + at + key.size(), nullptr, 0);
    }
};

#endif  // OSTRIX_TESTS_TRACELINK_RETRIEVAL_FIXTURE_H
