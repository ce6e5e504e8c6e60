// The simulator's fault reports: the loader's fatal internal error, the
// processor's exception report and its exit notice.
#pragma once

#include <cstdint>

// "SIM-<target>:" then the formatted text at the error level; exit status 1.
[[noreturn]] void SimInternalError(const char *format, ...);
// SimInternalError with "read failed: %s".
[[noreturn]] void ReadFailed(const char *text);
// Reports an exception of the target at pc (see the source for the modes).
void ArmPrintException(uint32_t pc);
// Called when the target program exits; does nothing.
void ArmExitNotice(void);
