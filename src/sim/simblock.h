// Memory units and blocks of the simulated process as the debugger and the
// system-call layer reach them: every access passes the target interface's
// read or write entry, so ROM protection, peripherals, hardware breakpoints
// and decode-cache invalidation apply as for the program's own accesses.
//
// With "-from_traceserv" reads are refused. With debug flag 16 the block
// operations trace each request on standard error. Single-threaded.
#pragma once

#include <cstdint>

#include "sim/simstate.h"
#include "tcserv/records/tcs_entity.h"

// The target interface's result (1 on success), or 0 when refused. In
// 64-bit mode without debug flag 114 the full address is used, else its low
// 32 bits. The space is not looked at.
int32_t ReadMemoryUnit(uint32_t pid, uint32_t space, uint64_t address, MemAccessUnit *unit);
int32_t WriteMemoryUnit(uint32_t pid, uint32_t space, uint64_t address, MemAccessUnit *unit);

// count elements of size bytes (0 counts as 1; only 1, 2 and 4 are taken)
// between target memory and buffer, each element's value in host byte
// order. 1, or 0 on the first failed element.
int32_t ReadBlock(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                  uint8_t size, void *buffer);
int32_t WriteBlock(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                   uint8_t size, const void *buffer);
// ReadBlock up to the first element that fails: the elements read, each
// once, so that a caller that takes what memory holds reads no device
// twice.
uint32_t ReadBlockPrefix(const TCS_ID &thread, uint32_t space, uint64_t address, uint32_t count,
                         uint8_t size, void *buffer);

// Whether the bytes from address on lie within the address space that the
// accesses above reach (32 bits unless the full address is used): a block
// that runs past its top would go on at address 0, which no program that
// names the block means. Those that serve a program's calls refuse such a
// block; the debugger's requests keep their own rules.
bool BlockWithinAddressSpace(uint64_t address, uint64_t bytes);

