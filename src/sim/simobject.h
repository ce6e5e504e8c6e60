// The one simulator object, the simulator state's start values, and the
// debugger's view of the simulated target: its five entities, the server
// information and the small callbacks handed to the host link.
#pragma once

#include <cstdint>

#include "dbserv/dbserv1_plain.h"
#include "sim/hostlink.h"
#include "sim/simstate.h"
#include "tcserv/records/tcs_entity.h"

class IndSimulator {
public:
    IndSimulator() = default;
    virtual ~IndSimulator() = default;

    // Not implemented by this simulator: failed assertions.
    virtual int32_t parse_options(int32_t argc, char **argv);
    virtual IndSimulator *asSimulator() { return this; }
    virtual IndSimulator *asTraceSimulator(void *) { return this; }
    virtual IndSimulator *asTarget() { return this; }
    virtual int32_t FillServerInfo(ServerInfo *info);
    virtual bool FillRemoteEntityInfo(TCS_ENTITY *entity);
    virtual bool FillCpuEntityInfo(TCS_ENTITY *entity);
    virtual int32_t execinst(void *arg);

    // Simulated cycles, summed in 64 bits from the core's per-instruction
    // counts (the core's own 32-bit totals wrap).
    uint64_t cycles = 0;
    bool supports_trace = false;
    char *prompt_prefix = nullptr;
};

// Adds the cycles of executed instructions to the simulator object; the
// processor model calls it once per instruction.
void SimAddCycles(uint64_t cycles);

// Memory and process operations of the target library that the simulator
// object needs; start-up fills the table, the defaults do nothing.
struct SimTargetOps {
    int32_t (*AllocateProcess)(int32_t pid);
    HT_PT (*CreatePageHash)(void);
    void (*DeletePageHash)(HT_PT *hash);
    void (*ResetPageLookaside)(void);
    SimMemUnitFn32 SimReadMemory;
    SimMemUnitFn32 SimWriteMemory;
    SimMemUnitFn32 ReadMemoryUnit32;
    SimMemUnitFn32 WriteMemoryUnitSmp;
    int32_t (*SimGetPid)(void);
};
extern SimTargetOps sim_target_ops;

// Creates the simulator object once and puts the state, the simulated
// process, the breakpoint list and the target operations to start values.
void SimInit(void);

// Builds the server, CPU, application, address space and thread entities
// onto an entity list (TcsEntityListClear releases it); their ids are taken
// once and kept for the run.
void CreateSimulatedEntities(UTList *list);
// The host link's entity-list callback: the built entities whose ids are
// wanted (an empty wanted array wants all). Returns 1.
int32_t CreateEntityList(TcsEntityArray *multi_entity_array, TcsIdArray *tcs_id_array,
                         TcsEntityArray *entity_array);
// Forgets the five entity ids.
void ResetEntityIds(void);

int32_t FillTargetCapabilities(ServerInfo *info);
int32_t SetRunModePartnerInfo(const TCS_ID &thread_id, const char *text);
int32_t ReloadModuleHook(char **file_name);
int32_t SimModeRequestHook(void *context, const SimModeRequest *request, uint32_t *mode);
int32_t SetProfileEnabledHook(void *thread_id, const char *file_name, bool enable,
                              uint32_t ignored);
int32_t SimQuit(void);

// Set with debug flag 141 when the debugger announced asynchronous status
// support; the host I/O run-mode call reads it.
extern bool async_runmode_syscalls;
// A temporary directory tree made during the run, removed by SimQuit.
extern char *sim_temp_dir;
