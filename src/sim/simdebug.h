// The simulator operations behind the debugger's requests on the simulated
// program: single step, resume, halt, status, software breakpoints,
// terminate, register units, C strings and disassembly text. The memory
// units and blocks are in sim/simblock.h.
//
// They act on the simulator state and the execution control of
// sim/simexec.h; execution itself continues in the debugger slices of
// RunSlice. With debug flag 16 each operation that has a trace line writes
// it to standard error before it acts. Results follow the debugger link's
// convention: 1 success, 0 failure or refusal.
//
// Operations of higher libraries (the core's debugger registers, the
// system-call layer, the process store, trace) are reached through
// sim_debug_ops, which start-up fills. Single-threaded.
#pragma once

#include <cstdint>

#include "sim/simstate.h"
#include "tcserv/records/tcs_entity.h"

// What CheckStatus reports beside the status code. The two words are also
// read as one 64-bit word (first the low half).
struct SimStatusDetail {
    union {
        struct {
            uint32_t first;
            uint32_t second;
        } words;
        uint64_t wide;
    };
    uint16_t arg_count;
};

struct SimDebugOps {
    // The core's register access in the debugger's numbering; true on
    // success.
    bool (*ReadDebugRegister)(uint32_t pid, uint32_t reg, uint32_t *value);
    // Abandons a pending system call when the debugger halts during it.
    void (*CompleteInterruptedSysCall)(int32_t pid);
    // Frees the simulated process and its memory.
    void (*FreeProcess)(int32_t pid);
    // Trace forgets the task-context information (debug flag 67).
    void (*ResetTaskContextInfo)(void);
    // The processor variant's step, used instead of StepOne with debug
    // flag 107.
    void (*CpuVariantStepHook)(void);
};
extern SimDebugOps sim_debug_ops;
void ResetSimDebugOps(void);

// An address of 1 means: go on at the current PC. A program that has
// exited (StatExited) or been terminated (StatTerminated) stays so: a step
// runs nothing and answers that status with its detail again, a resume and
// a halt answer 1 and change nothing. Where no program runs (StatNoProcess:
// none was loaded, or the last load failed) a step runs nothing and answers
// StatNoProcess, a resume and a halt answer 0 and change nothing.
int32_t DoSingleStep(uint32_t pid, uint64_t address, SimStatusDetail *detail, uint8_t flag);
// The debugger's instruction probe: executes the instruction at address as
// DoSingleStep does, whatever the status, as decoding a trace after the
// program's end needs. A program that has ended (or none) stays so: its
// status and exit code are put back afterwards, and an exit call probed
// there ends nothing anew. Answers CheckStatus.
int32_t ProbeSingleStep(uint32_t pid, uint64_t address);
int32_t Resume(uint32_t pid, uint64_t address, uint8_t flag1, uint8_t flag2);
int32_t HaltProcess(uint32_t pid, uint8_t flag);
// Always 1, whether or not the list changed.
int32_t SetBreakpoint(uint32_t pid, uint32_t value, uint64_t address, uint8_t flag);
int32_t RemoveBreakpoint(uint32_t pid, uint32_t value, uint64_t address, uint8_t flag);
// The process status (3 for a status above 31, which is also reported to
// the debugger); detail may be null.
uint32_t CheckStatus(uint32_t pid, SimStatusDetail *detail);
int32_t SimProcessTerminate(uint32_t pid);

// An 8-byte unit through the target interface's 64-bit register read in
// 64-bit mode, else a 4-byte unit from the core's debugger registers.
int32_t ReadRegisterUnit(uint32_t pid, uint16_t reg, MemAccessUnit *unit);

// The NUL-terminated string at address, read in chunks of 32 bytes into
// *buffer, which grows through the base library's allocation hooks (it may
// start null; the caller frees it). The length through out_length when
// given. 1, or 0 when a byte cannot be read.
int32_t SimReadCString(const TCS_ID &thread, uint32_t space, uint64_t address, char **buffer,
                       uint32_t *out_length);

// The text of count instructions from start, one after the other, each
// NUL-terminated, in text (capacity bytes); the address after the last one
// through next. 0 when an instruction cannot be read or its text does not
// fit (next is then the address of that instruction), else 1.
int32_t GetDisassem(uint32_t pid, uint32_t start, int32_t count, uint32_t *next, char *text,
                    uint32_t capacity);
