// The stack and heap layout of a semihosting program and the room its
// start-up needs.
#include "target/stacklayout.h"

#include <algorithm>
#include <cstdio>

#include "sim/armcore.h"
#include "sim/loaderops.h"
#include "sim/simerror.h"
#include "sim/simstate.h"
#include "sim/simsupport.h"
#include "target/simmemory.h"

namespace {

// The heap's ceiling when only the room matters: beyond any stack pointer.
constexpr uint64_t kNoCeiling = uint64_t{1} << 32;
constexpr uint64_t kHighestStackPointer = 0xFFFFFFF8;

using ull = unsigned long long;

uint64_t page_bytes(void)
{
    return sim_page_size > 0 ? static_cast<uint64_t>(sim_page_size) : 4096;
}

uint64_t round_up(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

uint64_t guard_bytes(void)
{
    return round_up(std::max(page_bytes(), kLeastStackGuard), page_bytes());
}

// The stack area above the image: its bottom moves up to the page boundary
// above the heap's top and a guard past it, and what is left must hold the
// least area.
uint64_t least_area_above(void)
{
    return round_up(kLeastStackArea + page_bytes() + guard_bytes(), 8);
}

struct Extent {
    uint64_t low = ~uint64_t{0};
    uint64_t high = 0;
};

Extent image_extent(void)
{
    Extent e;
    for (const ImageSection &s : ImageSections()) {
        e.low = std::min(e.low, s.start);
        e.high = std::max(e.high, s.end);
    }
    return e;
}

// The image that a stack pointer above it sees: its sections from the
// lowest up to the end of those below sp. Sections above sp are no part of
// what the stack and the heap grow between.
Extent image_below(uint64_t sp)
{
    Extent e = image_extent();
    e.high = ProgramImageEndBelow(sp);
    return e;
}

// The least stack pointer above the image that leaves the room newlib's
// start-up needs over the heap's base: where that room would hold a
// section, the heap's base moves past it, as it would for that stack
// pointer; 0 when none fits in 32 bits.
uint64_t least_above(uint64_t heap_base)
{
    for (;;) {
        const uint64_t sp = round_up(heap_base + LeastRoomAboveImage(), 8);
        if (sp > kHighestStackPointer)
            return 0;
        uint64_t past = heap_base;
        for (const ImageSection &s : ImageSections()) {
            if (s.start < sp && s.end > heap_base)
                past = std::max(past, s.end);
        }
        if (past == heap_base)
            return sp;
        heap_base = round_up(past, 8);
    }
}

// least_above for a stack pointer under the image's top, whose lines
// suggest one above the image: from the heap's base that a stack pointer
// just above .bss has, where newlib's heap starts. The layout's own base
// for a stack pointer below the whole image is the end of every section,
// those far above the image too, which such a stack pointer leaves above
// it: from there the suggestion lay above them, with newlib's heap running
// from .bss over them.
uint64_t least_above_from_under(const StackLayout &l)
{
    const uint64_t bss_end = sim_loader.break_start;
    return least_above(bss_end != 0 ? StackHeapBase(bss_end, bss_end) : l.heap_base);
}

// The lowest start of a section at or above the address: where a stack
// pointer in the gap below it may reach up to.
uint64_t next_section_start(uint64_t address)
{
    uint64_t next = ~uint64_t{0};
    for (const ImageSection &s : ImageSections()) {
        if (s.start >= address)
            next = std::min(next, s.start);
    }
    return next;
}

// A stack pointer that works: the least one in the room where sp lies, when
// it fits below the next section, else the least one above the image; 0
// when neither fits in 32 bits.
uint64_t working_stack_pointer(const StackLayout &l)
{
    if (l.place == StackPlace::kBelowImage) {
        const uint64_t least = l.room_bottom + LeastRoomBelow(l.room_bottom);
        if (least <= next_section_start(l.room_bottom))
            return least;
        return least_above_from_under(l);
    }
    return least_above(l.heap_base);
}

std::string such_as(const StackLayout &l)
{
    const uint64_t works = working_stack_pointer(l);
    if (works == 0)
        return std::string();
    char text[48];
    std::snprintf(text, sizeof text, ", such as 0x%llx", static_cast<ull>(works));
    return text;
}

// The line for a stack pointer above the image with too little room: the
// start-up's stacks would run into the image (at the least through its
// data, which the program then reads changed), or the heap would have none.
std::string short_above(const StackLayout &l)
{
    const Extent image = image_below(l.sp);
    char text[400];
    std::snprintf(text, sizeof text,
                  "the initial stack pointer 0x%llx leaves %llu bytes above the program's image at "
                  "0x%llx-0x%llx, less than the %llu that newlib's start-up needs for its stacks, "
                  "the program's own and a heap; -sp <address> sets one with room enough%s",
                  static_cast<ull>(l.sp), static_cast<ull>(l.sp - l.heap_base),
                  static_cast<ull>(image.low), static_cast<ull>(image.high),
                  static_cast<ull>(LeastRoomAboveImage()), such_as(l).c_str());
    return text;
}

// What lies below a stack pointer under the image's top, as the lines say
// it.
std::string room_end(const StackLayout &l)
{
    char text[96];
    if (l.room_bottom == 0)
        std::snprintf(text, sizeof text, "address 0");
    else
        std::snprintf(text, sizeof text, "the program's section that ends at 0x%llx",
                      static_cast<ull>(l.room_bottom));
    return text;
}

std::string short_below(const StackLayout &l, const Extent &image)
{
    char text[400];
    std::snprintf(text, sizeof text,
                  "the initial stack pointer 0x%llx leaves %llu bytes down to %s, %s the program's "
                  "image at 0x%llx-0x%llx, less than the %llu that newlib's start-up needs for its "
                  "stacks and the program's own; -sp <address> sets one with room enough%s",
                  static_cast<ull>(l.sp), static_cast<ull>(l.sp - l.room_bottom),
                  room_end(l).c_str(), l.sp <= image.low ? "below" : "in a gap of",
                  static_cast<ull>(image.low), static_cast<ull>(image.high),
                  static_cast<ull>(LeastRoomBelow(l.room_bottom)), such_as(l).c_str());
    return text;
}

// A stack under the image's top leaves newlib's malloc nothing: its heap
// lies above the image, and it never goes past the stack pointer.
void tell_no_heap(const StackLayout &l, const Extent &image)
{
    const uint64_t works = least_above_from_under(l);
    char above[64] = "";
    if (works != 0)
        std::snprintf(above, sizeof above, ", such as 0x%llx,", static_cast<ull>(works));
    // With sections far above .bss, where malloc starts, the stack pointer
    // that works lies below them: "above the image" would not say where.
    const char *heap_side = works == 0 || works > image.high ? "the image" : "the end of .bss";
    char text[512];
    std::snprintf(text, sizeof text,
                  "sim:: the initial stack pointer 0x%llx lies %s the program's image at "
                  "0x%llx-0x%llx: its stack runs down from there, but newlib's malloc, which "
                  "takes memory above %s and never past the stack pointer, will return "
                  "NULL; -sp <address> above %s%s gives the program a heap\n",
                  static_cast<ull>(l.sp), l.sp <= image.low ? "below" : "in a gap of",
                  static_cast<ull>(image.low), static_cast<ull>(image.high), heap_side, heap_side,
                  above);
    SimPrintError(text);
}

// Whether a stack pointer above the image leaves newlib's start-up the
// room it needs over the heap's base.
bool room_serves_newlib(uint64_t sp, uint64_t heap_base)
{
    return sp >= heap_base && sp - heap_base >= LeastRoomAboveImage();
}

// The program's .stack section, where it has one that holds something:
// [*low, *high).
bool stack_section(uint64_t *low, uint64_t *high)
{
    if (!sim_loader.stack_present || sim_state.stack_low >= sim_state.stack_high)
        return false;
    *low = sim_state.stack_low;
    *high = sim_state.stack_high;
    return true;
}

// A stack pointer above the .stack section that ends at high whose stack
// area leaves the heap from heap_base the whole section: the area above it
// (half of the room, at most 8 MB, at least the least area); 0 where a
// section of the image lies in the way or none fits in 32 bits.
uint64_t above_shared_section(uint64_t heap_base, uint64_t high)
{
    const uint64_t below = high - heap_base;
    const uint64_t sp = round_up(
        std::max(high + std::min(below, kMostStackArea), high + least_area_above()), 8);
    if (sp > kHighestStackPointer)
        return 0;
    const uint64_t bss_end = sim_loader.break_start != 0 ? sim_loader.break_start : heap_base;
    const StackLayout l = LayOutStack(sp, StackHeapBase(bss_end, sp), kNoCeiling);
    return l.place == StackPlace::kAboveImage && l.heap_base == heap_base && l.heap_limit >= high
               ? sp
               : 0;
}

// A stack pointer in a .stack section that newlib's heap starts in: the
// heap has the section up to a guard below the start-up's stack area, less
// than on a board, where it runs up to the frames. A program that needs
// more finds malloc returning NULL, and is told here which -sp gives more.
void tell_shared_heap(const StackLayout &l)
{
    uint64_t low = 0, high = 0;
    if (!stack_section(&low, &high))
        return;
    const uint64_t works = above_shared_section(l.heap_base, high);
    char gives[96] = " with more room above the section gives the heap more";
    if (works != 0)
        std::snprintf(gives, sizeof gives,
                      " above the section, such as 0x%llx, gives the heap all of it",
                      static_cast<ull>(works));
    const uint64_t heap = l.heap_limit > l.heap_base ? l.heap_limit - l.heap_base : 0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "sim:: the initial stack pointer 0x%llx lies in the program's .stack section at "
                  "0x%llx-0x%llx, which newlib's heap shares with the stack: its malloc, which "
                  "takes memory from 0x%llx up, gets %llu bytes, up to a guard below the %llu "
                  "bytes of stack area that its start-up needs; -sp <address>%s\n",
                  static_cast<ull>(l.sp), static_cast<ull>(low), static_cast<ull>(high),
                  static_cast<ull>(l.heap_base), static_cast<ull>(heap),
                  static_cast<ull>(kLeastStackArea), gives);
    SimPrintError(text);
}

// Too little room for newlib's start-up: a refusal where the start-up is
// known to be newlib's, a warning where it cannot be known (the program
// has no symbol table) and the run goes on.
void tell_short(const std::string &line, bool refuse)
{
    if (refuse) {
        std::string sentence = line;
        sentence[0] = 'T';
        SimError(false, "%s", sentence.c_str());
        return;
    }
    // What the run then meets is told by nothing here: frames that leave
    // the stack area end it where a guard fits below the area, but where
    // the room leaves none, or newlib's start-up puts its stacks into the
    // image, nothing stops them (pagestore.h).
    SimPrintError(("sim:: warning: " + line +
                   "; the program has no symbol table to show its start-up, which may be its own: "
                   "the run goes on with the stack area and the heap that the room allows\n")
                      .c_str());
}

// The layout's measure of the room (see the header): false, with one line,
// where it is too little.
bool measure_room(uint64_t sp, uint64_t heap_base, bool refuse)
{
    if (!arm_core.ServesSemihosting() || sim_state.cpu.in64mode)
        return true;
    const Extent image = image_extent();
    if (image.low >= image.high)
        return true;
    const StackLayout l = LayOutStack(sp, heap_base, kNoCeiling);
    switch (l.place) {
    case StackPlace::kAboveImage:
    case StackPlace::kStackSection:
        if (!room_serves_newlib(sp, l.heap_base)) {
            tell_short(short_above(l), refuse);
            return false;
        }
        if (l.heap_shares_section)
            tell_shared_heap(l);
        return true;
    case StackPlace::kBelowImage:
        if (sp - l.room_bottom < LeastRoomBelow(l.room_bottom)) {
            tell_short(short_below(l, image), refuse);
            return false;
        }
        // newlib's heap starts at the end of .bss ("end"): only a stack
        // pointer above it leaves malloc memory.
        if (sp < (sim_loader.break_start ? sim_loader.break_start : l.heap_base))
            tell_no_heap(l, image);
        return true;
    case StackPlace::kInImage:
        break;
    }
    // The argument block's own check names a stack pointer in the image.
    return true;
}

}  // namespace

uint64_t ProgramImageEndBelow(uint64_t limit)
{
    uint64_t end = 0;
    for (const ImageSection &s : ImageSections()) {
        if (s.end <= limit)
            end = std::max(end, s.end);
    }
    return end;
}

uint64_t StackHeapBase(uint64_t bss_end, uint64_t sp)
{
    // With nothing of the program below it, the stack pointer lies below
    // the whole image, and the heap above it as ever.
    const uint64_t below = ProgramImageEndBelow(sp);
    return std::max(bss_end, round_up(below != 0 ? below : image_extent().high, 8));
}

uint64_t LeastRoomAboveImage(void)
{
    return least_area_above() + kLeastHeap;
}

uint64_t LeastRoomBelow(uint64_t room_bottom)
{
    return round_up(room_bottom, page_bytes()) - room_bottom + guard_bytes() + kLeastStackArea;
}

StackLayout LayOutStack(uint64_t sp, uint64_t heap_base, uint64_t heap_ceiling)
{
    StackLayout l{};
    l.sp = sp;
    l.heap_base = heap_base;
    const uint64_t page = page_bytes();
    const uint64_t heap_top = std::max(heap_base, std::min(heap_base + heap_ceiling, kHighestStackPointer));
    uint64_t below = 0;
    for (const ImageSection &s : ImageSections()) {
        if (s.start < sp && sp < s.end) {
            l.place = StackPlace::kInImage;
            l.heap_limit = l.area_bottom = l.room_bottom = heap_base;
            return l;
        }
        if (s.end <= sp)
            below = std::max(below, s.end);
    }
    if (sp >= heap_base) {
        l.place = StackPlace::kAboveImage;
        l.room_bottom = heap_base;
        uint64_t low = 0, high = 0;
        if (stack_section(&low, &high) && low <= sp && sp <= high) {
            // The program's own .stack section: its stack area runs down to
            // the section's bottom, or lower where the start-up's stacks and
            // main's take more; for newlib's start-up (or one unseen, which
            // is measured as newlib's) never into the heap's least room and
            // the guard above it. An unseen one without that room (which
            // is told so and runs on) may be the program's own, whose stack
            // is where its linker script put it. The heap ends a guard below
            // the area.
            l.place = StackPlace::kStackSection;
            const uint64_t start_up_area = sp > kLeastStackArea ? sp - kLeastStackArea : 0;
            const bool newlib = sim_loader.startup == ProgramStartup::kNewlibSemihosting ||
                                (sim_loader.startup == ProgramStartup::kUnknown &&
                                 room_serves_newlib(sp, heap_base));
            const uint64_t lowest =
                newlib ? round_up(heap_base + kLeastHeap, page) + guard_bytes() : 0;
            // A section that begins within the heap's least room is the
            // heap's as well: newlib's malloc takes it from the bottom up
            // to the frames, as on a board, so the stack area is what the
            // start-up needs and the heap has the rest up to the guard.
            // The section as a whole would leave the heap its least room
            // alone, a fraction of what it has on a board.
            l.heap_shares_section = newlib && low < lowest;
            const uint64_t wanted =
                l.heap_shares_section ? start_up_area : std::min(low, start_up_area);
            l.area_bottom = std::min(std::max(wanted, lowest), sp);
            l.room_limited = l.heap_shares_section;
            const uint64_t area_page = l.area_bottom / page * page;
            const uint64_t guarded =
                area_page >= heap_base + guard_bytes() ? area_page - guard_bytes() : heap_base;
            l.heap_limit = std::min(guarded, heap_top);
            return l;
        }
        const uint64_t room = sp - heap_base;
        uint64_t stack_room = std::min((room / 2) & ~uint64_t{7}, kMostStackArea);
        l.room_limited = stack_room < kMostStackArea;
        stack_room = std::max(stack_room, std::min(least_area_above(), room & ~uint64_t{7}));
        const uint64_t split = sp - stack_room;
        l.heap_limit = std::min(split, heap_base + heap_ceiling);
        l.area_bottom = std::min(std::max(split, round_up(l.heap_limit, page) + guard_bytes()), sp);
        return l;
    }
    l.place = StackPlace::kBelowImage;
    l.room_bottom = below;
    const uint64_t lowest = round_up(below, page) + guard_bytes();
    const uint64_t reach = sp > kMostStackArea ? sp - kMostStackArea : 0;
    l.area_bottom = std::min(std::max(reach, lowest), sp);
    l.room_limited = lowest > reach;
    l.heap_limit = heap_top;
    return l;
}

void AdoptStackLayout(const StackLayout &l)
{
    sim_state.stack_area_bottom = l.area_bottom;
    sim_state.heap_base = l.heap_base;
    sim_state.heap_limit = l.heap_limit;
    // A stack pointer in the image has no stack area of the layout's.
    sim_state.stack_area_top = l.place == StackPlace::kInImage ? l.area_bottom : l.sp;
    const bool below = l.place == StackPlace::kBelowImage;
    sim_state.stack_room_bottom = below ? l.room_bottom : 0;
    sim_state.stack_room_top = below ? l.sp : 0;
    // The stack-read check watches the .stack section from the stack
    // area's bottom up: below it the heap (and its guard) takes the
    // section, and malloc's reads of its blocks there are no stack reads.
    uint64_t low = 0, high = 0;
    if (stack_section(&low, &high))
        MoveStackReadBounds(
            l.place == StackPlace::kStackSection ? std::max(low, l.area_bottom) : low, high);
}

bool ProgramOwnsMemory(uint64_t address)
{
    if (ImageSectionMet(address, 1) != nullptr)
        return true;
    uint64_t low = 0, high = 0;
    if (stack_section(&low, &high) && address >= low && address < high)
        return true;
    if (sim_state.stack_area_top != 0) {
        return (address >= sim_state.heap_base && address < sim_state.heap_limit) ||
               (address >= sim_state.stack_area_bottom && address < sim_state.stack_area_top);
    }
    // No layout given yet: the stack area that the simulator's initial stack
    // pointer would get. A start-up of the program's own sets its own stack
    // and heap, which nothing here can see (a reset's start-up among them,
    // whose stack pointer the simulator did not give): what it has of them
    // is what its pages hold.
    if ((sim_state.reset_start && !sim_state.use_entry) || !arm_core.InitialStackPointer)
        return false;
    const uint64_t sp = arm_core.InitialStackPointer();
    if (address >= sp)
        return false;
    const uint64_t bss_end = sim_loader.break_start;
    const StackLayout l = LayOutStack(sp, StackHeapBase(bss_end, sp), kNoCeiling);
    return l.place != StackPlace::kInImage && address >= l.area_bottom;
}

bool CheckStackRoom(uint64_t sp)
{
    if (sim_loader.startup != ProgramStartup::kNewlibSemihosting)
        return true;
    return measure_room(sp, StackHeapBase(sim_loader.break_start, sp), true);
}

bool CheckStackRoomAtHeapInfo(uint64_t sp, uint64_t heap_base)
{
    if (sim_loader.startup != ProgramStartup::kUnknown || sim_state.stack_room_checked)
        return true;
    sim_state.stack_room_checked = true;
    return measure_room(sp, heap_base, false);
}

std::string StackOverflowCourse(uint64_t initial_sp)
{
    const StackLayout l = LayOutStack(initial_sp, sim_state.heap_base, kNoCeiling);
    const Extent image = image_below(initial_sp);
    char text[320];
    if (l.place == StackPlace::kBelowImage) {
        const int n = std::snprintf(text, sizeof text, "towards %s", room_end(l).c_str());
        if (l.room_limited && n > 0)
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                          "; -sp <address> sets an initial stack pointer with more room below it");
        return text;
    }
    if ((l.place == StackPlace::kAboveImage || l.place == StackPlace::kStackSection) &&
        l.room_limited && image.low < image.high) {
        std::snprintf(text, sizeof text,
                      "towards the heap and the program's image at 0x%llx-0x%llx; -sp <address> "
                      "sets an initial stack pointer with more room above the image",
                      static_cast<ull>(image.low), static_cast<ull>(image.high));
        return text;
    }
    return "towards the heap and the program";
}
