// Simulated memory access: the one read entry and the one write entry that
// every target memory access passes (execution core, debugger requests,
// system calls, peripherals, extensions), the ROM region list, memwrite and
// its violation reports, and the stack-read check.
//
// Stations, in order. Read: external-peripheral ranges, stack-read check,
// alternate read function, page store, data-access trace. Write: data-access
// trace, external-peripheral ranges, ROM protection, alternate write
// function, decode-cache invalidation, page store. Each station costs one
// flag or pointer test when it has nothing to do.
//
// Results: 1 success, 0 failure (no page, refused, peripheral failed); after
// a failed read the unit's value is meaningless. The process id argument is
// always 17, the single simulated process.
//
// While DebuggerAccessDepth is non-zero (accesses for the debugger or the
// simulator itself) no ROM write is refused, no stack read is reported and
// nothing is traced. Single-threaded.
#pragma once

#include <cstdint>
#include <span>

#include "sim/simstate.h"

// Entries installed in the TargetInterface read and write slots; debug flag
// 114 selects the 32-bit paths.
int32_t SimReadMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit);
int32_t SimWriteMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit);

int32_t ReadMemory64(uint32_t pid, uint64_t address, MemAccessUnit *unit);
int32_t ReadMemory32(uint32_t pid, uint32_t address, MemAccessUnit *unit);
int32_t WriteMemory64(uint32_t pid, uint64_t address, MemAccessUnit *unit);
int32_t WriteMemory32(uint32_t pid, uint32_t address, MemAccessUnit *unit);

// Through the TargetInterface read and write slots (the processor model's
// wrappers, which end in the entries above). The ByMode forms cut the address
// to 32 bits.
int32_t ReadMemoryUnit32(uint32_t pid, uint32_t address, MemAccessUnit *unit);
int32_t ReadMemoryUnitByMode(uint32_t pid, uint64_t address, MemAccessUnit *unit);
int32_t WriteMemoryUnitSmp(uint32_t pid, uint32_t address, MemAccessUnit *unit);
int32_t WriteMemoryUnitByMode(uint32_t pid, uint64_t address, MemAccessUnit *unit);

// Writes a 1-, 2- or 4-byte value for process 17 through the TargetInterface
// and reports a failure ("Memory access violation: ..."); 1 or 0.
int32_t memwrite(uint64_t address, uint32_t value, int32_t size);
int32_t memwrite32(uint64_t address, uint32_t value, int32_t size);
// memwrite32 with debug flag 114, else memwrite.
int32_t memwrite_select(uint64_t address, uint32_t value, int32_t size);
void ReportWriteViolation(uint64_t address);

// Reports (or, with defer, parks in StackReadPending) a read below the stack
// pointer captured in StackReadMark (sim/simstate.h, else the live one)
// within the stack the check watches, while that stack pointer lies in it
// too, and above the lowest stack pointer the program has had there:
// stack_read_low, stack_read_lowest_sp <= address < stack pointer <=
// stack_read_high. Such a read finds what an interrupt or a call since left
// in a popped frame, not what the program last wrote. A read at or above a
// stack pointer in the watched stack (a read of the stack in use, such as a
// pop) notes that stack pointer as reached, with defer: the read itself, not
// the report of one parked before. Always answers true.
bool CheckStackRead(uint64_t address, bool defer);

// A write of the program's own, by an instruction (not the debugger's): the
// stack pointer its instruction started with (StackReadMark; none when 0)
// is one the program has had, and lowers stack_read_lowest_sp where it
// lies in the watched stack, wherever the write goes. The writes that a
// frame's own reads never show (a callee filling its caller's array,
// memory of alloca, a frame only written) take the stack there all the
// same.
void NoteStackWrite(void);

// stack_read_lowest_sp before the program has read or written its stack.
constexpr uint64_t kNoStackPointerReached = ~0ull;

// A stack pointer the program has had (one of a read of its stack in use,
// or of a write): it becomes stack_read_lowest_sp where it lies below that
// and not below the watched stack's bottom.
inline void StackPointerReached(uint64_t sp)
{
    if (sp < sim_state.stack_read_lowest_sp && sp >= sim_state.stack_read_low)
        sim_state.stack_read_lowest_sp = sp;
}

// A write by an instruction that started with the stack pointer mark
// (0: none), wherever it writes: the stack has reached the mark, where it
// lies in the watched stack: NoteStackWrite's rule, and the memory fast
// path's (translated stores emit it, EmitStackWritten). Without a watched
// stack the first test settles it.
inline void StackPointerWritten(uint64_t mark)
{
    if (mark < sim_state.stack_read_high && mark != 0)
        StackPointerReached(mark);
}

// The stack the stack-read check watches, [low, high) (0, 0: none), with
// no stack pointer reached in it yet: a load starts the lowest stack
// pointer afresh.
void SetStackReadBounds(uint64_t low, uint64_t high);
// The same for a layout of the running program's (a SYS_HEAPINFO call's):
// bounds that move start afresh, but bounds it leaves where they were keep
// the lowest stack pointer, so that a frame popped before the call is
// still one after it.
void MoveStackReadBounds(uint64_t low, uint64_t high);

// ROM regions: read-only sections whose writes are refused. bits is 32 or 64.
// The list is merged, pruned and shrunk by a 3-byte margin at the first
// protection test after it was built.
void ClearRomRegions(void);
void AddRomRegion(uint32_t bits, uint64_t start, uint64_t length);
bool IsRomWrite(uint32_t bits, uint64_t address, uint32_t size);
// True when the last write that reached the ROM test was refused by it.
bool RomViolationIndicator(void);

// The ROM-violation indicator itself, for the processor's fast write path,
// which clears it as the ROM test does for a write that passes.
extern bool sim_rom_violation;
// Every byte a ROM region protects lies in [sim_rom_low, sim_rom_high),
// bounds taken from the regions as added (empty when there are none): a
// write outside them passes the ROM test.
extern uint64_t sim_rom_low;
extern uint64_t sim_rom_high;

// The program's image: every section the main program's load and the
// modules loaded after it placed in memory, code, constants, data and .bss
// alike, but those the program set aside for its stack (".stack",
// ".istack") and empty ones; and the file bytes that a segment also has at
// its physical address (a ROM image's .data in flash). The argument block
// below the initial stack pointer must stay out of it: there it would
// overwrite the program, or be overwritten by it before the program reads
// it.
struct ImageSection {
    uint64_t start;
    uint64_t end;  // one past the last byte
    bool writable;
};
void ClearImageSections(void);
void AddImageSection(uint64_t start, uint64_t length, bool writable);
// Of the sections of the image that [address, address + size) meets, the
// one that ends highest (the first a block laid downwards meets), or null.
const ImageSection *ImageSectionMet(uint64_t address, uint64_t size);
// Every section of the image, in the order the loader placed them.
std::span<const ImageSection> ImageSections(void);

// The host's id of this process, reported as the simulated program's.
int32_t SimGetPid(void);
