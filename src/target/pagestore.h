// Page store of simulated memory.
//
// Target memory that no peripheral or alternate function serves lives in
// zero-filled host pages of sim_page_size bytes, created on demand and found
// through the simulated process's page hash (an HT_PT keyed by the 32-bit page
// base). Only page bases up to 0xFFFFFFFF ever have a page.
//
// Bytes are kept in the target's byte order: the physical reads and writes
// assemble and scatter the bytes of one access individually, big-endian
// whenever working_byte_order is non-zero (unknown, -1, included), so the
// host's own order never matters. An access that crosses into the next page
// is split; an address without a page falls back to the flash device and
// otherwise fails (result 0, nothing reported).
//
// A read made for a peer (PeerReadDepth non-zero: the debugger's memory
// requests, the feeders, a trace collector) of an address without a page
// creates none: it reads what the page would hold if it were created now
// (zeros, a zero-filled section's fill, the demand fill), so that no peer
// spends the guest's memory or its ceiling by reading. Every other access
// (the program's own, its instruction fetches, writes of the debugger)
// creates the page as before. A read that serves the program's own call to
// the host (SystemCallReadDepth non-zero) creates none either: it reads a
// zero-filled section's fill (and the demand fill) as a peer's does, and
// the zeros of allocate-on-access where the address is the program's own
// memory (ProgramOwnsMemory, target/stacklayout.h: its image, its heap and
// stack area); elsewhere, where only allocate-on-access would create the
// page, it fails, so that a call never hands the host memory that is not
// the program's.
//
// Hot path: each physical read and each physical write consults its own
// two-entry lookaside before the hash; an entry may remember that a page is
// absent, so every page creation empties both lookasides. Nothing on the
// access path allocates unless a page is created.
//
// The stack's pages: under allocate-on-access a stack that runs away would
// take page after page down through the whole address space. Whenever the
// program's own access creates a page, the stack pointer of that moment
// tells how the stack has moved: a move down of at most kStackFrameReach
// from the lowest stack pointer seen so far (sim_state.stack_floor, the
// initial one at the start) is frames of the same stack, however large
// each, and lowers the floor; a larger move is a switch to a stack of the
// program's own (a task's stack in .bss, a block from malloc) and leaves
// the floor where it is. Once frames have taken the stack pointer below the
// bottom of the stack area that SYS_HEAPINFO laid out below the initial one
// (sim_state.stack_area_bottom; the heap the program was given ends at or
// below it), no page below that bottom is created and the access fails: the
// stack has overflowed towards the heap and the program. A stack pointer
// within the program's image, from its lowest code up to the heap's base (a
// task's stack in .bss), is a stack of the program's own whatever the
// distance: frames of the stack that runs down from the initial stack
// pointer could not get there without a new page below the stack area
// first (the layout leaves a guard of pages that neither the heap nor the
// stack area holds, target/stacklayout.h; only a program without a symbol
// table, told at its SYS_HEAPINFO call that its room is too little, may run
// where none fits, and its frames below the area then go unseen), and where
// the heap lies within kStackFrameReach of that stack (a small initial
// stack pointer) a task on its own stack could otherwise take no new page
// of the heap. Only the room of an initial stack pointer below the image
// or in a gap of it (sim_state.stack_room_bottom to stack_room_top) is the
// initial stack's there. The debugger's accesses are left out, and
// programs that were given no such layout are not concerned.
//
// Guest memory has a ceiling: the pages together, with what each costs the
// host beyond its data (its record and hash entry: with "-page 16" several
// times the data), may take at most sim_state.memory_ceiling bytes
// (kDefaultMemoryCeiling when 0). A page
// that would pass it is not created: the run ends with one line that names
// the ceiling and the option that raises it (standalone, status 1; under a
// debugger the program stops on the report), so that no program, command
// or debugger request takes the host's memory.
//
// Single-threaded; the lookasides are plain globals.
#pragma once

#include <cstdint>

#include "base/genhash.h"
#include "sim/simstate.h"

// Devices behind the page store that live elsewhere in the simulator. A null
// slot means the device is absent: no flash array, no demand-load list. The
// flash model and the loader install their functions when they are set up.
struct PageStoreDeviceOps {
    // True when the address belongs to the flash array.
    bool (*FlashIsFlashAddress)(uint32_t address);
    void (*FlashRead)(uint32_t address, MemAccessUnit *unit);
    void (*FlashWrite)(uint32_t address, MemAccessUnit *unit);
    // Fills a freshly created page (page_base is its first address) from the
    // executable when it lies in a section loaded on first touch.
    void (*DemandLoadPage)(uint8_t *page, uint64_t page_base);
};
extern PageStoreDeviceOps page_store_devices;

// One page; owns its data.
struct memRegion {
    uint32_t base;
    uint32_t flags;  // always 0 (the written mark lies behind the data)
    uint8_t *data;
};

int32_t GetPageSize(void);
int32_t GetTargetByteOrder(void);

// The page data of a page base, or null (no page yet, or a base above
// 0xFFFFFFFF). Consults the hash, not the lookasides.
uint8_t *FindPageData(uint64_t page_base);
// Finds or creates the page holding the address.
uint8_t *GetOrAllocatePage(uint32_t address);
// The same for a 64-bit address, cut to 32 bits.
uint8_t *AllocatePage(uint64_t address);
// First-touch allocation with the demand fill (debug flag 161).
void DemandPage(uint64_t address);
// Creates every page of [address, address + length) and always one more
// page when length is a multiple of the page size, up to the top page of
// the address space at most. Returns 0, or -1 at the first page it could
// not create (past the ceiling, said once), which ends it.
int32_t AllocateRange(uint32_t address, int32_t length);
bool IsPageAllocated(uint32_t address);
// Copies target memory from address on, bytes as they lie in the pages (the
// target's byte order), up to length bytes or the first address whose page
// does not exist yet: creating it, flash and failures are the unit access's
// to decide. No lookaside changes, no page is created. The bytes copied.
uint32_t CopyFromPresentPages(uint32_t address, uint8_t *out, uint32_t length);

// Every write into a page marks it; a page that reads alone created (under
// allocate-on-access, or as a page of a zero-filled section) holds nothing
// that a load, a store or the debugger put there. The loader marks the pages
// it copies sections into.
void MarkPageWritten(uint8_t *page_data);
// False when part of [address, address + size) lies in a page that exists
// and was never written: memory no program could have put instructions in.
// Addresses without a page (flash, peripherals) are not the page store's to
// judge and count as holding data.
bool HoldsWrittenData(uint64_t address, uint32_t size);
// The whole pages of a zero-filled section from start for length bytes come
// into being when first touched, filled with the byte fill, whether or not
// allocate-on-access is on; but frames that have left the stack area (see
// the top) take none below its bottom outside the program's image
// sections (in its .stack or .istack section). Deleting the page hash
// forgets the ranges.
void AddZeroFillRange(uint32_t start, uint64_t length, uint8_t fill);
// A zero-filled section's whole pages: those that exist already (an earlier
// section or load) are filled now, the others when first touched, so that
// a section of any size costs nothing until the program uses it.
void ZeroFillWholePages(uint32_t start, uint64_t length, uint8_t fill);

// The ceiling of guest memory when "-memory_ceiling" gives none (see the
// top).
constexpr uint64_t kDefaultMemoryCeiling = 1ull << 30;
// The ceiling in force, in bytes.
uint64_t MemoryCeiling(void);
// What one page of the current size costs the host against the ceiling: its
// data with the written mark, its record, its hash entry and its slot in the
// fast table, each block with the allocator's rounding and header.
uint64_t PageHostBytes(void);
// Host memory that the simulator keeps for the run beside the pages (the
// stack-usage validation's records), counted with them against the
// ceiling: bytes more (fewer where negative). False, taking nothing, where
// the pages and these together would pass the ceiling; the one asking
// says so.
bool ChargeHostMemory(int64_t bytes);

// The largest move of the stack pointer taken for frames (see the top).
constexpr uint64_t kStackFrameReach = 16u << 20;
// Whether sp lies within the program's image, below the heap's base (see
// the top).
bool StackInProgramImage(uint64_t sp);
// Whether frames have taken the stack pointer sp below the stack area's
// bottom (see the top): true when the program was given a layout, sp lies
// below that bottom and within kStackFrameReach below the stack floor, or
// above the floor, and not within the program's image.
bool StackOverflowedIntoHeap(uint64_t sp);

// Physical accesses: 1 success, 0 failure (no page, outside flash).
int32_t ReadPhysMem64(uint32_t pid, uint64_t address, MemAccessUnit *unit);
int32_t ReadPhysMem(uint32_t pid, uint32_t address, MemAccessUnit *unit);
int32_t WritePhysMem64(uint32_t pid, uint64_t address, MemAccessUnit *unit);
int32_t WritePhysMem(uint32_t pid, uint32_t address, MemAccessUnit *unit);

// True when [address, address + size) spans two pages; size 1, 2 or 4.
bool CrossesPage(uint64_t address, uint8_t size);

void ResetPageLookaside(void);
HT_PT CreatePageHash(void);
// Deletes the table (freeing every page) when present and clears *hash.
void DeletePageHash(HT_PT *hash);

memRegion *memRegionNew(uint32_t page_base);
// Counts the page in the process and inserts it; a refusal is a panic.
void memRegionHashInsert(memRegion *region);
// Object free function of the page hash.
void memRegionFree(void *region);

// Present pages by page number, for the processor's own data accesses
// while nothing else watches them (the fast path of the ARM core's memory
// access): one entry for every page of the 32-bit address space, once
// entered the address of the page's data less the page's own address (so
// that the entry plus an address in the page is where its byte is), null
// until then. The table is reserved address space, of which only the parts
// that entries were written into take memory. Only pages that exist are
// entered; deleting the page hash or changing the page size empties the
// table. Pages smaller than 1 << PAGE_FAST_MIN_SHIFT bytes
// are not served (the table would be too large).
enum : uint32_t { PAGE_FAST_MIN_SHIFT = 9 };
struct PageFastTable {
    uint32_t shift;      // log2 of the page size the entries were made with
    int32_t page_size;
    uint8_t **data;      // 1 << (32 - shift) entries; null when there is none
};
extern PageFastTable page_fast_table;

// Empties the table when the page size is not the one it was made with;
// false when the page size is not a power of two (the table is not used).
bool PageFastPrepare(void);
void PageFastReset(void);
uint8_t *PageFastMiss(uint32_t address);

inline uint32_t PageFastIndex(uint32_t address, uint32_t shift)
{
    return address >> shift;
}

// The table's entry for the page holding the address: true with its data
// when the table holds the page, false when it does not and the page has to
// be looked up. Call PageFastPrepare first.
inline bool PageFastPeek(uint32_t address, uint8_t **data)
{
    uint8_t *const *table = page_fast_table.data;
    if (!table)
        return false;
    const uint32_t shift = page_fast_table.shift;
    uint8_t *entry = table[PageFastIndex(address, shift)];
    if (!entry)
        return false;
    *data = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(entry) +
                                        (address >> shift << shift));
    return true;
}

// The data of the page holding the address, or null when it has none. Call
// PageFastPrepare first.
inline uint8_t *PageFastFind(uint32_t address)
{
    uint8_t *data;
    return PageFastPeek(address, &data) ? data : PageFastMiss(address);
}

// Entry points for the memory entries, which have already consulted the
// external-peripheral ranges: the physical access without that lookup.
int32_t ReadPhysMemNoPeripheral64(uint64_t address, MemAccessUnit *unit);
int32_t ReadPhysMemNoPeripheral32(uint32_t address, MemAccessUnit *unit);
int32_t WritePhysMemNoPeripheral64(uint64_t address, MemAccessUnit *unit);
int32_t WritePhysMemNoPeripheral32(uint32_t address, MemAccessUnit *unit);
