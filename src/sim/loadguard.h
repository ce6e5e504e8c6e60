// A program load that the debugger asked for ends only itself when the
// loader gives up on the file (a text file, a damaged executable): the
// loader's ways out of a standalone run (its panics, internal errors and
// the debugger link's exit) all end in the exit hook, which the guard turns
// into an unwind back to the guarded load. Their messages have gone where
// they always go (to the debugger, under a debugger).
#pragma once

#include <cstdint>

#include "base/genexit.h"

// True while a guarded load runs: the debugger link's exit then tells the
// debugger nothing, as the session goes on.
bool LoadGuardActive(void);

// What the exit hook throws while the guard is up.
struct LoadAbandoned {
    int32_t status;
};

class LoadGuard {
public:
    LoadGuard();
    ~LoadGuard();
    LoadGuard(const LoadGuard &) = delete;
    LoadGuard &operator=(const LoadGuard &) = delete;

private:
    gen_exit_fn saved_;
};

// Runs load() under the guard: its result, or 0 when the loader gave up.
template <class Load>
int32_t RunGuardedLoad(Load &&load)
{
    try {
        LoadGuard guard;
        return load();
    } catch (const LoadAbandoned &) {
        return 0;
    }
}
