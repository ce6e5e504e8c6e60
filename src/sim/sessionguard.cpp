/*
 * Redirects the exit hook into an exception for each guard's lifetime; nested guards restore hooks
 * in reverse order of construction.
 */
#include "sim/sessionguard.h"

namespace {

int32_t guard_depth = 0;

[[noreturn]] void AbandonWork(int32_t status)
{
    throw GuardedWorkAbandoned{status};
}

} // namespace

bool SessionGuardActive(void)
{
    return guard_depth > 0;
}

SessionGuard::SessionGuard() : saved_(gen_exit_hook)
{
    ++guard_depth;
    gen_exit_hook = AbandonWork;
}

SessionGuard::~SessionGuard()
{
    gen_exit_hook = saved_;
    --guard_depth;
}
