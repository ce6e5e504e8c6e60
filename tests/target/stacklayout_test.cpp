// Where a semihosting program's stack area and heap lie around its initial
// stack pointer, with the guard between them, for pages of every size; the
// room measured before the run; and the page store's view of the room of a
// stack pointer below the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/loaderops.h"
#include "sim/simexec.h"
#include "sim/simstate.h"
#include "target/memory_fixture.h"
#include "target/stacklayout.h"
#include "target/target_messages.h"

namespace {

// Code at 0x8000, data far above it, with a wide gap between; the heap
// starts behind the data.
constexpr uint64_t kLayoutCodeEnd = 0x10000;
constexpr uint64_t kLayoutDataStart = 0x10000000;
constexpr uint64_t kLayoutHeapBase = 0x10004000;
constexpr uint64_t kLayoutCeiling = 512ull << 20;

class StackLayoutTest : public MemoryFixture {
protected:
    void SetUp() override
    {
        MemoryFixture::SetUp();
        saved_loader_ = sim_loader;
        AddImageSection(0x8000, kLayoutCodeEnd - 0x8000, false);
        AddImageSection(kLayoutDataStart, kLayoutHeapBase - kLayoutDataStart, true);
        sim_loader.break_start = static_cast<uint32_t>(kLayoutHeapBase);
        sim_loader.image_end = static_cast<uint32_t>(kLayoutHeapBase);
        sim_loader.decode_cache_base = 0x8000;
    }
    void TearDown() override
    {
        sim_loader = saved_loader_;
        MemoryFixture::TearDown();
    }

private:
    SimLoaderValues saved_loader_;
};

// Above the image the stack area takes half of the room, at most 8 MB and
// at least the start-up's stacks and main's 8 KiB with a page and the
// guard; the frames stop the guard's pages above the heap's top, whatever
// the page size. Below the image or in a gap the area runs down from the
// stack pointer, at most 8 MB, to a guard above the section below; the
// heap takes its ceiling above the image. A stack pointer inside a section
// keeps nothing.
TEST_F(StackLayoutTest, TheStackAreaAndTheHeapLeaveAGuardBetweenThem)
{
    struct Case {
        int32_t page;
        uint64_t sp;
        StackPlace place;
        uint64_t heap_limit, area_bottom, room_bottom;
        bool room_limited;
    };
    const uint64_t base = kLayoutHeapBase;
    const uint64_t far = base + kLayoutCeiling;
    const Case cases[] = {
        // The least room: 36 KiB of area, 8 of heap; 32 KiB of it for frames.
        {4096, base + 0xB000, StackPlace::kAboveImage, base + 0x2000, base + 0x3000, base, true},
        {4096, base + 0x400000, StackPlace::kAboveImage, base + 0x200000, base + 0x201000, base,
         true},
        {4096, 0xA0020000, StackPlace::kAboveImage, far, 0xA0020000 - (8u << 20), base, false},
        {16, base + 0xA010, StackPlace::kAboveImage, base + 0x2000, base + 0x3000, base, true},
        {65536, base + 0x29000, StackPlace::kAboveImage, base + 0x2000, base + 0x1C000, base, true},
        {4096, 0x1F000, StackPlace::kBelowImage, far, kLayoutCodeEnd + 0x1000, kLayoutCodeEnd, true},
        {4096, 0x9000000, StackPlace::kBelowImage, far, 0x9000000 - (8u << 20), kLayoutCodeEnd,
         false},
        {4096, 0x8000, StackPlace::kBelowImage, far, 0x1000, 0, true},
        {65536, 0x40000, StackPlace::kBelowImage, far, 0x20000, kLayoutCodeEnd, true},
        {4096, 0xC000, StackPlace::kInImage, base, base, base, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.sp) + " with pages of " + std::to_string(c.page));
        sim_page_size = c.page;
        const StackLayout l = LayOutStack(c.sp, base, kLayoutCeiling);
        EXPECT_EQ(l.place, c.place);
        EXPECT_EQ(l.heap_base, base);
        EXPECT_EQ(Hex(l.heap_limit), Hex(c.heap_limit));
        EXPECT_EQ(Hex(l.area_bottom), Hex(c.area_bottom));
        EXPECT_EQ(Hex(l.room_bottom), Hex(c.room_bottom));
        EXPECT_EQ(l.room_limited, c.room_limited);
        if (c.place == StackPlace::kAboveImage) {
            // A whole guard of pages between the heap's top and the frames.
            const uint64_t page = static_cast<uint64_t>(c.page);
            EXPECT_GE(l.area_bottom / page * page - (l.heap_limit + page - 1) / page * page,
                      page > 4096 ? page : 4096u);
        }
    }
    // The least room grows with pages larger than 4 KiB: a page of
    // rounding and a guard page.
    const struct {
        int32_t page;
        uint64_t above, below_aligned;
    } least[] = {{16, 40976, 32768}, {4096, 45056, 32768}, {65536, 167936, 94208}};
    for (const auto &l : least) {
        sim_page_size = l.page;
        EXPECT_EQ(LeastRoomAboveImage(), l.above) << l.page;
        EXPECT_EQ(LeastRoomBelow(0x10000), l.below_aligned) << l.page;
    }
}

// The room is measured only where semihosting is served and newlib's
// start-up is the program's: before the run where its symbol table shows
// that start-up, at the first SYS_HEAPINFO call after a load where the
// program has no symbol table. Before the run a stack pointer with too
// little room above the image, or in a gap of it, is refused with one
// line; at the call, where the start-up may be the program's own, the same
// line is a warning, and the program runs on with no fault counted. One
// below the image with room enough is told that malloc finds no heap, and
// passes. A program whose start-up is its own, or without semihosting,
// passes however small its room, and so does every later call.
TEST_F(StackLayoutTest, TheRoomIsMeasuredWhereNewlibsStartUpRuns)
{
    TargetMessages msgs;
    const std::string image = "0x8000-0x10004000";
    const std::vector<std::string> lines = {
        "The initial stack pointer 0x1000d000 leaves 36864 bytes above the program's image at " +
            image +
            ", less than the 45056 that newlib's start-up needs for its stacks, the program's "
            "own and a heap; -sp <address> sets one with room enough, such as 0x1000f000",
        "The initial stack pointer 0x17000 leaves 28672 bytes down to the program's section "
        "that ends at 0x10000, in a gap of the program's image at " + image +
            ", less than the 32768 that newlib's start-up needs for its stacks and the "
            "program's own; -sp <address> sets one with room enough, such as 0x18000",
        "sim:: the initial stack pointer 0x40000 lies in a gap of the program's image at " +
            image +
            ": its stack runs down from there, but newlib's malloc, which takes memory above "
            "the image and never past the stack pointer, will return NULL; -sp <address> "
            "above the image, such as 0x1000f000, gives the program a heap\n",
    };
    // At the call: the same lines, as warnings.
    const std::string unseen =
        "; the program has no symbol table to show its start-up, which may be its own: the run "
        "goes on with the stack area and the heap that the room allows\n";
    const std::vector<std::string> warnings = {
        "sim:: warning: t" + lines[0].substr(1) + unseen,
        "sim:: warning: t" + lines[1].substr(1) + unseen,
        lines[2],
    };
    const struct {
        uint64_t sp;
        bool passes;
    } pointers[] = {
        {kLayoutHeapBase + 0x9000, false},
        {0x17000, false},
        {kLayoutHeapBase + 0xB000, true},
        {0x40000, true},
    };
    const struct {
        bool semihosting;
        ProgramStartup startup;
        const char *what;
        bool before, at_heapinfo;  // where the room is measured
    } cases[] = {
        {false, ProgramStartup::kNewlibSemihosting, "newlib's, no semihosting", false, false},
        {false, ProgramStartup::kUnknown, "no symbols, no semihosting", false, false},
        {true, ProgramStartup::kOwn, "its own", false, false},
        {true, ProgramStartup::kNewlibSemihosting, "newlib's", true, false},
        {true, ProgramStartup::kUnknown, "no symbols", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        arm_core.ServesSemihosting = c.semihosting ? [] { return true; } : [] { return false; };
        sim_loader.startup = c.startup;
        msgs.clear();
        for (const auto &p : pointers)
            EXPECT_EQ(CheckStackRoom(p.sp), p.passes || !c.before) << Hex(p.sp);
        EXPECT_EQ(msgs.sim(), c.before ? lines : std::vector<std::string>());

        msgs.clear();
        const uint32_t faults = sim_state.reported_faults;
        for (const auto &p : pointers) {
            // Each stack pointer is the first call's after a load of its own.
            sim_state.stack_room_checked = false;
            sim_process.status = StatRunning;
            EXPECT_EQ(CheckStackRoomAtHeapInfo(p.sp, kLayoutHeapBase), p.passes || !c.at_heapinfo) << Hex(p.sp);
            EXPECT_EQ(sim_process.status, StatRunning) << Hex(p.sp);
            EXPECT_TRUE(CheckStackRoomAtHeapInfo(p.sp, kLayoutHeapBase)) << Hex(p.sp);
        }
        EXPECT_EQ(sim_state.reported_faults, faults);
        EXPECT_EQ(msgs.sim(), c.at_heapinfo ? warnings : std::vector<std::string>());
    }
}

// A program's .stack section is its own stack, which its linker script
// laid out: its stack area reaches down to the section's bottom, or lower
// where newlib's start-up takes more, with the heap a guard below it; a
// stack pointer in it needs the room any other needs, and a section too
// small for the start-up's stacks, or too close to the program's data, is
// refused as another stack pointer would be. The loader counts the section
// into the end of what it loaded, but the heap's base, the image's extent
// and the room the lines name come from the sections that count alone,
// where newlib's heap starts.
TEST_F(StackLayoutTest, AStackSectionIsTheProgramsOwnStack)
{
    TargetMessages msgs;
    arm_core.ServesSemihosting = [] { return true; };
    sim_loader.startup = ProgramStartup::kNewlibSemihosting;
    constexpr uint64_t kSectionLow = 0x10080000, kSectionHigh = 0x10090000;
    sim_loader.stack_present = true;
    sim_state.stack_low = kSectionLow;
    sim_state.stack_high = kSectionHigh;
    sim_loader.image_end = static_cast<uint32_t>(kSectionHigh);
    const uint64_t base = StackHeapBase(sim_loader.break_start, kSectionHigh);
    ASSERT_EQ(base, kLayoutHeapBase);

    const struct {
        int32_t page;
        uint64_t sp;
        uint64_t heap_limit, area_bottom;
    } cases[] = {
        {4096, kSectionHigh, kSectionLow - 0x1000, kSectionLow},
        {4096, kSectionLow + 0x8000, kSectionLow - 0x1000, kSectionLow},
        {4096, kSectionLow, kSectionLow - 0x8000, kSectionLow - 0x7000},
        {65536, kSectionHigh, kSectionLow - 0x10000, kSectionLow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Hex(c.sp) + " with pages of " + std::to_string(c.page));
        sim_page_size = c.page;
        const StackLayout l = LayOutStack(c.sp, base, kLayoutCeiling);
        EXPECT_EQ(l.place, StackPlace::kStackSection);
        EXPECT_EQ(Hex(l.heap_base), Hex(base));
        EXPECT_EQ(Hex(l.heap_limit), Hex(c.heap_limit));
        EXPECT_EQ(Hex(l.area_bottom), Hex(c.area_bottom));
        EXPECT_TRUE(CheckStackRoom(c.sp));
    }
    sim_page_size = 4096;
    EXPECT_TRUE(msgs.sim().empty());

    // Frames in the section are the stack's; below it, in the guard, they
    // have overflowed. The stack-read check watches the whole section.
    sim_state.stack_floor = kSectionHigh;
    AdoptStackLayout(LayOutStack(kSectionHigh, base, kLayoutCeiling));
    EXPECT_FALSE(StackOverflowedIntoHeap(kSectionLow + 0x800));
    EXPECT_TRUE(StackOverflowedIntoHeap(kSectionLow - 0x800));
    EXPECT_EQ(Hex(sim_state.stack_read_low), Hex(kSectionLow));
    EXPECT_EQ(Hex(sim_state.stack_read_high), Hex(kSectionHigh));

    // A section right behind .bss, where the heap starts: with the stack
    // pointer at its top the heap takes its lower part, which the check
    // leaves to it (malloc's reads of its blocks are no stack reads), and
    // watches the stack area above, the 28 KiB of newlib's start-up; with
    // the stack pointer elsewhere the whole section (where CheckStackRead
    // finds no stack pointer). Bounds laid out anew have no stack pointer
    // reached in them yet; a layout that leaves them where they were (a
    // second SYS_HEAPINFO call) keeps the one reached, a popped frame's.
    sim_state.stack_low = base;
    sim_state.stack_high = base + 0x10000;
    sim_state.stack_read_lowest_sp = base + 0x8000;
    AdoptStackLayout(LayOutStack(base + 0x10000, base, kLayoutCeiling));
    EXPECT_EQ(Hex(sim_state.stack_read_low), Hex(base + 0x9000));
    EXPECT_EQ(Hex(sim_state.stack_read_high), Hex(base + 0x10000));
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);
    sim_state.stack_read_lowest_sp = base + 0xFFF0;
    AdoptStackLayout(LayOutStack(base + 0x10000, base, kLayoutCeiling));
    EXPECT_EQ(Hex(sim_state.stack_read_lowest_sp), Hex(base + 0xFFF0));
    AdoptStackLayout(LayOutStack(0xA0020000, base, kLayoutCeiling));
    EXPECT_EQ(Hex(sim_state.stack_read_low), Hex(base));
    EXPECT_EQ(Hex(sim_state.stack_read_high), Hex(base + 0x10000));
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);
    sim_state.stack_read_lowest_sp = base + 0xFFF0;
    AdoptStackLayout(LayOutStack(0xA0020000, base, kLayoutCeiling));
    EXPECT_EQ(Hex(sim_state.stack_read_lowest_sp), Hex(base + 0xFFF0));
    sim_state.stack_low = kSectionLow;
    sim_state.stack_high = kSectionHigh;

    // Too little room above the image is measured from the heap's base.
    EXPECT_FALSE(CheckStackRoom(kLayoutHeapBase + 0x9000));
    EXPECT_EQ(msgs.sim(),
              std::vector<std::string>{
                  "The initial stack pointer 0x1000d000 leaves 36864 bytes above the program's "
                  "image at 0x8000-0x10004000, less than the 45056 that newlib's start-up needs "
                  "for its stacks, the program's own and a heap; -sp <address> sets one with room "
                  "enough, such as 0x1000f000"});

    // Sections too small for the start-up's stacks, or too close to what
    // lies below: right behind .bss, and in the gap just above the code,
    // are refused as any stack pointer there; one in the gap with room
    // enough runs, and malloc finds no heap there.
    const struct {
        uint64_t low, high;
        StackPlace place;
        bool passes;
        const char *line;
    } small[] = {
        {kLayoutHeapBase, kLayoutHeapBase + 0x1000, StackPlace::kStackSection, false,
         "The initial stack pointer 0x10005000 leaves 4096 bytes above the program's image at "
         "0x8000-0x10004000, less than the 45056 that newlib's start-up needs for its stacks, "
         "the program's own and a heap; -sp <address> sets one with room enough, such as "
         "0x1000f000"},
        {kLayoutHeapBase + 0x5000, kLayoutHeapBase + 0x9000, StackPlace::kStackSection, false,
         "The initial stack pointer 0x1000d000 leaves 36864 bytes above the program's image at "
         "0x8000-0x10004000, less than the 45056 that newlib's start-up needs for its stacks, "
         "the program's own and a heap; -sp <address> sets one with room enough, such as "
         "0x1000f000"},
        {kLayoutCodeEnd, kLayoutCodeEnd + 0x2000, StackPlace::kBelowImage, false,
         "The initial stack pointer 0x12000 leaves 8192 bytes down to the program's section "
         "that ends at 0x10000, in a gap of the program's image at 0x8000-0x10004000, less than "
         "the 32768 that newlib's start-up needs for its stacks and the program's own; -sp "
         "<address> sets one with room enough, such as 0x18000"},
        {0x20000, 0x24000, StackPlace::kBelowImage, true,
         "the initial stack pointer 0x24000 lies in a gap of the program's image"},
    };
    for (const auto &k : small) {
        SCOPED_TRACE(Hex(k.high));
        msgs.clear();
        sim_state.stack_low = k.low;
        sim_state.stack_high = k.high;
        EXPECT_EQ(CheckStackRoom(k.high), k.passes);
        ASSERT_EQ(msgs.sim().size(), 1u);
        EXPECT_NE(msgs.sim()[0].find(k.line), std::string::npos) << msgs.sim()[0];
        const StackLayout l = LayOutStack(k.high, base, kLayoutCeiling);
        EXPECT_EQ(l.place, k.place);
        if (l.place == StackPlace::kStackSection) {
            // The frames never reach the heap's least room and its guard,
            // nor the heap the guard below the frames.
            EXPECT_GE(l.area_bottom, std::min<uint64_t>(k.high, base + 0x3000));
            EXPECT_TRUE(l.heap_limit == base || l.heap_limit + 0x1000 <= l.area_bottom);
        }
    }
}

// A .stack section that begins within the heap's least room above its base
// (right behind .bss, where newlib's malloc starts) holds the heap as well,
// as on a board: for newlib's start-up the stack area is the 28 KiB it
// needs below the stack pointer, and the heap runs up to a guard below it,
// whatever the page size, where it had the least room alone. One line
// says what heap that leaves and names -sp and a stack pointer above the
// section that leaves the heap all of it, or, where a section of the image
// lies in the way, only that one with more room gives more. A section that
// begins above that least room, and one under a start-up of the program's
// own, stays the stack's as a whole.
TEST_F(StackLayoutTest, AStackSectionTheHeapStartsInHoldsTheHeapAsWell)
{
    TargetMessages msgs;
    arm_core.ServesSemihosting = [] { return true; };
    sim_loader.stack_present = true;
    const uint64_t base = kLayoutHeapBase;
    const std::string shared =
        "sim:: the initial stack pointer 0x10014000 lies in the program's .stack section at "
        "0x10004000-0x10014000, which newlib's heap shares with the stack: its malloc, which "
        "takes memory from 0x10004000 up, gets 32768 bytes, up to a guard below the 28672 bytes "
        "of stack area that its start-up needs; -sp <address>";
    const struct {
        const char *what;
        int32_t page;
        ProgramStartup startup;
        uint64_t low, high;
        bool data_above;  // a section of the image right above the .stack section
        uint64_t heap_limit, area_bottom;
        bool shares;
        std::string line;
    } cases[] = {
        {"at the heap's base", 4096, ProgramStartup::kNewlibSemihosting, base, base + 0x10000,
         false, base + 0x8000, base + 0x9000, true,
         shared + " above the section, such as 0x10024000, gives the heap all of it\n"},
        {"data above it", 4096, ProgramStartup::kNewlibSemihosting, base, base + 0x10000, true,
         base + 0x8000, base + 0x9000, true,
         shared + " with more room above the section gives the heap more\n"},
        {"8 KiB above the base", 4096, ProgramStartup::kNewlibSemihosting, base + 0x2000,
         base + 0x12000, false, base + 0xA000, base + 0xB000, true, ""},
        {"12 KiB above the base", 4096, ProgramStartup::kNewlibSemihosting, base + 0x3000,
         base + 0x13000, false, base + 0x2000, base + 0x3000, false, ""},
        {"pages of 64 KiB", 65536, ProgramStartup::kNewlibSemihosting, base, base + 0x40000,
         false, 0x10020000, base + 0x39000, true, ""},
        {"a start-up of its own", 4096, ProgramStartup::kOwn, base, base + 0x10000, false, base,
         base, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        msgs.clear();
        sim_page_size = c.page;
        sim_loader.startup = c.startup;
        sim_state.stack_low = c.low;
        sim_state.stack_high = c.high;
        ClearImageSections();
        AddImageSection(0x8000, kLayoutCodeEnd - 0x8000, false);
        AddImageSection(kLayoutDataStart, kLayoutHeapBase - kLayoutDataStart, true);
        if (c.data_above)
            AddImageSection(c.high, 0x1000, true);
        const StackLayout l = LayOutStack(c.high, base, kLayoutCeiling);
        EXPECT_EQ(l.place, StackPlace::kStackSection);
        EXPECT_EQ(Hex(l.heap_limit), Hex(c.heap_limit));
        EXPECT_EQ(Hex(l.area_bottom), Hex(c.area_bottom));
        EXPECT_EQ(l.heap_shares_section, c.shares);
        EXPECT_EQ(l.room_limited, c.shares);
        EXPECT_TRUE(CheckStackRoom(c.high));
        if (c.line.empty() && c.shares) {
            ASSERT_EQ(msgs.sim().size(), 1u);
            EXPECT_NE(msgs.sim()[0].find(" lies in the program's .stack section at "),
                      std::string::npos);
        } else {
            EXPECT_EQ(msgs.sim(), c.line.empty() ? std::vector<std::string>()
                                                 : std::vector<std::string>{c.line});
        }
    }
}

// The page store takes a stack pointer in the room below the initial one,
// in a gap of the image, for frames of the initial stack, which below the
// area's bottom have overflowed; a stack pointer in the code or data stays
// one of the program's own.
TEST_F(StackLayoutTest, FramesInTheRoomOfAGapAreTheInitialStacks)
{
    sim_state.stack_floor = 0x40000;
    AdoptStackLayout(LayOutStack(0x40000, kLayoutHeapBase, kLayoutCeiling));
    EXPECT_EQ(sim_state.stack_area_bottom, kLayoutCodeEnd + 0x1000);
    EXPECT_FALSE(StackInProgramImage(0x30000));
    EXPECT_FALSE(StackInProgramImage(0x10800));
    EXPECT_TRUE(StackInProgramImage(0x9000));
    EXPECT_TRUE(StackInProgramImage(kLayoutDataStart + 0x100));
    EXPECT_FALSE(StackOverflowedIntoHeap(0x30000));
    EXPECT_TRUE(StackOverflowedIntoHeap(0x10800));
    EXPECT_FALSE(StackOverflowedIntoHeap(0x9000));
}

// What a call to the host may read of memory the program never touched:
// its image and .stack section; once SYS_HEAPINFO laid the memory out, the
// heap up to the top it gave and the stack area below the initial stack
// pointer; before that, the stack area below the stack pointer the
// simulator gave (without the guard below it), with a ROM option's reset
// start none, as the program's own start-up sets its stack; never a gap
// of the image, the guard or memory past the heap's top.
TEST_F(StackLayoutTest, TheProgramsOwnMemoryIsItsImageHeapAndStackArea)
{
    constexpr uint64_t kSp = 0xA0020000;
    constexpr uint64_t kArea = kSp - (8u << 20);
    const uint64_t heap_top = kLayoutHeapBase + kLayoutCeiling;
    arm_core.InitialStackPointer = [] { return kSp; };
    sim_loader.stack_present = true;
    sim_state.stack_low = 0x20000000;
    sim_state.stack_high = 0x20001000;
    enum Start { kLaidOut, kSpGiven, kRomUseEntry, kRom, kStarts };
    const char *names[] = {"laid out", "-sp given", "-rom_use_entry", "-rom"};
    const struct {
        uint64_t address;
        bool owned[kStarts];
    } cases[] = {
        {0x8000, {true, true, true, true}},                   // code
        {kLayoutCodeEnd, {false, false, false, false}},       // a gap of the image
        {kLayoutHeapBase - 1, {true, true, true, true}},      // data
        {kLayoutHeapBase, {true, false, false, false}},       // the heap
        {heap_top - 1, {true, false, false, false}},
        {heap_top, {false, false, false, false}},             // past the heap's top
        {0x20000800, {true, true, true, true}},               // the .stack section
        {kArea - 1, {false, false, false, false}},            // the guard
        {kArea, {true, false, false, false}},                 // the guard without a ceiling
        {kArea + 0x1000, {true, true, true, false}},          // the stack area
        {kSp - 1, {true, true, true, false}},
        {kSp, {false, false, false, false}},                  // above the stack pointer
    };
    for (int start = kLaidOut; start < kStarts; ++start) {
        SCOPED_TRACE(names[start]);
        ResetStackLowWater();
        sim_state.reset_start = start >= kRomUseEntry;
        sim_state.use_entry = start == kRomUseEntry;
        if (start == kLaidOut)
            AdoptStackLayout(LayOutStack(kSp, kLayoutHeapBase, kLayoutCeiling));
        for (const auto &c : cases)
            EXPECT_EQ(ProgramOwnsMemory(c.address), c.owned[start]) << Hex(c.address);
    }
    // A stack pointer inside the image has no stack area of the layout's.
    AdoptStackLayout(LayOutStack(0xC000, kLayoutHeapBase, kLayoutCeiling));
    EXPECT_FALSE(ProgramOwnsMemory(kLayoutCodeEnd));
    EXPECT_FALSE(ProgramOwnsMemory(kLayoutHeapBase));
}

}  // namespace
