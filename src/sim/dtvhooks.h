// Where the simulator's step loops, system calls and debugger writes reach
// dtrace validation. The validation lives above the simulator libraries and
// fills sim_dtv_ops at start-up; until then (and in a test that runs the
// simulator alone) every hook does nothing and no stop is asked for.
//
// Single-threaded: everything runs between instructions or inside one.
#pragma once

#include <cstdint>

struct SimDtvOps {
    bool (*StopRequested)(void);
    void (*InstructionHook)(uint64_t pc);
    void (*AfterSystemCall)(void);
    void (*NoteMemoryWritten)(uint64_t address, uint64_t length);
};
extern SimDtvOps sim_dtv_ops;

// Set by the validation while it must see every instruction (validation
// active, or an injected interrupt still in its handler): the step loops
// then leave the batch path.
extern bool sim_dtv_step_checks;

// True when validation wants the run to stop before the next instruction.
bool DtvStopRequested(void);
// After each instruction of the 32-bit step loop, with its PC.
void DtvInstructionHook(uint64_t pc);
// After a system call's result is stored (locally or by the debugger).
void DtvAfterSystemCall(void);
// Before the debugger writes length bytes at address.
void DtvNoteMemoryWritten(uint64_t address, uint64_t length);
