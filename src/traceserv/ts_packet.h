// The 32-byte record of the simulator's trace ring, as the trace files store
// and give it back and the trace-server link hands it over. Host byte order
// (little-endian); byte 0 is the record kind, byte 1 the mark. Bytes a kind
// does not list carry no meaning. It lives with the trace-server types so
// that both the trace generator and the trace files, which sit below it,
// read one definition.
#ifndef OSTRIX_TRACESERV_TS_PACKET_H
#define OSTRIX_TRACESERV_TS_PACKET_H

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    SIM_TRACE_INSTRUCTION = 0,
    SIM_TRACE_DATA = 1,
    SIM_TRACE_EVENT = 2,
    SIM_TRACE_TEXT_MORE = 3,
    SIM_TRACE_TEXT = 4,
    SIM_TRACE_CONTEXT = 5,
    SIM_TRACE_CONTINUATION = 6,
    SIM_TRACE_VALUE = 8,
    SIM_TRACE_RAW = 9,
    SIM_TRACE_KIND10 = 10,
    SIM_TRACE_KIND11 = 11,
    SIM_TRACE_WALL_CLOCK = 12,
    SIM_TRACE_KIND13 = 13,
};

// Data-access flags beside the read (1) and write (2) codes.
enum : uint8_t {
    SIM_TRACE_NO_VALUE = 0x08,
    SIM_TRACE_NO_ADDRESS = 0x10,
};

struct SimTracePacket {
    uint8_t type;
    uint8_t mark;
    uint8_t unused[6];
    union {
        struct {  // kind 0
            uint64_t pc;
            uint64_t time;
            uint32_t opcode;
            uint8_t size;  // length with variable-length instructions, else the Thumb flag
            uint8_t exec;  // bit 0: the condition passed
            int16_t cycles;
        } inst;
        struct {  // kind 1
            uint64_t address;
            uint64_t value;
            uint8_t access;
            uint8_t value_size;
            uint8_t extra;
        } data;
        struct {  // kind 2
            uint64_t unused;
            uint32_t code;
        } event;
        struct {  // kinds 3 and 4
            uint64_t unused;
            uint8_t raw[16];
        } text;
        struct {  // kind 5
            uint64_t unused;
            uint64_t tid;
            uint64_t aid;  // 0: the kernel
        } context;
        struct {  // kind 6
            uint64_t pc;
            uint32_t count;  // at most 12
            uint8_t bytes[12];
        } cont;
        struct {  // kind 8
            uint64_t unused;
            uint64_t reg_value;
            uint32_t reg;
            uint8_t reg_size;
            uint8_t reg_flags;
        } value;
        struct {  // kind 9
            uint64_t unused;
            uint64_t time;
            uint8_t raw_info;  // bits 0-2: raw bytes used
            uint8_t raw[7];
        } raw;
        struct {  // kind 10
            uint64_t address;
            uint32_t flag;
            uint32_t unused;
            uint64_t time;
        } k10;
        struct {  // kind 11
            uint64_t address;
            uint64_t time;
        } k11;
        struct {  // kinds 12 and 13
            uint64_t unused;
            uint64_t word0;
            uint64_t word1;
        } words;
    };
};

static_assert(sizeof(SimTracePacket) == 32, "trace records are 32 bytes");
static_assert(offsetof(SimTracePacket, inst.time) == 16);
static_assert(offsetof(SimTracePacket, inst.cycles) == 30);
static_assert(offsetof(SimTracePacket, data.extra) == 26);
static_assert(offsetof(SimTracePacket, event.code) == 16);
static_assert(offsetof(SimTracePacket, context.aid) == 24);
static_assert(offsetof(SimTracePacket, cont.bytes) == 20);
static_assert(offsetof(SimTracePacket, value.reg_flags) == 29);
static_assert(offsetof(SimTracePacket, k10.time) == 24);
static_assert(offsetof(SimTracePacket, k11.time) == 16);
static_assert(offsetof(SimTracePacket, words.word1) == 24);

#endif  // OSTRIX_TRACESERV_TS_PACKET_H
