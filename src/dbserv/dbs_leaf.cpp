/*
 * Converts the small fixed-layout values of debug-server messages to and from raw words, prints
 * them for logs, and counts the array elements a packet really holds. Each Marshal and Unmarshal
 * pair shares an unwritten contract: both sides must move the same words in the same order,
 * because the body carries no tags to resynchronise on. MVALUE alone varies in length, so its size
 * byte goes first and selects the layout on both sides. The element count is a look-ahead that
 * leaves the packet's read position untouched.
 */
#include "dbserv/dbs_leaf.h"

#include <cstring>

namespace {

inline uint32_t load_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

// ---- TCS_ID -------------------------------------------------------------------------------

void TcsIdMarshal(const TCS_ID &id, STPBuffer *buffer)
{
    uint32_t words[4];
    TcsIdToWords(id, words);
    for (uint32_t w : words)
        buffer->putU32(w);
}

void TcsIdUnmarshal(TCS_ID *id, STPBuffer *buffer)
{
    uint32_t words[4];
    for (uint32_t &w : words)
        w = buffer->getU32();
    *id = TcsIdFromWords(words);
}

void TcsIdPrint(const TCS_ID &id, STPLog *log)
{
    char text[TCS_ID_LOG_TEXT_SIZE];
    STPLogPrintf(log, "%s", TcsIdLogText(id, text, sizeof text));
}

// ---- gadr and U64Value -----------------------------------------------------------------------

void GadrMarshal(const gadr &a, STPBuffer *buffer)
{
    buffer->putU32(a.lo);
    buffer->putU32(a.hi);
}

void GadrUnmarshal(gadr *a, STPBuffer *buffer)
{
    a->lo = buffer->getU32();
    a->hi = buffer->getU32();
}

void GadrPrint(const gadr &a, STPLog *log)
{
    STPLogPrintf(log, "%.8x%.8x", a.hi, a.lo);
}

void U64ValueInit(U64Value *v)
{
    *v = 0;
}

void U64ValueFree(U64Value *) {}

void U64ValueMarshal(const U64Value &v, STPBuffer *buffer)
{
    // 0x1122334455667788 goes out as 0x55667788, then 0x11223344.
    buffer->putU32(static_cast<uint32_t>(v));
    buffer->putU32(static_cast<uint32_t>(v >> 32));
}

void U64ValueUnmarshal(U64Value *v, STPBuffer *buffer)
{
    // Separate statements fix the read order, and the 64-bit type keeps the shift by 32 defined.
    uint64_t lo = buffer->getU32();
    uint64_t hi = buffer->getU32();
    *v = hi << 32 | lo;
}

void U64ValuePrint(const U64Value &v, STPLog *log)
{
    STPLogPrintf(log, "%.8x%.8x", static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

// ---- MVALUE -----------------------------------------------------------------------------------

void MVALUEInit(MVALUE *v)
{
    memset(&v->value, 0, sizeof v->value);
    v->extra = 0;
    v->size = 4;
}

void MVALUEFree(MVALUE *) {}

void MVALUEMarshal(const MVALUE &v, STPBuffer *buffer)
{
    buffer->putU8(v.size);
    switch (v.size) {
    case 1:
        buffer->putU8(v.value.u8);
        break;
    case 2:
        buffer->putU16(v.value.u16);
        break;
    case 3:
    case 4:
        buffer->putU32(v.value.u32);
        break;
    case 8:
        // High word first, the reverse of U64Value, so the two bodies are not interchangeable.
        buffer->putU32(static_cast<uint32_t>(v.value.u64 >> 32));
        buffer->putU32(static_cast<uint32_t>(v.value.u64));
        break;
    // Size 0 lands here too and still carries all 16 bytes.
    default:
        for (uint8_t b : v.value.bytes)
            buffer->putU8(b);
        break;
    }
    buffer->putU32(v.extra);
}

void MVALUEUnmarshal(MVALUE *v, STPBuffer *buffer)
{
    // Clears all 16 bytes, so a narrow value leaves no stale data behind it.
    memset(&v->value, 0, sizeof v->value);
    v->size = buffer->getU8();
    switch (v->size) {
    case 1:
        v->value.u8 = buffer->getU8();
        break;
    case 2:
        v->value.u16 = buffer->getU16();
        break;
    case 3:
    case 4:
        v->value.u32 = buffer->getU32();
        break;
    case 8: {
        uint64_t hi = buffer->getU32();
        uint64_t lo = buffer->getU32();
        v->value.u64 = hi << 32 | lo;
        break;
    }
    default:
        for (uint8_t &b : v->value.bytes)
            b = buffer->getU8();
        break;
    }
    v->extra = buffer->getU32();
}

void MVALUEPrint(const MVALUE &v, STPLog *log)
{
    switch (v.size) {
    case 1:
        STPLogPrintf(log, "%.2x", v.value.u8);
        break;
    case 2:
        STPLogPrintf(log, "%.4x", v.value.u16);
        break;
    case 3:
        // Six digits is a minimum: 0x123 prints as 000123, while a nonzero top byte would show as
        // extra digits.
        STPLogPrintf(log, "%.6x", v.value.u32);
        break;
    case 4:
        STPLogPrintf(log, "%.8x", v.value.u32);
        break;
    case 8:
        STPLogPrintf(log, "%.8x%.8x", static_cast<uint32_t>(v.value.u64 >> 32),
                     static_cast<uint32_t>(v.value.u64));
        break;
    default:
        STPLogAppendString(log, "MVALUE");
        break;
    }
}

// ---- Arrays -----------------------------------------------------------------------------------

uint32_t DbsAvailableElements(const STPPacket *m, uint32_t announced)
{
    if (announced == 0 || !m->start)
        return 0;
    int64_t end = m->fieldScopeEnd;
    if (end > m->capacity())
        end = m->capacity();
    // The elements follow the count just read.
    int64_t pos = m->readPos - m->start;
    if (pos < static_cast<int64_t>(m->fieldScopeStart))
        pos = m->fieldScopeStart;
    uint32_t found = 0;
    while (found < announced) {
        // Fields start on 4-byte offsets from the packet start, so 5 becomes 8 and 8 stays.
        pos = (pos + 3) & ~static_cast<int64_t>(3);
        if (pos + 4 > end)
            break;
        uint32_t tag = load_u32(m->start + pos);
        if (tag == 0)
            break;
        pos += 4;
        // The low four bits hold a short length and the bits from 8 up the id: 0x1704 is id 23
        // with 4 bytes.
        int64_t length = tag & 0xF;
        // A zero here means that the next word holds the length.
        if (length == 0) {
            if (pos + 4 > end)
                break;
            length = load_u32(m->start + pos);
            pos += 4;
        }
        // Comparing with the space left, in 64 bits, keeps a huge length from wrapping; a
        // truncated element is not counted.
        if (length > end - pos)
            break;
        int32_t id = static_cast<int32_t>(tag) >> 8;
        if (id == DBS_ID_ARRAY_COUNT)
            break;  // the next array's count: its elements are not ours
        if (id == DBS_ID_ARRAY_ELEMENT)
            ++found;
        // Skips the whole body, so elements nested inside a record are not counted.
        pos += length;
    }
    return found;
}

// ---- Log values -------------------------------------------------------------------------------

void DbsPrintString(STPLog *log, const char *s)
{
    STPLogPrintf(log, "\"%s\"", s ? s : "");
}

void DbsPrintMasked(STPLog *log, const char *s)
{
    // The mask has a fixed width, so it does not reveal the length; null and empty look alike.
    STPLogAppendString(log, s && *s ? "\"********\"" : "\"\"");
}
