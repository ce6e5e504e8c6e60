// Evaluation of the compiled tables against the trace records of one
// executed instruction. Runs after every instruction while conditions are
// installed: it allocates nothing and stops each search at the first match.
#include "trace/utdl/utdl.h"

namespace {

// Exception vector addresses of "$exception N".
constexpr uint32_t kExceptionVectors[] = {
    0x0,        0x4,        0x8,        0xc,        0x10,       0x18,       0x1c,
    0xffff0000, 0xffff0004, 0xffff0008, 0xffff000c, 0xffff0010, 0xffff0018, 0xffff001c,
};
// Selectors run from 0 to 13; for example 7 picks 0xffff0000, the first of the high group.
constexpr uint32_t kExceptionCount = sizeof kExceptionVectors / sizeof kExceptionVectors[0];

// The event code that "$event 7" selects.
constexpr uint32_t kEventSevenCode = 66;

const SimTracePacket *Instruction(EvalUTDLClient *client)
{
    // Only the first record is looked at, so an instruction record further on would not be found.
    const SimTracePacket *first = client->firstRecord();
    return first && first->type == SIM_TRACE_INSTRUCTION ? first : nullptr;
}

bool DataAccessMatches(EvalUTDLClient *client, const UtdlResource *r, uint8_t access_bits)
{
    uint64_t cursor = 0;
    for (const SimTracePacket *p = client->nextRecordOfType(&cursor, SIM_TRACE_DATA); p;
         p = client->nextRecordOfType(&cursor, SIM_TRACE_DATA)) {
        // access_bits is 1 for reads, 2 for writes and 3 for either. A record with bit 4 set is
        // passed over even if it shares a bit: access 5 fails for a read.
        if (!(p->data.access & access_bits) || (p->data.access & 4))
            continue;
        // One and the same record has to pass both the address and the value test. The mask is
        // applied to the record's address only, so the range must already be given in masked form.
        if (UtdlRangeContains(p->data.address & r->address_mask, r->range) &&
            UtdlAccessMatches(p, r))
            return true;
    }
    return false;
}

template <typename Pred>
bool SomeEvent(EvalUTDLClient *client, Pred pred)
{
    // The cursor carries the search position between calls, so each search needs its own, starting
    // at 0.
    uint64_t cursor = 0;
    for (const SimTracePacket *p = client->nextRecordOfType(&cursor, SIM_TRACE_EVENT); p;
         p = client->nextRecordOfType(&cursor, SIM_TRACE_EVENT))
        if (pred(p->event.code))
            return true;
    return false;
}

bool Compare(UtdlEvaluator *e, uint32_t op, uint64_t a, uint64_t b)
{
    switch (op) {
    case UTDL_LT: return a < b;
    case UTDL_LE: return a <= b;
    case UTDL_GT: return a > b;
    case UTDL_GE: return a >= b;
    case UTDL_NE: return a != b;
    case UTDL_EQ: return a == b;
    default:
        // An unknown operator is reported and counts as false, so a damaged table does not fire.
        e->client->reportError("Internal Error: Invalid INT_OP type!!!");
        return false;
    }
}

}  // namespace

bool UtdlRangeContains(uint64_t value, const UtdlRange *range)
{
    // A missing range contains nothing, so a data or execute resource without one does not match.
    if (!range)
        return false;
    if (range->kind == UTDL_RANGE_ONE)
        return value == range->start;
    // The end is exclusive: a range from 0x100 to 0x104 holds 0x103 but not 0x104.
    return range->start <= value && value < range->end;
}

bool UtdlAccessMatches(const SimTracePacket *record, const UtdlResource *resource)
{
    // The size is tested as a bit mask; the default 0xFF set by NewUtdlResource takes a size with
    // any of the low eight bits.
    if (!(record->data.value_size & resource->access_size_mask))
        return false;
    if (!resource->value_test)
        return true;
    uint64_t value = record->data.value;
    // A mask of 0 means no masking. With mask 0xFF, a recorded 0x1234 compares as 0x34, and negate
    // 1 then turns equal into no match.
    if (resource->value_mask)
        value &= resource->value_mask;
    const bool equal = value == resource->value;
    return resource->negate == 1 ? !equal : equal;
}

bool EvalUtdlResource(UtdlEvaluator *evaluator, const UtdlResource *r)
{
    EvalUTDLClient *client = evaluator->client;
    // For events and exceptions the range start is a selector, not an address; without a range the
    // selector is 0.
    const uint32_t selector = r->range ? (uint32_t)r->range->start : 0;
    switch (r->type) {
    case UTDL_READ:
        return DataAccessMatches(client, r, 1);
    case UTDL_WRITE:
        return DataAccessMatches(client, r, 2);
    case UTDL_READWRITE:
        return DataAccessMatches(client, r, 3);
    case UTDL_EXECUTE: {
        const SimTracePacket *inst = Instruction(client);
        return inst && UtdlRangeContains(inst->inst.pc & r->address_mask, r->range);
    }
    case UTDL_EVENT:
        // Selectors 0 to 3 are compared with the event code directly, while the later ones each
        // have a rule of their own.
        if (selector <= 3)
            return SomeEvent(client, [&](uint32_t code) { return code == selector; });
        if (selector == 7)
            return SomeEvent(client, [](uint32_t code) { return code == kEventSevenCode; });
        if (selector == 4)
            return SomeEvent(client, [&](uint32_t code) {
                return client->matchEventKind4((int32_t)code);
            });
        if (selector == 5)
            return SomeEvent(client, [&](uint32_t code) {
                return client->matchEventKind5((int32_t)code);
            });
        if (selector == 6) {
            const SimTracePacket *inst = Instruction(client);
            return inst && inst->mark != 0;
        }
        return false;  // selectors above 7 select nothing
    case UTDL_EXCEPTION: {
        if (selector >= kExceptionCount)
            return false;
        const SimTracePacket *inst = Instruction(client);
        // The table holds 32-bit addresses, so the upper half of the pc must be zero: 0xffff0000
        // fits selector 7, but 0xffffffffffff0000 does not.
        return inst && (uint32_t)inst->inst.pc == kExceptionVectors[selector] &&
               (inst->inst.pc >> 32) == 0;
    }
    case UTDL_ON:
        return true;
    case UTDL_OFF:
        return false;
    default:
        client->reportError("Internal Error: Invalid resource type!");
        return false;
    }
}

bool eval_trigger_condition(UtdlEvaluator *evaluator, UtdlCondition *c)
{
    EvalUTDLClient *client = evaluator->client;
    if (!c)
        return false;
    switch (c->kind) {
    case UTDL_COND_BOP:
        // The right side is skipped once the left decides, here and for op 1, so a counter on the
        // right does not advance on that instruction.
        if (c->op == 0)
            return eval_trigger_condition(evaluator, c->left) &&
                   eval_trigger_condition(evaluator, c->right);
        if (c->op == 1)
            return eval_trigger_condition(evaluator, c->left) ||
                   eval_trigger_condition(evaluator, c->right);
        client->reportError("Internal Error: Invalid BOP type!!!");
        return false;
    case UTDL_COND_UOP:
        if (c->op == 0)
            return !eval_trigger_condition(evaluator, c->left);
        client->reportError("Internal Error: Invalid UOP type!!!");
        return false;
    case UTDL_COND_COUNT: {
        UtdlCounter *counter = c->counter;
        // The counter advances before it is compared, so with UTDL_GE and limit 3 the third hit is
        // already true. An instruction adds at most one per evaluation, however many records
        // match.
        if (eval_trigger_condition(evaluator, counter->condition))
            counter->count++;
        return Compare(evaluator, counter->op, counter->count, counter->limit);
    }
    case UTDL_COND_RESOURCE:
        return EvalUtdlResource(evaluator, c->resource);
    case UTDL_COND_STATE: {
        // Values are compared by address, which works because FindOrAddUtdlStateValue keeps one
        // object per state and name.
        const bool is = c->state_value->state->current == c->state_value;
        return c->equal ? is : !is;
    }
    default:
        client->reportError("Internal Error: Invalid condition type in eval_trigger_condition()!!!");
        return false;
    }
}

bool EvaluateUtdl(UtdlEvaluator *evaluator, bool stop_at_first)
{
    UtdlState **states = nullptr;
    const uint32_t state_count = GetUtdlStates(&states);
    // All transitions are judged against the old current values and only noted in pending.
    // Committing inside this loop would let an early state change what later ones see in the same
    // instruction.
    for (uint32_t i = 0; i < state_count; i++) {
        UtdlState *state = states[i];
        state->pending = nullptr;
        bool several = false;
        UtdlStateValue *from = state->current;
        if (!from)
            continue;
        for (uint32_t t = 0; t < from->transition_count; t++) {
            if (!eval_trigger_condition(evaluator, from->transitions[t].condition))
                continue;
            // The search goes on after the first hit, both to notice a second one and to let
            // counters in later transitions advance.
            if (!state->pending)
                state->pending = from->transitions[t].target;
            else
                several = true;
        }
        // Two or more true transitions cancel each other and the state stays put, even if they
        // share a target.
        if (several)
            state->pending = nullptr;
    }
    // The new values take effect here, before the global conditions, which therefore see the
    // states as this instruction leaves them.
    for (uint32_t i = 0; i < state_count; i++)
        if (states[i]->pending)
            states[i]->current = states[i]->pending;

    UtdlGlobalCondition *globals = nullptr;
    const uint32_t count = GetUtdlGlobalConditions(&globals);
    bool any = false;
    for (uint32_t i = 0; i < count; i++) {
        const bool value = eval_trigger_condition(evaluator, globals[i].condition);
        evaluator->client->setState(globals[i].name, value, i);
        if (value) {
            any = true;
            // Stopping here means later conditions get no setState call and their counters do not
            // advance.
            if (stop_at_first)
                break;
        }
    }
    return any;
}
