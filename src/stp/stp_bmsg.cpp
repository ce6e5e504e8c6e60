/*
 * Writes, finds and checks binary tagged fields inside a packet. Each writer puts a tag and then a
 * value through the packet's own put calls; nested fields get a zero length that is patched once
 * their contents are in place. The typed readers go through findTag, which narrows the packet's
 * read cursor and write end to one field, so the packet's get calls see nothing outside it.
 * Entering a nested field turns that narrowed range into the current scope, and leaving it must
 * follow in reverse order with the same saved slot. BMsgValidate walks the same layout with the
 * same field parser but changes nothing in the packet.
 */
#include "stp/stp_bmsg.h"

#include <cstring>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "stp/stp_peernotices.h"

GSWITCH_DECLARE(FixOutOfOrderSTPTagFinding, 1);

namespace {

constexpr uint32_t kTypeClassMask = 0xF0;
constexpr uint32_t kStringClass = 0x10;
constexpr uint32_t kStructClass = 0x40;

// Id 5 with the u32 type 0x24 gives 0x524. The cast to unsigned comes before the shift, so a
// negative id keeps its low 24 bits: -1 gives 0xFFFFFF24.
inline uint32_t tag_of(int32_t id, uint32_t type)
{
    return (static_cast<uint32_t>(id) << 8) | type;
}

// The cast to signed comes before the shift so that the top bit of the 24-bit id is extended:
// 0xFFFFFF24 gives -1, where an unsigned shift would give 0xFFFFFF and match no negative id.
inline int32_t id_of(uint32_t tag)
{
    return static_cast<int32_t>(tag) >> 8;
}

// Rounds up to a multiple of 4: 61 becomes 64, and 64 stays. It works on offsets from the packet
// start, not on addresses, so the result does not depend on where the storage lies.
inline int64_t align4(int64_t offset)
{
    return (offset + 3) & ~static_cast<int64_t>(3);
}

inline uint32_t load_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// One field as laid out in a scope: where its tag is, where its value
// starts and how long the value is. Lengths are taken unsigned and must fit
// between the value and the scope end; anything else is a malformed field.
struct FieldAt {
    int64_t tagPos;
    int64_t valuePos;
    uint32_t tag;
    uint32_t length;
};

// BMsgValidate needs End and Malformed apart, because at the top level only the second fails the
// payload. findTag treats both as absent.
enum class Scan { Field, End, Malformed };

// Reads the field at pos (aligned first) in a scope ending at end.
Scan field_at(const uint8_t *base, int64_t pos, int64_t end, FieldAt *f)
{
    pos = align4(pos);
    // One to three bytes left over after alignment cannot hold a tag and count as a normal end,
    // not as a malformed field.
    if (pos + 4 > end)
        return Scan::End;
    f->tagPos = pos;
    f->tag = load_u32(base + pos);
    if (f->tag == 0)
        return Scan::End;
    pos += 4;
    // Tag 0x524 has low nibble 4, so its value is the next 4 bytes. Tag 0x540, a structure, has
    // low nibble 0, so a length word comes first and the value starts 8 bytes behind the tag.
    f->length = f->tag & 0xF;
    if (f->length == 0) {
        if (pos + 4 > end)
            return Scan::Malformed;
        f->length = load_u32(base + pos);
        pos += 4;
    }
    if (static_cast<int64_t>(f->length) > end - pos)
        return Scan::Malformed;
    f->valuePos = pos;
    return Scan::Field;
}

// Nothing readable at pos: the typed reads that follow yield 0.
void make_absent(STPPacket *packet, int64_t pos)
{
    packet->readPos = packet->start + pos;
    packet->writePos = packet->readPos;
}

void put_tag(STPPacket *packet, int32_t id, uint32_t type)
{
    packet->putU32(tag_of(id, type));
}

// The slot receives the offset just behind the length word, which is where the contents start. An
// offset, unlike a pointer, still holds if the storage moves while the contents are written.
void begin_nested(STPPacket *packet, int32_t *slot, int32_t id, uint32_t type)
{
    put_tag(packet, id, type);
    packet->putU32(0);
    *slot = packet->writeOffset();
}

// The length leaves out its own word. With the tag at 44, the length word is at 48 and the slot
// holds 52; if writing stops at 60, the value 8 goes to offset 48.
void end_nested(STPPacket *packet, int32_t *slot)
{
    int32_t at = *slot - 4;
    packet->putU32At(at, static_cast<uint32_t>(packet->writeOffset() - *slot));
}

// Scope start in the high half, end in the low half: start 0x30 and end 0x50 pack to
// 0x0000003000000050. restore_scope relies on this order.
uint64_t save_scope(const STPPacket *packet)
{
    return (static_cast<uint64_t>(packet->fieldScopeStart) << 32) | packet->fieldScopeEnd;
}

void restore_scope(STPPacket *packet, uint64_t saved)
{
    packet->fieldScopeStart = static_cast<uint32_t>(saved >> 32);
    packet->fieldScopeEnd = static_cast<uint32_t>(saved);
}

// findTag, then the found field (or the empty scope of an absent one)
// becomes the current scope.
void enter_scope(STPPacket *packet, uint64_t *saved, int32_t id)
{
    // The scope is saved after the search, not before. A field found in order has by then moved
    // fieldScopeStart behind itself, so the restored outer scope resumes at the next field instead
    // of at this one.
    findTag(packet, id);
    uint64_t outer = save_scope(packet);
    if (saved)
        *saved = outer;
    packet->fieldScopeStart = static_cast<uint32_t>(packet->readOffset());
    packet->fieldScopeEnd = static_cast<uint32_t>(packet->writeOffset());
}

// Puts the cursor at the inner scope's end however many members were read. For a field that was
// found in order this equals the restored fieldScopeStart, so the next findTag can again match on
// its first comparison.
void leave_scope(STPPacket *packet, uint64_t *saved)
{
    int64_t end = packet->fieldScopeEnd;
    if (end > packet->capacity())
        end = packet->capacity();
    packet->readPos = packet->start + end;
    // Reading a member pulled the write end back to that member's end, which may lie before the
    // new cursor; the write end must not stay behind it.
    if (packet->writePos < packet->readPos)
        packet->writePos = packet->readPos;
    if (saved)
        restore_scope(packet, *saved);
}

}  // namespace

// ---- Writers ---------------------------------------------------------------------------

void BMsgPutU8(STPPacket *packet, int32_t id, uint8_t v)
{
    put_tag(packet, id, STP_BTYPE_U8);
    packet->putU8(v);
}

void BMsgPutU16(STPPacket *packet, int32_t id, uint16_t v)
{
    put_tag(packet, id, STP_BTYPE_U16);
    packet->putU16(v);
}

void BMsgPutU32(STPPacket *packet, int32_t id, uint32_t v)
{
    put_tag(packet, id, STP_BTYPE_U32);
    packet->putU32(v);
}

void BMsgPutU64(STPPacket *packet, int32_t id, uint64_t v)
{
    put_tag(packet, id, STP_BTYPE_U64);
    packet->putU64(v);
}

void BMsgPutF32(STPPacket *packet, int32_t id, float v)
{
    put_tag(packet, id, STP_BTYPE_F32);
    packet->putF32(v);
}

void BMsgPutF64(STPPacket *packet, int32_t id, double v)
{
    put_tag(packet, id, STP_BTYPE_F64);
    packet->putF64(v);
}

void BMsgPutString(STPPacket *packet, int32_t id, const char *s)
{
    // No length is written here, since putString supplies the length word itself.
    put_tag(packet, id, STP_BTYPE_STRING);
    packet->putString(s);
}

void BMsgPutStructBegin(STPPacket *packet, int32_t *slot, int32_t id)
{
    begin_nested(packet, slot, id, STP_BTYPE_STRUCT);
}

void BMsgPutAnonStructBegin(STPPacket *packet, int32_t *slot)
{
    begin_nested(packet, slot, 0, STP_BTYPE_STRUCT);
}

void BMsgPutStructEnd(STPPacket *packet, int32_t *slot)
{
    end_nested(packet, slot);
}

void BMsgPutArrayBegin(STPPacket *packet, int32_t *slot, int32_t id)
{
    begin_nested(packet, slot, id, STP_BTYPE_ARRAY);
}

void BMsgPutAnonArrayBegin(STPPacket *packet, int32_t *slot)
{
    begin_nested(packet, slot, 0, STP_BTYPE_ARRAY);
}

void BMsgPutArrayEnd(STPPacket *packet, int32_t *slot)
{
    end_nested(packet, slot);
}

void BMsgPutArray(STPPacket *packet, int32_t id, const void *data, int32_t count, int32_t size)
{
    int32_t slot;
    begin_nested(packet, &slot, id, STP_BTYPE_ARRAY);
    packet->putBlock(data, count, size);
    end_nested(packet, &slot);
}

void BMsgPutCountedArray(STPPacket *packet, int32_t id, const void *data, int32_t count,
                         int32_t size)
{
    int32_t slot;
    begin_nested(packet, &slot, id, STP_BTYPE_ARRAY);
    // The count lies inside the measured length, so a reader that skips the field by its length
    // passes over the count as well.
    packet->putCountedBlock(data, count, size);
    end_nested(packet, &slot);
}

// ---- Finder ------------------------------------------------------------------------------

uint32_t findTag(STPPacket *packet, int32_t id)
{
    // The scope comes from the packet's own fields, which callers can
    // restore from saved slots: keep it inside the storage.
    int64_t end = packet->fieldScopeEnd;
    if (end > packet->capacity())
        end = packet->capacity();
    int64_t first = packet->fieldScopeStart;
    if (first > end)
        first = end;
    int64_t pos = packet->readOffset();
    // The cursor stands at the scope start only if the previous value was read to its end in
    // order. Otherwise the search restarts at the first unread field, and even an immediate match
    // leaves fieldScopeStart alone.
    bool inOrder = pos == first;
    if (!inOrder)
        pos = first;
    packet->writePos = packet->start + end;
    // Must return before the scan: -1 is also the id stamped on fields already found, so a search
    // for it would match one of those.
    if (id == -1) {
        make_absent(packet, pos);
        return 0;
    }
    FieldAt f;
    for (;;) {
        Scan s = field_at(packet->start, pos, end, &f);
        if (s != Scan::Field) {
            // A malformed field hides the rest of its scope: its length
            // cannot be trusted to find the next tag.
            make_absent(packet, pos < end ? pos : end);
            return 0;
        }
        if (id_of(f.tag) == id)
            break;
        inOrder = false;
        pos = f.valuePos + f.length;
    }
    if (GSWITCH(FixOutOfOrderSTPTagFinding)) {
        // Only the id is replaced; 0x524 becomes 0xFFFFFF24. The type byte has to survive, because
        // later scans need it to step over the field.
        uint32_t spent = f.tag | 0xFFFFFF00u;
        memcpy(packet->start + f.tagPos, &spent, 4);
    }
    int64_t value = f.valuePos;
    int64_t length = f.length;
    // With the characters at 56 and length 6, the range 52 to 62 is handed out: it starts 4 bytes
    // earlier and ends at the same place. A null string, length 0, takes this branch too and so
    // gives no warning.
    if ((f.tag & kTypeClassMask) == kStringClass) {
        // The string reader takes the length word itself.
        value -= 4;
        length += 4;
    } else if (length == 0) {
        STPPeerWarning(packet, "findTag: Length is %d\n", static_cast<int32_t>(length));
    }
    packet->readPos = packet->start + value;
    packet->writePos = packet->readPos + length;
    // After an out-of-order find the start stays put, so the fields that were passed over can
    // still be found. Reading field 3 before field 2 leaves the start at field 2.
    if (inOrder)
        packet->fieldScopeStart = static_cast<uint32_t>(value + length);
    return f.tag;
}

// ---- Readers ------------------------------------------------------------------------------

uint8_t BMsgGetU8(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getU8();
}

uint16_t BMsgGetU16(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getU16();
}

uint32_t BMsgGetU32(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getU32();
}

uint64_t BMsgGetU64(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getU64();
}

float BMsgGetF32(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getF32();
}

double BMsgGetF64(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getF64();
}

char *BMsgGetString(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getString();
}

const char *BMsgGetStringRef(STPPacket *packet, int32_t id)
{
    findTag(packet, id);
    return packet->getStringRef();
}

int32_t BMsgGetStructBegin(STPPacket *packet, uint64_t *saved, int32_t id)
{
    enter_scope(packet, saved, id);
    return 0;
}

int32_t BMsgGetAnonStructBegin(STPPacket *packet, uint64_t *saved)
{
    enter_scope(packet, saved, 0);
    return 0;
}

int32_t BMsgGetStructEnd(STPPacket *packet, uint64_t *saved)
{
    leave_scope(packet, saved);
    return 0;
}

int32_t BMsgGetArrayBegin(STPPacket *packet, uint64_t *saved, int32_t id)
{
    enter_scope(packet, saved, id);
    return 0;
}

int32_t BMsgGetAnonArrayBegin(STPPacket *packet, uint64_t *saved)
{
    enter_scope(packet, saved, 0);
    return 0;
}

int32_t BMsgGetArrayEnd(STPPacket *packet, uint64_t *saved)
{
    leave_scope(packet, saved);
    return 0;
}

int32_t BMsgSeekField(STPPacket *packet, int32_t id)
{
    // For a string the cursor lands on the length word, for other types on the value. If the
    // caller leaves part of the value unread, the cursor does not meet fieldScopeStart and the
    // next lookup scans from there.
    findTag(packet, id);
    return 0;
}

void BMsgGetArray(STPPacket *packet, int32_t id, void *dst, int32_t count, int32_t size)
{
    uint64_t saved;
    // The scope serves here only to limit getBlock to the field's bytes; no tags are looked up
    // inside it. Leaving moves the cursor past elements the caller did not ask for.
    enter_scope(packet, &saved, id);
    packet->getBlock(dst, count, size);
    leave_scope(packet, &saved);
}

void *BMsgGetCountedArray(STPPacket *packet, int32_t id, uint32_t *count, int32_t size)
{
    uint64_t saved;
    enter_scope(packet, &saved, id);
    uint32_t n = 0;
    void *array = packet->getCountedBlock(n, size);
    leave_scope(packet, &saved);
    if (count)
        *count = n;
    return array;
}

// ---- Validation ------------------------------------------------------------------------------

bool BMsgValidate(const STPPacket *packet)
{
    int64_t begin = packet->headerLength();
    int64_t end = begin + static_cast<int64_t>(packet->payloadLength());
    if (begin < 0 || end < begin || end > packet->capacity())
        return false;
    // Nested scopes lie inside one another, so the ends of the open ones
    // form a stack; an explicit one, since a hostile payload may nest
    // structures as deep as its size allows.
    int64_t *ends = nullptr;
    int64_t depth = 0;
    int64_t room = 0;
    bool ok = true;
    int64_t pos = begin;
    for (;;) {
        FieldAt f;
        Scan s = field_at(packet->start, pos, end, &f);
        if (s == Scan::Malformed && depth == 0) {
            ok = false;
            break;
        }
        // Inside a structure, what does not read as fields is a raw body.
        if (s != Scan::Field) {
            if (depth == 0)
                break;
            // Resumes in the enclosing scope right behind the structure, whatever part of its body
            // was parsed. Each pop lowers the depth and each field moves pos forward, so the walk
            // ends.
            pos = end;
            end = ends[--depth];
            continue;
        }
        if ((f.tag & kTypeClassMask) == kStructClass) {
            if (depth == room) {
                room = room ? 2 * room : 16;
                ends = static_cast<int64_t *>(
                    gen_realloc_hook(ends, room * static_cast<int64_t>(sizeof(int64_t))));
            }
            // With the payload ending at 100 and a structure whose value runs from 52 to 68, 100
            // is pushed and the walk goes on from 52 with end 68. field_at has already checked the
            // length against the current end, so an inner end cannot exceed the outer one.
            ends[depth++] = end;
            end = f.valuePos + f.length;
            pos = f.valuePos;
            continue;
        }
        // Other types, arrays included, are stepped over by length without a look inside.
        pos = f.valuePos + f.length;
    }
    gen_free_hook(ends);
    return ok;
}
