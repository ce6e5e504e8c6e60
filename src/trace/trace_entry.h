// Where the execution core reports each executed instruction and data access
// while instrumentation is on (a capture running or the "trace" command's
// log open): the ring's writers while a capture runs, the register history
// in verification mode, and the text log of the "trace" command. Also the
// command itself.
//
// One thread; everything runs inside one instruction or one command.
#ifndef OSTRIX_TRACE_TRACE_ENTRY_H
#define OSTRIX_TRACE_TRACE_ENTRY_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/simstate.h"

// The log of the "trace" command. A write that fails (a full disk) is
// reported once and closes the log; it and a log that cannot be opened
// make the run's status non-zero.
struct TraceLogState {
    uint8_t header_written = 0;
    FILE *file = nullptr;
    int32_t line_counter = 0;
    std::string name;  // as the command gave it
};
extern TraceLogState trace_log;

// A list of the debugger's register numbers; the caller frees regs through
// gen_free_hook.
struct TraceRegisterList {
    int32_t count = 0;
    uint32_t *regs = nullptr;
};
// The registers kept in verification mode; null: r0 to r14 and the CPSR.
extern TraceRegisterList (*trace_register_list_hook)(void);
// r0 to r14 and register 40 (the CPSR), or what the hook supplies.
TraceRegisterList ArmTraceRegisterList(void);

// word holds the instruction bytes in little-endian order; bytes 5 to size
// come from its upper half.
void TraceExecutedInstruction(uint64_t pc, const char *text, uint8_t thumb, uint64_t word,
                              int32_t size, int32_t executed);
// The same as the core reports it (a word of at most four bytes).
void TraceExecutedArm(uint32_t pc, const char *text, int32_t thumb, uint32_t word, int32_t size,
                      int32_t executed);
void TraceInstructionWorker(uint64_t pc, const char *text, uint8_t thumb, uint32_t first,
                            const uint8_t *more, int32_t size, int32_t executed);
void TraceMemoryRead(uint64_t address, const MemAccessUnit *access);
void TraceMemoryWrite(uint64_t address, const MemAccessUnit *access);

// The collector switches verification mode; ok 0 when no session has the id.
void SimTraceSetVerificationMode(int32_t session_id, int32_t on, uint32_t *ok);
// 1000 records' worth of register values from record on, register-major
// within each record; both arrays are new (gen_free_hook) and empty outside
// verification mode.
void SimTraceRegisterHistory(uint32_t record, uint32_t *count_nums, uint32_t **reg_nums,
                             uint32_t *count_vals, uint32_t **reg_vals);
bool SimTraceVerificationMode(void);

// The "trace" command: "on <file>", "off". False, having said why, for
// other words or a log that cannot be opened.
bool TraceCommand(const char *arguments);
void CloseTraceLog(void);
// One register column of the log (nothing calls it yet).
void TraceLogRegister(const char *name, uint32_t reg, uint32_t second, int32_t size);

#endif  // OSTRIX_TRACE_TRACE_ENTRY_H
