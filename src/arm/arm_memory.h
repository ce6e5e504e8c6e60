// Target memory as the core reaches it.
//
// The memory port is the one place where the core meets simulated memory:
// the simulator's memory entries behind the target interface's read and
// write slots, and the data-access entries that the handlers' reads and
// writes go through. Start-up points it at the memory layer; a test puts a
// flat memory there and runs the core on its own.
//
// Handlers read and write data with xmemread / xmemwrite, which size the
// access, charge the trace budget and report failures in the simulator's
// words. All accesses are made for the one simulated process (17).
// Single-threaded.
#pragma once

#include <cstdint>

#include "sim/decodecache.h"
#include "sim/simstate.h"
#include "target/pagestore.h"
#include "target/simmemory.h"

struct ArmMemoryPort {
    // The simulator's memory entries (SimReadMemory / SimWriteMemory): the
    // bottom of the target interface's read and write slots.
    SimMemUnitFn32 read;
    SimMemUnitFn32 write;
    // Data accesses of the handlers (ReadMemoryUnit32 / WriteMemoryUnitSmp of
    // the memory layer), which go through the target interface's read and
    // write slots.
    SimMemUnitFn32 read_unit;
    SimMemUnitFn32 write_unit;
    // True when the last refused write hit read-only memory; may be null.
    bool (*write_failed_read_only)(void);
    // Makes sure the page holding the address exists (GetOrAllocatePage).
    void (*allocate_page)(uint32_t address);
};
extern ArmMemoryPort arm_memory_port;

// Puts the port back to its defaults: the memory layer's entries.
void ResetArmMemoryPort(void);

// The instruction at an address as the simulator itself reads it for a
// report (no watchpoint, no trace, no fault reported): a word, a halfword,
// or a 32-bit Thumb pair as first << 16 | second; 0 when unreadable.
uint32_t ArmInstructionWordAt(uint32_t address, bool thumb);

// Whether a read at an address in the stack the check watches
// (sim_state.stack_read_low to _high), by an instruction that started with
// the stack pointer mark (non-zero), is one to report: below the mark, with
// the mark in that stack too, and not below the lowest stack pointer the
// program has had there (CheckStackRead's rule). The range test comes
// first, so that a read elsewhere costs nothing more.
inline bool ArmStackReadBelowMark(uint64_t address, uint64_t mark)
{
    return address < mark && mark <= sim_state.stack_read_high &&
           address >= sim_state.stack_read_lowest_sp;
}

// The fast path of xmemread / xmemwrite. While ArmFastMemory is non-zero
// every station of the memory path that a data access could meet is known
// to pass it through except the ones the bits name, which the fast path
// performs itself: a present page without a page crossing is read or
// written directly, with the same stack-read check, ROM test, decode-cache
// invalidation and ROM-violation indicator as the full path; anything else
// takes the full path. Only the batch step sets it (ArmStepBatch), after
// checking the stations, and clears it when the batch ends.
enum : uint32_t {
    ARM_FAST_MEMORY_ON = 1,
    ARM_FAST_MEMORY_STACK_CHECK = 2,  // debug flag 90
    ARM_FAST_MEMORY_ROM_CHECK = 4,    // debug flag 75
    ARM_FAST_MEMORY_BIG_ENDIAN = 8,   // target byte order
};
extern uint32_t ArmFastMemory;
// Whether the full memory path of the data accesses may be replaced by the
// fast one now; the ARM_FAST_MEMORY_ bits to use, or 0.
uint32_t ArmFastMemoryMode(void);

// The full paths of xmemread / xmemwrite.
bool ArmMemoryReadFull(uint32_t address, int32_t size, uint32_t *out);
bool ArmMemoryWriteFull(uint32_t address, uint32_t value, int32_t size);

inline uint32_t ArmLoadBytes(const uint8_t *p, int32_t size, bool big)
{
    if (size == 1)
        return p[0];
    if (size == 2)
        return big ? (uint32_t{p[0]} << 8) | p[1] : p[0] | (uint32_t{p[1]} << 8);
    return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void ArmStoreBytes(uint8_t *p, uint32_t value, int32_t size, bool big)
{
    if (size == 1) {
        p[0] = (uint8_t)value;
    } else if (size == 2) {
        p[big ? 0 : 1] = (uint8_t)(value >> 8);
        p[big ? 1 : 0] = (uint8_t)value;
    } else {
        for (int32_t i = 0; i < 4; i++)
            p[big ? 3 - i : i] = (uint8_t)(value >> (8 * i));
    }
}

inline bool ArmUnitSize(int32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

// The data read of the full path for a present page: the stack-read check
// (ReadMemory64) against the instruction's stack mark, then the page's
// bytes (read_phys). False, having done nothing, when the full path must
// take it. kLeaf: calls nothing, and so also declines a page that the fast
// table does not hold yet and a stack read to report at once (mark 0).
template <bool kLeaf>
inline bool ArmFastReadWith(uint32_t address, int32_t size, uint64_t mark, uint32_t *out)
{
    if (!ArmUnitSize(size) || DebuggerAccessDepth != 0)
        return false;
    uint8_t *data;
    if (!kLeaf)
        data = PageFastFind(address);
    else if (!PageFastPeek(address, &data))
        return false;
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    const uint32_t offset = address & (page - 1);
    // Reads in the last three bytes of a page take a window that runs into
    // the next page.
    if (!data || offset > page - 4)
        return false;
    if ((ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK) && address >= sim_state.stack_read_low &&
        address < sim_state.stack_read_high) {
        if (mark == 0) {
            if (kLeaf)
                return false;
            CheckStackRead(address, true);
        } else if (address >= mark) {
            // A read of the stack in use: the stack has reached the mark.
            StackPointerReached(mark);
        } else if (ArmStackReadBelowMark(address, mark)) {
            StackReadPending = address;
        }
    }
    *out = ArmLoadBytes(data + offset, size, (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN) != 0);
    return true;
}

inline bool ArmFastRead(uint32_t address, int32_t size, uint32_t *out)
{
    return ArmFastReadWith<false>(address, size, StackReadMark, out);
}

// The data write of the full path for a present page: the ROM test, the
// decode-cache invalidation, the stack pointer of the write against the
// instruction's stack mark, then the page's bytes. kLeaf: calls nothing,
// and so also declines a page that the fast table does not hold yet and a
// write where decoded instructions may be.
template <bool kLeaf>
inline bool ArmFastWriteWith(uint32_t address, uint32_t value, int32_t size, uint64_t mark)
{
    if (!ArmUnitSize(size) || DebuggerAccessDepth != 0)
        return false;
    if ((ArmFastMemory & ARM_FAST_MEMORY_ROM_CHECK) && address < sim_rom_high &&
        (uint64_t)address + (uint32_t)size > sim_rom_low)
        return false;
    uint8_t *data;
    if (!kLeaf)
        data = PageFastFind(address);
    else if (!PageFastPeek(address, &data))
        return false;
    const uint32_t page = (uint32_t)page_fast_table.page_size;
    const uint32_t offset = address & (page - 1);
    if (!data || offset + (uint32_t)size > page)
        return false;
    if (kLeaf && JitDisasmMayHold(address, (uint32_t)size))
        return false;
    sim_rom_violation = false;
    if (!kLeaf && JitDisasmMayHold(address, (uint32_t)size))
        JitDisasmCacheInvalidate(address, (uint32_t)size);
    if (ArmFastMemory & ARM_FAST_MEMORY_STACK_CHECK)
        StackPointerWritten(mark);
    ArmStoreBytes(data + offset, value, size, (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN) != 0);
    return true;
}

inline bool ArmFastWrite(uint32_t address, uint32_t value, int32_t size)
{
    return ArmFastWriteWith<false>(address, value, size, StackReadMark);
}

// Reads 1, 2 or 4 bytes into *out (zero-extended). A failure, or another
// size, is reported as "Memory access violation: read at address 0x%x" while
// an instruction executes; *out is then unchanged.
inline bool xmemread(uint32_t address, int32_t size, uint32_t *out)
{
    if (ArmFastMemory && ArmFastRead(address, size, out))
        return true;
    return ArmMemoryReadFull(address, size, out);
}

// Writes 1, 2 or 4 bytes; byte and halfword values must fit their size
// (assertion). Failures are always reported.
inline bool xmemwrite(uint32_t address, uint32_t value, int32_t size)
{
    if (ArmFastMemory && (size != 1 || (value & 0xff) == value) &&
        (size != 2 || (value & 0xffff) == value) && ArmFastWrite(address, value, size))
        return true;
    return ArmMemoryWriteFull(address, value, size);
}

// Reports "Memory alignment violation at address 0x%x" when the address is
// not a multiple of size; the caller decides whether to go on.
void ArmReportMisalignment(uint32_t address);
inline void ArmCheckAlignment(uint32_t address, uint32_t size)
{
    if (size != 0 && (address & (size - 1)) != 0)
        ArmReportMisalignment(address);
}

// The cache model's access functions: the simulator's memory entries with
// the violation reports of xmemread / xmemwrite; they answer 1 always.
int32_t ArmCacheReadMemory(uint32_t address, MemAccessUnit *unit);
int32_t ArmCacheWriteMemory(uint32_t address, MemAccessUnit *unit);

// Reads a NUL-terminated string of target memory, byte by byte, into a
// 255-byte static buffer (up to a NUL, a failed read or 254 characters);
// the result stays valid until the next call.
const char *ArmReadTargetString(uint32_t address);
// Writes at most size - 1 bytes of text and a NUL; returns the address after
// the NUL (after the last byte written when a write fails).
uint32_t ArmWriteTargetString(const char *text, uint32_t address, uint32_t size);
