// Text payloads: the form of control (class 12), command (13) and text (14)
// messages.
//
// A text payload is a line of items, each followed by blanks (spaces only):
//   named item     name:value
//   u32            0x%x (lower-case hex)       u64   0x%x%08x (high, low)
//   quoted string  "..." with \\, \" and \n escapes; a null string is null
//   raw quoted     "..." unchanged                word  the characters as they are
//   array          [(0x%x )][ elements ]        structure  { items }
// The reader also takes decimal numbers, upper-case hex digits and a sign.
//
// Reading is positional, like the tagged fields: the packet's read cursor is
// the value being read and `textNext` the next unread item of the current
// scope. Items read in the written order cost one comparison each; an item
// read out of order is found by a scan from `textNext` that leaves it where
// it was. Entering an array or structure saves `textNext` in the caller's
// slot; leaving skips what is left of it and restores the slot. Absent items
// read as 0, null, the empty string with length 0, or an empty scope.
//
// The payload is untrusted and need not be NUL-terminated: every scan stops
// at the end of the packet's data (its write end) as at a NUL, moves forward
// on every step, and uses no recursion, so no text can make a reader
// over-read, loop or exhaust the stack. An array count is refused (the
// array reads as absent) when it exceeds the bytes that follow it, so a
// caller may size a table by it. AMsgValidate checks a whole payload before
// handlers see it; the virtual connection closes the connection with code 1
// on a payload that fails.
//
// Pointers returned into the packet (words, raw quoted strings, positions)
// stay valid while the packet lives and nothing more is written to it.
// Strings returned by AMsgGetString and AMsgParseString belong to the caller
// (gen_free_hook).
//
// Single-threaded.
#ifndef OSTRIX_STP_STP_AMSG_H
#define OSTRIX_STP_STP_AMSG_H

#include <cstdint>

#include "stp/stp_packet.h"

// ---- Writers (append to the packet; its header is already in place) -------------
void AMsgPutU32(STPPacket *packet, const char *name, uint32_t v);
void AMsgPutU64(STPPacket *packet, const char *name, uint64_t v);
// Quoted with escapes, or null for a null string.
void AMsgPutString(STPPacket *packet, const char *name, const char *s);
// s unquoted (nothing but the blank for an empty or null s).
void AMsgPutWord(STPPacket *packet, const char *name, const char *s);
// s quoted without escapes.
void AMsgPutRawQuoted(STPPacket *packet, const char *name, const char *s);
// A count of 0 or more is written as the prefix (0x%x ); -1 writes none.
void AMsgPutArrayBegin(STPPacket *packet, const char *name, int32_t count);
void AMsgPutAnonArrayBegin(STPPacket *packet, int32_t count);
void AMsgPutArrayEnd(STPPacket *packet);
void AMsgPutStructBegin(STPPacket *packet, const char *name);
void AMsgPutAnonStructBegin(STPPacket *packet);
void AMsgPutStructEnd(STPPacket *packet);
void AMsgPutHexValue(STPPacket *packet, uint32_t v);
void AMsgPutHexValue64(STPPacket *packet, uint64_t v);
void AMsgPutQuotedValue(STPPacket *packet, const char *s);
void AMsgPutWordValue(STPPacket *packet, const char *s);
void AMsgPutRawQuotedValue(STPPacket *packet, const char *s);
void AMsgPutRaw(STPPacket *packet, const char *s);
void AMsgPutRawBytes(STPPacket *packet, const void *bytes, int32_t n);

// A stand-alone text packet: a 44-byte header of zeros but word 0 (44),
// then the leading word and a blank when one is given (null: none). The
// caller deletes it.
STPPacket *AMsgNewText(const char *leadingWord);
// A packet without header over a copy of text, ready for reading.
STPPacket *AMsgOpenText(const char *text);
// The start of the payload (storage start plus header length).
char *AMsgPayload(STPPacket *packet);
// Positions are bounded by the packet's data: past the blanks at p; past
// the next colon and the blanks after it (the data end when there is none).
char *AMsgSkipSpaces(STPPacket *packet, char *p);
char *AMsgSkipName(STPPacket *packet, char *p);
// Past the value at p and the blanks after it.
char *AMsgSkipValue(STPPacket *packet, char *p);
// The value of the named item of the current scope (the read cursor moves
// there), or null when absent. `textNext` moves behind the value only when
// the item was the next unread one.
char *AMsgFindName(STPPacket *packet, const char *name);

// ---- Readers of named items ------------------------------------------------------
uint32_t AMsgGetU32(STPPacket *packet, const char *name);
uint64_t AMsgGetU64(STPPacket *packet, const char *name);
// A new string with escapes decoded; null when absent, null, unquoted or
// without its closing quote.
char *AMsgGetString(STPPacket *packet, const char *name);
// The value up to the next blank, inside the packet (not NUL-terminated)
// and its length; "" and 0 when absent.
const char *AMsgGetWord(STPPacket *packet, const char *name, int32_t *length);
// The characters between the quotes and their count; "" and 0 when absent
// or not quoted.
const char *AMsgGetRawQuoted(STPPacket *packet, const char *name, int32_t *length);
// The element count (0 without a prefix; a warning when such an array is
// not empty) and the array entered; an absent item, or one that is no
// array, reads as an empty scope.
uint32_t AMsgGetArrayBegin(STPPacket *packet, char **saved, const char *name);
uint32_t AMsgGetAnonArrayBegin(STPPacket *packet, char **saved);
void AMsgGetArrayEnd(STPPacket *packet, char **saved);
// Whether a structure was entered (else the scope is empty).
bool AMsgGetStructBegin(STPPacket *packet, char **saved, const char *name);
bool AMsgGetAnonStructBegin(STPPacket *packet, char **saved);
void AMsgGetStructEnd(STPPacket *packet, char **saved);

// ---- Readers at the read cursor (array elements) -----------------------------------
uint32_t AMsgParseU32(STPPacket *packet);
uint64_t AMsgParseU64(STPPacket *packet);
char *AMsgParseString(STPPacket *packet);
const char *AMsgParseWord(STPPacket *packet, int32_t *length);
const char *AMsgParseRawQuoted(STPPacket *packet, int32_t *length);
// The next named item of the scope: its value (the read cursor moves there)
// and, through name, the start of its name (ended by ':'); null at the end
// of the scope. Unnamed values on the way are passed over.
char *AMsgNextNamed(STPPacket *packet, char **name);
// The next value of the scope (the read cursor moves there); null at ']',
// '}' or the end.
char *AMsgNextValue(STPPacket *packet);
// Enters the structure at the read cursor; false (nothing moves) when there
// is none.
bool AMsgEnterStruct(STPPacket *packet);
// The word at the read cursor and its length; only `textNext` moves past it.
const char *AMsgPeekWord(STPPacket *packet, int32_t *length);
char *AMsgCursor(STPPacket *packet);

// Whether every array count of the payload fits in the bytes behind it.
bool AMsgValidate(STPPacket *packet);

#endif  // OSTRIX_STP_STP_AMSG_H
