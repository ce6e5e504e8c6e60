// Trace sessions: one per traced target, known to the trace collector as a
// traceable by its trace target id. The simulated-trace side plugs into a
// session through its hook functions (each takes the session first; a
// result of 1 is success; a missing optional hook counts as success). All
// sessions share one syncer: the configuration items and the pause and
// restart state of capture.
//
// Single-threaded: everything runs on the event loop's thread, from the
// collector's message handlers, the debugger link's callbacks and timers.
#ifndef OSTRIX_TRACESERV_LINK_TS_SESSION_H
#define OSTRIX_TRACESERV_LINK_TS_SESSION_H

#include <cstdint>
#include <map>

#include "tcserv/tcs_traceseams.h"
#include "trace/utdl/utdl.h"
#include "traceserv/trace_config_desc.h"
#include "traceserv/trace_config_items.h"
#include "traceserv/ts_records.h"

class TraceChecker;  // the buffer checker of data retrieval
struct TraceSession;

struct TraceSessionHooks {
    int32_t (*start_hook)(TraceSession *s);
    int32_t (*post_start_hook)(TraceSession *s);
    int32_t (*clear_hook)(TraceSession *s);
    int32_t (*stop_hook)(TraceSession *s, bool use_own_notification, bool suppress_notification,
                         bool call_stop_hook);
    int32_t (*pause_hook)(TraceSession *s);
    int32_t (*prepare_hook)(TraceSession *s);
    int32_t (*may_start_hook)(TraceSession *s);
    void (*trigger_position_hook)(TraceSession *s, double position);
    // u: the target data's per-architecture member, or null.
    int32_t (*target_data_hook)(TraceSession *s, TsTargetUnion *u);
    int32_t (*data_info_hook)(TraceSession *s, uint64_t *num_packets, uint64_t *trigger,
                              uint8_t *buffer_wrapped, float *frequency);
    int32_t (*fill_hook)(TraceSession *s, uint64_t *start, uint32_t num_probe, uint32_t *num,
                         void *view);
    void (*shutdown_hook)(TraceSession *s);
    int32_t (*stop_reason_hook)(TraceSession *s);
    void (*ready_hook)(TraceSession *s, bool now, bool due_to_halt, bool due_to_exit,
                       bool retrieve_more, uint64_t retrieve_more_bytes, bool retrieve_all);
    // Receives the session's start record, not the session.
    void (*start_notification_hook)(void *start_record);
    void (*before_start_hook)(TraceSession *s);
    void (*abort_hook)(TraceSession *s);
    void (*adjust_request_hook)(TraceSession *s, uint32_t *start, uint32_t *num_probe,
                                uint32_t *num);
    void (*stop_notification_hook)(TraceSession *s);
    int32_t (*get_config_items_hook)(TraceSession *s, TraceConfigItems *items, int32_t *result);
    int32_t (*buffer_size_hook)(TraceSession *s, uint64_t *bytes, uint64_t *incremental_bytes);
    void (*retrieve_backward_hook)(TraceSession *s, bool backward);
    void (*destroy_hook)(TraceSession *s);
};

// The debugger link sees a session through its seam record: its
// trace_target_id is the session's id, target_pid its pid and trace_kind its
// architecture code (what the debugger link passes to ConnectTraceServer).
struct TraceSession : TcsTraceSession {
    explicit TraceSession(uint32_t pid);
    virtual ~TraceSession();
    TraceSession(const TraceSession &) = delete;
    TraceSession &operator=(const TraceSession &) = delete;
    virtual void noop();
    // The simulator's status of that process is not "running".
    virtual bool isTargetStopped(uint32_t pid);

    int32_t id() const { return trace_target_id; }
    uint32_t pid() const { return target_pid; }

    bool synchronized = false;
    bool synchronizer_registered = false;
    bool sync_arch_alt = false;
    bool shared_buffer = false;
    TraceSession *next_synchronized = nullptr;
    uint32_t running = 0;
    bool restart_pending = false;
    bool wrap_pending = false;
    TraceTargetData target_data{};
    char *utdl_text = nullptr;  // owned
    bool task_trace = false;
    bool collect_when_target_halts = false;
    bool collect_when_buffer_fills = false;
    bool handles_ready_for_data = false;
    TraceHardwareCaps caps{};
    std::map<uint32_t, void *> shm_segments;
    void *shm_view = nullptr;
    uint32_t shm_key = 0xFFFFFFFFu;
    bool waiting_for_done_with_old_data = false;
    bool ready_deferred = false;
    bool deferred_due_to_halt = false, deferred_due_to_exit = false,
         deferred_retrieve_more = false;
    uint64_t deferred_retrieve_more_bytes = 0;
    bool deferred_retrieve_all = false;
    uint64_t collected_bytes = 0;
    uint32_t trigger_to_report = 0xFFFFFFFFu;
    TraceSessionHooks hooks{};
    // The trigger language's view of the session: its pid and the UTDL
    // hooks (utdl_hook, utdl_filter_hook, utdl_pre_install_hook,
    // utdl_install_hook); the hooks start as ts_link_ops gives them.
    UtdlTraceable utdl{};
    TraceConfigItemsDesc *config_desc = nullptr;
    TraceChecker *checker = nullptr;
    TraceSession *next = nullptr;
    bool retrieve_backwards = false;
    bool registered = false;
    bool starting = false;
    // Handed to start_notification_hook; nothing reads it.
    uint32_t start_record = 0;
    // A request or callback is working on the session; an end asked for
    // meanwhile (the collector's TraceSessionEnding, delivered while a hook
    // waits on a peer) waits until it is done.
    uint32_t busy = 0;
    bool end_requested = false;
    // NoteTargetResumed is registered for the pid (bucket 5).
    bool watching_resume = false;
};

// Holds a session busy for a scope; at the end of the outermost scope an
// end requested meanwhile is carried out.
class TraceSessionUse {
public:
    explicit TraceSessionUse(TraceSession *s);
    ~TraceSessionUse();
    TraceSessionUse(const TraceSessionUse &) = delete;
    TraceSessionUse &operator=(const TraceSessionUse &) = delete;

private:
    TraceSession *s_;
};

class TraceSessionSyncer {
public:
    TraceSessionSyncer() = default;
    virtual ~TraceSessionSyncer();
    TraceSessionSyncer(const TraceSessionSyncer &) = delete;
    TraceSessionSyncer &operator=(const TraceSessionSyncer &) = delete;
    // Receives TraceStart's items_changed reply list; leaves it alone.
    virtual void itemsChanged(TraceConfigItems &items_changed);
    // Before target data is applied to a synchronization group.
    virtual void beforeApply();

    bool paused = false;
    bool restart_needed = false;
    TraceConfigItems items;
    bool restart_on_ready = false;
    bool incremental_retrieve = true;
};

TraceSessionSyncer *NewTraceSessionSyncer(void);
// Replaceable factory of the one syncer (tests).
extern TraceSessionSyncer *(*trace_syncer_factory)(void);
extern TraceSessionSyncer *theTraceSessionSyncer;

// TraceGetOpcodes reads without halting a running target.
extern uint8_t opcodes_without_halt;
// All ones until TraceCreateSynchronizer answered.
extern int32_t trace_synchronizer_id;

// What the link reaches of higher layers, filled at start-up; null slots
// answer as stated.
struct TsLinkOps {
    // Compiles a trigger text and installs it on a session's traceable (the
    // trigger language's entry): 1, 0, or what its install hook answered.
    // Null answers 0 and installs nothing.
    int32_t (*SetTraceableUtdl)(UtdlTraceable *traceable, const char *text);
    // The trace side's hooks around a translation, which every new session's
    // traceable starts with (before the text is compiled; on the compiled
    // conditions). Null: none.
    void (*utdl_hook)(UtdlTraceable *traceable);
    int32_t (*utdl_install_hook)(UtdlTraceable *traceable, UtdlGlobalCondition *table,
                                 uint32_t count);
    // The verification hook: null leaves result 0.
    void (*verification)(int32_t id, int32_t mode, uint32_t *result);
    // The VM-register hook: both arrays new (gen_free_hook); null answers
    // empty arrays.
    void (*vm_registers)(uint32_t packet, uint32_t *count_nums, uint32_t **reg_nums,
                         uint32_t *count_vals, uint32_t **reg_vals);
};
extern TsLinkOps ts_link_ops;
// The session's traceable, under its current pid, through ts_link_ops.
int32_t SetTraceableUtdl(TraceSession *s, const char *text);
// The session now traces pid: its program-load callbacks (and the resumed
// callback of a pause) follow it.
void MoveTraceSession(TraceSession *s, uint32_t pid);

// ---- The session list --------------------------------------------------------------------
// Null only when memory runs out.
TraceSession *NewTraceSession(uint32_t pid);
TraceSession *FindTraceableById(uint32_t id);
TraceSession *FindTraceableByPid(uint32_t pid);
// The session whose trigger-language traceable that is, or null.
TraceSession *FindTraceableByUtdl(const UtdlTraceable *traceable);
TraceSession *GetSingleTraceable(void);
TraceSession *GetLastTraceable(void);
uint32_t TraceSessionCount(void);
TraceSession *FirstSynchronizedSession(void);
// The synchronization list for a synchronized session, else the session.
TraceSession *FirstInTraceGroup(TraceSession *s);
// The next member of s's group after m, or null.
TraceSession *NextInTraceGroup(TraceSession *s, TraceSession *m);
bool JoinTraceSyncGroup(TraceSession *s);
bool RegisterTraceSynchronizer(int32_t id);
// The shutdown hook, then the session goes; the last one drops the link.
void ShutdownTraceSession(TraceSession *s);
void ShutdownAllTraceSessions(void);
void DeleteAllTraceSessions(void);

// ---- Session control -----------------------------------------------------------------------
bool StartTraceSession(TraceSession *s, bool no_clear, bool reenable);
bool StartTraceable(TraceSession *s, bool call_start_hook);
bool EnsureTraceableStarted(TraceSession *s, bool call_start_hook);
bool ConfirmTraceStarted(TraceSession *s);
bool ClearTraceBuffer(TraceSession *s);
bool MayStartTrace(TraceSession *s);
bool PrepareTraceStart(TraceSession *s);
bool StopTraceable(TraceSession *s, bool use_own_notification, bool suppress_notification,
                   bool call_stop_hook);
bool PauseTraceForCollection(TraceSession *s);
bool ResumeTraceAfterCollection(TraceSession *s);
void NoteCaptureStopped(TraceSession *s);
void ReenableTraceAfterLoad(uint32_t pid);
void NoteTargetResumed(uint32_t pid);
int32_t ApplyTraceTargetData(TraceSession *s);
int32_t ApplyTargetDataAndUtdl(TraceSession *s);
int32_t ApplySyncTargetData(const TraceTargetData *record);
bool StartSyncGroup(TraceSession *s, bool no_clear, bool reenable);
bool StartSyncMembers(TraceSession *s);
bool StartPendingSyncMembers(void);
bool StopSyncMembers(TraceSession *s, bool suppress_notification);
bool PrepareSyncMembers(TraceSession *s, bool suppress_notification);
void ClearGroupRunning(TraceSession *s);
void ShareMaxCollected(TraceSession *s);
void SendTraceStartNotification(TraceSession *s, bool buffer_not_cleared);
void QueueTraceStopNotification(TraceSession *s);
// Sends what is still queued for the session and deletes its commander.
void FlushDelayedCommands(TraceSession *s);

// What a session's end asks of the link and of data retrieval above it
// (ts_link.cpp, ts_retrieve.cpp).
// The service connection of the link is dropped, forced.
void DropTraceServerConnection(void);
void SendTraceSessionEnded(int32_t id);
// Releases every segment of the session.
void DetachTraceSharedMemory(TraceSession *s);
void DeleteTraceChecker(TraceChecker *checker);

#endif  // OSTRIX_TRACESERV_LINK_TS_SESSION_H
