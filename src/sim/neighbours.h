// Services of subsystems above the simulator libraries that start-up, the
// simulator object and the exit call reach: setting up and serving the
// debugger link and the service-router client, the coverage and MC/DC
// reports, and the stack-usage query. The ostrix executable's start-up fills
// every entry; a build without those subsystems (a library's unit tests) gets
// the defaults of defaults_neighbours.cpp.
#pragma once

#include <cstdint>

#include "base/genout.h"

class TCS_HostLink;
class TCS_ENTITY;

struct DebuggerLinkSetupOps {
    // True when the command line asks for the service-router broker.
    bool (*WantsServiceRouter)(int32_t argc, char **argv);
    // The host link for service mode, or null.
    TCS_HostLink *(*CreateServiceLink)(void);
    // The debug-server service factory bound to the link, or null.
    void *(*MakeDbservServiceFactory)(const char *program_word, TCS_HostLink *link);
    void (*DestroyServiceFactory)(void *factory);
    // Creates the one service-router client; consumes its own options.
    void (*CreateGlobalServiceRouterProxy)(int32_t *argc, char **argv);
    // Waits for the link to connect; 0 on success, 1 on failure.
    int32_t (*SetupHostLink)(TCS_HostLink *link);
    // A link that connects to the debugger at host and port, or null.
    TCS_HostLink *(*CreateConnecting)(const char *host, int32_t port);
    bool (*HostIsNumeric)(TCS_HostLink *link);
    // Serves the debugger until the link ends: 0 when it ended normally
    // (the debugger quit), 1 when the connection failed.
    int32_t (*ServeDebugger)(TCS_HostLink *link, int32_t run_slices);
    // The message hook that sends to the debugger.
    gen_message_fn log_hook;
};
extern DebuggerLinkSetupOps debugger_link_setup;

struct CoverageOps {
    void *(*McdcReport)(const char *dump1, const char *dump2, const char *exe, int32_t flag);
    void (*McdcPrintReport)(void *report);
    void (*McdcReportFree)(void *report);
    // The system-dump reader's listener and its items on the server entity.
    void (*AddSystemDumpItems)(TCS_ENTITY *remote, TCS_HostLink *link);
    // Writes the MC/DC counter-section dump files beside the executable at
    // the target's exit; empty until start-up fills it.
    void (*McdcDumpSections)(const char *executable_path);
    // The end-of-run coverage comparison at the target's exit: compares the
    // program's coverage counters with the simulation and ends the
    // validation; empty until start-up fills it.
    void (*CoveragevalFinish)(void);
};
extern CoverageOps coverage_ops;

// Stack-usage validation's answer to the program's query (system call 31):
// 1 when run-time stack-usage validation is active; null where it is not
// installed.
extern int32_t (*dremixval_query)(const char *text);
// Whether run-time stack-usage validation reported an error in the run of
// the program loaded last; null where it is not installed.
extern bool (*dremixval_reported_errors)(void);
