// Trace-server value types and helpers.
#include "traceserv/ts_types.h"

#include <cstdio>
#include <cstring>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "utility/ut_json.h"
#include "utility/ut_string.h"

// Switches of the trace types that this program never reads: declared, so
// that the environment, a .gsw file and "-QVX" words know their names.
GSWITCH_DECLARE(DisplayRawNotSticky, 1);
GSWITCH_DECLARE(ZorelXorCorePIDIntoHighBitsOfHVSTID, 1);
GSWITCH_DECLARE(TraceRawPacketsToFile, 1);
GSWITCH_DECLARE(CHLUnknownTaskChanges, 1);
GSWITCH_DECLARE(TrackBytesToEnd, 1);
GSWITCH_DECLARE(UseExtraHVSStatus, 1);
GSWITCH_DECLARE(ForwardBytestream, 1);

// ---- PacketNumber ---------------------------------------------------------------------------------

const PacketNumber kPacketNumberInvalid(-1);
const PacketNumber kPacketNumberZero(0);
// The largest value with bit 63 clear; one more sets that bit, and the number then reads as
// invalid.
const PacketNumber kPacketNumberMax(0x7fffffffffffffffll);

namespace {

// Sums and differences are formed in uint64_t, where wrapping is defined, and return to the signed
// type here; overflow on int64_t itself would be undefined.
int64_t Wrap(uint64_t v)
{
    return static_cast<int64_t>(v);
}

// a + n for a number of either state; an invalid number that the sum
// would make valid overflows.
PacketNumber AddUnsigned(PacketNumber a, uint64_t n)
{
    // Both callers pass n below 2^63, so a valid a reaches 2^64 - 2 at most: bit 63 may end up
    // set, which already reads as invalid, but the sum cannot wrap round to a small valid number.
    // An invalid a can do that: -1 + 1 gives 0, which the test below catches.
    int64_t sum = Wrap(static_cast<uint64_t>(a.value) + n);
    if (!a.isValid() && sum >= 0) {
        gen_warning("PacketNumber (+): Overflow!");
        return kPacketNumberInvalid;
    }
    return PacketNumber(sum);
}

}  // namespace

uint32_t PacketNumber::toU32(PacketNumber n)
{
    // Read as unsigned, an invalid number such as -1 has its high half set and gives 0 too, so a
    // caller cannot tell packet 0 from a failure by the result alone.
    if (static_cast<uint64_t>(n.value) >> 32) {
        gen_warning("PacketNumber: Overflow!");
        return 0;
    }
    return static_cast<uint32_t>(n.value);
}

uint32_t PacketNumber::diffU32(PacketNumber a, PacketNumber b)
{
    // The comparison is unsigned, so an invalid number ranks above a valid one. A difference of
    // 2^32 or more passes here and fails in toU32 instead: 0x100000005 - 5 warns of overflow and
    // gives 0, not 0xFFFFFFFF.
    if (static_cast<uint64_t>(a.value) < static_cast<uint64_t>(b.value)) {
        gen_warning("PacketNumber (diff): Underflow!");
        return 0xFFFFFFFFu;
    }
    return toU32(PacketNumber(Wrap(static_cast<uint64_t>(a.value) - static_cast<uint64_t>(b.value))));
}

PacketNumber PacketNumber::addU32(PacketNumber a, uint32_t n)
{
    return AddUnsigned(a, n);
}

PacketNumber PacketNumber::subU32(PacketNumber a, uint32_t n)
{
    // n is widened to int64_t to keep the comparison signed. An invalid a is negative, hence below
    // n, and stays invalid; a equal to n is allowed and gives 0.
    if (static_cast<int64_t>(n) > a.value) {
        gen_warning("PacketNumber (-): Underflow!");
        return kPacketNumberInvalid;
    }
    return PacketNumber(a.value - n);
}

PacketNumber PacketNumber::add(PacketNumber a, int64_t b)
{
    if (b < 0) {
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
        // 2^63 has no positive int64_t form. With b = -3, minus is 3 and a = 10 becomes 7.
        uint64_t minus = 0 - static_cast<uint64_t>(b);
        if (minus >= static_cast<uint64_t>(a.value)) {
            gen_warning("PacketNumber (+): Underflow!");
            return kPacketNumberInvalid;
        }
        return PacketNumber(Wrap(static_cast<uint64_t>(a.value) - minus));
    }
    return AddUnsigned(a, static_cast<uint64_t>(b));
}

// ---- Ids ---------------------------------------------------------------------------------------------

const TCS_ID TsNoTaskId = TcsIdMake(0xFFFFFFFFu, TCS_ENTITY_TYPE_THREAD, 0, false);
const TCS_ID TsSystemTaskId = TcsIdMake(0xFFFFFFFEu, TCS_ENTITY_TYPE_THREAD, 0, false);
const TCS_ID TsSpareTaskId = TcsIdMake(0xFFFFFFFDu, TCS_ENTITY_TYPE_THREAD, 0, false);
const TCS_ID TsAddressSpaceZeroId = TcsIdMake(0, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
const TCS_ID TcsThreadZeroId = TcsIdMake(0, TCS_ENTITY_TYPE_THREAD, 0, false);
const TCS_ID TsNoAddressSpaceId =
    TcsIdMake(0xFFFFFFFFu, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);

// ---- Path map -------------------------------------------------------------------------------------------

void TsStringPairListAdd(TsStringPairList *list, const char *first, const char *second)
{
    if (list->count == list->capacity) {
        int32_t grown = list->capacity ? list->capacity * 2 : 5;
        auto *pairs = static_cast<TsStringPair *>(
            gen_calloc_hook(static_cast<uint64_t>(grown), sizeof(TsStringPair)));
        // On the first growth, from 0 to 5, there is no old array, and memcpy must not be given a
        // null source even for zero bytes.
        if (list->count)
            memcpy(pairs, list->pairs, static_cast<size_t>(list->count) * sizeof(TsStringPair));
        // The strings went over with the copied pointers, so the old array is freed without the
        // texts it pointed to.
        gen_free_hook(list->pairs);
        list->pairs = pairs;
        list->capacity = grown;
    }
    list->pairs[list->count++] = {gen_strdup(first), gen_strdup(second)};
}

// Frees both texts of each pair, then the array, and leaves an empty list that can be filled
// again.
void TsStringPairListFree(TsStringPairList *list)
{
    for (int32_t i = 0; i < list->count; ++i) {
        gen_free_hook(list->pairs[i].first);
        gen_free_hook(list->pairs[i].second);
    }
    gen_free_hook(list->pairs);
    *list = TsStringPairList();
}

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

int32_t TracePathMapApply(const TsStringPairList *map, const char *path, char **out)
{
    *out = nullptr;
    if (!path)
        return 0;
    // Pairs are tried in the order they were added and the first match wins, even when a later
    // prefix is longer, so the more specific prefix has to be added first. A null map matches
    // nothing.
    for (int32_t i = 0; map && i < map->count; ++i) {
        const char *prefix = map->pairs[i].first;
        const char *replacement = map->pairs[i].second;
        size_t n = prefix ? strlen(prefix) : 0;
        if (!n || !replacement || strncmp(path, prefix, n) != 0)
            continue;
        // The match has to end at a path component: "/src" fits "/src/a.c" but not "/srcs/a.c",
        // nor the path "/src" alone, where path[n] is the terminator.
        if (!IsSeparator(prefix[n - 1]) && !IsSeparator(path[n]))
            continue;
        // One separator after the prefix is dropped, because the replacement or the join supplies
        // its own: "/src/a.c" with prefix "/src" leaves "a.c".
        const char *rest = path + n;
        if (IsSeparator(*rest))
            ++rest;
        size_t r = strlen(replacement);
        char *result = r && IsSeparator(replacement[r - 1])
                           ? gen_asprintf("%s%s", replacement, rest)
                           : gen_path_join(replacement, rest);
        // The style follows the start of the finished path and covers the kept tail too:
        // replacement "/work/" and rest "a\b.c" give "/work/a\b.c", which becomes "/work/a/b.c".
        TsConvertSeparators(result, !(result[0] == '/' || result[0] == '~'));
        *out = result;
        return 1;
    }
    return 0;
}

// ---- Event names ------------------------------------------------------------------------------------------

namespace {

// A built-in row with a literal name; SetEntry turns it into a table entry that owns a copy.
struct BuiltinEvent {
    const char *name;
    uint8_t hidden, error, protocol_error, exception;
    uint32_t discontinuity;
};

// A row's position is its event code, so inserting or moving a row renumbers the codes behind it.
// The size 75 is repeated in both loops of initTSPEInfo and has to change with them.
const BuiltinEvent kBuiltinEvents[75] = {
    {"Trigger", 0, 0, 0, 0, 0},
    {"Trace Disabled", 0, 0, 0, 0, 2},
    {"FIFO Overflow", 0, 0, 0, 0, 1},
    {"Debug Mode", 0, 0, 0, 0, 0},
    {"Reset", 0, 0, 0, 1, 0},
    {"Undefined Instruction", 0, 0, 0, 1, 0},
    {"Software Interrupt", 0, 0, 0, 1, 0},
    {"Prefetch Abort", 0, 0, 0, 1, 0},
    {"Data Abort", 0, 0, 0, 1, 0},
    {"Unknown Exception", 0, 0, 0, 1, 0},
    {"IRQ", 0, 0, 0, 1, 0},
    {"FIQ", 0, 0, 0, 1, 0},
    {"Error: Invalid 5 Packet Address Broadcast!", 0, 1, 1, 0, 0},
    {"No Full Address Broadcast found!", 0, 1, 1, 0, 0},
    {"Error: Pipeline status is instruction executed with data, but data trace was not enabled.", 0, 1, 0, 0, 0},
    {"Error: Pipeline status indicates data generated by instruction that doesn't generate data.", 0, 1, 0, 0, 0},
    {"Undefined", 0, 1, 0, 0, 0},
    {"Error: Check PANDO version!", 0, 1, 0, 0, 0},
    {"Error: Failed to Read new CTR value.", 0, 1, 0, 0, 0},
    {"Error: Could not determine branch destination address.", 0, 1, 0, 0, 0},
    {"Error: Invalid trace data!  No Synchronizing Event.", 0, 1, 1, 0, 0},
    {"Error: ES indicates interrupt, but TS does not.", 0, 1, 0, 0, 0},
    {"Error: TS indicates interrupt, but ES does not.", 0, 1, 0, 0, 0},
    {"Error: Trace data indicates that unconditional branch was not taken.", 0, 1, 0, 0, 0},
    {"Error: Trace data indicates a branch is taken but there is no branch to take.", 0, 1, 0, 0, 0},
    {"Interrupt", 0, 0, 0, 1, 0},
    {"Error: Could not locate out of sequence broadcasts.", 0, 1, 0, 0, 0},
    {"Entered Java Mode", 0, 0, 0, 0, 2},
    {"PC Changed by Debugger", 0, 0, 0, 0, 2},
    {"Error: Unconditional instruction traced as not executed.", 0, 1, 0, 0, 0},
    {"Trace Disabled by Context Switch", 0, 0, 0, 0, 1},
    {"Error: Trace is no longer synchronized.  Resynchronizing.", 0, 1, 0, 0, 2},
    {"Context switch to unknown address space.  Resynchronizing.", 0, 1, 0, 0, 2},
    {"Error: Trace is not byte aligned.  Trace data is corrupt.", 0, 1, 1, 0, 0},
    {"Error: Unrecognized packet type.  Trace data may be corrupt.", 0, 1, 1, 0, 0},
    {"Error: Unrecognized P header type.  Trace data may be corrupt.", 0, 1, 1, 0, 0},
    {"Imprecise Data Abort", 0, 0, 0, 1, 0},
    {"Uncorrelated Data Start", 1, 0, 0, 0, 0},
    {"Uncorrelated Data End", 1, 0, 0, 0, 0},
    {"Error: Invalid Data Packet. Trace data is corrupt.", 0, 1, 1, 0, 0},
    {"Hidden", 0, 0, 0, 0, 2},
    {"Error: Unexpected Out of Order data.", 0, 1, 0, 0, 0},
    {"Error: Invalid trace data!", 0, 1, 0, 0, 0},
    {"Error: Expected data packet for instruction", 0, 1, 0, 0, 0},
    {"Error: Uncorrelated instrumented store into trace buffer", 0, 1, 0, 0, 0},
    {"Error: Unexpected data packet", 0, 1, 0, 0, 0},
    {"Error: Invalid PC packet address", 0, 1, 0, 0, 0},
    {"Error: Could not read opcode", 0, 1, 0, 0, 0},
    {"Precise Data Abort", 0, 0, 0, 1, 0},
    {"Secure Monitor Interrupt", 0, 0, 0, 1, 0},
    {"Untraced Functions", 0, 0, 0, 0, 0},
    {"Callback from untraced functions", 0, 0, 0, 0, 0},
    {"Store Failed", 0, 0, 0, 0, 0},
    {"Register's Invalidated", 1, 0, 0, 0, 0},
    {"Hard Fault", 0, 0, 0, 1, 0},
    {"Bus Fault", 0, 0, 0, 1, 0},
    {"Debug Monitor", 0, 0, 0, 1, 0},
    {"Non-Maskable Interrupt", 0, 0, 0, 1, 0},
    {"Usage Fault", 0, 0, 0, 1, 0},
    {"MemManage", 0, 0, 0, 1, 0},
    {"SVC", 0, 0, 0, 1, 0},
    {"PendSV", 0, 0, 0, 1, 0},
    {"System Tick", 0, 0, 0, 1, 0},
    {"Error", 0, 1, 0, 0, 0},
    {"Warning", 0, 1, 0, 0, 0},
    {"Return From Exception", 0, 0, 0, 0, 0},
    {"Data Overflow Start", 0, 0, 0, 0, 0},
    {"Data Overflow End", 0, 0, 0, 0, 0},
    {"Memory values read from target memory:", 0, 0, 0, 0, 0},
    {"Protocol Error", 0, 1, 1, 0, 0},
    {"Sleep", 0, 0, 0, 0, 0},
    {"Task Started", 0, 0, 0, 0, 0},
    {"Marker", 0, 0, 0, 0, 0},
    {"Some trace may be missing for this core", 0, 1, 1, 0, 2},
    {"Some trace could not be decoded.", 0, 0, 0, 0, 2},
};

const char kInvalidEvent[] = "Invalid event";

void SetEntry(TsEventInfo *e, const char *name, uint8_t hidden, uint8_t error, uint8_t protocol,
              uint8_t exception, uint32_t discontinuity)
{
    // The copy is made before the old name is freed, so name may even be the entry's own text. The
    // old name must be null or owned, which the zeroed entries of a new TsEventTable ensure.
    char *copy = gen_strdup(name);
    gen_free_hook(e->name);
    *e = {copy, hidden, error, protocol, exception, discontinuity};
}

bool Flag(const JsonValue *object, const char *name)
{
    // The preset false is the answer when the lookup stores nothing, so a JSON entry need list
    // just the flags it sets.
    bool v = false;
    JsonObjectGetBool(object, name, &v);
    return v;
}

}  // namespace

void initTSPEInfo(TsEventTable *table, const char *json)
{
    for (uint32_t i = 0; i < 75; ++i) {
        const BuiltinEvent &b = kBuiltinEvents[i];
        SetEntry(&table->entries[i], b.name, b.hidden, b.error, b.protocol_error, b.exception,
                 b.discontinuity);
    }
    // Unassigned codes count as errors with discontinuity 2, the value TsEventDiscontinuity also
    // gives for codes outside the table.
    for (uint32_t i = 75; i < 255; ++i)
        SetEntry(&table->entries[i], kInvalidEvent, 0, 1, 0, 0, 2);
    if (!json)
        return;
    UTString error;
    JsonValue *root = JsParse(json, &error);
    if (!root) {
        // The built-in entries are in place by now, so unreadable JSON costs just its own
        // additions and the table stays usable.
        gen_warning("initTSPEInfo JsParse error: %s", error.c_str());
        return;
    }
    // JSON codes start at 128, so the built-in rows 0 to 74 cannot be replaced from there.
    for (uint32_t code = 128; code < 256; ++code) {
        char key[12];
        gen_snprintf(key, sizeof key, "%d", static_cast<int32_t>(code));
        JsonValue *entry = nullptr;
        // The codes have to be contiguous: with "128", "129" and "131" present, the missing 130
        // ends the loop and 131 keeps its default.
        if (!JsonObjectGet(root, key, &entry) || !entry)
            break;
        const char *name = nullptr;
        JsonObjectGetString(entry, "string", &name);
        uint32_t discontinuity = 0;
        JsonObjectGetUInt32(entry, "discontinuity", &discontinuity);
        SetEntry(&table->entries[code], name, Flag(entry, "hidden"), Flag(entry, "error"),
                 Flag(entry, "protocol_error"), Flag(entry, "exception"), discontinuity);
    }
    // The tree can go now because SetEntry has copied the names out of it.
    JsonFree(root);
}

void TsEventTableFree(TsEventTable *table)
{
    // Clearing the entries as well leaves no dangling names, so initTSPEInfo can fill the same
    // table again.
    for (TsEventInfo &e : table->entries) {
        gen_free_hook(e.name);
        e = {};
    }
}

char *TsEventName(const TsEventTable *table, uint32_t code)
{
    // Both outcomes are fresh allocations, so the caller frees the text without asking which one
    // it got.
    if (code >= 256)
        return gen_asprintf("Invalid event number: %d (0x%x)", static_cast<int32_t>(code), code);
    return gen_strdup(table->entries[code].name);
}

uint32_t TsEventDiscontinuity(const TsEventTable *table, uint32_t code)
{
    return code >= 256 ? 2 : table->entries[code].discontinuity;
}

// ---- Small helpers -------------------------------------------------------------------------------------------

const char *TsMemoryAccessName(uint8_t access, bool showHit)
{
    // Bit 7 matters just for reads and bit 2 just for writes: 0x81 with showHit gives "R, Miss",
    // 0x06 gives "Failed Write", and 0x81 without showHit is plain "R".
    switch (access & 3) {
    case 0:
        return "Unknown";
    case 1:
        if (!showHit)
            return "R";
        return access & 0x80 ? "R, Miss" : "R, Hit";
    case 2:
        return access & 4 ? "Failed Write" : "W";
    default:
        return "Invalid Memory Access Type";
    }
}

uint32_t get_trace_inst_len(uint32_t arch, uint32_t instruction, uint8_t length)
{
    switch (arch) {
    case 3: case 4: case 14: case 17: case 21: case 36: case 39: case 46: case 52:
        // For these architectures the packet's own length is passed on unchanged, zero included.
        return length;
    case 16:
        if (length == 0)
            return 4;
        // The top four bits decide: an odd value below 8 means 4 bytes, the rest 2. So 0x10000000
        // gives 4, 0x20000000 gives 2 and 0x90000000 gives 2. A nonzero length is not used beyond
        // the test above.
        return instruction >> 28 < 8 ? ((instruction >> 28) & 1 ? 4 : 2) : 2;
    case 10: case 24: case 25:
        if (length == 0)
            return 4;
        // Anything in the upper half makes it a 4-byte instruction: 0xF0001234 gives 4, 0x0000BF00
        // gives 2.
        return instruction >> 16 ? 4 : 2;
    case 50:
        return 4;
    default:
        gen_error("Need to implement get_trace_inst_len()");
        return 4;
    }
}

namespace {

// The leading newline belongs to the tag, so a tag on the very first line is not recognised.
// TsTriggerPosWrite spells the same text in its format, and the two have to stay alike.
const char kTriggerTag[] = "\n%trigger_pos=";

}  // namespace

// Has to run before TsStripComments on the same text, since the tag begins with "%" and would be
// removed there as a comment.
int32_t TsTriggerPosRead(char *utdl, double *position)
{
    char *tag = utdl ? strstr(utdl, kTriggerTag) : nullptr;
    if (!tag)
        return 0;
    // When no number follows, position keeps its old value and the result is 0, yet the text is
    // still cut at the tag.
    int32_t found = sscanf(tag + strlen(kTriggerTag), "%lf", position) == 1;
    *tag = '\0';
    return found;
}

char *TsTriggerPosWrite(const char *utdl, double position)
{
    char *copy = gen_strdup(utdl ? utdl : "");
    if (char *tag = strstr(copy, kTriggerTag))
        *tag = '\0';
    // %lf writes six decimals, so 0.5 becomes "0.500000" and finer digits are rounded away on a
    // write and read.
    char *out = gen_asprintf("%s\n%%trigger_pos=%lf", copy, position);
    gen_free_hook(copy);
    return out;
}

char *TsStripComments(const char *text, bool dropAllBlanks)
{
    if (!text)
        return nullptr;
    // The output is never longer than the input, so this one allocation is enough and the loop
    // needs no bounds check.
    auto *out = static_cast<char *>(gen_calloc_hook(strlen(text) + 1, 1));
    size_t n = 0;
    bool lineStart = true;
    for (const char *p = text; *p; ++p) {
        if (*p == '%') {
            while (*p && *p != '\n')
                ++p;
            // Stops on the terminator itself; going on would let the loop's ++p step past the end
            // of the text.
            if (!*p)
                break;
            if (!lineStart)
                --p;  // keep the newline that ends a comment after text
            // A comment that fills its line disappears together with its newline: "a\n%x\nb" gives
            // "a\nb". After text the newline is read again, so "a%x\nb" gives "a\nb" too, instead
            // of joining the lines.
            continue;
        }
        bool blank = *p == ' ' || *p == '\t' || *p == '\n';
        // Updated before blanks are dropped, so it describes the input, not the output. An
        // indented comment therefore does not count as starting its line.
        lineStart = *p == '\n';
        if (blank && (dropAllBlanks || n == 0))
            continue;
        out[n++] = *p;
    }
    out[n] = '\0';
    return out;
}

bool TsHasWord(const char *text, const char *word)
{
    size_t n = word ? strlen(word) : 0;
    if (!text || !n)
        return false;
    // The search resumes one character after a failed hit, so overlapping occurrences are found:
    // for "foo" in "foobar foo:" the first is followed by "b" and the second matches. What
    // precedes the word is not examined, and a blank after it is no match.
    for (const char *p = strstr(text, word); p; p = strstr(p + 1, word)) {
        char next = p[n];
        if (next == '\0' || next == '$' || next == '%' || next == ':')
            return true;
    }
    return false;
}

void TsConvertSeparators(char *path, bool toBackslash)
{
    // Replacing character by character keeps the length, so no reallocation is needed; a null path
    // is accepted.
    for (char *p = path; p && *p; ++p) {
        if (toBackslash && *p == '/')
            *p = '\\';
        else if (!toBackslash && *p == '\\')
            *p = '/';
    }
}

// ---- Packet record layouts ----------------------------------------------------------------------------

void TsPacket28To32(const uint32_t *s, uint32_t *l)
{
    // Word 1 of the long form is filled with 0. Type 10 also gets 0 in word 5, its s[4] and s[5]
    // move to words 6 and 7, and s[6] is dropped; other types keep s[4] to s[6] in words 5 to 7.
    bool t10 = (s[0] & 0xFF) == 10;
    const uint32_t out[8] = {s[0], 0,    s[1], s[2], s[3], t10 ? 0 : s[4], t10 ? s[4] : s[5],
                             t10 ? s[5] : s[6]};
    // The result is built aside and stored at the end, so l may be the same memory as s, given
    // room for eight words.
    memcpy(l, out, sizeof out);
}

void TsPacket32To28(uint32_t *words)
{
    const uint32_t *l = words;
    bool t10 = (l[0] & 0xFF) == 10;
    // The inverse of TsPacket28To32: word 1 is dropped, and for type 10 word 5 as well, with 0 in
    // the last place. A type 10 record therefore returns from the round trip with its seventh word
    // cleared.
    const uint32_t out[7] = {l[0], l[2], l[3], l[4], t10 ? l[6] : l[5], t10 ? l[7] : l[6],
                             t10 ? 0 : l[7]};
    // Seven words are stored; the eighth keeps its old content and is no longer part of the
    // record.
    memcpy(words, out, sizeof out);
}

uint32_t *TsPacketsTo32(const uint32_t *records28, uint32_t count)
{
    auto *out = static_cast<uint32_t *>(gen_calloc_hook(count, 32));
    // The strides are in words, not bytes: record 2 is read from word 14 and written to word 16.
    for (uint32_t i = 0; i < count; ++i)
        TsPacket28To32(records28 + 7 * i, out + 8 * i);
    return out;
}
