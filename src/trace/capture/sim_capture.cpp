// Capture set-up and control (see sim_capture.h).
#include "trace/capture/sim_capture.h"

#include <cstddef>
#include <cstdlib>

#include "arm/arm_target.h"
#include "base/gen_switch.h"
#include "base/gensys.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"
#include "tcserv/tcs_traceseams.h"
#include "trace/capture/sim_chunks.h"
#include "trace/simtrace.h"
#include "trace/task_awareness.h"
#include "trace/trace_clock.h"
#include "trace/trace_entry.h"
#include "tracefile/trace_file_info.h"
#include "tracefile/trace_file_saver.h"
#include "traceserv/link/ts_link.h"

GSWITCH_DECLARE(SimTraceRetrieveMore, 1);
GSWITCH_DECLARE(SimReplayWithTimestamps, 0);

namespace {

namespace N = TraceConfigItemNames;

constexpr uint64_t kBufferLimitBytes = 0x7FFFFFFFFull;
constexpr uint32_t kRecordBytes = 8;  // "Buffer Size" bytes per record

// Each row names a record and an offset inside it: the buffer size lives in the target data, the
// next four flags in the hardware capabilities. The last row has no backing record. The row count
// is repeated in SimTraceConfigDescription, so both must change together.
TraceConfigItemDesc sim_config_rows[6] = {
    {N::kBufferSize, nullptr, TCI_TYPE_NUM, TCI_RECORD_TARGET_DATA,
     static_cast<int32_t>(offsetof(TraceTargetData, u.sim.buffer_size)), 4, 0x800000, 0, nullptr,
     nullptr, nullptr, false},
    {N::kCycleCounts, nullptr, TCI_TYPE_BOOL, TCI_RECORD_HARDWARE_CAPS,
     static_cast<int32_t>(offsetof(TraceHardwareCaps, u.sim.cycle_counts)), 1, 0, 0, nullptr,
     nullptr, nullptr, false},
    {N::kVariableLengthInstructions, nullptr, TCI_TYPE_BOOL, TCI_RECORD_HARDWARE_CAPS,
     static_cast<int32_t>(offsetof(TraceHardwareCaps, u.sim.has_variable_length_instructions)), 1,
     0, 0, nullptr, nullptr, nullptr, false},
    {N::kSynchronizeTimetag, nullptr, TCI_TYPE_BOOL, TCI_RECORD_HARDWARE_CAPS,
     static_cast<int32_t>(offsetof(TraceHardwareCaps, u.sim.synchronize_timetag)), 1, 0, 0,
     nullptr, nullptr, nullptr, false},
    {N::k64Bits, nullptr, TCI_TYPE_BOOL, TCI_RECORD_HARDWARE_CAPS,
     static_cast<int32_t>(offsetof(TraceHardwareCaps, u.sim.bit64)), 1, 0, 0, nullptr, nullptr,
     nullptr, false},
    {N::kNewRetrieveMethod, nullptr, TCI_TYPE_BOOL, TCI_RECORD_NONE, 0, 0, 0, 0, nullptr, nullptr,
     nullptr, true},
};

TraceConfigItems *Items(void)
{
    // Null as long as there is no session syncer, so every user of the items has to test for that.
    return theTraceSessionSyncer ? &theTraceSessionSyncer->items : nullptr;
}

uint64_t TempVolumeFreeBytes(void)
{
    // TMP is tried first, then TEMP, then /tmp. A variable that is set but empty counts as not
    // set.
    const char *dir = std::getenv("TMP");
    if (!dir || !*dir)
        dir = std::getenv("TEMP");
    if (!dir || !*dir)
        dir = "/tmp";
    const uint64_t bytes = gen_disk_free_bytes(dir);
    // The free space is capped at just under 32 GiB, however large the volume is.
    return bytes < kBufferLimitBytes ? bytes : kBufferLimitBytes;
}

// Trace files written for the collector cache no fixed branch targets.
bool NoFixedTarget(uint64_t, const SimTracePacket *, uint64_t *)
{
    return false;
}

// ---- Session hooks ----------------------------------------------------------------------------

int32_t StartHook(TraceSession *s)
{
    return SimTraceStart(s);
}

int32_t StopHook(TraceSession *, bool, bool, bool)
{
    return SimTraceStop();
}

void TriggerPositionHook(TraceSession *, double position)
{
    SimTraceSetTriggerPosition(position);
}

int32_t TargetDataHook(TraceSession *s, TsTargetUnion *)
{
    TraceConfigItems *items = Items();
    // The item is in bytes and the ring in records of 8 bytes, so 0x800000 bytes become 1048576
    // records. Fewer than 8 bytes come out as 0 records, which SimTraceSetBufferSize refuses,
    // leaving the size as it is.
    if (items)
        SimTraceSetBufferSize(static_cast<uint32_t>(items->getNum(N::kBufferSize) / kRecordBytes));
    SimTraceApplyTargetData(s);
    return 1;
}

// Data information, read-back and readiness: the chunk files' hand-over.
int32_t DataInfoHook(TraceSession *, uint64_t *num_packets, uint64_t *trigger,
                     uint8_t *buffer_wrapped, float *)
{
    return SimTraceDataInfo(num_packets, trigger, buffer_wrapped);
}

int32_t FillHook(TraceSession *, uint64_t *start, uint32_t, uint32_t *num, void *view)
{
    return SimTraceReadBack(start, num, view);
}

void ReadyHook(TraceSession *, bool now, bool due_to_halt, bool due_to_exit, bool, uint64_t, bool)
{
    SimTraceReady(now, due_to_halt, due_to_exit);
}

void ShutdownHook(TraceSession *)
{
    SimTraceShutdownCapture();
}

int32_t StopReasonHook(TraceSession *)
{
    switch (sim_process.status) {
    case 1: case 2: case 3: case 4: case 5: case 10:
        return 1;
    default:
        return 0;
    }
}

// Both sizes are the same figure: 1000 valid records give 8000 bytes for each. The count is
// widened before the multiplication so that a large ring does not overflow 32 bits.
int32_t BufferSizeHook(TraceSession *, uint64_t *bytes, uint64_t *incremental_bytes)
{
    *bytes = *incremental_bytes = static_cast<uint64_t>(sim_trace.valid_count) * kRecordBytes;
    return 1;
}

void VerificationHook(int32_t id, int32_t mode, uint32_t *result)
{
    SimTraceSetVerificationMode(id, mode, result);
}

bool SessionExists(int32_t id)
{
    return FindTraceableById(static_cast<uint32_t>(id)) != nullptr;
}

void BufferFull(void)
{
    SendTraceBufferFull(sim_trace.session_id);
}

}  // namespace

TraceConfigItemsDesc SimTraceConfigDescription = {"Simulator", "Sim Config", nullptr,
                                                  sim_config_rows, 6};

const TraceConfigItemsDesc *SimTraceGetConfigTable(void)
{
    return &SimTraceConfigDescription;
}

// Makes a session for the pid, prepares it through SimTraceSetupSession and hangs the hooks of
// this unit on it. Returns 0 when no session could be made; the link operations set at the top
// stay in place even then.
uint32_t SetupTraceCapture(uint32_t pid, int32_t trace_target_id)
{
    ts_link_ops.verification = VerificationHook;
    ts_link_ops.vm_registers = SimTraceRegisterHistory;
    // Family 24 (ARM) keeps the ARM register list, the history's default.
    TraceSession *s = NewTraceSession(pid);
    if (!s)
        return 0;
    // SimTraceStart copies this id to sim_trace.session_id, which BufferFull later reports, so it
    // must be set before the session starts.
    s->trace_target_id = trace_target_id;
    // Has to come before the item settings and the arch copies below: it populates the items and
    // sets caps.arch to 3, which then becomes the trace kind as well.
    SimTraceSetupSession(s);
    if (TraceConfigItems *items = Items()) {
        items->setBool(N::kCycleCounts, false, false);
        // No processor group shares memory with this simulator.
        items->setBool(N::kSynchronizeTimetag, false, false);
        items->setBool(N::kVariableLengthInstructions, false, false);
        // Starts from the CPU's present mode; SimTraceSet64Bit keeps the item up to date after
        // that.
        items->setBool(N::k64Bits, sim_state.cpu.in64mode, false);
    }
    s->target_data.arch = s->caps.arch;
    s->trace_kind = static_cast<int32_t>(s->caps.arch);
    TraceSessionHooks &h = s->hooks;
    h.start_hook = StartHook;
    h.stop_hook = StopHook;
    h.trigger_position_hook = TriggerPositionHook;
    h.target_data_hook = TargetDataHook;
    h.data_info_hook = DataInfoHook;
    h.fill_hook = FillHook;
    h.shutdown_hook = ShutdownHook;
    h.stop_reason_hook = StopReasonHook;
    h.ready_hook = ReadyHook;
    // The same switch sets supports_retrieve_more in SimTraceSetupSession, so the capability is
    // announced exactly when the hook is there to serve it.
    if (GSWITCH(SimTraceRetrieveMore))
        h.buffer_size_hook = BufferSizeHook;
    return 1;
}

void SimTraceSetupSession(TraceSession *s)
{
    sim_capture.current = s;
    // The ring of an earlier session is dropped here; SimTraceStart makes a new one through
    // SimTraceInitCaptureBuffer.
    SimTraceFreeBuffer();
    TraceHardwareCaps &c = s->caps;
    c.arch = 3;
    c.data_is_valid = c.buffer_size_bytes = c.buffer_size_configurable = c.buffer_size_known = true;
    c.can_disable_incremental_retrieve = c.uses_new_backward_retrieval_method = true;
    c.has_dbserv_packet_size = c.supports_collect_while_retrieving = true;
    c.supports_generic_config = true;
    // The packet size appears again as the "Packet size" item below, and the two have to agree.
    c.dbserv_packet_size = 32;
    c.min_raw_trace_alignment = 32;
    c.buffer_size_max_64 = TempVolumeFreeBytes();
    c.supports_retrieve_more = GSWITCH(SimTraceRetrieveMore) != 0;
    s->handles_ready_for_data = true;
    s->target_data.arch = 3;

    TraceFileInitSimConfigNames(sim_config_rows);
    s->config_desc = &SimTraceConfigDescription;
    TraceConfigItems *items = Items();
    if (items) {
        // The settings that follow work on the populated items, so this has to come first.
        TraceConfigItems_Populate(items, &SimTraceConfigDescription);
        items->setNum("Target Bytes per 1000 Packets", 7000, true);
        items->setTemporary("Target Bytes per 1000 Packets", true);
        // These two options only ever switch an item on; when an option is off, its item is left
        // alone.
        if (SimTraceOptions.suppress_tids) {
            items->setBool("Suppress TIDs", true, true);
            items->setTemporary("Suppress TIDs", true);
        }
        if (SimTraceOptions.guessed_tids) {
            items->setBool("Guessed TIDs", true, true);
            items->setTemporary("Guessed TIDs", true);
        }
        items->addNum("Packet size", 32, true);
        items->setBool(N::kNewRetrieveMethod, true, false);
        items->setBool("Timestamps", true, false);
        items->setHelpKey("Timestamps", "cfg.trace.simulator_timestamps@debug");
    }
    SimTraceInitClock();
    TraceFileSelectVersion14();
    // With a save target set, the packet plugin in use is not replaced.
    if (!sim_capture.save_target_set)
        TraceFileSetPacketPlugin(NoFixedTarget);
}

int32_t SimTraceStart(TraceSession *s)
{
    sim_capture.current = s;
    sim_trace.session_id = s->trace_target_id;
    SimTraceSetSessionActive(1);
    // Without items both flags keep the values of the previous run.
    if (TraceConfigItems *items = Items()) {
        sim_trace.cycle_counts = items->getBool(N::kCycleCounts) ? 1 : 0;
        // Timestamps need version 8 or later on the trace server's side. With version 7 they are
        // off whatever the item says.
        if (items->getNum("traceserv version") >= 8) {
            sim_trace.timestamps = items->getBool("Timestamps") ? 1 : 0;
            (void)GSWITCH(SimReplayWithTimestamps);
        } else {
            sim_trace.timestamps = 0;
        }
    }
    SimTraceResetTaskSwitch();
    // Incremental retrieval is on when there is no syncer to say otherwise.
    sim_trace.incremental_retrieve =
        !theTraceSessionSyncer || theTraceSessionSyncer->incremental_retrieve ? 1 : 0;
    // Applies a size requested while the last capture ran and works out the post-trigger limit
    // anew: position 0.25 with 1000 records leaves 750 for after the trigger.
    SimTraceInitCaptureBuffer();
    SimTraceClearStaged();
    const uint8_t context = sim_trace_hooks.reemit_context != nullptr;
    // The context is asked for again only when a hook is installed that can emit it, since
    // otherwise the request would stay open with nothing to fulfil it.
    sim_trace.context_reemit_pending = context;
    sim_capture.context_at_start = context;
    return 1;
}

int32_t SimTraceShutdownCapture(void)
{
    // Cleared first, so that SimTraceStopTraceable and SimTraceSet64Bit find no session and do
    // nothing from this point.
    sim_capture.current = nullptr;
    // Stopping may still complete a staged instruction, so it has to run before SimTraceShutdown.
    SimTraceStop();
    SimTraceShutdown();
    SimTraceFreeHandOverList(true);
    return 1;
}

void SimTraceStopTraceable(void)
{
    // Does nothing without a running capture and a current session, so callers need not check
    // first.
    if (!sim_trace.session_active || !sim_capture.current)
        return;
    // Capture ends, with a staged instruction completed where one is due, before StopTraceable is
    // called for the session.
    SimTraceStop();
    StopTraceable(sim_capture.current, true, false, true);
}

// Returns 0 only for a size of 0. A result of 1 means accepted, not necessarily in force: during
// capture the size waits for the next start.
int32_t SimTraceSetBufferSize(uint32_t records)
{
    if (records == 0)
        return 0;
    if (records == sim_trace.buffer_size) {
        // Asking for the present size cancels a waiting one. With a ring of 1000 and capture
        // running, a request for 2000 followed by one for 1000 leaves the ring at 1000.
        sim_capture.pending_buffer_size = 0;
    } else if (sim_trace.session_active) {
        sim_capture.pending_buffer_size = records;
    } else {
        sim_trace.buffer_size = records;
        // The old ring no longer fits the new size, so it is released here and made again at the
        // next start.
        SimTraceFreeBuffer();
    }
    return 1;
}

uint32_t SimTraceGetBufferSize(void)
{
    return sim_trace.buffer_size;
}

int32_t SimTraceSetTriggerPosition(double position)
{
    // Written as a negated comparison so that a NaN, which fails every ordering test, also ends up
    // as 0.
    if (!(position >= 0.0))
        position = 0.0;
    else if (position > 1.0)
        position = 1.0;
    sim_capture.trigger_position = position;
    // The limit may move only while capture runs and the trigger has not fired; afterwards records
    // are already being counted against it. Position 0.75 with 1000 records leaves 250. In other
    // cases the stored position waits for the next start and the return value is 0.
    if (sim_trace.session_active && !sim_trace.triggered) {
        sim_trace.post_trigger_limit =
            static_cast<uint32_t>((1.0 - position) * sim_trace.buffer_size);
        return 1;
    }
    return 0;
}

void SimTraceApplyTargetData(TraceSession *s)
{
    sim_capture.collect_when_full = s->collect_when_buffer_fills ? 1 : 0;
    // The ring keeps its own copy of the flag, which has to stay in step with the one in the
    // capture state.
    sim_trace.collect_when_buffer_fills = sim_capture.collect_when_full;
    sim_capture.collector_ready = s->waiting_for_done_with_old_data ? 0 : 1;
}

void SimTraceSet64Bit(uint8_t flag)
{
    TraceConfigItems *items = Items();
    // Returns early when the mode is already the recorded one, so the notice below goes out only
    // for a real change.
    if (!sim_capture.current || !items || items->getBool(N::k64Bits) == (flag != 0))
        return;
    items->setBool(N::k64Bits, flag != 0, false);
    SendTraceCapabilitiesChanged(sim_capture.current, false);
}

void SimTraceSetSaveTarget(uint8_t flag, void *object)
{
    // Only the pointer is stored; the object is neither copied nor freed here.
    // SimTraceSetupSession reads the flag, so it has to be set before the session is set up to
    // have an effect there.
    sim_capture.save_target_set = flag;
    sim_capture.save_target = object;
}

void SimTraceGetLastContext(uint64_t *aid, uint8_t *kernel)
{
    // Either pointer may be null when the caller wants only the other value.
    if (aid)
        *aid = sim_trace.last_aid;
    if (kernel)
        *kernel = sim_trace.last_kernel;
}

void InstallTraceCapture(void)
{
    tcs_trace_ops.SetupTraceCapture = SetupTraceCapture;
    sim_trace_hooks.buffer_full = BufferFull;
    sim_trace_hooks.session_exists = SessionExists;
    InstallTraceChunks();
    InstallTraceServerLink();
}
