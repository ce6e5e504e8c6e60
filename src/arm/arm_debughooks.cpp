// The core's operating-system hooks (see arm_debughooks.h).
#include "arm/arm_debughooks.h"

#include "sim/hwbreak.h"

// Answers the debugger's operating-system requests with 0, leaving their outputs untouched, and
// passes hardware breakpoint requests on to the simulator's breakpoint list, whose answer goes
// back unchanged.
int32_t ArmAddressInfoHook(uint32_t, uint32_t, AddressInfoValue *)
{
    return 0;
}

int32_t ArmRefreshTargetHook(uint32_t, uint32_t)
{
    return 0;
}

int32_t ArmRemoteModulesHook(uint32_t, ModuleList *)
{
    return 0;
}

int32_t ArmRemoteCommandsHook(uint32_t *, uint32_t *, uint8_t *)
{
    return 0;
}

int32_t ArmTargetSymbolHook(const char *, uint64_t *)
{
    return 0;
}

int32_t ArmAttachProcessHook(uint32_t, uint8_t, TcsEntityArray *)
{
    return 0;
}

int32_t ArmDetachProcessHook(uint32_t, uint8_t)
{
    return 0;
}

int32_t ArmSetHardwareBreakHook(uint32_t pid, uint32_t type, uint32_t, uint64_t start,
                                uint64_t size, uint64_t mask, int32_t count, uint32_t *id,
                                const MVALUE *, const MVALUE *)
{
    return SetHardwareBreak(pid, type, start, size, mask, count, id);
}

int32_t ArmRemoveHardwareBreakHook(uint32_t pid, int32_t id)
{
    // The cast keeps the bits of the signed id, so -1 reaches the list as 0xFFFFFFFF.
    return RemoveHardwareBreak(pid, static_cast<uint32_t>(id));
}
