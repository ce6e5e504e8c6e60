// The core's answers to the debugger's requests about operating-system
// objects: address information, target refresh, module lists, remote
// commands and symbols. A bare ARM target has none of these, so every hook
// answers 0 and writes none of its outputs.
#pragma once

#include <cstdint>

struct AddressInfoValue;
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
