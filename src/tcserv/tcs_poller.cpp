// The status poller and status cache (see tcs_poller.h).
#include "tcserv/tcs_poller.h"

#include <vector>

#include "base/genalloc.h"
#include "utility/ut_idle.h"

// Compared as an address and not dereferenced here: after a call that may destroy the poller, the
// code below checks it before touching the poller again.
const TcsStatusPoller *TcsPollerLastDestroyed = nullptr;

namespace {
TcsStatusCacheUpdateHook cache_update_hook = nullptr;
bool report_system_halted = false;
} // namespace

TcsStatusSink::~TcsStatusSink() = default;

namespace {

// A halted or resumed system counts as running, so such a process is cached and watched instead of
// being taken for stopped.
bool CountsAsRunning(uint32_t which)
{
    return which == TCS_STAT_RUNNING || which == TCS_STAT_SYSTEM_HALTED ||
           which == TCS_STAT_SYSTEM_RESUMED;
}

bool IsGroup(const TCS_ID &id)
{
    return id.type == TCS_ENTITY_TYPE_GROUP;
}

// Overwrites dst without freeing it, so dst must not own storage yet. A null or empty source gives
// count 0 and a null pointer.
void CopyU32Array(U32Array *dst, const U32Array *src)
{
    dst->count = 0;
    dst->data = nullptr;
    if (!src || !src->data || src->count == 0)
        return;
    dst->data = static_cast<uint32_t *>(gen_calloc_hook(src->count, sizeof(uint32_t)));
    for (uint32_t i = 0; i < src->count; ++i)
        dst->data[i] = src->data[i];
    dst->count = src->count;
}

// Frees what the entry points to but leaves the map node; callers erase it right after, or the
// destructor would free it again.
void FreeEntry(TcsStatusCacheEntry *e)
{
    StatusValueFree(&e->status);
    U32ArrayFree(&e->regValuePairs);
}

// A fresh value (every field zero) filled by the simulator: no minor, the
// code, and the code's member.
void AskSimulator(TcsStatusPoller *p, uint32_t pid, StatusValue *s)
{
    StatusValueInit(s);
    s->haveMinor = 0;
    // The ask function may destroy the poller, so callers test Destroyed before their next use of
    // p.
    s->which = p->ask(pid, &s->data);
}

bool Destroyed(const TcsStatusPoller *p)
{
    return TcsPollerLastDestroyed == p;
}

// An array of n reports, each an empty register list.
void AllocStatuses(ThreadStatusArray *a, uint32_t n)
{
    a->count = n;
    a->data = n ? new ThreadStatus[n] : nullptr;
    for (uint32_t i = 0; i < n; ++i)
        StatusValueInit(&a->data[i].xtra);
}

void SetStatus(ThreadStatus *t, const TCS_ID &id, bool cacheValue, const StatusValue &s)
{
    t->tcs_id = id;
    t->cacheValue = cacheValue ? 1 : 0;
    StatusValueCopy(&t->xtra, &s);
    t->reg_value_pairs.count = 0;
    t->reg_value_pairs.data = nullptr;
}

// Sends a status as an array of one. The array is freed as soon as the sink returns, so a sink
// must copy whatever it keeps.
void ReportOne(TcsStatusPoller *p, uint32_t pid, bool cacheValue, const StatusValue &s)
{
    ThreadStatusArray a;
    AllocStatuses(&a, 1);
    SetStatus(&a.data[0], TcsIdFromPid(pid), cacheValue, s);
    p->sink->statusUpdate(pid, cacheValue, s, a);
    ThreadStatusArrayFree(&a);
}

} // namespace

// ---- Cache -------------------------------------------------------------------

TcsStatusCache::~TcsStatusCache()
{
    for (auto &kv : entries_)
        FreeEntry(&kv.second);
    for (auto &kv : queues_) {
        for (StatusValue &s : kv.second)
            StatusValueFree(&s);
    }
}

bool TcsStatusCache::lookup(const TCS_ID &id, StatusValue *status, U32Array *regValuePairs)
{
    auto it = entries_.find(id);
    if (it == entries_.end())
        return false;
    if (status)
        StatusValueCopy(status, &it->second.status);
    if (regValuePairs)
        CopyU32Array(regValuePairs, &it->second.regValuePairs);
    // A once entry serves a single lookup, even one that passes null for both outputs. The copies
    // are taken above, before its storage goes.
    if (it->second.once) {
        FreeEntry(&it->second);
        entries_.erase(it);
    }
    return true;
}

void TcsStatusCache::update(const TCS_ID &id, const StatusValue &status,
                            const U32Array *regValuePairs, bool once)
{
    // Frees the old entry's storage before it is overwritten. For that reason status and
    // regValuePairs must not point into the entry being replaced.
    invalidate(id);
    TcsStatusCacheEntry &e = entries_[id];
    StatusValueCopy(&e.status, &status);
    CopyU32Array(&e.regValuePairs, regValuePairs);
    e.once = once;
    // Called after the entry is stored, so the hook can already look it up; kept entries do not
    // trigger it.
    if (once && cache_update_hook)
        cache_update_hook(0, 0);
}

void TcsStatusCache::invalidate(const TCS_ID &id)
{
    auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    FreeEntry(&it->second);
    entries_.erase(it);
}

// Compares the status alone, not the register pairs, and leaves a once entry in place, unlike
// lookup.
bool TcsStatusCache::matches(const TCS_ID &id, const StatusValue &status) const
{
    auto it = entries_.find(id);
    return it != entries_.end() && StatusValueEqual(&it->second.status, &status);
}

bool TcsStatusCacheIsKept(const TcsStatusCache *c, const TCS_ID &id)
{
    auto it = c->entries_.find(id);
    return it != c->entries_.end() && !it->second.once;
}

// System calls are looked for under TCS_ID_INVALID, and the last argument names the caller. With
// args {4, 7, 12}, only an id whose num is 12 drops the entry; other statuses stay.
void TcsStatusCacheDropSysCallFrom(TcsStatusCache *c, const TCS_ID &id)
{
    auto it = c->entries_.find(TCS_ID_INVALID);
    if (it == c->entries_.end())
        return;
    const StatusValue &s = it->second.status;
    if (s.which != TCS_STAT_SYSCALL || !s.data.syscall.args || s.data.syscall.count == 0)
        return;
    if (s.data.syscall.args[s.data.syscall.count - 1] != id.num)
        return;
    FreeEntry(&it->second);
    c->entries_.erase(it);
}

void TcsStatusCacheSetUpdateHook(TcsStatusCacheUpdateHook hook)
{
    cache_update_hook = hook;
}

void TcsStatusQueuePush(TcsStatusCache *c, const TCS_ID &id, const StatusValue &status)
{
    StatusValue copy;
    StatusValueCopy(&copy, &status);
    // The queue now owns the copy's storage, until a pop hands it over or a discard frees it.
    c->queues_[id].push_back(copy);
}

bool TcsStatusQueuePop(TcsStatusCache *c, const TCS_ID &id, StatusValue *status)
{
    auto it = c->queues_.find(id);
    if (it == c->queues_.end() || it->second.empty())
        return false;
    StatusValue &first = it->second.front();
    if (status)
        *status = first;  // the caller takes the storage over
    else
        StatusValueFree(&first);
    it->second.pop_front();
    // TcsStatusQueueContains tests only for the key, so an emptied queue must not stay in the map.
    if (it->second.empty())
        c->queues_.erase(it);
    return true;
}

void TcsStatusQueueDiscard(TcsStatusCache *c, const TCS_ID &id)
{
    auto it = c->queues_.find(id);
    if (it == c->queues_.end())
        return;
    for (StatusValue &s : it->second)
        StatusValueFree(&s);
    c->queues_.erase(it);
}

bool TcsStatusQueueContains(const TcsStatusCache *c, const TCS_ID &id)
{
    return c->queues_.count(id) != 0;
}

// ---- Poller ------------------------------------------------------------------

TcsStatusPoller::TcsStatusPoller(TcsStatusSink *sink_, TcsStatusAskFn ask_, int64_t min,
                                 int64_t max, int64_t ramp, bool lumbra)
    : sink(sink_), ask(ask_), minInterval(min), maxInterval(max), rampTime(ramp),
      lastPoll(ut_get_time_ms()), lumbraMode(lumbra)
{
    // A new poller can be allocated where the last one was destroyed. Without this reset Destroyed
    // would be true for it from the start, and each poll would be abandoned.
    if (TcsPollerLastDestroyed == this)
        TcsPollerLastDestroyed = nullptr;
}

TcsStatusPoller::~TcsStatusPoller()
{
    TcsPollerLastDestroyed = this;
}

// Answers from the cache if it can, otherwise asks the simulator. A running answer is cached,
// watched and reported, so later requests are served from the cache until the entry is
// invalidated, as a poll pass does when the process stops.
void TcsPollerCheckStatus(TcsStatusPoller *p, uint32_t pid, StatusValue *out)
{
    if (!out)
        return;
    const TCS_ID t = TcsIdFromPid(pid);
    StatusValue cached;
    if (p->cache.lookup(t, &cached, nullptr)) {
        // The lookup made a private copy, so its storage moves to out and is not freed here.
        StatusValueFree(out);
        *out = cached;
        return;
    }
    StatusValue s;
    AskSimulator(p, pid, &s);
    // The poller is gone: out keeps its earlier value and nothing of p may be touched.
    if (Destroyed(p)) {
        StatusValueFree(&s);
        return;
    }
    if (CountsAsRunning(s.which)) {
        // Pids in pollmePids are not put on watch here, because PollSystem asks about them on each
        // enabled pass.
        if (p->pollmePids.count(pid) == 0) {
            const TCS_ID g = TcsPollerGroupOf(p, pid);
            if (TcsIdNotEquals(g, TCS_ID_INVALID)) {
                // One running member stands for the whole group: each member gets the same status
                // in the cache and in the report, and the group is watched under its own id. The
                // report goes out with pid 0.
                const std::set<uint32_t> &pool = p->groupPools[g];
                ThreadStatusArray a;
                AllocStatuses(&a, static_cast<uint32_t>(pool.size()));
                uint32_t i = 0;
                for (uint32_t member : pool) {
                    SetStatus(&a.data[i++], TcsIdFromPid(member), true, s);
                    p->cache.update(TcsIdFromPid(member), s, nullptr, false);
                }
                TcsPollerWatch(p, g, true);
                p->sink->statusUpdate(0, true, s, a);
                ThreadStatusArrayFree(&a);
            } else {
                p->cache.update(t, s, nullptr, false);
                TcsPollerWatch(p, t, true);
                ReportOne(p, pid, true, s);
            }
            // A process has just been seen running, so polling restarts at its shortest interval.
            TcsPollerResetRamp(p);
        }
    } else {
        const TCS_ID g = TcsPollerGroupOf(p, pid);
        // A stop seen here is returned to the caller directly; watching on would make the next
        // pass report it again.
        TcsPollerUnwatch(p, TcsIdNotEquals(g, TCS_ID_INVALID) ? g : t);
    }
    StatusValueFree(out);
    StatusValueCopy(out, &s);
    StatusValueFree(&s);
}

namespace {

// One watched group: reported (and unwatched) when every member stopped.
// False when the poller went away.
bool PollGroup(TcsStatusPoller *p, const TCS_ID &id, bool report, std::set<TCS_ID, TcsIdOrder> *unwatch)
{
    // A group whose members all moved elsewhere has nothing to report; it
    // stays watched until a CheckStatus or a new member finds it stopped.
    const std::vector<uint32_t> pool(p->groupPools[id].begin(), p->groupPools[id].end());
    if (pool.empty())
        return true;
    bool allStopped = true;
    ThreadStatusArray a;
    ThreadStatusArrayInit(&a);
    StatusValue last;
    StatusValueInit(&last);
    uint32_t i = 0;
    for (uint32_t member : pool) {
        StatusValue s;
        AskSimulator(p, member, &s);
        if (Destroyed(p)) {
            StatusValueFree(&s);
            StatusValueFree(&last);
            ThreadStatusArrayFree(&a);
            return false;
        }
        // One running member settles it: the rest are not asked and the partly filled array is
        // dropped. With pool {3, 5, 8} and 5 running, 3 is asked, 8 is not, and nothing is
        // reported.
        if (CountsAsRunning(s.which)) {
            allStopped = false;
            StatusValueFree(&s);
            break;
        }
        p->cache.invalidate(TcsIdFromPid(member));
        if (report) {
            // Allocated at the first stopped member but sized for the whole pool, so index i fits
            // for every later one.
            if (!a.data)
                AllocStatuses(&a, static_cast<uint32_t>(pool.size()));
            SetStatus(&a.data[i], TcsIdFromPid(member), p->reportCacheValue, s);
        }
        ++i;
        StatusValueFree(&last);
        // Takes over the storage of s, which is therefore not freed in this turn; the previous
        // holder was freed just above.
        last = s;
    }
    if (allStopped) {
        // Only collected here; the pass removes the ids once all watched entries are done. The
        // report carries the status of the last member asked, plus one array element per member.
        unwatch->insert(id);
        if (report)
            p->sink->statusUpdate(0, p->reportCacheValue, last, a);
    }
    StatusValueFree(&last);
    ThreadStatusArrayFree(&a);
    return true;
}

// The system-polling step; false when the poller went away.
bool PollSystem(TcsStatusPoller *p)
{
    bool dropSystem = false;
    // Works on a copy, since the ask function and the sink may change pollmePids during the loop.
    const std::vector<uint32_t> pids(p->pollmePids.begin(), p->pollmePids.end());
    for (uint32_t pid : pids) {
        StatusValue s;
        AskSimulator(p, pid, &s);
        if (Destroyed(p)) {
            StatusValueFree(&s);
            return false;
        }
        const TCS_ID t = TcsIdFromPid(pid);
        // A status equal to the cached one is no news and is skipped, which also leaves the ramp
        // alone.
        if (!p->cache.matches(t, s)) {
            if (s.which == TCS_STAT_NO_PROCESS) {
                // Cached before it is reported, so the next pass finds a match and does not
                // announce the missing process again.
                p->cache.update(t, s, nullptr, false);
                ReportOne(p, pid, true, s);
            } else if (pid == 0 && s.which == TCS_STAT_SYSCALL) {
                ReportOne(p, 0, p->reportCacheValue, s);
                // In this mode the system call's last argument is recorded as the calling pid, and
                // pid 0 leaves the polled set after the loop. Arguments ending in 12 put 12 into
                // sysCallPids.
                if (p->lumbraMode && s.data.syscall.args && s.data.syscall.count > 0) {
                    p->sysCallPids.insert(
                        static_cast<uint32_t>(s.data.syscall.args[s.data.syscall.count - 1]));
                    dropSystem = true;
                }
            } else {
                // Nothing is cached on this path, so the same status is sent again on the next
                // pass unless a matching entry has been stored meanwhile.
                p->sink->targetEvent(pid, t, s);
            }
            TcsPollerResetRamp(p);
        }
        StatusValueFree(&s);
    }
    if (dropSystem)
        p->pollmePids.erase(0);
    return true;
}

} // namespace

// Asks about each watched id, reports changes, drops the stopped ones and then polls the system
// pids. It returns at once, without touching p, when a call has destroyed the poller.
void TcsPollerPollPass(TcsStatusPoller *p)
{
    if (!p->enabled) {
        // Moves the time on even while disabled, so that TcsPollerTimeToNextPoll does not keep
        // calling the poll overdue.
        p->lastPoll = ut_get_time_ms();
        return;
    }
    // Kept from the previous pass before the set is cleared: it is how a thread found running now
    // is recognised as having been halted.
    const std::set<TCS_ID, TcsIdOrder> prevHalted = p->haltedThreads;
    const std::vector<std::pair<TCS_ID, bool>> snapshot(p->watched.begin(), p->watched.end());
    p->haltedThreads.clear();
    std::set<TCS_ID, TcsIdOrder> unwatch;
    for (const auto &entry : snapshot) {
        const TCS_ID &id = entry.first;
        const bool report = entry.second;
        // An earlier callback in this pass may have unwatched this id although the snapshot still
        // lists it.
        if (p->watched.count(id) == 0)
            continue;
        if (IsGroup(id)) {
            if (!PollGroup(p, id, report, &unwatch))
                return;
            continue;
        }
        const uint32_t pid = TcsNumberToPid(static_cast<uint32_t>(id.num));
        StatusValue s;
        AskSimulator(p, pid, &s);
        if (Destroyed(p)) {
            StatusValueFree(&s);
            return;
        }
        bool changed;
        switch (s.which) {
        case TCS_STAT_RUNNING:
            // Running is news only after a halt. It is then reported, but the id stays watched.
            changed = prevHalted.count(id) != 0;
            break;
        case TCS_STAT_SYSTEM_HALTED:
            p->haltedThreads.insert(id);
            // Without the switch a halt is only remembered; with it the halt is reported and the
            // id unwatched like any stop.
            changed = report_system_halted;
            break;
        case TCS_STAT_SYSTEM_RESUMED:
            changed = false;
            break;
        default:
            changed = true;
            break;
        }
        if (changed) {
            if (s.which != TCS_STAT_RUNNING)
                unwatch.insert(id);
            // Drops the cached running status, so that the next status check asks the simulator
            // instead of repeating it.
            p->cache.invalidate(id);
            if (report)
                ReportOne(p, pid, p->reportCacheValue, s);
        }
        StatusValueFree(&s);
    }
    for (const TCS_ID &id : unwatch)
        TcsPollerUnwatch(p, id);
    if (!PollSystem(p))
        return;
    // Taken after the work, so the time spent asking does not shorten the pause before the next
    // pass.
    p->lastPoll = ut_get_time_ms();
}

// Returns the milliseconds until the next pass, zero or negative when it is due. The interval
// grows from minInterval to maxInterval over rampTime after a reset.
int64_t TcsPollerTimeToNextPoll(TcsStatusPoller *p, int64_t now)
{
    // The clock went backwards; poll now and start the ramp afresh rather than wait for the old
    // time to come round.
    if (p->lastPoll > now) {
        TcsPollerResetRamp(p);
        return 0;
    }
    if (p->rampEnd <= now)
        return p->lastPoll + p->maxInterval - now;
    // Time since the ramp began; squaring it keeps polls dense at first. With min 10, max 110,
    // rampTime 1000 and t 500, the interval is 10 + 100 * 250000 / 1000000 = 35; if the last poll
    // was 10 ms ago, 25 remain.
    const int64_t t = now - (p->rampEnd - p->rampTime);
    const int64_t interval =
        p->minInterval + ((p->maxInterval - p->minInterval) * t * t) / (p->rampTime * p->rampTime);
    return p->lastPoll + interval - now;
}

void TcsPollerResetRamp(TcsStatusPoller *p)
{
    p->rampEnd = ut_get_time_ms() + p->rampTime;
}

// Watching an id again only replaces its report flag.
void TcsPollerWatch(TcsStatusPoller *p, const TCS_ID &id, bool report)
{
    p->watched[id] = report;
}

void TcsPollerWatchPid(TcsStatusPoller *p, uint32_t pid, bool report)
{
    TcsPollerWatch(p, TcsIdFromPid(pid), report);
}

bool TcsPollerUnwatch(TcsStatusPoller *p, const TCS_ID &id)
{
    return p->watched.erase(id) != 0;
}

bool TcsPollerUnwatchPid(TcsStatusPoller *p, uint32_t pid)
{
    return TcsPollerUnwatch(p, TcsIdFromPid(pid));
}

// Clears the cache entry and the watch only; group membership, pollmePids and queued statuses
// stay.
void TcsPollerForgetPid(TcsStatusPoller *p, uint32_t pid)
{
    p->cache.invalidate(TcsIdFromPid(pid));
    TcsPollerUnwatchPid(p, pid);
}

TCS_ID TcsPollerGroupOf(const TcsStatusPoller *p, uint32_t pid)
{
    auto it = p->groupOf.find(pid);
    return it == p->groupOf.end() ? TCS_ID_INVALID : it->second;
}

// Leaves the old pool before joining the new one, so a pid is in one pool at most. TCS_ID_INVALID
// only removes it. An emptied pool stays in the map, which PollGroup allows for.
void TcsPollerSetGroup(TcsStatusPoller *p, uint32_t pid, const TCS_ID &group)
{
    auto it = p->groupOf.find(pid);
    if (it != p->groupOf.end())
        p->groupPools[it->second].erase(pid);
    if (TcsIdEquals(group, TCS_ID_INVALID)) {
        p->groupOf.erase(pid);
        return;
    }
    p->groupOf[pid] = group;
    p->groupPools[group].insert(pid);
}

void TcsPollerAddPollmePid(TcsStatusPoller *p, uint32_t pid)
{
    p->pollmePids.insert(pid);
    // Pid 0 stands for the system as a whole.
    if (pid == 0)
        p->pollSystem = true;
}

// Can stay true when PollSystem has taken pid 0 out of pollmePids after a system call; only
// TcsPollerRemovePollmePid clears the flag.
bool TcsPollerIsPollingSystem(const TcsStatusPoller *p)
{
    return p->pollSystem;
}

bool TcsPollerHasPollmePids(const TcsStatusPoller *p)
{
    return !p->pollmePids.empty();
}

bool TcsPollerHasSysCallPid(const TcsStatusPoller *p, uint32_t pid)
{
    return p->sysCallPids.count(pid) != 0;
}

void TcsPollerClearSysCallPid(TcsStatusPoller *p, uint32_t pid)
{
    p->sysCallPids.erase(pid);
}

bool TcsPollerGetCacheValue(const TcsStatusPoller *p)
{
    return p->reportCacheValue;
}

void TcsPollerRemovePollmePid(TcsStatusPoller *p, uint32_t pid)
{
    p->pollmePids.erase(pid);
    StatusValue cached;
    // Passes on the last cached status before polling of this pid ends; a once entry is used up by
    // it.
    if (p->cache.lookup(TcsIdFromPid(pid), &cached, nullptr)) {
        ReportOne(p, pid, p->reportCacheValue, cached);
        StatusValueFree(&cached);
    }
    if (pid == 0) {
        p->pollSystem = false;
        p->sysCallPids.clear();
    }
}

void TcsPollerSetCacheValue(TcsStatusPoller *p)
{
    p->reportCacheValue = true;
}

// Disabling keeps the watched ids and the cache, so enabling resumes with the same set.
void TcsPollerSetEnabled(TcsStatusPoller *p, bool enabled)
{
    p->enabled = enabled;
}

bool TcsPollerIsPidWatched(const TcsStatusPoller *p, uint32_t pid)
{
    return p->watched.count(TcsIdFromPid(pid)) != 0;
}

// Makes the next pass treat this id as halted before, so finding it running is reported as a
// change.
void TcsPollerNoteSystemHalted(TcsStatusPoller *p, const TCS_ID &id)
{
    p->haltedThreads.insert(id);
}

void TcsPollerNotePidSystemHalted(TcsStatusPoller *p, uint32_t pid)
{
    TcsPollerNoteSystemHalted(p, TcsIdFromPid(pid));
}

// Applies to every poller in the process, not to a single one.
void TcsPollerSetReportSystemHalted(void)
{
    report_system_halted = true;
}
