// Time stamps of instruction records with "Timestamps" on, on a host clock
// the test sets: the spreading between real stamps, time that never goes
// back, resynchronisation at events, trigger evaluation reading the clock
// every time, the wall-clock record and the time-synchronisation markers.
#include <ctime>

#include "retrieval_fixture.h"

namespace {

struct Clock : RetrievalFixture {
    // The instruction times of the ring, oldest first.
    static std::vector<uint64_t> times()
    {
        std::vector<uint64_t> out;
        for (int32_t i = 0; i < sim_trace.write_index; ++i)
            if (sim_trace.ring[i].type == SIM_TRACE_INSTRUCTION)
                out.push_back(sim_trace.ring[i].inst.time);
        return out;
    }
};

TEST_F(Clock, RealStampsAreSpreadEvenlyOverTheRecordsBetween)
{
    start(4096);
    TestClock::now = 5000;
    feed(1);
    // 1025 instructions later, 1025 ps later.
    feed(1024);
    TestClock::now = 5000 + 1025;
    feed(1);
    std::vector<uint64_t> t = times();
    ASSERT_EQ(t.size(), 1026u);
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(t[i], 5000 + i) << i;
    // The records after the new anchor wait for the next stamp.
    feed(3);
    EXPECT_EQ(times().back(), 0u);
}

TEST_F(Clock, AClockReadingEarlierNeverMakesTimeGoBack)
{
    start(4096);
    TestClock::now = 1000000;
    feed(1025);
    TestClock::now = 10;  // the host counter reads earlier
    feed(1);
    TestClock::now = 1000000 + 5;
    feed(1025);
    SimTraceResyncClock();
    std::vector<uint64_t> t = times();
    ASSERT_EQ(t.size(), 2051u);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_GT(t[i], t[i - 1]) << "record " << i;
}

TEST_F(Clock, AnEventResynchronisesAtOnce)
{
    start(4096);
    TestClock::now = 100;
    feed(1);
    feed(99);
    TestClock::now = 100 + 1000;
    const int reads = TestClock::reads;
    SimTraceEmitEvent(5);
    EXPECT_EQ(TestClock::reads, reads + 1);
    std::vector<uint64_t> t = times();
    ASSERT_EQ(t.size(), 100u);
    // The 99 records since the anchor share the 1000 ps: 10 ps each.
    EXPECT_EQ(t[1], 110u);
    EXPECT_EQ(t[99], 1090u);
    // The next instruction takes a real stamp.
    TestClock::now = 5000;
    feed(1);
    EXPECT_EQ(TestClock::reads, reads + 2);
    EXPECT_EQ(times().back(), 5000u);
}

TEST_F(Clock, WithTriggerConditionsEveryInstructionReadsTheClock)
{
    start(4096);
    UtdlConditionsActive = 1;
    for (int i = 0; i < 50; ++i) {
        TestClock::now = 1000 + 7 * i;
        feed(1, 0x8000 + 4 * i);
    }
    SimTraceCompleteInstruction();
    std::vector<uint64_t> t = times();
    ASSERT_EQ(t.size(), 50u);
    for (size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(t[i], 1000 + 7 * i) << "no record is rewritten";
}

TEST_F(Clock, TheWallClockRecordNeedsRecordsAndRoom)
{
    start(100);
    TestClock::now = 777;
    EXPECT_FALSE(SimTraceAppendWallClockRecord(false)) << "no records held";
    feed(10);
    ASSERT_TRUE(SimTraceAppendWallClockRecord(false));
    const SimTracePacket &r = sim_trace.ring[10];
    EXPECT_EQ(r.type, SIM_TRACE_WALL_CLOCK);
    EXPECT_EQ(r.words.word0, 777u);
    const int64_t seconds = static_cast<int64_t>(r.words.word1 & 0xFFFFFFFFFFull);
    EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(std::time(nullptr))), 2);
    EXPECT_LT(r.words.word1 >> 40, 1000000u) << "microseconds within the second";
    EXPECT_EQ(sim_trace.write_index, 11);
    EXPECT_EQ(sim_trace.valid_count, 11u);

    // The last slot stays free outside a spill, which saves the segment
    // and resets the index right after.
    feed(88);
    ASSERT_EQ(sim_trace.write_index, 99);
    EXPECT_FALSE(SimTraceAppendWallClockRecord(false));
    EXPECT_TRUE(SimTraceAppendWallClockRecord(true));
}

TEST_F(Clock, NoWallClockRecordInAFullSegment)
{
    start(2000000);
    sim_trace.write_index = static_cast<int32_t>(kSimTraceSegmentRecords);
    sim_trace.valid_count = kSimTraceSegmentRecords;
    EXPECT_FALSE(SimTraceAppendWallClockRecord(true));
    sim_trace.write_index = 0;
    sim_trace.valid_count = 0;
}

TEST_F(Clock, MarkersFollowEvery1024thInstructionWithoutIncrementalRetrieve)
{
    struct Case {
        bool timestamps;
        bool incremental;
        int markers;
    } cases[] = {{true, false, 3}, {true, true, 0}, {false, false, 0}};
    for (const Case &c : cases) {
        sim_trace.marker_counter = 0;
        link->TraceSetIncrementalRetrieve(kId, c.incremental);
        start(8192, c.timestamps);
        feed(2049);
        std::vector<int32_t> at;
        for (int32_t i = 0; i < sim_trace.write_index; ++i)
            if (sim_trace.ring[i].type == SIM_TRACE_EVENT && sim_trace.ring[i].event.code == 72)
                at.push_back(i);
        ASSERT_EQ(static_cast<int>(at.size()), c.markers) << c.timestamps << c.incremental;
        if (c.markers) {
            // After the first instruction record, then every 1024th.
            EXPECT_EQ(at[0], 1);
            EXPECT_EQ(at[1], 1 + 1024 + 1);
            EXPECT_EQ(at[2], 1 + 2048 + 2);
        }
        SimTraceStop();
    }
}

}  // namespace
