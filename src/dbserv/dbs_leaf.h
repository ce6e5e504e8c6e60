// The leaf types of the debug-server interface's messages and the small
// helpers that the generated record functions share.
//
// A leaf travels as the body of a structure field in raw, untagged words,
// always in the word order given here (the 64-bit layout flag concerns
// tagged u64 fields only):
//   TCS_ID    number low, number high, type, uniquifier
//   gadr      first half (low), second half (high)
//   U64Value  low 32 bits, high 32 bits
//   MVALUE    size byte; the value (size 1: a byte, 2: a u16, 3 and 4: a
//             u32, 8: high word then low word, anything else the 16 bytes
//             of the value area); the extra word. Raw words are aligned to
//             their size, so padding follows the size byte.
// Reads past the end of a body yield 0, so an absent leaf reads as all
// zeros (TCS_ID_INVALID, address 0, an MVALUE of size 0).
//
// Arrays of strings and records carry their element count under the fixed
// field id 22 and every element under 23. The count comes from the peer:
// DbsAvailableElements bounds it by the element fields that really follow,
// so no message can make a reader allocate more than it carries.
#ifndef OSTRIX_DBSERV_DBS_LEAF_H
#define OSTRIX_DBSERV_DBS_LEAF_H

#include <cstdint>

#include "stp/stp_bmsg.h"
#include "stp/stp_log.h"
#include "stp/stp_packet.h"
#include "target/records/gadr_record.h"
#include "tcserv/records/tcs_id.h"

// Fixed field ids: the status data's case selector, and the count and the
// elements of an array of strings or records.
enum : int32_t {
    DBS_ID_SELECTOR = 0,
    DBS_ID_ARRAY_COUNT = 22,
    DBS_ID_ARRAY_ELEMENT = 23,
};

// A 64-bit number that the interface declares as a structure.
typedef uint64_t U64Value;

// The value of one memory unit: a u8, u16, u32 or u64 at the start of the
// value area for sizes 1, 2, 3-4 and 8; all 16 bytes for any other size.
// extra travels with it uninterpreted.
struct MVALUE {
    union {
        uint8_t bytes[16];
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
    } value = {};
    uint32_t extra = 0;
    uint8_t size = 4;
};

// The invalid address, both halves all ones.
inline constexpr gadr kDbsInvalidGadr = {0xFFFFFFFFu, 0xFFFFFFFFu};

// ---- Raw bodies ---------------------------------------------------------------------
void TcsIdMarshal(const TCS_ID &id, STPBuffer *buffer);
void TcsIdUnmarshal(TCS_ID *id, STPBuffer *buffer);
void GadrMarshal(const gadr &a, STPBuffer *buffer);
void GadrUnmarshal(gadr *a, STPBuffer *buffer);
void U64ValueInit(U64Value *v);
void U64ValueFree(U64Value *v);
void U64ValueMarshal(const U64Value &v, STPBuffer *buffer);
void U64ValueUnmarshal(U64Value *v, STPBuffer *buffer);
void MVALUEInit(MVALUE *v);
void MVALUEFree(MVALUE *v);
void MVALUEMarshal(const MVALUE &v, STPBuffer *buffer);
void MVALUEUnmarshal(MVALUE *v, STPBuffer *buffer);

// ---- Print forms ----------------------------------------------------------------------
// TCS_ID: its log form; gadr and U64Value: 16 hex digits, high half first;
// MVALUE: 2, 4, 6, 8 or 16 hex digits by size, else "MVALUE".
void TcsIdPrint(const TCS_ID &id, STPLog *log);
void GadrPrint(const gadr &a, STPLog *log);
void U64ValuePrint(const U64Value &v, STPLog *log);
void MVALUEPrint(const MVALUE &v, STPLog *log);

// ---- Field helpers -------------------------------------------------------------------
// The peer's id of a local field id (the map of the connection).
inline int32_t DbsPeerId(const int32_t *map, int32_t local)
{
    return map ? map[local] : local;
}

// A leaf or record as one structure field under id.
template <class T>
inline void DbsPutLeaf(STPPacket *m, int32_t id, const T &v, void (*write)(const T &, STPBuffer *))
{
    int32_t slot = 0;
    BMsgPutStructBegin(m, &slot, id);
    write(v, m);
    BMsgPutStructEnd(m, &slot);
}

template <class T>
inline void DbsGetLeaf(STPPacket *m, int32_t peerId, T *v, void (*read)(T *, STPBuffer *))
{
    uint64_t saved = 0;
    BMsgGetStructBegin(m, &saved, peerId);
    read(v, m);
    BMsgGetStructEnd(m, &saved);
}

template <class T>
inline void DbsPutRecord(STPPacket *m, int32_t id, const T *r, void (*put)(const T *, STPPacket *))
{
    int32_t slot = 0;
    BMsgPutStructBegin(m, &slot, id);
    put(r, m);
    BMsgPutStructEnd(m, &slot);
}

template <class T>
inline void DbsGetRecord(STPPacket *m, int32_t peerId, T *r, const int32_t *map,
                         void (*get)(T *, STPPacket *, const int32_t *))
{
    uint64_t saved = 0;
    BMsgGetStructBegin(m, &saved, peerId);
    get(r, m, map);
    BMsgGetStructEnd(m, &saved);
}

// How many of the announced elements of an array of strings or records the
// current scope really holds: the element fields (id 23) behind the count
// just read, up to the next array count (id 22), at most announced.
uint32_t DbsAvailableElements(const STPPacket *m, uint32_t announced);

// A string value of a log line: "\"%s\"", null as "\"\"".
void DbsPrintString(STPLog *log, const char *s);
// A value that must not reach a log (a password): its presence only.
void DbsPrintMasked(STPLog *log, const char *s);

#endif  // OSTRIX_DBSERV_DBS_LEAF_H
