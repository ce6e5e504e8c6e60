// The event loop of a service program built on the service-router client.
//
// Each turn runs the loop actions and turn functions (on a copy of their
// lists, so changes take effect in the next turn), then one turn of the
// event loop that waits up to sleepTime() ms. Once the program's exit
// conditions hold, the loop asks the broker to disconnect it, again at most
// every 30000 ms while they keep holding; it ends when the router link is
// gone. Exit conditions, loop actions and the wait can be registered
// globally before any loop exists; a loop copies the global exit
// conditions when it is made.
//
// The clock is ut_get_tick_count (utility/ut_idle.h), so tests run it on a
// tick of their own. Single-threaded.
#ifndef OSTRIX_SERVICEROUTER_SR_EVENTLOOP_H
#define OSTRIX_SERVICEROUTER_SR_EVENTLOOP_H

#include <cstdint>
#include <vector>

class ExitCondition {
public:
    ExitCondition() = default;
    // With registerGlobally the condition joins the global list for good.
    explicit ExitCondition(bool registerGlobally);
    virtual ~ExitCondition();
    virtual bool allowsExit() = 0;
    virtual bool forcesExit() = 0;
};

class LoopAction {
public:
    LoopAction() = default;
    explicit LoopAction(bool registerGlobally);
    // Leaves the global list when it was registered.
    virtual ~LoopAction();
    virtual void act() = 0;

private:
    uint8_t registered_ = 0;
};

class SleepTime {
public:
    SleepTime() = default;
    explicit SleepTime(bool makeCurrent);
    // Clears the current global wait when it is this one.
    virtual ~SleepTime();
    virtual int32_t milliseconds() = 0;

private:
    uint8_t current_ = 0;
};

class Svc_EventLoop;
typedef bool (*SvcExitFn)();
typedef void (*SvcVoidFn)();
typedef int32_t (*SvcSleepFn)(Svc_EventLoop *loop);

// An object told when the loop is destroyed.
class SvcShutdownObject {
public:
    virtual ~SvcShutdownObject();
    virtual void loopShutdown() = 0;
};

class Svc_EventLoop {
public:
    Svc_EventLoop();
    // Tells the shutdown objects, then calls the shutdown functions.
    virtual ~Svc_EventLoop();
    Svc_EventLoop(const Svc_EventLoop &) = delete;
    Svc_EventLoop &operator=(const Svc_EventLoop &) = delete;

    // Until the global proxy is no longer alive; true.
    virtual bool run();
    virtual bool shouldExit();
    virtual bool runOnce();
    virtual int32_t sleepTime();
    // The exit test of one turn of run: asks for the disconnect when due.
    // True when it asked.
    bool exitStep();

    bool addExitCondition(ExitCondition *c);
    bool addExitFunction(SvcExitFn f);
    bool addShutdownObject(SvcShutdownObject *o);
    bool addShutdownFunction(SvcVoidFn f);
    bool addLoopAction(LoopAction *a);
    bool addTurnFunction(SvcVoidFn f);
    bool removeExitCondition(ExitCondition *c);
    bool removeExitFunction(SvcExitFn f);
    bool removeLoopAction(LoopAction *a);
    bool removeTurnFunction(SvcVoidFn f);
    bool setSleepTime(SleepTime *s);
    bool setSleepFunction(SvcSleepFn f);

    // How the disconnect is asked for; by default requestDisconnect of the
    // global proxy. Tests count the requests here.
    static void (*requestDisconnectHook)();

private:
    std::vector<ExitCondition *> exitConditions_;
    std::vector<SvcExitFn> exitFunctions_;
    std::vector<SvcShutdownObject *> shutdownObjects_;
    std::vector<SvcVoidFn> shutdownFunctions_;
    std::vector<LoopAction *> loopActions_;
    std::vector<SvcVoidFn> turnFunctions_;
    SleepTime *sleepTimeObject_ = nullptr;
    SvcSleepFn sleepFunction_ = nullptr;
    bool armed_ = false;
    int32_t deadline_ = 0;
};

#endif  // OSTRIX_SERVICEROUTER_SR_EVENTLOOP_H
