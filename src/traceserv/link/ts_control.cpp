// Session control: start, stop, pause for collection and resume, restart
// after a program load, synchronization groups, and the notifications that
// tell the collector about starts (at once) and stops (from a 0 ms timer,
// after the operation that stopped trace has returned).
#include <map>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genout.h"
#include "tcserv/tcs_calls.h"
#include "traceserv/link/ts_link.h"
#include "traceserv/link/ts_retrieve.h"
#include "traceserv/link/ts_session.h"
#include "traceserv/ts_lists.h"
#include "utility/ut_idle.h"

// Off: a session without its own target-data step still has the stored
// target data applied before its trigger text is installed again.
GSWITCH_DECLARE(SkipTraceSetTargetDataIfSettingUTDL, 1);
// Clears probe counters of hardware trace retrieval; the simulator keeps
// no such counters, so nothing reads it.
GSWITCH_DECLARE(ClearNextPacketWithNumProbePackets, 1);

namespace {

constexpr uint32_t kBucketResumed = 5;
constexpr uint32_t kCommandStart = 0;
constexpr uint32_t kCommandStop = 1;

class TraceServerDelayedCommander;
// Holds at most one commander per session: the constructor enters it and the destructor takes it
// out. The map is built on first use.
std::map<TraceSession *, TraceServerDelayedCommander *> &Commanders()
{
    static std::map<TraceSession *, TraceServerDelayedCommander *> commanders;
    return commanders;
}

// Queues notifications for one session and sends them from a 0 ms timer. It must be created with
// new, because it deletes itself once its queue is empty.
class TraceServerDelayedCommander : public TimerListener {
public:
    explicit TraceServerDelayedCommander(TraceSession *s) : session_(s)
    {
        TsPointerQueueInit(&commands_, false, true);
        Commanders()[s] = this;
    }
    ~TraceServerDelayedCommander() override
    {
        if (IdleNotifier *n = IdleNotifier::instance())
            n->removeTimer(this);
        TsPointerQueueDestroy(&commands_);
        auto it = Commanders().find(session_);
        if (it != Commanders().end() && it->second == this)
            Commanders().erase(it);
    }
    // Sends one command per timer pass. With two queued, the first pass sends the older and sets
    // the timer again; the second sends the other and deletes the commander.
    void handleTimeElapsed(uint32_t) override
    {
        if (IdleNotifier *n = IdleNotifier::instance())
            n->removeTimer(this);
        if (!sendOldest()) {
            delete this;
            return;
        }
        if (commands_.count == 0) {
            delete this;
            return;
        }
        if (IdleNotifier *n = IdleNotifier::instance())
            n->addTimer(this, 0);
    }
    // Never in a pass that fires only ready timers.
    bool isReady() override { return false; }

    void add(uint32_t command)
    {
        // Pushing at the front and popping at the back makes the queue first in, first out.
        TsPointerQueuePushFront(&commands_, command);
        if (IdleNotifier *n = IdleNotifier::instance()) {
            // Removing before adding keeps a single registration however many commands are queued.
            n->removeTimer(this);
            n->addTimer(this, 0);
        }
    }
    // Sends every queued command now, oldest first.
    void flush()
    {
        while (sendOldest()) {
        }
    }

private:
    // Sends the oldest command; false when the queue was empty.
    bool sendOldest()
    {
        uint32_t *command = TsPointerQueuePopBack(&commands_);
        if (!command)
            return false;
        // The id is read when the command is sent, not when it is queued, so the session must
        // still exist then. FlushDelayedCommands empties the queue ahead of time.
        const int32_t id = session_->trace_target_id;
        if (*command == kCommandStart) {
            if (theTraceServDBServ)
                theTraceServDBServ->send_TraceStartNotification(id, false, true);
        } else if (*command == kCommandStop) {
            if (theTraceServDBServ)
                theTraceServDBServ->send_TraceStopNotification(id, true);
        } else {
            gen_warning("Unkown command!");
        }
        gen_free_hook(command);
        return true;
    }

    TsPointerQueue commands_{};
    TraceSession *session_;
};

// A new commander has no timer until add is called, so callers must follow with add or it would
// never delete itself.
TraceServerDelayedCommander *GetDelayedCommander(TraceSession *s)
{
    auto it = Commanders().find(s);
    if (it != Commanders().end())
        return it->second;
    return new TraceServerDelayedCommander(s);
}

// Watches every member of the group, so the first target to resume is noticed whichever it is.
// UnregisterResumedCallbacks undoes this when the pause ends.
void RegisterResumedCallbacks(TraceSession *s)
{
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        DbservAddCallback(m->target_pid, kBucketResumed, NoteTargetResumed);
        m->watching_resume = true;
    }
}

void UnregisterResumedCallbacks(TraceSession *s)
{
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        DbservRemoveCallback(m->target_pid, kBucketResumed, NoteTargetResumed);
        m->watching_resume = false;
    }
}

void CallBeforeStartHooks(TraceSession *s)
{
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m->hooks.before_start_hook)
            m->hooks.before_start_hook(m);
    }
}

bool Paused(void)
{
    return theTraceSessionSyncer && theTraceSessionSyncer->paused;
}

bool StartTraceSessionWorker(TraceSession *s, bool no_clear, bool reenable)
{
    // Starting ends a pause. The flag must be cleared before StartTraceable runs, which would
    // otherwise skip the start hook and only mark the session as running.
    if (Paused()) {
        UnregisterResumedCallbacks(s);
        theTraceSessionSyncer->paused = false;
    }
    CallBeforeStartHooks(s);
    if (s->synchronized)
        return StartSyncGroup(s, no_clear, reenable);
    PrepareTraceStart(s);
    if (!MayStartTrace(s))
        return false;
    if (!no_clear && !ClearTraceBuffer(s))
        return false;
    return StartTraceable(s, true) && ConfirmTraceStarted(s);
}

}  // namespace

void FlushDelayedCommands(TraceSession *s)
{
    auto it = Commanders().find(s);
    if (it == Commanders().end())
        return;
    TraceServerDelayedCommander *commander = it->second;
    commander->flush();
    // The destructor also removes the timer and the map entry; a later command creates a new
    // commander.
    delete commander;
}

bool StartTraceSession(TraceSession *s, bool no_clear, bool reenable)
{
    // A start requested from inside one of the hooks reports success and leaves the work to the
    // outer call.
    if (s->starting)
        return true;
    s->starting = true;
    const bool ok = StartTraceSessionWorker(s, no_clear, reenable);
    s->starting = false;
    return ok;
}

bool StartTraceable(TraceSession *s, bool call_start_hook)
{
    CallBeforeStartHooks(s);
    // In a synchronized group this runs once, for the first session in the list; a session on its
    // own always gets it.
    if ((!s->synchronized || FirstSynchronizedSession() == s) && theTraceSessionSyncer)
        theTraceSessionSyncer->beforeApply();
    ApplyTargetDataAndUtdl(s);
    if (s->hooks.start_notification_hook)
        s->hooks.start_notification_hook(&s->start_record);
    if (theTraceSessionSyncer)
        theTraceSessionSyncer->restart_needed = false;
    s->wrap_pending = false;
    // During a pause no start hook is called: the session is only marked as running, and
    // ResumeTraceAfterCollection calls the hook later because it finds that mark.
    if (!Paused()) {
        // A missing start hook is a failure here, unlike the optional hooks for clearing,
        // permission and confirmation. Group members after the first pass call_start_hook as
        // false, since one call covers the group.
        if (call_start_hook && (!s->hooks.start_hook || s->hooks.start_hook(s) != 1))
            return false;
        // A session that leaves readiness to the link gets its buffer
        // checked; the simulator's sessions handle readiness themselves.
        if (s->collect_when_buffer_fills && !s->handles_ready_for_data && !GroupTraceChecker(s))
            MakeTraceChecker(s, false, false, false, false);
    } else {
        NoteCaptureStopped(s);
    }
    // The notification goes out only on the change from stopped to running, so restarting a
    // running session does not announce it twice.
    if (s->running)
        return true;
    s->running = 1;
    SendTraceStartNotification(s, false);
    return true;
}

bool EnsureTraceableStarted(TraceSession *s, bool call_start_hook)
{
    return s->running || StartTraceable(s, call_start_hook);
}

// A missing hook counts as success, and 1 is the only successful result of a present one.
// ClearTraceBuffer and MayStartTrace follow the same rule.
bool ConfirmTraceStarted(TraceSession *s)
{
    return !s->hooks.post_start_hook || s->hooks.post_start_hook(s) == 1;
}

bool ClearTraceBuffer(TraceSession *s)
{
    return !s->hooks.clear_hook || s->hooks.clear_hook(s) == 1;
}

bool MayStartTrace(TraceSession *s)
{
    return !s->hooks.may_start_hook || s->hooks.may_start_hook(s) == 1;
}

bool PrepareTraceStart(TraceSession *s)
{
    if (s->hooks.prepare_hook)
        s->hooks.prepare_hook(s);
    return true;
}

bool StopTraceable(TraceSession *s, bool use_own_notification, bool suppress_notification,
                   bool call_stop_hook)
{
    if (!s->running)
        return true;
    bool ok = true;
    // During a pause capture is already halted, so the stop hook is not called again. If the hook
    // fails, the session is still marked as stopped and only the return value tells.
    if (!Paused() && call_stop_hook && s->hooks.stop_hook &&
        s->hooks.stop_hook(s, use_own_notification, suppress_notification, call_stop_hook) != 1)
        ok = false;
    s->running = 0;
    SetTraceableUtdl(s, ":trigger = off");
    if (suppress_notification)
        return ok;
    // Asking for the session's own notification without a hook for it falls back to the queued
    // one.
    if (use_own_notification && s->hooks.stop_notification_hook)
        s->hooks.stop_notification_hook(s);
    else
        QueueTraceStopNotification(s);
    return ok;
}

void NoteCaptureStopped(TraceSession *s)
{
    if (!theTraceSessionSyncer)
        return;
    bool still_running = false;
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (!m->isTargetStopped(m->target_pid))
            still_running = true;
    }
    // One target still running is enough: with two of three stopped, execution continues untraced
    // and restart_needed is set at once. When all are stopped, NoteTargetResumed sets it as soon
    // as one resumes.
    if (still_running) {
        theTraceSessionSyncer->restart_needed = true;
    } else {
        theTraceSessionSyncer->restart_needed = false;
        RegisterResumedCallbacks(s);
    }
}

bool PauseTraceForCollection(TraceSession *s)
{
    if (!theTraceSessionSyncer)
        return false;
    // Pauses are not counted: a second request succeeds without calling hooks, and a single resume
    // ends them all.
    if (theTraceSessionSyncer->paused)
        return true;
    if (s->running) {
        NoteCaptureStopped(s);
        for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
            if (m->hooks.prepare_hook)
                m->hooks.prepare_hook(m);
            m->restart_pending = false;
        }
        // With neither hook the pause counts as successful. The stop hook is called directly
        // rather than through StopTraceable, so running stays set and the resume knows to start
        // capture again.
        int32_t r = 1;
        if (s->hooks.pause_hook)
            r = s->hooks.pause_hook(s);
        else if (s->hooks.stop_hook)
            r = s->hooks.stop_hook(s, false, false, true);
        if (r != 1)
            return false;
    }
    theTraceSessionSyncer->paused = true;
    return true;
}

bool ResumeTraceAfterCollection(TraceSession *s)
{
    if (!Paused())
        return true;
    // Cleared before any start below, because the start path tests it.
    theTraceSessionSyncer->paused = false;
    UnregisterResumedCallbacks(s);
    if (!s->running)
        return true;
    bool pending = false;
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m->restart_pending)
            pending = true;
    }
    // ReenableTraceAfterLoad left this mark during the pause. The session then gets a full
    // restart, which clears the buffer, instead of a plain continuation.
    if (pending) {
        for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m))
            m->restart_pending = false;
        return StartTraceSession(s, false, true);
    }
    if (!s->hooks.start_hook || s->hooks.start_hook(s) != 1)
        return false;
    // The start hook ran for s alone, but each member confirms for itself.
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m->hooks.post_start_hook && m->hooks.post_start_hook(m) != 1)
            return false;
    }
    // Some target ran while capture was off, so every member is marked, not just the one that ran.
    if (theTraceSessionSyncer && theTraceSessionSyncer->restart_needed) {
        for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m))
            m->wrap_pending = true;
    }
    return true;
}

void ReenableTraceAfterLoad(uint32_t pid)
{
    TraceSession *s = FindTraceableByPid(pid);
    if (!s || !s->running)
        return;
    TraceSessionUse use(s);
    // A restart now would break the pause, so it is left for ResumeTraceAfterCollection, which
    // looks for the mark across the group.
    if (Paused())
        s->restart_pending = true;
    else
        StartTraceSession(s, false, true);
}

void NoteTargetResumed(uint32_t pid)
{
    TraceSession *s = FindTraceableByPid(pid);
    if (!s)
        return;
    if (theTraceSessionSyncer)
        theTraceSessionSyncer->restart_needed = true;
    // One notice per pause is enough, so the callback removes itself; other members keep theirs
    // until the pause ends.
    DbservRemoveCallback(pid, kBucketResumed, NoteTargetResumed);
    s->watching_resume = false;
}

int32_t ApplyTargetDataAndUtdl(TraceSession *s)
{
    // This shortcut installs only the trigger text; ApplyTraceTargetData does not run, so the two
    // collect flags keep their values.
    if (GSWITCH(SkipTraceSetTargetDataIfSettingUTDL) && !s->hooks.target_data_hook && s->utdl_text) {
        SetTraceableUtdl(s, s->utdl_text);
        return 1;
    }
    // The target data goes in before the trigger text, and its result is the one returned.
    const int32_t result = ApplyTraceTargetData(s);
    if (s->utdl_text)
        SetTraceableUtdl(s, s->utdl_text);
    return result;
}

int32_t ApplyTraceTargetData(TraceSession *s)
{
    // Copied even when there is no hook, since StartTraceable and the buffer checker read the
    // session's own flags.
    s->collect_when_target_halts = s->target_data.collect_when_target_halts;
    s->collect_when_buffer_fills = s->target_data.collect_when_buffer_fills;
    if (!s->hooks.target_data_hook)
        return 1;
    // The first list ignores the hook's result, the second returns it, and other values call the
    // hook without data. If the hook gives 0, arch 3 still returns 1 while arch 22 returns 0.
    switch (s->target_data.arch) {
    case 0: case 3: case 4: case 5: case 8: case 11: case 14: case 17: case 18: case 21:
    case 25: case 29: case 32: case 35: case 39: case 41:
        s->hooks.target_data_hook(s, &s->target_data.u);
        return 1;
    case 22: case 36: case 38: case 42: case 46:
        return s->hooks.target_data_hook(s, &s->target_data.u);
    default:
        return s->hooks.target_data_hook(s, nullptr);
    }
}

int32_t ApplySyncTargetData(const TraceTargetData *record)
{
    TraceSession *head = FirstSynchronizedSession();
    if (!head)
        return 1;
    if (theTraceSessionSyncer)
        theTraceSessionSyncer->beforeApply();
    int32_t result = 1;
    for (TraceSession *m = head; m; m = m->next_synchronized) {
        m->target_data = *record;
        const int32_t r = ApplyTraceTargetData(m);
        // Keeps the first failure while still applying the record to the remaining members:
        // results 1, 4, 6 return 4.
        if (r != 1 && result == 1)
            result = r;
    }
    return result;
}

bool StartSyncGroup(TraceSession *s, bool no_clear, bool reenable)
{
    if (!no_clear && !ClearTraceBuffer(s))
        return false;
    // Members are stopped silently first, so that EnsureTraceableStarted really starts each one
    // instead of finding it running.
    if (!PrepareSyncMembers(s, true) || !StartSyncMembers(s))
        return false;
    if (reenable) {
        for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
            if (m != s)
                m->wrap_pending = true;
        }
    }
    return true;
}

bool StartSyncMembers(TraceSession *s)
{
    bool first = true;
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        // Only the first member calls the start hook; the others get their target data and are
        // marked as running.
        if (!EnsureTraceableStarted(m, first)) {
            ClearGroupRunning(m);
            return false;
        }
        first = false;
    }
    // Capture has not started yet during a pause; the resume runs the confirmation hooks instead.
    if (Paused())
        return true;
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (!ConfirmTraceStarted(m)) {
            // Must come before ClearGroupRunning: StopTraceable does nothing for a session whose
            // running flag is already 0, so the stop hook would be missed.
            PrepareSyncMembers(s, true);
            ClearGroupRunning(m);
            return false;
        }
    }
    return true;
}

bool PrepareSyncMembers(TraceSession *s, bool suppress_notification)
{
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m->hooks.prepare_hook)
            m->hooks.prepare_hook(m);
    }
    return StopSyncMembers(s, suppress_notification);
}

bool StopSyncMembers(TraceSession *s, bool suppress_notification)
{
    bool first = true;
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        // The stop hook too is called for the first member only. A failure ends the walk, and
        // later members keep their running flag.
        if (!StopTraceable(m, false, suppress_notification, first))
            return false;
        first = false;
    }
    return true;
}

bool StartPendingSyncMembers(void)
{
    TraceSession *head = FirstSynchronizedSession();
    bool any_running = false, any_stopped = false;
    for (TraceSession *m = head; m; m = m->next_synchronized)
        (m->running ? any_running : any_stopped) = true;
    // Only a mixed group needs work; an empty list, or one with all members in the same state,
    // returns here.
    if (!any_running || !any_stopped)
        return true;
    for (TraceSession *m = head; m; m = m->next_synchronized) {
        if (m->running)
            continue;
        // The group's capture is already running, so latecomers join without the start hook.
        if (!EnsureTraceableStarted(m, false) || (!Paused() && !ConfirmTraceStarted(m))) {
            ClearGroupRunning(m);
            PrepareSyncMembers(m, true);
            return false;
        }
    }
    return true;
}

// Only resets the flags, calling no stop hooks, and queues one notification for the whole group.
void ClearGroupRunning(TraceSession *s)
{
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m))
        m->running = 0;
    QueueTraceStopNotification(s);
}

// Gives all members the largest count: 100, 250 and 40 all become 250. The maximum is found in
// full before anything is overwritten.
void ShareMaxCollected(TraceSession *s)
{
    if (!s->synchronized)
        return;
    uint64_t most = 0;
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m->collected_bytes > most)
            most = m->collected_bytes;
    }
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m))
        m->collected_bytes = most;
}

void SendTraceStartNotification(TraceSession *s, bool buffer_not_cleared)
{
    if (theTraceServDBServ)
        theTraceServDBServ->send_TraceStartNotification(s->trace_target_id, buffer_not_cleared,
                                                        true);
}

void QueueTraceStopNotification(TraceSession *s)
{
    // Without a server there is nobody to tell, so no commander or timer is created.
    if (!theTraceServDBServ)
        return;
    GetDelayedCommander(s)->add(kCommandStop);
}
