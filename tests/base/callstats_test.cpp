// Rate-limited logging records: when they stop and resume logging, on a
// clock the tests set, and what they count.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/alloc_count.h"
#include "base/gencallstats.h"
#include "base/rne_records.h"
#include "base/zepho.h"

namespace {

// What body records in the event log: run on a thread of its own, whose
// buffer holds nothing else.
std::vector<RneRecord> logged_by(const std::function<void()> &body)
{
    std::vector<RneRecord> out;
    std::thread t([&] {
        body();
        ZEPHO_Context context = ZEPHO_Init();
        if (context)
            out = rne_records_of(context);
    });
    t.join();
    return out;
}

// Text events of one category.
std::vector<std::string> texts_of(const std::vector<RneRecord> &records,
                                  const std::string &category)
{
    std::vector<std::string> out;
    for (const auto &r : records) {
        if (r.kind == ZEPHO_KIND_TEXT && r.category == category)
            out.push_back(r.text);
    }
    return out;
}

int64_t g_clock_ms = 0;

int64_t fake_clock()
{
    return g_clock_ms;
}

class CallStatsTest : public ::testing::Test {
protected:
    // A wall clock far from 0, so that a window start never reads as "none".
    static constexpr int64_t kStart = 13'000'000'000'000;

    void SetUp() override
    {
        saved_ = gen_callstats_clock_hook;
        gen_callstats_clock_hook = fake_clock;
        g_clock_ms = kStart;
        LogSpam::sharedClock = static_cast<uint64_t>(kStart);
        LogSpam::sharedChecks = 0;
    }
    void TearDown() override { gen_callstats_clock_hook = saved_; }

    // Calls check n times; returns the number of the first call answered
    // false (1-based), or 0 when all were true.
    static int firstFalse(LogSpam &r, int n)
    {
        int first = 0;
        for (int i = 1; i <= n; ++i) {
            if (!r.check() && first == 0)
                first = i;
        }
        return first;
    }

private:
    gen_callstats_clock_fn saved_ = nullptr;
};

TEST_F(CallStatsTest, FastCallsStopLoggingOnlyAfterTheFirstWindowOpened)
{
    LogSpam r("void f()", "Stats__void f()", 25, 100);
    EXPECT_STREQ(r.name(), "void f()");
    EXPECT_STREQ(r.statsName(), "Stats__void f()");
    uint64_t sequence = LogSpam::sharedSequence;

    // All 200 calls arrive within the same millisecond: the 100th only opens
    // the first window, the 200th finds a whole window's worth in it.
    for (int i = 1; i <= 199; ++i)
        ASSERT_TRUE(r.check()) << "call " << i;
    EXPECT_FALSE(r.check());
    EXPECT_FALSE(r.enabled());
    EXPECT_EQ(r.id(), sequence + 1);
    EXPECT_EQ(LogSpam::sharedSequence, sequence + 1);
    EXPECT_EQ(r.blocked(), 1u);
    EXPECT_EQ(r.reportCount(), 200u);
}

TEST_F(CallStatsTest, CallsSpreadOverMoreThanTheWindowKeepLogging)
{
    LogSpam r("slow", "Stats__slow", 25, 100);
    // Each batch of 100 calls takes 26 ms: never fast enough.
    for (int batch = 0; batch < 5; ++batch) {
        EXPECT_EQ(firstFalse(r, 100), 0) << "batch " << batch;
        g_clock_ms += 26;
    }
    EXPECT_TRUE(r.enabled());
    EXPECT_EQ(r.blocked(), 0u);
}

TEST_F(CallStatsTest, QuietSpellTurnsLoggingBackOn)
{
    LogSpam r("void resume()", "Stats__resume", 25, 100);
    uint64_t id = 0;
    auto records = logged_by([&] {
        ASSERT_EQ(firstFalse(r, 200), 200);
        id = r.id();
        EXPECT_FALSE(r.check());
        EXPECT_EQ(r.blocked(), 2u);

        // Still inside the window on the fresh clock: the window restarts
        // there and logging stays off.
        g_clock_ms += 10;
        EXPECT_FALSE(r.check());
        EXPECT_EQ(r.blocked(), 3u);

        // Past the restarted window, with few calls since: logging resumes.
        g_clock_ms += 26;
        EXPECT_TRUE(r.check());
        EXPECT_TRUE(r.enabled());
        EXPECT_EQ(r.blocked(), 3u);  // kept over the record's life
    });
    std::string n = std::to_string(id);
    EXPECT_EQ(texts_of(records, "LogSpam"),
              (std::vector<std::string>{n + ": void resume(), logging disabled",
                                        n + ": void resume(), logging enabled, 3 calls blocked"}));
}

TEST_F(CallStatsTest, CachedClockAlreadyPastTheWindowLeavesLoggingOff)
{
    LogSpam r("stuck", "Stats__stuck", 25, 100);
    ASSERT_EQ(firstFalse(r, 200), 200);

    // Another record's check read the clock meanwhile, past this window:
    // this record no longer looks at the clock and only counts.
    g_clock_ms += 100;
    LogSpam::sharedClock = static_cast<uint64_t>(g_clock_ms);
    LogSpam::sharedChecks = 0;
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(r.check());
    EXPECT_EQ(r.blocked(), 11u);
}

TEST_F(CallStatsTest, ReportWritesAndRestartsEveryCount)
{
    LogSpam a("a", "Stats__a", 25, 100);
    LogSpam b("b", "Stats__b", 25, 100);
    for (int i = 0; i < 7; ++i)
        a.check();
    b.check();
    auto records = logged_by([] { LogSpam::reportAll(); });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, ZEPHO_KIND_U64);
    EXPECT_EQ(records[0].category, "Stats__a");
    EXPECT_EQ(records[0].value, 7u);
    EXPECT_EQ(records[1].category, "Stats__b");
    EXPECT_EQ(records[1].value, 1u);
    EXPECT_EQ(a.reportCount(), 0u);
    EXPECT_EQ(b.reportCount(), 0u);
    a.check();
    EXPECT_EQ(a.reportCount(), 1u);
}

TEST_F(CallStatsTest, RecordsGoneBeforeTheReportLeaveIt)
{
    {
        LogSpam shortLived("gone", "Stats__gone", 25, 100);
        shortLived.check();
    }
    LogSpam kept("kept", "Stats__kept", 25, 100);
    kept.check();
    auto records = logged_by([] { LogSpam::reportAll(); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "Stats__kept");
}

TEST_F(CallStatsTest, CheckAllocatesNothingEvenWhenSwitching)
{
    LogSpam r("hot", "Stats__hot", 25, 100);
    AllocationCounter counter;
    ASSERT_EQ(firstFalse(r, 300), 200);
    g_clock_ms += 1000;
    LogSpam::sharedChecks = 0;
    LogSpam::sharedClock = static_cast<uint64_t>(kStart);
    EXPECT_TRUE(r.check());
    EXPECT_EQ(counter.allocations(), 0);
}

TEST(ZephoStackScope, EntersAStackScopeOnlyWhenAskedOrForced)
{
    auto records = logged_by([] {
        {
            ZephoStackScope off("void g()", false);
            EXPECT_FALSE(off.entered());
            ZephoStackScope on("void h()", true);
            EXPECT_TRUE(on.entered());
        }
        ZephoStackScope forced("void g()", false);
        forced.enter("void k()");
        EXPECT_TRUE(forced.entered());
    });
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, ZEPHO_KIND_SCOPE_ENTER);
    EXPECT_EQ(records[0].category, "Stack");
    EXPECT_EQ(records[0].text, "void h()");
    EXPECT_EQ(records[1].kind, ZEPHO_KIND_SCOPE_LEAVE);
    EXPECT_EQ(records[2].kind, ZEPHO_KIND_SCOPE_ENTER);
    EXPECT_EQ(records[2].text, "void k()");
    EXPECT_EQ(records[3].kind, ZEPHO_KIND_SCOPE_LEAVE);
}

}  // namespace
