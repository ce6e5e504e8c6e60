#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "target/memory_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PageStoreTest : public MemoryFixture {};

TEST_F(PageStoreTest, UnwrittenMemoryReadsZeroOnceItsPageExists)
{
    uint64_t v = 0;
    EXPECT_EQ(read64(0x2000, 4, &v), 0);  // no page at all yet
    GetOrAllocatePage(0x2000);
    EXPECT_EQ(read64(0x2ABC, 4, &v), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(read64(0x3000, 1, &v), 0);  // the next page was never created
    EXPECT_TRUE(IsPageAllocated(0x2FFF));
    EXPECT_FALSE(IsPageAllocated(0x3000));
    EXPECT_EQ(sim_process.page_count32, 1u);
}

TEST_F(PageStoreTest, ValuesAreStoredInTheTargetByteOrder)
{
    struct Row {
        int32_t order;
        Bytes half, word;
    };
    const Row rows[] = {
        {1, {0x12, 0x34}, {0x11, 0x22, 0x33, 0x44}},
        {0, {0x34, 0x12}, {0x44, 0x33, 0x22, 0x11}},
        {-1, {0x12, 0x34}, {0x11, 0x22, 0x33, 0x44}},  // unknown order: big-endian
    };
    GetOrAllocatePage(0x1000);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.order);
        working_byte_order = r.order;
        ASSERT_EQ(write64(0x1010, 0x1234, 2), 1);
        ASSERT_EQ(write64(0x1020, 0x11223344, 4), 1);
        ASSERT_EQ(write64(0x1030, 0xAB, 1), 1);
        EXPECT_EQ(raw_bytes(0x1010, 2), r.half);
        EXPECT_EQ(raw_bytes(0x1020, 4), r.word);
        EXPECT_EQ(raw(0x1030), 0xAB);
        uint64_t v = 0;
        ASSERT_EQ(read64(0x1020, 4, &v), 1);
        EXPECT_EQ(v, 0x11223344u);
        ASSERT_EQ(read64(0x1020, 2, &v), 1);
        EXPECT_EQ(v, r.order == 0 ? 0x3344u : 0x1122u);
        ASSERT_EQ(read64(0x1020, 1, &v), 1);
        EXPECT_EQ(v, r.order == 0 ? 0x44u : 0x11u);
    }
}

// A 4-byte write at the last byte of a page changes exactly that byte and
// the first three bytes of the next page, for both page sizes and orders.
TEST_F(PageStoreTest, WriteAcrossAPageBoundaryChangesExactlyItsFourBytes)
{
    for (int32_t size : {4096, 65536}) {
        for (int32_t order : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "page " << size << " order " << order);
            FreeProcess(SIM_PROCESS_ID);
            AllocateProcess(SIM_PROCESS_ID);
            sim_page_size = size;
            working_byte_order = order;
            const uint32_t base = 0x10 * static_cast<uint32_t>(size);
            fill_page(base, 0xAA);
            fill_page(base + size, 0xAA);
            const uint32_t at = base + size - 1;
            ASSERT_EQ(write64(at, 0x11223344, 4), 1);
            const Bytes want = order ? Bytes{0xAA, 0x11, 0x22, 0x33, 0x44, 0xAA}
                                     : Bytes{0xAA, 0x44, 0x33, 0x22, 0x11, 0xAA};
            EXPECT_EQ(raw_bytes(at - 1, 6), want);
            uint64_t v = 0;
            ASSERT_EQ(read64(at, 4, &v), 1);
            EXPECT_EQ(v, 0x11223344u);
            // Nothing else in either page moved.
            size_t changed = 0;
            for (uint32_t a = base; a < base + 2 * static_cast<uint32_t>(size); ++a)
                changed += raw(a) != 0xAA;
            EXPECT_EQ(changed, 4u);
        }
    }
}

TEST_F(PageStoreTest, SplitWritesOfEverySizeAndOffsetNearThePageEnd)
{
    struct Row {
        uint32_t offset;  // from the end of the page
        uint8_t size;
        int32_t order;
        Bytes want;  // bytes from page end - 4 to page end + 4
    };
    const Row rows[] = {
        {3, 4, 1, {0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0}},
        {2, 4, 1, {0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0}},
        {1, 4, 0, {0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0}},
        {1, 2, 1, {0, 0, 0, 0x33, 0x44, 0, 0, 0}},
        {1, 2, 0, {0, 0, 0, 0x44, 0x33, 0, 0, 0}},
        {2, 2, 1, {0, 0, 0x33, 0x44, 0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "end-" << r.offset << " size " << int(r.size));
        FreeProcess(SIM_PROCESS_ID);
        AllocateProcess(SIM_PROCESS_ID);
        working_byte_order = r.order;
        fill_page(0x4000, 0);
        fill_page(0x5000, 0);
        ASSERT_EQ(write64(0x5000 - r.offset, 0x11223344 & (r.size == 4 ? ~0u : 0xFFFFu), r.size),
                  1);
        EXPECT_EQ(raw_bytes(0x5000 - 4, 8), r.want);
    }
}

TEST_F(PageStoreTest, ReadAcrossAPageBoundaryTakesBytesFromBothPages)
{
    fill_page(0x1000, 0);
    fill_page(0x2000, 0);
    raw(0x1FFE) = 0x11;
    raw(0x1FFF) = 0x22;
    raw(0x2000) = 0x33;
    raw(0x2001) = 0x44;
    uint64_t v = 0;
    working_byte_order = 1;
    ASSERT_EQ(read64(0x1FFE, 4, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    ASSERT_EQ(read64(0x1FFF, 2, &v), 1);
    EXPECT_EQ(v, 0x2233u);
    working_byte_order = 0;
    ASSERT_EQ(read64(0x1FFE, 4, &v), 1);
    EXPECT_EQ(v, 0x44332211u);
    ASSERT_EQ(read64(0x1FFF, 2, &v), 1);
    EXPECT_EQ(v, 0x3322u);
    MemAccessUnit u = {0, 4};
    ASSERT_EQ(ReadPhysMem(SIM_PROCESS_ID, 0x1FFD, &u), 1);
    EXPECT_EQ(u.value, 0x33221100u);
}

TEST_F(PageStoreTest, CrossingIntoAnAbsentPageFailsUnlessAllocatedOnAccess)
{
    fill_page(0x1000, 0x5A);
    uint64_t v = 0;
    EXPECT_EQ(read64(0x1FFE, 4, &v), 0);
    EXPECT_EQ(read64(0x1FFF, 2, &v), 0);
    MemAccessUnit u = {0, 4};
    EXPECT_EQ(ReadPhysMem(SIM_PROCESS_ID, 0x1FFE, &u), 0);
    // Accesses that stay in the page succeed although the window of four
    // bytes would run into the absent page.
    EXPECT_EQ(read64(0x1FFF, 1, &v), 1);
    EXPECT_EQ(v, 0x5Au);
    EXPECT_EQ(read64(0x1FFE, 2, &v), 1);
    EXPECT_EQ(v, 0x5A5Au);
    EXPECT_EQ(sim_process.page_count32, 1u);

    sim_state.alloc_on_access = true;
    ASSERT_EQ(read64(0x1FFE, 4, &v), 1);
    EXPECT_EQ(v, 0x5A5A0000u);
    EXPECT_TRUE(IsPageAllocated(0x2000));
}

// A split write whose second part has no page must not report success nor
// leave half of the value behind.
TEST_F(PageStoreTest, CrossingWriteIntoAnAbsentPageFailsAndWritesNothing)
{
    fill_page(0x1000, 0xAA);
    EXPECT_EQ(write64(0x1FFE, 0x11223344, 4), 0);
    MemAccessUnit u = {0x5566, 2};
    EXPECT_EQ(WritePhysMem(SIM_PROCESS_ID, 0x1FFF, &u), 0);
    EXPECT_EQ(raw_bytes(0x1FFC, 4), (Bytes{0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_FALSE(IsPageAllocated(0x2000));
}

TEST_F(PageStoreTest, AllocateOnAccessCreatesZeroPagesOnFirstTouch)
{
    sim_state.alloc_on_access = true;
    uint64_t v = 1;
    ASSERT_EQ(read64(0x8004, 4, &v), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(sim_process.page_count32, 1u);
    // A byte among the last three of a page also creates the next page.
    ASSERT_EQ(read64(0x9FFD, 1, &v), 1);
    EXPECT_TRUE(IsPageAllocated(0x9000));
    EXPECT_TRUE(IsPageAllocated(0xA000));
    EXPECT_EQ(sim_process.page_count32, 3u);
    ASSERT_EQ(write64(0xC000, 0x77, 1), 1);
    EXPECT_EQ(raw(0xC000), 0x77);
    MemAccessUnit u = {0x66, 1};
    ASSERT_EQ(WritePhysMem(SIM_PROCESS_ID, 0xD000, &u), 1);
    EXPECT_EQ(raw(0xD000), 0x66);
}

// Frames take the stack down from its start by moves of up to 16 MiB, as
// the stack pointer at each page creation shows; once they have taken it
// below the bottom of the stack area the program was given, no page below
// that bottom comes into being, whether a read or a write asks for it, a
// zero-filled .stack section's included (not one of the program's other
// sections). A larger move is a
// switch to a stack of the program's own, whose pages come as ever. The
// debugger's accesses and a program given no stack area are not concerned.
TEST_F(PageStoreTest, FramesTakeNoPageBelowTheStackArea)
{
    constexpr uint32_t kStart = 0x20000000, kTop = kStart - 0x800000;
    constexpr uint32_t kReach = static_cast<uint32_t>(kStackFrameReach);
    arm_core.GetStackPointer = StackPointerSlot;
    sim_state.alloc_on_access = true;
    sim_state.stack_floor = kStart;
    sim_state.stack_area_bottom = kTop;
    uint64_t v = 1;
    // Frames of 2 MiB: the floor follows the stack pointer.
    sp = kStart - 0x200000;
    ASSERT_EQ(write64(sp, 1, 4), 1);
    EXPECT_EQ(sim_state.stack_floor, sp);
    // A move of exactly the reach is frames; the frame's pages above the
    // stack area's bottom still come, those below do not.
    sp -= kReach;
    EXPECT_EQ(write64(kTop + 0x1000, 2, 4), 1);
    EXPECT_EQ(sim_state.stack_floor, sp);
    EXPECT_TRUE(StackOverflowedIntoHeap(sp));
    EXPECT_EQ(write64(sp, 3, 4), 0);
    EXPECT_EQ(read64(kTop - 4, 4, &v), 0);
    EXPECT_EQ(read64(0x10000, 4, &v), 0);  // the heap as well
    EXPECT_FALSE(IsPageAllocated(sp));
    EXPECT_FALSE(IsPageAllocated(kTop - 4));
    EXPECT_FALSE(IsPageAllocated(0x10000));
    // Nor does a page of a zero-filled section there, which comes on touch
    // otherwise: the lower part of a .stack section that the heap shares
    // with the stack holds the guard below the area.
    AddZeroFillRange(kTop - 0x3000, 0x2000, 0);
    EXPECT_EQ(write64(kTop - 0x2000, 3, 4), 0);
    EXPECT_EQ(read64(kTop - 0x3000, 4, &v), 0);
    EXPECT_FALSE(IsPageAllocated(kTop - 0x2000));
    EXPECT_FALSE(IsPageAllocated(kTop - 0x3000));
    // A zero-filled section of the program's image (a .noinit one) holds no
    // guard: its pages come as ever, for a task on a stack from malloc.
    AddImageSection(kTop - 0x6000, 0x2000, true);
    AddZeroFillRange(kTop - 0x6000, 0x2000, 0);
    EXPECT_EQ(write64(kTop - 0x5000, 3, 4), 1);
    EXPECT_EQ(read64(kTop - 0x6000, 4, &v), 1);
    EXPECT_EQ(v, 0u);
    ClearImageSections();

    // Back up the stack, then one move beyond the reach: a switch of stacks,
    // which leaves the floor where it is.
    sim_state.stack_floor = kStart - 0x200000;
    sp = kStart - 0x200000 - kReach - 8;
    EXPECT_FALSE(StackOverflowedIntoHeap(sp));
    ASSERT_EQ(write64(sp, 4, 4), 1);
    EXPECT_EQ(sim_state.stack_floor, kStart - 0x200000);
    sp = 0x10000;  // a stack from malloc, say
    ASSERT_EQ(write64(0xFFFC, 5, 4), 1);
    EXPECT_EQ(sim_state.stack_floor, kStart - 0x200000);

    sp = kTop - 0x100000;
    DebuggerAccessDepth = 1;
    EXPECT_EQ(write64(kTop - 0x100000, 6, 4), 1);
    DebuggerAccessDepth = 0;
    sim_state.stack_area_bottom = 0;
    EXPECT_FALSE(StackOverflowedIntoHeap(sp));
    EXPECT_EQ(write64(kTop - 0x200000, 7, 4), 1);
}

// Pages that reads alone created hold nothing anyone put there: no
// instruction may be fetched from them until something writes into them.
// The fast table, whose writes bypass the mark, takes written pages only.
TEST_F(PageStoreTest, WrittenMarkTellsLoadedOrStoredPagesFromReadOnes)
{
    sim_state.alloc_on_access = true;
    uint64_t v = 0;
    ASSERT_EQ(read64(0x30000000, 4, &v), 1);
    EXPECT_FALSE(HoldsWrittenData(0x30000000, 4));
    ASSERT_TRUE(PageFastPrepare());
    PageFastReset();
    EXPECT_EQ(PageFastFind(0x30000000), nullptr);
    ASSERT_EQ(write64(0x30000FF0, 0x1, 1), 1);
    EXPECT_TRUE(HoldsWrittenData(0x30000000, 4));
    EXPECT_NE(PageFastFind(0x30000000), nullptr);
    // A range is judged by every page it touches; absent pages are not the
    // page store's to judge.
    ASSERT_EQ(read64(0x30001000, 4, &v), 1);
    EXPECT_FALSE(HoldsWrittenData(0x30000FFE, 4));
    EXPECT_TRUE(HoldsWrittenData(0x40000000, 4));
    // A write split across two pages marks both.
    ASSERT_EQ(write64(0x30001FFE, 0xAABBCCDD, 4), 1);
    EXPECT_TRUE(HoldsWrittenData(0x30001FFE, 4));
    // The loader marks what it copies.
    MarkPageWritten(GetOrAllocatePage(0x50000000));
    EXPECT_TRUE(HoldsWrittenData(0x50000000, 4));
}

// Pages as far apart as a stack at the top of memory and data at the bottom
// keep entries of their own in the fast table (a program that used both in
// turn sent every access through the full path), and every page size
// indexes it inside its bounds.
TEST_F(PageStoreTest, FastTableKeepsPagesFarApartSideBySide)
{
    sim_state.alloc_on_access = true;
    ASSERT_TRUE(PageFastPrepare());
    PageFastReset();
    const uint32_t pages[] = {0x0001A000u, 0xA001A000u, 0x8001A000u, 0x2001A000u};
    for (uint32_t page : pages)
        ASSERT_EQ(write64(page + 8, 0x5A, 1), 1);
    for (uint32_t page : pages)
        ASSERT_NE(PageFastFind(page), nullptr) << std::hex << page;
    for (uint32_t page : pages) {
        uint8_t *data = nullptr;
        EXPECT_TRUE(PageFastPeek(page + 0x123, &data)) << std::hex << page;
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data[8], 0x5A);
    }
    // Emptied, it holds none of them until they are looked up again.
    PageFastReset();
    for (uint32_t page : pages) {
        uint8_t *data = nullptr;
        EXPECT_FALSE(PageFastPeek(page, &data)) << std::hex << page;
        ASSERT_NE(PageFastFind(page), nullptr) << std::hex << page;
        EXPECT_TRUE(PageFastPeek(page + 0xFFF, &data)) << std::hex << page;
    }
}

// The table serves every page size from 1 << PAGE_FAST_MIN_SHIFT bytes up
// to the largest, the top page of memory included, and none smaller.
TEST_F(PageStoreTest, FastTableServesEveryPageSizeItTakes)
{
    sim_state.alloc_on_access = true;
    // Pages of 1 GiB pass the default ceiling of guest memory at the second.
    sim_state.memory_ceiling = ~0ull;
    const int32_t saved = sim_page_size;
    for (uint32_t shift : {4u, 8u, 9u, 12u, 16u, 20u, 30u}) {
        SCOPED_TRACE(shift);
        DeletePageHash(&sim_process.page_hash);
        sim_process.page_hash = CreatePageHash();
        sim_page_size = (int32_t)(1u << shift);
        if (shift < PAGE_FAST_MIN_SHIFT) {
            EXPECT_FALSE(PageFastPrepare());
            continue;
        }
        ASSERT_TRUE(PageFastPrepare());
        for (uint32_t address : {0x0001A008u, 0xFFFFFFF0u}) {
            ASSERT_EQ(write64(address, 0xA5, 1), 1) << std::hex << address;
            uint8_t *data = PageFastFind(address);
            ASSERT_NE(data, nullptr) << std::hex << address;
            EXPECT_EQ(data[address & ((1u << shift) - 1)], 0xA5);
        }
    }
    DeletePageHash(&sim_process.page_hash);
    sim_process.page_hash = CreatePageHash();
    sim_page_size = saved;
    sim_state.memory_ceiling = 0;
    ASSERT_TRUE(PageFastPrepare());
}

// The pages together stay within the ceiling: the page that would pass it
// is not made. Standalone the run ends with status 1 and one line naming
// the ceiling and its option; under a debugger the access fails, the
// program stops on the report and a page that exists still serves.
TEST_F(PageStoreTest, PagesStopAtTheCeiling)
{
    sim_state.alloc_on_access = true;
    sim_state.memory_ceiling = 4ull * PageHostBytes();
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(write64(0x10000 + i * page(), i, 4), 1) << i;
    EXPECT_EQ(MemoryCeiling(), 4ull * PageHostBytes());
    EXPECT_EXIT(
        {
            sim_state.debugger_connected = false;
            write64(0x80000, 1, 4);
        },
        ::testing::ExitedWithCode(1),
        "^sim:: simulated memory has reached its ceiling of 0 MiB: no page at 0x80000; "
        "-memory_ceiling <MiB> before the program's name raises it\n$");

    sim_state.debugger_connected = true;
    sim_process.status = StatRunning;
    EXPECT_EQ(write64(0x80000, 1, 4), 0);
    EXPECT_EQ(GetOrAllocatePage(0x90000), nullptr);
    EXPECT_EQ(sim_process.status, (uint32_t)StatException);
    EXPECT_EQ(sim_process.page_count32, 4u);
    EXPECT_FALSE(IsPageAllocated(0x80000));
    uint64_t v = 0;
    EXPECT_EQ(read64(0x10000 + 3 * page(), 4, &v), 1);
    EXPECT_EQ(v, 3u);
    // A range past the ceiling ends at its first page refused (said once),
    // not one report a page.
    EXPECT_EQ(AllocateRange(0xA0000, 100 * int32_t(page())), -1);
    EXPECT_EQ(sim_process.page_count32, 4u);

    // Other host memory the run keeps (the stack-usage validation's
    // records) counts with the pages: a charge that would pass the ceiling
    // takes nothing, and one taken leaves less room for pages.
    sim_state.memory_ceiling = 6ull * PageHostBytes();
    EXPECT_FALSE(ChargeHostMemory(int64_t(2 * PageHostBytes() + 1)));
    EXPECT_TRUE(ChargeHostMemory(int64_t(PageHostBytes())));
    EXPECT_NE(GetOrAllocatePage(0xB0000), nullptr);
    EXPECT_EQ(GetOrAllocatePage(0xC0000), nullptr);
    EXPECT_TRUE(ChargeHostMemory(-int64_t(PageHostBytes())));
    EXPECT_NE(GetOrAllocatePage(0xC0000), nullptr);

    sim_state.memory_ceiling = 0;
    EXPECT_EQ(MemoryCeiling(), kDefaultMemoryCeiling);
    EXPECT_NE(GetOrAllocatePage(0x90000), nullptr);
}

// Whole pages of a zero-filled section come into being when touched, with
// or without allocate-on-access, and only inside the range.
TEST_F(PageStoreTest, ZeroFillRangesCreatePagesOnTouch)
{
    AddZeroFillRange(0x10000, 0x3000, 0);
    AddZeroFillRange(0xFFFFE000u, 0x2000, 0xBF);  // up to the top of memory
    uint64_t v = 1;
    EXPECT_EQ(sim_process.page_count32, 0u);
    ASSERT_EQ(read64(0x11004, 4, &v), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(sim_process.page_count32, 1u);
    EXPECT_FALSE(HoldsWrittenData(0x11004, 4));
    ASSERT_EQ(write64(0x12FFC, 0x11223344, 4), 1);
    ASSERT_EQ(read64(0x12FFC, 4, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(read64(0x13000, 4, &v), 0);  // past the range
    EXPECT_EQ(read64(0xFFFFFFF0u, 4, &v), 1);
    EXPECT_EQ(v, 0xBFBFBFBFu);
    EXPECT_EQ(sim_process.page_count32, 3u);
    // The ranges go with the memory they stood for.
    FreeProcess(SIM_PROCESS_ID);
    AllocateProcess(SIM_PROCESS_ID);
    EXPECT_EQ(read64(0x11004, 4, &v), 0);
}

TEST_F(PageStoreTest, AddressesAbove4GiBNeverHaveAPage)
{
    uint64_t v = 0;
    EXPECT_EQ(read64(0x100001000ull, 4, &v), 0);
    sim_state.alloc_on_access = true;
    EXPECT_EQ(read64(0x100001000ull, 4, &v), 0);
    EXPECT_EQ(write64(0x100001000ull, 1, 4), 0);
    // In particular no page turns up at the address cut to 32 bits.
    EXPECT_EQ(sim_process.page_count32, 0u);
    EXPECT_EQ(FindPageData(0x100001000ull), nullptr);
    // The last word of the 4 GiB space cannot run into a page above it.
    fill_page(0xFFFFF000u, 0);
    sim_state.alloc_on_access = false;
    EXPECT_EQ(read64(0xFFFFFFFEull, 4, &v), 0);
    EXPECT_EQ(read64(0xFFFFFFFFull, 1, &v), 1);
}

// Each lookaside remembers absent pages; creating a page must make every
// such memory stale.
TEST_F(PageStoreTest, PageCreationIsSeenThroughBothLookasides)
{
    uint64_t v = 0;
    EXPECT_EQ(read64(0x3000, 4, &v), 0);
    EXPECT_EQ(write64(0x3000, 0x99, 4), 0);
    GetOrAllocatePage(0x3000);
    EXPECT_EQ(write64(0x3000, 0x99, 4), 1);
    ASSERT_EQ(read64(0x3000, 4, &v), 1);
    EXPECT_EQ(v, 0x99u);
    // Three pages met in turn keep replacing entries; every value stays right.
    for (uint32_t p : {0x4000u, 0x5000u, 0x6000u})
        fill_page(p, static_cast<uint8_t>(p >> 12));
    for (int round = 0; round < 3; ++round) {
        for (uint32_t p : {0x4000u, 0x5000u, 0x6000u, 0x3000u}) {
            ASSERT_EQ(read64(p + 8, 1, &v), 1);
            EXPECT_EQ(v, p == 0x3000u ? 0u : (p >> 12));
        }
    }
}

TEST_F(PageStoreTest, AllocateRangeCreatesWholePages)
{
    struct Row {
        uint32_t address;
        int32_t length;
        uint32_t pages;
    };
    const Row rows[] = {
        {0x10000, 4096, 2}, {0x10000, 1, 1}, {0x10000, 4097, 2},
        {0x10000, 0, 1},    {0x10FFF, 2, 2}, {0x10800, 4096, 3},
        // The top page is the last: the range does not go on at address 0.
        {0xFFFFF000, 4096, 1}, {0xFFFFE800, 4096, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.address << " len " << std::dec << r.length);
        FreeProcess(SIM_PROCESS_ID);
        AllocateProcess(SIM_PROCESS_ID);
        EXPECT_EQ(AllocateRange(r.address, r.length), 0);
        EXPECT_EQ(sim_process.page_count32, r.pages);
        EXPECT_TRUE(IsPageAllocated(r.address));
        EXPECT_FALSE(IsPageAllocated(0));
    }
}

TEST_F(PageStoreTest, CrossesPageBySizes)
{
    EXPECT_FALSE(CrossesPage(0x1FFF, 1));
    EXPECT_TRUE(CrossesPage(0x1FFF, 2));
    EXPECT_FALSE(CrossesPage(0x1FFE, 2));
    EXPECT_TRUE(CrossesPage(0x1FFD, 4));
    EXPECT_FALSE(CrossesPage(0x1FFC, 4));
    EXPECT_EXIT(CrossesPage(0x1000, 3), ::testing::ExitedWithCode(1),
                "access_overflowed_page fault");
}

namespace flash {
uint32_t last_read = 0;
uint32_t last_write = 0;
uint64_t last_write_value = 0;
bool in_flash(uint32_t a) { return a >= 0x80000000u && a < 0x80010000u; }
void read(uint32_t a, MemAccessUnit *u)
{
    last_read = a;
    u->value = 0xF1A5u & (u->size == 1 ? 0xFFu : 0xFFFFu);
}
void write(uint32_t a, MemAccessUnit *u)
{
    last_write = a;
    last_write_value = u->value;
}
}  // namespace flash

TEST_F(PageStoreTest, AbsentPagesFallBackToTheFlashDevice)
{
    page_store_devices.FlashIsFlashAddress = flash::in_flash;
    page_store_devices.FlashRead = flash::read;
    page_store_devices.FlashWrite = flash::write;
    uint64_t v = 0;
    ASSERT_EQ(read64(0x80000010, 2, &v), 1);
    EXPECT_EQ(v, 0xF1A5u);
    EXPECT_EQ(flash::last_read, 0x80000010u);
    ASSERT_EQ(write64(0x80000020, 0x55AA, 2), 1);
    EXPECT_EQ(flash::last_write, 0x80000020u);
    EXPECT_EQ(flash::last_write_value, 0x55AAu);
    EXPECT_EQ(read64(0x7FFFFFF0, 2, &v), 0);  // outside flash, no page
    // A page at a flash address takes precedence over the device.
    fill_page(0x80001000, 0x11);
    ASSERT_EQ(read64(0x80001000, 1, &v), 1);
    EXPECT_EQ(v, 0x11u);
}

namespace demand {
uint64_t filled_base = 0;
void fill(uint8_t *page, uint64_t base)
{
    filled_base = base;
    page[5] = 0xD5;
}
}  // namespace demand

TEST_F(PageStoreTest, DemandFillOnlyWithItsFlag)
{
    page_store_devices.DemandLoadPage = demand::fill;
    sim_state.alloc_on_access = true;
    uint64_t v = 0;
    ASSERT_EQ(read64(0x6005, 1, &v), 1);
    EXPECT_EQ(v, 0u);
    sim_state.debugflags[DF_demand_alloc_data] = 1;
    ASSERT_EQ(read64(0x7005, 1, &v), 1);
    EXPECT_EQ(v, 0xD5u);
    EXPECT_EQ(demand::filled_base, 0x7000u);
}

// A peer's reads (the debugger's, the feeders') read memory without a page
// as its first touch would fill it (zeros, a zero-filled section's fill, the
// demand fill) but create no page, so that they never spend the guest's
// memory or its ceiling. Their writes, the program's own reads and the
// simulator's own (its instruction fetches) create pages as ever.
TEST_F(PageStoreTest, PeerReadsCreateNoPage)
{
    uint64_t v = 1;
    PeerReadDepth = 1;
    // Without allocate-on-access such memory stays unreadable.
    EXPECT_EQ(read64(0x8000, 4, &v), 0);

    sim_state.alloc_on_access = true;
    fill_page(0x1000, 0x5A);
    AddZeroFillRange(0x20000, 0x1000, 0xBF);
    page_store_devices.DemandLoadPage = demand::fill;
    sim_state.debugflags[DF_demand_alloc_data] = 1;
    struct Row {
        uint64_t address;
        uint8_t size;
        uint64_t value;
    };
    const Row rows[] = {
        {0x40000000, 4, 0},           // far from anything
        {0x7005, 1, 0xD5},            // the demand fill
        {0x20FFC, 4, 0xBFBFBFBF},     // a zero-filled section's fill
        {0x1FFE, 4, 0x5A5A0000},      // from a page into none
        {0x2FFF, 1, 0},               // the window runs into no page either
        {0x100001000ull, 4, ~0ull},   // above 4 GiB: no page ever, a failure
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.address);
        v = 1;
        EXPECT_EQ(read64(r.address, r.size, &v), r.value != ~0ull ? 1 : 0);
        if (r.value != ~0ull) {
            EXPECT_EQ(v, r.value);
        }
    }
    EXPECT_EQ(sim_process.page_count32, 1u);
    for (uint32_t address : {0x2000u, 0x3000u, 0x7000u, 0x20000u, 0x40000000u})
        EXPECT_FALSE(IsPageAllocated(address)) << address;

    // A write of the peer creates the page, and a later read sees it.
    ASSERT_EQ(write64(0x7004, 0x11223344, 4), 1);
    EXPECT_EQ(read64(0x7004, 4, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(read64(0x7005, 1, &v), 1);
    EXPECT_EQ(v, 0x22u);
    // The simulator's own read (an instruction fetch, say) takes a page, and
    // the program's read the last one the ceiling leaves.
    sim_state.memory_ceiling = 4ull * PageHostBytes();
    PeerReadDepth = 0;
    DebuggerAccessDepth = 1;
    ASSERT_EQ(read64(0x40000000, 4, &v), 1);
    EXPECT_TRUE(IsPageAllocated(0x40000000));
    DebuggerAccessDepth = 0;
    ASSERT_EQ(read64(0x20FFC, 4, &v), 1);
    EXPECT_EQ(v, 0xBFBFBFBFu);
    EXPECT_TRUE(IsPageAllocated(0x20000));
    EXPECT_EQ(sim_process.page_count32, 4u);
}

// The reads that serve a program's own call to the host create no page
// either, but read only what the program has: a page that exists, a
// zero-filled section's fill, the demand fill. Memory that only
// allocate-on-access would make fails, and a read at a page's end takes no
// page after it; the program's own reads then make pages as ever, and a
// peer's reads of the same place read zeros.
TEST_F(PageStoreTest, ReadsForAProgramsCallReadOnlyWhatItHas)
{
    sim_state.alloc_on_access = true;
    fill_page(0x1000, 0x5A);
    AddZeroFillRange(0x20000, 0x1000, 0xBF);
    page_store_devices.DemandLoadPage = demand::fill;
    struct Row {
        uint64_t address;
        uint8_t size;
        uint64_t value;  // ~0: the read fails
    };
    const Row rows[] = {
        {0x40000000, 4, ~0ull},       // nothing made there
        {0x1FFE, 4, ~0ull},           // from a page into none
        {0x1FFF, 1, 0x5A},            // the window runs into no page
        {0x1004, 4, 0x5A5A5A5A},      // a page that exists
        {0x20FFC, 4, 0xBFBFBFBF},     // a zero-filled section's fill
    };
    for (const bool demand_fill : {false, true}) {
        sim_state.debugflags[DF_demand_alloc_data] = demand_fill;
        SystemCallReadDepth = 1;
        for (const Row &r : rows) {
            SCOPED_TRACE(r.address);
            uint64_t v = 1;
            const bool demanded = demand_fill && r.value == ~0ull;
            EXPECT_EQ(read64(r.address, r.size, &v), r.value != ~0ull || demanded ? 1 : 0);
            if (r.value != ~0ull) {
                EXPECT_EQ(v, r.value);
            }
        }
        SystemCallReadDepth = 0;
        EXPECT_EQ(sim_process.page_count32, 1u);
        for (uint32_t address : {0x2000u, 0x20000u, 0x40000000u})
            EXPECT_FALSE(IsPageAllocated(address)) << address;
    }
    sim_state.debugflags[DF_demand_alloc_data] = 0;

    // A peer's read of the same place reads zeros, and the program's own
    // read makes the page.
    uint64_t v = 1;
    PeerReadDepth = 1;
    ASSERT_EQ(read64(0x40000000, 4, &v), 1);
    EXPECT_EQ(v, 0u);
    PeerReadDepth = 0;
    SystemCallReadDepth = 1;
    EXPECT_EQ(read64(0x40000000, 4, &v), 0);
    SystemCallReadDepth = 0;
    ASSERT_EQ(read64(0x40000000, 4, &v), 1);
    EXPECT_TRUE(IsPageAllocated(0x40000000));
    SystemCallReadDepth = 1;
    EXPECT_EQ(read64(0x40000000, 4, &v), 1);
    SystemCallReadDepth = 0;
}

// Memory the program owns but never touched (its heap, its stack area)
// reads as zeros for its call, from the first byte to the last, and gets
// no page; the byte past either end fails, whatever the page size, also
// within the page of the last byte owned.
TEST_F(PageStoreTest, ACallReadsTheProgramsUntouchedMemoryToTheByte)
{
    sim_state.alloc_on_access = true;
    sim_state.heap_base = 0x60000008;
    sim_state.heap_limit = 0x60030010;
    sim_state.stack_area_bottom = 0x70000008;
    sim_state.stack_area_top = 0x70040000;
    const struct {
        uint64_t address;
        bool read;
    } rows[] = {
        {0x60000007, false}, {0x60000008, true}, {0x60012345, true}, {0x6003000F, true},
        {0x60030010, false}, {0x70000007, false}, {0x70000008, true}, {0x7003FFFF, true},
        {0x70040000, false},
    };
    for (const int32_t size : {1024, 4096, 65536}) {
        sim_page_size = size;
        for (const auto &r : rows) {
            SCOPED_TRACE(Hex(r.address) + " with pages of " + std::to_string(size));
            uint64_t v = 1;
            SystemCallReadDepth = 1;
            EXPECT_EQ(read64(r.address, 1, &v), r.read ? 1 : 0);
            SystemCallReadDepth = 0;
            if (r.read) {
                EXPECT_EQ(v, 0u);
            }
        }
        EXPECT_EQ(sim_process.page_count32, 0u);
    }
}

TEST_F(PageStoreTest, BadSizesStopTheWidePathsAndFailTheNarrowOnes)
{
    GetOrAllocatePage(0x1000);
    MemAccessUnit u = {0, 3};
    EXPECT_EQ(ReadPhysMem(SIM_PROCESS_ID, 0x1000, &u), 0);
    EXPECT_EQ(WritePhysMem(SIM_PROCESS_ID, 0x1000, &u), 0);
    EXPECT_EXIT(ReadPhysMem64(SIM_PROCESS_ID, 0x1000, &u), ::testing::ExitedWithCode(1),
                "Internal error: ReadPhysMem64");
    EXPECT_EXIT(WritePhysMem64(SIM_PROCESS_ID, 0x1000, &u), ::testing::ExitedWithCode(1),
                "Internal error: WritePhysMem64");
}

TEST_F(PageStoreTest, IvexModeRefusesThePageStore)
{
    sim_state.debugflags[67] = 1;
    MemAccessUnit u = {0, 4};
    EXPECT_EXIT(ReadPhysMem64(SIM_PROCESS_ID, 0x1000, &u), ::testing::ExitedWithCode(1),
                "error: Internal error: ReadPhysMem");
    EXPECT_EXIT(WritePhysMem(SIM_PROCESS_ID, 0x1000, &u), ::testing::ExitedWithCode(1),
                "error: Internal error: WritePhysMem");
    EXPECT_EXIT(GetOrAllocatePage(0x1000), ::testing::ExitedWithCode(1),
                "Internal error: ReadPhysMem");
}

TEST_F(PageStoreTest, DeletingTheHashFreesEveryPage)
{
    AllocateRange(0, 0x10000);
    EXPECT_EQ(sim_process.page_count32, 17u);
    HT_PT hash = sim_process.page_hash;
    DeletePageHash(&hash);
    EXPECT_EQ(hash, nullptr);
    DeletePageHash(&hash);  // absent: nothing happens
    sim_process.page_hash = nullptr;
    sim_process.page_count32 = 0;
    ResetPageLookaside();
    EXPECT_EQ(FindPageData(0x1000), nullptr);
}

}  // namespace
