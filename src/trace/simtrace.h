// The simulated trace ring: while a capture runs on a trace session, every
// executed instruction, data access, exception and task change becomes one or
// more 32-byte records in an in-memory ring. While trigger conditions are
// installed the records of the instruction being executed are staged first,
// so that the conditions see them before they are written.
//
// Everything runs on the one simulation thread; the state is process-wide
// (one ring, one capture at a time). Records are fixed slots copied whole;
// nothing is allocated per record except when the staging array grows.
#ifndef OSTRIX_TRACE_SIMTRACE_H
#define OSTRIX_TRACE_SIMTRACE_H

#include <cstdint>

#include "traceserv/ts_packet.h"

// The in-memory segment never holds more records than this; a larger trace
// spills whole segments into chunk files.
constexpr uint32_t kSimTraceSegmentRecords = 1049600;
constexpr uint32_t kSimTraceDefaultBufferSize = 1048576;
// With chunk files a segment is spilled from here at an instruction boundary.
constexpr uint32_t kSimTraceSpillRecords = 1048576;

// Event codes of type-2 records.
enum : uint32_t {
    SIM_EVENT_TRIGGER = 0,
    SIM_EVENT_TRACE_OFF = 1,
    SIM_EVENT_ACCESS_LIMIT = 2,
    SIM_EVENT_STOP = 3,
    SIM_EVENT_UNDEFINED = 5,
    SIM_EVENT_SWI = 6,
    SIM_EVENT_PREFETCH_ABORT = 7,
    SIM_EVENT_DATA_ABORT = 8,
    SIM_EVENT_IRQ = 10,
    SIM_EVENT_FIQ = 11,
    SIM_EVENT_DATA_OFF = 30,
    SIM_EVENT_NOT_KERNEL_ENTRY = 65,
    SIM_EVENT_TIME_SYNC = 72,
};

struct SimTraceRingState {
    uint32_t buffer_size = kSimTraceDefaultBufferSize;
    SimTracePacket *ring = nullptr;
    uint32_t ring_capacity = 0;
    int32_t write_index = 0;
    uint32_t valid_count = 0;    // records held by the whole trace
    uint8_t ring_wrapped = 0;    // the write index wrapped at the buffer size
    SimTracePacket saved_context{};  // last context record a wrap overwrote
    uint8_t triggered = 0;
    uint32_t post_trigger_count = 0;
    uint32_t post_trigger_limit = 0;
    uint8_t session_active = 0;  // a capture runs on a session
    uint8_t trace_enabled = 1;   // the trace-enable switch
    uint8_t tracing = 0;         // session active and trace enabled
    uint8_t trace_log_open = 0;  // the "trace" command's log
    uint8_t instrumentation_on = 0;  // session active or log open
    uint8_t trace_state = 1;     // trigger results "trace" and "data"
    uint8_t data_state = 1;
    SimTracePacket *staged = nullptr;
    uint32_t staged_capacity = 0;
    uint32_t staged_count = 0;
    uint32_t last_instruction_count = 0;
    uint32_t marker_counter = 0;  // never reset
    uint64_t *time_tag = nullptr; // instruction time without wall-clock stamps
    uint8_t cycle_counts = 0;     // configuration items copied at start
    uint8_t timestamps = 0;
    uint8_t collect_when_buffer_fills = 0;  // of the current session
    uint8_t incremental_retrieve = 1;       // of the session syncer
    int32_t session_id = -1;                // -1: no session
    uint32_t current_record = 0;  // valid count when the last instruction was written
    uint8_t context_reemit_pending = 0;
    uint8_t kernel_entry_requested = 0;  // the next instruction records the kernel context
    int32_t chunk_files = 0;      // chunk files of the buffer (0 or 1: the ring alone)

    // Task context (what the last context record said).
    uint8_t context_exists = 0;
    uint8_t context_forced = 0;   // set by re-emission callers for one call
    uint8_t context_pending = 0;  // re-emission pending since start
    uint8_t context_resuming = 0; // inside the resume road of the task check
    uint8_t missed_context = 0;
    uint64_t last_tid = 0;
    uint64_t last_aid = 0;
    uint8_t last_kernel = 0;
    uint64_t last_name_address = 0;
    uint32_t last_name_length = 0;
};
extern SimTraceRingState sim_trace;

// Set while trigger conditions are installed: records are staged per
// instruction instead of going straight into the ring.
extern uint8_t UtdlConditionsActive;
// The instruction-time tag; start-up points sim_trace.time_tag here unless a
// processor group shares one.
extern uint64_t SimTraceTimeTag;

// Services of later layers, each null until it exists: the ring goes on
// without them.
struct SimTraceHooks {
    // Evaluates the trigger conditions on the staged records.
    void (*evaluate_staged)(void);
    // Re-emits the last task context as a forced record (task awareness).
    void (*reemit_context)(void);
    // Spills the full segment into its chunk file; null: the segment is
    // dropped and the write index returns to 0.
    void (*spill_chunk)(void);
    // Hands the data over to the collector (first: at the first wrap).
    void (*hand_over)(int32_t first);
    bool (*collector_busy)(void);
    // Tells the collector the buffer is full (100 %), when a link exists.
    void (*buffer_full)(void);
    // The task-switch notice for stack-usage validation.
    void (*stack_usage_switch)(int32_t tid, int32_t aid, uint64_t name_address,
                               uint32_t name_length, uint64_t pc, uint64_t sp);
    // Whether a trace session with this id exists.
    bool (*session_exists)(int32_t session_id);
    // Current wall-clock stamp and its resynchronisation.
    uint64_t (*wall_clock)(void);
    void (*resync_clock)(void);
    // Per traced instruction: the task-switch check (once a task layout is
    // known; the address after the instruction is pc + size) and the dtrace
    // validation's step.
    void (*task_check)(uint64_t pc, int32_t size);
    void (*dtrace_vector_step)(uint64_t pc);
    // The chunk files of a buffer larger than the ring: set up after the
    // ring is made, deleted before it goes.
    void (*init_chunks)(void);
    void (*free_chunks)(void);
};
extern SimTraceHooks sim_trace_hooks;

// One zero-filled segment of min(buffer size, segment limit) records; the
// counters start again.
void SimTraceInitBuffer(void);
void SimTraceFreeBuffer(void);
// A capture starts (1) or ends (0) on the current session.
void SimTraceSetSessionActive(uint8_t on);
// The "trace" command's log opened or closed.
void SimTraceSetLogOpen(uint8_t open);
// The trace-enable switch.
void SimTraceEnable(void);
void SimTraceSetEnabled(uint8_t flag);
void SimTraceSetDisabled(uint8_t flag);
// Stops capture and releases the ring and the staging array.
void SimTraceShutdown(void);

void SimTraceInstruction(uint64_t pc, uint32_t word, const uint8_t *more, int32_t size,
                         uint8_t executed, uint8_t thumb, uint16_t count);
void SimTraceDataAccess(uint64_t address, uint64_t value, uint8_t size, uint8_t access);
void SimTraceEmitEvent(int32_t code);
void SimTraceEmitContext(uint64_t tid, uint64_t aid, uint8_t kernel, uint64_t name_address,
                         uint32_t name_length, uint64_t pc, uint64_t sp);
void SimTraceEmitValue(uint8_t tag, uint32_t second, uint64_t value);
void SimTraceEmitText(const char *format, ...) __attribute__((format(printf, 1, 2)));

void SimTraceAppendPacket(const SimTracePacket *record);
void SimTraceStagePacket(const SimTracePacket *record);
void SimTraceFlushStaged(void);
void SimTraceCompleteInstruction(void);
void SimTraceClearStaged(void);

#endif  // OSTRIX_TRACE_SIMTRACE_H
