// Entity-change notices: code that learns that a target entity changed
// notes its id with an urgency, and one timer listener batches the notes
// into a single InfoChanged (or, in push mode, a Push carrying the
// entities) on the link that the first GetTargetInformation named. A
// GetTargetInformation that arrives while a batch waits takes the batch
// over: the ids are answered in its reply instead.
//
// Urgencies: 0 at the next timer pass, 1 within 25 ms, 2 within 1000 ms
// (any other value counts as 2). A batch is first armed for 1000 ms; a more
// urgent note re-arms it for its own period, counted from that note.
//
// The ids already announced in an InfoChanged and not yet asked for are
// kept, so that a later request for specific ids answers them too.
//
// Also here: the requested-id lists of GetTargetInformation and the
// builders of server and CPU entities from a ServerInfo record.
//
// Single-threaded: the serving loop's thread only.
#ifndef OSTRIX_TCSERV_TCS_ENTITYCHANGES_H
#define OSTRIX_TCSERV_TCS_ENTITYCHANGES_H

#include <cstdint>

#include "dbserv/dbserv1_iface.h"
#include "tcserv/records/tcs_entity.h"
#include "tcserv/records/tcs_id.h"
#include "utility/ut_idle.h"

class TCS_HostLink;

// ---- Requested-id lists ----------------------------------------------------

// Ids in the order added, each answered for membership by the set.
struct TcsIdUniqueList {
    TcsIdSet set;
    TcsIdList list;

    TcsIdUniqueList() = default;
    ~TcsIdUniqueList() { TcsIdListClear(&list); }
    TcsIdUniqueList(const TcsIdUniqueList &) = delete;
    TcsIdUniqueList &operator=(const TcsIdUniqueList &) = delete;
    bool empty() const { return list.count == 0; }
};

// The array's ids in order, duplicates kept in the list part; with warn,
// "Debug server has been asked to provide information for an invalid
// TCS_ID.\n" once per invalid id.
void TcsIdUniqueListFromArray(TcsIdUniqueList *out, const TcsIdArray &array, bool warn);
// Appends id unless it is held already; true when added.
bool TcsIdUniqueListAdd(TcsIdUniqueList *list, const TCS_ID &id);
void TcsIdUniqueListRemove(TcsIdUniqueList *list, const TCS_ID &id);
// The list part as a new array (release it with TcsIdArrayFree).
void TcsIdUniqueListToArray(const TcsIdUniqueList *list, TcsIdArray *out);

// Adds every announced id to list and forgets them.
void TcsTakeAnnouncedIds(TcsIdUniqueList *list);
// The ids announced and not yet asked for.
const TcsIdList *TcsAnnouncedIdList(void);
void TcsClearAnnouncedIds(void);

// ---- Notes and the batch ------------------------------------------------------

class EntityChanges_TimerListener : public TimerListener {
public:
    EntityChanges_TimerListener();
    ~EntityChanges_TimerListener() override;

    void noteChange(const TCS_ID &tcs_id, int32_t urgency);
    // Sends the batch and destroys the listener.
    void handleTimeElapsed(uint32_t now) override;
    // False: the batch goes out only in passes over all due timers.
    bool isReady() override;

    int32_t urgency = 2;
    TcsIdUniqueList _tcs_id_list;
};

// The pending batch, or null.
EntityChanges_TimerListener *TcsPendingEntityChanges(void);

// Always true; nothing is recorded before the first GetTargetInformation.
bool TcsNoteEntityChanged(const TCS_ID &tcs_id, int32_t urgency);
bool TcsNoteEntityChangedNow(const TCS_ID &tcs_id);
bool TcsNoteEntityChangedSoon(const TCS_ID &tcs_id);
bool TcsNoteEntityChangedLater(const TCS_ID &tcs_id);
bool TcsNoteEntityChangedAndFlush(const TCS_ID &tcs_id);
// Sends a pending batch now.
void TcsFlushEntityChanges(void);
// Drops tcs_id from a pending batch; an emptied batch goes away.
void TcsForgetEntityChange(const TCS_ID &tcs_id);

// Where notices go; a pending batch is armed for the next timer pass.
void TcsSetTargetConnection(TCS_HostLink *link);
TCS_HostLink *TcsTargetConnection(void);

// GetTargetInformation takes a pending batch over: with ids requested, the
// batched ids and then the announced ones join the request; with none
// (every entity asked for) the announced ids are forgotten. The batch is
// dropped unsent.
void TcsMergePendingEntityChanges(TcsIdUniqueList *requested);

// Push mode: the batch goes out as a Push of the entities that the link's
// own GetTargetInformation answers. The filter, when set, may hold a send
// back (the batch then waits another period).
void TcsSetPushEntityChanges(bool on = true);
extern bool (*TcsPushFilterHook)(TCS_HostLink *link);
// Application and Address Space notices must then carry a uniquifier.
void TcsSetCheckUniquifiers(bool on = true);

// The debugger's entities as last merged (push mode hands them to
// GetTargetInformation); null before any.
void TcsRememberDebuggerEntities(const TcsEntityArray *merged);
const TcsEntityArray *TcsLastDebuggerEntities(void);

// ---- Entity builders ---------------------------------------------------------

// A full Remote entity restating server_info.
void TcsMakeServerEntity(TCS_ENTITY *out, const ServerInfo &server_info,
                         const char *visible_name, const TCS_ID &server_id);
// A full CPU entity under parent_tcs_id; with with_register_definitions the
// register-definition items from target_id, os_type and os_minor_type.
void TcsMakeCpuEntity(TCS_ENTITY *out, const ServerInfo &server_info,
                      const TCS_ID &parent_tcs_id, bool visible, const char *visible_name,
                      const TCS_ID &cpu_id, bool with_register_definitions,
                      const char *core_list);

#endif  // OSTRIX_TCSERV_TCS_ENTITYCHANGES_H
