// Loading the target program.
#include "target/progload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "sim/armcore.h"
#include "sim/cosim.h"
#include "sim/dbprofile.h"
#include "sim/decodecache.h"
#include "sim/hostlink.h"
#include "sim/hwbreak.h"
#include "sim/loaderops.h"
#include "sim/sessionguard.h"
#include "sim/simexec.h"
#include "sim/simstate.h"
#include "sim/simsupport.h"
#include "target/loader.h"
#include "target/simmemory.h"
#include "target/simprocess.h"

std::string program_command_line;
char *loaded_module_name = nullptr;

const char *ProgramCommandLine(void)
{
    return program_command_line.c_str();
}

int32_t LoadProgramWithArgs(int32_t argc, char **argv, char **envp, const char *name)
{
    if (sim_state.arch_kind == 0)
        SysPanic("What cpu is this?");
    if (sim_state.opts.cosim_requested && !sim_state.opts.cosim_active) {
        if (CosimInit() != 1)
            return 0;
        sim_state.opts.cosim_active = true;
    }
    // Whether the program this load replaces stood stopped on an exception
    // is gone with its process.
    NoteProgramReplaced();
    if (sim_state.current_pid != 0)
        FreeProcess(sim_state.current_pid);
    AllocateProcess(SIM_PROCESS_ID);
    sim_state.current_pid = SIM_PROCESS_ID;
    gen_strassign(&sim_process.program_name, name);

    sim_state.syscall_entry_present = false;
    sim_state.syscall_entry = 0;
    sim_state.rom_syscall_entry_present = false;
    sim_state.rom_syscall_entry = 0;
    gen_free_and_clear(&sim_process.runmode_partner_info);
    ResetBreakpointList();

    if (!LoadProgram(name, 0))
        return 0;
    if (!sim_state.reset_start || sim_state.use_entry) {
        if (!SetupProgramStack(argc, argv, envp))
            return 0;
    }
    program_command_line = JoinProgramArgs(argv);

    if (DebugFlag(DF_dremixval_debug))
        SetDebugFlag(DF_dremixval, true);
    if (DebugFlag(DF_instrumented_insts) && loader_neighbours.DremixValLoadHook) {
        uint64_t pc = 0, sp = 0;
        if (sim_state.cpu.in64mode && sim_state.get_pc64 && sim_state.get_sp64) {
            sim_state.get_pc64(SIM_PROCESS_ID, &pc);
            sim_state.get_sp64(SIM_PROCESS_ID, &sp);
        } else {
            uint32_t pc32 = 0, sp32 = 0;
            arm_core.GetPc(SIM_PROCESS_ID, &pc32);
            arm_core.GetStackPointer(SIM_PROCESS_ID, &sp32);
            pc = pc32;
            sp = sp32;
        }
        loader_neighbours.DremixValLoadHook(
            name, DebugFlag(DF_dremixval) ? 1 : 0, DebugFlag(DF_dremixval_debug) ? 1 : 0,
            DebugFlag(DF_prologueval) ? 1 : 0, pc, sp, sim_state.syscall_entry,
            sim_state.text_address, sim_state.opts.sysval_file, nullptr);
    }
    return 1;
}

int32_t LoadUserProgram(const char *file, const char *args, uint64_t stack, int32_t *pid,
                        uint64_t text, uint64_t data, uint32_t flags)
{
    if (DebugFlag(89) && file && std::strcmp(file, "codereplay") == 0) {
        JitDisasmCacheReset();
        if (pid)
            *pid = SimGetPid();
        sim_state.alloc_on_access = true;
        // The replayed code works on the registers the previous program
        // left: the processor is settled, not restarted at an entry. Where
        // none has started since start-up it works on the reset ones.
        if (loader_processor_ops.SettleProcessorType)
            loader_processor_ops.SettleProcessorType();
        // The debugger writes the code it replays and runs it: a process
        // to run, as after a load, also where no program was loaded or the
        // last one has ended. It is the current one, so that the next load
        // replaces it with the memory the replay wrote, as it replaces a
        // loaded program's.
        sim_state.current_pid = SIM_PROCESS_ID;
        sim_process.status = 12;  // StatExecDone
        return 1;
    }
    // A debugger that has no base to give sends the invalid address, all
    // ones of 64 bits or, from a 32-bit debugger, of 32: that is no base,
    // not an offset (an odd address is no base of code or data anyway).
    auto base = [](uint64_t address) {
        return address == ~0ull || address == 0xFFFFFFFFull ? 0 : address;
    };
    sim_state.text_address = base(text);
    sim_state.data_address = base(data);

    const bool block_coverage = sim_state.opts.cov_region != nullptr;
    if ((flags & 1) || block_coverage) {
        int32_t bucket = std::abs(sim_state.profile_bucket_param);
        if (working_byte_order == 0)
            bucket = -bucket;
        sim_state.profile_bucket_param = bucket;
        DBPInit(file, bucket, (int32_t)sim_state.clock_hz, sim_state.profile_param);
        DBPSetEnabled((flags & 1) != 0);
        if (DebugFlag(113))
            Enable64BitProfile();
    }
    if (DebugFlag(16)) {
        char digits[32];
        gen_str64(digits, static_cast<int64_t>(stack), 'x');
        std::fprintf(stderr, "LoadUserProgram(file=%s, args=%s, stack=0x%s, pid_ptr=%p)\n",
                     file ? file : "(null)", args ? args : "(null)", digits,
                     static_cast<void *>(pid));
    }

    // An empty name reloads the current program with its stored arguments;
    // both are copied first, as the load replaces the process that owns
    // them.
    char *file_copy = gen_strdup(file && *file ? file : sim_process.program_name);
    char *args_copy = gen_strdup(file && *file ? (args ? args : "")
                                               : (sim_process.load_args ? sim_process.load_args
                                                                        : ""));
    RemoveAllHardwareBreaks();
    if (pid)
        *pid = SimGetPid();

    char **argv = nullptr;
    int32_t argc = ArgvizeArgs(file_copy, args_copy, &argv);
    char env_entry[16];
    std::strcpy(env_entry, DebugFlag(146) ? "QVX_SIM" : "QVX_SIM=1");
    char *envp[] = {env_entry, nullptr};
    // Under a debugger a file the loader gives up on fails this load, not
    // the session.
    auto load = [&] { return LoadProgramWithArgs(argc, argv, envp, file_copy); };
    int32_t result = sim_state.debugger_connected ? RunGuarded(load) : load();
    // A failed load leaves no program: what it laid out so far (or nothing,
    // with a PC of 0) must not be resumed or stepped.
    if (result)
        sim_process.status = 12;  // StatExecDone
    else
        sim_process.status = StatNoProcess;
    gen_strassign(&sim_process.load_args, args_copy);
    FreeArgvizedArgs(argv);

    if (sim_state.debugger_connected && !DebugFlag(33) && !sim_state.syscall_entry_present &&
        result)
        DbservMessage("Warning: embedded system call emulation not enabled.");
    SetProfileLittleEndian(working_byte_order == 0);
    if (loader_neighbours.ResetUtdlState)
        loader_neighbours.ResetUtdlState();
    if (loader_neighbours.FindTaskContextLayout)
        loader_neighbours.FindTaskContextLayout();
    if (loader_neighbours.DbservRunCallbacks)
        loader_neighbours.DbservRunCallbacks(static_cast<uint32_t>(SimGetPid()));
    gen_free_hook(file_copy);
    gen_free_hook(args_copy);
    return result;
}

int32_t LoadModuleFile(const char *file, char **name_out)
{
    if (!LoadProgram(file, 1))
        return 0;
    gen_strassign(&loaded_module_name, file);
    if (name_out)
        *name_out = loaded_module_name;
    return 1;
}
