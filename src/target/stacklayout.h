// Where a semihosting program's stacks and heap lie around its initial
// stack pointer, and the room its start-up needs there.
//
// newlib's start-up (rdimon.specs), in ARM and Thumb code and on every
// processor alike, takes the stack base that SYS_HEAPINFO reports (the
// initial stack pointer) and gives each processor mode a stack of its own
// below it: FIQ, abort and undefined 4 KiB each, IRQ 8 KiB. main and all it
// calls run in supervisor mode below them, 20 KiB under the stack pointer
// given (the user and system mode stack lies lower still, and only a
// program that enters those modes uses it). Its malloc takes memory from
// the end of the image (the linker's "end") upwards, never past the heap's
// top that SYS_HEAPINFO gives nor past the stack pointer of the moment.
// Measured on the test programs, ARM and Thumb code of ARMv4T, ARMv5TE and
// ARMv7-A on arm7tm, arm9e and cortexa8: main's printf and a malloc take
// about 0.6 KiB of stack below main and 2 to 5 KiB of heap (stdio's
// buffers).
//
// Which programs are measured, and when: newlib's start-up alone lays its
// stacks out so, and only where the program's semihosting calls are served.
// A program whose symbol table shows newlib's semihosting start-up
// (sim_loader.startup, which the loader reads) is measured before the run,
// and at a debugger's load, and one with too little room is refused. One
// without a symbol table, whose start-up cannot be seen, is measured at its
// first SYS_HEAPINFO call, which newlib's start-up makes before it sets any
// stack; since its start-up may as well be its own, which asks the same
// and sets its stack where its linker script put it, too little room gets
// one line that says so and names -sp, and the run goes on, laid out as
// the room allows: its stack's frames end the run where they leave their
// area into the guard below it (see below), but where the room leaves no
// guard between the area and the image (pages larger than the room), or
// where newlib's start-up puts its stacks into the image (a stack pointer
// less than those 20 KiB above it) or past address 0 (less than 20 KiB
// above it: they wrap round to the top of the address space), nothing
// stops them: the image's code refuses their writes and its data takes
// them, as on a board. A program whose table shows a start-up of its own,
// and one without a table that never asks SYS_HEAPINFO, is not measured:
// its stack is its own business.
//
// The heap's base is where newlib's malloc starts: the end of .bss ("end"),
// or of the image's sections below the initial stack pointer where they
// end higher (modules loaded after the program among them); sections above
// the stack pointer lie beyond what the stack and the heap grow between,
// and take no part. The sections the program set aside for its stack
// (.stack, .istack) and empty ones do not count, and the lines about a
// stack pointer measure from that base.
//
// The layout for an initial stack pointer S:
//  - S above the image (at or above the heap's base) in the program's own
//    .stack section or at its top: the stack its linker script laid out,
//    which needs the same room as any S above the image. The stack area
//    runs down from S to the section's bottom, or lower where the start-up's
//    stacks and main's need more (kLeastStackArea), but, for newlib's
//    start-up, and for an unseen one with the room newlib's needs, never
//    into the heap's least room (kLeastHeap) and a guard above it; the heap
//    ends a guard below the area, and the stack-read check watches the
//    section from the area's bottom up. For those start-ups a section that
//    begins within that least room and guard (right after .bss, where
//    newlib's malloc starts) holds the heap as well, as on a board: the
//    area is kLeastStackArea below S, the heap runs up to a guard below
//    it, and one line says what heap that leaves and names -sp. A .stack
//    section below the heap's base is laid out as any S below the image or
//    in a gap.
//  - S above the image otherwise: the
//    stack area is half of the room between them, at most 8 MB (as qemu-arm
//    gives a program) and at least kLeastStackArea with a page and a guard;
//    the heap runs from its base up to the stack area, or to its ceiling
//    where that is lower.
//  - S below the image, or in a gap between its sections: the stack area
//    runs down from S, at most 8 MB, to a guard above the section below it
//    (or above address 0). The heap lies above the image as usual, where
//    newlib's malloc, which never goes past the stack pointer, finds none.
//  - S inside a section: the program's own business (it was not started
//    with an argument block there); the stack area is empty and the heap
//    too, and every stack pointer within the image is a stack of its own.
// Below the stack area lies a guard of whole pages, at least 4 KiB, that
// neither the heap nor the area holds: frames that leave the area must
// create a page there, which the page store refuses (pagestore.h), even
// where the heap has taken every page up to its top, so that they never
// run on unseen into the heap and the program's data.
//
// Single-threaded.
#pragma once

#include <cstdint>
#include <string>

// What the start-up takes below the stack pointer before main runs.
constexpr uint64_t kStartupModeStacks = 20u << 10;
// The least stack area that works: the start-up's stacks and 8 KiB for main
// and what it calls.
constexpr uint64_t kLeastStackArea = kStartupModeStacks + (8u << 10);
// The least heap that works: stdio's buffers and a few blocks.
constexpr uint64_t kLeastHeap = 8u << 10;
// The largest stack area.
constexpr uint64_t kMostStackArea = 8u << 20;
// The guard below the stack area, in whole pages of at least this much.
constexpr uint64_t kLeastStackGuard = 4u << 10;

enum class StackPlace : uint8_t { kAboveImage, kBelowImage, kInImage, kStackSection };

struct StackLayout {
    StackPlace place;
    uint64_t sp;           // the initial stack pointer
    uint64_t heap_base;
    uint64_t heap_limit;   // the heap's top, which the program is given
    uint64_t area_bottom;  // frames below it take no new page
    // The lowest address of the initial stack's room: the heap's base above
    // the image (a .stack section there included), else the end of the
    // section below S, or 0.
    uint64_t room_bottom;
    // Whether the room, not the 8 MB, bounds the stack area: an initial
    // stack pointer with more room gives it more.
    bool room_limited;
    // Whether S lies in a .stack section that the heap starts in (at its
    // bottom, or below it by less than the heap's least room), for
    // newlib's start-up: the heap takes the section up to a guard below
    // the start-up's stack area.
    bool heap_shares_section;
};

// The heap's base for the initial stack pointer sp: the end of .bss as the
// loader found it, or the end of the image's sections below sp where that
// lies higher (of all of them where none lies below sp), 8-aligned.
uint64_t StackHeapBase(uint64_t bss_end, uint64_t sp);
// The highest end of the image's sections that end at or below limit (the
// initial stack pointer): what a heap that grows towards it must stay
// above; 0 when none does.
uint64_t ProgramImageEndBelow(uint64_t limit);
// The layout of the current program's image (its sections as loaded) for
// the stack pointer, the heap's base and its ceiling (see the top).
StackLayout LayOutStack(uint64_t sp, uint64_t heap_base, uint64_t heap_ceiling);
// Makes the layout the one the page store keeps the stack to
// (sim_state.stack_area_bottom, heap_base, stack_room_bottom and _top).
void AdoptStackLayout(const StackLayout &layout);

// Whether the address lies in the program's own memory as far as the
// simulator knows it, where a call to the host may read what the program
// has not touched (as zeros) without making a page for it: a section of its
// image (.bss, its .stack section), and, once a layout is adopted, the heap
// from its base to the top it was given and the stack area below the
// initial stack pointer; before that, for a program the simulator gave its
// initial stack pointer, the stack area the layout would give it (measured
// as with no heap ceiling: the guard below it is not the stack's). Memory
// that an alloc command or a debugger made, and every page that exists,
// the page store reads whatever this says.
bool ProgramOwnsMemory(uint64_t address);

// The least room above the image that works (the stack area with its page
// and guard, and the heap), and below it or in a gap above a section ending
// at room_bottom (the page boundary, the guard and the stack area).
uint64_t LeastRoomAboveImage(void);
uint64_t LeastRoomBelow(uint64_t room_bottom);

// Before the run of a program whose semihosting calls are served and whose
// symbol table shows newlib's start-up: true when the stack pointer leaves
// its start-up room enough (see the top). Where it does not, reports one line that names
// -sp, the image's extent, the room left and a stack pointer that works,
// and answers false. Where it lies below the image, or in a gap of it, with
// room enough, one line says that malloc will find no heap, and where it
// lies in a .stack section that the heap shares, one line says what heap
// that leaves; the answer is true. Every other program passes without a
// word.
bool CheckStackRoom(uint64_t sp);
// At a SYS_HEAPINFO call: the same measure, from the heap's base the call
// gives the program, for a program without a symbol table, at its first
// call after its load. Too little room gets one warning line that names
// -sp, which neither ends the run nor fails its status (the start-up may
// be the program's own), and answers false; the run goes on as the room
// allows (see the top). Every other call passes without a word.
bool CheckStackRoomAtHeapInfo(uint64_t sp, uint64_t heap_base);

// The end of a stack overflow's report for the initial stack pointer: where
// the stack was running, and, where the room bounded the stack area, that
// -sp gives one with more.
std::string StackOverflowCourse(uint64_t initial_sp);
