// The core's answers to the debugger's requests about operating-system
// objects: address information, target refresh, module lists, remote
// commands and symbols. A bare ARM target has none of these, so every hook
// answers 0 and writes none of its outputs.
#pragma once

#include <cstdint>

struct AddressInfoValue;
struct MVALUE;
struct ModuleList;
struct TcsEntityArray;

int32_t ArmAddressInfoHook(uint32_t pid, uint32_t type, AddressInfoValue *val);
int32_t ArmRefreshTargetHook(uint32_t pid, uint32_t type);
int32_t ArmRemoteModulesHook(uint32_t pid, ModuleList *list);
int32_t ArmRemoteCommandsHook(uint32_t *count, uint32_t *len, uint8_t *buffer);
int32_t ArmTargetSymbolHook(const char *name, uint64_t *address);
// A bare target has no processes to attach to or detach from: both answer
// 0, and attaching reports no entities.
int32_t ArmAttachProcessHook(uint32_t pid, uint8_t fHalt, TcsEntityArray *entity_array);
int32_t ArmDetachProcessHook(uint32_t pid, uint8_t fCont);

// The debugger's hardware breakpoints go to the simulator's list
// (sim/hwbreak.h): the id of the set or updated breakpoint through id, and
// the list's answer. This core compares no data values and has one address
// space, so space, cmpval and cmpmask are not used.
int32_t ArmSetHardwareBreakHook(uint32_t pid, uint32_t type, uint32_t space, uint64_t start,
                                uint64_t size, uint64_t mask, int32_t count, uint32_t *id,
                                const MVALUE *cmpval, const MVALUE *cmpmask);
int32_t ArmRemoveHardwareBreakHook(uint32_t pid, int32_t id);
