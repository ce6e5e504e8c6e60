// Special commands and state saves of the bare ARM target (see
// arm_commandhooks.h).
#include "arm/arm_commandhooks.h"

int32_t ArmSpecialCommandHook(uint32_t, uint8_t, uint32_t, const char *)
{
    return 0;
}

int32_t ArmSaveStateHook(const char *)
{
    return 1;
}
