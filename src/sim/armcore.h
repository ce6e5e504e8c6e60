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
};

extern ArmCoreOps arm_core;

// Puts every slot back to its safe default.
void ResetArmCoreOps(void);
