// Tracepoints: addresses at which the simulator, without stopping the
// target, runs a small program of collection commands from the debugger,
// stores what it collects (registers, memory blocks, strings) as tagged
// big-endian items in a circular buffer, steps over the instruction and
// runs on.
//
// The whole facility is governed by tracepoints_enabled, which starts off
// and which no option of the simulator turns on; while it is off nothing
// here runs and the debugger link answers the tracepoint requests with 0.
// tracepoint_verbose (off; "-multival" clears it) adds information lines.
//
// Buffer byte stream, all values most significant byte first; an item is a
// tag byte and its payload:
//   0x01 data lost (before the first item stored after the buffer filled)
//   0x02 created, 0x03 deleted, 0x04 enabled, 0x05 disabled, 0x06 hit,
//   0x07 continued, 0x08 reset, 0x0A removed: events, each followed by
//        'F' pid (when not 0), 'G' address (when not 0), then 'E' high and
//        low timestamp words when the high word is not 0, else 'D' low word
//        when not 0
//   0x40 error u32, 'A' status u32, 'B' block: u32 byte count then the
//   values, 'C' string bytes then 0, 'D' u32, 'E' u32 u32, 'F' u32,
//   'G' u32 (u32 high, u32 low with 64-bit addresses), 'H' register (the
//   same with 64-bit registers), 'J' label text then 0, 'K' list value.
// An item becomes visible when the next one starts or when an operation
// that reads the buffer commits it.
//
// Single-threaded: the hooks run between instruction slices, the hit check
// inside the step loops.
#pragma once

#include <cstdint>

#include "sim/dbservhooks.h"

// Status bits; a tracepoint acts only while its status is 0.
enum : uint32_t {
    TP_STATUS_HIT_COUNT = 0x1,
    TP_STATUS_DISABLED = 0x2,
    TP_STATUS_TIMED_OUT = 0x4,
    TP_STATUS_STEPPING = 0x8,
    TP_STATUS_BAD_COMMAND = 0x10,
};

// Error codes written as 0x40 items.
enum : uint32_t {
    TP_ERR_BUDGET = 1,
    TP_ERR_OPCODE = 2,
    TP_ERR_STRING_TOO_LONG = 7,
    TP_ERR_HIT_LIMIT = 8,
    TP_ERR_COPY = 9,
    TP_ERR_CONDITION = 16,
    TP_ERR_NO_LIST = 17,
    TP_ERR_READ = 255,
};

// The record exchanged with the debugger.
struct Tracepoint {
    uint64_t addr;             // only the low 32 bits count with 32-bit addresses
    uint8_t type;
    uint8_t status;            // low byte of the status bits
    struct {
        uint32_t count;        // hit-count limit, 0 none
        uint32_t time;         // window for the count in ticks, 0 none
    } timeout;
    uint32_t id;               // given by the simulator
    uint32_t length;           // bytes of commands
    uint8_t *commands;
    uint32_t reached;          // hits counted so far
    uint32_t space;
};

struct TpControlRequest {
    uint64_t where;
    uint32_t id;
    uint32_t control;          // 0 enable, 1 disable, 2 reset, 3 delete
};
struct TpListReply {
    uint32_t count;
    Tracepoint *array;         // owned by the facility
};
struct TpBufferRequest {
    uint32_t offset;
    uint32_t count;
};
struct TpBufferReply {
    uint32_t count;            // bytes copied
    uint8_t *data;             // room for the requested count
};
struct TpBufferControl {
    uint32_t control;          // 0 size query, 1 flush arg1 bytes
    uint32_t flags;
    uint32_t arg1;
    uint32_t arg2;
};
struct TpLockRequest {
    uint32_t command;          // 0 query, 1 set flags, 2 set key
    uint32_t flags;
    const char *key;
    const char *new_key;
};

// The per-tracepoint state, kept in its node.
struct TracepointState {
    uint32_t pid;
    uint64_t address;
    uint32_t type;
    uint32_t status;
    uint32_t commands_length;
    uint8_t *commands;
    uint32_t time_window;
    uint32_t count_limit;
    uint32_t hits;
    int32_t condition;         // negative: invalid
    uint32_t discard;
    uint32_t window_start[2];  // high, low
    TracepointState *newer;
    TracepointState *older;
    bool linked;
};

// Services the collection uses. The simulator fills the first nine; the
// condition and list hooks stay null (a condition command is then skipped
// and a list command ends with error 17).
struct TracepointAgent {
    uint8_t (*read_register32)(uint32_t pid, uint32_t reg, uint64_t *value);
    uint8_t (*read_register64)(uint32_t pid, uint32_t reg, uint64_t *value);
    uint8_t (*read_memory32)(uint32_t pid, uint32_t space, uint32_t address, uint32_t size,
                             uint64_t *value);
    uint8_t (*read_memory64)(uint32_t pid, uint32_t space, uint64_t address, uint32_t size,
                             uint64_t *value);
    void (*timestamp)(uint32_t *high, uint32_t *low);
    void (*start_budget)(int32_t **budget);
    uint8_t *(*copy_commands)(const uint8_t *commands, uint32_t length);
    void (*free_commands)(uint8_t *commands);
    void (*status_notice)(const TracepointState *state);
    int32_t (*condition_compile)(const char *text);
    int32_t (*condition_evaluate)(int32_t handle, const uint64_t values[3]);
    int32_t (*list_next32)(uint32_t pid, uint32_t iterator, uint32_t *next, uint32_t *value);
    int32_t (*list_read32)(uint32_t pid, uint32_t iterator, uint32_t value);
    int32_t (*list_next64)(uint32_t pid, uint64_t iterator, uint64_t *next, uint64_t *value);
    int32_t (*list_read64)(uint32_t pid, uint64_t iterator, uint64_t value);
    uint8_t *buffer_block;
    uint32_t buffer_size;
    uint8_t addresses64;
    uint8_t registers64;
};

extern bool tracepoints_enabled;
extern bool tracepoint_verbose;
extern TracepointAgent *tracepoint_agent;

bool TracepointsEnabled(void);
// At start-up and exit; both do nothing while the facility is off.
void EnableTracepoints(void);
void FreeTracepoints(void);

// Called before every instruction while the facility is on. True when the
// instruction has been executed here.
bool TracepointHit(uint64_t pc);

// The five debugger operations (installed in dbserv_hook_table).
int32_t SetTp(uint32_t pid, Tracepoint *tp);
int32_t ControlTp(uint32_t pid, const TpControlRequest *request);
int32_t QueryTpList(uint32_t pid, TpListReply *reply);
int32_t GetTpBuffer(uint32_t pid, const TpBufferRequest *request, TpBufferReply *reply);
int32_t ControlTpBuffer(uint32_t pid, const TpBufferControl *request, uint32_t *size);

int32_t TracepointLock(const TpLockRequest *request, uint32_t *flags);

// The states from the oldest to the newest; restart begins at the oldest.
TracepointState *TpStateNext(bool restart);
// Writes the removed event and releases the state.
void TpStateRemove(TracepointState *state);
uint32_t TpStateStatus(const TracepointState *state);
uint64_t TpStateAddress(const TracepointState *state);
uint32_t TpStatePid(const TracepointState *state);
// Commits and answers whether the buffer is full.
bool TpBufferIsFull(void);
