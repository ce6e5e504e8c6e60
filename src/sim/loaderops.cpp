// Defaults of the loader's operation tables and the loader's values.
#include "sim/loaderops.h"

#include "base/genout.h"

// The values are positional and must follow the field order of SimLoaderValues; the all-ones entry
// is decode_cache_base, which has to start above any address it is lowered to.
SimLoaderValues sim_loader = {
    0, 0, 0, 0, 0, ~0ull, false, 0, false, false, false, 0, false, 0, 0, 0, 0, 0, 0, 0,
    ProgramStartup::kOwn,
};

uint64_t SimPicBase(void)
{
    return sim_loader.pic_base;
}

namespace {

// Unlike the other defaults, this one reports the failure before returning 0; a null name prints
// as empty.
int32_t NoLoadProgramWithArgs(int32_t, char **, char **, const char *name)
{
    gen_error("%s: cannot be loaded: this build has no program loader", name ? name : "");
    return 0;
}

int32_t NoLoadUserProgram(const char *, const char *, uint64_t, int32_t *, uint64_t, uint64_t,
                          uint32_t)
{
    return 0;
}

int32_t NoLoadProgram(const char *, int32_t, int32_t) { return 0; }
int32_t NoLoadModuleFile(const char *, char **) { return 0; }
void NoMarkNoObjectFileOpen(void) {}
bool NoFindExecutableSectionAt(uint64_t, uint64_t *, uint64_t *, uint64_t *) { return false; }

const SimLoaderOps kNoLoader = {
    NoLoadProgramWithArgs, NoLoadUserProgram,      NoLoadProgram,
    NoLoadModuleFile,      NoMarkNoObjectFileOpen, NoFindExecutableSectionAt,
};

} // namespace

// This is a copy, so filling its slots leaves kNoLoader intact for ResetLoaderOps to restore.
SimLoaderOps sim_loader_ops = kNoLoader;
LoaderNeighbourOps loader_neighbours = {};

// Only the operation tables are restored; the values in sim_loader stay as they are.
void ResetLoaderOps(void)
{
    sim_loader_ops = kNoLoader;
    loader_neighbours = LoaderNeighbourOps{};
}
