// Retry handlers: how long a caller waiting for something may go on
// waiting, and the waiting between its attempts.
//
// The caller's pattern: install its RetryCondition objects, start(), then
// loop { wait(); test for the result; stop unless retryOp() } and finally
// finish() and remove the conditions. IdleNotifierRetryHandler waits by
// running one turn of the event loop (utility/ut_idle.h), so that
// everything else keeps being served meanwhile; any listener may then run,
// and may install or remove conditions of the same handler.
//
// Time limits are milliseconds of the wrapping 32-bit tick, compared by
// signed difference. The reasons a retryOp answers false are recorded in
// the event log under "retryOp". Misuse of conditions draws warnings only.
//
// Single-threaded.
#ifndef OSTRIX_UTILITY_UT_RETRYHANDLER_H
#define OSTRIX_UTILITY_UT_RETRYHANDLER_H

#include <cstdint>

#include "utility/ut_list.h"
#include "utility/ut_splay.h"
#include "utility/ut_string.h"

class IdleNotifier;

// A veto on further attempts.
class RetryCondition {
public:
    virtual ~RetryCondition();
    // False stops the waiting.
    virtual bool allowRetry() = 0;
};

class RetryHandler {
public:
    // The unit of the time-out encoding, in milliseconds.
    static constexpr int32_t kTimeUnitMs = 15000;

    // No time limit.
    RetryHandler();
    // timeout: -1 gives one unit (15000 ms); 1 to 1,000,000 that many units
    // (at most about 24.8 days: larger products stop there); above
    // 1,000,000 the excess in milliseconds (pass m ms as m + 1,000,000).
    // 0 and other negative values give a limit of 0 (no waiting).
    explicit RetryHandler(int32_t timeout);
    // Deletes the owned conditions; warns about conditions still installed
    // (which are not deleted).
    virtual ~RetryHandler();
    RetryHandler(const RetryHandler &) = delete;
    RetryHandler &operator=(const RetryHandler &) = delete;

    // Starts the clock, when there is a limit.
    virtual void start();
    // Whether another attempt is allowed: no condition vetoes, the
    // process-wide time-to-die (only with a limit) and the limit have not
    // passed.
    virtual bool retryOp();
    // Called once after the last attempt; nothing in the base.
    virtual void finish();
    // Starts the clock again.
    virtual void restart();
    // One waiting step between attempts.
    virtual void wait() = 0;
    // Whether the handler asks its callers to retry without waiting; no
    // handler of this program does.
    virtual bool retriesWithoutWait();

    // Newest first. False, with a warning, when already installed.
    bool installCondition(RetryCondition *condition);
    // Installed and also deleted with the handler. False, with a warning,
    // when already installed or already owned.
    bool installOwnedCondition(RetryCondition *condition);
    // Removes every installation of the condition (warning when there was
    // more than one); whether there was one. Owned conditions stay owned.
    bool removeCondition(RetryCondition *condition);

    int32_t getTimeLimit() const { return timeLimit_; }
    // Milliseconds; -1 for no limit.
    void setTimeLimit(int32_t ms) { timeLimit_ = ms; }
    int32_t getStartTick() const { return startTick_; }

    // Process-wide: after this many seconds from now, every handler with a
    // limit gives up. -1 (the initial state) for none.
    static void setTimeToDie(int32_t seconds);
    static bool isTimeToDie();

protected:
    // -1: no limit.
    int32_t timeLimit_;
    // -1 until started.
    int32_t startTick_;
    // RetryCondition pointers in value nodes.
    UTList conditions_;
    UTList owned_;
};

// Waits by running one event-loop turn on each of its notifiers (in address
// order): idle work, the ready timers, then a socket wait of at most the
// poll time. Without notifiers it sleeps the poll time.
class IdleNotifierRetryHandler : public RetryHandler {
public:
    // No time limit.
    IdleNotifierRetryHandler(uint32_t poll_ms, IdleNotifier *notifier);
    // timeout in the encoding of RetryHandler(int32_t).
    IdleNotifierRetryHandler(int32_t timeout, uint32_t poll_ms,
                             IdleNotifier *notifier);

    void wait() override;
    bool retriesWithoutWait() override;

    void setPollTime(uint32_t poll_ms) { pollTime_ = poll_ms; }
    uint32_t getPollTime() const { return pollTime_; }
    // A null notifier is ignored.
    void addNotifier(IdleNotifier *notifier);
    // Whether it was there.
    bool removeNotifier(IdleNotifier *notifier);

private:
    uint32_t pollTime_;
    SplaySet<IdleNotifier *> notifiers_;
};

// A number with a name; nothing in this program uses it yet.
struct UTNumberedString {
    UTNumberedString() : number(0), flag(0), extra(0) {}
    UTNumberedString(int32_t n, const UTString &s) : number(n), text(s), flag(0), extra(0) {}
    UTNumberedString(int32_t n, const char *s) : number(n), text(s), flag(0), extra(0) {}

    int32_t number;
    UTString text;
    uint8_t flag;
    int32_t extra;
};

#endif  // OSTRIX_UTILITY_UT_RETRYHANDLER_H
