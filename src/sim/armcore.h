// The processor model's operations as the simulator reaches them. The ARM
// core sits above this library, so start-up fills this table with the core's
// functions; until then every slot holds a safe default that does nothing
// and reports failure where it has a result. Callers never test for null.
#pragma once

#include <cstdint>

class TCS_ENTITY;

struct ArmCoreOps {
    // Processor option pass over the argument vector; clears what it takes.
    void (*ParseOptions)(int32_t argc, char **argv);
    // Fills the target interface, clock and decode-cache geometry.
    void (*InitializeTarget)(void);
    // Standalone run entry; returns the run loop's result.
    int32_t (*RunStandalone)(int32_t start_pc);
    void (*Shutdown)(void);
    int32_t (*Quit)(void);
    // Register access of a process; 1 on success.
    int32_t (*GetPc)(uint32_t pid, uint32_t *pc);
    int32_t (*SetPc)(uint32_t pid, uint32_t pc);
    int32_t (*GetStackPointer)(uint32_t pid, uint32_t *sp);
    int32_t (*SetStackPointer)(uint32_t pid, uint64_t value);
    // r0 = argc, r1 = argv, r2 = envp of the current mode.
    void (*SetArgRegisters)(uint32_t argc, uint32_t argv, uint32_t envp);
    uint32_t (*GetTargetId)(void);
    // Clears the core's feature record and sets what the level reaches.
    void (*SetFeatureLevel)(int32_t level);
    // Entity items the core adds for the debugger; true on success.
    bool (*SetRemoteEntityItems)(TCS_ENTITY *entity);
    bool (*SetCpuEntityItems)(TCS_ENTITY *entity);

    // Executes one instruction at *pc and leaves the next PC there; the
    // result carries no meaning.
    int32_t (*Step)(uint32_t *pc);
    // Executes up to count instructions as the 32-bit step loop would while
    // it has no per-instruction check to make (SimStepChecks() is 0): each
    // counted by unit and followed by the stack checks. Stops before an
    // instruction at a possible breakpoint (SimBreakpointMayBeAt) and after
    // one that sets the exception status or, with stop_on_status, leaves the
    // process not running. Returns the instructions executed; 0 leaves
    // everything to the loop.
    int32_t (*StepBatch)(int32_t count, bool stop_on_status);
    // What the instruction stepped last was: 0 processor, 1 floating-point
    // unit, 2 vector extension.
    int32_t (*LastInstructionUnit)(void);
    // Byte size of the instruction decoded last (4 ARM, 2 Thumb).
    int32_t (*CurrentInstructionSize)(void);
    // System-call argument n (1 = r0) as a signed 32-bit value.
    int32_t (*GetSyscallArg)(int32_t n);
    // r0 = low, r1 = high 32 bits of value; carry = error.
    void (*SetSyscallResult)(int64_t value, bool error);
    // Total simulated cycles.
    uint64_t (*TotalCycles)(void);
    // The stack pointer the processor options chose ("-sp").
    uint64_t (*InitialStackPointer)(void);
    // Instructions executed since start-up, counted as the "-X8" report
    // counts them, and how many of them ran as translated host code.
    uint64_t (*InstructionsRun)(void);
    uint64_t (*InstructionsTranslated)(void);
    // Whether the program's semihosting calls are served ("-semihost"): its
    // C library's start-up then lays its stacks and heap out around the
    // initial stack pointer, as SYS_HEAPINFO reports it.
    bool (*ServesSemihosting)(void);
};

extern ArmCoreOps arm_core;

// Puts every slot back to its safe default.
void ResetArmCoreOps(void);
