// The status poller and status cache of the debugger link.
//
// The simulator cannot tell the debugger by itself that a running thread
// stopped, so the host link owns one poller: a CheckStatus that finds a
// thread running puts the thread (or its run-control group) on the watch
// list and reports it running at once; poll passes then ask the simulator
// again and again and report the stop with a StatusChangedEvent. Meanwhile
// CheckStatus answers from the cache of the last status handed out, without
// asking the simulator.
//
// The interval between passes is 10 ms right after target activity
// (TcsPollerResetRamp) and grows quadratically to 300 ms over 3000 ms. All
// times are wall-clock milliseconds from ut_get_time_ms, which tests
// replace; the clock may go backwards, which restarts the ramp.
//
// The poller reaches the simulator through an ask function and the
// debugger through a sink, so tests drive it without either. A query to
// the simulator may destroy the poller itself; every operation checks
// TcsPollerLastDestroyed after each query and returns at once when it
// names the poller. Single-threaded (the serving loop's thread).
#ifndef OSTRIX_TCSERV_TCS_POLLER_H
#define OSTRIX_TCSERV_TCS_POLLER_H

#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "dbserv/dbserv1_records.h"
#include "tcserv/records/tcs_id.h"

// Status codes the poller treats specially.
enum : uint32_t {
    TCS_STAT_RUNNING = 0,
    TCS_STAT_NO_PROCESS = 7,
    TCS_STAT_SYSCALL = 13,
    TCS_STAT_SYSTEM_HALTED = 23,
    TCS_STAT_SYSTEM_RESUMED = 26,
};

// Where the poller's reports go.
class TcsStatusSink {
public:
    virtual ~TcsStatusSink();
    // StatusChangedEvent with empty register pairs, queued.
    virtual void statusUpdate(uint32_t pid, bool cacheValue, const StatusValue &xtra,
                              const ThreadStatusArray &statuses) = 0;
    // TargetEvent (system polling only).
    virtual void targetEvent(uint32_t pid, const TCS_ID &tcs_id, const StatusValue &event) = 0;
};

// Asks the simulator for the status of a process: returns the status code
// and fills the code's member of data. Storage a member points to (the
// system-call words) must be the caller's to free.
typedef uint32_t (*TcsStatusAskFn)(uint32_t pid, StatusValueData *data);

struct TcsStatusCacheEntry {
    StatusValue status;
    U32Array regValuePairs;
    bool once = false;
};

// Called with two zero arguments after an entry marked once was stored.
typedef void (*TcsStatusCacheUpdateHook)(uint32_t, uint32_t);

class TcsStatusCache {
public:
    TcsStatusCache() = default;
    ~TcsStatusCache();
    TcsStatusCache(const TcsStatusCache &) = delete;
    TcsStatusCache &operator=(const TcsStatusCache &) = delete;

    // Deep copies into the outputs given; an entry marked once goes.
    bool lookup(const TCS_ID &id, StatusValue *status, U32Array *regValuePairs);
    void update(const TCS_ID &id, const StatusValue &status, const U32Array *regValuePairs,
                bool once);
    void invalidate(const TCS_ID &id);
    bool contains(const TCS_ID &id) const { return entries_.count(id) != 0; }
    // An entry exists and equals status.
    bool matches(const TCS_ID &id, const StatusValue &status) const;
    size_t size() const { return entries_.size(); }

    friend bool TcsStatusCacheIsKept(const TcsStatusCache *c, const TCS_ID &id);
    friend void TcsStatusCacheDropSysCallFrom(TcsStatusCache *c, const TCS_ID &id);
    friend void TcsStatusQueuePush(TcsStatusCache *c, const TCS_ID &id,
                                   const StatusValue &status);
    friend bool TcsStatusQueuePop(TcsStatusCache *c, const TCS_ID &id, StatusValue *status);
    friend void TcsStatusQueueDiscard(TcsStatusCache *c, const TCS_ID &id);
    friend bool TcsStatusQueueContains(const TcsStatusCache *c, const TCS_ID &id);

private:
    std::map<TCS_ID, TcsStatusCacheEntry, TcsIdOrder> entries_;
    // Statuses waiting per thread, first in first out; a list goes when it
    // empties.
    std::map<TCS_ID, std::deque<StatusValue>, TcsIdOrder> queues_;
};

// An entry exists and is not marked once.
bool TcsStatusCacheIsKept(const TcsStatusCache *c, const TCS_ID &id);
// Drops the system-wide entry (kept under TCS_ID_INVALID) when it is the
// system call that the thread id made: StatSysCall whose last word is the
// id's number.
void TcsStatusCacheDropSysCallFrom(TcsStatusCache *c, const TCS_ID &id);
// Process-wide; none at start.
void TcsStatusCacheSetUpdateHook(TcsStatusCacheUpdateHook hook);

// The status queues beside the cache: a copy appended, the first value
// handed out (a copy the caller owns) and removed, a whole list dropped.
void TcsStatusQueuePush(TcsStatusCache *c, const TCS_ID &id, const StatusValue &status);
bool TcsStatusQueuePop(TcsStatusCache *c, const TCS_ID &id, StatusValue *status);
void TcsStatusQueueDiscard(TcsStatusCache *c, const TCS_ID &id);
bool TcsStatusQueueContains(const TcsStatusCache *c, const TCS_ID &id);

struct TcsStatusPoller {
    TcsStatusPoller(TcsStatusSink *sink, TcsStatusAskFn ask, int64_t minInterval,
                    int64_t maxInterval, int64_t rampTime, bool lumbraMode);
    ~TcsStatusPoller();
    TcsStatusPoller(const TcsStatusPoller &) = delete;
    TcsStatusPoller &operator=(const TcsStatusPoller &) = delete;

    TcsStatusSink *sink;
    TcsStatusAskFn ask;
    int64_t minInterval;
    int64_t maxInterval;
    int64_t rampTime;
    int64_t rampEnd = 0;
    int64_t lastPoll;
    bool pollSystem = false;
    std::set<uint32_t> sysCallPids;
    std::map<TCS_ID, bool, TcsIdOrder> watched;
    std::set<uint32_t> pollmePids;
    std::set<TCS_ID, TcsIdOrder> haltedThreads;
    TcsStatusCache cache;
    std::map<uint32_t, TCS_ID> groupOf;
    std::map<TCS_ID, std::set<uint32_t>, TcsIdOrder> groupPools;
    bool lumbraMode;
    bool reportCacheValue = false;
    bool enabled = true;
};

// The poller destroyed last (none at start).
extern const TcsStatusPoller *TcsPollerLastDestroyed;

// The answer for CheckStatus: from the cache, else from the simulator
// (watching and reporting a running thread). out is left alone when the
// poller went away during the query.
void TcsPollerCheckStatus(TcsStatusPoller *p, uint32_t pid, StatusValue *out);
void TcsPollerPollPass(TcsStatusPoller *p);
// Milliseconds until the next pass; zero or less means due now.
int64_t TcsPollerTimeToNextPoll(TcsStatusPoller *p, int64_t now);
void TcsPollerResetRamp(TcsStatusPoller *p);
void TcsPollerWatch(TcsStatusPoller *p, const TCS_ID &id, bool report);
void TcsPollerWatchPid(TcsStatusPoller *p, uint32_t pid, bool report);
bool TcsPollerUnwatch(TcsStatusPoller *p, const TCS_ID &id);
bool TcsPollerUnwatchPid(TcsStatusPoller *p, uint32_t pid);
void TcsPollerForgetPid(TcsStatusPoller *p, uint32_t pid);
TCS_ID TcsPollerGroupOf(const TcsStatusPoller *p, uint32_t pid);
void TcsPollerSetGroup(TcsStatusPoller *p, uint32_t pid, const TCS_ID &group);
void TcsPollerAddPollmePid(TcsStatusPoller *p, uint32_t pid);
bool TcsPollerIsPollingSystem(const TcsStatusPoller *p);
bool TcsPollerHasPollmePids(const TcsStatusPoller *p);
bool TcsPollerHasSysCallPid(const TcsStatusPoller *p, uint32_t pid);
void TcsPollerClearSysCallPid(TcsStatusPoller *p, uint32_t pid);
bool TcsPollerGetCacheValue(const TcsStatusPoller *p);
// Stops polling pid by comparison; a status the cache holds for its thread
// is reported once more. Process 0 also ends system polling and forgets
// the processes whose calls it reported.
void TcsPollerRemovePollmePid(TcsStatusPoller *p, uint32_t pid);
// Later passes report with cacheValue set.
void TcsPollerSetCacheValue(TcsStatusPoller *p);
// A disabled poller's passes only record the time.
void TcsPollerSetEnabled(TcsStatusPoller *p, bool enabled);
bool TcsPollerIsPidWatched(const TcsStatusPoller *p, uint32_t pid);
// The thread counts as having answered StatSystemHalted in the last pass.
void TcsPollerNoteSystemHalted(TcsStatusPoller *p, const TCS_ID &id);
void TcsPollerNotePidSystemHalted(TcsStatusPoller *p, uint32_t pid);
// Process-wide, once set: passes count StatSystemHalted as a change.
void TcsPollerSetReportSystemHalted(void);

#endif  // OSTRIX_TCSERV_TCS_POLLER_H
