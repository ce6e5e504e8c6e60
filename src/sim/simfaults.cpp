// The simulator's fault reports.
#include "sim/simfaults.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "sim/hostlink.h"
#include "sim/simstate.h"

// Reports failures of the simulator itself and exceptions of the target. Internal errors and
// failed reads end the process with status 1; a target exception does so only when neither the
// ROM-boot case nor a connected debugger takes the message instead.
void SimInternalError(const char *format, ...)
{
    gen_error("SIM-%s:", sim_state.target_name ? sim_state.target_name : "");
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_ERROR, format ? format : "Internal error\n", ap);
    va_end(ap);
    std::fflush(stdout);
    gen_exit_hook(1);
    // Reached only if the hook returns, which keeps the noreturn promise.
    std::exit(1);
}

void ReadFailed(const char *text)
{
    SimInternalError("read failed: %s", text ? text : "");
}

void ArmPrintException(uint32_t pc)
{
    static const char kText[] = "In printexception.  Ichiji-gomai alert.";
    // A ROM-booted program under trace takes its exception vectors itself.
    if (sim_state.opts.romboot_mode && DebugFlag(0)) {
        DbservMessage(kText);
        return;
    }
    // The ROM-boot case above returns before this, with the process status untouched.
    sim_process.status = StatException;
    if (sim_state.debugger_connected) {
        DbservMessage(kText);
        return;
    }
    std::fflush(stdout);
    gen_fprintf(stderr, "0x%08x: %s", pc, kText);
    std::fflush(stderr);
    gen_exit_hook(1);
    std::exit(1);
}

void ArmExitNotice(void) {}
