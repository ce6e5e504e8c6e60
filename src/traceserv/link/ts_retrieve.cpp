// Trace data retrieval: the collector's data requests, the batch
// announcements and the shared-memory segments (see ts_retrieve.h).
#include "traceserv/link/ts_retrieve.h"

#include <sys/stat.h>

#include "base/gen_switch.h"
#include "base/genout.h"
#include "base/genshmseg.h"
#include "traceserv/link/ts_link.h"
#include "traceserv/ts_notices.h"

// Governs how raw hardware trace is reformatted after a resume; simulated
// trace is handed over as records and has no such seam, so nothing reads it.
GSWITCH_DECLARE(TraceResumeDiscontinuity, 1);

namespace {

// Put in trigger_to_report once an info reply or announcement has carried the trigger; later data
// replies then send this value in its place.
constexpr uint32_t kTriggerReported = 0xFFFFFFFEu;
// How many records of 32 bytes fit in one segment. TraceDataRequest holds its count to this so the
// fill hook is never asked for more than the view can take.
constexpr uint32_t kViewRecords = kTraceSegmentBytes / 32;

// Guards the copying of an announcement to the group's members.
bool announcing = false;

TraceSession *Find(int32_t id)
{
    return FindTraceableById(static_cast<uint32_t>(id));
}

bool Paused(void)
{
    // Without a syncer the trace counts as not paused.
    return theTraceSessionSyncer && theTraceSessionSyncer->paused;
}

// Opens the collector's segment "QVX_<key>" (never made here) and maps it
// for writing, only when it is large enough for the view the records are
// copied into.
void *MapSegment(uint32_t key)
{
    uint32_t id = key;
    const int32_t handle = qvx_shmseg_open(&id, kTraceSegmentBytes, false);
    if (handle < 0)
        return nullptr;
    struct stat st;
    // Mapping a file shorter than the view would succeed, but writing beyond its last page would
    // then kill the process with SIGBUS.
    if (fstat(handle, &st) != 0 || st.st_size < static_cast<off_t>(kTraceSegmentBytes)) {
        qvx_shmseg_close(handle);
        return nullptr;
    }
    void *view = qvx_shmseg_attach(handle, false);
    if (!view)
        qvx_shmseg_close(handle);
    return view;
}

// Each way out of TraceDataRequest sends exactly one of these, failures included, with num 0 when
// no records were copied. The position goes out in full and as its low 32 bits.
void SendReady(int32_t id, uint64_t next, uint32_t num, uint32_t trigger)
{
    if (theTraceServDBServ)
        theTraceServDBServ->send_TraceDataReady(id, next, static_cast<int32_t>(next),
                                                static_cast<int32_t>(num),
                                                static_cast<int32_t>(trigger), 0, false, true);
}

bool CollectsWhenFull(TraceSession *s)
{
    return s->running && s->collect_when_buffer_fills;
}

}  // namespace

void AttachTraceSharedMemory(TraceSession *s, uint32_t key)
{
    // Recorded even if the mapping fails. The view is then null, which makes the next
    // TraceDataRequest try again.
    s->shm_key = key;
    auto it = s->shm_segments.find(key);
    if (it == s->shm_segments.end()) {
        // The collector never gets handle-keyed segments offered, so the
        // key always names a segment.
        if (void *view = MapSegment(key))
            it = s->shm_segments.emplace(key, view).first;
    }
    s->shm_view = it == s->shm_segments.end() ? nullptr : it->second;
}

void DetachTraceSharedMemory(TraceSession *s)
{
    for (auto &entry : s->shm_segments)
        qvx_shmseg_detach(entry.second);
    s->shm_segments.clear();
    s->shm_view = nullptr;
    s->shm_key = 0xFFFFFFFFu;
}

// Waiting concerns the whole group: one member whose batch is still with the collector holds back
// the next announcement for all.
bool GroupNotWaitingForDone(TraceSession *s)
{
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m->waiting_for_done_with_old_data)
            return false;
    }
    return true;
}

TraceChecker *GroupTraceChecker(TraceSession *s)
{
    if (!s->synchronized)
        return s->checker;
    // One checker serves a synchronized group, and it may belong to any member.
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m->checker)
            return m->checker;
    }
    return nullptr;
}

bool SessionHasNoChecker(TraceSession *s)
{
    return s->checker == nullptr;
}

void SendTracePutDataInfo(int32_t id, uint64_t num, uint64_t trigger, bool buffer_wrapped,
                          bool due_to_halt, bool due_to_exit, bool due_to_trigger,
                          bool have_duration, uint64_t duration, bool multicore_duplicate,
                          bool send_now, STPErrorInfo *error, RetryHandler *retry)
{
    TraceSession *s = Find(id);
    // Keeps the caller's value, as buffer_wrapped may be raised below by a pending wrap that
    // concerns only this session.
    const bool wrapped_in = buffer_wrapped;
    if (s) {
        if (s->waiting_for_done_with_old_data)
            TsCollectorWarning("Sending TracePutDataInfo while waiting_for_done_with_old_data.\n");
        // The batch is outstanding from here until TraceReadyForData is called with
        // done_with_old_data.
        s->waiting_for_done_with_old_data = true;
        s->ready_deferred = false;
        // A pending wrap is reported only along with data; an empty announcement leaves it for a
        // later batch.
        if (num != 0 && s->wrap_pending) {
            buffer_wrapped = true;
            s->wrap_pending = false;
        }
        s->trigger_to_report = kTriggerReported;
    }
    if (theTraceServDBServ)
        theTraceServDBServ->send_TracePutDataInfo(
            id, static_cast<int32_t>(num), static_cast<int32_t>(trigger), num, trigger,
            buffer_wrapped, due_to_halt, due_to_exit, due_to_trigger, have_duration, duration,
            multicore_duplicate, send_now, retry, error);
    // The copies to members come back through this function. The flag stops each of them from
    // announcing to the group again, which would never end.
    if (!s || !s->synchronized || announcing)
        return;
    announcing = true;
    bool wrapped = wrapped_in;
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        if (m == s)
            continue;
        const int32_t mid = m->trace_target_id;
        if (s->shared_buffer) {
            // With a shared buffer each member repeats the same counts, marked as a duplicate. The
            // halt and exit reasons go out only for the session that was announced first.
            SendTracePutDataInfo(mid, num, trigger, buffer_wrapped, false, false, due_to_trigger,
                                 have_duration, duration, true, send_now);
        } else {
            // Once one member has a pending wrap, the members after it in this loop are announced
            // as wrapped too.
            if (m->wrap_pending) {
                wrapped = true;
                m->wrap_pending = false;
            }
            // Members with buffers of their own get all-ones counts in place of this session's
            // numbers.
            SendTracePutDataInfo(mid, ~0ull, ~0ull, wrapped, false, false, due_to_trigger, false, 0,
                                 true, true);
        }
    }
    announcing = false;
}

void TraceServ_DBServ::TraceGetDataInfo(int32_t id, int32_t &num_packets, int32_t &trigger,
                                        uint64_t &num_packets_64, uint64_t &trigger_64,
                                        int32_t &result, bool &buffer_wrapped, float &frequency)
{
    // The buffer checker also calls this directly and takes a result of 0 to mean there is nothing
    // to collect.
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        result = 0;
        return;
    }
    s->trigger_to_report = kTriggerReported;
    if (!s->hooks.data_info_hook) {
        result = 0;
        return;
    }
    uint8_t wrapped = 0;
    result = s->hooks.data_info_hook(s, &num_packets_64, &trigger_64, &wrapped, &frequency);
    buffer_wrapped = wrapped != 0;
    // The older fields carry only the low 32 bits: 0x100000005 packets appear here as 5.
    num_packets = static_cast<int32_t>(static_cast<uint32_t>(num_packets_64));
    trigger = static_cast<int32_t>(static_cast<uint32_t>(trigger_64));
}

void TraceServ_DBServ::TraceDataRequest(int32_t id, int32_t start, int32_t num_probe, int32_t num,
                                        int32_t shm_key, bool backwards)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        SendReady(id, 0, 0, 0);
        return;
    }
    s->retrieve_backwards = backwards;
    const uint32_t key = static_cast<uint32_t>(shm_key);
    // The mapped view is reused as long as the collector keeps naming the same key.
    if (!s->shm_view || s->shm_key != key)
        AttachTraceSharedMemory(s, key);
    uint32_t first = static_cast<uint32_t>(start);
    uint32_t probe = static_cast<uint32_t>(num_probe);
    // The collector's count never reaches past the view.
    uint32_t count = static_cast<uint32_t>(num);
    // A negative num is a huge unsigned value here and is cut down in the same way.
    if (count > kViewRecords)
        count = kViewRecords;
    if (!s->shm_view) {
        SendReady(id, first, 0, s->trigger_to_report);
        return;
    }
    if (s->hooks.adjust_request_hook)
        s->hooks.adjust_request_hook(s, &first, &probe, &count);
    // Checked again because the hook may have raised the count, and the fill hook writes that many
    // records into the view.
    if (count > kViewRecords)
        count = kViewRecords;
    uint64_t next = first;
    int32_t r = 1;
    if (s->hooks.fill_hook)
        r = s->hooks.fill_hook(s, &next, probe, &count, s->shm_view);
    else
        count = 0;
    if (r != 1) {
        SendReady(id, 0, 0, 0);
        TsCollectorWarning("Error retrieving trace");
        return;
    }
    SendReady(id, next, count, s->trigger_to_report);
}

// With now set the collector wants an announcement at once; without it, capture may go on until
// there is something to announce. Deferred requests and postponed starts are settled first, then
// the session's own ready hook, the checker or a resume takes over.
void TraceServ_DBServ::TraceReadyForData(int32_t id, bool now, bool now_due_to_halt,
                                         bool now_due_to_exit, bool done_with_old_data,
                                         bool retrieve_more, uint64_t retrieve_more_bytes,
                                         bool retrieve_all)
{
    TraceSession *s = Find(id);
    if (!s)
        return;
    TraceSessionUse use(s);
    bool due_to_halt = now_due_to_halt, due_to_exit = now_due_to_exit;
    // The collector has finished with the last batch, so its segments can be unmapped.
    if (done_with_old_data && s->waiting_for_done_with_old_data) {
        s->waiting_for_done_with_old_data = false;
        DetachTraceSharedMemory(s);
    }
    if (s->ready_deferred) {
        // Merges the deferred request with this one. A deferred halt of false clears the reason; a
        // deferred true sets it if this call is not immediate, and otherwise this call's own value
        // stands. A deferred exit is always kept.
        if (!s->deferred_due_to_halt)
            due_to_halt = false;
        else if (!now)
            due_to_halt = true;
        if (s->deferred_due_to_exit)
            due_to_exit = true;
        now = true;
    }
    // A batch is still out somewhere in the group, so an immediate request is stored and replayed
    // by a later ready.
    if (!GroupNotWaitingForDone(s) && now) {
        s->ready_deferred = true;
        s->deferred_due_to_halt = due_to_halt;
        s->deferred_due_to_exit = due_to_exit;
        s->deferred_retrieve_more = retrieve_more;
        s->deferred_retrieve_more_bytes = retrieve_more_bytes;
        s->deferred_retrieve_all = retrieve_all;
        return;
    }
    if (!now) {
        // A ready that is not immediate first serves one deferred request of the group, and the
        // rest of this call is dropped.
        for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
            if (!m->ready_deferred)
                continue;
            // Replayed once: the member's own ready takes its place.
            m->ready_deferred = false;
            TraceReadyForData(m->trace_target_id, true, m->deferred_due_to_halt,
                              m->deferred_due_to_exit, false, m->deferred_retrieve_more,
                              m->deferred_retrieve_more_bytes, m->deferred_retrieve_all);
            return;
        }
        // Carries out the start that TraceStart put off while a batch was outstanding.
        if (theTraceSessionSyncer && theTraceSessionSyncer->restart_on_ready) {
            theTraceSessionSyncer->restart_on_ready = false;
            StartTraceSession(s, false, false);
            return;
        }
    }
    if (s->handles_ready_for_data) {
        if (s->hooks.ready_hook)
            s->hooks.ready_hook(s, now, due_to_halt, due_to_exit, retrieve_more,
                                retrieve_more_bytes, retrieve_all);
        return;
    }
    // While capture is running, an immediate request forces a check that announces even an empty
    // buffer. Otherwise a checker is made only for a running session that collects on full, and
    // only if the group has none.
    if (!Paused()) {
        if (now) {
            if (s->checker)
                s->checker->runNow(due_to_halt, due_to_exit);
            else
                MakeTraceChecker(s, true, true, due_to_halt, due_to_exit);
        } else if (CollectsWhenFull(s) && !GroupTraceChecker(s)) {
            MakeTraceChecker(s, true, false, false, false);
        }
        return;
    }
    // While paused, an immediate request is answered with an empty announcement and capture stays
    // paused.
    if (now) {
        SendTracePutDataInfo(id, 0, 0, false, false, false, false, false, 0, false, true);
        return;
    }
    ResumeTraceAfterCollection(s);
    // Capture has only just resumed, so this checker waits for its first timer period instead of
    // looking at once.
    if (CollectsWhenFull(s) && !GroupTraceChecker(s))
        MakeTraceChecker(s, false, false, false, false);
}

void TraceServ_DBServ::TraceAbortDownload(int32_t id)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (s && s->hooks.abort_hook)
        s->hooks.abort_hook(s);
}

void TraceServ_DBServ::TraceSetIncrementalRetrieve(int32_t id, bool enabled)
{
    // The id only has to name a session; the setting itself applies to all of them.
    if (Find(id) && theTraceSessionSyncer)
        theTraceSessionSyncer->incremental_retrieve = enabled;
}

void TraceServ_DBServ::TraceSetRetrieveBackward(int32_t id, bool backward)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (s && s->hooks.retrieve_backward_hook)
        s->hooks.retrieve_backward_hook(s, backward);
}

// ---- the buffer checker ----

TraceChecker::TraceChecker(TraceSession *s, bool announce, bool halt, bool exit)
    : due_to_halt(halt), due_to_exit(exit), announce_always(announce), session(s)
{
    s->checker = this;
    if (IdleNotifier *n = IdleNotifier::instance())
        n->addTimer(this, kTraceCheckerPeriodMs);
}

TraceChecker::~TraceChecker()
{
    if (IdleNotifier *n = IdleNotifier::instance())
        n->removeTimer(this);
    // A newer checker may have taken this one's place, and its pointer must survive.
    if (session->checker == this)
        session->checker = nullptr;
}

// The checker must live on the heap, as it deletes itself when its work is done. With check_now
// that can happen before this function returns, so the pointer must not be used after the call.
void MakeTraceChecker(TraceSession *s, bool check_now, bool announce_always, bool due_to_halt,
                      bool due_to_exit)
{
    auto *checker = new TraceChecker(s, announce_always, due_to_halt, due_to_exit);
    if (check_now)
        checker->handleTimeElapsed(0);
}

void TraceChecker::runNow(bool halt, bool exit)
{
    due_to_halt = halt;
    due_to_exit = exit;
    // Makes the check announce whatever it finds, even nothing. The object may be gone when the
    // next call returns.
    announce_always = true;
    handleTimeElapsed(0);
}

// One round of the check: pause capture, ask for the data info, then either announce and delete
// itself or resume and wait for the next period. Callers must not touch the checker afterwards.
void TraceChecker::handleTimeElapsed(uint32_t)
{
    if (in_handler)
        gen_warning("Reentered TraceChecker::handleTimeElapsed!!!");
    in_handler = true;
    // The timer is taken off first and put back only on the path that goes on waiting.
    if (IdleNotifier *n = IdleNotifier::instance())
        n->removeTimer(this);
    // Capture is already paused, so this checker ends without announcing anything.
    if (theTraceSessionSyncer && theTraceSessionSyncer->paused) {
        in_handler = false;
        delete this;
        return;
    }
    TraceSession *s = session;
    const int32_t id = s->trace_target_id;
    const bool paused_ok = PauseTraceForCollection(s);
    int32_t num_packets = 0, trigger = 0, result = 0;
    uint64_t num_packets_64 = 0, trigger_64 = 0;
    bool buffer_wrapped = false;
    float frequency = 0;
    if (theTraceServDBServ)
        theTraceServDBServ->TraceGetDataInfo(id, num_packets, trigger, num_packets_64, trigger_64,
                                             result, buffer_wrapped, frequency);
    // The result starts at 0, so a missing link ends here just like a failed pause or a session
    // without data info.
    if (!paused_ok || result == 0) {
        if (announce_always)
            SendTracePutDataInfo(id, 0, 0, false, due_to_halt, due_to_exit, false, false, 0, false,
                                 true);
        in_handler = false;
        delete this;
        return;
    }
    // An ordinary check announces only when the buffer has wrapped: 500 packets without a wrap
    // keep it waiting, while a forced check announces them. Capture is not resumed on this path;
    // that is left to the collector's later ready.
    if ((num_packets_64 != 0 && buffer_wrapped) || announce_always) {
        SendTracePutDataInfo(id, num_packets_64, trigger_64, buffer_wrapped, due_to_halt,
                             due_to_exit, false, false, 0, false, true);
        in_handler = false;
        delete this;
        return;
    }
    // Nothing to collect yet: capture goes on and the check comes again.
    ResumeTraceAfterCollection(s);
    if (s->running && s->collect_when_buffer_fills) {
        if (IdleNotifier *n = IdleNotifier::instance())
            n->addTimer(this, kTraceCheckerPeriodMs);
        in_handler = false;
        // The reasons applied to the round just done; a later timer check must not report them
        // again.
        due_to_halt = false;
        due_to_exit = false;
        return;
    }
    in_handler = false;
    delete this;
}

void DeleteTraceChecker(TraceChecker *checker)
{
    // The destructor takes the timer off and clears the session's pointer, so callers need do
    // neither. A null checker does nothing.
    delete checker;
}
