// The ostrix executable: the wiring above every library and nothing else.
// A lower library reaches a higher one only through an operation table;
// start-up fills each table with the higher library's entries, then hands
// over to the simulator's own start-up, which never returns. Who fills what:
//   target          sim_target_ops, sim_exec_target_ops, sim_loader_ops,
//                   page_store_devices, arm_services' system call
//   arm             arm_core, disasm_core (ArmTargetSetup), loader_processor_ops,
//                   sim_command_ops and sim_debug_ops (the core), sim_device_ops
//   tcserv          debugger_link_setup, host_link_ops, dbserv_notify_ops
//                   (InstallDebuggerLink)
//   coverage        coverage_ops, loader_neighbours' MC/DC and coverage
//                   validation, arm_services' coverage and feeder entries
//   stackuse        dremixval_query, dremixval_host, arm_services' stack-usage
//                   entries, loader_neighbours' load hook, sim_trace_hooks'
//                   task switch
//   trace, utdl     sim_trace_ops, sim_trace_hooks, sim_dtv_ops,
//                   dtrace_target_ops, arm_services' trace entries
//   trace_capture   tcs_trace_ops, ts_debugger_ops, ts_link_ops, sim_trace_hooks'
//                   chunk files and hand-over
#include "arm/arm_config.h"
#include "arm/arm_cycles.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_hints.h"
#include "arm/arm_memory.h"
#include "arm/arm_options.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_setup.h"
#include "arm/arm_step.h"
#include "coverage/coverageval.h"
#include "coverage/feeders.h"
#include "coverage/feeders_sysdump.h"
#include "coverage/mcdc_dump.h"
#include "coverage/mcdc_reader.h"
#include "coverage/mcdc_report.h"
#include "disasm/arm_decoded.h"
#include "objfile/volcheck.h"
#include "sim/cosim.h"
#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/neighbours.h"
#include "sim/simcommands.h"
#include "sim/simdebug.h"
#include "sim/simerror.h"
#include "sim/simexec.h"
#include "sim/simmain.h"
#include "sim/simobject.h"
#include "sim/simblock.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"
#include "stackuse/dremixval.h"
#include "target/indmflash.h"
#include "target/loader.h"
#include "target/pagestore.h"
#include "target/progload.h"
#include "target/simmemory.h"
#include "target/simprocess.h"
#include "target/syscall.h"
#include "tcserv/tcs_install.h"
#include "tcserv/tcs_linktarget.h"
#include "trace/capture/debugger_queries.h"
#include "trace/capture/sim_capture.h"
#include "trace/dtrace.h"
#include "trace/sim_utdl.h"
#include "trace/simtrace.h"
#include "trace/trace_entry.h"

namespace {

void InstallTargetOperations(void)
{
    sim_target_ops.AllocateProcess = AllocateProcess;
    sim_target_ops.CreatePageHash = CreatePageHash;
    sim_target_ops.DeletePageHash = DeletePageHash;
    sim_target_ops.ResetPageLookaside = ResetPageLookaside;
    sim_target_ops.SimReadMemory = SimReadMemory;
    sim_target_ops.SimWriteMemory = SimWriteMemory;
    sim_target_ops.ReadMemoryUnit32 = ReadMemoryUnit32;
    sim_target_ops.WriteMemoryUnitSmp = WriteMemoryUnitSmp;
    sim_target_ops.SimGetPid = SimGetPid;
    sim_check_stack_read_hook = CheckStackRead;
    sim_exec_target_ops.GetOrAllocatePage = GetOrAllocatePage;
    sim_exec_target_ops.HoldsWrittenData = HoldsWrittenData;
    sim_exec_target_ops.SoftwareInterruptSyscall = SoftwareInterruptSyscall;
    page_store_devices.FlashIsFlashAddress = FlashIsFlashAddress;
    page_store_devices.FlashRead = FlashRead;
    page_store_devices.FlashWrite = FlashWrite;
}

// A fetch from memory that holds no program ends the run: the address, and
// the exception entry that led there, say where the program went astray;
// a hint line then says what to try when the raising instruction shows a
// likely cause.
void ReportFailedFetch(uint32_t address)
{
    const ArmExceptionEntry &e = ArmLastExceptionEntry;
    const bool raised = e.taken && e.vector == address &&
                        (e.kind == ARM_EXC_UNDEFINED || e.kind == ARM_EXC_SWI);
    const uint32_t word = raised ? ArmInstructionWordAt(e.from_pc, e.from_thumb) : 0;
    if (!e.taken || e.vector != address) {
        SimErrorNoPc(false, "sim:: no instruction at 0x%x: nothing was loaded or written there",
                     address);
    } else if (raised) {
        SimErrorNoPc(false,
                     "sim:: no instruction at 0x%x: nothing was loaded or written there; "
                     "reached through the %s exception raised by the %s 0x%x at 0x%x",
                     address, ArmExceptionName(e.kind), e.from_thumb ? "Thumb instruction" : "word",
                     word, e.from_pc);
    } else {
        SimErrorNoPc(false,
                     "sim:: no instruction at 0x%x: nothing was loaded or written there; "
                     "reached through the %s exception taken at 0x%x",
                     address, ArmExceptionName(e.kind), e.from_pc);
    }
    SetExceptionStatus(11);
    if (raised)
        ArmHintForStrayException(e, word);
    // A ROM option started the program at address 0, where it has nothing
    // (a microcontroller image whose flash lies elsewhere).
    if (!e.taken && address == 0 && sim_state.reset_start && !sim_state.use_entry &&
        !sim_state.opts.cosim_requested && !DebugFlag(67)) {
        bool thumb = false;
        const uint32_t entry = ProgramStartAddress(&thumb);
        SimHint("%s starts the program at address 0, where it loads nothing; -rom_use_entry starts it at its "
                "entry (0x%x)",
                sim_state.opts.second_rom_entry ? "-rom2"
                : sim_state.opts.romboot_mode   ? "-romboot"
                                                : "-rom",
                entry | (thumb ? 1u : 0u));
    }
}

// The core's instruction fetch through the decode cache, keyed by the
// instruction-set state the core is in. A cache that is off decodes every
// time.
void CachedFetch(uint32_t address, int32_t want_text, char *text)
{
    const bool thumb = ArmInThumbState();
    const int32_t size =
        JitDisasmFetch(address, thumb ? JIT_MODE_THUMB : JIT_MODE_ARM, text, want_text);
    if (size > 0) {
        DisasmInstructionSize = size;
        return;
    }
    // A failed fetch: exception status 11 ends the run, and the step runs
    // nothing. The record stands for no instruction.
    ReportFailedFetch(address);
    ArmFetchFailed = true;
    ResetDecodedInstruction(&ArmCurrentInstruction);
    ArmCurrentInstruction.address = address;
    ArmCurrentInstruction.cond = 14;
    ArmCurrentInstruction.thumb = thumb ? 1 : 0;
    ArmCurrentInstruction.length = thumb ? 2 : 4;
}

// The processor model, with the system-call layer behind its traps.
void InstallProcessor(void)
{
    ArmTargetSetup();
    ArmDtraceInit();
    arm_services.software_interrupt_syscall = SoftwareInterruptSyscall;
    arm_services.fetch = CachedFetch;
}

void PrintVolatileTag(uint32_t address)
{
    voltag_print(address);
}

// The processor settles after each main-program load from what the loader
// recorded of the executable.
void SelectProcessorAfterLoad(void)
{
    // The step prints the tags of executed addresses only for programs that
    // carry them.
    arm_services.voltag_print = voltags_present ? PrintVolatileTag : nullptr;
    ArmExecutable.cpu_type = arm_processor_settings.architecture;
    ArmExecutable.elf_flags = arm_processor_settings.flag_word;
    arm_services.entry = static_cast<uint32_t>(object_summary.entry);
    arm_services.heap_start = sim_loader.break_start;
    arm_services.command_line = ProgramCommandLine;
    SelectProcessorType();
    // Such a model runs a table of addresses at its vectors as code: decided
    // here once, the exception entry looks at the vectors only when the
    // image has one.
    uint8_t table[kVectorTableBytes];
    const uint32_t table_size =
        ArmFeatMicrocontroller ? CopyLoadedVectorAddressTable(table, sizeof table) : 0;
    ArmNoteVectorAddressTable(table_size ? table : nullptr, table_size);
    if (ArmFeatMicrocontroller)
        WarnOfVectorTableRunAsCode(ArmModelName(ArmProcessorModel));
}

// A code-replay load: the replayed code works on the registers the last
// program left, but where none has started since start-up the register file
// was never reset, and the load starts the processor as a program's load
// does (the mode, banking, a VFP's FPEXC and, on a Thumb-only processor,
// Thumb state).
void SettleProcessorForReplay(void)
{
    if (ArmProcessorStarted())
        SettleProcessorType();
    else
        SelectProcessorAfterLoad();
}

void InstallLoader(void)
{
    sim_loader_ops.LoadProgramWithArgs = LoadProgramWithArgs;
    sim_loader_ops.LoadUserProgram = LoadUserProgram;
    sim_loader_ops.LoadProgram = LoadProgram;
    sim_loader_ops.LoadModuleFile = LoadModuleFile;
    sim_loader_ops.MarkNoObjectFileOpen = MarkNoObjectFileOpen;
    sim_loader_ops.FindExecutableSectionAt = FindExecutableSectionAt;
    loader_processor_ops.SelectProcessorType = SelectProcessorAfterLoad;
    loader_processor_ops.SettleProcessorType = SettleProcessorForReplay;
    loader_processor_ops.CpuVariantLoadHook = CpuVariantLoadHook;
}

// The core as the simulator commands and the debugger operations reach it.
bool AssertInterruptLine(int32_t line)
{
    ArmInterruptPending[line] = 1;
    ArmRaiseInterrupt(line);
    return ArmInterruptPending[line] == 0;
}

int32_t *InterruptTimerRecord(void)
{
    if (!ArmInterruptTimer)
        ArmSetInterruptTimer(0, 0);
    return ArmInterruptTimer;
}

uint32_t InstructionsExecuted(void)
{
    return ArmInstructionCount;
}

void InstallCommandsAndDebugOps(void)
{
    sim_command_ops.CycleCounter = armcycle;
    sim_command_ops.TotalCycles32 = ArmTotalCycles;
    sim_command_ops.InstructionsExecuted = InstructionsExecuted;
    sim_command_ops.ResetProcessor = ArmResetTarget;
    sim_command_ops.AssertInterrupt = AssertInterruptLine;
    sim_command_ops.InterruptTimer = InterruptTimerRecord;
    sim_command_ops.AllocateRange = AllocateRange;
    sim_debug_ops.ReadDebugRegister = ArmReadDebugRegister;
    sim_debug_ops.CompleteInterruptedSysCall = CompleteInterruptedSysCall;
    sim_debug_ops.FreeProcess = FreeProcess;
    sim_debug_ops.CpuVariantStepHook = CpuVariantStepHook;
    sim_device_ops.WriteDebugRegister = ArmWriteDebugRegister;
    sim_device_ops.RaiseInterrupt = AssertInterruptLine;
}

// MC/DC: the loader records the counter sections, the exit call dumps them
// and the exit-time report reads the dumps back.
void *McdcReportOfDumps(const char *mcdcz_dump, const char *dcz_dump, const char *executable,
                        int32_t fold)
{
    auto *table = new McdcTable;
    McdcReport(*table, {mcdcz_dump}, {dcz_dump}, executable, fold != 0);
    return table;
}

void McdcPrintReportOf(void *table)
{
    if (table)
        McdcPrintReport(*static_cast<McdcTable *>(table));
}

void McdcFreeReport(void *table)
{
    delete static_cast<McdcTable *>(table);
}

void InstallMcdc(void)
{
    loader_neighbours.mcdc_save_sec_info = mcdc_save_sec_info;
    coverage_ops.McdcDumpSections = McdcDumpSections;
    coverage_ops.McdcReport = McdcReportOfDumps;
    coverage_ops.McdcPrintReport = McdcPrintReportOf;
    coverage_ops.McdcReportFree = McdcFreeReport;
}

// Coverage validation ("-coverageval", "-kovalit_cov_val"): the loader makes
// the validator with the "-text" and "-data" offsets (the PIC and PID bases
// it passes are not those), the core counts every instruction and branch,
// the exit call compares, and the "kovalit_cov_val" command reads .pro files.
void CoveragevalInitWithOptionOffsets(const char *path, uint64_t, uint64_t)
{
    coverageval_init(path, sim_state.text_address, sim_state.data_address);
}

void CoveragevalInstruction(uint32_t pc, int32_t length)
{
    coverageval_count_instruction(pc, length);
}

void CoveragevalBranch(uint32_t pc, uint32_t next_pc)
{
    coverageval_count_branch(pc, next_pc);
}

void CoveragevalFinishAtExit(void)
{
    coverageval_finish(nullptr, nullptr);
}

void DremixValStepHook(uint32_t pc, uint32_t sp, uint32_t value, int32_t length)
{
    DremixValStep(pc, sp, value, length);
}

void DremixValRanQuietHook(uint32_t address, int32_t length, uint32_t count)
{
    DremixValRanQuiet(address, length, count);
}

// What the validation lets the core run untold, in the core's 32-bit
// addresses: nothing where its range does not fit them.
void DremixValQuietSteps(bool on, uint64_t low, uint64_t high, uint64_t sp, bool thumb)
{
    if (!on || high > 0xFFFFFFFFu || sp > 0xFFFFFFFFu) {
        arm_stack_quiet = {};
        return;
    }
    arm_stack_quiet = {1, uint8_t(thumb ? 1 : 0), uint32_t(low), uint32_t(high), uint32_t(sp)};
}

void DremixValExceptionEntryHook(uint32_t kind, uint32_t interrupted_sp, uint32_t handler_sp, uint32_t resume,
                                 uint32_t vector)
{
    DremixValExceptionEntry(kind, interrupted_sp, handler_sp, resume, vector);
}

bool DremixValReadRegister(int32_t number, uint64_t *value)
{
    uint32_t word = 0;
    const bool ok = ArmReadDebugRegister(SIM_PROCESS_ID, (uint32_t)number, &word);
    *value = word;
    return ok;
}

// Target memory as the simulator itself reads it (the name that a traced
// task switch gives), as DremixValReadCode reads code: no read of the
// program's for a watchpoint, the stack-read check or a trace.
int32_t DremixValReadBlock(uint64_t address, uint32_t count, void *buffer)
{
    ++DebuggerAccessDepth;
    const int32_t read = ReadBlock(TcsIdFromPid(SIM_PROCESS_ID), 0, address, count, 1, buffer);
    --DebuggerAccessDepth;
    return read;
}

// The instruction at an address as the simulator itself reads it
// (ArmInstructionWordAt): a watchpoint, the stack-read check or a trace takes
// the validator's look for no read of the program's.
uint32_t DremixValReadCode(uint64_t address, bool thumb)
{
    return ArmInstructionWordAt((uint32_t)address, thumb);
}

bool DremixValThumbState(void)
{
    return ArmInThumbState();
}

// Stack-usage validation: created at program load, fed by the step, branch
// and exception hooks, asked by system call 31, told of traced task
// switches.
// The validation's records at the memory ceiling end the run as the
// simulated memory's own ceiling does.
void DremixValEndRun(const char *report)
{
    SimError(true, "%s", report);
}

void InstallStackUsageValidation(void)
{
    loader_neighbours.DremixValLoadHook = DremixValCreate;
    arm_services.stack_usage_step = DremixValStepHook;
    arm_services.stack_usage_note_call = DremixValNoteCall;
    arm_services.stack_usage_note_return = DremixValNoteReturn;
    arm_services.stack_usage_note_branch = DremixValNoteBranch;
    arm_services.stack_usage_exception_entry = DremixValExceptionEntryHook;
    arm_services.stack_usage_exception_return = DremixValExceptionReturn;
    arm_services.stack_usage_ran = DremixValRanQuietHook;
    arm_services.stack_usage_quiet_wanted = DremixValQuietWanted;
    sim_trace_hooks.stack_usage_switch = DremixValSwitchContext;
    dremixval_query = DremixValQueryState;
    dremixval_reported_errors = DremixValReportedErrors;
    dremixval_host.read_register = DremixValReadRegister;
    dremixval_host.read_block = DremixValReadBlock;
    dremixval_host.read_code = DremixValReadCode;
    dremixval_host.thumb_state = DremixValThumbState;
    dremixval_host.quiet_steps = DremixValQuietSteps;
    dremixval_host.charge_memory = ChargeHostMemory;
    dremixval_host.memory_ceiling = MemoryCeiling;
    dremixval_host.end_run = DremixValEndRun;
}

void InstallCoverageValidation(void)
{
    loader_neighbours.coverageval_init = CoveragevalInitWithOptionOffsets;
    arm_services.coverage_instruction = CoveragevalInstruction;
    arm_services.coverage_branch = CoveragevalBranch;
    sim_command_ops.CoveragevalCompareProList = coverageval_compare_pro_list;
    coverage_ops.CoveragevalFinish = CoveragevalFinishAtExit;
}

// The feeder sockets: each build of the REMOTE entity publishes their ports;
// both read through the debugger link's host link.
void StartKVFeederOnRemote(TCS_ENTITY *remote)
{
    StartKVFeeder(remote, TcsCurrentLinkTarget());
}

void AddSystemDumpItems(TCS_ENTITY *remote, TCS_HostLink *link)
{
    StartSystemDumpReader(remote, TcsLinkTarget(link), false);
}

void InstallFeeders(void)
{
    arm_services.feeder_listener = StartKVFeederOnRemote;
    coverage_ops.AddSystemDumpItems = AddSystemDumpItems;
}

// Simulated trace: the core's entry points, the memory layer's access
// records, the stop and exception events, the "trace" command and its log;
// the capture set-up fills the ring's session hooks.
void InstallSimulatedTrace(void)
{
    arm_services.trace_executed = TraceExecutedArm;
    sim_trace_ops.TraceMemoryRead = TraceMemoryRead;
    sim_trace_ops.TraceMemoryWrite = TraceMemoryWrite;
    sim_trace_ops.SimTraceEmitEvent = SimTraceEmitEvent;
    sim_trace_ops.CloseTraceLog = CloseTraceLog;
    sim_trace_ops.SimTraceShutdown = SimTraceShutdown;
    sim_command_ops.TraceCommand = TraceCommand;
    sim_trace.time_tag = &SimTraceTimeTag;
    SimTraceEnable();
    InstallUtdlClient();
    InstallTraceCapture();
    InstallDtraceValidation();
    InstallDebuggerSymbolQueries();
    // The collector's sessions compile their trigger texts in the trigger
    // language, with the simulator's hooks around each translation.
    ts_link_ops.SetTraceableUtdl = SetTraceableUtdl;
    ts_link_ops.utdl_hook = SimTraceUtdlPreTranslate;
    ts_link_ops.utdl_install_hook = SimTraceUtdlInstall;
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    InstallTargetOperations();
    InstallLoader();
    InstallProcessor();
    InstallCommandsAndDebugOps();
    InstallDebuggerLink();
    InstallMcdc();
    InstallCoverageValidation();
    InstallStackUsageValidation();
    InstallFeeders();
    InstallSimulatedTrace();
    SimMain(argc, argv, envp);
}
