// Small services around the disassembler: reads of instruction bytes that
// hardware breakpoints and the volatile checks see as disassembler reads,
// operand offset text, the name lookups that this simulator answers with
// nothing, and the high halves of 32-bit products.
//
// The readers serve 32-bit addresses of process 17 through the target
// library's ReadMemoryUnit32 (sim_target_ops). While one runs, the
// access-kind filter is 4 and the access reason 3; a failed read sets
// exception status 11. Single-threaded; DisasmFormatOffset returns a static
// buffer that the next call overwrites.
#pragma once

#include <cstdint>

int32_t ReadByteForDisasm(uint64_t address, uint8_t *out);
int32_t ReadHalfwordForDisasm(uint64_t address, uint16_t *out);
// Always 1; a failed read gives 0 (and exception status 11).
int32_t ReadWordForDisasm(uint64_t address, uint32_t *out);
uint32_t ReadWordRawForDisasm(uint64_t address);
// count single bytes (size must be 1); only the first byte is checked
// against hardware breakpoints. 1, or 0 on a failed read.
int32_t ReadBytesForDisasm(uint64_t address, uint32_t count, uint32_t size, uint32_t ignored,
                           uint8_t *out);

// -9..9 in decimal, else "0x..." or "-0x..." of the magnitude.
const char *DisasmFormatOffset(int64_t value);

// No symbols and no names: 0 and "".
int32_t DisasmSymbolLookup(void);
const char *EmptyNameLookup(uint32_t number);
int32_t SimStubReturnZero(uint64_t a, uint64_t b);

uint32_t UMulHigh32(uint32_t a, uint32_t b);
int32_t SMulHigh32(int32_t a, int32_t b);
