// The collector's link: connection, registration and the collector's
// requests of configuration, run control and target access (see ts_link.h).
#include "traceserv/link/ts_link.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "arm/arm_regs.h"
#include "base/genalloc.h"
#include "base/genstr.h"
#include "servicerouter/sr_proxy.h"
#include "tcserv/records/tcs_id.h"
#include "tcserv/tcs_simbridge.h"
#include "tcserv/tcs_simbridge_mem.h"
#include "tcserv/tcs_simbridge_run.h"
#include "tcserv/tcs_traceseams.h"
#include "trace/utdl/utdl_constrain.h"
#include "traceserv/ts_notices.h"

// Connects trace sessions to the collector and answers its requests on configuration, run control
// and target memory. The first connect makes the link object, whose constructor publishes it in
// this global, and asks for a service connection; later connects reuse that object and only
// register another session. A request for a session finds it by id, then reads or changes the
// session, its synchronized group or the configuration items that all sessions share. Sends test
// this global first, because a reply is awaited inside a send and the link can be destroyed
// meanwhile. Destroying a connected link shuts down the sessions.
TraceServ_DBServ *theTraceServDBServ = nullptr;

namespace {

// The two process states TraceGetOpcodes tells apart: it halts a process only when running, and
// resumes it only if the halt took effect.
constexpr uint32_t kStatRunning = 0;
constexpr uint32_t kStatHalted = 4;
// Must stay a power of two, since TraceGetOpcodes masks addresses with this value minus one. The
// longer length below is the block plus the next 32 bytes.
constexpr uint32_t kOpcodeBlock = 512;
constexpr uint32_t kOpcodeLength = 544;
// The highest multiple of 4096 that fits in 32 bits.
constexpr uint32_t kCapsBufferLimit = 0xFFFFF000u;
constexpr char kTraceservVersion[] = "traceserv version";

TraceSession *Find(int32_t id)
{
    return FindTraceableById(static_cast<uint32_t>(id));
}

// The link object lives as long as its service connection; one that never
// got a connection ends no session.
bool link_connected = false;

// The debugger link's seams, on the sessions.
TcsTraceSession *SeamFindById(int32_t id)
{
    return Find(id);
}

TcsTraceSession *SeamFindByPid(uint32_t pid)
{
    return FindTraceableByPid(pid);
}

// The last argument is ignored, and the null config_name goes to the collector as an empty text.
bool SeamConnect(int32_t id, int32_t kind, bool use_cwd, const char *directory, uint8_t flag,
                 uint32_t)
{
    return ConnectTraceServer(id, static_cast<uint32_t>(kind), use_cwd, directory, flag, nullptr);
}

// Every seam record the link hands out is one of its sessions.
void SeamMove(TcsTraceSession *session, uint32_t pid)
{
    MoveTraceSession(static_cast<TraceSession *>(session), pid);
}

}  // namespace

const char *TraceServiceName(uint32_t mode)
{
    return mode == 25 ? "TraceServ.DBServerMaster" : "TraceServ.DBServer";
}

void ClampTraceCaps(TraceHardwareCaps *caps)
{
    // A larger size saturates instead of losing its high word: 0x180000000 becomes 0xFFFFF000,
    // where a plain cast would give 0x80000000.
    caps->buffer_size_max = caps->buffer_size_max_64 <= kCapsBufferLimit
                                ? static_cast<uint32_t>(caps->buffer_size_max_64)
                                : kCapsBufferLimit;
}

TraceServ_DBServ::TraceServ_DBServ()
{
    theTraceServDBServ = this;
    setPeerLabel("the trace collector");
    ts_collector_notices = &peerNotices();
}

TraceServ_DBServ::~TraceServ_DBServ()
{
    // Withdrawn before the sessions are shut down, so that whatever they try to send finds no link
    // instead of one being destroyed.
    if (theTraceServDBServ == this)
        theTraceServDBServ = nullptr;
    if (link_connected) {
        link_connected = false;
        ShutdownAllTraceSessions();
    }
    // Comes after the session shutdown, so notices raised by it still belong to this connection.
    peerNotices().endConnection();
    if (ts_collector_notices == &peerNotices())
        ts_collector_notices = nullptr;
}

// Works in two stages: make the link if there is none, then register the session over it. When a
// link already exists, mode, use_cwd and directory have no effect.
bool ConnectTraceServer(int32_t id, uint32_t mode, bool use_cwd, const char *directory,
                        uint8_t without_halt, const char *config_name)
{
    bool ok = theTraceServDBServ != nullptr;
    if (!theTraceServDBServ) {
        auto *link = new TraceServ_DBServ;
        char cwd[PATH_MAX];
        // An explicit directory wins over use_cwd. If getcwd fails, directory stays null and the
        // request goes out without one.
        if (!directory && use_cwd && getcwd(cwd, sizeof cwd))
            directory = cwd;
        bool found = false, accepted = false;
        char *error = nullptr;
        ok = theServiceRouterProxy &&
             theServiceRouterProxy->requestServiceConnection(TraceServiceName(mode), link, &found,
                                                             &accepted, nullptr, directory, false,
                                                             false, false, false, &error);
        gen_free_hook(error);
        // Set before the release below: if that destroys a refused link, the destructor must see
        // false, or it would shut down every session.
        link_connected = ok;
        // The connection holds its own reference; a refused link goes here.
        link->release();
        // The link may already be gone here, so only its address is compared and nothing is read
        // through it.
        if (!ok && theTraceServDBServ == link)
            theTraceServDBServ = nullptr;
    }
    if (ok && theTraceServDBServ) {
        bool use_shmid = false, generic = false, pnum64 = false;
        int32_t result = 0;
        theTraceServDBServ->send_TraceRegisterTraceable(id, config_name ? config_name : "", false,
                                                         use_shmid, result, generic, pnum64);
        // The global is tested again because the send above waits for its reply, and the
        // connection may end during that wait.
        if (theTraceServDBServ) {
            theTraceServDBServ->use_shmid = use_shmid;
            theTraceServDBServ->supports_generic_config = generic;
            theTraceServDBServ->supports_64bit_pnum = pnum64;
        }
        // Follows the registration, as the synchronizer messages refer to the session by id. It
        // gives true at once for a session that is not synchronized or has already joined.
        ok = RegisterTraceSynchronizer(id);
    }
    // One setting for all sessions: the latest connect decides whether TraceGetOpcodes may halt a
    // running process.
    opcodes_without_halt = without_halt;
    // Looked up only now, since the session may have ended while the replies were awaited.
    if (TraceSession *s = Find(id))
        s->registered = true;
    return ok;
}

void DropTraceServerConnection(void)
{
    // The global is not cleared here; the link's destructor does that when the object goes.
    if (theTraceServDBServ && theServiceRouterProxy)
        theServiceRouterProxy->dropServiceConnection(theTraceServDBServ, nullptr, true);
}

void SendTraceSessionEnded(int32_t id)
{
    if (theTraceServDBServ)
        theTraceServDBServ->send_TraceSessionEnded(id, true);
}

void SendTraceBufferFull(int32_t id)
{
    if (theTraceServDBServ && Find(id))
        theTraceServDBServ->send_TraceBufferStatus(id, 100, true);
}

// The session joins the collector's synchronizer, made on first use.
bool RegisterTraceSynchronizer(int32_t id)
{
    TraceSession *s = FindTraceableById(static_cast<uint32_t>(id));
    // Nothing to join counts as success, including an unknown id, so an ordinary session does not
    // make its connect fail.
    if (!s || !s->synchronized || s->synchronizer_registered)
        return true;
    if (!theTraceServDBServ)
        return false;
    // An id below 1 means that no synchronizer exists yet. The id is shared, so later sessions
    // join the one made for the first.
    if (trace_synchronizer_id < 1) {
        // The first session to get here settles the kind for the whole group. A shared buffer
        // gives 2 even if sync_arch_alt is set; without one, sync_arch_alt gives 0 and its absence
        // 1.
        const int32_t arch = s->shared_buffer ? 2 : s->sync_arch_alt ? 0 : 1;
        // Stays -1 if no reply fills it in, which the test below takes as failure; the next
        // session to register then tries again.
        int32_t sync_id = -1;
        theTraceServDBServ->send_TraceCreateSynchronizer(arch, sync_id);
        trace_synchronizer_id = sync_id;
        if (trace_synchronizer_id < 1)
            return false;
    }
    int32_t result = 0;
    theTraceServDBServ->send_TraceSetSynchronizer(s->trace_target_id, trace_synchronizer_id,
                                                  result);
    s->synchronizer_registered = true;
    StartPendingSyncMembers();
    return result != 0;
}

// Returns the collector's answer, or 0 when there is no link or session to report through.
int32_t ReportTraceUtdlError(TraceSession *s, const char *text)
{
    int32_t result = 0;
    if (theTraceServDBServ && s)
        theTraceServDBServ->send_TraceUtdlError(s->trace_target_id, text, result);
    return result;
}

void SendTraceCapabilitiesChanged(TraceSession *s, bool only_caps_changed)
{
    if (!theTraceServDBServ || !s)
        return;
    ClampTraceCaps(&s->caps);
    // The conversion below writes into this copy, so the session keeps its own capabilities in
    // generic form.
    TraceHardwareCaps copy = s->caps;
    // A collector that does not understand generic items gets the fixed record, filled in from the
    // shared items.
    if (!theTraceServDBServ->supports_generic_config && copy.supports_generic_config &&
        theTraceSessionSyncer)
        TraceConfigItems_ToStruct(&theTraceSessionSyncer->items, TCI_RECORD_HARDWARE_CAPS, &copy,
                                  s->config_desc);
    theTraceServDBServ->send_TraceCapabilitiesChanged(s->trace_target_id, copy, only_caps_changed,
                                                      true);
}

// ---- Configuration ------------------------------------------------------------------------

void TraceServ_DBServ::TraceGetHardwareCaps(int32_t id, bool generic, int32_t &result,
                                            TraceHardwareCaps &data)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        result = 0;
        return;
    }
    ClampTraceCaps(&s->caps);
    // The capabilities are handed over even when this reports 0.
    result = s->caps.data_is_valid ? 1 : 0;
    data = s->caps;
    // Here the flag in the request decides on the conversion, not the one the link stored at
    // registration.
    if (!generic && data.supports_generic_config && theTraceSessionSyncer)
        TraceConfigItems_ToStruct(&theTraceSessionSyncer->items, TCI_RECORD_HARDWARE_CAPS, &data,
                                  s->config_desc);
}

void TraceServ_DBServ::TraceGetConfigItems(int32_t id, int32_t &result, TraceConfigItems &items)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s || !theTraceSessionSyncer) {
        result = 0;
        return;
    }
    if (s->hooks.get_config_items_hook) {
        // The hook also gets the address of result, but its return value is assigned last and
        // wins.
        result = s->hooks.get_config_items_hook(s, &items, &result);
    } else {
        items = theTraceSessionSyncer->items;
        result = 1;
    }
    // The switch is itself an item of the shared set. Once the items have been handed out it
    // closes that set to new ones, even when a hook gave the reply.
    if (theTraceSessionSyncer->items.getBool("No New Items After Get Config Items"))
        theTraceSessionSyncer->items.newItemsAllowed = false;
}

void TraceServ_DBServ::TraceSetConfigItems(int32_t id, const TraceConfigItems &items, bool, bool,
                                           int32_t &result, bool &, TraceConfigItems &)
{
    // The session only has to exist. The items belong to the syncer, so setting them through one
    // id changes them for every session.
    if (!Find(id) || !theTraceSessionSyncer) {
        result = 0;
        return;
    }
    theTraceSessionSyncer->items = items;
    result = 1;
}

void TraceServ_DBServ::TraceSetTargetData(int32_t id, const TraceTargetData &data,
                                          bool traceserv_generic, int32_t &result)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        result = 0;
        return;
    }
    TraceTargetData record = data;
    if (!traceserv_generic && s->caps.supports_generic_config && theTraceSessionSyncer)
        TraceConfigItems_FromStruct(&theTraceSessionSyncer->items, TCI_RECORD_TARGET_DATA, &record,
                                    s->config_desc);
    // A synchronized session's data is applied through the group, and its own target_data is not
    // written here.
    if (s->synchronized) {
        result = ApplySyncTargetData(&record);
        return;
    }
    // Stored first, because ApplyTraceTargetData is given only the session and has to find the
    // record there.
    s->target_data = record;
    result = ApplyTraceTargetData(s);
}

void TraceServ_DBServ::TraceSetTriggerPosition(int32_t id, int32_t percentage, int32_t &result)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        result = 0;
        return;
    }
    if (s->hooks.trigger_position_hook)
        s->hooks.trigger_position_hook(s, static_cast<uint32_t>(percentage) / 1000000000.0);
    result = 1;
}

void TraceServ_DBServ::TraceSetUtdl(int32_t id, const char *utdl_str, int32_t &result)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        result = 0;
        return;
    }
    result = SetTraceableUtdl(s, utdl_str);
    // Only an accepted text is kept, so after a refusal TraceSetTaskTrace still has the last good
    // one to apply again. The old text is freed before the copy is made, so utdl_str must not
    // point at it.
    if (result == 1) {
        gen_free_hook(s->utdl_text);
        s->utdl_text = gen_strdup(utdl_str ? utdl_str : "");
    }
}

void TraceServ_DBServ::TraceSetTaskTrace(int32_t id, bool enabled)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s || s->task_trace == enabled)
        return;
    // Changed before the text is applied again, since SetTraceableUtdl can see the new setting
    // only through the session.
    s->task_trace = enabled;
    if (s->utdl_text)
        SetTraceableUtdl(s, s->utdl_text);
}

void TraceServ_DBServ::TraceGetPhysicalBufferSize(int32_t id, uint64_t &bytes,
                                                  uint64_t &incremental_bytes,
                                                  bool &have_incremental_bytes, int32_t &result)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s || !s->hooks.buffer_size_hook) {
        result = 0;
        return;
    }
    have_incremental_bytes = true;
    result = s->hooks.buffer_size_hook(s, &bytes, &incremental_bytes);
}

// ---- Run control --------------------------------------------------------------------------

void TraceServ_DBServ::TraceStart(int32_t id, bool no_clear, int32_t &result,
                                  TraceConfigItems &items_changed)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s || !theTraceSessionSyncer) {
        result = 0;
        return;
    }
    TraceSessionSyncer *syncer = theTraceSessionSyncer;
    // For a version below 7 the start is direct: no_clear is ignored and items_changed is left
    // alone.
    if (syncer->items.getNum(kTraceservVersion) < 7) {
        // A running session in a paused trace may still hold records to be collected, so its
        // buffer is kept.
        if (!(s->running && syncer->paused))
            ClearTraceBuffer(s);
        if (s->synchronized) {
            result = StartSyncMembers(s) ? 1 : 0;
        } else {
            result = EnsureTraceableStarted(s, true) ? 1 : 0;
            ConfirmTraceStarted(s);
        }
        return;
    }
    for (TraceSession *m = FirstInTraceGroup(s); m; m = NextInTraceGroup(s, m)) {
        // While the collector still holds a batch of any group member, the start is put off but
        // reported as done. TraceReadyForData carries it out later, always without no_clear.
        if (m->waiting_for_done_with_old_data) {
            ClearTraceBuffer(s);
            syncer->restart_on_ready = true;
            result = 1;
            return;
        }
    }
    syncer->itemsChanged(items_changed);
    result = StartTraceSession(s, no_clear, false) ? 1 : 0;
}

void TraceServ_DBServ::TraceStop(int32_t id, bool suppress_notification, int32_t &result,
                                 bool &read_unknown_from_target)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        result = 0;
        return;
    }
    read_unknown_from_target = s->hooks.stop_reason_hook && s->hooks.stop_reason_hook(s) != 0;
    // Cancels a start that TraceStart put off; otherwise the collector's next ready would restart
    // a trace it has just stopped.
    if (theTraceSessionSyncer)
        theTraceSessionSyncer->restart_on_ready = false;
    if (s->synchronized) {
        result = PrepareSyncMembers(s, suppress_notification) ? 1 : 0;
        return;
    }
    PrepareTraceStart(s);
    result = StopTraceable(s, false, suppress_notification, true) ? 1 : 0;
}

void TraceServ_DBServ::TraceSessionEnding(int32_t id)
{
    TraceSession *s = Find(id);
    if (!s)
        return;
    // Stands in for the collector's release of its last batch. This clears the waiting flag and
    // detaches the shared memory, and may also replay a deferred ready or a postponed start.
    if (s->waiting_for_done_with_old_data)
        TraceReadyForData(id, false, false, false, true, false, 0, false);
    // The handler above may have ended the session.
    if ((s = Find(id)))
        ShutdownTraceSession(s);
}

void TraceServ_DBServ::TraceSetVerificationMode(int32_t id, int32_t mode, int32_t &result)
{
    if (!ts_link_ops.verification)
        return;
    // Starts at 0, so an operation that stores nothing is reported as 0.
    uint32_t ok = 0;
    ts_link_ops.verification(id, mode, &ok);
    result = static_cast<int32_t>(ok);
}

void TraceServ_DBServ::TraceVMGetRegisters(int32_t, int32_t packet, CountedU32Array &reg_nums,
                                           CountedU32Array &reg_vals)
{
    if (!ts_link_ops.vm_registers)
        return;
    // The arrays may still own memory from an earlier use; it is freed and the counts reset before
    // the operation stores new pointers.
    gen_free_hook(reg_nums.data);
    gen_free_hook(reg_vals.data);
    reg_nums = {};
    reg_vals = {};
    ts_link_ops.vm_registers(static_cast<uint32_t>(packet), &reg_nums.count, &reg_nums.data,
                             &reg_vals.count, &reg_vals.data);
}

// ---- Target access ------------------------------------------------------------------------

void TraceServ_DBServ::TraceGetOpcodes(int32_t id, int32_t space, int32_t address,
                                       uint64_t address64, int32_t &start, uint64_t &start64,
                                       int32_t &length, uint8_t *&data)
{
    TraceSession *s = Find(id);
    TraceSessionUse use(s);
    if (!s) {
        start = -1;
        start64 = ~0ull;
        return;
    }
    const uint32_t sp = space == 0 ? 63u : static_cast<uint32_t>(space);
    // The 64-bit address is used unless it is zero. The 32-bit one is widened without its sign:
    // -4096 becomes 0xFFFFF000, not 0xFFFFFFFFFFFFF000.
    const uint64_t at = address64 ? address64 : static_cast<uint32_t>(address);
    // Rounds down to a block of 512 bytes: 0x80001234 gives 0x80001200.
    start64 = at & ~static_cast<uint64_t>(kOpcodeBlock - 1);
    // The last block of a 32-bit or 64-bit address space is read without the extra 32 bytes, which
    // would run past its end: 0xFFFFFE00 plus 544 is 0x100000020.
    uint32_t len = (start64 == 0xFFFFFFFFFFFFFE00ull || start64 == 0xFFFFFE00ull) ? kOpcodeBlock
                                                                                   : kOpcodeLength;
    // Allocated at full length and zeroed even for a shorter read. It is handed to the caller
    // through data, also when the halt below fails.
    data = static_cast<uint8_t *>(gen_calloc_hook(kOpcodeLength, 1));
    length = static_cast<int32_t>(len);
    const uint32_t pid = s->target_pid;
    bool resume = false;
    if (!opcodes_without_halt) {
        TcsSimStatus detail;
        if (TcsSimCheckStatus(pid, &detail) == kStatRunning) {
            if (!TcsSimHaltProcess(pid, 0)) {
                start = -1;
                start64 = ~0ull;
                return;
            }
            // Only a process halted here is resumed; one that was already stopped stays stopped.
            resume = TcsSimCheckStatus(pid, &detail) == kStatHalted;
        }
    }
    {
        // The scope ends the debugger access before the process is resumed below.
        TcsDebuggerAccess access;
        const TCS_ID thread = TcsIdFromPid(pid);
        if (!TcsSimReadBlock(thread, sp, start64, len, 1, data)) {
            // The extra 32 bytes may lie in memory that cannot be read, so the block is tried
            // again alone.
            len = kOpcodeBlock;
            length = static_cast<int32_t>(len);
            if (!TcsSimReadBlock(thread, sp, start64, len, 1, data)) {
                // Clears whatever a failed read may have left in the buffer.
                std::memset(data, 0, kOpcodeLength);
                start64 = ~0ull;
            }
        }
    }
    if (resume)
        TcsSimResume(pid, 1, 0, 0);
    // After a failed read, the low word of the all-ones start64 is -1, the same pair the early
    // exits return.
    start = static_cast<int32_t>(static_cast<uint32_t>(start64));
}

void TraceServ_DBServ::ReadRegister(int32_t pid, int32_t reg_num, uint8_t &retcode,
                                    int32_t &value)
{
    TcsDebuggerAccess access;
    uint32_t v = 0;
    // Only the low 16 bits of reg_num select the register.
    retcode = ArmReadDebugRegister(static_cast<uint32_t>(pid),
                                   static_cast<uint16_t>(static_cast<uint32_t>(reg_num)), &v)
                  ? 1
                  : 0;
    value = static_cast<int32_t>(v);
}

void TraceServ_DBServ::ReadMemory64(int32_t pid, uint64_t addr, uint8_t &retcode,
                                    uint64_t &value)
{
    TcsDebuggerAccess access;
    uint8_t bytes[8] = {};
    // Space 0 is passed on as it is, whereas TraceGetOpcodes turns it into 63.
    retcode = TcsSimReadBlock(TcsIdFromPid(static_cast<uint32_t>(pid)), 0, addr, 8, 1, bytes)
                  ? 1
                  : 0;
    // The bytes as they lie in target memory.
    std::memcpy(&value, bytes, sizeof value);
}

namespace {

// A constraint error of a session's trigger text goes to its collector;
// without a session or a collector it is not dropped but reported as a
// trace configuration error.
int32_t ConstraintErrorToCollector(UtdlTraceable *owner, const char *text)
{
    TraceSession *s = FindTraceableByUtdl(owner);
    if (!s || !theTraceServDBServ) {
        // The text goes in as an argument, not as the format, because it may contain percent
        // signs.
        UtdlConfigError("%s", text);
        return 0;
    }
    return ReportTraceUtdlError(s, text);
}

} // namespace

void InstallTraceServerLink(void)
{
    trace_constraint_error_hook = ConstraintErrorToCollector;
    tcs_trace_ops.FindTraceableById = SeamFindById;
    tcs_trace_ops.FindTraceableByPid = SeamFindByPid;
    tcs_trace_ops.ConnectTraceServer = SeamConnect;
    tcs_trace_ops.MoveTraceable = SeamMove;
}
