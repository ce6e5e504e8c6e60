// The simulated trace ring and its record writers.
#include "trace/simtrace.h"

#include <cstdarg>
#include <cstring>

#include "arm/arm_services.h"
#include "base/genalloc.h"
#include "base/genout.h"
#include "sim/tracehooks.h"
#include "trace/trace_entry.h"

// Turns simulated instructions, data accesses, events, task contexts and text into fixed-size
// records in one ring. SimTraceInitBuffer has to make the ring first; without it records are
// dropped. Write appends a record at once or, while trigger conditions are installed, stages it
// until the next instruction or SimTraceCompleteInstruction evaluates and flushes the stage.
// Appending claims a slot, copies the record and lets Advance wrap, spill, hand over or end the
// capture. The state is shared in sim_trace, whose derived flags SyncGate recomputes, and later
// layers join in through sim_trace_hooks, where a null hook is skipped.
SimTraceRingState sim_trace;
SimTraceHooks sim_trace_hooks;
uint64_t SimTraceTimeTag = 0;

namespace {

bool IsContext(const SimTracePacket &slot)
{
    return slot.type == SIM_TRACE_CONTEXT;
}

// The core's gate follows instrumentation; the capture flag lets the core
// tell a running capture from the log alone.
void SyncGate(void)
{
    // Recording needs both the session and the enable switch, but instrumentation stays on for a
    // session with tracing switched off, or for the log alone. These flags are derived, so code
    // that changes session_active, trace_enabled or trace_log_open has to call SyncGate
    // afterwards.
    sim_trace.tracing = sim_trace.session_active && sim_trace.trace_enabled;
    sim_trace.instrumentation_on = sim_trace.session_active || sim_trace.trace_log_open;
    SimTraceCaptureState.running = sim_trace.instrumentation_on != 0;
    SimTraceCaptureState.enabled = true;
    SimTraceSessionCapture = sim_trace.session_active != 0;
    arm_services.trace_wants_text = sim_trace.trace_log_open != 0;
}

void EndCapture(void)
{
    sim_trace.session_active = 0;
    SyncGate();
}

void ReemitContext(void)
{
    if (sim_trace_hooks.reemit_context)
        sim_trace_hooks.reemit_context();
}

void ResyncClock(void)
{
    if (sim_trace_hooks.resync_clock)
        sim_trace_hooks.resync_clock();
}

uint64_t WallClock(void)
{
    return sim_trace_hooks.wall_clock ? sim_trace_hooks.wall_clock() : 0;
}

void HandOver(int32_t first)
{
    if (sim_trace_hooks.hand_over)
        sim_trace_hooks.hand_over(first);
    ReemitContext();
}

bool CollectorBusy(void)
{
    return sim_trace_hooks.collector_busy && sim_trace_hooks.collector_busy();
}

void SpillChunk(void)
{
    if (sim_trace_hooks.spill_chunk)
        sim_trace_hooks.spill_chunk();
    else
        sim_trace.write_index = 0;
}

// Overwriting a context record after the wrap keeps it as the saved
// context, so the task in force at the start of the ring stays known. Null
// without a ring, or when the buffer size grew past the ring allocated for
// the capture: the record is dropped rather than written past its end.
SimTracePacket *ClaimSlot(void)
{
    if (!sim_trace.ring || (uint32_t)sim_trace.write_index >= sim_trace.ring_capacity)
        return nullptr;
    SimTracePacket *slot = &sim_trace.ring[sim_trace.write_index];
    // Tested before the caller overwrites the slot; afterwards the old context would be gone.
    if (sim_trace.ring_wrapped && IsContext(*slot))
        sim_trace.saved_context = *slot;
    return slot;
}

// Runs after write_index has moved past the new record. At buffer_size the index returns to 0, and
// on the first wrap the collector is told or given the data. A trace larger than the segment
// reaches the segment limit first and spills there.
void Advance(void)
{
    SimTraceRingState &t = sim_trace;
    if ((uint32_t)t.write_index >= t.buffer_size) {
        if (t.timestamps)
            ResyncClock();
        t.write_index = 0;
        if (!t.ring_wrapped) {
            // The index and this flag are set before the hooks run, because HandOver can emit a
            // context that comes back through SimTraceAppendPacket. With the old index ClaimSlot
            // would refuse that record.
            t.ring_wrapped = 1;
            if (!t.collect_when_buffer_fills) {
                if (sim_trace_hooks.buffer_full)
                    sim_trace_hooks.buffer_full();
            } else if (!CollectorBusy()) {
                HandOver(1);
            }
            if (t.session_id >= 0) {
                uint32_t ok = 0;
                SimTraceSetVerificationMode(t.session_id, 0, &ok);
            }
        }
    } else if (t.write_index >= (int32_t)kSimTraceSegmentRecords) {
        SpillChunk();
    }
    // The capture ends once enough records followed the trigger and the buffer is full too. With a
    // buffer of 1000 and a limit of 200, a trigger at record 300 reaches the limit near record
    // 500, but valid_count keeps the capture open until record 1000.
    if (t.triggered) {
        t.post_trigger_count++;
        if (t.post_trigger_count >= t.post_trigger_limit && t.valid_count >= t.buffer_size) {
            if (t.collect_when_buffer_fills && !CollectorBusy())
                HandOver(0);
            else
                EndCapture();
        }
    }
}

// Staged while trigger conditions are installed, else into the ring.
void Write(const SimTracePacket &record)
{
    if (UtdlConditionsActive)
        SimTraceStagePacket(&record);
    else
        SimTraceAppendPacket(&record);
}

void Evaluate(void)
{
    if (sim_trace.staged_count && sim_trace_hooks.evaluate_staged)
        sim_trace_hooks.evaluate_staged();
}

// With cycle counts the tag holds instruction counts above its low 8 bits,
// which stay 0; before any instruction there is nothing to count.
void CountInstruction(void)
{
    // A tag of 0x500 and a last count of 3 give (5 + 3) << 8 = 0x800. SimTraceInstruction stores
    // its own count only after writing its record, so the tag in a record leaves out that
    // instruction's count.
    uint64_t &tag = *sim_trace.time_tag;
    if (!sim_trace.cycle_counts)
        tag = tag + 1;
    else if (sim_trace.last_instruction_count != 0)
        tag = ((tag >> 8) + sim_trace.last_instruction_count) << 8;
}

bool IsTriggerEvent(const SimTracePacket &r)
{
    return r.type == SIM_TRACE_EVENT && (r.event.code == SIM_EVENT_TRIGGER ||
                                         r.event.code == SIM_EVENT_TRACE_OFF);
}

SimTracePacket Blank(uint8_t type)
{
    SimTracePacket r;
    // Records are copied whole, so clearing the full slot keeps the bytes a record type does not
    // use at 0.
    std::memset(&r, 0, sizeof r);
    r.type = type;
    return r;
}

// Neither tests the gate nor requests a kernel context, so a time-sync marker written through here
// is not taken for a kernel entry.
void WriteEvent(uint32_t code)
{
    SimTracePacket r = Blank(SIM_TRACE_EVENT);
    r.event.code = code;
    Write(r);
}

} // namespace

void SimTraceInitBuffer(void)
{
    // Releasing first keeps a second call from leaking the old ring. It also zeroes ring_capacity,
    // so the capacity has to be set after it.
    SimTraceFreeBuffer();
    SimTraceRingState &t = sim_trace;
    // The default of 1048576 records lies below the segment limit of 1049600 and gets a ring of
    // its full size; a buffer of 2000000 gets 1049600 slots and relies on spilling.
    t.ring_capacity = t.buffer_size < kSimTraceSegmentRecords ? t.buffer_size
                                                               : kSimTraceSegmentRecords;
    t.ring = static_cast<SimTracePacket *>(gen_calloc_hook(t.ring_capacity, sizeof(SimTracePacket)));
    t.write_index = 0;
    t.valid_count = 0;
    t.ring_wrapped = 0;
    std::memset(&t.saved_context, 0, sizeof t.saved_context);
    t.triggered = 0;
    t.post_trigger_count = 0;
    t.staged_count = 0;
    if (sim_trace_hooks.init_chunks)
        sim_trace_hooks.init_chunks();
}

void SimTraceFreeBuffer(void)
{
    SimTraceRingState &t = sim_trace;
    if (t.ring) {
        if (sim_trace_hooks.free_chunks)
            sim_trace_hooks.free_chunks();
        t.write_index = 0;
        t.valid_count = 0;
        t.triggered = 0;
        t.ring_wrapped = 0;
    }
    gen_free_hook(t.ring);
    t.ring = nullptr;
    t.ring_capacity = 0;
    t.staged_count = 0;
}

void SimTraceSetSessionActive(uint8_t on)
{
    sim_trace.session_active = on ? 1 : 0;
    SyncGate();
}

void SimTraceSetLogOpen(uint8_t open)
{
    sim_trace.trace_log_open = open ? 1 : 0;
    SyncGate();
}

void SimTraceEnable(void)
{
    sim_trace.trace_enabled = 1;
    SyncGate();
}

void SimTraceSetEnabled(uint8_t flag)
{
    // The event has to go out while tracing is still on, since SimTraceEmitEvent drops it once the
    // gate is closed. For the same reason a second call with 0 writes nothing.
    if (!flag)
        SimTraceEmitEvent(SIM_EVENT_DATA_OFF);
    sim_trace.trace_enabled = flag ? 1 : 0;
    SyncGate();
}

// The flag is inverted: 1 stops tracing. Unlike SimTraceSetEnabled, this writes no data-off event.
void SimTraceSetDisabled(uint8_t flag)
{
    sim_trace.trace_enabled = flag ? 0 : 1;
    SyncGate();
}

void SimTraceShutdown(void)
{
    // The gate flags go off before the ring and the staging array are released.
    EndCapture();
    SimTraceFreeBuffer();
    gen_free_hook(sim_trace.staged);
    sim_trace.staged = nullptr;
    sim_trace.staged_capacity = 0;
    sim_trace.staged_count = 0;
}

void SimTraceAppendPacket(const SimTracePacket *record)
{
    SimTracePacket *slot = ClaimSlot();
    if (!slot)
        return;
    sim_trace.write_index++;
    // After the wrap a new record replaces an old one, so the count stops growing.
    if (!sim_trace.ring_wrapped)
        sim_trace.valid_count++;
    *slot = *record;
    Advance();
}

void SimTraceStagePacket(const SimTracePacket *record)
{
    SimTraceRingState &t = sim_trace;
    // An instruction record opens a new group: the group before it is flushed, and the instruction
    // lands in staged[0], where SimTraceFlushStaged expects it.
    if (record->type == SIM_TRACE_INSTRUCTION) {
        SimTraceFlushStaged();
        t.staged_count = 0;
    }
    if (t.staged_count == t.staged_capacity) {
        // Capacity goes 10, 20, 40 and so on. Resetting staged_count keeps the array, so growth
        // soon becomes rare.
        const uint32_t capacity = t.staged_capacity ? t.staged_capacity * 2 : 10;
        t.staged = static_cast<SimTracePacket *>(
            gen_realloc_array(t.staged, capacity, sizeof(SimTracePacket)));
        t.staged_capacity = capacity;
    }
    t.staged[t.staged_count++] = *record;
}

// Leaves staged_count as it is, so the caller must reset it or the next flush writes the same
// records again. A stage of instruction, data and trigger comes out as trigger, instruction, data;
// with trace_state 0 only the trigger is written.
void SimTraceFlushStaged(void)
{
    SimTraceRingState &t = sim_trace;
    const uint32_t count = t.staged_count;
    if (count == 0)
        return;
    // Trigger and trace-off events precede the instruction that caused
    // them, and survive when the trace state drops the instruction.
    for (uint32_t i = 1; i < count; i++) {
        if (IsTriggerEvent(t.staged[i]))
            SimTraceAppendPacket(&t.staged[i]);
    }
    if (!t.trace_state)
        return;
    SimTraceAppendPacket(&t.staged[0]);
    for (uint32_t i = 1; i < count; i++) {
        const SimTracePacket &r = t.staged[i];
        if (IsTriggerEvent(r) || (r.type == SIM_TRACE_DATA && !t.data_state))
            continue;
        SimTraceAppendPacket(&r);
    }
}

// Closes the current group without waiting for the next instruction. The conditions are evaluated
// first because the flush obeys their results in trace_state and data_state.
void SimTraceCompleteInstruction(void)
{
    Evaluate();
    if (sim_trace.trace_state && sim_trace.time_tag)
        CountInstruction();
    SimTraceFlushStaged();
    sim_trace.staged_count = 0;
}

void SimTraceClearStaged(void)
{
    sim_trace.staged_count = 0;
}

void SimTraceInstruction(uint64_t pc, uint32_t word, const uint8_t *more, int32_t size,
                         uint8_t executed, uint8_t thumb, uint16_t count)
{
    SimTraceRingState &t = sim_trace;
    if (t.context_reemit_pending) {
        ReemitContext();
        t.context_reemit_pending = 0;
    }
    // What is staged at this point belongs to the previous instruction, so it is judged and
    // written before the new record is made.
    Evaluate();
    if (t.trace_state && !t.timestamps && t.time_tag)
        CountInstruction();
    SimTraceFlushStaged();
    t.staged_count = 0;
    // With chunk files, a segment ends at an instruction boundary before
    // its hard limit, so no instruction's records straddle two files.
    if (t.chunk_files >= 2 && t.write_index >= (int32_t)kSimTraceSpillRecords)
        SpillChunk();

    SimTracePacket r = Blank(SIM_TRACE_INSTRUCTION);
    r.inst.pc = pc;
    r.inst.opcode = word;
    // The size field carries the thumb argument, not the byte length, which shows only through the
    // continuation records.
    r.inst.size = thumb;
    r.inst.exec = executed;
    r.inst.cycles = (int16_t)count;
    // Taken before Write, so it counts the records ahead of this one.
    t.current_record = t.valid_count;
    if (t.timestamps)
        r.inst.time = WallClock();
    else
        r.inst.time = t.time_tag ? *t.time_tag : 0;
    Write(r);
    t.last_instruction_count = count;

    // Bytes 5 onward follow in continuation records of up to 12 bytes.
    if (size > 4 && more) {
        // The first 4 bytes travel in the opcode, and more points at byte 5. A size of 18 leaves
        // 14 bytes: one continuation of 12 and one of 2.
        int32_t left = size - 4;
        int32_t offset = 0;
        while (left > 0) {
            const int32_t n = left < 12 ? left : 12;
            SimTracePacket c = Blank(SIM_TRACE_CONTINUATION);
            c.cont.pc = pc;
            c.cont.count = (uint32_t)n;
            std::memcpy(c.cont.bytes, more + offset, (size_t)n);
            Write(c);
            offset += n;
            left -= n;
        }
    }

    if (t.trace_state && t.timestamps) {
        // The count before the increment is tested, so counts 0, 1024, 2048 and so on write a
        // marker followed by the context. As the counter runs on between captures, a new capture
        // may see up to 1023 instructions before its first marker.
        const uint32_t before = t.marker_counter++;
        if (before % 1024 == 0 && !t.incremental_retrieve) {
            WriteEvent(SIM_EVENT_TIME_SYNC);
            ReemitContext();
        }
    }
}

void SimTraceDataAccess(uint64_t address, uint64_t value, uint8_t size, uint8_t access)
{
    SimTraceRingState &t = sim_trace;
    SimTracePacket *slot = ClaimSlot();
    if (!slot)
        return;
    // Bits above the access size are cleared: size 2 turns 0x12345678 into 0x5678. Three bytes are
    // masked as four, and an unlisted size records the value 0 but keeps the size given.
    switch (size) {
    case 1: value &= 0xFF; break;
    case 2: value &= 0xFFFF; break;
    case 3:
    case 4: value &= 0xFFFFFFFFu; break;
    case 8: break;
    default: value = 0; break;
    }
    slot->type = SIM_TRACE_DATA;
    slot->mark = 0;
    slot->data.address = address;
    slot->data.value = value;
    slot->data.access = access;
    slot->data.value_size = size;
    slot->data.extra = 0;
    // The stage takes a copy and write_index stays put, so the next record claims the same slot.
    if (UtdlConditionsActive) {
        SimTraceStagePacket(slot);
        return;
    }
    if (!t.ring_wrapped)
        t.valid_count++;
    t.write_index++;
    if ((uint32_t)t.write_index >= t.ring_capacity)
        Advance();
}

void SimTraceEmitEvent(int32_t code)
{
    if (!sim_trace.tracing)
        return;
    if (sim_trace.timestamps)
        ResyncClock();
    WriteEvent((uint32_t)code);
    // Codes outside this list, an IRQ or a data abort for example, make the next SimTraceTaskCheck
    // record the kernel context.
    if (code != SIM_EVENT_TRIGGER && code != SIM_EVENT_TRACE_OFF &&
        code != SIM_EVENT_ACCESS_LIMIT && code != SIM_EVENT_STOP &&
        code != SIM_EVENT_NOT_KERNEL_ENTRY)
        sim_trace.kernel_entry_requested = 1;
}

void SimTraceEmitContext(uint64_t tid, uint64_t aid, uint8_t kernel, uint64_t name_address,
                         uint32_t name_length, uint64_t pc, uint64_t sp)
{
    SimTraceRingState &t = sim_trace;
    // Kernel contexts are compared and recorded with aid 0, so a differing aid alone does not look
    // like a switch.
    if (kernel)
        aid = 0;
    const bool changed = !t.context_exists || tid != t.last_tid || aid != t.last_aid ||
                         kernel != t.last_kernel;
    // The flag covers one call, so it is cleared even when no record gets written.
    const bool forced = t.context_forced != 0;
    t.context_forced = 0;
    if (!changed && !forced && !t.context_pending)
        return;
    // The last_ fields stay untouched here, so a change seen while trace_state is off still counts
    // as a change at the next call.
    if (!t.trace_state) {
        if (forced || t.context_pending) {
            t.missed_context = 1;
            t.context_pending = 0;
        }
        return;
    }
    t.context_exists = 1;
    t.last_tid = tid;
    t.last_aid = aid;
    t.last_kernel = kernel;
    t.last_name_address = name_address;
    t.last_name_length = name_length;
    SimTracePacket r = Blank(SIM_TRACE_CONTEXT);
    // Only the record hides the tid; last_tid keeps the real one, so switches are still noticed.
    r.context.tid = SimTraceOptions.suppress_tids ? 0x00000000FFFFFFFFull : tid;
    r.context.aid = aid;
    // These contexts bypass the stage: trigger results cannot drop them, and one emitted during
    // SimTraceFlushStaged leaves the array being walked alone.
    if (forced || t.context_pending || t.context_resuming) {
        SimTraceAppendPacket(&r);
        t.context_pending = 0;
    } else {
        Write(r);
    }
    if (sim_trace_hooks.stack_usage_switch)
        sim_trace_hooks.stack_usage_switch((int32_t)tid, (int32_t)aid, name_address, name_length,
                                           pc, sp);
}

void SimTraceEmitValue(uint8_t tag, uint32_t second, uint64_t value)
{
    SimTracePacket r = Blank(SIM_TRACE_VALUE);
    r.value.reg_value = value;
    r.value.reg = second;
    r.value.reg_size = tag;
    Write(r);
}

void SimTraceEmitText(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = gen_vsprintf_alloc(format, ap);
    va_end(ap);
    if (!text)
        return;
    const size_t length = std::strlen(text);
    // The test for 0 lets an empty text write one blank record. A text of 20 characters gives 16
    // in the first record and 4 in a SIM_TRACE_TEXT_MORE; one of exactly 16 fills its record with
    // no terminating 0.
    for (size_t at = 0; at == 0 || at < length; at += 16) {
        SimTracePacket r = Blank(at == 0 ? SIM_TRACE_TEXT : SIM_TRACE_TEXT_MORE);
        const size_t n = length - at < 16 ? length - at : 16;
        std::memcpy(r.text.raw, text + at, n);
        Write(r);
    }
    gen_free_hook(text);
}
