// The service event loop (see sr_eventloop.h).
#include "servicerouter/sr_eventloop.h"

#include <algorithm>

#include "servicerouter/sr_proxy.h"
#include "utility/ut_idle.h"

namespace {

// Drives a service program turn by turn: run() calls runOnce() for the work and the wait, then
// exitStep() to see whether the program may leave. Leaving is indirect, because exitStep() only
// requests a disconnect and run() keeps turning until the proxy reports it is no longer alive.
// Conditions, actions and a wait made before any loop exists are kept in process-wide state that
// loops read. The lists hold plain pointers that are not deleted here, so a registered object has
// to outlive its use.
constexpr int32_t kDisconnectRepeatMs = 30000;
constexpr int32_t kDefaultSleepMs = 1000;

// Made on first use; they outlive every loop.
std::vector<ExitCondition *> &GlobalExitConditions()
{
    // Allocated and not deleted, so destructors of static objects that run at program exit can
    // still reach the list.
    static auto *list = new std::vector<ExitCondition *>;
    return *list;
}
std::vector<LoopAction *> &GlobalLoopActions()
{
    static auto *list = new std::vector<LoopAction *>;
    return *list;
}
// One slot, not a stack: the latest SleepTime made current replaces the earlier one.
SleepTime *current_sleep_time = nullptr;

void RequestGlobalDisconnect()
{
    if (theServiceRouterProxy)
        theServiceRouterProxy->requestDisconnect(nullptr);
}

// Takes out one occurrence only. An action added twice runs twice a turn and needs two removals;
// false means the item was not in the list.
template <class T> bool RemoveFirst(std::vector<T> &list, T item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

}  // namespace

// Called without a null check, so a replacement has to be a real function.
void (*Svc_EventLoop::requestDisconnectHook)() = RequestGlobalDisconnect;

ExitCondition::ExitCondition(bool registerGlobally)
{
    if (registerGlobally)
        GlobalExitConditions().push_back(this);
}

ExitCondition::~ExitCondition() = default;

LoopAction::LoopAction(bool registerGlobally) : registered_(registerGlobally ? 1 : 0)
{
    if (registered_)
        GlobalLoopActions().push_back(this);
}

LoopAction::~LoopAction()
{
    if (registered_) {
        auto &list = GlobalLoopActions();
        // Erases every match, and does so in the base destructor, so later turns no longer find
        // the action in the global list.
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

SleepTime::SleepTime(bool makeCurrent) : current_(makeCurrent ? 1 : 0)
{
    if (current_)
        current_sleep_time = this;
}

SleepTime::~SleepTime()
{
    // The identity test matters: if A was made current and then B, destroying A must leave B in
    // place. Destroying B empties the slot and does not bring A back.
    if (current_ && current_sleep_time == this)
        current_sleep_time = nullptr;
}

SvcShutdownObject::~SvcShutdownObject() = default;

Svc_EventLoop::Svc_EventLoop() : exitConditions_(GlobalExitConditions()) {}

Svc_EventLoop::~Svc_EventLoop()
{
    // Both lists are walked in place, not copied, so a callback must not add shutdown entries to
    // this loop while it runs.
    for (SvcShutdownObject *o : shutdownObjects_)
        o->loopShutdown();
    for (SvcVoidFn f : shutdownFunctions_)
        f();
}

bool Svc_EventLoop::run()
{
    // A fresh run starts disarmed, so a deadline left from an earlier run cannot delay its first
    // disconnect request.
    armed_ = false;
    deadline_ = 0;
    while (!theServiceRouterProxy || theServiceRouterProxy->isAlive()) {
        runOnce();
        exitStep();
        // Without a proxy there is no link whose end could stop the loop, so exactly one turn is
        // made.
        if (!theServiceRouterProxy)
            break;
    }
    return true;
}

bool Svc_EventLoop::exitStep()
{
    if (!shouldExit()) {
        // Disarming here means that when the conditions hold again, the request goes out at once
        // instead of waiting for the old deadline.
        armed_ = false;
        return false;
    }
    const int32_t now = ut_get_tick_count();
    // With a request at tick 5000 the deadline is 35000: a turn at 35000 still returns false, one
    // at 35001 asks again.
    if (armed_ && now <= deadline_)
        return false;
    requestDisconnectHook();
    // Added as unsigned because overflow of a signed sum is undefined in C++.
    deadline_ = static_cast<int32_t>(static_cast<uint32_t>(now) + kDisconnectRepeatMs);
    armed_ = true;
    return true;
}

bool Svc_EventLoop::shouldExit()
{
    // A later condition may still force exit after one did not allow it.
    bool allAllow = true;
    // One forcing condition outweighs all refusals and skips the exit functions. With no
    // conditions and no functions registered the answer is true, so such a loop asks to disconnect
    // after its first turn.
    for (ExitCondition *c : exitConditions_) {
        if (c->forcesExit())
            return true;
        if (!c->allowsExit())
            allAllow = false;
    }
    if (!allAllow)
        return false;
    // Reached only when every condition allows exit; the first function that returns false ends
    // the check, and later ones are not called.
    for (SvcExitFn f : exitFunctions_) {
        if (!f())
            return false;
    }
    return true;
}

bool Svc_EventLoop::runOnce()
{
    // Copies: an action may change the lists, which counts from the next turn.
    if (!loopActions_.empty()) {
        const std::vector<LoopAction *> actions = loopActions_;
        // An action removed by an earlier one still runs in this pass, so it has to stay alive
        // until the pass ends.
        for (LoopAction *a : actions)
            a->act();
    }
    if (!turnFunctions_.empty()) {
        const std::vector<SvcVoidFn> functions = turnFunctions_;
        for (SvcVoidFn f : functions)
            f();
    }
    // Global actions come after the loop's own work, and their copy is taken only now, so one
    // registered globally by a loop action above already runs in this turn.
    if (!GlobalLoopActions().empty()) {
        const std::vector<LoopAction *> actions = GlobalLoopActions();
        for (LoopAction *a : actions)
            a->act();
    }
    IdleNotifier *loop = IdleNotifier::instance();
    loop->notifyIdle(false);
    loop->notifyTimers(false);
    // The wait is computed after all actions have run, so a sleep time set by one of them applies
    // to this very turn.
    loop->notifySocketActivity(sleepTime(), true, true);
    return true;
}

int32_t Svc_EventLoop::sleepTime()
{
    // The most specific source wins: the loop's object, then its function, then the global
    // SleepTime, then 1000 ms.
    if (sleepTimeObject_)
        return sleepTimeObject_->milliseconds();
    if (sleepFunction_)
        return sleepFunction_(this);
    if (current_sleep_time)
        return current_sleep_time->milliseconds();
    return kDefaultSleepMs;
}

bool Svc_EventLoop::addExitCondition(ExitCondition *c)
{
    exitConditions_.push_back(c);
    return true;
}
bool Svc_EventLoop::addExitFunction(SvcExitFn f)
{
    exitFunctions_.push_back(f);
    return true;
}
bool Svc_EventLoop::addShutdownObject(SvcShutdownObject *o)
{
    shutdownObjects_.push_back(o);
    return true;
}
bool Svc_EventLoop::addShutdownFunction(SvcVoidFn f)
{
    shutdownFunctions_.push_back(f);
    return true;
}
bool Svc_EventLoop::addLoopAction(LoopAction *a)
{
    loopActions_.push_back(a);
    return true;
}
bool Svc_EventLoop::addTurnFunction(SvcVoidFn f)
{
    turnFunctions_.push_back(f);
    return true;
}
bool Svc_EventLoop::removeExitCondition(ExitCondition *c)
{
    return RemoveFirst(exitConditions_, c);
}
bool Svc_EventLoop::removeExitFunction(SvcExitFn f)
{
    return RemoveFirst(exitFunctions_, f);
}
bool Svc_EventLoop::removeLoopAction(LoopAction *a)
{
    return RemoveFirst(loopActions_, a);
}
bool Svc_EventLoop::removeTurnFunction(SvcVoidFn f)
{
    return RemoveFirst(turnFunctions_, f);
}
bool Svc_EventLoop::setSleepTime(SleepTime *s)
{
    sleepTimeObject_ = s;
    return true;
}
bool Svc_EventLoop::setSleepFunction(SvcSleepFn f)
{
    sleepFunction_ = f;
    return true;
}
