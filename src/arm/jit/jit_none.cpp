// The translator's entry points on hosts without its back end (see
// jit_x64.h): nothing is ever translated, and every block runs through the
// block runner.
#include "arm/jit.h"
#include "arm/jit/jit_x64.h"

#ifndef OSTRIX_JIT_X64

bool ArmJitAvailable(void)
{
    return false;
}

ArmJitCode ArmJitTranslate(const ArmJitInstruction *, uint32_t, const uint8_t *, bool,
                           const ArmJitBlockFacts &, ArmJitEntries *)
{
    return nullptr;
}

void ArmJitPrepare(uint64_t, bool) {}

bool ArmJitPreparedHolds(uint64_t) { return false; }

void ArmJitLink(uint32_t, ArmJitCode, const void *, uint32_t, uint32_t, uint32_t, bool,
                const uint8_t *)
{
}

void ArmJitLinkTail(uint32_t, ArmJitCode, const void *, uint32_t) {}

void ArmJitUnlinkTo(const void *) {}

void ArmJitTimed(bool, bool) {}

void ArmJitFlush(void)
{
    ++ArmJitEpoch;
}

uint64_t ArmJitTranslations(void)
{
    return 0;
}

#endif // OSTRIX_JIT_X64
