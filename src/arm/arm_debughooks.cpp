// The core's operating-system hooks (see arm_debughooks.h).
#include "arm/arm_debughooks.h"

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
