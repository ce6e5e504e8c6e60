// The event loop: timers on a tick the tests drive, idlers, socket turns
// over real descriptors (a loopback peer, socket pairs, pipes) and the
// re-entrancy rules of its registries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/alloc_count.h"
#include "utility/ut_idle.h"

namespace {

// Drives an IdleNotifier through its public calls with scripted timers, idlers and listeners, and
// checks what was called from logs and counters. The fixture puts g_tick behind the tick source,
// so timers there advance when a test moves it, while socket waits still take real time and are
// bounded with steady_clock. Listeners are registered by address, so tests remove them before they
// go out of scope. Alarms and the statistics timer live on the shared instance(), and the tests
// that delete or duplicate that instance do so in a child process through EXPECT_EXIT.
uint32_t g_tick = 0;

uint32_t fake_tick()
{
    return g_tick;
}

// Runs every test on a tick of its own, so that no result depends on how
// fast the host is.
class IdleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old source has to be saved before it is replaced, because TearDown puts it back for
        // the tests that do not use this fixture.
        saved_ = ut_tick_source;
        ut_tick_source = fake_tick;
        // Each test starts from the same tick whatever the previous one left behind. A timer added
        // at once with period 100 is therefore due at 1100.
        g_tick = 1000;
    }
    void TearDown() override { ut_tick_source = saved_; }

private:
    ut_tick_fn saved_ = nullptr;
};

// ---- Timers ---------------------------------------------------------------

// Records its name in a shared log when it fires and runs an optional
// action from its callback.
class LogTimer : public TimerListener {
public:
    LogTimer(std::string name, std::vector<std::string> *log, bool ready = true)
        : name_(std::move(name)), log_(log), ready_(ready) {}
    // The name is logged before the action runs, so the log keeps the firing order even when the
    // action removes timers or asks the notifier something.
    void handleTimeElapsed(uint32_t now) override
    {
        lastNow = now;
        log_->push_back(name_);
        if (action)
            action();
    }
    bool isReady() override { return ready_; }

    std::function<void()> action;
    uint32_t lastNow = 0;

private:
    std::string name_;
    std::vector<std::string> *log_;
    // Fixed at construction. A timer built with false is passed over by notifyTimers(true) but
    // still fires in notifyTimers(false).
    bool ready_;
};

// The three timers of period 100 are due at 1100 and early at 1050, so insertion order matters
// among the first three while early goes ahead of them although it was added last.
TEST_F(IdleTest, TimersOfEqualPeriodFireInTheOrderAdded)
{
    IdleNotifier n;
    std::vector<std::string> log;
    LogTimer c("c", &log), a("a", &log), b("b", &log), early("early", &log);
    n.addTimer(&c, 100);
    n.addTimer(&a, 100);
    n.addTimer(&b, 100);
    n.addTimer(&early, 50);
    EXPECT_EQ(a.getIdleNotifier(), &n);
    EXPECT_EQ(n.timeToNextTimer(false), 50);

    g_tick += 99;
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"early"}));

    // early fired at 1099 and is next due at 1149, a period after the pass and not after its old
    // due tick. Counted from 1050 it would be due again at 1100 and would show up in this log.
    g_tick += 1;
    log.clear();
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(c.lastNow, g_tick);
    // All four are periodic: they stay registered.
    EXPECT_EQ(n.clientCount(), 4);
    n.removeTimer(&a);
    n.removeTimer(&b);
    n.removeTimer(&c);
    n.removeTimer(&early);
}

// Due ticks have to be compared by their signed distance from now, not by size: the timer due at
// 0x100 comes later than the one due at 0xFFFFFF80.
TEST_F(IdleTest, TimersAreOrderedAndDueAcrossTheTickWrap)
{
    IdleNotifier n;
    std::vector<std::string> log;
    LogTimer late("late", &log), soon("soon", &log);
    g_tick = 0xFFFFFF00u;
    // The tick is handed out as a signed 32-bit value, so 0xFFFFFF00 reads as -256.
    EXPECT_EQ(ut_get_tick_count(), -256);
    n.addTimer(&late, 0x200);  // due at 0x100, past the wrap
    n.addTimer(&soon, 0x80);   // due at 0xFFFFFF80
    EXPECT_EQ(n.timeToNextTimer(false), 0x80);

    // soon has been due for 0x70 ticks, while late is still 0x110 ticks ahead. A plain unsigned
    // comparison would take both as due.
    g_tick = 0xFFFFFFF0u;  // numerically far above both due ticks
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"soon"}));
    EXPECT_EQ(n.timeToNextTimer(false), 0x80);  // soon again, at 0x70

    log.clear();
    // soon was rescheduled to 0xFFFFFFF0 + 0x80 = 0x70, so at 0x100 it is due before late, and the
    // log follows due order.
    g_tick = 0x100u;
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"soon", "late"}));
    n.removeTimer(&late);
    n.removeTimer(&soon);
}

TEST_F(IdleTest, TimersAreRescheduledBeforeAnyCallbackRuns)
{
    IdleNotifier n;
    std::vector<std::string> log;
    LogTimer a("a", &log), b("b", &log);
    n.addTimer(&a, 100);
    n.addTimer(&b, 300);
    // -2 is neither an expected result nor the -1 that the notifier gives for "none", so a
    // callback that did not run would show.
    int32_t seenInCallback = -2;
    int32_t periodSeenInCallback = -2;
    a.action = [&] {
        seenInCallback = n.timeToNextTimer(false);
        periodSeenInCallback = n.getTimerPeriod(&b);
    };
    // At 1300 both are due, a since 1100 and b just now. Before a's callback runs they are moved
    // to 1400 and 1600, which is why the callback sees 100 and not 0.
    g_tick += 300;
    n.notifyTimers(false);
    // Both were due; in a's callback both are already due a period later.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seenInCallback, 100);
    EXPECT_EQ(periodSeenInCallback, 300);

    // A timer that fell far behind fires once, a full period after now.
    log.clear();
    // At 2300 a is 900 ticks late, yet it fires once and is next due at 2400. At 2399 the pass
    // below finds nothing, so missed periods are not made up.
    g_tick += 1000;
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    log.clear();
    g_tick += 99;
    n.notifyTimers(false);
    EXPECT_TRUE(log.empty());
    n.removeTimer(&a);
    n.removeTimer(&b);
}

TEST_F(IdleTest, CallbacksThatRemoveTimersStopThemAtOnce)
{
    IdleNotifier n;
    std::vector<std::string> log;
    LogTimer first("first", &log), victim("victim", &log), self("self", &log),
        readded("readded", &log);
    // All four are due at 1010 and fire in the order added, so first acts while the other three
    // are still waiting in the same pass.
    n.addTimer(&first, 10);
    n.addTimer(&victim, 10);
    n.addTimer(&self, 10);
    n.addTimer(&readded, 10);
    first.action = [&] {
        // victim was already due in this pass, so the pass must check that a timer is still
        // registered just before calling it. Otherwise a timer deleted by another callback would
        // be called through a dangling pointer.
        EXPECT_TRUE(n.removeTimer(&victim));
        // Removed and added again in the same pass: it is not due now.
        EXPECT_TRUE(n.resetTimer(&readded, 50));
    };
    // A timer may remove itself from its own callback, so the pass cannot rely on its entry once
    // the callback has returned.
    self.action = [&] { n.removeTimer(&self); };
    g_tick += 10;
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "self"}));
    EXPECT_EQ(n.getTimerPeriod(&victim), -1);
    EXPECT_EQ(n.getTimerPeriod(&self), -1);
    EXPECT_EQ(n.getTimerPeriod(&readded), 50);
    // Both calls return false for a timer that is not registered, and resetTimer does not add it.
    EXPECT_FALSE(n.removeTimer(&victim));
    EXPECT_FALSE(n.resetTimer(&victim, 5));

    log.clear();
    // The action has to go first: victim is no longer registered, so its removal check would fail
    // on the next firing.
    first.action = nullptr;
    // At 1060 first is overdue since 1020 and readded is due exactly now, so they fire in that
    // order.
    g_tick += 50;
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "readded"}));
    n.removeTimer(&first);
    n.removeTimer(&readded);
}

TEST_F(IdleTest, ReadyOnlyPassesFireOnlyReadyTimers)
{
    IdleNotifier n;
    std::vector<std::string> log;
    LogTimer lazy("lazy", &log, false), ready("ready", &log, true);
    n.addTimer(&lazy, 10);
    n.addTimer(&ready, 20);
    // lazy is due sooner, in 10, but it is not ready and so does not count when ready timers alone
    // are asked for.
    EXPECT_EQ(n.timeToNextTimer(true), 20);
    g_tick += 20;
    n.notifyTimers(true);
    // A due timer that is not ready does not hold back a ready one.
    EXPECT_EQ(log, (std::vector<std::string>{"ready"}));
    log.clear();
    // lazy stayed due through the ready-only pass and fires at the same tick. ready has already
    // moved on to 1040 and is not called again.
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"lazy"}));
    n.removeTimer(&ready);
    // -1 means that no timer qualifies. lazy is still registered here but not ready, while the
    // check after its removal sees an empty notifier.
    EXPECT_EQ(n.timeToNextTimer(true), -1);
    n.removeTimer(&lazy);
    EXPECT_EQ(n.timeToNextTimer(false), -1);
}

// A pass would fire a timer exactly when the time to the next one is 0 (the
// step loop asks that between batches), and asking fires nothing.
TEST_F(IdleTest, APassFiresATimerExactlyWhenTheTimeToTheNextIsZero)
{
    IdleNotifier n;
    std::vector<std::string> log;
    // With no timer at all the answer must not be 0, or a loop that asks this would think it has
    // something to fire.
    EXPECT_NE(n.timeToNextTimer(false), 0);
    LogTimer lazy("lazy", &log, false), ready("ready", &log, true);
    n.addTimer(&lazy, 10);
    n.addTimer(&ready, 20);
    const uint32_t start = g_tick;
    // lazy is due 10 after the start and ready 20 after it. At 15 a ready-only question gives
    // false, because lazy is not ready and ready still has 5 to go.
    const struct {
        uint32_t after;
        bool ready_only;
        bool due;
    } cases[] = {
        {9, false, false}, {9, true, false},  {10, false, true},
        {15, true, false}, {19, true, false}, {20, true, true},
        {25, false, true},
    };
    // Asking leaves the due ticks alone, so the cases can move the tick freely: at 25 lazy is
    // still waiting since 10.
    for (const auto &c : cases) {
        g_tick = start + c.after;
        EXPECT_EQ(n.timeToNextTimer(c.ready_only) == 0, c.due)
            << "after " << c.after << (c.ready_only ? ", ready only" : "");
    }
    EXPECT_TRUE(log.empty());
    // What a pass then does.
    g_tick = start + 15;
    n.notifyTimers(true);
    EXPECT_TRUE(log.empty());
    n.notifyTimers(false);
    EXPECT_EQ(log, (std::vector<std::string>{"lazy"}));
    EXPECT_NE(n.timeToNextTimer(false), 0);
    n.removeTimer(&lazy);
    n.removeTimer(&ready);
}

// The timer is due again at the tick at which it fired. The pass must not pick it up a second time
// or it would not end, so two passes at an unmoved tick give two calls.
TEST_F(IdleTest, PeriodZeroFiresOncePerPass)
{
    IdleNotifier n;
    std::vector<std::string> log;
    LogTimer zero("zero", &log);
    n.addTimer(&zero, 0);
    n.notifyTimers(false);
    n.notifyTimers(false);
    EXPECT_EQ(log.size(), 2u);
    n.removeTimer(&zero);
}

TEST_F(IdleTest, TimerListenerAddedTwiceHasTwoEntries)
{
    IdleNotifier n;
    std::vector<std::string> log;
    LogTimer t("t", &log);
    // The entries are due at 1030 and 1010, so the one added second comes first and answers
    // getTimerPeriod with 10. At 1030 both fire, and a single removeTimer drops both.
    n.addTimer(&t, 30);
    n.addTimer(&t, 10);
    EXPECT_EQ(n.clientCount(), 2);
    EXPECT_EQ(n.getTimerPeriod(&t), 10);  // the first entry in due order
    g_tick += 30;
    n.notifyTimers(false);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(n.removeTimer(&t));
    EXPECT_EQ(n.clientCount(), 0);
}

TEST_F(IdleTest, TimerPassAllocatesNothing)
{
    IdleNotifier n;
    std::vector<std::string> log;
    // Room for the 20 entries logged below, so that the log's own growth is not counted as an
    // allocation of the pass.
    log.reserve(64);
    LogTimer a("a", &log), b("b", &log);
    n.addTimer(&a, 5);
    n.addTimer(&b, 5);
    n.notifyTimers(false);  // makes the pass's statistics record
    AllocationCounter counter;
    // Each round moves the tick by a full period, so both timers fire every time: 10 rounds give
    // 20 entries.
    for (int i = 0; i < 10; ++i) {
        g_tick += 5;
        n.notifyTimers(false);
    }
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(log.size(), 20u);
    n.removeTimer(&a);
    n.removeTimer(&b);
}

// ---- Alarms on the global notifier ----------------------------------------

class CountingAlarm : public AlarmHandler {
public:
    // The counters belong to the test, since the alarm is deleted after firing and could not be
    // asked afterwards. The base constructor registers the alarm with the global notifier.
    CountingAlarm(int32_t ms, int *fired, int *destroyed)
        : AlarmHandler(ms), fired_(fired), destroyed_(destroyed) {}
    ~CountingAlarm() override { ++*destroyed_; }
    void alarm() override { ++*fired_; }

private:
    int *fired_;
    int *destroyed_;
};

TEST_F(IdleTest, AlarmFiresOnceOnlyInFullPassesAndDeletesItself)
{
    IdleNotifier *n = IdleNotifier::instance();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n, IdleNotifier::instance());
    int fired = 0, destroyed = 0;
    // Not deleted by the test: the alarm goes away by itself once it has fired, and deleting it
    // here as well would free it twice.
    auto *alarm = new CountingAlarm(100, &fired, &destroyed);
    EXPECT_EQ(n->getTimerPeriod(alarm), 100);
    g_tick += 100;
    // The alarm is due but does not count as ready, so a ready-only pass leaves it for the next
    // full one.
    n->notifyTimers(true);
    EXPECT_EQ(fired, 0);
    n->notifyTimers(false);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(destroyed, 1);
    // One more period shows that the alarm left the notifier with its deletion and is not called
    // again.
    g_tick += 100;
    n->notifyTimers(false);
    EXPECT_EQ(fired, 1);
}

TEST_F(IdleTest, AlarmDeletedOrRestartedBeforeItsTime)
{
    IdleNotifier *n = IdleNotifier::instance();
    int fired = 0, destroyed = 0;
    // The global notifier may already hold other clients, such as the statistics timer, so the
    // counts are compared with this starting value.
    int32_t clients = n->clientCount();
    auto *cancelled = new CountingAlarm(100, &fired, &destroyed);
    EXPECT_EQ(n->clientCount(), clients + 1);
    // Deleting an alarm early takes it off the notifier, so the pass at its due time has no stale
    // pointer to call.
    delete cancelled;
    EXPECT_EQ(n->clientCount(), clients);
    g_tick += 100;
    n->notifyTimers(false);
    EXPECT_EQ(fired, 0);

    // Created at 1100 and due at 1200. The restart at 1190 moves that to 1290, so the pass at 1210
    // fires nothing and the one at 1290 does.
    auto *pushed = new CountingAlarm(100, &fired, &destroyed);
    EXPECT_EQ(n->getTimerPeriod(pushed), 100);
    g_tick += 90;
    pushed->restart();
    g_tick += 20;  // past the first due time
    n->notifyTimers(false);
    EXPECT_EQ(fired, 0);
    g_tick += 80;  // a full period after the restart
    n->notifyTimers(false);
    EXPECT_EQ(fired, 1);
    // One deletion by the test and one by the alarm itself after firing.
    EXPECT_EQ(destroyed, 2);
}

TEST(IdleNotifierGlobal, GoneForGoodOnceDeletedAndAlarmsThenFail)
{
    // Runs in a child process, because the deleted notifier does not come back and later tests
    // need it. Code 7 would mean that a new instance appeared and 0 that the alarm was accepted.
    // The expected end is code 1 with the message, from inside the alarm's constructor.
    EXPECT_EXIT(
        {
            delete IdleNotifier::instance();
            if (IdleNotifier::instance() != nullptr)
                _exit(7);
            int fired = 0;
            int destroyed = 0;
            new CountingAlarm(10, &fired, &destroyed);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "Unable to get IdleNotifier in AlarmHandler");
}

TEST(IdleNotifierGlobal, SecondGlobalNotifierIsRefused)
{
    // The first instance has to exist before another global one is asked for. _exit(0) is reached
    // if the second is accepted, which fails the test.
    EXPECT_EXIT(
        {
            IdleNotifier::instance();
            new IdleNotifier(true);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "globalNotifier == 0");
}

TEST(IdleNotifierGlobal, StatisticsTimerFollowsItsSwitch)
{
    IdleNotifier *n = IdleNotifier::instance();
    ASSERT_NE(n, nullptr);
    int32_t period = n->getTimerPeriod(QVXLogStatsTimerListener::statistics());
    // Only the exact value "0" turns the timer off. With the variable unset or set to anything
    // else, the period must be 1000.
    const char *env = getenv("QVX_GSW_ReportQVXLogStats");
    if (env && strcmp(env, "0") == 0) {
        EXPECT_EQ(period, -1);
        // The child process started below ends here, so it does not start another child in turn.
        return;
    }
    EXPECT_EQ(period, 1000);
    EXPECT_TRUE(QVXLogStatsTimerListener::statistics()->isReady());

    // The same check in a fresh process with the switch turned off from the
    // environment, which is read before main.
    char exe[4096];
    // readlink does not terminate the string, so one byte is kept back for the zero added below.
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(len, 0);
    exe[len] = '\0';
    // The variable is set for this one command. The filter limits the child to this test, so its
    // exit status is 0 when the "off" branch passed, and the quotes let the path contain spaces.
    std::string command = std::string("QVX_GSW_ReportQVXLogStats=0 '") + exe +
                          "' --gtest_filter=IdleNotifierGlobal.StatisticsTimerFollowsItsSwitch"
                          " >/dev/null 2>&1";
    EXPECT_EQ(system(command.c_str()), 0);
}

// ---- Idlers ---------------------------------------------------------------

class LogIdler : public Idler {
public:
    // The call is counted before the action runs, so an action that changes the registry does not
    // affect its own count.
    void idle(IdleNotifier *n) override
    {
        ++calls;
        seen = n;
        if (action)
            action();
    }
    bool readyNow() override { return ready; }

    int calls = 0;
    bool ready = true;
    IdleNotifier *seen = nullptr;
    std::function<void()> action;
};

TEST_F(IdleTest, IdlePassSkipsUnreadyAndRemovedIdlers)
{
    IdleNotifier n;
    LogIdler idlers[3];  // address order is array order
    for (auto &i : idlers)
        n.addIdler(&i);
    n.addIdler(&idlers[0]);  // a set: no second entry
    EXPECT_EQ(n.clientCount(), 3);
    idlers[2].ready = false;

    // With true the pass asks readyNow and skips the third idler. The pass with false further down
    // calls that idler although it is still unready.
    n.notifyIdle(true);
    EXPECT_EQ(idlers[0].calls, 1);
    EXPECT_EQ(idlers[0].seen, &n);
    EXPECT_EQ(idlers[1].calls, 1);
    EXPECT_EQ(idlers[2].calls, 0);

    LogIdler added;
    // The first idler is called before its neighbours, so it can change the registry while the
    // second is still waiting for its turn. The pass has to check each idler of its copy against
    // the registry before calling it.
    idlers[0].action = [&] {
        EXPECT_TRUE(n.removeIdler(&idlers[1]));
        n.addIdler(&added);
    };
    n.notifyIdle(false);
    EXPECT_EQ(idlers[1].calls, 1);  // removed before its turn
    EXPECT_EQ(idlers[2].calls, 1);
    EXPECT_EQ(added.calls, 0);      // not in this pass's copy
    EXPECT_FALSE(n.removeIdler(&idlers[1]));
    n.removeIdler(&idlers[0]);
    n.removeIdler(&idlers[2]);
    n.removeIdler(&added);
}

TEST_F(IdleTest, IdlePassServesManyIdlersAndFewWithoutAllocating)
{
    IdleNotifier n;
    LogIdler many[20];
    for (int i = 0; i < 4; ++i)
        n.addIdler(&many[i]);
    n.notifyIdle(false);  // makes the pass's statistics record
    {
        // The block ends the count before all twenty idlers are added, so the larger pass is
        // checked for its calls and not for allocations.
        AllocationCounter counter;
        n.notifyIdle(false);
        EXPECT_EQ(counter.allocations(), 0);
    }
    // The first four are already registered, and adding them again changes nothing. They end with
    // three calls, one from each pass, and the other sixteen with one.
    for (auto &i : many)
        n.addIdler(&i);
    n.notifyIdle(false);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(many[i].calls, i < 4 ? 3 : 1) << i;
    for (auto &i : many)
        n.removeIdler(&i);
}

// ---- Socket listeners -----------------------------------------------------

// A listener whose answers the test sets, counting and logging its calls.
class ScriptedListener : public SocketListener {
public:
    explicit ScriptedListener(std::string name = "", std::vector<std::string> *log = nullptr)
        : name_(std::move(name)), log_(log) {}
    bool isOpen() override { return open; }
    int getSocket() override { return fd; }
    bool wantsRead() override { return read; }
    bool wantsWrite() override { return write; }
    bool wantsException() override { return except; }
    bool hasPendingWork() override { ++queriesAfterRemoval(); return pending; }
    bool isClosed() override { ++queriesAfterRemoval(); return closed; }
    bool restoreBlocking() override { return blockingHandlers; }
    // The call is noted before the callback, so a handler that removes its own listener is not
    // counted as a late call, while anything after it is.
    void handleRead() override { note("read"); if (onRead) onRead(); }
    void handleWrite() override { note("write"); if (onWrite) onWrite(); }
    void handleException() override { note("exception"); }
    // The work counts as done after one call. If pending stayed true, later turns would find it
    // again and not wait.
    void handlePendingWork() override { note("pending"); pending = false; }
    void handleClosed() override { note("closed"); if (onClosed) onClosed(); }

    bool open = true;
    int fd = -1;
    bool read = false, write = false, except = false;
    bool pending = false, closed = false, blockingHandlers = false;
    // Calls of any kind made after `removed` was set.
    int lateCalls = 0;
    bool removed = false;
    std::vector<std::string> calls;
    std::function<void()> onRead, onWrite, onClosed;

private:
    // The useful effect is the lateCalls count made in here. The returned reference is a throwaway
    // that lets the callers write the call as an increment.
    int &queriesAfterRemoval()
    {
        static int sink;
        if (removed)
            ++lateCalls;
        return sink;
    }
    void note(const char *what)
    {
        if (removed)
            ++lateCalls;
        calls.push_back(what);
        if (log_)
            log_->push_back(name_ + ":" + what);
    }
    std::string name_;
    std::vector<std::string> *log_;
};

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    // Closes both ends, so a copy would close the same descriptors twice. Arrays and vectors of
    // pairs are therefore built at full size and not grown.
    ~SocketPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    // Makes fd[0] readable.
    void feed() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
};

bool is_nonblocking(int fd)
{
    return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0;
}

TEST_F(IdleTest, ListenerThatIsNotOpenIsServedWithoutASocketEvent)
{
    IdleNotifier n;
    ScriptedListener l;
    l.open = false;
    l.read = true;
    n.addSocketListener(&l);
    // Measured on the real clock because the fake tick stands still during the wait. The 10 s
    // bound lies well below the 30 s limit, so passing means the turn did not sit out its wait.
    auto started = std::chrono::steady_clock::now();
    n.notifySocketActivity(30000, true, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(l.calls, (std::vector<std::string>{"read"}));
    n.removeSocketListener(&l);
}

TEST_F(IdleTest, FlagsAreSetByPollingTurnsAndServedFirstLater)
{
    IdleNotifier n;
    SocketPair sp;
    ScriptedListener l;
    l.fd = sp.fd[0];
    // A fresh socket pair has room to write, so a poll finds this interest at once, without any
    // time to wait.
    l.write = true;
    n.addSocketListener(&l);

    // Without serving and with no time, a turn does nothing at all...
    n.notifySocketActivity(0, false, false);
    EXPECT_FALSE(is_nonblocking(sp.fd[0]));
    // ...unless it always polls: then it flags, serves nothing, and leaves
    // the armed socket non-blocking.
    n.setAlwaysPoll(true);
    EXPECT_TRUE(n.getAlwaysPoll());
    n.notifySocketActivity(0, false, false);
    EXPECT_TRUE(l.calls.empty());
    EXPECT_TRUE(is_nonblocking(sp.fd[0]));
    n.setAlwaysPoll(false);

    // The flag already set is served at the start of the next serving turn,
    // which then ends without waiting.
    l.write = false;
    auto started = std::chrono::steady_clock::now();
    n.notifySocketActivity(30000, true, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(l.calls, (std::vector<std::string>{"write"}));
    n.removeSocketListener(&l);
}

TEST_F(IdleTest, ServeOrderIsReadExceptionWritePendingClosed)
{
    IdleNotifier n;
    ScriptedListener l;
    // A listener that is not open has its interests flagged without a real socket event, so all
    // three can be raised in one turn.
    l.open = false;
    l.read = l.write = l.except = true;
    l.pending = l.closed = true;
    n.addSocketListener(&l);
    // Flag first (serving at once would find the pending work and stop).
    n.setAlwaysPoll(true);
    n.notifySocketActivity(0, false, false);
    n.setAlwaysPoll(false);
    EXPECT_TRUE(l.calls.empty());
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ(l.calls, (std::vector<std::string>{"read", "exception", "write", "pending", "closed"}));
    n.removeSocketListener(&l);
}

TEST_F(IdleTest, ListenersRemovedDuringAPassGetNoFurtherCall)
{
    IdleNotifier n;
    std::vector<std::string> log;
    ScriptedListener self("self", &log), other("other", &log), remover("remover", &log);
    // This is also the visiting order: remover has to come before other, so that other is taken
    // out before its turn.
    for (auto *l : {&self, &remover, &other}) {
        l->open = false;
        l->read = l->write = true;
        l->pending = l->closed = true;
        n.addSocketListener(l);
    }
    self.onRead = [&] {
        n.removeSocketListener(&self);
        self.removed = true;
    };
    remover.onRead = [&] {
        n.removeSocketListener(&other);
        other.removed = true;
    };
    n.setAlwaysPoll(true);
    n.notifySocketActivity(0, false, false);  // flags every interest
    n.setAlwaysPoll(false);
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ(self.calls, (std::vector<std::string>{"read"}));
    EXPECT_EQ(self.lateCalls, 0);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(other.lateCalls, 0);
    // Exception is missing because that interest was not set. The removals around this listener
    // cost it none of its own calls.
    EXPECT_EQ(remover.calls.size(), 4u);  // read, write, pending, closed
    // Both holes are gone once the pass has ended.
    EXPECT_EQ(n.clientCount(), 1);
    n.removeSocketListener(&remover);
}

TEST_F(IdleTest, HolesAreFilledByTheLastEntryAfterTheOutermostPass)
{
    IdleNotifier n;
    std::vector<std::string> log;
    ScriptedListener a("a", &log), b("b", &log), c("c", &log), d("d", &log);
    for (auto *l : {&a, &b, &c, &d}) {
        l->open = false;
        l->read = true;
        n.addSocketListener(l);
    }
    // b leaves from inside a nested turn run by a's handler: the hole stays
    // until the outer pass ends, so the outer pass still reaches c and d.
    bool nested = false;
    // The flag stays set after the first run, so the nested turn happens once and the later turns
    // of this test run flat.
    a.onRead = [&] {
        if (nested)
            return;
        nested = true;
        n.notifySocketActivity(0, true, true);
    };
    b.onRead = [&] {
        if (nested)
            n.removeSocketListener(&b);
    };
    n.notifySocketActivity(0, true, true);
    // One entry per listener although two turns ran: a read served by the nested turn is not
    // served again by the outer one.
    EXPECT_EQ(log, (std::vector<std::string>{"a:read", "b:read", "c:read", "d:read"}));
    EXPECT_EQ(n.clientCount(), 3);

    // d, the last entry, now stands where b stood.
    log.clear();
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ(log, (std::vector<std::string>{"a:read", "d:read", "c:read"}));

    // Registering a listener again keeps its place (with fresh flags).
    n.addSocketListener(&a);
    log.clear();
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ(log, (std::vector<std::string>{"a:read", "d:read", "c:read"}));
    for (auto *l : {&a, &c, &d})
        n.removeSocketListener(l);
}

// The pass has to look at the current end of the registry at each step, not at a length taken at
// its start.
TEST_F(IdleTest, ListenerAddedDuringAPassIsVisitedByIt)
{
    IdleNotifier n;
    ScriptedListener first, late;
    first.open = false;
    first.read = true;
    // No socket and no interest, just pending work, so the pass can serve this listener without
    // polling for it.
    late.pending = true;
    first.onRead = [&] { n.addSocketListener(&late); };
    n.addSocketListener(&first);
    n.notifySocketActivity(0, true, true);
    EXPECT_EQ(late.calls, (std::vector<std::string>{"pending"}));
    n.removeSocketListener(&first);
    n.removeSocketListener(&late);
}

TEST_F(IdleTest, PendingWorkAndDueTimersCutTheWait)
{
    IdleNotifier n;
    SocketPair sp;
    ScriptedListener idle;
    idle.fd = sp.fd[0];
    idle.read = true;  // never readable in this test
    n.addSocketListener(&idle);
    EXPECT_FALSE(n.anyPendingWork());

    ScriptedListener busy;
    busy.open = false;
    busy.pending = true;
    n.addSocketListener(&busy);
    EXPECT_TRUE(n.anyPendingWork());
    // Pending work alone does not get a listener called: a turn that is told not to serve leaves
    // it for a later one.
    n.notifySocketActivity(0, false, false);  // flags nothing, serves nothing
    EXPECT_TRUE(busy.calls.empty());
    auto started = std::chrono::steady_clock::now();
    n.notifySocketActivity(30000, true, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(busy.calls, (std::vector<std::string>{"pending"}));
    // It has to go before the next part, so that the timer is the one thing left that can shorten
    // the wait.
    n.removeSocketListener(&busy);

    // A ready timer due in 10 ms cuts a 30 s wait; the turn itself does not
    // fire it.
    std::vector<std::string> log;
    LogTimer timer("timer", &log);
    n.addTimer(&timer, 10);
    started = std::chrono::steady_clock::now();
    // The wait is cut to the 10 ms that timeToNextTimer reports. The fake tick does not move
    // meanwhile, so the timer is not even due when the turn ends.
    n.notifySocketActivity(30000, true, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(log.empty());
    n.removeTimer(&timer);
    n.removeSocketListener(&idle);
}

TEST_F(IdleTest, RestoreBlockingListenersHandleOnBlockingSockets)
{
    IdleNotifier n;
    SocketPair sp;
    ScriptedListener plain, restoring;
    SocketPair sp2;
    plain.fd = sp.fd[0];
    restoring.fd = sp2.fd[0];
    plain.read = restoring.read = true;
    restoring.blockingHandlers = true;
    // Both start at the opposite of what is expected, so a handler that did not run cannot pass
    // for one that saw the right mode.
    bool plainNonBlocking = false, restoringNonBlocking = true;
    plain.onRead = [&] {
        plainNonBlocking = is_nonblocking(plain.fd);
        char c;
        // Taking the byte makes the socket unreadable again, so each listener is called exactly
        // once however many turns the loop needs.
        EXPECT_EQ(::read(plain.fd, &c, 1), 1);
    };
    restoring.onRead = [&] {
        restoringNonBlocking = is_nonblocking(restoring.fd);
        char c;
        EXPECT_EQ(::read(restoring.fd, &c, 1), 1);
    };
    n.addSocketListener(&plain);
    n.addSocketListener(&restoring);
    sp.feed();
    sp2.feed();
    // The two sockets may be served in different turns, so the loop goes on until both have been
    // called, for at most 20 turns.
    for (int turn = 0; turn < 20 && (plain.calls.empty() || restoring.calls.empty()); ++turn)
        n.notifySocketActivity(1000, true, true);
    ASSERT_EQ(plain.calls.size(), 1u);
    ASSERT_EQ(restoring.calls.size(), 1u);
    EXPECT_TRUE(plainNonBlocking);
    EXPECT_FALSE(restoringNonBlocking);
    // The socket also stays blocking after the turn, not just while its handler runs.
    EXPECT_FALSE(is_nonblocking(sp2.fd[0]));
    n.removeSocketListener(&plain);
    n.removeSocketListener(&restoring);
}

TEST_F(IdleTest, EverySocketIsServedHoweverMany)
{
    IdleNotifier n;
    constexpr int kCount = 100;  // more than one wait set of 64
    // Both vectors get their full size here. The pairs own descriptors and the notifier keeps the
    // addresses of the listeners, so neither may be moved by growth later on.
    std::vector<SocketPair> pairs(kCount);
    std::vector<ScriptedListener> listeners(kCount);
    for (int i = 0; i < kCount; ++i) {
        listeners[i].fd = pairs[i].fd[0];
        listeners[i].read = true;
        n.addSocketListener(&listeners[i]);
        pairs[i].feed();
    }
    // A single turn has to reach all 100 sockets. The bytes are not read, so the sockets stay
    // readable, and the count of 1 also shows that none is served twice.
    n.notifySocketActivity(1000, true, true);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(listeners[i].calls.size(), 1u) << "socket " << i;
    for (auto &l : listeners)
        n.removeSocketListener(&l);
}

TEST_F(IdleTest, SocketTurnAllocatesNothingInTheCommonCase)
{
    IdleNotifier n;
    SocketPair sp[3];
    ScriptedListener l[3];
    for (int i = 0; i < 3; ++i) {
        l[i].fd = sp[i].fd[0];
        l[i].read = true;
        // Every handler call adds an entry to calls, and without this room the listener's own
        // vector would be counted as an allocation.
        l[i].calls.reserve(64);
        l[i].onRead = [&, i] {
            char c;
            EXPECT_EQ(::read(l[i].fd, &c, 1), 1);
        };
        n.addSocketListener(&l[i]);
    }
    std::vector<std::string> log;
    log.reserve(64);
    LogTimer timer("t", &log);
    // Makes each turn work out the time to the next timer too. The tick does not move, so the
    // timer itself stays silent.
    n.addTimer(&timer, 1);
    n.notifySocketActivity(0, true, true);  // makes the turn's statistics record
    AllocationCounter counter;
    for (int round = 0; round < 5; ++round) {
        for (auto &p : sp)
            p.feed();
        n.notifySocketActivity(1000, true, true);
        // A turn without waiting, so that the case with little or nothing left to serve is covered
        // as well.
        n.notifySocketActivity(0, true, true);
    }
    EXPECT_EQ(counter.allocations(), 0);
    for (auto &x : l)
        EXPECT_GE(x.calls.size(), 1u);
    n.removeTimer(&timer);
    for (auto &x : l)
        n.removeSocketListener(&x);
}

// ---- A loopback peer ------------------------------------------------------

// Accepts one connection on a loopback port and hands it to a connection
// listener.
class Connection : public SocketListener {
public:
    // Takes over the descriptor and registers itself, so the notifier must outlive the connection.
    Connection(IdleNotifier *n, int fd) : n_(n), fd_(fd) { n_->addSocketListener(this); }
    ~Connection() override
    {
        // handleClosed sets the descriptor to -1, which keeps a connection that has already ended
        // from being unregistered and closed twice.
        if (fd_ >= 0) {
            n_->removeSocketListener(this);
            close(fd_);
        }
    }
    bool isOpen() override { return fd_ >= 0; }
    int getSocket() override { return fd_; }
    // A socket whose peer has hung up stays readable, so the interest has to end there or each
    // turn would report it again.
    bool wantsRead() override { return !closed_; }
    // Asked for only while output is queued: a socket with room is writable at once, and a
    // standing interest would keep turns from waiting.
    bool wantsWrite() override { return !out_.empty(); }
    bool hasPendingWork() override { return false; }
    bool isClosed() override { return closed_; }
    void handleRead() override
    {
        nonBlockingInHandler = is_nonblocking(fd_);
        char buf[256];
        // Reads until nothing is left, which needs the socket to be non-blocking. On a blocking
        // one the read after the last byte would hang the whole loop.
        for (;;) {
            ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got > 0) {
                received.append(buf, static_cast<size_t>(got));
                continue;
            }
            // Zero bytes is the end of the stream. It is just noted here, and the notifier learns
            // of it through isClosed and then calls handleClosed.
            if (got == 0)
                closed_ = true;
            break;  // drained (EAGAIN) or closed
        }
        // Answers every complete line.
        size_t nl;
        // With "hello\nworld\n" the first newline is at 5, so 6 characters are echoed and answered
        // becomes 6. The next is at 11, and answered ends at 12. A line without its newline stays
        // until the rest arrives.
        while ((nl = received.find('\n', answered)) != std::string::npos) {
            out_ += "echo:" + received.substr(answered, nl + 1 - answered);
            answered = nl + 1;
        }
    }
    void handleWrite() override
    {
        ssize_t put = ::write(fd_, out_.data(), out_.size());
        // The socket may take just part of the output. The rest stays queued, keeps wantsWrite
        // true and goes out in a later write turn.
        if (put > 0)
            out_.erase(0, static_cast<size_t>(put));
    }
    void handlePendingWork() override {}
    void handleClosed() override
    {
        // Unregistered before the descriptor is closed, so the notifier does not keep a number the
        // system may hand out again. The object itself stays, since the Acceptor owns it and the
        // test still reads gone.
        n_->removeSocketListener(this);
        close(fd_);
        fd_ = -1;
        gone = true;
    }

    std::string received;
    bool nonBlockingInHandler = false;
    bool gone = false;

private:
    IdleNotifier *n_;
    int fd_;
    bool closed_ = false;
    std::string out_;
    // Offset in received up to which lines have been echoed.
    size_t answered = 0;
};

class Acceptor : public SocketListener {
public:
    explicit Acceptor(IdleNotifier *n) : n_(n)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, so the system picks a free one and parallel runs do not
        // collide. getsockname then tells which one it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        // Registered last, once the descriptor is listening and the object can answer the
        // notifier's questions.
        n_->addSocketListener(this);
    }
    ~Acceptor() override
    {
        n_->removeSocketListener(this);
        close(fd_);
        // The connection's destructor may still call the notifier, so the notifier has to be alive
        // at this point as well.
        delete connection;
    }
    bool isOpen() override { return true; }
    int getSocket() override { return fd_; }
    // Interest ends with the first connection, so the pointer is not overwritten and the first one
    // is not lost.
    bool wantsRead() override { return connection == nullptr; }
    bool wantsWrite() override { return false; }
    bool hasPendingWork() override { return false; }
    bool isClosed() override { return false; }
    void handleRead() override
    {
        int fd = accept(fd_, nullptr, nullptr);
        // Registers a new listener from inside a running pass, which the notifier has to allow.
        // After a failed accept the pointer stays null and the interest remains.
        if (fd >= 0)
            connection = new Connection(n_, fd);
    }
    void handleWrite() override {}
    void handlePendingWork() override {}
    void handleClosed() override {}

    uint16_t port = 0;
    Connection *connection = nullptr;

private:
    IdleNotifier *n_;
    int fd_ = -1;
};

TEST(IdleLoopback, PeerIsServedThroughSocketTurns)
{
    // Declared before the acceptor and so destroyed after it, because the destructors of the
    // acceptor and its connection still use it.
    IdleNotifier n;
    Acceptor acceptor(&n);

    // The peer: a plain blocking client with a generous receive limit.
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{20, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(acceptor.port);
    // Succeeds before anyone calls accept, because the system completes the handshake into the
    // listen queue. That lets one thread play both sides.
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const char request[] = "hello\nworld\n";
    ASSERT_EQ(write(peer, request, sizeof request - 1), static_cast<ssize_t>(sizeof request - 1));

    // At most 400 turns of 50 ms, about 20 s in all, so a lost event fails the test and does not
    // hang it. done is asked once more at the end and so must bear an extra call.
    auto turnUntil = [&](const std::function<bool()> &done) {
        for (int turn = 0; turn < 400 && !done(); ++turn)
            n.notifySocketActivity(50, true, true);
        return done();
    };
    ASSERT_TRUE(turnUntil([&] {
        // connection is null until a turn has accepted the peer, so it is checked before it is
        // used.
        return acceptor.connection && acceptor.connection->received == "hello\nworld\n";
    }));
    EXPECT_TRUE(acceptor.connection->nonBlockingInHandler);

    // The answers go out through write turns.
    std::string answer;
    const std::string expected = "echo:hello\necho:world\n";
    ASSERT_TRUE(turnUntil([&] {
        char buf[64];
        // Must not block: the server's writes happen in turns on this same thread, and a waiting
        // recv would stop them. The answer may come in pieces, so they are collected over several
        // calls.
        ssize_t got = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0)
            answer.append(buf, static_cast<size_t>(got));
        return answer == expected;
    }));

    // The peer hangs up: the connection sees the end and unregisters.
    close(peer);
    ASSERT_TRUE(turnUntil([&] { return acceptor.connection->gone; }));
    EXPECT_EQ(n.clientCount(), 1);  // the acceptor alone
}

// ---- Object listeners -----------------------------------------------------

class PipeObject : public ObjectListener {
public:
    explicit PipeObject(int fd) : ObjectListener(fd) {}
    bool isActive() override { return active; }
    int64_t getHandle() override { return handle_; }
    void signalled() override
    {
        ++signals;
        char c;
        // Takes the byte out of the pipe. Left there, it would keep the descriptor readable and
        // the object would be signalled again by later turns.
        EXPECT_EQ(::read(static_cast<int>(handle_), &c, 1), 1);
    }
    bool active = true;
    int signals = 0;
};

class NoHandle : public ObjectListener {
public:
    bool isActive() override { return true; }
    int64_t getHandle() override { return handle_; }
    void signalled() override { ++signals; }
    int signals = 0;
};

TEST_F(IdleTest, SignalledDescriptorsAreServedByLaterTurns)
{
    IdleNotifier n;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    PipeObject object(p[0]);
    NoHandle none;  // 0xFFFFFFFF: no descriptor, never signalled
    n.addObjectListener(&object);
    n.addObjectListener(&none);

    object.active = false;
    // The byte stays in the pipe while the object is inactive. Being inactive delays the signal
    // but does not lose it.
    ASSERT_EQ(write(p[1], "s", 1), 1);
    for (int turn = 0; turn < 3; ++turn)
        n.notifySocketActivity(0, true, true);
    EXPECT_EQ(object.signals, 0);

    object.active = true;
    // Needs a loop, since the turn that notices the descriptor need not be the one that serves it.
    for (int turn = 0; turn < 20 && object.signals == 0; ++turn)
        n.notifySocketActivity(1000, true, true);
    EXPECT_EQ(object.signals, 1);
    for (int turn = 0; turn < 3; ++turn)
        n.notifySocketActivity(0, true, true);
    EXPECT_EQ(object.signals, 1);
    EXPECT_EQ(none.signals, 0);

    // The second removal returns false because the object is no longer registered. Both objects
    // are taken out before the pipe is closed, so the notifier holds no closed descriptor.
    EXPECT_TRUE(n.removeObjectListener(&object));
    EXPECT_FALSE(n.removeObjectListener(&object));
    n.removeObjectListener(&none);
    close(p[0]);
    close(p[1]);
}

}  // namespace
