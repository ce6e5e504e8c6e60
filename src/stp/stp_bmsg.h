// Tagged binary fields: the payload form of binary messages (class 15) and
// of their replies.
//
// Each field is a u32 tag (field id in bits 31..8, a signed 24-bit number;
// type byte in bits 7..0), a u32 length for the variable-size types, then
// the value; every tag is aligned to 4 from the start of the packet. The
// type byte's high nibble is its class, its low nibble the value size of the
// fixed-size types (0: a length word follows the tag):
//   0x10 string (the length word is the string's own: strlen + 1, 0 = null)
//   0x21 u8   0x22 u16   0x24 u32   0x28 u64 (two words, high first; low
//   first under the 64-bit layout)   0x34 f32   0x38 f64
//   0x40 structure (length, then nested fields: a scope of its own)
//   0x50 array (length, [count,] an element block of STPBuffer::putBlock)
// A tag of 0 ends a scope. Writers use their own field ids; readers ask for
// the peer's id of the field (STPSpecClass's field-id map), -1 meaning the
// peer has no such field. Fields may be read in any order: reading in the
// written order costs one tag comparison each, a field read out of order a
// scan from the first unread field of its scope; fields never asked for are
// passed over by their length. Absent fields read as 0, null, or zeros.
//
// The payload is untrusted. A reader never looks beyond its scope or the
// packet's data: a length that does not fit its scope, a missing length
// word, makes the field (and the rest of that scope) read as absent. Every
// scan moves forward by at least one tag, so no payload can make a reader
// loop. BMsgValidate checks a whole payload before it is handed to
// handlers; the virtual connection closes the connection with code 1 on a
// packet that fails it.
//
// The reader keeps its state in the packet (fieldScopeStart,
// fieldScopeEnd) and uses the buffer's write end as the read limit, so a
// packet is either being written or being read, not both. Strings and
// arrays returned by the readers belong to the caller (gen_free_hook).
//
// Single-threaded.
#ifndef OSTRIX_STP_STP_BMSG_H
#define OSTRIX_STP_STP_BMSG_H

#include <cstdint>

#include "stp/stp_packet.h"

// Type bytes.
enum : uint32_t {
    STP_BTYPE_STRING = 0x10,
    STP_BTYPE_U8 = 0x21,
    STP_BTYPE_U16 = 0x22,
    STP_BTYPE_U32 = 0x24,
    STP_BTYPE_U64 = 0x28,
    STP_BTYPE_F32 = 0x34,
    STP_BTYPE_F64 = 0x38,
    STP_BTYPE_STRUCT = 0x40,
    STP_BTYPE_ARRAY = 0x50,
};

// ---- Writers (id: the writer's own field id) ----------------------------------
void BMsgPutU8(STPPacket *packet, int32_t id, uint8_t v);
void BMsgPutU16(STPPacket *packet, int32_t id, uint16_t v);
void BMsgPutU32(STPPacket *packet, int32_t id, uint32_t v);
void BMsgPutU64(STPPacket *packet, int32_t id, uint64_t v);
void BMsgPutF32(STPPacket *packet, int32_t id, float v);
void BMsgPutF64(STPPacket *packet, int32_t id, double v);
// A null string is written with length 0 and reads back as null.
void BMsgPutString(STPPacket *packet, int32_t id, const char *s);
// A structure or array of nested fields: begin writes the tag and a length
// placeholder and keeps its position in slot; the members follow; end
// patches the length. Begins nest, each with its own slot. The anonymous
// forms use id 0.
void BMsgPutStructBegin(STPPacket *packet, int32_t *slot, int32_t id);
void BMsgPutAnonStructBegin(STPPacket *packet, int32_t *slot);
void BMsgPutStructEnd(STPPacket *packet, int32_t *slot);
void BMsgPutArrayBegin(STPPacket *packet, int32_t *slot, int32_t id);
void BMsgPutAnonArrayBegin(STPPacket *packet, int32_t *slot);
void BMsgPutArrayEnd(STPPacket *packet, int32_t *slot);
// count elements of size bytes (1, 2, 4 or 8) as one array field; the
// counted form writes the count first.
void BMsgPutArray(STPPacket *packet, int32_t id, const void *data, int32_t count, int32_t size);
void BMsgPutCountedArray(STPPacket *packet, int32_t id, const void *data, int32_t count,
                         int32_t size);

// ---- Finder and readers (id: the peer's field id, -1 for none) -------------------
// The tag of the field found in the current scope, 0 when absent. Leaves the
// read cursor on the value and the write end at the field's end (nothing
// readable when absent). With the switch FixOutOfOrderSTPTagFinding on (the
// default) the found tag's id is overwritten with -1, so that repeated
// searches for an id that occurs several times yield the occurrences in
// turn.
uint32_t findTag(STPPacket *packet, int32_t id);

uint8_t BMsgGetU8(STPPacket *packet, int32_t id);
uint16_t BMsgGetU16(STPPacket *packet, int32_t id);
uint32_t BMsgGetU32(STPPacket *packet, int32_t id);
uint64_t BMsgGetU64(STPPacket *packet, int32_t id);
float BMsgGetF32(STPPacket *packet, int32_t id);
double BMsgGetF64(STPPacket *packet, int32_t id);
// A new string (caller frees), or null when absent or written as null.
char *BMsgGetString(STPPacket *packet, int32_t id);
// A NUL-terminated string inside the packet, or null.
const char *BMsgGetStringRef(STPPacket *packet, int32_t id);
// Enter the field's nested scope, saving the current one in *saved; an
// absent field gives an empty scope (every member reads as absent). End
// leaves it: the cursor goes behind the field and the saved scope returns.
// Each returns 0.
int32_t BMsgGetStructBegin(STPPacket *packet, uint64_t *saved, int32_t id);
int32_t BMsgGetAnonStructBegin(STPPacket *packet, uint64_t *saved);
int32_t BMsgGetStructEnd(STPPacket *packet, uint64_t *saved);
int32_t BMsgGetArrayBegin(STPPacket *packet, uint64_t *saved, int32_t id);
int32_t BMsgGetAnonArrayBegin(STPPacket *packet, uint64_t *saved);
int32_t BMsgGetArrayEnd(STPPacket *packet, uint64_t *saved);
// findTag only; 0.
int32_t BMsgSeekField(STPPacket *packet, int32_t id);
// count elements of size bytes into dst: missing elements zeroed, widths
// converted as STPBuffer::getBlock does.
void BMsgGetArray(STPPacket *packet, int32_t id, void *dst, int32_t count, int32_t size);
// The field's element count and a new array of them (caller frees); null
// and count 0 when absent. The count is checked against the field's bytes
// before anything is allocated.
void *BMsgGetCountedArray(STPPacket *packet, int32_t id, uint32_t *count, int32_t size);

// Whether every field of the packet's payload fits its scope (tag, length
// word and value), each structure within its own scope. A structure's body
// is checked as nested fields only as far as it reads as fields: a body that
// does not may be raw words (the leaf types of an interface travel so), and
// the readers never look past the structure's end anyway. Array contents
// are not looked into: they may be raw element blocks.
bool BMsgValidate(const STPPacket *packet);

#endif  // OSTRIX_STP_STP_BMSG_H
