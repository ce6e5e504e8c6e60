/*
 * Works on a status value whose code selects the live member of a data union: prints it, moves it
 * through packets, compares and copies it, and converts it to and from JSON and text. Text goes
 * through a JSON tree in both directions, and JSON stores the code by its table name. Each of
 * these operations has its own switch on the code, so a new code or field must be considered in
 * all of them. The system-call words are the one heap block a value can own. Code that changes
 * which member is live therefore frees that block when leaving it and nulls the pointer when
 * entering it, before anything else uses the union.
 */
#include "dbserv/status_value.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genstrbuf.h"
#include "dbserv/dbserv1_records.h"
#include "utility/ut_json.h"
#include "utility/ut_statustext.h"
#include "utility/ut_string.h"

namespace {

// Linear search in which the first matching row wins. The loop variable must stay a reference: its
// address is returned and has to point into the table, not at a copy that dies with the loop.
const DBServ1CodeName *status_entry(int32_t code)
{
    for (const DBServ1CodeName &e : DBServ1StatusNames) {
        if (e.code == code)
            return &e;
    }
    return nullptr;
}

// Allocates through the same hooks that SysCallArgsFree releases with. Null words or a count of 0
// give null, so the caller has to store a count of 0 beside it.
uint64_t *copy_words(const uint64_t *words, uint32_t count)
{
    if (!words || count == 0)
        return nullptr;
    auto *out = static_cast<uint64_t *>(gen_calloc_hook(count, sizeof(uint64_t)));
    memcpy(out, words, count * sizeof(uint64_t));
    return out;
}

// Word i of a call, 0 past its end.
uint64_t word_at(const SysCallArgs &a, uint32_t i)
{
    // Lets StatusValueEqual look at word 0 without checking for an empty call: null args or an
    // index at or past count reads as 0.
    return a.args && i < a.count ? a.args[i] : 0;
}

inline void put_u32(STPPacket *m, int32_t id, uint32_t v)
{
    BMsgPutU32(m, id, v);
}

// The field is looked up under the id that DbsPeerId gives for it in map, whereas put_u32 writes
// under the id as it stands.
inline uint32_t get_u32(STPPacket *m, const int32_t *map, int32_t id)
{
    return BMsgGetU32(m, DbsPeerId(map, id));
}

// The label carries the punctuation: the first field of a group starts with "{" and later ones
// with a space. The caller appends the closing brace.
void log_hex(STPLog *log, const char *label, uint32_t v)
{
    STPLogAppendString(log, label);
    STPLogAppendHex(log, v, false);
}

}  // namespace

StatusValueData::StatusValueData()
{
    // Clears the whole union, not just one member, so whichever member is read first is zero and
    // syscall.args is null. The cast to void * avoids the compiler warning about memset on a type
    // with a constructor.
    memset(static_cast<void *>(this), 0, sizeof *this);
}

// ---- SysCallArgs -------------------------------------------------------------------------------

void SysCallArgsInit(SysCallArgs *a)
{
    // Overwrites the pointer without freeing it. This suits storage whose bytes belonged to
    // another union member, but words already owned must go through SysCallArgsFree instead.
    a->args = nullptr;
    a->count = 0;
}

// The words must be owned by this record and come from the allocation hooks. Clearing both fields
// afterwards leaves an empty call, so later printing, marshalling or freeing does not meet a stale
// pointer.
void SysCallArgsFree(SysCallArgs *a)
{
    gen_free_hook(a->args);
    a->args = nullptr;
    a->count = 0;
}

// Writes all low halves before all high halves, the order SysCallArgsUnmarshal reads them in. The
// words 0x100000002 and 0x3 go out as count 2, then 2, 3, then 1, 0. The signature is the one
// DbsPutLeaf is given as a callback.
void SysCallArgsMarshal(const SysCallArgs &a, STPBuffer *buffer)
{
    // With null args the count sent is 0 whatever the record says, so the count on the wire
    // matches the words that follow.
    uint16_t count = a.args ? a.count : 0;
    buffer->putU16(count);
    for (uint32_t i = 0; i < count; ++i)
        buffer->putU32(static_cast<uint32_t>(a.args[i]));
    for (uint32_t i = 0; i < count; ++i)
        buffer->putU32(static_cast<uint32_t>(a.args[i] >> 32));
}

// Overwrites a without releasing earlier words, so it must not own any on entry.
// StatusValueDataGet meets this by zeroing the union first.
void SysCallArgsUnmarshal(SysCallArgs *a, STPBuffer *buffer)
{
    uint16_t count = buffer->getU16();
    if (count > SYSCALL_ARGS_MAX_WORDS)
        count = SYSCALL_ARGS_MAX_WORDS;
    a->count = count;
    // A count of 0 stores null instead of an empty allocation, and both loops below then do
    // nothing.
    a->args = count ? static_cast<uint64_t *>(gen_calloc_hook(count, sizeof(uint64_t))) : nullptr;
    for (uint32_t i = 0; i < count; ++i)
        a->args[i] = buffer->getU32();
    // The high halves are merged into the low halves stored by the first loop, so the two loops
    // cannot be swapped: the plain assignment above would wipe the upper bits.
    for (uint32_t i = 0; i < count; ++i)
        a->args[i] |= static_cast<uint64_t>(buffer->getU32()) << 32;
}

const char *SysCallName(uint64_t code)
{
    for (const DBServ1CodeName &e : DBServ1SysCallNames) {
        // Table codes are signed 32-bit. Going through uint32_t first zero-extends them, so a code
        // with bit 31 set is not widened to 0xFFFFFFFF........ and can still match. A word with
        // any of its upper 32 bits set matches no row.
        if (static_cast<uint64_t>(static_cast<uint32_t>(e.code)) == code)
            return e.name;
    }
    return nullptr;
}

void SysCallArgsPrint(const SysCallArgs &a, STPLog *log)
{
    uint32_t count = a.args ? a.count : 0;
    // Prints the stored count even when args is null; such a record shows its count with an empty
    // args list.
    STPLogPrintf(log, "{count:%u args:{", static_cast<uint32_t>(a.count));
    for (uint32_t i = 0; i < count; ++i) {
        if (i)
            STPLogAppendString(log, ", ");
        // Word 0 alone is a call code, so arguments are printed as hex even if their value happens
        // to equal one. A code missing from the table falls back to hex too.
        const char *name = i == 0 ? SysCallName(a.args[0]) : nullptr;
        if (name)
            STPLogAppendString(log, name);
        else
            STPLogPrintf(log, "0x%llx", static_cast<unsigned long long>(a.args[i]));
    }
    STPLogAppendString(log, "}}");
}

// ---- StatusValueData ---------------------------------------------------------------------------

void StatusValueDataInit(StatusValueData *d)
{
    // Anything the union held is dropped without being released; owned syscall words have to be
    // freed beforehand with StatusValueDataFree.
    memset(static_cast<void *>(d), 0, sizeof *d);
}

// which must be the code the data was filled under. With StatSysCall passed for another member,
// that member's bytes would be freed as a pointer. For other codes there is nothing to release and
// the bytes are left alone.
void StatusValueDataFree(StatusValueData *d, int32_t which)
{
    if (which == StatSysCall)
        SysCallArgsFree(&d->syscall);
}

// Each case with data opens the brace in its first label and breaks to the shared closing brace at
// the end. A case that returns early has to write its own braces or none.
void StatusValueDataPrint(const StatusValueData *d, int32_t which, STPLog *log)
{
    switch (which) {
    // These codes carry no data but still print an empty pair of braces, unlike codes that reach
    // the default case.
    case StatRunning:
    case StatHalted:
    case StatNoAccess:
        STPLogAppendString(log, "{}");
        return;
    case StatException:
    case StatTerminated:
        log_hex(log, "{exception:", d->exception);
        break;
    case StatExited:
    case StatZombie:
        log_hex(log, "{exit_status:", d->exit_status);
        break;
    case StatHardBreak:
        log_hex(log, "{hardbreak.id:", d->hardbreak.id);
        log_hex(log, " hardbreak.cause:", d->hardbreak.cause);
        log_hex(log, " hardbreak.accessSize:", d->hardbreak.accessSize);
        break;
    case StatSysCall:
        STPLogAppendString(log, "{syscall:");
        SysCallArgsPrint(d->syscall, log);
        break;
    case StatNewProcess:
        log_hex(log, "{new_process.pid:", d->new_process.pid);
        STPLogAppendString(log, " new_process.tcs_id_num:");
        // The id number is 64 bits wide, so it cannot go through log_hex, which takes 32.
        STPLogAppendHex64(log, d->new_process.tcs_id_num, false);
        STPLogPrintf(log, " new_process.tcs_id_type:%d",
                     static_cast<int32_t>(d->new_process.tcs_id_type));
        log_hex(log, " new_process.tcs_id_uniquifier:", d->new_process.tcs_id_uniquifier);
        log_hex(log, " new_process.type:", d->new_process.type);
        log_hex(log, " new_process.climbLevel:", d->new_process.climbLevel);
        break;
    case StatPending:
        log_hex(log, "{object.objType:", d->object.objType);
        log_hex(log, " object.objId:", d->object.objId);
        break;
    case StatMappingChanged:
        log_hex(log, "{mapping_change.is_currently_halted:", d->mapping_change.is_currently_halted);
        log_hex(log, " mapping_change.modules_were_loaded:", d->mapping_change.modules_were_loaded);
        log_hex(log, " mapping_change.modules_were_unloaded:",
                d->mapping_change.modules_were_unloaded);
        log_hex(log, " mapping_change.some_loads_were_dynamic:",
                d->mapping_change.some_loads_were_dynamic);
        break;
    case StatNeedCheckStatus:
        log_hex(log, "{pid:", d->pid);
        break;
    case StatTraceEnd:
        STPLogPrintf(log, "{trace_end.reason:%d", static_cast<int32_t>(d->trace_end.reason));
        break;
    default:
        return;  // no member: nothing at all
    }
    STPLogAppendString(log, "}");
}

// Writes the selector and then just the fields of the live member, so the receiver needs the
// selector to know which ids to ask for. The field widths here must match those read in
// StatusValueDataGet, for example U64 for tcs_id_num and U8 for the mapping flags.
void StatusValueDataPut(const StatusValueData *d, int32_t which, STPPacket *m)
{
    put_u32(m, DBS_ID_SELECTOR, static_cast<uint32_t>(which));
    switch (which) {
    case StatException:
    case StatTerminated:
        put_u32(m, DBS1_F_exception, d->exception);
        break;
    case StatExited:
    case StatZombie:
        put_u32(m, DBS1_F_exit_status, d->exit_status);
        break;
    case StatHardBreak:
        put_u32(m, DBS1_F_hardbreak_id, d->hardbreak.id);
        put_u32(m, DBS1_F_hardbreak_cause, d->hardbreak.cause);
        put_u32(m, DBS1_F_hardbreak_accessSize, d->hardbreak.accessSize);
        break;
    case StatSysCall:
        // The words have variable length, so they travel as one leaf encoded by SysCallArgsMarshal
        // instead of as separate numbered fields.
        DbsPutLeaf(m, DBS1_F_syscall, d->syscall, SysCallArgsMarshal);
        break;
    case StatNewProcess:
        put_u32(m, DBS1_F_new_process_pid, d->new_process.pid);
        BMsgPutU64(m, DBS1_F_new_process_tcs_id_num, d->new_process.tcs_id_num);
        put_u32(m, DBS1_F_new_process_tcs_id_type, d->new_process.tcs_id_type);
        put_u32(m, DBS1_F_new_process_tcs_id_uniquifier, d->new_process.tcs_id_uniquifier);
        put_u32(m, DBS1_F_new_process_type, d->new_process.type);
        put_u32(m, DBS1_F_new_process_climbLevel, d->new_process.climbLevel);
        break;
    case StatPending:
        put_u32(m, DBS1_F_object_objType, d->object.objType);
        put_u32(m, DBS1_F_object_objId, d->object.objId);
        break;
    case StatMappingChanged:
        BMsgPutU8(m, DBS1_F_mapping_change_is_currently_halted,
                  d->mapping_change.is_currently_halted);
        BMsgPutU8(m, DBS1_F_mapping_change_modules_were_loaded,
                  d->mapping_change.modules_were_loaded);
        BMsgPutU8(m, DBS1_F_mapping_change_modules_were_unloaded,
                  d->mapping_change.modules_were_unloaded);
        BMsgPutU8(m, DBS1_F_mapping_change_some_loads_were_dynamic,
                  d->mapping_change.some_loads_were_dynamic);
        break;
    case StatNeedCheckStatus:
        put_u32(m, DBS1_F_pid, d->pid);
        break;
    case StatTraceEnd:
        put_u32(m, DBS1_F_trace_end_reason, d->trace_end.reason);
        break;
    default:
        break;  // the selector alone
    }
}

// Two codes are in play: the selector in the packet says what was sent, while which says how the
// caller will later read and free the data. If the selector is StatSysCall but which is
// StatExited, the words are decoded and then freed, leaving exit_status 0. If the selector is
// StatNewProcess and which is StatSysCall, a pid of 7 would sit in the bytes of args, so the
// syscall member is reset to empty.
void StatusValueDataGet(StatusValueData *d, STPPacket *m, const int32_t *map, int32_t which)
{
    // Zeroes without freeing, so d must not own syscall words on entry. It also leaves the data
    // all zero when the selector matches no case.
    StatusValueDataInit(d);
    // Read without the id map, since StatusValueDataPut writes the selector under this same fixed
    // id.
    auto selector = static_cast<int32_t>(BMsgGetU32(m, DBS_ID_SELECTOR));
    switch (selector) {
    case StatException:
    case StatTerminated:
        d->exception = get_u32(m, map, DBS1_F_exception);
        break;
    case StatExited:
    case StatZombie:
        d->exit_status = get_u32(m, map, DBS1_F_exit_status);
        break;
    case StatHardBreak:
        d->hardbreak.id = get_u32(m, map, DBS1_F_hardbreak_id);
        d->hardbreak.cause = get_u32(m, map, DBS1_F_hardbreak_cause);
        d->hardbreak.accessSize = get_u32(m, map, DBS1_F_hardbreak_accessSize);
        break;
    case StatSysCall:
        DbsGetLeaf(m, DbsPeerId(map, DBS1_F_syscall), &d->syscall, SysCallArgsUnmarshal);
        break;
    case StatNewProcess:
        d->new_process.pid = get_u32(m, map, DBS1_F_new_process_pid);
        d->new_process.tcs_id_num = BMsgGetU64(m, DbsPeerId(map, DBS1_F_new_process_tcs_id_num));
        d->new_process.tcs_id_type = get_u32(m, map, DBS1_F_new_process_tcs_id_type);
        d->new_process.tcs_id_uniquifier = get_u32(m, map, DBS1_F_new_process_tcs_id_uniquifier);
        d->new_process.type = get_u32(m, map, DBS1_F_new_process_type);
        d->new_process.climbLevel = get_u32(m, map, DBS1_F_new_process_climbLevel);
        break;
    case StatPending:
        d->object.objType = get_u32(m, map, DBS1_F_object_objType);
        d->object.objId = get_u32(m, map, DBS1_F_object_objId);
        break;
    case StatMappingChanged:
        d->mapping_change.is_currently_halted =
            BMsgGetU8(m, DbsPeerId(map, DBS1_F_mapping_change_is_currently_halted));
        d->mapping_change.modules_were_loaded =
            BMsgGetU8(m, DbsPeerId(map, DBS1_F_mapping_change_modules_were_loaded));
        d->mapping_change.modules_were_unloaded =
            BMsgGetU8(m, DbsPeerId(map, DBS1_F_mapping_change_modules_were_unloaded));
        d->mapping_change.some_loads_were_dynamic =
            BMsgGetU8(m, DbsPeerId(map, DBS1_F_mapping_change_some_loads_were_dynamic));
        break;
    case StatNeedCheckStatus:
        d->pid = get_u32(m, map, DBS1_F_pid);
        break;
    case StatTraceEnd:
        d->trace_end.reason = get_u32(m, map, DBS1_F_trace_end_reason);
        break;
    default:
        break;
    }
    // The value's code decides what its data owns: syscall words that the
    // code does not select would be lost, and a code that selects them must
    // not take other members' bytes for a pointer.
    if (selector == StatSysCall && which != StatSysCall)
        SysCallArgsFree(&d->syscall);
    else if (selector != StatSysCall && which == StatSysCall)
        SysCallArgsInit(&d->syscall);
}

// ---- Whole values ------------------------------------------------------------------------------

bool StatusValueEqual(const StatusValue *a, const StatusValue *b)
{
    // The codes must match before the data is looked at, because the switch below reads both
    // unions by a's code alone.
    if (a->which != b->which)
        return false;
    // An optional extra counts only while its flag is set. Two values without a minor are equal
    // even if their unused minor fields hold 3 and 9; a value with one differs from a value
    // without.
    if (a->haveMinor != b->haveMinor || (a->haveMinor && a->minor != b->minor))
        return false;
    if (a->haveCallDepthChange != b->haveCallDepthChange ||
        (a->haveCallDepthChange && a->callDepthChange != b->callDepthChange))
        return false;
    if (a->haveSerial != b->haveSerial || (a->haveSerial && a->serial != b->serial))
        return false;
    const StatusValueData &x = a->data;
    const StatusValueData &y = b->data;
    switch (static_cast<int32_t>(a->which)) {
    // exception and exit_status are both 32-bit members at the start of the union, so comparing
    // exit_status covers StatException as well.
    case StatException:
    case StatExited:
    case StatZombie:
        return x.exit_status == y.exit_status;
    case StatHardBreak:
        return x.hardbreak.id == y.hardbreak.id && x.hardbreak.cause == y.hardbreak.cause &&
               x.hardbreak.accessSize == y.hardbreak.accessSize;
    case StatSysCall: {
        // Bits 16 to 31 of the call code hold the number of words, the code word included. For
        // 0x40003 that is 4, so words 0 to 3 are compared and any stored beyond them are ignored.
        uint64_t n = word_at(x.syscall, 0) >> 16 & 0xFFFF;
        if ((word_at(y.syscall, 0) >> 16 & 0xFFFF) != n)
            return false;
        // Limits the comparison to words both sides hold. With 4 words declared, 6 held by one
        // value and 2 by the other, words 0 and 1 decide.
        uint32_t held = x.syscall.count < y.syscall.count ? x.syscall.count : y.syscall.count;
        for (uint32_t i = 0; i < n && i < held; ++i) {
            if (word_at(x.syscall, i) != word_at(y.syscall, i))
                return false;
        }
        return true;
    }
    case StatNewProcess: {
        const StatusNewProcess &p = x.new_process;
        const StatusNewProcess &q = y.new_process;
        // When both sides have a non-zero tcs_id_type, the tcs_id fields identify the process and
        // pid is not compared, so pids 12 and 13 with equal ids still match.
        if (p.tcs_id_type != 0 && q.tcs_id_type != 0)
            return p.tcs_id_num == q.tcs_id_num && p.tcs_id_type == q.tcs_id_type &&
                   p.tcs_id_uniquifier == q.tcs_id_uniquifier && p.type == q.type &&
                   p.climbLevel == q.climbLevel;
        // At least one side has no tcs_id here, so pid is what both can be compared by.
        return p.pid == q.pid && p.type == q.type && p.climbLevel == q.climbLevel;
    }
    case StatPending:
        return x.object.objType == y.object.objType && x.object.objId == y.object.objId;
    case StatMappingChanged:
        // The member is four single bytes with no padding, so memcmp sees nothing but the flags.
        // It compares exact bytes: 1 and 2 differ though both mean true in a condition.
        return memcmp(&x.mapping_change, &y.mapping_change, sizeof x.mapping_change) == 0;
    default:
        return true;
    }
}

void StatusValueCopy(StatusValue *dst, const StatusValue *src)
{
    *dst = *src;
    // The plain assignment above has just made both values share one args block. For StatSysCall
    // it must be replaced by a private copy, or freeing both values would release the same block
    // twice. Other codes hold no pointer, so the assignment is enough.
    if (src->which == static_cast<uint32_t>(StatSysCall)) {
        // A null args makes the copy's count 0, even if the source's count was not.
        uint16_t count = src->data.syscall.args ? src->data.syscall.count : 0;
        dst->data.syscall.args = copy_words(src->data.syscall.args, count);
        dst->data.syscall.count = count;
    }
}

JsonValue *StatusValueToJson(const StatusValue *value)
{
    JsonValue *json = JsonNewObject();
    auto which = static_cast<int32_t>(value->which);
    const StatusValueData &d = value->data;
    // A code outside the table is stored as text such as "Unknown status 77", which
    // StatusValueFromJson turns into StatNil, so the number does not survive a round trip.
    JsonObjectAddString(json, "which", TcsStatusName(which));
    switch (which) {
    // All four codes share the key exit_status. For StatException this reads the exception code,
    // which occupies the same four bytes; StatusValueFromJson uses the same key for the same four
    // codes.
    case StatException:
    case StatExited:
    case StatTerminated:
    case StatZombie:
        JsonObjectAddUInt32(json, "exit_status", d.exit_status);
        break;
    case StatHardBreak: {
        JsonValue *o = JsonNewObject();
        JsonObjectAddUInt32(o, "id", d.hardbreak.id);
        JsonObjectAddUInt32(o, "cause", d.hardbreak.cause);
        JsonObjectAddUInt32(o, "accessSize", d.hardbreak.accessSize);
        JsonObjectAdd(json, "hardbreak", o);
        break;
    }
    case StatSysCall: {
        JsonValue *o = JsonNewObject();
        JsonValue *args = JsonNewArray();
        // With null args the array is still added, but empty. The words are passed as signed
        // numbers, so all 64 bits set becomes -1, and the cast back in StatusValueFromJson
        // restores them.
        if (d.syscall.args)
            JsonArrayAppendInt64s(args, reinterpret_cast<const int64_t *>(d.syscall.args),
                                  d.syscall.count);
        JsonObjectAdd(o, "args", args);
        JsonObjectAdd(json, "syscall", o);
        break;
    }
    case StatNewProcess: {
        JsonValue *o = JsonNewObject();
        JsonObjectAddUInt32(o, "pid", d.new_process.pid);
        JsonObjectAddInt64(o, "tcs_id_num", static_cast<int64_t>(d.new_process.tcs_id_num));
        JsonObjectAddUInt32(o, "tcs_id_type", d.new_process.tcs_id_type);
        JsonObjectAddInt32(o, "tcs_id_uniquifier",
                           static_cast<int32_t>(d.new_process.tcs_id_uniquifier));
        JsonObjectAddUInt32(o, "type", d.new_process.type);
        JsonObjectAddInt32(o, "climbLevel", static_cast<int32_t>(d.new_process.climbLevel));
        JsonObjectAdd(json, "new_process", o);
        break;
    }
    case StatPending: {
        JsonValue *o = JsonNewObject();
        JsonObjectAddUInt32(o, "objType", d.object.objType);
        JsonObjectAddUInt32(o, "objId", d.object.objId);
        JsonObjectAdd(json, "object", o);
        break;
    }
    case StatMappingChanged: {
        JsonValue *o = JsonNewObject();
        JsonObjectAddUInt8(o, "is_currently_halted", d.mapping_change.is_currently_halted);
        JsonObjectAddUInt8(o, "modules_were_loaded", d.mapping_change.modules_were_loaded);
        JsonObjectAddUInt8(o, "modules_were_unloaded", d.mapping_change.modules_were_unloaded);
        JsonObjectAddUInt8(o, "some_loads_were_dynamic", d.mapping_change.some_loads_were_dynamic);
        JsonObjectAdd(json, "mapping_change", o);
        break;
    }
    case StatNeedCheckStatus:
        JsonObjectAddUInt32(json, "pid", d.pid);
        break;
    case StatTraceEnd: {
        JsonValue *o = JsonNewObject();
        JsonObjectAddUInt32(o, "reason", d.trace_end.reason);
        JsonObjectAdd(json, "trace_end", o);
        break;
    }
    default:
        break;
    }
    // An extra gets a key just when its flag is set; the reader derives the flag from the key
    // being there.
    if (value->haveMinor)
        JsonObjectAddInt32(json, "minor", static_cast<int32_t>(value->minor));
    if (value->haveCallDepthChange)
        JsonObjectAddInt32(json, "callDepthChange", static_cast<int32_t>(value->callDepthChange));
    if (value->haveSerial)
        JsonObjectAddInt64(json, "serial", static_cast<int64_t>(value->serial));
    return json;
}

// value must already be initialized, because its present code decides whether syscall words are
// freed. Those words must be its own: a value that merely points at someone else's array must be
// copied with StatusValueCopy before being passed here.
void StatusValueFromJson(StatusValue *value, const JsonValue *json)
{
    const char *name = nullptr;
    JsonObjectGetString(json, "which", &name);
    int32_t which = TcsStatusFromName(name);
    // The union does not record which member is live, so the former code is kept to tell whether
    // there are words to free once which is replaced.
    int32_t old = static_cast<int32_t>(value->which);
    StatusValueData &d = value->data;
    // The syscall words belong to the value only while its code selects them.
    if (old == StatSysCall && which != StatSysCall)
        SysCallArgsFree(&d.syscall);
    else if (old != StatSysCall && which == StatSysCall)
        SysCallArgsInit(&d.syscall);
    value->which = static_cast<uint32_t>(which);
    JsonValue *o = nullptr;
    switch (which) {
    case StatException:
    case StatExited:
    case StatTerminated:
    case StatZombie:
        JsonObjectGetUInt32(json, "exit_status", &d.exit_status);
        break;
    case StatHardBreak:
        if (JsonObjectGet(json, "hardbreak", &o)) {
            JsonObjectGetUInt32(o, "id", &d.hardbreak.id);
            JsonObjectGetUInt32(o, "cause", &d.hardbreak.cause);
            JsonObjectGetUInt32(o, "accessSize", &d.hardbreak.accessSize);
        }
        break;
    case StatSysCall: {
        JsonValue *args = nullptr;
        // The kind is checked before count and items are used. If there is no args array, the
        // words held so far stay in place: the old ones if the code was already StatSysCall,
        // otherwise none.
        if (JsonObjectGet(json, "syscall", &o) && JsonObjectGet(o, "args", &args) &&
            args->kind == JSON_ARRAY) {
            // Releases the words of a value that was already StatSysCall. If the code has just
            // changed to it, args was nulled above and no other member's bytes reach the free
            // hook.
            SysCallArgsFree(&d.syscall);
            // count is 16 bits wide. Without the limit, an array of 70000 items would be recorded
            // as 4464 after the cast.
            uint32_t n = args->count < 0xFFFF ? args->count : 0xFFFF;
            d.syscall.count = static_cast<uint16_t>(n);
            d.syscall.args = n ? static_cast<uint64_t *>(gen_calloc_hook(n, sizeof(uint64_t)))
                               : nullptr;
            // Stops at the first item that is not an integer. The rest stay 0 from the zeroed
            // allocation while count keeps the full length, so [5, "x", 7] gives 5, 0, 0.
            for (uint32_t i = 0; i < n && args->u.items[i]->kind == JSON_INTEGER; ++i)
                d.syscall.args[i] = static_cast<uint64_t>(args->u.items[i]->u.integer);
        }
        break;
    }
    case StatNewProcess:
        if (JsonObjectGet(json, "new_process", &o)) {
            StatusNewProcess &p = d.new_process;
            JsonObjectGetUInt32(o, "pid", &p.pid);
            JsonObjectGetUInt64(o, "tcs_id_num", &p.tcs_id_num);
            // StatusValueEqual takes type 0 to mean that there is no tcs_id and falls back to pid.
            // Bytes left from an earlier value must not pass for a type, so a type that cannot be
            // read is set to 0.
            if (!JsonObjectGetUInt32(o, "tcs_id_type", &p.tcs_id_type))
                p.tcs_id_type = 0;
            JsonObjectGetUInt32(o, "tcs_id_uniquifier", &p.tcs_id_uniquifier);
            JsonObjectGetUInt32(o, "type", &p.type);
            JsonObjectGetUInt32(o, "climbLevel", &p.climbLevel);
        }
        break;
    case StatPending:
        if (JsonObjectGet(json, "object", &o)) {
            JsonObjectGetUInt32(o, "objType", &d.object.objType);
            JsonObjectGetUInt32(o, "objId", &d.object.objId);
        }
        break;
    case StatMappingChanged:
        if (JsonObjectGet(json, "mapping_change", &o)) {
            JsonObjectGetUInt8(o, "is_currently_halted", &d.mapping_change.is_currently_halted);
            JsonObjectGetUInt8(o, "modules_were_loaded", &d.mapping_change.modules_were_loaded);
            JsonObjectGetUInt8(o, "modules_were_unloaded",
                               &d.mapping_change.modules_were_unloaded);
            JsonObjectGetUInt8(o, "some_loads_were_dynamic",
                               &d.mapping_change.some_loads_were_dynamic);
        }
        break;
    case StatNeedCheckStatus:
        JsonObjectGetUInt32(json, "pid", &d.pid);
        break;
    case StatTraceEnd:
        // A trace_end object without a readable reason gives 0 instead of keeping the earlier
        // bytes.
        if (JsonObjectGet(json, "trace_end", &o) &&
            !JsonObjectGetUInt32(o, "reason", &d.trace_end.reason))
            d.trace_end.reason = 0;
        break;
    default:
        break;
    }
    // The flags are assigned, not just set, so an extra that the JSON lacks is switched off even
    // if the value had it before.
    value->haveMinor = JsonObjectGetUInt32(json, "minor", &value->minor);
    value->haveCallDepthChange = JsonObjectGetUInt32(json, "callDepthChange",
                                                     &value->callDepthChange);
    value->haveSerial = JsonObjectGetUInt64(json, "serial", &value->serial);
}

// The tree is temporary and freed here. The text is detached from the local StringBuffer so that
// the buffer's destructor does not take it along.
char *StatusValueToText(const StatusValue *value)
{
    JsonValue *json = StatusValueToJson(value);
    StringBuffer text;
    StatusJsonToText(&text, json);
    JsonFree(json);
    return text.release(false);
}

void StatusValueFromText(StatusValue *value, const char *text)
{
    UTString error;
    JsonValue *json = StatusTextToJson(text, &error);
    // Parsing finishes before value is touched, so this return leaves the value and its syscall
    // words as they were.
    if (!json) {
        gen_error("while parsing status: %s", error.c_str());
        return;
    }
    StatusValueFromJson(value, json);
    JsonFree(json);
}

// ---- Names ---------------------------------------------------------------------------------------

const char *TcsStatusName(int32_t code)
{
    if (const DBServ1CodeName *e = status_entry(code))
        return e->name;
    static char unknown[32];
    // The longest result, for -2147483648, is 26 characters plus the terminator and fits in the 32
    // bytes.
    gen_snprintf(unknown, sizeof unknown, "Unknown status %d", code);
    return unknown;
}

int32_t TcsStatusFromName(const char *name)
{
    // The null test must come first, as strncmp may not be given null. The prefix test turns away
    // other text, including the "Unknown status" form of TcsStatusName, before the table is
    // searched.
    if (!name || strncmp(name, "Stat", 4) != 0)
        return StatNil;
    // Needs the whole name to match, so a bare "Stat" passes the prefix test but matches no row
    // unless the table holds exactly that name.
    for (const DBServ1CodeName &e : DBServ1StatusNames) {
        if (strcmp(e.name, name) == 0)
            return e.code;
    }
    return StatNil;
}
