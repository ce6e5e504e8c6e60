// The status poller under an injected wall clock and a fake simulator: the
// interval ramp, CheckStatus through the cache, and poll passes over
// threads and run-control groups.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tcserv/tcs_poller.h"
#include "utility/ut_idle.h"

namespace {

int64_t fake_now = 0;
int64_t FakeClock() { return fake_now; }

std::map<uint32_t, uint32_t> fake_status;  // pid -> status code
int ask_count = 0;
TcsStatusPoller *destroy_on_ask = nullptr;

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
        poller_ = new TcsStatusPoller(&sink_, FakeAsk, 10, 300, 3000, false);
    }
    void TearDown() override
    {
        delete poller_;
        ut_time_ms_source = saved_clock_;
    }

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
    TcsPollerResetRamp(poller_);
    const struct {
        int64_t t;
        int64_t interval;
    } table[] = {{0, 10},    {500, 18},   {1000, 42},   {1500, 82},   {2000, 138},
                 {2500, 211}, {2999, 299}, {3000, 300}, {10000, 300}};
    for (const auto &row : table) {
        poller_->lastPoll = reset + row.t;  // a pass just ended at t
        EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, reset + row.t), row.interval) << "t=" << row.t;
    }
}

TEST_F(PollerTest, ClockSetBackAnswersZeroAndRestartsTheRamp)
{
    poller_->lastPoll = fake_now;
    fake_now -= 5000;
    EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, fake_now), 0);
    EXPECT_EQ(poller_->rampEnd, fake_now + 3000);
    // Once the clock passes the last pass again, the short interval holds.
    poller_->lastPoll = fake_now;
    EXPECT_EQ(TcsPollerTimeToNextPoll(poller_, fake_now), 10);
}

TEST_F(PollerTest, RunningGroupMemberReportsTheWholeGroupOnce)
{
    for (uint32_t pid : {7u, 3u, 5u})
        TcsPollerSetGroup(poller_, pid, kGroup);
    fake_status = {{3, 0}, {5, 0}, {7, 0}};
    EXPECT_EQ(Check(5), 0u);
    ASSERT_EQ(sink_.events.size(), 1u);
    const Event &e = sink_.events[0];
    EXPECT_EQ(e.pid, 0u);
    EXPECT_TRUE(e.cacheValue);
    EXPECT_EQ(e.pids, (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_EQ(e.cacheValues, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(poller_->cache.size(), 3u);
    EXPECT_TRUE(Watched(kGroup));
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
    fake_now += 50;
    TcsPollerPollPass(poller_);
    ASSERT_EQ(sink_.events.size(), 2u);
    const Event &stop = sink_.events[1];
    EXPECT_EQ(stop.pid, 0u);
    EXPECT_FALSE(stop.cacheValue);
    EXPECT_EQ(stop.pids, (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_EQ(stop.codes, (std::vector<uint32_t>{4, 1, 5}));
    EXPECT_EQ(stop.xtra, 5u);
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
    out.which = 99;
    TcsPollerCheckStatus(poller_, 17, &out);
    EXPECT_EQ(out.which, 99u);
    EXPECT_EQ(TcsPollerLastDestroyed, poller_);
    poller_ = new TcsStatusPoller(&sink_, FakeAsk, 10, 300, 3000, false);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(PollerTest, GroupsFollowTheirMembers)
{
    TcsPollerSetGroup(poller_, 3, kGroup);
    EXPECT_TRUE(TcsIdEquals(TcsPollerGroupOf(poller_, 3), kGroup));
    const TCS_ID other = TcsIdMake(5, TCS_ENTITY_TYPE_GROUP, 0, false);
    TcsPollerSetGroup(poller_, 3, other);
    EXPECT_EQ(poller_->groupPools[kGroup].size(), 0u);
    EXPECT_EQ(poller_->groupPools[other].count(3), 1u);
    TcsPollerSetGroup(poller_, 3, TCS_ID_INVALID);
    EXPECT_TRUE(TcsIdEquals(TcsPollerGroupOf(poller_, 3), TCS_ID_INVALID));
    EXPECT_EQ(poller_->groupPools[other].size(), 0u);
}

} // namespace
