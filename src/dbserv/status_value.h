// The run status of a thread as the debugger sees it (StatusValue: a code,
// data that depends on the code, and three optional extras) and the pending
// system call of a thread (SysCallArgs).
//
// The StatusValue record itself and its init, free, print, put and get are
// generated with the interface's other records (dbserv/dbserv1_records.h);
// its data, whose member the code selects, and the operations on whole
// values are here.
//
// Ownership: a value owns the args array of its syscall member once it was
// made by StatusValueCopy, by the wire reader or by the JSON reader;
// StatusValueFree releases it. The simulator's own status query may point
// args at its pending-call array instead; such a value is copied, never
// freed. All storage comes from the allocation hooks.
#ifndef OSTRIX_DBSERV_STATUS_VALUE_H
#define OSTRIX_DBSERV_STATUS_VALUE_H

#include <cstdint>

#include "dbserv/dbs_leaf.h"
#include "dbserv/dbserv1_names.h"

struct JsonValue;
struct StatusValue;

// The call code ((words << 16) | call number, the code word counted) and
// the call's arguments.
struct SysCallArgs {
    uint64_t *args;  // count words, or null
    uint16_t count;
};

// Received system calls longer than this are cut.
enum : uint16_t { SYSCALL_ARGS_MAX_WORDS = 20 };

struct StatusHardBreak {
    uint32_t id;
    uint32_t cause;
    uint32_t accessSize;
};
struct StatusNewProcess {
    uint32_t pid;
    uint64_t tcs_id_num;
    uint32_t tcs_id_type;
    uint32_t tcs_id_uniquifier;
    uint32_t type;
    uint32_t climbLevel;
};
struct StatusObject {
    uint32_t objType;
    uint32_t objId;
};
struct StatusMappingChange {
    uint8_t is_currently_halted;
    uint8_t modules_were_loaded;
    uint8_t modules_were_unloaded;
    uint8_t some_loads_were_dynamic;
};
struct StatusTraceEnd {
    uint32_t reason;
};

// The member that the status code selects; all zero when made.
union StatusValueData {
    uint32_t exception;
    uint32_t exit_status;
    StatusHardBreak hardbreak;
    SysCallArgs syscall;
    StatusNewProcess new_process;
    StatusObject object;
    StatusMappingChange mapping_change;
    uint32_t pid;
    StatusTraceEnd trace_end;

    StatusValueData();
};

// ---- SysCallArgs ---------------------------------------------------------------------------
void SysCallArgsInit(SysCallArgs *a);
void SysCallArgsFree(SysCallArgs *a);
// Raw form: count (u16), the low halves of the words, then their high
// halves (u32 each).
void SysCallArgsMarshal(const SysCallArgs &a, STPBuffer *buffer);
// Allocates the words (at most SYSCALL_ARGS_MAX_WORDS).
void SysCallArgsUnmarshal(SysCallArgs *a, STPBuffer *buffer);
// {count:N args:{SYSCALL_READ, 0x3, ...}}
void SysCallArgsPrint(const SysCallArgs &a, STPLog *log);
// The name of a full call code, or null.
const char *SysCallName(uint64_t code);

// ---- StatusValueData -----------------------------------------------------------------------
void StatusValueDataInit(StatusValueData *d);
// Releases the syscall words when which is StatSysCall.
void StatusValueDataFree(StatusValueData *d, int32_t which);
void StatusValueDataPrint(const StatusValueData *d, int32_t which, STPLog *log);
// The code under the fixed id 0, then the member's fields.
void StatusValueDataPut(const StatusValueData *d, int32_t which, STPPacket *m);
// Decodes the member that the selector inside names. which is the code of
// the enclosing value: the data never leaves a syscall member that its
// value cannot see (which is not StatSysCall) nor one that it would free
// without having read it.
void StatusValueDataGet(StatusValueData *d, STPPacket *m, const int32_t *map, int32_t which);

// ---- Whole values --------------------------------------------------------------------------
bool StatusValueEqual(const StatusValue *a, const StatusValue *b);
// dst (its old contents not released) becomes a copy of src with its own
// syscall words.
void StatusValueCopy(StatusValue *dst, const StatusValue *src);
JsonValue *StatusValueToJson(const StatusValue *value);
void StatusValueFromJson(StatusValue *value, const JsonValue *json);
// A new text (caller frees through gen_free_hook).
char *StatusValueToText(const StatusValue *value);
// Unchanged, with an error reported, when the text does not parse.
void StatusValueFromText(StatusValue *value, const char *text);

// ---- Names ---------------------------------------------------------------------------------
// The name of a code; "Unknown status %d" (in one static area that the next
// such call overwrites) for a code outside the table.
const char *TcsStatusName(int32_t code);
// The code of a name (exact, case-sensitive); StatNil for anything else.
int32_t TcsStatusFromName(const char *name);

#endif  // OSTRIX_DBSERV_STATUS_VALUE_H
