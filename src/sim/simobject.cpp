// The simulator object, the state's start values and the debugger's view of
// the simulated target.
#include "sim/simobject.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/gendir.h"
#include "base/genstr.h"
#include "sim/armcore.h"
#include "sim/dbprofile.h"
#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/neighbours.h"
#include "sim/printbuffer.h"
#include "sim/simexec.h"
#include "sim/simoptions.h"
#include "sim/simsupport.h"
#include "sim/tracehooks.h"
#include "sim/tracepoints.h"

// Sets up the simulator's shared state and presents the simulated target to the debugger. SimInit
// makes the one simulator object, resets sim_state and sim_process, and installs hooks taken from
// sim_target_ops, so that table has to be filled first. For an entity request, CreateEntityList
// builds the chain of server, CPU, application, address space and thread and answers with those
// asked for. Other callbacks load modules, exchange the mode word and switch profiling. SimQuit
// finishes profile and trace output and removes the temporary directory.
bool async_runmode_syscalls = false;
char *sim_temp_dir = nullptr;

namespace {

// These defaults do nothing and answer 0 or null, so calls through sim_target_ops need no null
// check while the table is unfilled.
int32_t NoAllocateProcess(int32_t) { return 0; }
HT_PT NoCreatePageHash(void) { return nullptr; }
void NoDeletePageHash(HT_PT *) {}
void NoResetPageLookaside(void) {}
int32_t NoMemUnit(uint32_t, uint32_t, MemAccessUnit *) { return 0; }
int32_t NoSimGetPid(void) { return 0; }

} // namespace

// Filled by position: a member added in the middle of SimTargetOps shifts the entries after it.
SimTargetOps sim_target_ops = {
    NoAllocateProcess, NoCreatePageHash, NoDeletePageHash, NoResetPageLookaside,
    NoMemUnit,         NoMemUnit,        NoMemUnit,        NoMemUnit,
    NoSimGetPid,
};

// ---------------------------------------------------------------------------
// The simulator object.

int32_t IndSimulator::parse_options(int32_t, char **)
{
    // Reaching this is an error; 0 is the answer only if the failed assertion returns.
    ASSERT(0, "parse_options() not implemented", __FILE__, __LINE__, 0);
    return 0;
}

int32_t IndSimulator::execinst(void *)
{
    ASSERT(0, "execinst() not implemented", __FILE__, __LINE__, 0);
    return 0;
}

int32_t IndSimulator::FillServerInfo(ServerInfo *info)
{
    FillTargetCapabilities(info);
    IndSimulator *sim = this;
    if (sim->prompt_prefix) {
        // The 2 counts the "% " that follows the prefix, and the strict comparison leaves a byte
        // for the terminating null. A prefix of "arm" becomes "arm% ".
        ASSERT(std::strlen(sim->prompt_prefix) + 2 < sizeof(info->prompt),
               "strlen(sim->prompt_prefix) + 2 < sizeof(info->prompt)", __FILE__, __LINE__, 0);
        gen_snprintf(info->prompt, sizeof info->prompt, "%s%% ", sim->prompt_prefix);
    }
    if (sim->supports_trace) {
        info->supports_trace = 1;
        // The same trace architecture number goes out as CPU_TraceArch in FillCpuEntityInfo;
        // change both together.
        info->trace_arch = 3;
    }
    return 1;
}

bool IndSimulator::FillRemoteEntityInfo(TCS_ENTITY *entity)
{
    ASSERT(entity->getType() == TCS_ENTITY_TYPE_REMOTE,
           "entity->getType() == TCS_ENTITY_TYPE_REMOTE", __FILE__, __LINE__, 0);
    IndSimulator *sim = this;
    if (sim->prompt_prefix) {
        // Holds a prefix of up to 12 characters: 12, plus 2 for "% ", plus 1 for the null makes
        // 15.
        char prompt[15];
        ASSERT(std::strlen(sim->prompt_prefix) + 2 < sizeof(prompt),
               "strlen(sim->prompt_prefix) + 2 < sizeof(prompt)", __FILE__, __LINE__, 0);
        gen_snprintf(prompt, sizeof prompt, "%s%% ", sim->prompt_prefix);
        TcsEntitySetString(entity, "RMT_TargetWindowPrompt", prompt);
    }
    return true;
}

bool IndSimulator::FillCpuEntityInfo(TCS_ENTITY *entity)
{
    ASSERT(entity->getType() == TCS_ENTITY_TYPE_CPU, "entity->getType() == TCS_ENTITY_TYPE_CPU",
           __FILE__, __LINE__, 0);
    if (supports_trace) {
        TcsEntitySetBool(entity, "CPU_SupportsTrace", true);
        TcsEntitySetU32(entity, "CPU_TraceArch", 3);
    }
    return true;
}

void SimAddCycles(uint64_t cycles)
{
    // Cycles reported before SimInit has made the object are dropped.
    if (sim_state.simulator)
        sim_state.simulator->cycles += cycles;
}

// ---------------------------------------------------------------------------
// Start values.

namespace {

// The mode word that the debugger reads and sets.
uint32_t sim_mode_word = 0;

} // namespace

void SimInit(void)
{
    // A repeated call keeps the existing object and with it the cycles counted so far.
    if (!sim_state.simulator)
        sim_state.simulator = new IndSimulator();

    JitDisasmCacheOff();
    ClearBreakpointList();

    // Byte order, 64-bit mode and allocate-on-access keep their values.
    sim_state.target_name = nullptr;
    sim_state.clock_hz = 0;
    sim_state.arch_kind = 0;
    sim_state.byte_order_fixed = false;
    sim_state.reset_start = false;
    sim_state.debugger_connected = false;
    sim_state.current_pid = 0;
    sim_state.profile_param = 0;
    sim_state.cpu.ArgType = 0;
    sim_state.cpu.stack_align = -1;
    sim_state.text_address = 0;
    sim_state.data_address = 0;
    sim_state.section_load_hook = nullptr;
    sim_state.stop_hook = nullptr;
    // These hooks are copies of the table entries as they stand now; a later change to
    // sim_target_ops does not reach them.
    sim_state.read_unit_hook = sim_target_ops.ReadMemoryUnit32;
    sim_state.write_unit_hook = sim_target_ops.WriteMemoryUnitSmp;

    sim_loader_ops.MarkNoObjectFileOpen();

    sim_target_ops.AllocateProcess(SIM_PROCESS_ID);
    gen_free_and_clear(&sim_process.program_name);
    // The process may have existed already, with pages of its own.
    sim_target_ops.DeletePageHash(&sim_process.page_hash);
    sim_process.page_hash = sim_target_ops.CreatePageHash();
    sim_process.page_count32 = 0;
    sim_process.alt_read = nullptr;
    sim_process.alt_write = nullptr;
    // Comes after the page hash has been replaced, so that nothing remembered from the old one is
    // used with the new.
    sim_target_ops.ResetPageLookaside();

    sim_state.target.decode32 = SimDecodeStub;
    sim_state.target.read_unit32 = sim_target_ops.SimReadMemory;
    sim_state.target.write_unit32 = sim_target_ops.SimWriteMemory;
    sim_state.target.read_register64 = nullptr;
    sim_state.target.get_pc = arm_core.GetPc;
    sim_state.target.get_pc64 = nullptr;
    sim_state.target.syscall_entry32 = SyscallEntryAtPc32;
    sim_state.target.syscall_entry64 = SyscallEntryAtPc64;
    // Profiling starts switched off; the debugger turns it on through SetProfileEnabledHook,
    // installed below.
    DBPSetEnabled(false);

    host_link_callbacks.module_load = ReloadModuleHook;
    host_link_callbacks.mode_request = SimModeRequestHook;
    host_link_callbacks.profiling = SetProfileEnabledHook;

    arm_core.SetFeatureLevel(0);
}

// ---------------------------------------------------------------------------
// Entities.

namespace {

// The five ids are made together on the first listing and then kept, so repeated requests show the
// debugger the same entities until ResetEntityIds.
TCS_ID server_id = TCS_ID_INVALID;
TCS_ID cpu_id = TCS_ID_INVALID;
TCS_ID app_id = TCS_ID_INVALID;
TCS_ID adrspace_id = TCS_ID_INVALID;
TCS_ID thread_id = TCS_ID_INVALID;

// Answers false without a link or when the operation is not set, so callers need no checks of
// their own.
bool AsyncStatusSupport(void)
{
    return host_link && host_link_ops.async_status_support &&
           host_link_ops.async_status_support();
}

// A new entity at the end of the list, to be filled in place.
TCS_ENTITY *AppendEntity(UTList *list, const TCS_ID &id, const TCS_ID &parent)
{
    // The node is handed to the list, which CreateEntityList clears when it is done. Each node is
    // allocated on its own, so the returned pointer stays good while further entities are
    // appended.
    TcsEntityListNode *node = new TcsEntityListNode;
    TcsEntityInit(&node->payload, id, parent, false, false);
    list->append(node);
    return &node->payload;
}

} // namespace

void ResetEntityIds(void)
{
    server_id = cpu_id = app_id = adrspace_id = thread_id = TCS_ID_INVALID;
}

void CreateSimulatedEntities(UTList *list)
{
    // Testing server_id is enough because all five ids are set and reset together.
    if (TcsIdEquals(server_id, TCS_ID_INVALID)) {
        server_id = TcsIdNextForType(TCS_ENTITY_TYPE_REMOTE);
        cpu_id = TcsIdNextForType(TCS_ENTITY_TYPE_CPU);
        app_id = TcsIdNextForType(TCS_ENTITY_TYPE_APPLICATION);
        adrspace_id = TcsIdNextForType(TCS_ENTITY_TYPE_ADDRESS_SPACE);
        // Derived from the simulated process id, unlike the other four, which are the next free id
        // of their type.
        thread_id = TcsIdFromPid((uint32_t)sim_target_ops.SimGetPid());
    }
    ASSERT(TcsIdNotEquals(server_id, TCS_ID_INVALID) && TcsIdNotEquals(cpu_id, TCS_ID_INVALID) &&
               TcsIdNotEquals(app_id, TCS_ID_INVALID) &&
               TcsIdNotEquals(adrspace_id, TCS_ID_INVALID) &&
               TcsIdNotEquals(thread_id, TCS_ID_INVALID),
           "(server_id != TCS_ID_INVALID) && (cpu_id != TCS_ID_INVALID) && (app_id != "
           "TCS_ID_INVALID) && (adrspace_id != TCS_ID_INVALID) && (thread_id != TCS_ID_INVALID)",
           __FILE__, __LINE__, 0);

    // Each entity names the previous one as its parent, so the list runs from the server down to
    // the thread.
    TCS_ENTITY *server = AppendEntity(list, server_id, TCS_ID_INVALID);
    TcsEntitySetString(server, "RMT_VisibleName", "Simulated target");
    TcsEntitySetU32(server, "RMT_ServerVersion", 1);
    TcsEntitySetBool(server, "RMT_MultiProc", false);
    TcsEntitySetBool(server, "RMT_SupportsIO", true);
    TcsEntitySetBool(server, "RMT_SupportsHWBP", !DebugFlag(77));
    TcsEntitySetBool(server, "RMT_SupportsProfiling", true);
    TcsEntitySetBool(server, "RMT_SupportsProfileEnableAfterLoad", true);
    TcsEntitySetBool(server, "RMT_SupportsSwbpInRom", sim_state.opts.swbp_in_rom);
    TcsEntitySetBool(server, "RMT_SupportsMSizeDontCare", true);
    TcsEntitySetBool(server, "RMT_IsSimulator", true);
    if (DebugFlag(141)) {
        TcsEntitySetBool(server, "RMT_SupportsRunModeSysCall", true);
        // A side effect of listing: the flag goes on when entities are built over a link with
        // async status support, and a later listing does not turn it off.
        if (AsyncStatusSupport())
            async_runmode_syscalls = true;
    }
    coverage_ops.AddSystemDumpItems(server, host_link);
    arm_core.SetRemoteEntityItems(server);

    TCS_ENTITY *cpu = AppendEntity(list, cpu_id, server_id);
    TcsEntitySetBool(cpu, "CPU_Visible", true);
    TcsEntitySetString(cpu, "CPU_VisibleName", "Simulated CPU");
    // The id is split into bit fields. For 0x31275 the major type is 0x12 (bits 8 to 15), the
    // minor type 0x35 (bits 16 to 19 above bits 0 to 3) and the coprocessor type 7 (bits 4 to 7).
    uint32_t t = arm_core.GetTargetId();
    TcsEntitySetU32(cpu, "CPU_CpuTypeBitfield", t);
    TcsEntitySetU32(cpu, "CPU_MajorType", (t >> 8) & 0xff);
    TcsEntitySetU32(cpu, "CPU_MinorType", (((t >> 16) & 0xf) << 4) | (t & 0xf));
    TcsEntitySetU32(cpu, "CPU_CoprocType", (t >> 4) & 0xf);
    // With the order still at -1 the item is left out, so the debugger is not told a byte order
    // that nobody has settled.
    if (working_byte_order != -1)
        TcsEntitySetBool(cpu, "CPU_BigEndian", working_byte_order != 0);
    if (DebugFlag(DF_sim_gives_grd) && host_link_ops.set_register_definition_items)
        host_link_ops.set_register_definition_items(cpu, t);
    arm_core.SetCpuEntityItems(cpu);

    TCS_ENTITY *app = AppendEntity(list, app_id, cpu_id);
    TcsEntitySetBool(app, "TCSAPP_Visible", false);

    TCS_ENTITY *adrspace = AppendEntity(list, adrspace_id, app_id);
    TcsEntitySetBool(adrspace, "ADR_Visible", false);
    TcsEntitySetString(adrspace, "ADR_VisibleName", "Simulated Address Space");
    if (DebugFlag(141) && AsyncStatusSupport() && sim_process.runmode_partner_info)
        TcsEntitySetString(adrspace, "ADR_RunModePartnerInfo", sim_process.runmode_partner_info);

    TCS_ENTITY *thread = AppendEntity(list, thread_id, adrspace_id);
    TcsEntitySetBool(thread, "THR_Visible", false);
    TcsEntitySetString(thread, "THR_VisibleName", "Simulated Thread of Execution");
    if (!DebugFlag(137))
        PrintBufferSetTcsId(thread_id);
}

int32_t CreateEntityList(TcsEntityArray *multi_entity_array, TcsIdArray *tcs_id_array,
                         TcsEntityArray *entity_array)
{
    ASSERT(multi_entity_array != nullptr, "multi_entity_array != NULL", __FILE__, __LINE__, 0);
    ASSERT(tcs_id_array != nullptr, "tcs_id_array != NULL", __FILE__, __LINE__, 0);
    ASSERT(entity_array != nullptr, "entity_array != NULL", __FILE__, __LINE__, 0);
    // The whole set is built for each request and then filtered. Matches come out in list order,
    // not in the order asked for, and ids that belong to no entity here are passed over silently.
    UTList entity_list;
    CreateSimulatedEntities(&entity_list);
    if (!DebugFlag(137))
        PrintBufferCheckDebugger(multi_entity_array);
    ASSERT(entity_list.count >= 4, "entity_list.size() >= 4", __FILE__, __LINE__, 0);
    for (UTListNode *n = entity_list.head; n; n = n->next) {
        const TCS_ENTITY *entity = &static_cast<TcsEntityListNode *>(n)->payload;
        if (TcsIdArrayContains(tcs_id_array, entity->tcs_id))
            TcsEntityArrayAppend(entity_array, entity);
    }
    TcsEntityListClear(&entity_list);
    return 1;
}

// ---------------------------------------------------------------------------
// Server information and host-link callbacks.

int32_t FillTargetCapabilities(ServerInfo *info)
{
    info->target_id = arm_core.GetTargetId();
    info->multi_proc = 0;
    info->does_io = 1;
    // Flag 77 also governs RMT_SupportsHWBP in the server entity; the two answers have to agree.
    info->does_hwbp = DebugFlag(77) ? 0 : 1;
    info->does_special_mem = 0;
    info->does_rom_debug = 0;
    info->does_disassem = 0;
    // An order of -1 goes out as 0xff here, whereas the CPU entity omits the item.
    info->bigendian_target = (uint8_t)(working_byte_order & 0xff);
    info->does_profile = 1;
    // With tracepoints off both fields keep what the caller had in them, so info should arrive
    // cleared.
    if (TracepointsEnabled()) {
        info->does_tracepoint = 1;
        info->does_session_mode = 1;
    }
    info->can_set_swbp_in_rom = sim_state.opts.swbp_in_rom ? 1 : 0;
    info->does_read_write_block_access_sizes = 1;
    info->does_msize_dont_care = 1;
    return 1;
}

int32_t SetRunModePartnerInfo(const TCS_ID & /*thread_id*/, const char *text)
{
    if (!DebugFlag(141) || !host_link)
        return 0;
    // The text travels in ADR_RunModePartnerInfo of the next entity list, so the link is also told
    // of the change when it offers that operation.
    gen_strassign(&sim_process.runmode_partner_info, text);
    if (host_link_ops.adrspace_info_changed)
        host_link_ops.adrspace_info_changed();
    return 1;
}

int32_t ReloadModuleHook(char **file_name)
{
    if (!file_name)
        return 0;
    return sim_loader_ops.LoadProgram(*file_name, 1, 1) ? 1 : 0;
}

int32_t SimModeRequestHook(void * /*context*/, const SimModeRequest *request, uint32_t *mode)
{
    // The word is handed out before the request is applied, so a set also returns the previous
    // value: with 2 stored and a request to set 5, *mode becomes 2 and the stored word 5.
    if (mode)
        *mode = sim_mode_word;
    if (!request)
        return 1;
    switch (request->operation) {
    case 0:
        return 1;
    case 1:
        sim_mode_word = request->value;
        return 1;
    // Operation 2 is the only one refused; unknown operations are accepted without effect.
    case 2:
        return 0;
    default:
        return 1;
    }
}

int32_t SetProfileEnabledHook(void * /*thread_id*/, const char *file_name, bool enable,
                              uint32_t /*ignored*/)
{
    if (!enable) {
        // Disabling does not tear the profile down. While DBPActive still answers true, a later
        // enable skips the set-up below and ignores its file name.
        DBPSetEnabled(false);
        return 1;
    }
    if (!DBPActive()) {
        // The sign passed to DBPInit carries the byte order, so the parameter's own sign is
        // dropped first. A parameter of -8 gives -8 when working_byte_order is 0 and 8 otherwise,
        // including when the order is still -1.
        int32_t bucket = std::abs(sim_state.profile_bucket_param);
        if (working_byte_order == 0)
            bucket = -bucket;
        DBPInit(file_name, bucket, (int32_t)sim_state.clock_hz, sim_state.profile_param);
        // Placed after DBPInit and before the ranges are added, so that they are entered with the
        // 64-bit choice already made.
        if (DebugFlag(113))
            Enable64BitProfile();
        DBPAddLoadedRanges();
    }
    DBPSetEnabled(true);
    return 1;
}

int32_t SimQuit(void)
{
    // Profile and trace output is finished before the temporary directory is removed and the
    // processor model quits.
    FinishProfileFiles();
    sim_trace_ops.SimTraceShutdown();
    if (sim_temp_dir) {
        gen_rmtree(sim_temp_dir);
        // Clearing the pointer keeps a second call from removing the directory again.
        gen_free_and_clear(&sim_temp_dir);
    }
    return arm_core.Quit();
}
