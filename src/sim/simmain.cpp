// Start-up and the exit path.
#include "sim/simmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genlibinit.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/genstr.h"
#include "base/genuserdata.h"
#include "sim/armcore.h"
#include "sim/cosim.h"
#include "sim/extperiph.h"
#include "sim/hostlink.h"
#include "sim/loaderops.h"
#include "sim/neighbours.h"
#include "sim/printbuffer.h"
#include "sim/simexec.h"
#include "sim/simflags.h"
#include "sim/simobject.h"
#include "sim/simoptions.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"
#include "sim/tracepoints.h"

// Brings the simulator up, runs the target program under a debugger or standalone, and ends the
// process. SimMain works in a fixed order: link, architecture from the file name, SimInit, option
// passes, target environment, program load, run. Later steps read flags that earlier ones set, so
// moving a step changes what it sees. Failures after the link step store a status in
// sim_state.exit_code and go to SimExit, which can still turn a 0 into 1 when output files failed.
bool instruction_print_flag = false;

namespace {

// The last component of a path, after '/' or '\'.
const char *LastComponent(const char *path)
{
    // A path that ends in a separator gives an empty name, which matches no architecture.
    const char *base = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return base;
}

// SimMain calls this before it checks the link for null, which is why NoLink has to point both
// hooks back at DOMESSAGE.
void UseDebuggerLog(void)
{
    gen_message_hook = debugger_link_setup.log_hook;
    gen_assert_message_hook = debugger_link_setup.log_hook;
}

// No link object could be made: the report goes to standard error, since
// there is no debugger to carry it.
[[noreturn]] void NoLink(const char *program_path)
{
    gen_message_hook = DOMESSAGE;
    gen_assert_message_hook = DOMESSAGE;
    gen_fatal(1, "%s: Could not connect to PANDO", program_path);
    // Keeps the noreturn promise if gen_fatal comes back.
    std::exit(1);
}

bool AnyWordIs(int32_t argc, char **argv, const char *word)
{
    for (int32_t i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], word) == 0)
            return true;
    }
    return false;
}

} // namespace

// Runs before SimInit, which leaves expected_machine as it is, so the choice made here lasts.
// Matching uses the lower-cased last path component: "/opt/IvexARM-fast" sets flag 67, machine 40
// and flag 99, while a bare "ivex" falls through to machine 20.
bool ApplyArchitectureFromProgramName(const char *program_path)
{
    char *name = gen_strdup_lower(LastComponent(program_path ? program_path : ""));
    bool ok = true;
    if (std::strncmp(name, "ivex", 4) == 0) {
        SetDebugFlag(67, true);
        if (std::strncmp(name, "ivexmips", 8) == 0)
            sim_state.expected_machine = 8;
        else if (std::strncmp(name, "ivexarm", 7) == 0)
            sim_state.expected_machine = 40;
        else if (std::strncmp(name, "ivexcf", 6) == 0)
            sim_state.expected_machine = 52;
        else if (std::strncmp(name, "ivexbf", 6) == 0)
            sim_state.expected_machine = 106;
        else if (std::strncmp(name, "ivexsh", 6) == 0)
            sim_state.expected_machine = 42;
        else
            sim_state.expected_machine = 20;
    } else if (std::strncmp(name, "qarn", 4) == 0) {
        SetDebugFlag(85, true);
        if (std::strncmp(name, "qarnppc", 7) == 0) {
            sim_state.expected_machine = 20;
        } else {
            gen_error("Unrecognized qarn architecure.");
            ok = false;
        }
    }
    // These two are looked for anywhere in the name and independently of the family, so they add
    // to the choice above, even after an unrecognized one.
    if (std::strstr(name, "trans"))
        SetDebugFlag(98, true);
    if (std::strstr(name, "fast"))
        SetDebugFlag(99, true);
    gen_free_hook(name);
    return ok;
}

char **BuildTargetEnvironment(char **host_envp, bool copy_host)
{
    int32_t n = 0;
    if (copy_host && host_envp) {
        while (host_envp[n])
            ++n;
    }
    // Two extra slots hold the QVX_SIM entry in front and the null at the end: 3 host entries need
    // 5 slots, with the null at index 4.
    char **env = static_cast<char **>(gen_calloc_hook((uint64_t)n + 2, sizeof(char *)));
    // Without memory the caller gets the host's own array, which it must not free.
    if (!env)
        return host_envp;
    // The cast only fits the array's type; the entry is a string literal and must not be written
    // through.
    env[0] = const_cast<char *>(DebugFlag(146) ? "QVX_SIM" : "QVX_SIM=1");
    for (int32_t i = 0; i < n; ++i)
        env[i + 1] = host_envp[i];
    env[n + 1] = nullptr;
    return env;
}

void WriteMcdcReportAtExit(const char *executable_path)
{
    // For "prog" the dumps are "prog.qvmcdcz" and "prog.qvdcz". Both names are allocated here and
    // kept until the report has been freed.
    char *dump1 = gen_asprintf("%s.qvmcdcz", executable_path);
    char *dump2 = gen_asprintf("%s.qvdcz", executable_path);
    void *report = coverage_ops.McdcReport(dump1, dump2, executable_path, 1);
    coverage_ops.McdcPrintReport(report);
    coverage_ops.McdcReportFree(report);
    gen_free_hook(dump1);
    gen_free_hook(dump2);
}

void SimExit(void)
{
    FreeTracepoints();
    sim_trace_ops.CloseTraceLog();
    EpShutdown();
    if (DebugFlag(DF_show_total_cycles)) {
        // The simulator object exists only once SimInit has run, and the architecture check in
        // SimMain can exit before that; the count is then 0.
        uint64_t cycles = sim_state.simulator ? sim_state.simulator->cycles : 0;
        // Flushing stdout first keeps output buffered so far ahead of this line when both streams
        // go to the same place.
        std::fflush(stdout);
        gen_fprintf(stderr, "Total Cycles: %I64u\n", cycles);
        std::fflush(stderr);
    }
    if (DebugFlag(DF_fly_show_stats)) {
        // Both counts are read before arm_core.Shutdown below. With 50 translated of 200 the line
        // shows 25.0%; a total of 0 shows 0.0 instead of dividing by zero.
        const uint64_t total = arm_core.InstructionsRun();
        const uint64_t translated = arm_core.InstructionsTranslated();
        std::fflush(stdout);
        gen_fprintf(stderr, "Translated: %I64u of %I64u instructions (%.1f%%) ran as host code\n",
                    translated, total, total ? 100.0 * (double)translated / (double)total : 0.0);
        std::fflush(stderr);
    }
    arm_core.Shutdown();
    // Removes the per-process user data entries of processes that are gone.
    gen_clean_user_data_dirs();
    // Files closed above, after the program's exit, count too.
    if (sim_state.exit_code == 0 && gen_output_failures() != 0)
        sim_state.exit_code = 1;
    // _exit flushes no stdio buffers and runs no atexit handlers, so whatever is still buffered
    // has to be written here.
    std::fflush(stdout);
    std::fflush(stderr);
    gen_exit_hook(sim_state.exit_code);
    _exit(sim_state.exit_code);
}

void SimMain(int32_t argc, char **argv, char **envp)
{
    // 1. The program path stays the word handed over, even when
    //    "-from_ivex" is dropped.
    const char *program_path = argc > 0 && argv[0] ? argv[0] : "";
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], "-from_ivex") == 0) {
        --argc;
        ++argv;
    }

    // 2. Program path and name, network start-up, run-time switches, event
    //    log, view-path mode 2, dump directory.
    gen_init_path(program_path, 0, 2);

    // 3. The debugger link.
    void *service_factory = nullptr;
    if (debugger_link_setup.WantsServiceRouter(argc, argv)) {
        TCS_HostLink *link = debugger_link_setup.CreateServiceLink();
        host_link = link;
        service_factory = debugger_link_setup.MakeDbservServiceFactory(argv[0], link);
        debugger_link_setup.CreateGlobalServiceRouterProxy(&argc, argv);
        UseDebuggerLog();
        if (!link)
            NoLink(program_path);
        if (debugger_link_setup.SetupHostLink(link) != 0)
            gen_fatal(1, "%s: Could not connect to PANDO", program_path);
    } else if (argc > 2 && argv[1] && std::strcmp(argv[1], "localhost") == 0 && argv[2] &&
               argv[2][0] >= '0' && argv[2][0] <= '9') {
        UseDebuggerLog();
        debugger_link_setup.CreateGlobalServiceRouterProxy(&argc, argv);
        TCS_HostLink *link =
            debugger_link_setup.CreateConnecting("localhost", (int32_t)std::strtol(argv[2], nullptr, 10));
        if (!link)
            NoLink(program_path);
        host_link = link;
        if (debugger_link_setup.HostIsNumeric(link))
            gen_fatal(1, "Invalid hostname passed to %s from PANDO:", program_path);
        // Drops the two link words so that the options start at index 1 again. Afterwards argv[0]
        // no longer names the program; program_path does.
        argc -= 2;
        argv += 2;
    }

    // 4. An unknown family of the other naming scheme is an error; it ends
    //    with status 1 so that callers see the failure.
    if (!ApplyArchitectureFromProgramName(program_path)) {
        sim_state.exit_code = 1;
        SimExit();
    }

    // 5. - 8. The option passes read only the simulator's words: from the
    //    program's file name on, every word is the program's.
    SimInit();
    // SimInit clears this field, so it can be set only now although the link was made in step 3.
    sim_state.debugger_connected = host_link != nullptr;
    // The defaults go on before the option passes so that a word such as "-Z141" can still turn
    // one off.
    SetDefaultDebugFlags();
    const int32_t options_end = OptionWordsEnd(argc, argv);
    arm_core.ParseOptions(options_end, argv);
    PreScanOptions(options_end, argv);

    // 9.
    if (!DebugFlag(137)) {
        // CreateSimulatedEntities and CreateEntityList test the same flag 137 before they use the
        // print buffer, so the three places have to agree.
        host_link_callbacks.print_data = GetBufferedPrintData;
        PrintBufferInit(0x200000);
    }

    // 10.
    if (DebugFlag(157) || DebugFlag(158) || DebugFlag(159) || DebugFlag(163))
        SetDebugFlag(DF_instrumented_insts, true);

    // 11.
    if (DebugFlag(54) && sim_state.opts.cosim_requested) {
        if (CosimInit() != 1) {
            // Status 2 sets a failed co-simulation start apart from the other failures here, which
            // give 1.
            sim_state.exit_code = 2;
            SimExit();
        }
        // Set only after CosimInit has succeeded; cosim_requested alone does not mean that
        // co-simulation is running.
        sim_state.opts.cosim_active = true;
    }

    // 12. - 15.
    arm_core.InitializeTarget();
    if (AnyWordIs(options_end, argv, "-from_traceserv"))
        sim_state.opts.from_traceserv = true;
    // Built before ParseSimOptions, so flag 146 and copy_host_envp count here only as the earlier
    // steps left them.
    char **target_env = BuildTargetEnvironment(envp, sim_state.opts.copy_host_envp);
    ParseSimOptions(options_end, argv);

    // 16. - 19.
    instruction_print_flag = DebugFlag(0) || DebugFlag(7);
    if (sim_state.byte_order_fixed)
        working_byte_order = sim_state.byte_order;
    EnableTracepoints();
    host_link_callbacks.entity_list = CreateEntityList;

    // 20.
    if (!host_link || DebugFlag(17)) {
        // With a debugger link this is skipped unless flag 17 is on; the module_load callback that
        // SimInit installs can load a program later.
        int32_t i = FindProgramArgument(argc, argv, target_env);
        if (!sim_loader_ops.LoadProgramWithArgs(argc - i, argv + i, target_env,
                                                 sim_state.program_name)) {
            sim_state.exit_code = 1;
            SimExit();
        }
    }

    // 21.
    if (host_link) {
        // A link that ended by a lost connection, not by the debugger's
        // Quit, is a failure even when the program itself exited cleanly.
        if (debugger_link_setup.ServeDebugger(host_link, 1) != 0 && sim_state.exit_code == 0)
            sim_state.exit_code = 1;
        // Comes after the lost-link check, so the status passed in already includes that failure.
        sim_state.exit_code = DebuggedRunExitStatus(sim_state.exit_code);
    } else {
        arm_core.RunStandalone(-1);
        if (DebugFlag(8))
            gen_info("%I64d CPU, %I64d FPU, %I64d VPU instructions executed",
                     sim_state.insts_cpu, sim_state.insts_fpu, sim_state.insts_vpu);
    }

    // 22. - 23.
    if (service_factory)
        debugger_link_setup.DestroyServiceFactory(service_factory);
    SimExit();
}
