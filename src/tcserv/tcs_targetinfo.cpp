// The host link's answers to the connection and target-information
// requests, the debugger-entity merge with its capability flags, and
// CheckStatus through the status poller.
#include <cstring>
#include <set>

#include "arm/arm_debughooks.h"
#include "base/genalloc.h"
#include "base/genout.h"
#include "sim/armcore.h"
#include "sim/hostlink.h"
#include "sim/simtasks.h"
#include "tcserv/tcs_entitychanges.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_simbridge.h"

namespace {

// The text goes into a %s format, so a type that TcsEntityTypeName gives no name for becomes
// "Invalid" instead of a null pointer.
const char *TypeName(int32_t type)
{
    const char *name = TcsEntityTypeName(type);
    return name ? name : "Invalid";
}

void FillCapabilities(ServerInfo &out)
{
    TcsSimCapabilities info;
    TcsSimFillCapabilities(&info);
    out.target_id = info.target_id;
    out.multi_proc = info.multi_proc;
    out.does_io = info.does_io;
    out.does_hwbp = info.does_hwbp;
    out.does_special_mem = info.does_special_mem;
    out.does_rom_debug = info.does_rom_debug;
    out.does_disassem = info.does_disassem;
    out.bigendian_target = info.bigendian_target;
    out.does_profile = info.does_profile;
    out.does_tracepoint = info.does_tracepoint;
    out.does_session_mode = info.does_session_mode;
    out.can_set_swbp_in_rom = info.can_set_swbp_in_rom;
    out.does_read_write_block_access_sizes = info.does_read_write_block_access_sizes;
    out.does_msize_dont_care = info.does_msize_dont_care;
}

// Both GetServerInfo methods build their reply here, so the two kinds of link describe the same
// target. The result is 1 on this path, with no failure case.
void FillServerInfo(ServerInfo &server_info, uint32_t &result)
{
    server_info.version = 1;
    server_info.bigendian_target = 0xff;
    // Runs after the bigendian_target store above, so the byte order the simulator reports is the
    // one that stays in the reply.
    FillCapabilities(server_info);
    std::memset(server_info.prompt, 0, sizeof server_info.prompt);
    // strncpy adds no terminator when the text fills its bound. The bound is one less than the
    // array and the array was zeroed first, so the last byte stays 0 even if the prompt text is
    // made longer.
    std::strncpy(server_info.prompt, "ostrix% ", sizeof server_info.prompt - 1);
    server_info.supports_trace = 1;
    server_info.trace_arch = 3;
    result = 1;
}

// Leaves *out null for null or empty input. Otherwise *out is a new block that the receiver owns
// and must free; 3 words, for example, give a block of 24 bytes.
void CopyWords(const uint64_t *words, uint16_t count, uint64_t **out)
{
    *out = nullptr;
    if (!words || count == 0)
        return;
    *out = static_cast<uint64_t *>(gen_calloc_hook(count, sizeof(uint64_t)));
    std::memcpy(*out, words, count * sizeof(uint64_t));
}

} // namespace

// ---- The simulator's status ---------------------------------------------------

uint32_t TcsAskSimulatorStatus(uint32_t pid, StatusValueData *data)
{
    // The return value says which part of data was written. For kinds that carry no detail data is
    // left alone, so the caller has to initialise it before the call.
    TcsSimStatus detail;
    const uint32_t which = TcsSimCheckStatus(pid, &detail);
    TcsStatusDataFromSim(which, detail, data);
    return which;
}

// The meaning of detail.first depends on the status kind: it is the exit status for an exception
// or an exit, but the break's id for a hard break, where detail.second is the cause. Any kind
// without a case leaves data as it came.
void TcsStatusDataFromSim(uint32_t which, const TcsSimStatus &detail, StatusValueData *data)
{
    switch (which) {
    case StatException:
    case StatExited:
        data->exit_status = detail.first;
        break;
    case StatHardBreak:
        data->hardbreak.id = detail.first;
        data->hardbreak.cause = detail.second;
        break;
    case StatSysCall: {
        // The value owns its copy: replies and caches free what they hold.
        uint16_t count = detail.count;
        // The count is cut before the copy, so the words copied and the count reported both stay
        // within SYSCALL_ARGS_MAX_WORDS.
        if (count > SYSCALL_ARGS_MAX_WORDS)
            count = SYSCALL_ARGS_MAX_WORDS;
        CopyWords(detail.args, count, &data->syscall.args);
        // The count follows the pointer. When detail.args is null, the count becomes 0 even if the
        // simulator gave a larger one, so no reader walks a null array.
        data->syscall.count = data->syscall.args ? count : 0;
        break;
    }
    default:
        break;
    }
}

void TCS_HostLink::CheckStatus(uint32_t pid, TCS_ID tcs_id, uint32_t &result, StatusValue &xtra,
                               U32Array &)
{
    pid = TcsIdToPid(pid, tcs_id);
    // xtra may still own the system call words of an earlier reply, so it is freed before it is
    // initialised; the other way round would lose the pointer. The fresh value also matters
    // because some status kinds write no data at all.
    StatusValueFree(&xtra);
    StatusValueInit(&xtra);
    // With a poller the answer comes from it. Without one the simulator is asked directly, and
    // since that path has no minor status, haveMinor is cleared.
    if (poller) {
        TcsPollerCheckStatus(poller, pid, &xtra);
    } else {
        xtra.which = TcsAskSimulatorStatus(pid, &xtra.data);
        xtra.haveMinor = 0;
    }
    // Taken from xtra after either path, so the result and the status value name the same kind.
    result = xtra.which;
}

// ---- Debugger entities --------------------------------------------------------

void TcsApplyDebuggerEntities(TcsEntityArray *entities, TcsEntityMap *map,
                              TcsDebuggerCaps *caps)
{
    // A null or empty list changes nothing, so debuggerInfoReceived stays as it was until a list
    // with at least one entity arrives.
    if (!entities || entities->count == 0)
        return;
    for (uint32_t i = 0; i < entities->count; ++i) {
        TCS_ENTITY *e = &entities->entities[i];
        // This check has to come before TcsEntityMapApply, which changes the very map that the
        // lookup asks.
        if (TcsEntityIsUpdate(e) && !TcsEntityMapLookup(map, e->tcs_id))
            gen_error("Update with no previous entity for %s 0x%llx\n", TypeName(e->tcs_id.type),
                      static_cast<unsigned long long>(e->tcs_id.num));
        bool modified = false;
        TcsEntityMapApply(map, e, &modified);
        // The entry is replaced by the merged entity from the map. An update may carry only part
        // of an entity, and the steps after this loop, as well as the caller's entity_list
        // callback, work on what the array now holds.
        TcsEntityAssign(e, TcsEntityMapLookup(map, e->tcs_id));
    }
    // Called after the loop so that the merged entities are remembered, not the updates as they
    // arrived.
    TcsRememberDebuggerEntities(entities);
    const TCS_ENTITY *first = &entities->entities[0];
    caps->debuggerInfoReceived = true;
    // Flags are read from the first entity alone. A list that starts with another type still
    // counts as debugger information received, but leaves the capability flags unchanged.
    if (first->tcs_id.type != TCS_ENTITY_TYPE_DEBUGGER)
        return;
    // Each row ties an attribute name to the flag it sets through a pointer to member, so a new
    // boolean capability needs one more row and no new code.
    const struct {
        const char *name;
        bool TcsDebuggerCaps::*flag;
    } items[] = {
        {"DBG_SupportsRunControlGroups", &TcsDebuggerCaps::supportsRunControlGroups},
        {"DBG_SupportsRMPInfo", &TcsDebuggerCaps::supportsRMPInfo},
        {"DBG_AsyncStatusSupport", &TcsDebuggerCaps::asyncStatusSupport},
        {"DBG_DebuggerExplicitDownload", &TcsDebuggerCaps::debuggerExplicitDownload},
        {"DBG_Supports64BitHostIOReturn", &TcsDebuggerCaps::supports64BitHostIOReturn},
    };
    for (const auto &item : items) {
        // Starts from the current flag, so a lookup that writes nothing leaves the capability as
        // it was.
        bool value = caps->*item.flag;
        TcsEntityFindBool(first, item.name, &value, caps->*item.flag, false);
        caps->*item.flag = value;
    }
}

// ---- Connection and target information ------------------------------------------

void TCS_HostLink::GetServerInfo(uint32_t, uint32_t, uint32_t &result, ServerInfo &server_info,
                                 TcsServerInfo &)
{
    FillServerInfo(server_info, result);
}

void TCS_sim::GetServerInfo(uint32_t protocolRev, uint32_t, uint32_t &result,
                            ServerInfo &server_info, TcsServerInfo &tcs_server_info)
{
    // The protocol revision the debugger sends becomes the core's feature level before the
    // capabilities are collected for the reply.
    arm_core.SetFeatureLevel(static_cast<int32_t>(protocolRev));
    FillServerInfo(server_info, result);
    // Has to follow FillServerInfo, which sets multi_proc. Only a target without multiple
    // processes gets the simulator's pid as board_pid; otherwise the field keeps the caller's
    // value.
    if (server_info.multi_proc == 0)
        tcs_server_info.board_pid = TcsSimPid();
}

void TCS_HostLink::GetTargetInformation(const TcsEntityArray &multi_entity_array,
                                        const TcsIdArray &tcs_id_array, uint32_t &result,
                                        uint8_t &supported, TcsEntityArray &entity_array)
{
    // A batch of change notices waiting to go out is answered here instead.
    TcsIdUniqueList requestedIds;
    // The ids pass through a unique list so that pending changes can be merged with the requested
    // ids. The merged list is then turned back into the array that the callback takes.
    TcsIdUniqueListFromArray(&requestedIds, tcs_id_array, true);
    TcsMergePendingEntityChanges(&requestedIds);
    TcsIdArray asked;
    TcsIdUniqueListToArray(&requestedIds, &asked);
    // Read before the callback is handed the array. The search for unanswered ids further down
    // covers exactly this many entries.
    const uint32_t requested = asked.count;
    if (host_link_callbacks.entity_list) {
        supported = 1;
        TcsEntityArray debugger;
        // The request's array is const, while TcsApplyDebuggerEntities rewrites its entries in
        // place, so the merge works on a copy that is destroyed after the callback.
        TcsEntityArrayCopy(&debugger, &multi_entity_array);
        // Must come before the callback, which is given the merged entities, and before the test
        // of supportsRunControlGroups, which this call may have just changed.
        TcsApplyDebuggerEntities(&debugger, debuggerEntities, &caps);
        result = static_cast<uint32_t>(
            host_link_callbacks.entity_list(&debugger, &asked, &entity_array));
        TcsEntityArrayDestroy(&debugger);
        if (poller && caps.supportsRunControlGroups) {
            for (uint32_t i = 0; i < entity_array.count; ++i) {
                const TCS_ENTITY *e = &entity_array.entities[i];
                if (e->tcs_id.type != TCS_ENTITY_TYPE_THREAD)
                    continue;
                // The poller knows threads by a 32-bit pid, so the low half of the entity's number
                // serves as its key.
                const uint32_t pid = static_cast<uint32_t>(e->tcs_id.num);
                const TCS_ID t = TcsPollerGroupOf(poller, pid);
                TCS_ID g = TCS_ID_INVALID;
                TcsEntityFindTcsId(e, "THR_RunGroup", &g, t, TCS_ID_INVALID);
                // The poller is told only when the thread's run group differs from the one it
                // already has. A thread that stays in its group causes no call.
                if (TcsIdNotEquals(g, t))
                    TcsPollerSetGroup(poller, pid, g);
            }
        }
    } else {
        // Without a callback the request still gets result 1, but is marked unsupported. The reply
        // gains no entities here, so the steps below can add death entries for the ids that were
        // asked for.
        supported = 0;
        result = 1;
    }
    // The first link to answer such a request becomes the target connection; a later link does not
    // replace one that is already set.
    if (!TcsTargetConnection())
        TcsSetTargetConnection(this);
    // Every requested id that no entity answers is reported dead, once. The
    // answered ids are looked up in a set, not in the growing reply, so that
    // a request for many ids costs no more than sorting them.
    std::set<TCS_ID, TcsIdOrder> ids(asked.data, asked.data + requested);
    // The set above holds its own copies of the ids, so the array can go now.
    TcsIdArrayFree(&asked);
    std::set<TCS_ID, TcsIdOrder> answered;
    bool answered_invalid = false;
    for (uint32_t i = 0; i < entity_array.count; ++i) {
        const TCS_ID &id = entity_array.entities[i].tcs_id;
        // All ids of the invalid type count as one (TcsIdEquals).
        if (id.type == TCS_ENTITY_TYPE_INVALID)
            answered_invalid = true;
        else
            answered.insert(id);
    }
    // If ids 5, 7 and 9 of one type were asked for and the reply holds only 7, deaths for 5 and 9
    // are appended. An id requested twice is in the set once and gets one death.
    for (const TCS_ID &id : ids) {
        if (id.type == TCS_ENTITY_TYPE_INVALID ? answered_invalid : answered.count(id) != 0)
            continue;
        TCS_ENTITY death;
        TcsEntityInit(&death, id, TCS_ID_INVALID, false, true);
        TcsEntityArrayAppend(&entity_array, &death);
        TcsEntityDestroy(&death);
    }
    // Unchanged entities stay in the reply as empty updates, so every id
    // asked for is still answered.
    if (perEntityNotices)
        TcsEntityMapReduce(&reportedEntities, &entity_array, false);
}

void TCS_HostLink::Quit(bool, uint32_t &result)
{
    result = static_cast<uint32_t>(TcsSimQuit());
    // Cleared whatever TcsSimQuit returned, so the link counts as stopped even when the result
    // reports a failure.
    linkStarted = false;
}

void TCS_HostLink::GetConnectionErrors(const TcsEntityArray &, uint32_t &result,
                                       char *&error_strings)
{
    // Success with a null string is how this link says that it has no errors to report.
    error_strings = nullptr;
    result = 1;
}

void TCS_HostLink::GetTaskList(uint32_t pid, TCS_ID tcs_id, uint32_t &result, uint32_t &count,
                               TaskList &tasklist)
{
    pid = TcsIdToPid(pid, tcs_id);
    TaskListEntry *entries = nullptr;
    uint32_t n = 0;
    result = static_cast<uint32_t>(SimGetTaskList(pid, &n, &entries));
    count = n;
    if (n > 0 && entries) {
        // The reply gets its own new[] array with the entries copied in. When there are no
        // entries, tasklist is not touched.
        tasklist.data = new TaskListEntry[n];
        for (uint32_t i = 0; i < n; ++i)
            tasklist.data[i] = entries[i];
        tasklist.count = n;
    }
}

void TCS_HostLink::AddressInfo(uint32_t pid, TCS_ID tcs_id, uint32_t type, uint32_t &result,
                               AddressInfoValue &val)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = static_cast<uint32_t>(ArmAddressInfoHook(pid, type, &val));
}

void TCS_HostLink::RefreshTarget(uint32_t pid, TCS_ID tcs_id, uint32_t type, uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = static_cast<uint32_t>(ArmRefreshTargetHook(pid, type));
}

void TCS_HostLink::GetRemoteModules(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                                    uint32_t &count, ModuleList &list)
{
    pid = TcsIdToPid(pid, tcs_id);
    result = static_cast<uint32_t>(ArmRemoteModulesHook(pid, &list));
    // Taken from the list itself after the hook has run, so the separate count in the reply
    // matches it.
    count = list.count;
}

void TCS_HostLink::GetRemoteCommands(uint32_t &result, uint32_t &count, uint32_t &len,
                                     ByteArray &cmds)
{
    // The hook may write up to 1000 bytes; the reply carries len of them.
    uint8_t *buffer = static_cast<uint8_t *>(gen_calloc_hook(1000, 1));
    result = static_cast<uint32_t>(ArmRemoteCommandsHook(&count, &len, buffer));
    // Whatever cmds held is freed before it takes over the buffer, which from here on belongs to
    // the reply.
    ByteArrayFree(&cmds);
    cmds.data = buffer;
    // The count may not pass the 1000 bytes allocated above: a reported length of 1200 gives a
    // count of 1000.
    cmds.count = len > 1000 ? 1000 : len;
}

void TCS_HostLink::GetRemoteSymbol(const char *name, uint32_t &result, gadr &val)
{
    // The incoming address seeds the value, so a hook that writes nothing leaves val unchanged.
    // The halves are joined for the call and split again after it: hi 1 and lo 0x20 travel as
    // 0x100000020.
    uint64_t v = (static_cast<uint64_t>(val.hi) << 32) | val.lo;
    result = static_cast<uint32_t>(ArmTargetSymbolHook(name, &v));
    val.lo = static_cast<uint32_t>(v);
    val.hi = static_cast<uint32_t>(v >> 32);
}

void TCS_HostLink::GetTargetSymbol(const char *name, uint32_t &result, uint32_t &addr)
{
    uint64_t v = addr;
    result = static_cast<uint32_t>(ArmTargetSymbolHook(name, &v));
    // This reply has room for 32 bits only, so the upper half of a wider symbol value is dropped.
    // GetRemoteSymbol returns both halves.
    addr = static_cast<uint32_t>(v);
}

// No simulator service answers these: they keep their initial replies.
void TCS_HostLink::GetCpuList(uint32_t &result, CpuList &)
{
    result = 0;
}

void TCS_HostLink::GetProcessList(uint32_t &result, ProcessList &list)
{
    // Freed and initialised again so that entries left from an earlier reply are neither leaked
    // nor sent.
    ProcessListFree(&list);
    ProcessListInit(&list);
    result = 0;
}

void TCS_HostLink::GetProcessInfo(uint32_t, TCS_ID, uint32_t &result, ProcessInfo &)
{
    result = 0;
}

void TCS_HostLink::GetExcInfo(uint32_t, TCS_ID, uint32_t &result, ExceptionInfoList &info)
{
    // As in GetProcessList, the list goes out empty whatever it held before.
    ExceptionInfoListFree(&info);
    ExceptionInfoListInit(&info);
    result = 0;
}
