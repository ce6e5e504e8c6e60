// Value types and small helpers shared by the trace-server link and the
// trace files: checked packet numbers, the task and address-space ids of
// the trace records, source-path substitution, trace event names, memory
// access names, instruction lengths of trace packets and the trigger
// position that travels inside UTDL text.
#ifndef OSTRIX_TRACESERV_TS_TYPES_H
#define OSTRIX_TRACESERV_TS_TYPES_H

#include <cstdint>

#include "tcserv/records/tcs_id.h"

// The index of a trace packet; a value with bit 63 set is invalid. The
// arithmetic checks its range: a result outside it warns with the
// operation's text and gives the value listed by each operation. Numbers
// come from collectors and trace files, so nothing here ends the process.
class PacketNumber {
public:
    PacketNumber() = default;  // invalid
    explicit PacketNumber(int64_t v) : value(v) {}

    bool isValid() const { return value >= 0; }
    static PacketNumber fromHalves(uint32_t high, uint32_t low)
    {
        return PacketNumber(static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low));
    }

    // Low 32 bits; 0 with "PacketNumber: Overflow!" when the high half is set.
    static uint32_t toU32(PacketNumber n);
    // a - b; 0xFFFFFFFF with "PacketNumber (diff): Underflow!" when a < b.
    static uint32_t diffU32(PacketNumber a, PacketNumber b);
    static PacketNumber addU32(PacketNumber a, uint32_t n);
    static PacketNumber subU32(PacketNumber a, uint32_t n);
    static PacketNumber add(PacketNumber a, int64_t b);

    int64_t value = -1;
};

extern const PacketNumber kPacketNumberInvalid;
extern const PacketNumber kPacketNumberZero;
extern const PacketNumber kPacketNumberMax;

// A packet position: a 32-bit index and its packet number.
struct PacketPosition {
    int32_t index = -1;
    PacketNumber number;
};

// Ids of the task and address-space records of the trace files.
extern const TCS_ID TsNoTaskId;            // thread 0xFFFFFFFF
extern const TCS_ID TsSystemTaskId;        // thread 0xFFFFFFFE, the task "System"
extern const TCS_ID TsSpareTaskId;         // thread 0xFFFFFFFD
extern const TCS_ID TsAddressSpaceZeroId;  // address space 0
extern const TCS_ID TsNoAddressSpaceId;    // address space 0xFFFFFFFF
extern const TCS_ID TcsThreadZeroId;        // thread 0

// A tagged 64-bit id: a number in the high word, 0xFFFFFFFE in the low one.
inline uint64_t TsTaggedId(uint32_t number)
{
    return static_cast<uint64_t>(number) << 32 | 0xFFFFFFFEu;
}
inline bool TsIsTaggedId(uint64_t v)
{
    return static_cast<uint32_t>(v) == 0xFFFFFFFEu;
}

// ---- Source-path substitution ------------------------------------------------------------

struct TsStringPair {
    char *first;
    char *second;
};

// Owned pairs; the array starts at 5 and doubles.
struct TsStringPairList {
    int32_t count = 0;
    int32_t capacity = 0;
    TsStringPair *pairs = nullptr;
};
void TsStringPairListAdd(TsStringPairList *list, const char *first, const char *second);
void TsStringPairListFree(TsStringPairList *list);

// The path with the first matching prefix (followed by a separator, or
// ending in one) replaced: 1 and a new text in *out (the caller's), else 0.
// A result that starts with "/" or "~" takes "/" separators, any other "\".
int32_t TracePathMapApply(const TsStringPairList *map, const char *path, char **out);

// ---- Trace event names ----------------------------------------------------------------------

struct TsEventInfo {
    char *name;  // owned
    uint8_t hidden;
    uint8_t error;
    uint8_t protocol_error;
    uint8_t exception;
    uint32_t discontinuity;
};

struct TsEventTable {
    TsEventInfo entries[256] = {};
};

// Entries 0-74 from the built-in table, 75-254 "Invalid event"; then codes
// 128 upward from the JSON object json (when given) up to the first code it
// lacks: {"128": {"string": ..., "hidden": ..., "error": ...,
// "protocol_error": ..., "exception": ..., "discontinuity": n}}.
void initTSPEInfo(TsEventTable *table, const char *json);
void TsEventTableFree(TsEventTable *table);
// A new text: the entry's name, "Invalid event number: %d (0x%x)" from 256.
char *TsEventName(const TsEventTable *table, uint32_t code);
uint32_t TsEventDiscontinuity(const TsEventTable *table, uint32_t code);

// ---- Small helpers -----------------------------------------------------------------------------

// "Unknown", "R" ("R, Hit"/"R, Miss" with showHit), "W"/"Failed Write" or
// "Invalid Memory Access Type" by the low two bits of access.
const char *TsMemoryAccessName(uint8_t access, bool showHit);

// The length in bytes of the instruction of a trace packet of architecture arch.
uint32_t get_trace_inst_len(uint32_t arch, uint32_t instruction, uint8_t length);

// The trigger position tag "\n%trigger_pos=<n>" of UTDL text. Reading cuts
// the text at the tag and gives 1 when a number followed it; writing gives
// a new text (the caller's) with any old tag replaced.
int32_t TsTriggerPosRead(char *utdl, double *position);
char *TsTriggerPosWrite(const char *utdl, double position);

// A new copy of text without "%" comments; blanks dropped everywhere with
// dropAllBlanks, else only those before the first character kept.
char *TsStripComments(const char *text, bool dropAllBlanks);
// word occurs in text followed by its end, "$", "%" or ":".
bool TsHasWord(const char *text, const char *word);
// Every "/" to "\" (toBackslash) or back, in place.
void TsConvertSeparators(char *path, bool toBackslash);

// ---- Packet record layouts ------------------------------------------------------------------
// Trace packet records come as seven u32 words (28 bytes) or eight (32);
// the low byte of the first word is the record type, and type 10 places its
// words differently.
void TsPacket28To32(const uint32_t *s, uint32_t *l);
// The 32-byte record at words becomes its 28-byte form in place.
void TsPacket32To28(uint32_t *words);
// A new array (gen_calloc_hook, the caller's) of count 32-byte records from
// count 28-byte ones.
uint32_t *TsPacketsTo32(const uint32_t *records28, uint32_t count);

#endif  // OSTRIX_TRACESERV_TS_TYPES_H
