// Entity-change notices (see tcs_entitychanges.h).
#include "tcserv/tcs_entitychanges.h"

#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_regdefs.h"

// Gathers the ids of changed entities into one heap-allocated timer listener, the pending batch,
// which registers itself in a file-level pointer when built and clears that pointer when
// destroyed. When its timer fires or a flush is called, the batch is sent over the target
// connection and deletes itself. Ids sent as an InfoChanged move to the announced list and stay
// there until a request or a push takes them or they are cleared. An information request can
// absorb the pending batch first, so its ids are answered once. The builders at the end turn a
// ServerInfo record into named entity items and share none of this state.
bool (*TcsPushFilterHook)(TCS_HostLink *link) = nullptr;

namespace {

EntityChanges_TimerListener *entitychanges_timerlistener = nullptr;
TCS_HostLink *target_connection = nullptr;
bool TcsPushEntityChanges = false;
bool TcsCheckUniquifiers = false;
TcsEntityArray *TcsDebuggerEntities = nullptr;

TcsIdList &AnnouncedIds(void)
{
    // Built on first use, so a call made during static initialisation elsewhere still finds a
    // constructed list.
    static TcsIdList ids;
    return ids;
}

int32_t PeriodOf(int32_t urgency)
{
    switch (urgency) {
    case 0:
        return 0;
    case 1:
        return 25;
    default:
        return 1000;
    }
}

IdleNotifier *Notifier(void)
{
    return IdleNotifier::instance();
}

// Removing the timer first restarts the period from now. Without a notifier nothing is scheduled,
// and the batch stays pending until something flushes, merges or re-arms it.
void Arm(EntityChanges_TimerListener *listener, int32_t period)
{
    IdleNotifier *n = Notifier();
    if (!n)
        return;
    n->removeTimer(listener);
    n->addTimer(listener, period);
}

} // namespace

// ---- Requested-id lists ----------------------------------------------------

void TcsIdUniqueListFromArray(TcsIdUniqueList *out, const TcsIdArray &array, bool warn)
{
    // A null data pointer counts as an empty array whatever count says.
    const uint32_t n = array.data ? array.count : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const TCS_ID &id = array.data[i];
        if (warn && TcsIdEquals(id, TCS_ID_INVALID))
            gen_warning("Debug server has been asked to provide information for an invalid "
                        "TCS_ID.\n");
        // The append does not depend on the set, so A, B, A gives a list of three and a set of
        // two. An invalid id is warned about but still added.
        TcsIdListAppend(&out->list, id);
        out->set.insert(id);
    }
}

bool TcsIdUniqueListAdd(TcsIdUniqueList *list, const TCS_ID &id)
{
    // The set decides membership, so an id already held keeps its place in the list.
    if (!list->set.insert(id))
        return false;
    TcsIdListAppend(&list->list, id);
    return true;
}

void TcsIdUniqueListRemove(TcsIdUniqueList *list, const TCS_ID &id)
{
    if (TcsIdSetErase(&list->set, id))
        TcsIdListRemove(&list->list, id);
}

void TcsIdUniqueListToArray(const TcsIdUniqueList *list, TcsIdArray *out)
{
    // Initialising before the empty check leaves the caller a valid empty array with nothing
    // allocated.
    TcsIdArrayInit(out);
    if (list->list.count == 0)
        return;
    out->data = static_cast<TCS_ID *>(gen_calloc_hook(list->list.count, sizeof(TCS_ID)));
    // count doubles as the write index and ends equal to the number of nodes, duplicates included.
    for (UTListNode *n = list->list.head; n; n = n->next)
        out->data[out->count++] = static_cast<TcsIdListNode *>(n)->id;
}

void TcsTakeAnnouncedIds(TcsIdUniqueList *list)
{
    for (UTListNode *n = AnnouncedIds().head; n; n = n->next)
        TcsIdUniqueListAdd(list, static_cast<TcsIdListNode *>(n)->id);
    TcsIdListClear(&AnnouncedIds());
}

const TcsIdList *TcsAnnouncedIdList(void)
{
    return &AnnouncedIds();
}

void TcsClearAnnouncedIds(void)
{
    TcsIdListClear(&AnnouncedIds());
}

// ---- The batch -------------------------------------------------------------------

EntityChanges_TimerListener::EntityChanges_TimerListener()
{
    // Registering here means that creating the object is enough to make it the pending batch.
    // Without a connection no timer starts; TcsSetTargetConnection arms the batch later.
    entitychanges_timerlistener = this;
    if (target_connection)
        Arm(this, PeriodOf(2));
}

EntityChanges_TimerListener::~EntityChanges_TimerListener()
{
    // The comparison keeps a newer batch registered if this one is no longer the current one.
    if (entitychanges_timerlistener == this)
        entitychanges_timerlistener = nullptr;
    // The notifier must drop its pointer before the object goes away, or a later pass would call a
    // destroyed listener.
    if (getIdleNotifier())
        getIdleNotifier()->removeTimer(this);
}

void EntityChanges_TimerListener::noteChange(const TCS_ID &tcs_id, int32_t u)
{
    TcsIdUniqueListAdd(&_tcs_id_list, tcs_id);
    // Lower numbers are more urgent. An equal or weaker note joins the batch without restarting
    // the timer, so a steady stream of changes cannot postpone the send: after a note of urgency
    // 1, a second one 10 ms later still goes out at the original 25 ms, while a note of 0 re-arms
    // at once.
    if (u >= urgency)
        return;
    urgency = u;
    if (target_connection)
        Arm(this, PeriodOf(u));
}

bool EntityChanges_TimerListener::isReady()
{
    return false;
}

void EntityChanges_TimerListener::handleTimeElapsed(uint32_t)
{
    TCS_HostLink *link = target_connection;
    // Returning here keeps the batch and its ids pending.
    if (!link || _tcs_id_list.empty())
        return;
    // The mode is read once, so the steps before and after the delete agree even if the global
    // changes meanwhile.
    const bool push = TcsPushEntityChanges;
    if (push) {
        if (TcsPushFilterHook && !TcsPushFilterHook(link))
            return;
        // Ids announced earlier but never asked for travel with this push, which leaves the
        // announced list empty.
        TcsTakeAnnouncedIds(&_tcs_id_list);
    }
    TcsIdArray ids;
    // The ids are copied out because the list dies with the listener.
    TcsIdUniqueListToArray(&_tcs_id_list, &ids);
    if (!push) {
        for (uint32_t i = 0; i < ids.count; ++i) {
            // An id announced twice before the debugger asks is kept once.
            if (!TcsIdListContains(&AnnouncedIds(), ids.data[i], false))
                TcsIdListAppend(&AnnouncedIds(), ids.data[i]);
        }
    }
    // The batch is over before anything goes out: a request handled while
    // a send waits starts a batch of its own.
    delete this;
    // Only locals may be used from here on, since the members are gone. link is a local copy too,
    // so replacing the target connection during the send does not redirect it.
    if (!push) {
        link->send_InfoChanged(ids, 1);
    } else {
        TcsEntityArray debugger;
        TcsEntityArrayInit(&debugger);
        // A private copy stays valid even if TcsRememberDebuggerEntities replaces the stored array
        // during the call below.
        if (TcsDebuggerEntities)
            TcsEntityArrayCopy(&debugger, TcsDebuggerEntities);
        TcsEntityArray entities;
        TcsEntityArrayInit(&entities);
        uint32_t result = 0;
        uint8_t supported = 0;
        // The link answers the batched ids as if the debugger had requested them. The batch is
        // already unregistered, so a merge during this call cannot take the same ids again.
        link->GetTargetInformation(debugger, ids, result, supported, entities);
        if (entities.count > 0)
            link->send_Push(entities, 1);
        TcsEntityArrayDestroy(&entities);
        TcsEntityArrayDestroy(&debugger);
    }
    TcsIdArrayFree(&ids);
}

EntityChanges_TimerListener *TcsPendingEntityChanges(void)
{
    return entitychanges_timerlistener;
}

bool TcsNoteEntityChanged(const TCS_ID &tcs_id, int32_t urgency)
{
    // Without a connection the note is dropped and the checks below are not reached.
    if (!target_connection)
        return true;
    // Thread ids must have a uniquifier of 0, and the invalid id may not be noted.
    ASSERT(!(tcs_id.type == TCS_ENTITY_TYPE_THREAD && tcs_id.uniquifier != 0) &&
               TcsIdNotEquals(tcs_id, TCS_ID_INVALID),
           "(tcs_id.type != TCS_ENTITY_TYPE_THREAD || tcs_id.uniquifier == 0) && tcs_id != "
           "TCS_ID_INVALID",
           __FILE__, __LINE__, 0);
    ASSERT(!TcsCheckUniquifiers ||
               (tcs_id.type != TCS_ENTITY_TYPE_APPLICATION &&
                tcs_id.type != TCS_ENTITY_TYPE_ADDRESS_SPACE) ||
               tcs_id.uniquifier != 0,
           "!TcsCheckUniquifiers || tcs_id.uniquifier != 0", __FILE__, __LINE__, 0);
    EntityChanges_TimerListener *batch = entitychanges_timerlistener;
    // The constructor stores the new object in the global, so the result needs no assignment
    // there.
    if (!batch)
        batch = new EntityChanges_TimerListener;
    batch->noteChange(tcs_id, urgency);
    return true;
}

bool TcsNoteEntityChangedNow(const TCS_ID &tcs_id)
{
    return TcsNoteEntityChanged(tcs_id, 0);
}

bool TcsNoteEntityChangedSoon(const TCS_ID &tcs_id)
{
    return TcsNoteEntityChanged(tcs_id, 1);
}

bool TcsNoteEntityChangedLater(const TCS_ID &tcs_id)
{
    return TcsNoteEntityChanged(tcs_id, 2);
}

bool TcsNoteEntityChangedAndFlush(const TCS_ID &tcs_id)
{
    // The flush sends the whole pending batch, not just this id. If the push filter holds it back,
    // the batch remains pending.
    TcsNoteEntityChanged(tcs_id, 0);
    TcsFlushEntityChanges();
    return true;
}

void TcsFlushEntityChanges(void)
{
    if (entitychanges_timerlistener && target_connection)
        entitychanges_timerlistener->handleTimeElapsed(
            static_cast<uint32_t>(ut_get_tick_count()));
}

void TcsForgetEntityChange(const TCS_ID &tcs_id)
{
    EntityChanges_TimerListener *batch = entitychanges_timerlistener;
    if (!batch)
        return;
    // Only the unsent batch is searched; an id already announced stays in the announced list.
    TcsIdUniqueListRemove(&batch->_tcs_id_list, tcs_id);
    if (batch->_tcs_id_list.empty())
        delete batch;
}

void TcsSetTargetConnection(TCS_HostLink *link)
{
    // Passing null leaves a pending batch in place, and its handler then returns without sending.
    target_connection = link;
    if (entitychanges_timerlistener && link)
        Arm(entitychanges_timerlistener, 0);
}

TCS_HostLink *TcsTargetConnection(void)
{
    return target_connection;
}

void TcsMergePendingEntityChanges(TcsIdUniqueList *requested)
{
    EntityChanges_TimerListener *batch = entitychanges_timerlistener;
    if (!batch)
        return;
    // An empty request means every entity, so it must stay empty: adding ids would narrow it to
    // those alone. For a request of A with B batched and C announced, the result is A, B, C.
    // Without a pending batch the announced ids are not touched.
    if (!requested->empty()) {
        for (UTListNode *n = batch->_tcs_id_list.list.head; n; n = n->next)
            TcsIdUniqueListAdd(requested, static_cast<TcsIdListNode *>(n)->id);
        TcsTakeAnnouncedIds(requested);
    } else {
        TcsClearAnnouncedIds();
    }
    delete batch;
}

void TcsSetPushEntityChanges(bool on)
{
    TcsPushEntityChanges = on;
}

void TcsSetCheckUniquifiers(bool on)
{
    TcsCheckUniquifiers = on;
}

void TcsRememberDebuggerEntities(const TcsEntityArray *merged)
{
    if (!TcsDebuggerEntities) {
        TcsDebuggerEntities = new TcsEntityArray;
        TcsEntityArrayInit(TcsDebuggerEntities);
    }
    // The old contents are released before the copy, so merged must not be the stored array
    // itself.
    TcsEntityArrayDestroy(TcsDebuggerEntities);
    TcsEntityArrayCopy(TcsDebuggerEntities, merged);
}

const TcsEntityArray *TcsLastDebuggerEntities(void)
{
    // The pointer stays the same across updates while the contents are replaced, so a caller that
    // needs them longer must copy them.
    return TcsDebuggerEntities;
}

// ---- Entity builders ---------------------------------------------------------

namespace {

// The fixed text fields of ServerInfo need not end in a NUL.
std::string FixedText(const char *field, size_t size)
{
    // The length is capped at the field size, so a completely filled field is taken whole without
    // reading past it.
    return std::string(field, strnlen(field, size));
}

} // namespace

void TcsMakeServerEntity(TCS_ENTITY *out, const ServerInfo &si, const char *visible_name,
                         const TCS_ID &server_id)
{
    TcsEntityInit(out, server_id, TCS_ID_INVALID, false, false);
    TcsEntitySetBool(out, "RMT_Visible", true);
    TcsEntitySetString(out, "RMT_VisibleName", visible_name);
    TcsEntitySetU32(out, "RMT_ServerVersion", 1);
    TcsEntitySetString(out, "RMT_TargetWindowPrompt",
                       FixedText(si.prompt, sizeof si.prompt).c_str());
    TcsEntitySetString(out, "RMT_TargetName", FixedText(si.name, sizeof si.name).c_str());
    const struct {
        const char *name;
        uint8_t value;
    } flags[] = {
        {"RMT_MultiProc", si.multi_proc},
        {"RMT_SupportsIO", si.does_io},
        {"RMT_SupportsHWBP", si.does_hwbp},
        {"RMT_SupportsProfiling", si.does_profile},
        {"RMT_PollServer", si.poll_me},
        {"RMT_SuportsStepOffBpOnGo", si.does_step_off_bp_on_go},
        {"RMT_CanSetBpWhileRunning", si.does_set_bp_while_running},
        {"RMT_IsAlreadyRunning", si.process_is_already_running},
        {"RMT_SupportsDynamicDownload", si.does_dynamic_download},
    };
    for (const auto &f : flags)
        TcsEntitySetBool(out, f.name, f.value != 0);
    // These go out as numbers rather than booleans, so values above 1 survive.
    TcsEntitySetU32(out, "RMT_SupportsConsoleIo", si.does_console_io);
    TcsEntitySetU32(out, "RMT_OsType", si.os_type);
    TcsEntitySetU32(out, "RMT_OsMinorType", si.os_minor_type);
    TcsEntitySetU32(out, "RMT_AdvancedHWBPSizemask", si.advanced_hbp_sizemask);
    TcsEntitySetU32(out, "RMT_TaskGroupBitfield", si.does_task_group);
    static const char *const hbp[] = {"RMT_SupportsAdvancedHWBPInfo", "RMT_SupportsCountHWBP",
                                      "RMT_SupportsCompareHWBP",      "RMT_SupportsMaskedHWBP",
                                      "RMT_SupportsCompareMaskHWBP",  "RMT_SupportsRangeHWBP"};
    // The position in the table is the bit number, so the order of names matters. A value of 5
    // (binary 101) sets RMT_SupportsAdvancedHWBPInfo and RMT_SupportsCompareHWBP.
    for (int i = 0; i < 6; ++i)
        TcsEntitySetBool(out, hbp[i], (si.advanced_hbp_info >> i) & 1);
    static const char *const reset[] = {"RMT_SupportsHWReset", "RMT_SupportsHWResetAndRun",
                                        "RMT_SupportsHWResetAndHalt",
                                        "RMT_SupportsHWResetAndHold"};
    // Same scheme over four bits: 3 sets RMT_SupportsHWReset and RMT_SupportsHWResetAndRun.
    for (int i = 0; i < 4; ++i)
        TcsEntitySetBool(out, reset[i], (si.does_hw_reset >> i) & 1);
}

void TcsMakeCpuEntity(TCS_ENTITY *out, const ServerInfo &si, const TCS_ID &parent_tcs_id,
                      bool visible, const char *visible_name, const TCS_ID &cpu_id,
                      bool with_register_definitions, const char *core_list)
{
    TcsEntityInit(out, cpu_id, parent_tcs_id, false, false);
    TcsEntitySetBool(out, "CPU_Visible", visible);
    TcsEntitySetString(out, "CPU_VisibleName", visible_name);
    TcsEntitySetU32(out, "CPU_CpuTypeBitfield", si.target_id);
    TcsEntitySetString(out, "CPU_CpuCoreList", core_list);
    TcsEntitySetBool(out, "CPU_CanReadMemWhileRunning", si.does_read_mem_while_running != 0);
    TcsEntitySetBool(out, "CPU_SupportsTrace", si.supports_trace != 0);
    TcsEntitySetU32(out, "CPU_TraceArch", si.trace_arch);
    TcsEntitySetBool(out, "CPU_TraceAutoEnable", si.trace_auto_enable != 0);
    TcsEntitySetBool(out, "CPU_DoesCacheVisualization", si.does_cache_visualization != 0);
    // One field carries three flags in bits 0 to 2: a value of 6 gives false for the pipeline and
    // true for both caches.
    TcsEntitySetBool(out, "CPU_DoesPipelineAnnotation", si.does_address_annotation & 1);
    TcsEntitySetBool(out, "CPU_DoesICacheAnnotation", (si.does_address_annotation >> 1) & 1);
    TcsEntitySetBool(out, "CPU_DoesDCacheAnnotation", (si.does_address_annotation >> 2) & 1);
    // At 255 the item is left out altogether, so the receiver can tell an unstated byte order from
    // false.
    if (si.bigendian_target < 255)
        TcsEntitySetBool(out, "CPU_BigEndian", si.bigendian_target != 0);
    TcsEntitySetBool(out, "CPU_UsingNewColdfireFpuLayout", si.using_new_coldfire_fpu_layout != 0);
    // Fixed at true, whatever the record holds.
    TcsEntitySetBool(out, "CPU_DynamicNumberOfAdrSpaces", true);
    if (with_register_definitions)
        SetRegisterDefinitionItems(out, si.target_id, si.os_type, si.os_minor_type);
}
