// The buffer checker (see trace_checker.h).
#include "traceserv/link/trace_checker.h"

#include "base/genout.h"
#include "traceserv/link/ts_link.h"
#include "traceserv/link/ts_retrieve.h"

// Polls a session's buffer from a timer: each check pauses capture, asks for the data counts, then
// either announces a batch or resumes capture and sets the timer again. The checker lives on the
// heap, is reachable through session->checker and deletes itself, so a pointer to it may be dead
// once handleTimeElapsed or runNow returns.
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
    // Another checker may have taken the slot since, and its entry must survive.
    if (session->checker == this)
        session->checker = nullptr;
}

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
    announce_always = true;
    handleTimeElapsed(0);
}

void TraceChecker::handleTimeElapsed(uint32_t)
{
    if (in_handler)
        gen_warning("Reentered TraceChecker::handleTimeElapsed!!!");
    in_handler = true;
    // The timer is re-added only where checking goes on.
    if (IdleNotifier *n = IdleNotifier::instance())
        n->removeTimer(this);
    // A pause is already in force, so this checker ends without announcing, even when
    // announce_always is set.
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
    // A requested collection still gets its answer, with zero counts.
    if (!paused_ok || result == 0) {
        if (announce_always)
            SendTracePutDataInfo(id, 0, 0, false, due_to_halt, due_to_exit, false, false, 0, false,
                                 true);
        in_handler = false;
        delete this;
        return;
    }
    // 500 packets in an unwrapped buffer are announced only on request. Capture stays paused
    // afterwards, until ResumeTraceAfterCollection.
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
        // The reasons belonged to one request and must not carry into later periodic checks.
        due_to_halt = false;
        due_to_exit = false;
        return;
    }
    in_handler = false;
    delete this;
}
