// The service event loop on a tick of the test's own: when it asks the
// broker to disconnect, which exit condition wins, which wait applies, and
// that a turn works on a copy of its actions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "servicerouter/sr_eventloop.h"
#include "utility/ut_idle.h"

namespace {

// Tests the service event loop without real time passing: the fixture replaces the tick source and
// the disconnect hook by functions over the globals here, and puts the old ones back afterwards.
// Condition and Wait give the loop answers that a test chooses. The tests cover who decides on an
// exit, how often a disconnect is asked for, which of several waits applies, and what happens to
// an action removed in the middle of a turn.
uint32_t fake_tick = 0;
int disconnect_requests = 0;

uint32_t FakeTick()
{
    return fake_tick;
}
void CountDisconnect()
{
    ++disconnect_requests;
}

// The answers are plain fields that a test may change while the loop holds the pointer. With
// global set, the base class registers the object for loops built later.
struct Condition : ExitCondition {
    Condition(bool allows, bool forces, bool global = false)
        : ExitCondition(global), allows_(allows), forces_(forces)
    {
    }
    bool allowsExit() override { return allows_; }
    bool forcesExit() override { return forces_; }
    bool allows_;
    bool forces_;
};

// With current set, the base class makes the object the current wait until it is destroyed.
struct Wait : SleepTime {
    Wait(int32_t ms, bool current) : SleepTime(current), ms_(ms) {}
    int32_t milliseconds() override { return ms_; }
    int32_t ms_;
};

bool exit_function_answer = true;
bool ExitFunction()
{
    return exit_function_answer;
}
int32_t SleepFunction(Svc_EventLoop *)
{
    // Differs from the default of 1000 and from the waits of the test, so the result tells which
    // source answered.
    return 250;
}

class SvcLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedTick_ = ut_tick_source;
        ut_tick_source = FakeTick;
        savedHook_ = Svc_EventLoop::requestDisconnectHook;
        Svc_EventLoop::requestDisconnectHook = CountDisconnect;
        fake_tick = 1000;
        disconnect_requests = 0;
        exit_function_answer = true;
    }
    void TearDown() override
    {
        ut_tick_source = savedTick_;
        Svc_EventLoop::requestDisconnectHook = savedHook_;
    }
    ut_tick_fn savedTick_ = nullptr;
    void (*savedHook_)() = nullptr;
};

// With nothing registered the loop may exit. One refusal is enough to stay, but a forcing
// condition wins even when it comes after a refusal, so the loop may not stop at the first "no".
// An exit function has to agree as well.
TEST_F(SvcLoop, DisconnectRequestsAndWhoDecides)
{
    Condition allows(true, false);
    Condition refuses(false, false);
    Condition forces(false, true);
    struct Case {
        const char *what;
        std::vector<ExitCondition *> conditions;
        bool useFunction;
        bool functionAnswer;
        bool exits;
    } const cases[] = {
        {"nothing registered", {}, false, true, true},
        {"one refuses", {&allows, &refuses}, false, true, false},
        {"a later one forces", {&refuses, &forces}, false, true, true},
        {"conditions allow, the function refuses", {&allows}, true, false, false},
        {"conditions and function allow", {&allows}, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new loop per case; it keeps pointers to conditions, which are declared outside and
        // outlive it.
        Svc_EventLoop loop;
        for (ExitCondition *e : c.conditions)
            loop.addExitCondition(e);
        if (c.useFunction)
            loop.addExitFunction(ExitFunction);
        exit_function_answer = c.functionAnswer;
        EXPECT_EQ(loop.shouldExit(), c.exits);
    }

    // Repeats: at once, then not before 30000 ms, at once again after a
    // turn whose test was false.
    Svc_EventLoop loop;
    // Traced: the request at tick 1000 succeeds, 30999 and 31000 are too early, and 31001
    // succeeds, so more than 30000 ms must have passed.
    Condition toggled(true, false);
    loop.addExitCondition(&toggled);
    EXPECT_TRUE(loop.exitStep());
    fake_tick += 29999;
    EXPECT_FALSE(loop.exitStep());
    fake_tick += 1;
    EXPECT_FALSE(loop.exitStep());
    fake_tick += 1;
    EXPECT_TRUE(loop.exitStep());
    // A turn whose test fails forgets the last request, so the next one goes out though the tick
    // has not moved.
    toggled.allows_ = false;
    EXPECT_FALSE(loop.exitStep());
    toggled.allows_ = true;
    EXPECT_TRUE(loop.exitStep());
    // The requests at 1000, at 31001 and after the reset; the refused steps must not have called
    // the hook.
    EXPECT_EQ(disconnect_requests, 3);
}

TEST_F(SvcLoop, GlobalConditionsAreASnapshot)
{
    Svc_EventLoop loop;
    // Registered for good (lives as long as the program).
    static Condition late(false, false, true);
    // This loop was built before the condition existed and took its copy of the global list then,
    // so the refusal does not reach it.
    EXPECT_TRUE(loop.shouldExit());
    Svc_EventLoop later;
    EXPECT_FALSE(later.shouldExit());
    // Takes the condition off this loop's own list; the second call finds nothing and says so.
    EXPECT_TRUE(later.removeExitCondition(&late));
    EXPECT_FALSE(later.removeExitCondition(&late));
    EXPECT_TRUE(later.shouldExit());
}

TEST_F(SvcLoop, WhichWaitApplies)
{
    Svc_EventLoop loop;
    // 1000 ms is the wait when nobody has set one.
    EXPECT_EQ(loop.sleepTime(), 1000);
    {
        Wait global(40, true);
        // From here on each step adds a source that outranks the one before: the current wait
        // gives 40, a function 250, and a wait set on the loop itself 70.
        EXPECT_EQ(loop.sleepTime(), 40);
        Wait notCurrent(70, false);
        loop.setSleepFunction(SleepFunction);
        EXPECT_EQ(loop.sleepTime(), 250);
        loop.setSleepTime(&notCurrent);
        EXPECT_EQ(loop.sleepTime(), 70);
        // Withdrawn before the block ends, as the loop would otherwise keep a pointer to a
        // destroyed wait.
        loop.setSleepTime(nullptr);
        loop.setSleepFunction(nullptr);
    }
    // The current one went with its destruction; the other left it alone.
    EXPECT_EQ(loop.sleepTime(), 1000);
    Wait current(30, true);
    {
        Wait other(90, false);
    }
    EXPECT_EQ(loop.sleepTime(), 30);
}

// In the first turn "first" removes "second", which still runs because the turn works through its
// copy. The removal shows in the second turn, where only "first" is added to the list.
TEST_F(SvcLoop, ATurnRunsOnACopyOfItsActions)
{
    Svc_EventLoop loop;
    std::vector<std::string> ran;
    struct Action : LoopAction {
        std::function<void()> f;
        void act() override { f(); }
    } first, second;
    first.f = [&] {
        ran.push_back("first");
        loop.removeLoopAction(&second);
    };
    second.f = [&] { ran.push_back("second"); };
    loop.addLoopAction(&first);
    loop.addLoopAction(&second);
    // A wait of 0 ms, so that runOnce does not sleep through the default second.
    Wait quick(0, false);
    loop.setSleepTime(&quick);
    loop.runOnce();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    loop.runOnce();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "first"}));
}

}  // namespace
