// The simulator's evaluation client and the translation hooks of a trace
// session.
#include "trace/sim_utdl.h"

#include "base/genstr.h"
#include "sim/loaderops.h"
#include "trace/simtrace.h"
#include "trace/task_awareness.h"
#include "trace/task_lists.h"

void (*sim_utdl_context_hook)(void) = nullptr;

namespace {

UtdlEvaluator &Evaluator(void)
{
    static UtdlEvaluator evaluator(new SimEvalUTDLClient);
    return evaluator;
}

void EvaluateStaged(void)
{
    EvaluateUtdl(&Evaluator(), false);
}

}  // namespace

UtdlEvaluator *SimUtdlEvaluator(void)
{
    return &Evaluator();
}

const SimTracePacket *SimEvalUTDLClient::firstRecord()
{
    return sim_trace.staged_count ? &sim_trace.staged[0] : nullptr;
}

const SimTracePacket *SimEvalUTDLClient::nextRecordOfType(uint64_t *cursor, uint8_t type)
{
    for (++*cursor; *cursor < sim_trace.staged_count; ++*cursor)
        if (sim_trace.staged[*cursor].type == type)
            return &sim_trace.staged[*cursor];
    return nullptr;
}

void SimEvalUTDLClient::setState(const char *name, bool value, uint32_t)
{
    SimTraceRingState &t = sim_trace;
    if (gen_strequal(name, "trigger")) {
        if (value && !t.triggered) {
            SimTraceEmitEvent(SIM_EVENT_TRIGGER);
            t.triggered = 1;
        }
    } else if (gen_strequal(name, "trace")) {
        if (t.trace_state && !value)
            SimTraceEmitEvent(SIM_EVENT_TRACE_OFF);
        if (!t.trace_state && value && sim_utdl_context_hook) {
            // Back on: say which task runs, forced only when a change went
            // unrecorded while trace was off.
            t.trace_state = 1;
            t.context_resuming = 1;
            t.context_forced = t.missed_context;
            sim_utdl_context_hook();
            t.context_forced = 0;
            t.context_resuming = 0;
            t.missed_context = 0;
        }
        t.trace_state = value ? 1 : 0;
    } else if (gen_strequal(name, "data")) {
        t.data_state = value ? 1 : 0;
    }
}

bool SimEvalUTDLClient::matchEventKind4(int32_t)
{
    return false;
}

bool SimEvalUTDLClient::matchEventKind5(int32_t)
{
    return false;
}

void SimEvalUTDLClient::reportError(const char *)
{
}

void SimTraceUtdlPreTranslate(UtdlTraceable *)
{
    SimTraceCompleteInstruction();
    // A text that installs nothing (a failed one, or one without global
    // conditions) must not leave capture closed by the old text's
    // "trace = off" with no condition left that could open it.
    SimEvalUTDLClient *client = static_cast<SimEvalUTDLClient *>(Evaluator().client);
    client->setState("trace", true, 0);
    client->setState("data", true, 0);
    UtdlConditionsActive = 0;
}

namespace {

// Constant conditions are settled here once instead of after every
// instruction: "trace" and "data" set the ring's states, and every constant
// one but a true condition of another name leaves the table.
bool SettleConstantCondition(UtdlGlobalCondition *entry, void *ring)
{
    SimTraceRingState &t = *static_cast<SimTraceRingState *>(ring);
    const UtdlCondition *c = entry->condition;
    if (!c || c->kind != UTDL_COND_RESOURCE || !c->resource ||
        (c->resource->type != UTDL_ON && c->resource->type != UTDL_OFF))
        return false;
    const bool on = c->resource->type == UTDL_ON;
    const bool trace = gen_strequal(entry->name, "trace");
    const bool data = gen_strequal(entry->name, "data");
    if (trace)
        t.trace_state = on;
    else if (data)
        t.data_state = on;
    return !on || trace || data;
}

}  // namespace

int32_t SimTraceUtdlInstall(UtdlTraceable *, UtdlGlobalCondition *, uint32_t)
{
    SimTraceRingState &t = sim_trace;
    t.trace_state = 1;
    t.data_state = 1;
    // One pass: a text of many constant conditions must not cost a move
    // of the rest of the table for each.
    RemoveUtdlGlobalConditionsIf(SettleConstantCondition, &t);
    if (!t.trace_state || !t.data_state)
        UtdlConditionsActive = 1;
    return 1;
}

void InstallUtdlClient(void)
{
    Evaluator();
    sim_trace_hooks.evaluate_staged = EvaluateStaged;
    // A new program starts its states and counters from the beginning.
    loader_neighbours.ResetUtdlState = ResetUtdlState;
    InstallTaskLists();
    InstallTaskAwareness();
}

