// The buffer checker of a session that leaves readiness to the link (the
// simulator's own sessions never get one), on event-loop timers driven by a
// tick the test sets: checking again until the buffer has wrapped, one
// announcement, wrap_pending and empty batches, collections asked for now,
// and a paused capture.
#include "traceserv/link/ts_retrieve.h"
#include "tracelink_fixture.h"

namespace {

// Stored in trace_target_id and passed to every link call below, so that the link finds this
// session.
constexpr int32_t kCheckerId = 11;

// The hooks capture nothing, so their answers (num, wrapped, result) and their call counts live in
// this one global. The fixture resets it before each test; otherwise counts would carry over.
struct Info {
    uint64_t num = 0;
    bool wrapped = false;
    int32_t result = 1;
    int calls = 0;
    int starts = 0, stops = 0;
} info;

uint32_t tick = 0;
uint32_t Tick()
{
    return tick;
}

// Builds a bare session with hooks of its own. saved_tick is a member initializer, so it takes the
// old tick source before the constructor body replaces it.
struct Checker : LinkFixture {
    TraceSession *s = NewTraceSession(3);
    ut_tick_fn saved_tick = ut_tick_source;

    Checker()
    {
        info = Info();
        tick = 100000;
        ut_tick_source = Tick;
        s->trace_target_id = kCheckerId;
        // Stands in for the buffer: each call is counted and reports whatever the test put in
        // info. The trigger is all ones, the value also announced for a capture that has not
        // triggered.
        s->hooks.data_info_hook = [](TraceSession *, uint64_t *num, uint64_t *trigger,
                                     uint8_t *wrapped, float *) {
            ++info.calls;
            *num = info.num;
            *trigger = ~0ull;
            *wrapped = info.wrapped;
            return info.result;
        };
        s->hooks.start_hook = [](TraceSession *) { ++info.starts; return 1; };
        s->hooks.stop_hook = [](TraceSession *, bool, bool, bool) { ++info.stops; return 1; };
        // This flag makes the start give the session a checker, so it must be set before
        // startCapture.
        s->target_data.collect_when_buffer_fills = true;
    }
    // The sessions go while the test's tick is still in place. Then the real source returns, as
    // later tests in the process would otherwise see a clock that stands still.
    ~Checker() override
    {
        DeleteAllTraceSessions();
        ut_tick_source = saved_tick;
    }
    // Time passes; due timers fire.
    void advance(uint32_t ms)
    {
        // The tick moves before the timers run, so a timer due exactly at the new time fires: 999
        // and then 1 reaches the check at 1000.
        tick += ms;
        runTimers();
    }
    void startCapture()
    {
        setVersion(8);
        int32_t result = 0;
        TraceConfigItems changed;
        link->TraceStart(kCheckerId, false, result, changed);
        // A fatal failure here leaves only this helper; the calling test goes on.
        ASSERT_EQ(result, 1);
    }
    // Collected anew from the send log on each call, in sending order, so the last entry is the
    // newest announcement.
    std::vector<std::string> announcements() const
    {
        std::vector<std::string> out;
        for (const std::string &line : sendLog.lines)
            if (line.find(" TracePutDataInfo:") != std::string::npos)
                out.push_back(line);
        return out;
    }
    static bool has(const std::string &line, const char *text)
    {
        // A plain substring search: a value matches by its leading digits too, so 0x1 is also
        // found in 0x1f4.
        return line.find(text) != std::string::npos;
    }
};

TEST_F(Checker, ChecksAgainUntilTheBufferWrapsThenAnnouncesOnce)
{
    startCapture();
    ASSERT_NE(s->checker, nullptr) << "a session collecting when its buffer fills";
    EXPECT_EQ(info.calls, 0) << "the first check comes after 1000 ms";
    advance(999);
    EXPECT_EQ(info.calls, 0);
    advance(1);
    EXPECT_EQ(info.calls, 1);
    // Not wrapped: capture was paused for the check and resumes.
    EXPECT_EQ(info.stops, 1);
    // One start is the capture's own, the other the resume after the check.
    EXPECT_EQ(info.starts, 2);
    EXPECT_FALSE(theTraceSessionSyncer->paused);
    EXPECT_NE(s->checker, nullptr);
    advance(1000);
    EXPECT_EQ(info.calls, 2);

    info.num = 500;
    info.wrapped = true;
    advance(1000);
    EXPECT_EQ(info.calls, 3);
    ASSERT_EQ(announcements().size(), 1u);
    EXPECT_TRUE(has(announcements()[0], "num_packets_64:0x1f4"));
    EXPECT_TRUE(has(announcements()[0], "buffer_wrapped:0x1"));
    EXPECT_EQ(s->checker, nullptr) << "the checker goes after announcing";
    EXPECT_TRUE(s->waiting_for_done_with_old_data);
    EXPECT_TRUE(theTraceSessionSyncer->paused) << "capture waits for the collector";
    // With the checker gone, even five more seconds bring no further look at the buffer.
    advance(5000);
    EXPECT_EQ(info.calls, 3);

    // Done: capture resumes and a new checker takes over after 1000 ms.
    info.wrapped = false;
    // The fourth flag says the collector is done with the batch, which ends the pause. The second
    // one, used in the tests below, asks for the data now.
    link->TraceReadyForData(kCheckerId, false, false, false, true, false, 0, false);
    EXPECT_FALSE(theTraceSessionSyncer->paused);
    ASSERT_NE(s->checker, nullptr);
    EXPECT_EQ(info.calls, 3);
    advance(1000);
    EXPECT_EQ(info.calls, 4);
}

TEST_F(Checker, AnEmptyAnnouncementLeavesWrapPendingSet)
{
    startCapture();
    // Set by hand, as if a wrap were still to be reported. An empty batch must not use it up, or
    // the collector would never learn of the wrap.
    s->wrap_pending = true;
    link->TraceReadyForData(kCheckerId, true, true, false, false, false, 0, false);
    ASSERT_EQ(announcements().size(), 1u);
    EXPECT_TRUE(has(announcements()[0], "num_packets_64:0x0"));
    EXPECT_TRUE(has(announcements()[0], "buffer_wrapped:0x0"));
    EXPECT_TRUE(has(announcements()[0], "due_to_halt:0x1"));
    EXPECT_TRUE(s->wrap_pending);
    EXPECT_EQ(s->checker, nullptr);

    link->TraceReadyForData(kCheckerId, false, false, false, true, false, 0, false);
    // info.wrapped is still false, so the buffer_wrapped of 1 below can only come from
    // wrap_pending, which is cleared once a batch with records has carried it.
    info.num = 3;
    link->TraceReadyForData(kCheckerId, true, false, true, false, false, 0, false);
    ASSERT_EQ(announcements().size(), 2u);
    EXPECT_TRUE(has(announcements()[1], "num_packets_64:0x3"));
    EXPECT_TRUE(has(announcements()[1], "buffer_wrapped:0x1"));
    EXPECT_TRUE(has(announcements()[1], "due_to_exit:0x1"));
    EXPECT_FALSE(s->wrap_pending);
}

TEST_F(Checker, NoDataInformationAnnouncesAnEmptyBatchWhenAskedForNow)
{
    startCapture();
    // The hook now fails. The collector asked for data now and waits for a reply, so it gets an
    // empty batch, not silence.
    info.result = 0;
    link->TraceReadyForData(kCheckerId, true, false, false, false, false, 0, false);
    ASSERT_EQ(announcements().size(), 1u);
    EXPECT_TRUE(has(announcements()[0], "num_packets_64:0x0"));
    EXPECT_EQ(s->checker, nullptr);
}

TEST_F(Checker, APausedCaptureAnswersNowWithAnEmptyBatch)
{
    startCapture();
    theTraceSessionSyncer->paused = true;
    link->TraceReadyForData(kCheckerId, true, false, false, false, false, 0, false);
    ASSERT_EQ(announcements().size(), 1u);
    EXPECT_TRUE(has(announcements()[0], "num_packets_64:0x0"));
    // Zero calls show that the batch is empty because of the pause: the hook was not even asked.
    EXPECT_EQ(info.calls, 0);
    // The checker of the start sees the pause and goes.
    advance(1000);
    EXPECT_EQ(s->checker, nullptr);
    EXPECT_EQ(info.calls, 0);
}

}  // namespace
