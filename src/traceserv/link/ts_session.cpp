// Trace sessions, the syncer and the synchronization group (see
// ts_session.h).
#include "traceserv/link/ts_session.h"

#include <new>

#include "base/genalloc.h"
#include "base/genout.h"
#include "tcserv/tcs_calls.h"
#include "tcserv/tcs_simbridge.h"

// Keeps the list of live trace sessions and the second list that links the synchronized ones, and
// ties session lifetime to what sessions share. A constructed session enters the list, registers
// its program-load callbacks and makes the shared syncer if there is none; the destructor undoes
// this and deletes the syncer with the last session. Ending normally goes through
// ShutdownTraceSession, which waits while a TraceSessionUse holds the session busy. The group
// functions let callers treat a lone session and a synchronization group alike.
TraceSessionSyncer *theTraceSessionSyncer = nullptr;
TraceSessionSyncer *(*trace_syncer_factory)(void) = NewTraceSessionSyncer;
uint8_t opcodes_without_halt = 0;
int32_t trace_synchronizer_id = -1;
TsLinkOps ts_link_ops = {};

namespace {

// New sessions go in at the head, so the list runs from newest to oldest.
TraceSession *session_head = nullptr;
uint32_t session_count = 0;
TraceSession *sync_head = nullptr;

constexpr uint32_t kBucketLoaded = 0;
constexpr uint32_t kBucketReloaded = 2;
constexpr uint32_t kBucketResumed = 5;

// The link is a member pointer so that one routine serves both lists. p points at the pointer that
// leads to the current node, so removing the head needs no special case: with A, B, C and s = B, p
// ends at A's link, which then leads to C. A session not in the list changes nothing.
void Unlink(TraceSession **head, TraceSession *s, TraceSession *TraceSession::*link)
{
    for (TraceSession **p = head; *p; p = &((*p)->*link)) {
        if (*p == s) {
            *p = s->*link;
            s->*link = nullptr;
            return;
        }
    }
}

}  // namespace

TraceSessionSyncer::~TraceSessionSyncer() = default;
void TraceSessionSyncer::itemsChanged(TraceConfigItems &) {}
void TraceSessionSyncer::beforeApply() {}

TraceSessionSyncer *NewTraceSessionSyncer(void)
{
    return new (std::nothrow) TraceSessionSyncer;
}

int32_t SetTraceableUtdl(TraceSession *s, const char *text)
{
    // The pid is copied again here so that the text is compiled against the process the session
    // traces now.
    s->utdl.pid = s->target_pid;
    return ts_link_ops.SetTraceableUtdl ? ts_link_ops.SetTraceableUtdl(&s->utdl, text) : 0;
}

void MoveTraceSession(TraceSession *s, uint32_t pid)
{
    if (s->target_pid == pid)
        return;
    // The callbacks are keyed by pid, so they must be removed under the old one before target_pid
    // is overwritten.
    DbservRemoveCallback(s->target_pid, kBucketLoaded, ReenableTraceAfterLoad);
    DbservRemoveCallback(s->target_pid, kBucketReloaded, ReenableTraceAfterLoad);
    DbservRemoveCallback(s->target_pid, kBucketResumed, NoteTargetResumed);
    s->target_pid = pid;
    s->utdl.pid = pid;
    DbservAddCallback(pid, kBucketLoaded, ReenableTraceAfterLoad);
    DbservAddCallback(pid, kBucketReloaded, ReenableTraceAfterLoad);
    if (s->watching_resume)
        DbservAddCallback(pid, kBucketResumed, NoteTargetResumed);
}

TraceSession::TraceSession(uint32_t pid)
{
    target_pid = pid;
    utdl.pid = pid;
    utdl.utdl_hook = ts_link_ops.utdl_hook;
    utdl.utdl_install_hook = ts_link_ops.utdl_install_hook;
    TraceTargetDataInit(&target_data);
    TraceHardwareCapsInit(&caps);
    next = session_head;
    session_head = this;
    ++session_count;
    DbservAddCallback(pid, kBucketLoaded, ReenableTraceAfterLoad);
    DbservAddCallback(pid, kBucketReloaded, ReenableTraceAfterLoad);
    // If the factory returns null, the next session constructed tries again.
    if (!theTraceSessionSyncer && trace_syncer_factory)
        theTraceSessionSyncer = trace_syncer_factory();
}

TraceSession::~TraceSession()
{
    // A stop answered just before the session ends still reaches the
    // collector, and no timer is left pointing at this session.
    FlushDelayedCommands(this);
    DbservRemoveCallback(target_pid, kBucketLoaded, ReenableTraceAfterLoad);
    DbservRemoveCallback(target_pid, kBucketReloaded, ReenableTraceAfterLoad);
    DbservRemoveCallback(target_pid, kBucketResumed, NoteTargetResumed);
    // The session is still in both lists here, so the hook can still find it by id or pid.
    if (hooks.destroy_hook)
        hooks.destroy_hook(this);
    Unlink(&session_head, this, &TraceSession::next);
    --session_count;
    if (synchronized) {
        Unlink(&sync_head, this, &TraceSession::next_synchronized);
        // The next group starts without a synchronizer id.
        if (!sync_head)
            trace_synchronizer_id = -1;
    }
    DetachTraceSharedMemory(this);
    // The count no longer includes this session: with two sessions, the first to go is announced
    // and the last is not. For the last, ShutdownTraceSession drops the connection instead.
    if (session_count > 0)
        SendTraceSessionEnded(trace_target_id);
    gen_free_hook(utdl_text);
    utdl_text = nullptr;
    DeleteTraceChecker(checker);
    if (session_count == 0) {
        delete theTraceSessionSyncer;
        theTraceSessionSyncer = nullptr;
    }
}

void TraceSession::noop() {}

bool TraceSession::isTargetStopped(uint32_t pid)
{
    TcsSimStatus detail;
    return TcsSimCheckStatus(pid, &detail) != 0;
}

TraceSession *NewTraceSession(uint32_t pid)
{
    return new (std::nothrow) TraceSession(pid);
}

TraceSession *FindTraceableById(uint32_t id)
{
    for (TraceSession *s = session_head; s; s = s->next) {
        if (static_cast<uint32_t>(s->trace_target_id) == id)
            return s;
    }
    return nullptr;
}

TraceSession *FindTraceableByPid(uint32_t pid)
{
    for (TraceSession *s = session_head; s; s = s->next) {
        if (s->target_pid == pid)
            return s;
    }
    return nullptr;
}

TraceSession *FindTraceableByUtdl(const UtdlTraceable *traceable)
{
    for (TraceSession *s = session_head; s; s = s->next) {
        // Compares addresses, since the traceable is embedded in its session; a copy of it finds
        // nothing.
        if (&s->utdl == traceable)
            return s;
    }
    return nullptr;
}

TraceSession *GetSingleTraceable(void)
{
    if (session_head && session_head->next)
        gen_warning("Multiple trace sessions detected. Random session returned.");
    // With several sessions this is the newest one; with none it is null.
    return session_head;
}

TraceSession *GetLastTraceable(void)
{
    TraceSession *s = session_head;
    while (s && s->next)
        s = s->next;
    // The tail of the list, which is the oldest session still alive.
    return s;
}

uint32_t TraceSessionCount(void)
{
    return session_count;
}

TraceSession *FirstSynchronizedSession(void)
{
    return sync_head;
}

TraceSession *FirstInTraceGroup(TraceSession *s)
{
    return s->synchronized ? sync_head : s;
}

TraceSession *NextInTraceGroup(TraceSession *s, TraceSession *m)
{
    // For a session outside the group the walk ends after one step, so a loop from
    // FirstInTraceGroup visits just that session.
    return s->synchronized ? m->next_synchronized : nullptr;
}

bool JoinTraceSyncGroup(TraceSession *s)
{
    if (s->synchronized)
        return true;
    s->synchronized = true;
    s->next_synchronized = sync_head;
    sync_head = s;
    // A session not yet registered joins the list only, and nothing is sent for it here.
    if (s->registered)
        return RegisterTraceSynchronizer(s->trace_target_id);
    return true;
}

TraceSessionUse::TraceSessionUse(TraceSession *s) : s_(s)
{
    if (s_)
        ++s_->busy;
}

TraceSessionUse::~TraceSessionUse()
{
    if (!s_)
        return;
    // Uses nest: with two scopes open, the inner end takes busy from 2 to 1 and does nothing, and
    // the outer one reaches 0 and carries out the requested end. That deletes the session, so code
    // after the outermost scope must not touch it without looking it up again.
    if (--s_->busy == 0 && s_->end_requested)
        ShutdownTraceSession(s_);
}

void ShutdownTraceSession(TraceSession *s)
{
    if (s->busy) {
        s->end_requested = true;
        return;
    }
    if (s->hooks.shutdown_hook)
        s->hooks.shutdown_hook(s);
    delete s;
    // Tested after the delete, because the destructor is what takes the session off the list.
    if (!session_head)
        DropTraceServerConnection();
}

void ShutdownAllTraceSessions(void)
{
    // A session in use ends when its user is done.
    TraceSession *s = session_head;
    while (s) {
        // Read first, because the shutdown may delete s.
        TraceSession *next = s->next;
        ShutdownTraceSession(s);
        s = next;
    }
}

void DeleteAllTraceSessions(void)
{
    // Each delete unlinks the head, which moves the loop on. Unlike ShutdownTraceSession, this
    // skips the shutdown hook, ignores busy and leaves the connection alone.
    while (session_head)
        delete session_head;
}
