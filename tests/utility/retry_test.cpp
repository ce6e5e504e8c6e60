// Retry handlers: the time-out encoding, limits on a tick the tests drive
// (across its wrap), vetoing conditions and their ownership, and waits that
// run event-loop turns.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "utility/ut_idle.h"
#include "utility/ut_retryhandler.h"

namespace {

// The time that handlers see while a RetryTest runs; it moves only when a test assigns to it.
uint32_t g_retry_tick = 0;

uint32_t fake_retry_tick()
{
    return g_retry_tick;
}

// Replaces the global tick source with the fake one and clears the time-to-die before and after
// each test. Both outlive a single handler, so a value left behind would change the outcome of
// later tests.
class RetryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ut_tick_source;
        ut_tick_source = fake_retry_tick;
        // Differs from both 0 and -1, so a recorded start tick cannot be mistaken for an unset
        // one.
        g_retry_tick = 5000;
        RetryHandler::setTimeToDie(-1);
    }
    void TearDown() override
    {
        RetryHandler::setTimeToDie(-1);
        ut_tick_source = saved_;
    }

private:
    ut_tick_fn saved_ = nullptr;
};

// A handler whose wait does nothing: the tests move the tick themselves.
class PlainHandler : public RetryHandler {
public:
    PlainHandler() = default;
    explicit PlainHandler(int32_t timeout) : RetryHandler(timeout) {}
    void wait() override {}
};

// A condition whose answer the test sets, which counts how often it was asked. Given a counter, it
// also reports its own deletion, which is how the ownership test sees what the handler frees.
class Switch : public RetryCondition {
public:
    explicit Switch(bool allow = true, int *deleted = nullptr)
        : allow(allow), deleted_(deleted) {}
    ~Switch() override
    {
        if (deleted_)
            ++*deleted_;
    }
    bool allowRetry() override
    {
        // Counted before answering, so a veto counts as well.
        ++asked;
        return allow;
    }
    bool allow;
    int asked = 0;

private:
    // Belongs to the test and must outlive the condition; null when deletion is of no interest.
    int *deleted_;
};

TEST_F(RetryTest, TimeOutEncoding)
{
    // Values from 1 to 1000000 count units of 15000 ms, and larger ones are milliseconds after
    // subtracting 1000000, so 1000500 means 500 ms. 143165 units make 2147475000, which still fits
    // an int32_t; one more would make 2147490000, so the limit stays at INT32_MAX. Of the negative
    // values here, -1 means one unit and -7 gives 0.
    struct Case {
        int32_t timeout;
        int32_t limit;
    } cases[] = {
        {-1, 15000},            // one unit
        {1, 15000},             // small counts are units
        {2, 30000},
        {143165, 2147475000},   // the most units that fit
        {143166, INT32_MAX},    // past that: the longest limit, not a negative one
        {1000000, INT32_MAX},
        {1000001, 1},           // above 1e6: milliseconds
        {1000500, 500},
        {INT32_MAX, INT32_MAX - 1000000},
        {0, 0},
        {-7, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlainHandler(c.timeout).getTimeLimit(), c.limit) << "time-out " << c.timeout;
    // No time-out at all is -1, which differs from a limit of 0.
    EXPECT_EQ(PlainHandler().getTimeLimit(), -1);
}

TEST_F(RetryTest, LimitCountsFromStartAndRestart)
{
    PlainHandler h(1000500);
    EXPECT_EQ(h.getStartTick(), -1);
    h.start();
    EXPECT_EQ(h.getStartTick(), 5000);
    // 499 ms after the start a retry is allowed; at exactly 500 ms it is refused, so the limit
    // itself is already too late.
    g_retry_tick += 499;
    EXPECT_TRUE(h.retryOp());
    g_retry_tick += 1;
    EXPECT_FALSE(h.retryOp());
    // Takes the current tick, 5500, as the new start, so the 500 ms run again until 6000.
    h.restart();
    EXPECT_TRUE(h.retryOp());
    g_retry_tick += 500;
    EXPECT_FALSE(h.retryOp());
    h.finish();

    PlainHandler unit(-1);
    unit.start();
    g_retry_tick += 14999;
    EXPECT_TRUE(unit.retryOp());
    g_retry_tick += 1;
    EXPECT_FALSE(unit.retryOp());
}

TEST_F(RetryTest, LimitHoldsAcrossTheTickWrap)
{
    PlainHandler h(1000500);
    // From here to the wrap is 256 ms, and 0xF0 adds 240, which makes 496; 0xF4 makes 500. Elapsed
    // time has to be an unsigned difference, because comparing the ticks themselves would fail
    // here.
    g_retry_tick = 0xFFFFFF00u;
    h.start();
    g_retry_tick = 0xF0u;  // 496 ms later, numerically far below the start
    EXPECT_TRUE(h.retryOp());
    g_retry_tick = 0xF4u;
    EXPECT_FALSE(h.retryOp());
}

TEST_F(RetryTest, WithoutLimitOnlyAConditionEndsTheWaiting)
{
    PlainHandler h;
    h.start();
    // start() records no tick when there is no limit to measure.
    EXPECT_EQ(h.getStartTick(), -1);
    Switch open;
    EXPECT_TRUE(h.installCondition(&open));
    // The steps add up to more than 2^32, so the tick passes a full wrap and no elapsed time may
    // end the wait.
    for (uint32_t step : {1000u, 100000u, 0x7FFFFFFFu, 0x7FFFFFFFu}) {
        g_retry_tick += step;
        EXPECT_TRUE(h.retryOp());
    }
    // A handler without limit ignores the time-to-die as well.
    RetryHandler::setTimeToDie(1);
    g_retry_tick += 5000;
    EXPECT_TRUE(h.retryOp());

    Switch veto(false);
    h.installCondition(&veto);
    EXPECT_FALSE(h.retryOp());
    // Newest first: the veto answered before the older condition was asked.
    int askedBefore = open.asked;
    EXPECT_FALSE(h.retryOp());
    EXPECT_EQ(open.asked, askedBefore);
    // Both conditions are declared after the handler and so are destroyed before it. They have to
    // be removed first, or the handler would be left with pointers to dead objects.
    EXPECT_TRUE(h.removeCondition(&veto));
    EXPECT_TRUE(h.retryOp());
    EXPECT_TRUE(h.removeCondition(&open));
}

TEST_F(RetryTest, TimeToDieEndsEveryLimitedWait)
{
    PlainHandler h(1000000 + 60000);
    h.start();
    EXPECT_FALSE(RetryHandler::isTimeToDie());
    // The argument is in seconds from the current tick. The time has not come at exactly 2000 ms,
    // only at 2001, unlike a handler's own limit, which ends on the exact millisecond.
    RetryHandler::setTimeToDie(2);
    g_retry_tick += 2000;
    EXPECT_FALSE(RetryHandler::isTimeToDie());
    EXPECT_TRUE(h.retryOp());
    g_retry_tick += 1;
    EXPECT_TRUE(RetryHandler::isTimeToDie());
    EXPECT_FALSE(h.retryOp());  // well inside its own minute

    // A long time-to-die does not overflow into an early end.
    RetryHandler::setTimeToDie(3000000);
    // 3000000 seconds are 3000000000 ms, more than an int32_t holds. This step of about 268
    // million ms is still far short of that.
    g_retry_tick += 0x10000000u;
    EXPECT_FALSE(RetryHandler::isTimeToDie());
}

TEST_F(RetryTest, ConditionMisuseDrawsWarningsOnly)
{
    // Declared outside the block so that it also takes the warning from the handler's destructor.
    MessageCapture messages;
    {
        PlainHandler h;
        // Destroyed before the handler, whose destructor may therefore count the two conditions
        // left installed but must not call them.
        Switch a, b;
        EXPECT_TRUE(h.installCondition(&a));
        EXPECT_FALSE(h.installCondition(&a));
        // Removing a condition that is not installed just returns false; the expected texts hold
        // no message for it.
        EXPECT_FALSE(h.removeCondition(&b));
        EXPECT_TRUE(h.removeCondition(&a));
        EXPECT_FALSE(h.removeCondition(&a));
        h.installCondition(&a);
        h.installCondition(&b);
    }
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{
                  "Attempting to install a RetryCondition that is already installed.\n",
                  "Deleting RetryHandler, but it still has 2 RetryConditions installed on it.\n"}));
}

TEST_F(RetryTest, OwnedConditionsAreDeletedWithTheHandler)
{
    MessageCapture messages;
    int deleted = 0;
    auto *owned = new Switch(true, &deleted);
    auto *removedEarly = new Switch(true, &deleted);
    {
        PlainHandler h;
        EXPECT_TRUE(h.installOwnedCondition(owned));
        // The refused duplicate must not be recorded as owned a second time, or it would be
        // deleted twice.
        EXPECT_FALSE(h.installOwnedCondition(owned));
        EXPECT_TRUE(h.installOwnedCondition(removedEarly));
        // Removed from the installed list but still owned.
        EXPECT_TRUE(h.removeCondition(removedEarly));
        EXPECT_TRUE(h.retryOp());
        EXPECT_EQ(removedEarly->asked, 0);
    }
    // Each owned condition was deleted once, including the one removed early.
    EXPECT_EQ(deleted, 2);
    // Only the duplicate installation was worth a word; nothing was left
    // installed at the end.
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{
                  "Attempting to install a RetryCondition that is already installed.\n"}));
}

// ---- Waiting on the event loop --------------------------------------------

class CountingIdler : public Idler {
public:
    void idle(IdleNotifier *) override
    {
        ++calls;
        // Lets a test change the handler's notifiers in the middle of a turn.
        if (action)
            action();
    }
    bool readyNow() override { return true; }
    int calls = 0;
    std::function<void()> action;
};

// A timer that counts its calls and whose isReady() answer is fixed, so a test can tell a timer
// that is due from one that is also ready.
class CountingTimer : public TimerListener {
public:
    explicit CountingTimer(bool ready) : ready_(ready) {}
    void handleTimeElapsed(uint32_t) override { ++fired; }
    bool isReady() override { return ready_; }
    int fired = 0;

private:
    bool ready_;
};

// Wants to read but is not open and has no descriptor to poll. The wait test still expects one
// handleRead() from a turn.
class NotOpenReader : public SocketListener {
public:
    bool isOpen() override { return false; }
    int getSocket() override { return -1; }
    bool wantsRead() override { return true; }
    bool wantsWrite() override { return false; }
    bool hasPendingWork() override { return false; }
    bool isClosed() override { return false; }
    void handleRead() override { ++reads; }
    void handleWrite() override {}
    void handlePendingWork() override {}
    void handleClosed() override {}
    int reads = 0;
};

TEST_F(RetryTest, WaitRunsOneTurnOnEachNotifier)
{
    IdleNotifier n;
    CountingIdler idler;
    CountingTimer ready(true), notReady(false);
    NotOpenReader reader;
    n.addIdler(&idler);
    n.addTimer(&ready, 10);
    n.addTimer(&notReady, 10);
    n.addSocketListener(&reader);

    IdleNotifierRetryHandler h(1000000 + 5000, 20, &n);
    EXPECT_EQ(h.getTimeLimit(), 5000);
    EXPECT_EQ(h.getPollTime(), 20u);
    EXPECT_FALSE(h.retriesWithoutWait());
    // Moves the tick by the interval both timers were added with, so isReady() is what separates
    // them.
    g_retry_tick += 10;
    h.start();
    h.wait();
    EXPECT_EQ(idler.calls, 1);
    EXPECT_EQ(ready.fired, 1);
    EXPECT_EQ(notReady.fired, 0);  // only ready timers fire in a retry wait
    EXPECT_EQ(reader.reads, 1);
    // The fake tick has not moved since start(), however long the wait really took.
    EXPECT_TRUE(h.retryOp());

    // The listeners are destroyed before the notifier, so they are taken off it while they still
    // exist.
    n.removeIdler(&idler);
    n.removeTimer(&ready);
    n.removeTimer(&notReady);
    n.removeSocketListener(&reader);
}

TEST_F(RetryTest, NotifierRemovedDuringAWaitIsNotTurned)
{
    // Adding them in reverse below shows that turns follow the address and not the order of
    // adding.
    IdleNotifier notifiers[2];  // address order is array order
    CountingIdler first, second;
    notifiers[0].addIdler(&first);
    notifiers[1].addIdler(&second);
    IdleNotifierRetryHandler h(1, nullptr);
    h.addNotifier(&notifiers[1]);
    h.addNotifier(&notifiers[0]);
    h.addNotifier(nullptr);

    // Runs inside wait(), during the first notifier's turn. The handler has to check its list
    // again before the next turn, since a notifier removed by a callback may already be gone.
    first.action = [&] { EXPECT_TRUE(h.removeNotifier(&notifiers[1])); };
    h.wait();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    // The callback has already removed it, so a second removal finds nothing.
    EXPECT_FALSE(h.removeNotifier(&notifiers[1]));
    notifiers[0].removeIdler(&first);
    notifiers[1].removeIdler(&second);
}

// Uses no fixture and measures with the real clock, since the wait itself is what is tested.
TEST(RetryWait, WithoutNotifierOnlySleepsThePollTime)
{
    IdleNotifierRetryHandler h(30, nullptr);
    h.setPollTime(40);
    auto started = std::chrono::steady_clock::now();
    h.wait();
    // Five milliseconds less than the poll time, to leave room for differences between clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(35));
}

}  // namespace
