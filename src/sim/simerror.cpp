// The simulator's error reports.
#include "sim/simerror.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "sim/hostlink.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

namespace {

// Standalone, the eleventh non-fatal report of a kind ends the run: a
// program that keeps faulting would otherwise flood the output.
const int32_t kErrorLimit = 10;

int32_t error_count_pc;
int32_t error_count_nopc;
int32_t error_count_bounded;

void EndRun(void)
{
    // The validators say what they hold back until a later call or return
    // (ProgramRunFailed asks them), as at the program's exit call.
    ProgramRunFailed();
    std::fflush(stdout);
    std::fflush(stderr);
    gen_exit_hook(1);
}

// A report made while the debugger or a tool reads through the program's
// memory is about that access, not about the program's run.
void NoteFault(void)
{
    if (DebuggerAccessDepth == 0)
        ++sim_state.reported_faults;
}

// With a debugger the text goes to it and the process stops with an
// exception; the fatal flag is not looked at.
void ToDebugger(const char *format, va_list ap)
{
    NoteFault();
    char buffer[1000];
    gen_vsnprintf(buffer, sizeof buffer, format, ap);
    DbservMessage(buffer);
    sim_process.status = StatException;
}

void Count(bool fatal, int32_t *count)
{
    NoteFault();
    if (fatal)
        EndRun();
    if (++*count > kErrorLimit) {
        // Without it the run would seem to stop on the last report alone.
        gen_fprintf(stderr, "sim:: Run ended: more than %d faults were reported.\n", kErrorLimit);
        EndRun();
    }
}

} // namespace

uint64_t SimCurrentPc(void)
{
    if (sim_state.cpu.in64mode) {
        uint64_t pc = 0;
        if (sim_state.get_pc64 && sim_state.get_pc64(SIM_PROCESS_ID, &pc) == 1)
            return pc;
        if (sim_state.target.get_pc64 && sim_state.target.get_pc64(SIM_PROCESS_ID, &pc) == 1)
            return pc;
    }
    uint32_t pc32 = 0;
    if (sim_state.target.get_pc && sim_state.target.get_pc(SIM_PROCESS_ID, &pc32) == 1)
        return pc32;
    return 0;
}

void SimError(bool fatal, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (sim_state.debugger_connected) {
        ToDebugger(format, ap);
        va_end(ap);
        return;
    }
    std::fflush(stdout);
    gen_fprintf(stderr, "around PC=0x%I64x, ", sim_state.last_pc);
    gen_vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    Count(fatal, &error_count_pc);
}

void SimErrorNoPc(bool fatal, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (sim_state.debugger_connected) {
        ToDebugger(format, ap);
        va_end(ap);
        return;
    }
    std::fflush(stdout);
    gen_vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    Count(fatal, &error_count_nopc);
}

void SimErrorBounded(bool fatal, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (sim_state.debugger_connected) {
        ToDebugger(format, ap);
        va_end(ap);
        return;
    }
    char buffer[1000];
    gen_vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    std::fflush(stdout);
    gen_fprintf(stderr, "%s", buffer);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    Count(fatal, &error_count_bounded);
}

void SimHint(const char *format, ...)
{
    char buffer[1000] = "hint: ";
    const size_t prefix = std::strlen(buffer);
    va_list ap;
    va_start(ap, format);
    gen_vsnprintf(buffer + prefix, sizeof buffer - prefix, format, ap);
    va_end(ap);
    if (sim_state.debugger_connected) {
        DbservMessage(buffer);
        return;
    }
    std::fflush(stdout);
    gen_fprintf(stderr, "%s\n", buffer);
    std::fflush(stderr);
}
