// Support routines shared by the simulator, the loader and the memory layer.
#include "sim/simsupport.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "sim/hostlink.h"
#include "sim/simerror.h"
#include "sim/simstate.h"
#include "objfile/volcheck.h"
#include "sim/loaderops.h"
#include "sim/tracehooks.h"

void SysPanic(const char *message)
{
    char pc_digits[32];
    gen_str64(pc_digits, (int64_t)SimCurrentPc(), 'x');
    char *text = gen_asprintf("\nsim:: panic: %s\n\tError at PC# 0x%s\nAborting program.",
                              message ? message : "", pc_digits);
    if (sim_state.debugger_connected) {
        DbservMessage(text);
        DbservExit();
    }
    std::fflush(stdout);
    gen_fprintf(stderr, "%s", text);
    std::fflush(stderr);
    // Abnormal termination with the status the host runtime's abort gives
    // on the reference platform, not the signal status of this host.
    _exit(3);
}

void SimExitFailure(void)
{
    if (sim_state.debugger_connected)
        DbservExit();
    std::fflush(stdout);
    std::fflush(stderr);
    gen_exit_hook(1);
    _exit(1);
}

void SimFatal(const char *text)
{
    SimError(false, "%s", text ? text : "");
    SimExitFailure();
}

namespace {

[[noreturn]] void OutOfMemory(size_t size)
{
    char buffer[1024];
    const char *name = gen_getprogname();
    gen_snprintf(buffer, sizeof buffer, "%s: Out of memory (0x%I64x bytes requested)",
                 name ? name : "", (uint64_t)size);
    SimFatal(buffer);
}

} // namespace

void *SimMalloc(size_t size, const char * /*tag*/)
{
    // A request for 0 bytes still gives a block of its own.
    void *block = std::malloc(size ? size : 1);
    if (!block)
        OutOfMemory(size);
    return block;
}

void *SimRealloc(void *block, size_t size, const char * /*tag*/)
{
    // realloc with 0 would release the block and answer null, which is no
    // exhaustion; keep a block of its own instead.
    void *grown = std::realloc(block, size ? size : 1);
    if (!grown)
        OutOfMemory(size);
    return grown;
}

void SimPrintError(const char *text)
{
    if (sim_state.debugger_connected) {
        DbservMessage(text);
        return;
    }
    gen_fprintf(stderr, "%s", text ? text : "");
    std::fflush(stderr);
}

void FormatRunTime(char *buffer, size_t size, double t)
{
    if (t < 1e-6)
        gen_snprintf(buffer, size, "%dns", (int32_t)(t * 1e9));
    else if (t < 1e-3)
        gen_snprintf(buffer, size, "%.2fus", t * 1e6);
    else
        gen_snprintf(buffer, size, "%.2fms", t * 1e3);
}

void PrintRunTime(int32_t clocks, int32_t step_clocks)
{
    double f = (double)sim_state.clock_hz;
    // Before the processor model sets the clock there is no time to show.
    double t = f > 0 ? (double)clocks / f : 0.0;
    char time_text[64];
    FormatRunTime(time_text, sizeof time_text, t);
    char pc_digits[32];
    gen_str64(pc_digits, (int64_t)SimCurrentPc(), 'x');
    char *line = gen_asprintf("PC=0x%s: clocks=%d, total time=(%s, %d clocks) at %.1fMHz\n",
                              pc_digits, step_clocks, time_text, clocks, f / 1e6);
    if (sim_state.debugger_connected) {
        SendTargetOutput(line);
    } else {
        gen_fprintf(stderr, "%s", line);
        std::fflush(stderr);
    }
    gen_free_hook(line);
}

ScopedWordRestore::ScopedWordRestore(uint32_t *slot_, uint32_t value)
    : slot(slot_), saved(slot_ ? *slot_ : 0)
{
    if (slot)
        *slot = value;
}

ScopedWordRestore::~ScopedWordRestore()
{
    if (slot)
        *slot = saved;
}

bool ByteWiseReadNeeded(void)
{
    return sim_state.hwbp_list != nullptr || (volregions_present && volregion_armed()) ||
           (barriertests_present && barriertest_armed()) || SimTraceCapturing();
}

void CheckVolatileAtPc(uint64_t pc)
{
    volregion_check_pc(pc);
    barriertest_check_pc(pc);
}

void CheckVolatileAccess(uint64_t address, uint32_t size, bool is_write)
{
    if (DebuggerAccessDepth != 0)
        return;
    if (volregions_present)
        volregion_check_access(address, size, 0, is_write ? 1 : 0, nullptr);
    // Reads that show instructions to the debugger are not program accesses.
    if (barriertests_present && access_reason != 3)
        barriertest_record_access(address, size, is_write ? 1 : 0);
}

namespace {

// Nothing in the system sets these two; the search stays off.
bool flagged_code_forced = false;
bool flagged_code_search = false;

struct {
    bool valid;
    uint64_t low;
    uint64_t high;
    uint32_t answer;
} flagged_cache;

} // namespace

void ResetFlaggedCodeCache(void)
{
    flagged_cache.valid = false;
    flagged_cache.low = flagged_cache.high = 0;
    flagged_cache.answer = 0;
}

uint32_t IsFlaggedCodeAddress(uint64_t address)
{
    if (flagged_code_forced)
        return 1;
    if (DebugFlag(67) || !flagged_code_search)
        return 0;
    uint64_t offset = address - SimPicBase();
    if (flagged_cache.valid && offset >= flagged_cache.low && offset < flagged_cache.high)
        return flagged_cache.answer;
    uint64_t low = 0, high = 0, flags = 0;
    if (!sim_loader_ops.FindExecutableSectionAt(offset, &low, &high, &flags))
        return 0;
    flagged_cache.valid = true;
    flagged_cache.low = low;
    flagged_cache.high = high;
    flagged_cache.answer = (uint32_t)(flags & 0x10000000);
    return flagged_cache.answer;
}

int32_t SimDecodeStub(uint32_t, void *)
{
    return 0;
}
