// The ARM target as the simulator sees it: the target interface (decoder,
// memory read and write with the core's trace and volatile checks, decode
// cache geometry), the executable address ranges seen while loading, the
// target id and the debugger's target and entity items.
//
// Single-threaded; InitializeTarget runs once at start-up, the range list
// changes only while a program loads.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

class TCS_ENTITY;
struct ServerInfo;

// Fills the target interface, the simulator state's target fields and the
// decoder's view of the processor.
void InitializeTarget(void);
// The decode-cache geometry: granularity 2, shift 1, whole records of
// ArmCurrentInstruction, 20480 entries.
void ArmSetupDecodeCache(DecodeCacheGeometry *geometry);
// The decoder as the target interface's decode slot: out is the text buffer
// (DISASM_TEXT_CAPACITY bytes) or null for no text.
int32_t ArmTargetDecode(uint32_t pc, void *out);

// The target interface's read and write: the simulator's memory entries
// (through the memory port) with the volatile checks, the data trace and the
// text-section check. Instruction fetches of a BE-8 executable read in the
// opposite byte order; once SETEND has changed the data byte order, they
// read in the order they had before it (ArmFetchByteOrder).
int32_t ArmTargetReadMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit);
int32_t ArmTargetWriteMemory(uint32_t pid, uint32_t address, MemAccessUnit *unit);
// The target's block reads for the debugger (TargetInterface read_bytes32).
uint32_t ArmTargetReadBytes(uint32_t pid, uint32_t address, uint8_t *out, uint32_t length);

// The byte order of instruction fetches (1 big-endian, 0 little-endian), or
// -1 while it follows the data byte order as loaded. SETEND changes the data
// order only, so it pins the fetch order first (ArmPinFetchByteOrder); the
// register reset lets it follow again.
extern int32_t ArmFetchByteOrder;
void ArmPinFetchByteOrder(void);

// Executable ranges {start, end (exclusive), kind}: kind 0 for a range that
// began as ".vector" or ".ROM.vector", 1 otherwise. Adjacent sections merge.
struct ArmTextRange {
    uint32_t start;
    uint32_t end;
    uint32_t kind;
};
// The loader's pre-load hook: empties the list.
void ArmResetTextRanges(void);
// The loader's per-section hook; answers 0.
int32_t ArmNoteSection(const char *name, uint32_t executable, int32_t absolute, uint32_t start,
                       uint32_t end);
// The list as it stands (for tests and the debugger).
const ArmTextRange *ArmTextRanges(uint32_t *count);
// The ".syscall" section's range; false before one was seen.
bool ArmSyscallSectionRange(uint32_t *start, uint32_t *end);
// True when the first range holding the address is a vector range.
bool ArmInTextRange(uint32_t address);
// "accessing data in text section" (non-fatal) for such an address.
void ArmCheckTextAccess(uint32_t address);

// 0x1800 | FPU type << 4 | model bits 3-0 | model bits 7-4 << 16.
uint32_t ArmGetTargetId(void);
bool ArmIsValidCoffMagic(uint32_t magic);

// The debugger's target information and entity items.
int32_t ArmFillTargetInfo(ServerInfo *info);
bool ArmSetRemoteEntityItems(TCS_ENTITY *entity);
bool ArmSetCpuEntityItems(TCS_ENTITY *entity);
