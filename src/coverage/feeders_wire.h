// Helpers the two feeders share: little-endian fields, the opening of a
// loopback listening socket with its failure report, and target addresses.
#pragma once

#include <cstdint>

#include "target/records/gadr_record.h"

void FeederPutU32(uint8_t *p, uint32_t v);
// n little-endian bytes (n <= 8).
uint64_t FeederGetLE(const uint8_t *p, int n);
// Opens a loopback listening socket; on failure reports the step that failed
// followed by whose ("from kovalit") with the system's error text.
bool FeederOpenListener(const char *whose, int *socket, uint16_t *port);
gadr FeederAddress(uint64_t address);

// Reads the text [p, end) as sscanf would with format, whose directives are
// blanks (any run of blanks, none included), literal characters and the
// conversions "%I64x" (uint64_t *), "%x" and "%u" (uint32_t *), "%d"
// (int32_t *) and "%c" (char *). Numbers take an optional sign and the hex
// ones an optional 0x; too large a number gives the largest value, cut to
// the width of its target, as the C library does. Stops at the first
// mismatch; the number of values assigned.
int32_t FeederScan(const uint8_t *p, const uint8_t *end, const char *format, ...);
// The first byte c in [p, end), or null.
const uint8_t *FeederFind(const uint8_t *p, const uint8_t *end, uint8_t c);
