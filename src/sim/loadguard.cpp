/*
 * Swaps the exit hook for one that throws while a guard lives, and puts the earlier one back
 * afterwards.
 */
#include "sim/loadguard.h"

namespace {

int32_t guard_depth = 0;

[[noreturn]] void AbandonLoad(int32_t status)
{
    throw LoadAbandoned{status};
}

} // namespace

bool LoadGuardActive(void)
{
    return guard_depth > 0;
}

LoadGuard::LoadGuard() : saved_(gen_exit_hook)
{
    ++guard_depth;
    gen_exit_hook = AbandonLoad;
}

LoadGuard::~LoadGuard()
{
    gen_exit_hook = saved_;
    --guard_depth;
}
