// The status poller under an injected wall clock and a fake simulator: the
// interval ramp, CheckStatus through the cache, and poll passes over
// threads and run-control groups; the cache's kept entries and queues.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "base/genalloc.h"
#include "tcserv/tcs_poller.h"
#include "utility/ut_idle.h"

namespace {

// The wall clock of the poller in milliseconds, moved only by the tests.
int64_t fake_now = 0;
int64_t FakeClock() { return fake_now; }

std::map<uint32_t, uint32_t> fake_status;  // pid -> status code
int ask_count = 0;
// When set, the next query deletes this poller while the poller is still waiting for the answer.
TcsStatusPoller *destroy_on_ask = nullptr;

// A pid missing from fake_status answers 7. Code 5 also carries an exit status that depends on the
// pid, 40 + pid, so a test can tell whose status was passed on.
uint32_t FakeAsk(uint32_t pid, StatusValueData *data)
{
    ++ask_count;
    if (destroy_on_ask) {
        delete destroy_on_ask;
        destroy_on_ask = nullptr;
    }
    const uint32_t code = fake_status.count(pid) ? fake_status[pid] : 7;
    if (code == 5)
        data->exit_status = 40 + pid;
    return code;
}

// One statusUpdate call, flattened: entry i of the three vectors describes the same thread.
// Copying lets a test look at it after the call has returned.
struct Event {
    uint32_t pid;
    bool cacheValue;
    uint32_t xtra;
    uint32_t xtraExit;
    std::vector<uint32_t> pids;
    std::vector<uint32_t> codes;
    std::vector<bool> cacheValues;
};

class RecordingSink : public TcsStatusSink {
public:
    void statusUpdate(uint32_t pid, bool cacheValue, const StatusValue &xtra,
                      const ThreadStatusArray &statuses) override
    {
        Event e{pid, cacheValue, xtra.which, xtra.data.exit_status, {}, {}, {}};
        for (uint32_t i = 0; i < statuses.count; ++i) {
            e.pids.push_back(static_cast<uint32_t>(statuses.data[i].tcs_id.num));
            e.codes.push_back(statuses.data[i].xtra.which);
            e.cacheValues.push_back(statuses.data[i].cacheValue != 0);
            // Checked for each status in each event, so the tests themselves need not repeat it:
            // the ids are thread ids, also in a group's report, and no registers come along.
            EXPECT_EQ(statuses.data[i].tcs_id.type, TCS_ENTITY_TYPE_THREAD);
            EXPECT_EQ(statuses.data[i].reg_value_pairs.count, 0u);
        }
        events.push_back(e);
    }
    void targetEvent(uint32_t, const TCS_ID &, const StatusValue &) override { ++targetEvents; }

    std::vector<Event> events;
    int targetEvents = 0;
};

class PollerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_clock_ = ut_time_ms_source;
        ut_time_ms_source = FakeClock;
        fake_now = 100000;
        fake_status.clear();
        ask_count = 0;
        // 10 ms is the short interval, 300 ms the long one and 3000 ms the time the ramp takes
        // from one to the other. The fake clock has to be in place first, because the first pass
        // is timed from the moment of creation.
        poller_ = new TcsStatusPoller(&sink_, FakeAsk, 10, 300, 3000, false);
    }
    void TearDown() override
    {
        // The poller goes before the real clock returns, and before the sink it points to is
        // destroyed with the fixture.
        delete poller_;
        ut_time_ms_source = saved_clock_;
    }

    // Returns only the status code. It comes from the cache or from FakeAsk; ask_count tells
    // which.
    uint32_t Check(uint32_t pid)
    {
        StatusValue out;
        StatusValueInit(&out);
        TcsPollerCheckStatus(poller_, pid, &out);
        const uint32_t which = out.which;
        StatusValueFree(&out);
        return which;
    }

    bool Watched(const TCS_ID &id) { return poller_->watched.count(id) != 0; }

    ut_time_ms_fn saved_clock_ = nullptr;
    RecordingSink sink_;
    TcsStatusPoller *poller_ = nullptr;
};

const TCS_ID kGroup = TcsIdMake(4, TCS_ENTITY_TYPE_GROUP, 0, false);

TEST_F(PollerTest, IntervalRampAfterReset)
{
    // A new poller starts at the long interval: its first pass is due 300 ms
    // after creation.
    EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, fake_now), 300);
    EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, fake_now + 299), 1);
    EXPECT_LE(TcsPollerTimeToNextPoll(poller_, fake_now + 300), 0);

    const int64_t reset = fake_now;
    // The expected values fit 10 + 290 * (t / 3000)^2, cut to whole milliseconds: at 1000 that is
    // 10 + 32.2, so 42, and at 2000 it is 10 + 128.9, so 138. From 3000 on it stays at 300.
    TcsPollerResetRamp(poller_);
    const struct {
        int64_t t;
        int64_t interval;
    } table[] = {{0, 10},    {500, 18},   {1000, 42},   {1500, 82},   {2000, 138},
                 {2500, 211}, {2999, 299}, {3000, 300}, {10000, 300}};
    for (const auto &row : table) {
        // With the last pass at the very time asked about, the remaining time is the whole
        // interval.
        poller_->lastPoll = reset + row.t;  // a pass just ended at t
        EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, reset + row.t), row.interval) << "t=" << row.t;
    }
}

TEST_F(PollerTest, ClockSetBackAnswersZeroAndRestartsTheRamp)
{
    poller_->lastPoll = fake_now;
    // The clock now reads 95000 with the last pass at 100000. Waiting for the difference would
    // stall polling for over 5 seconds, so the answer is 0 and the ramp starts again, ending at
    // 98000.
    fake_now -= 5000;
    EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, fake_now), 0);
    EXPECT_EQ(poller_->rampEnd, fake_now + 3000);
    // Once the clock passes the last pass again, the short interval holds.
    poller_->lastPoll = fake_now;
    EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, fake_now), 10);
}

TEST_F(PollerTest, RunningGroupMemberReportsTheWholeGroupOnce)
{
    // Joined out of order on purpose; reports list the members by ascending pid.
    for (uint32_t pid : {7u, 3u, 5u})
        TcsPollerSetGroup(poller_, pid, kGroup);
    fake_status = {{3, 0}, {5, 0}, {7, 0}};
    // Only pid 5 is asked about, but finding it running puts all three members in the cache and
    // reports them in one event, whose pid is 0 as it speaks for a group.
    EXPECT_EQ(Check(5), 0u);
    ASSERT_EQ(sink_.events.size(), 1u);
    // Refers into the sink's vector, so it may be used only until the next event is recorded.
    const Event &e = sink_.events[0];
    EXPECT_EQ(e.pid, 0u);
    EXPECT_TRUE(e.cacheValue);
    EXPECT_EQ(e.pids, (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_EQ(e.cacheValues, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(poller_->cache.size(), 3u);
    EXPECT_TRUE(Watched(kGroup));
    // A start restarts the ramp, so a stop soon after is noticed at the short interval.
    EXPECT_EQ(poller_->rampEnd, fake_now + 3000);

    // One member stopped, the next still runs: nothing is sent, the stopped
    // member leaves the cache, the group stays watched.
    fake_status[3] = 4;
    TcsPollerPollPass(poller_);
    EXPECT_EQ(sink_.events.size(), 1u);
    EXPECT_FALSE(poller_->cache.contains(TcsIdFromPid(3)));
    EXPECT_TRUE(poller_->cache.contains(TcsIdFromPid(5)));
    EXPECT_TRUE(Watched(kGroup));

    // All stopped: one event, cacheValue false, each member's own status,
    // xtra that of the highest pid; the group is no longer watched.
    fake_status = {{3, 4}, {5, 1}, {7, 5}};
    // Moves the clock so that the check of lastPoll at the end can tell this pass from the one
    // before.
    fake_now += 50;
    TcsPollerPollPass(poller_);
    ASSERT_EQ(sink_.events.size(), 2u);
    const Event &stop = sink_.events[1];
    EXPECT_EQ(stop.pid, 0u);
    EXPECT_FALSE(stop.cacheValue);
    EXPECT_EQ(stop.pids, (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_EQ(stop.codes, (std::vector<uint32_t>{4, 1, 5}));
    EXPECT_EQ(stop.xtra, 5u);
    // 40 + 7 from FakeAsk, so xtra holds the whole value of pid 7 and not just its code.
    EXPECT_EQ(stop.xtraExit, 47u);
    EXPECT_FALSE(Watched(kGroup));
    EXPECT_EQ(poller_->cache.size(), 0u);
    EXPECT_EQ(poller_->lastPoll, fake_now);
}

TEST_F(PollerTest, RunningThreadIsAnsweredFromTheCacheUntilAPassSeesTheStop)
{
    fake_status[17] = 0;
    EXPECT_EQ(Check(17), 0u);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].pid, 17u);
    EXPECT_TRUE(sink_.events[0].cacheValue);
    EXPECT_EQ(sink_.events[0].pids, (std::vector<uint32_t>{17}));

    // The second answer comes from the cache: no query, no event, even
    // though the simulator would now say stopped.
    fake_status[17] = 1;
    const int asked = ask_count;
    EXPECT_EQ(Check(17), 0u);
    EXPECT_EQ(ask_count, asked);
    EXPECT_EQ(sink_.events.size(), 1u);

    // A pass asks the simulator whatever the cache says, which is how the stop comes to light.
    TcsPollerPollPass(poller_);
    ASSERT_EQ(sink_.events.size(), 2u);
    EXPECT_EQ(sink_.events[1].pid, 17u);
    EXPECT_EQ(sink_.events[1].codes, (std::vector<uint32_t>{1}));
    EXPECT_FALSE(Watched(TcsIdFromPid(17)));

    // Stopped now: the simulator's answer, nothing watched, nothing sent.
    EXPECT_EQ(Check(17), 1u);
    EXPECT_EQ(sink_.events.size(), 2u);
    EXPECT_FALSE(Watched(TcsIdFromPid(17)));
    EXPECT_FALSE(poller_->cache.contains(TcsIdFromPid(17)));
}

TEST_F(PollerTest, PassEdgeCases)
{
    // Report off: the stop is dropped silently.
    TcsPollerWatchPid(poller_, 9, false);
    fake_status[9] = 4;
    // System-halted and then running again: reported in the second pass,
    // still watched.
    TcsPollerWatchPid(poller_, 11, true);
    fake_status[11] = TCS_STAT_SYSTEM_HALTED;
    // Neither thread causes an event: 9 stopped but was watched without reporting, and a system
    // halt alone is not reported by default.
    TcsPollerPollPass(poller_);
    EXPECT_TRUE(sink_.events.empty());
    EXPECT_FALSE(Watched(TcsIdFromPid(9)));
    EXPECT_TRUE(Watched(TcsIdFromPid(11)));
    fake_status[11] = 0;
    TcsPollerPollPass(poller_);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].codes, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(Watched(TcsIdFromPid(11)));

    // A disabled poller only records the time.
    poller_->enabled = false;
    // A stop that an enabled poller would report, so the unchanged event count shows that the pass
    // did not look.
    fake_status[11] = 4;
    fake_now += 77;
    TcsPollerPollPass(poller_);
    EXPECT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(poller_->lastPoll, fake_now);
    EXPECT_EQ(sink_.targetEvents, 0);
}

TEST_F(PollerTest, PollerDestroyedDuringTheQueryLeavesTheAnswerAlone)
{
    fake_status[17] = 0;
    destroy_on_ask = poller_;
    StatusValue out;
    StatusValueInit(&out);
    // A value FakeAsk does not return for this pid. It must survive, since after the query there
    // is no poller left to finish the answer.
    out.which = 99;
    TcsPollerCheckStatus(poller_, 17, &out);
    EXPECT_EQ(out.which, 99u);
    // Only the address is compared; the object behind it is gone by now.
    EXPECT_EQ(TcsPollerLastDestroyed, poller_);
    // Gives TearDown a live poller to delete instead of the one already destroyed.
    poller_ = new TcsStatusPoller(&sink_, FakeAsk, 10, 300, 3000, false);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(PollerTest, GroupsFollowTheirMembers)
{
    TcsPollerSetGroup(poller_, 3, kGroup);
    EXPECT_TRUE(TcsIdEquals(TcsPollerGroupOf(poller_, 3), kGroup));
    const TCS_ID other = TcsIdMake(5, TCS_ENTITY_TYPE_GROUP, 0, false);
    TcsPollerSetGroup(poller_, 3, other);
    // A pid is in one group at most, so joining the second takes it out of the first. Indexing
    // creates an empty pool if none exists, so the check holds whether the old pool was emptied or
    // removed.
    EXPECT_EQ(poller_->groupPools[kGroup].size(), 0u);
    EXPECT_EQ(poller_->groupPools[other].count(3), 1u);
    // The invalid id means no group: the pid leaves its pool and does not join another.
    TcsPollerSetGroup(poller_, 3, TCS_ID_INVALID);
    EXPECT_TRUE(TcsIdEquals(TcsPollerGroupOf(poller_, 3), TCS_ID_INVALID));
    EXPECT_EQ(poller_->groupPools[other].size(), 0u);
}

// ---- The operations that the serving loop does not use ---------------------------

TEST_F(PollerTest, RemovingAPollmePidReportsItsCachedStatusOnce)
{
    TcsPollerAddPollmePid(poller_, 0);
    TcsPollerAddPollmePid(poller_, 6);
    poller_->sysCallPids.insert(12);
    StatusValue stopped;
    StatusValueInit(&stopped);
    stopped.which = 5;
    stopped.data.exit_status = 3;
    // Placed in the cache directly, without a query, so the event below can only come from the
    // cached value.
    poller_->cache.update(TcsIdFromPid(6), stopped, nullptr, false);

    // Makes the coming report carry cacheValue true, even though the cached status is a stop.
    TcsPollerSetCacheValue(poller_);
    TcsPollerRemovePollmePid(poller_, 6);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].pid, 6u);
    EXPECT_EQ(sink_.events[0].xtra, 5u);
    EXPECT_EQ(sink_.events[0].xtraExit, 3u);
    EXPECT_TRUE(sink_.events[0].cacheValue) << "reported with the poller's cacheValue";
    EXPECT_EQ(sink_.events[0].pids, (std::vector<uint32_t>{6}));
    EXPECT_TRUE(poller_->cache.contains(TcsIdFromPid(6))) << "the entry stays";
    EXPECT_TRUE(TcsPollerIsPollingSystem(poller_));

    // Without a cached status nothing is sent; process 0 ends system polling.
    TcsPollerRemovePollmePid(poller_, 0);
    EXPECT_EQ(sink_.events.size(), 1u);
    EXPECT_FALSE(TcsPollerIsPollingSystem(poller_));
    EXPECT_FALSE(TcsPollerHasPollmePids(poller_));
    EXPECT_FALSE(TcsPollerHasSysCallPid(poller_, 12));
    StatusValueFree(&stopped);
}

TEST_F(PollerTest, EnabledWatchedAndHaltedFromOutside)
{
    TcsPollerWatchPid(poller_, 9, true);
    EXPECT_TRUE(TcsPollerIsPidWatched(poller_, 9));
    EXPECT_FALSE(TcsPollerIsPidWatched(poller_, 10));
    TcsPollerWatch(poller_, kGroup, true);
    EXPECT_FALSE(TcsPollerIsPidWatched(poller_, 4)) << "a group of the same number is no thread";

    fake_status[9] = 4;
    TcsPollerSetEnabled(poller_, false);
    TcsPollerPollPass(poller_);
    EXPECT_TRUE(sink_.events.empty());
    // A disabled pass does not even query the simulator. The watch is kept, so enabling the poller
    // again resumes it.
    EXPECT_EQ(ask_count, 0);
    TcsPollerSetEnabled(poller_, true);

    // A thread noted as halted reports its running status in the next pass
    // and stays watched, as when the pass itself saw the halt.
    TcsPollerUnwatch(poller_, kGroup);
    fake_status[9] = 0;
    TcsPollerNotePidSystemHalted(poller_, 9);
    // Thread 20 is not watched. Noting it must not produce an event, and the note is gone after
    // the pass like the other one.
    TcsPollerNoteSystemHalted(poller_, TcsIdFromPid(20));
    TcsPollerPollPass(poller_);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].codes, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(TcsPollerIsPidWatched(poller_, 9));
    EXPECT_TRUE(poller_->haltedThreads.empty()) << "remembered for one pass only";
}

// The switch is process-wide and has no way back, so it is tried in a child.
TEST_F(PollerTest, ReportingSystemHaltedCountsItAsAStop)
{
    // Checks made in the child would not reach this process, so its exit code sums them up: 0 if
    // the first pass was silent, the second sent one event with code 23, and the thread is no
    // longer watched.
    EXPECT_EXIT(
        {
            TcsPollerWatchPid(poller_, 9, true);
            fake_status[9] = TCS_STAT_SYSTEM_HALTED;
            TcsPollerPollPass(poller_);
            const bool quiet = sink_.events.empty();
            TcsPollerSetReportSystemHalted();
            TcsPollerPollPass(poller_);
            const bool reported = sink_.events.size() == 1 &&
                                  sink_.events[0].codes == std::vector<uint32_t>{23};
            std::exit(quiet && reported && !TcsPollerIsPidWatched(poller_, 9) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

StatusValue Status(uint32_t which)
{
    StatusValue s;
    StatusValueInit(&s);
    s.which = which;
    return s;
}

// A system-call status whose second word is the calling pid. The words are allocated with
// gen_calloc_hook, and the caller releases them with StatusValueFree.
StatusValue SysCallFrom(uint64_t pid)
{
    StatusValue s = Status(TCS_STAT_SYSCALL);
    s.data.syscall.args = static_cast<uint64_t *>(gen_calloc_hook(2, sizeof(uint64_t)));
    s.data.syscall.args[0] = 0x10005;
    s.data.syscall.args[1] = pid;
    s.data.syscall.count = 2;
    return s;
}

int hook_calls = 0;

TEST(StatusCache, KeptEntriesAndTheUpdateHook)
{
    TcsStatusCache cache;
    StatusValue running = Status(0);
    const TCS_ID t = TcsIdFromPid(3);
    EXPECT_FALSE(TcsStatusCacheIsKept(&cache, t));
    cache.update(t, running, nullptr, false);
    EXPECT_TRUE(TcsStatusCacheIsKept(&cache, t));

    hook_calls = 0;
    // Each call adds 1 plus its arguments, so a total of exactly 1 proves both a single call and
    // two zeros.
    TcsStatusCacheSetUpdateHook([](uint32_t a, uint32_t b) { hook_calls += 1 + a + b; });
    cache.update(t, running, nullptr, false);
    EXPECT_EQ(hook_calls, 0) << "only an entry marked once calls the hook";
    // The last argument marks the entry for one use: it can still be seen with contains(), but the
    // first lookup removes it.
    cache.update(t, running, nullptr, true);
    EXPECT_EQ(hook_calls, 1) << "called once, with zeros";
    EXPECT_FALSE(TcsStatusCacheIsKept(&cache, t)) << "marked once";
    EXPECT_TRUE(cache.contains(t));
    // The hook is process-wide and has to go before other tests update a cache.
    TcsStatusCacheSetUpdateHook(nullptr);
    EXPECT_TRUE(cache.lookup(t, nullptr, nullptr));
    EXPECT_FALSE(cache.contains(t)) << "the first lookup took it";
    StatusValueFree(&running);
}

TEST(StatusCache, DropSysCallFromOnlyTheCallingThread)
{
    // The system's entry goes only if it is a system call whose second word names the asking
    // thread. The last row asks for pid 0, so a missing word taken for 0 would count as a match
    // there.
    struct Case {
        StatusValue system;
        uint32_t asker;
        bool dropped;
    } cases[] = {
        {SysCallFrom(8), 8, true},
        {SysCallFrom(8), 9, false},   // another thread's call
        {Status(5), 5, false},        // no system call
        {Status(TCS_STAT_SYSCALL), 0, false},  // a call without words
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.asker);
        TcsStatusCache cache;
        // The invalid id is the key of the system's own status. The asker gets the same status
        // under its own id, to show that only the first of the two is dropped.
        cache.update(TCS_ID_INVALID, c.system, nullptr, false);
        cache.update(TcsIdFromPid(c.asker), c.system, nullptr, false);
        TcsStatusCacheDropSysCallFrom(&cache, TcsIdFromPid(c.asker));
        EXPECT_EQ(cache.contains(TCS_ID_INVALID), !c.dropped);
        EXPECT_TRUE(cache.contains(TcsIdFromPid(c.asker))) << "the thread's own entry stays";
        StatusValueFree(&c.system);
    }
    TcsStatusCache empty;
    // With no system entry to look at, the call does nothing and adds no entry either.
    TcsStatusCacheDropSysCallFrom(&empty, TcsIdFromPid(8));
    EXPECT_EQ(empty.size(), 0u);
}

TEST(StatusCache, QueuesAreFirstInFirstOutPerThread)
{
    TcsStatusCache cache;
    const TCS_ID a = TcsIdFromPid(1), b = TcsIdFromPid(2);
    StatusValue call = SysCallFrom(1);
    StatusValue stopped = Status(5);
    // An empty queue answers false, and the place for the result may be null then.
    EXPECT_FALSE(TcsStatusQueuePop(&cache, a, nullptr));
    TcsStatusQueuePush(&cache, a, call);
    TcsStatusQueuePush(&cache, a, stopped);
    TcsStatusQueuePush(&cache, b, stopped);
    // The queue holds copies: the caller's words may go.
    StatusValueFree(&call);
    EXPECT_TRUE(TcsStatusQueueContains(&cache, a));
    EXPECT_FALSE(cache.contains(a)) << "queues are apart from the cache entries";

    StatusValue out;
    StatusValueInit(&out);
    ASSERT_TRUE(TcsStatusQueuePop(&cache, a, &out));
    EXPECT_EQ(out.which, TCS_STAT_SYSCALL);
    ASSERT_EQ(out.data.syscall.count, 2u);
    EXPECT_EQ(out.data.syscall.args[1], 1u);
    // The popped value belongs to the caller, so its words are freed before the next pop writes to
    // the same variable.
    StatusValueFree(&out);
    ASSERT_TRUE(TcsStatusQueuePop(&cache, a, &out));
    EXPECT_EQ(out.which, 5u);
    StatusValueFree(&out);
    EXPECT_FALSE(TcsStatusQueueContains(&cache, a)) << "an emptied list goes";
    EXPECT_FALSE(TcsStatusQueuePop(&cache, a, &out));

    TcsStatusQueuePush(&cache, b, stopped);
    // Two values are queued for this thread by now, one from the start of the test, and a single
    // discard removes both. The second discard finds no list and does nothing.
    TcsStatusQueueDiscard(&cache, b);
    EXPECT_FALSE(TcsStatusQueueContains(&cache, b));
    TcsStatusQueueDiscard(&cache, b);
    // Values still queued when the cache goes are freed with it.
    TcsStatusQueuePush(&cache, a, stopped);
    StatusValueFree(&stopped);
}

} // namespace
