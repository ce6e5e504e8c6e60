// The core's answers to the debugger's special commands and state saves. A
// bare ARM target knows no special command and keeps no saved state.
#pragma once

#include <cstdint>

// 0: no special command is known.
int32_t ArmSpecialCommandHook(uint32_t pid, uint8_t code, uint32_t length, const char *data);
// Saves nothing; answers 1.
int32_t ArmSaveStateHook(const char *file_name);
