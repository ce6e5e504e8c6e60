/*
 * Decides whether a failed operation may be tried again, and waits between attempts. retryOp()
 * asks the installed conditions first, then the process-wide time to die, then the handler's own
 * limit, and the first refusal settles it. A handler with a limit measures from the tick taken by
 * start(), so start() must come before the first retryOp(). The idle variant spends its wait
 * running the event sources of its notifiers instead of sleeping.
 */
#include "utility/ut_retryhandler.h"

#include "base/genout.h"
#include "base/zepho.h"
#include "platform/platclock.h"
#include "utility/ut_idle.h"

namespace {

// Process-wide time-to-die: seconds (-1 none) and the tick it was set at.
int32_t g_time_to_die = -1;
// Has a meaning only while g_time_to_die is not -1. The pair is shared by all handlers of the
// process.
int32_t g_time_to_die_start = 0;

int32_t elapsed_since(int32_t start)
{
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 gives
    // 512. Spans beyond INT32_MAX milliseconds would come out negative.
    return static_cast<int32_t>(static_cast<uint32_t>(ut_get_tick_count()) -
                                static_cast<uint32_t>(start));
}

int32_t limit_from_timeout(int32_t timeout)
{
    // Tested before the range checks, which would turn -1 into 0.
    if (timeout == -1)
        return RetryHandler::kTimeUnitMs;
    // Values above 1000000 carry milliseconds directly: 1000250 means 250. Exactly 1000000 still
    // counts in units.
    if (timeout > 1000000)
        return timeout - 1000000;
    if (timeout <= 0)
        return 0;
    // A product past the 32-bit range would turn negative and end every
    // wait at once; the longest limit the tick can measure is taken instead.
    int64_t ms = static_cast<int64_t>(timeout) * RetryHandler::kTimeUnitMs;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

bool time_to_die_passed()
{
    // The product is taken in 64 bits so that a large number of seconds cannot overflow. The
    // comparison is strict: 5 seconds have passed at 5001 ms, not at 5000.
    return g_time_to_die != -1 &&
           elapsed_since(g_time_to_die_start) >
               static_cast<int64_t>(g_time_to_die) * 1000;
}

}  // namespace

RetryCondition::~RetryCondition() = default;

RetryHandler::RetryHandler() : timeLimit_(-1), startTick_(-1)
{
}

RetryHandler::RetryHandler(int32_t timeout)
    : timeLimit_(limit_from_timeout(timeout)), startTick_(-1)
{
}

RetryHandler::~RetryHandler()
{
    // Each owned condition is taken out of conditions_ before it is deleted, so the warning below
    // counts only those that belong to others. These are dropped from the list but not deleted.
    while (owned_.head) {
        auto *node = static_cast<UTListValueNode *>(owned_.head);
        auto *condition = reinterpret_cast<RetryCondition *>(node->value);
        owned_.removeFirstAndFree();
        removeCondition(condition);
        delete condition;
    }
    if (conditions_.count)
        gen_warning("Deleting RetryHandler, but it still has %d RetryConditions installed on it.\n",
                    static_cast<int32_t>(conditions_.count));
    conditions_.clearAndFree();
}

void RetryHandler::start()
{
    if (timeLimit_ != -1)
        startTick_ = ut_get_tick_count();
}

bool RetryHandler::retryOp()
{
    // Conditions are asked even without a time limit. The next node is read after the call, so
    // allowRetry() must not remove its own condition from this handler.
    for (UTListNode *n = conditions_.head; n; n = n->next) {
        auto *condition = reinterpret_cast<RetryCondition *>(
            static_cast<UTListValueNode *>(n)->value);
        if (!condition->allowRetry()) {
            ZEPHO_LogString("retryOp",
                            "bool RetryHandler::retryOp(): Retry condition blocked further attempts");
            return false;
        }
    }
    // Without an own limit the time to die is not looked at either.
    if (timeLimit_ == -1)
        return true;
    if (time_to_die_passed()) {
        ZEPHO_LogString("retryOp", "bool RetryHandler::retryOp(): Time to die limit exceeded");
        return false;
    }
    // With a limit of 250, a retry is allowed at 249 ms and refused at 250.
    if (elapsed_since(startTick_) < timeLimit_)
        return true;
    ZEPHO_LogString("retryOp", "bool RetryHandler::retryOp(): Time limit exceeded");
    return false;
}

void RetryHandler::finish()
{
}

void RetryHandler::restart()
{
    // Names the base version, so a start() of a derived class is not run.
    RetryHandler::start();
}

bool RetryHandler::retriesWithoutWait()
{
    return false;
}

bool RetryHandler::installCondition(RetryCondition *condition)
{
    uint64_t value = reinterpret_cast<uintptr_t>(condition);
    if (conditions_.findValue(value)) {
        gen_warning("Attempting to install a RetryCondition that is already installed.\n");
        return false;
    }
    // Put at the front, so the newest condition is asked first. The handler does not take
    // ownership here.
    conditions_.prependValue(value);
    return true;
}

bool RetryHandler::installOwnedCondition(RetryCondition *condition)
{
    if (!installCondition(condition))
        return false;
    uint64_t value = reinterpret_cast<uintptr_t>(condition);
    // Reached when an owned condition was removed and is now installed again: removal leaves
    // owned_ alone. The condition is back in use and still owned from the first time.
    if (owned_.findValue(value)) {
        gen_warning("Attempting to install a RetryCondition that is already installed into the owned list.\n");
        return false;
    }
    owned_.appendValue(value);
    return true;
}

bool RetryHandler::removeCondition(RetryCondition *condition)
{
    uint64_t value = reinterpret_cast<uintptr_t>(condition);
    int32_t removed = 0;
    // Takes out every entry with this pointer. owned_ is not touched, so the destructor still
    // deletes an owned condition removed here.
    while (UTListValueNode *node = conditions_.findValue(value)) {
        conditions_.removeAndFree(node);
        if (++removed >= 2)
            gen_warning("The same RetryCondition is installed multiple times in a RetryHandler.\n");
    }
    return removed > 0;
}

void RetryHandler::setTimeToDie(int32_t seconds)
{
    // Setting it again starts the count anew; -1 switches it off.
    g_time_to_die = seconds;
    g_time_to_die_start = ut_get_tick_count();
}

bool RetryHandler::isTimeToDie()
{
    if (!time_to_die_passed())
        return false;
    ZEPHO_LogString("retryOp", "static bool RetryHandler::isTimeToDie(): Time limit expired");
    return true;
}

// ---- Waiting on the event loop --------------------------------------------

IdleNotifierRetryHandler::IdleNotifierRetryHandler(uint32_t poll_ms,
                                                   IdleNotifier *notifier)
    : RetryHandler(), pollTime_(poll_ms)
{
    addNotifier(notifier);
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int32_t timeout,
                                                   uint32_t poll_ms,
                                                   IdleNotifier *notifier)
    : RetryHandler(timeout), pollTime_(poll_ms)
{
    addNotifier(notifier);
}

void IdleNotifierRetryHandler::addNotifier(IdleNotifier *notifier)
{
    // Null is ignored, so wait() can use every key without a test, and a handler built with a null
    // notifier simply sleeps.
    if (notifier)
        notifiers_.insert(notifier);
}

bool IdleNotifierRetryHandler::removeNotifier(IdleNotifier *notifier)
{
    if (notifiers_.find(notifier) == notifiers_.end())
        return false;
    // Relies on the find() above having brought the node to the root; no other lookup may come
    // between them.
    notifiers_.eraseRoot();
    return true;
}

void IdleNotifierRetryHandler::wait()
{
    if (notifiers_.empty()) {
        plat_sleep_ms(pollTime_);
        return;
    }
    // Listeners run inside the turn and may remove notifiers from this
    // handler: the next one is looked up afresh after every turn.
    int32_t poll_ms = pollTime_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pollTime_);
    for (auto *node = notifiers_.first(); node != notifiers_.end();) {
        // The key is taken out of the node first, since a listener may remove that node during the
        // calls below. upperBound() then only compares the pointer and goes on with the next
        // greater one.
        IdleNotifier *n = node->key;
        n->notifyIdle(false);
        n->notifyTimers(true);
        n->notifySocketActivity(poll_ms, true, true);
        node = notifiers_.upperBound(n);
    }
}

bool IdleNotifierRetryHandler::retriesWithoutWait()
{
    return false;
}
