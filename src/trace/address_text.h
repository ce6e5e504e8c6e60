// Two-word target addresses as hexadecimal text with a chosen number of
// bytes shown and an optional separator between the halves, and back.
#ifndef OSTRIX_TRACE_ADDRESS_TEXT_H
#define OSTRIX_TRACE_ADDRESS_TEXT_H

#include <cstdint>

#include "target/records/gadr_record.h"

// Room every formatted address fits in.
constexpr int32_t kAddressTextSize = 56;

// width: bytes to show (0: as many as needed); a width of 4 or less shows
// all digits when the high half is not 0. separator 0: none. out holds at
// least kAddressTextSize bytes.
void FormatAddressText(const gadr &address, char *out, int32_t width, char separator);
// A new zero-filled text without separator; the caller frees it
// (gen_free_hook).
char *FormatAddressTextNew(const gadr &address, int32_t width);
// Into one of eight rotating scratch buffers.
char *FormatAddressTextScratch(const gadr &address, int32_t width, char separator);
// "0x0" for width 0 and the address 0, else as FormatAddressTextScratch.
char *FormatAddressTextOrZero(const gadr &address, int32_t width, char separator);
// Parses "0x" text of up to sixteen digits, the halves optionally split by
// separator (0 means '_'), or any other number into the low half. Returns
// the position after the parsed text; null text sets the address invalid
// and returns null.
const char *ParseAddressText(gadr *out, const char *text, char separator);

#endif  // OSTRIX_TRACE_ADDRESS_TEXT_H
