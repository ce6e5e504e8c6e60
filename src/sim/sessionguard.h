// Work a debugger asked for that ends only itself when it gives up, not the
// session: a program load whose loader gives up on the file (a text file, a
// damaged executable), and the coverage check at the program's exit, whose
// failure stops the program. Their ways out of a standalone run (panics,
// fatal reports, internal errors and the debugger link's exit) all end in
// the exit hook, which the guard turns into an unwind back to the guarded
// work. Their messages have gone where they always go (to the debugger,
// under a debugger).
#pragma once

#include <cstdint>

#include "base/genexit.h"

// True while guarded work runs: the debugger link's exit then tells the
// debugger nothing, as the session goes on.
bool SessionGuardActive(void);

// What the exit hook throws while the guard is up.
struct GuardedWorkAbandoned {
    int32_t status;
};

class SessionGuard {
public:
    SessionGuard();
    ~SessionGuard();
    SessionGuard(const SessionGuard &) = delete;
    SessionGuard &operator=(const SessionGuard &) = delete;

private:
    gen_exit_fn saved_;
};

// Runs work() under the guard: its result, or 0 when it gave up.
template <class Work>
int32_t RunGuarded(Work &&work)
{
    try {
        SessionGuard guard;
        return work();
    } catch (const GuardedWorkAbandoned &) {
        return 0;
    }
}
