// The load of segments whose physical address differs from their virtual
// one: a ROM image's .data, linked to run in RAM and stored in flash, has
// its file bytes written at both addresses; a physical range that would
// overwrite the image, or that the file cannot give, is left out with one
// line. Hand-made images of both classes and byte orders, loaded as the
// main program, as a debugger loads and reloads it, and as a module.
#include "loader_fixture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "target/progload.h"

namespace {

// A ROM image: code and constants in flash at 0x8000, .data (a page and a
// half) and .bss in RAM at 0x20000000, a second data section at 0x20010000.
struct RomImage {
    static constexpr uint64_t kData = 0x20000000, kData2 = 0x20010000;
    static constexpr uint64_t kDataSize = 0x1800, kData2Size = 0x100;

    explicit RomImage(int bits = 32, bool big = false)
    {
        b.bits = bits;
        b.big = big;
        b.add(".text", 1, 6, 0x8000, LoaderTest::Pattern(0x40, 1));
        b.add(".rodata", 1, 2, 0x8040, LoaderTest::Pattern(0x10, 2));
        b.add(".data", 1, 3, kData, LoaderTest::Pattern(kDataSize, 3));
        b.add(".bss", 8, 3, kData + kDataSize, {}, 0x100);
        b.add(".data2", 1, 3, kData2, LoaderTest::Pattern(kData2Size, 4));
        b.add(".comment", 1, 0x30, 0, {'x', 0});
        image = b.build();
    }
    uint64_t offset(size_t section) const { return b.sections[section - 1].offset; }

    // Flash at 0x8000 (code_size bytes of it in the code's segment) and the
    // two data segments stored at physical addresses data_at and data2_at.
    std::vector<uint8_t> Build(uint64_t data_at, uint64_t data2_at, uint64_t code_at = 0x8000,
                               uint64_t code_size = 0x50)
    {
        return WithSegments(b, image,
                            {{1, offset(1), 0x8000, code_at, 0x50, code_size},
                             {1, offset(3), kData, data_at, kDataSize, kDataSize + 0x100},
                             {1, offset(5), kData2, data2_at, kData2Size, kData2Size}});
    }

    ElfBuilder b;
    std::vector<uint8_t> image;
};

std::string ClassAndOrder(int bits, bool big)
{
    return std::to_string(bits) + (big ? "-bit big-endian" : "-bit little-endian");
}

// The warning line a left-out copy gives.
std::string LeftOut(int segment, const std::string &range, const std::string &physical,
                    const std::string &why,
                    const std::string &remedy = "a load address outside the program's sections "
                                                "and segments gives its bytes a place there")
{
    return "sim:: warning: segment #" + std::to_string(segment) + " (" + range +
           ") is not also written at its physical address " + physical + ": " + why + "; " +
           remedy + "\n";
}

class PhysicalLoadTest : public LoaderTest {
protected:
    // A new process, its memory empty, for the next case.
    static void FreshProcess()
    {
        FreeProcess(SIM_PROCESS_ID);
        AllocateProcess(SIM_PROCESS_ID);
    }

    // Loads the image as the main program; standard error is returned.
    std::string LoadWithStderr(const std::vector<uint8_t> &image, int32_t *result)
    {
        testing::internal::CaptureStderr();
        *result = Load(image);
        return testing::internal::GetCapturedStderr();
    }
};

// The data segments' bytes at both addresses, in every class and byte order
// (the file's bytes as they lie, as the virtual load takes them), over page
// boundaries; only the file bytes, not .bss, reach flash. Where a
// toolchain leaves every physical address 0, or gives each segment its
// virtual address, nothing more is written and nothing said.
TEST_F(PhysicalLoadTest, DataSegmentsAreStoredAtTheirPhysicalAddresses)
{
    for (int bits : {32, 64}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(ClassAndOrder(bits, big));
            FreshProcess();
            RomImage rom(bits, big);
            int32_t result = 0;
            const uint64_t flash = 0x8ff0, flash2 = flash + RomImage::kDataSize;
            const std::string err = LoadWithStderr(rom.Build(flash, flash2), &result);
            ASSERT_EQ(result, 1);
            EXPECT_EQ(err, "");
            const std::vector<uint8_t> data = Pattern(RomImage::kDataSize, 3);
            EXPECT_EQ(Bytes(RomImage::kData, data.size()), data);
            EXPECT_EQ(Bytes(flash, data.size()), data);
            EXPECT_EQ(Bytes(flash2, RomImage::kData2Size), Pattern(RomImage::kData2Size, 4));
            EXPECT_EQ(Bytes(flash2 + RomImage::kData2Size, 4), std::vector<uint8_t>(4, 0));
            // The code's own segment, at its virtual address, is as it was.
            EXPECT_EQ(Bytes(0x8000, 0x40), Pattern(0x40, 1));
            // The copies are the program's image too, which the argument
            // block and the heap stay out of.
            const auto extents = ImageExtents();
            EXPECT_EQ(std::count(extents.begin(), extents.end(),
                                 std::make_pair(flash, flash + RomImage::kDataSize)),
                      1);
            EXPECT_EQ(std::count(extents.begin(), extents.end(),
                                 std::make_pair(flash2, flash2 + RomImage::kData2Size)),
                      1);
        }
    }
    struct Case {
        const char *what;
        uint64_t data_at, data2_at, code_at;
    };
    const Case unchanged[] = {
        {"every physical address 0", 0, 0, 0},
        {"every physical address the virtual one", RomImage::kData, RomImage::kData2, 0x8000},
    };
    for (const Case &c : unchanged) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        RomImage rom;
        int32_t result = 0;
        EXPECT_EQ(LoadWithStderr(rom.Build(c.data_at, c.data2_at, c.code_at), &result), "");
        ASSERT_EQ(result, 1);
        EXPECT_EQ(FindPageData(0), nullptr);
        EXPECT_EQ(FindPageData(0x9000), nullptr);
        EXPECT_EQ(Bytes(RomImage::kData, 0x10), Pattern(0x10, 3));
    }
}

// A physical range over a section of the image, over another segment's
// virtual range or over another copy's physical range, one that wraps past
// the 32-bit address space or whose bytes the file does not hold: the copy
// is left out with one line naming the segment, the rest of the load is
// untouched and succeeds.
TEST_F(PhysicalLoadTest, CopiesThatWouldOverwriteOrDoNotFitAreLeftOutWithOneLine)
{
    const std::string data_range = "0x20000000-0x20001900";
    const std::string data2_range = "0x20010000-0x20010100";
    struct Case {
        const char *what;
        uint64_t data_at, data2_at;
        std::string err;
        bool data_copied, data2_copied;
        uint64_t code_size = 0x50;
    };
    const Case cases[] = {
        {"over .rodata", 0x8048, 0xC000,
         LeftOut(1, data_range, "0x8048-0x9848",
                 "that range overlaps section #2 (.rodata) at 0x8040-0x8050"),
         false, true},
        {"over the other data section", 0x9000, 0x20000100,
         LeftOut(2, data2_range, "0x20000100-0x20000200",
                 "that range overlaps section #3 (.data) at 0x20000000-0x20001800"),
         true, false},
        {"over a segment's .bss", 0x9000, RomImage::kData + RomImage::kDataSize + 0x80,
         LeftOut(2, data2_range, "0x20001880-0x20001980",
                 "that range overlaps section #4 (.bss) at 0x20001800-0x20001900"),
         true, false},
        {"over the code segment's room behind its sections", 0x80C0, 0xC000,
         LeftOut(1, data_range, "0x80c0-0x98c0",
                 "that range overlaps segment #0 at 0x8000-0x8100"),
         false, true, 0x100},
        {"the same flash twice", 0x9000, 0x9100,
         LeftOut(1, data_range, "0x9000-0xa800",
                 "that range overlaps the physical address of segment #2 at 0x9100-0x9200") +
             LeftOut(2, data2_range, "0x9100-0x9200",
                     "that range overlaps the physical address of segment #1 at 0x9000-0xa800"),
         false, false},
        {"past 0xffffffff", 0xFFFFF000, 0xC000,
         LeftOut(1, data_range, "0xfffff000-0x100000800",
                 "its 0x1800 file bytes from 0xfffff000 do not fit the 32-bit address space"),
         false, true},
        {"at 0xffffffff", 0xFFFFFFFF, 0xC000,
         LeftOut(1, data_range, "0xffffffff-0x1000017ff",
                 "its 0x1800 file bytes from 0xffffffff do not fit the 32-bit address space"),
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        RomImage rom;
        int32_t result = 0;
        EXPECT_EQ(LoadWithStderr(rom.Build(c.data_at, c.data2_at, 0x8000, c.code_size), &result),
                  c.err);
        ASSERT_EQ(result, 1);
        EXPECT_EQ(Bytes(0x8040, 0x10), Pattern(0x10, 2));
        EXPECT_EQ(Bytes(RomImage::kData, RomImage::kDataSize), Pattern(RomImage::kDataSize, 3));
        EXPECT_EQ(Bytes(RomImage::kData2, RomImage::kData2Size),
                  Pattern(RomImage::kData2Size, 4));
        EXPECT_EQ(Bytes(RomImage::kData + RomImage::kDataSize, 0x100),
                  std::vector<uint8_t>(0x100, 0));
        if (c.data_copied) {
            EXPECT_EQ(Bytes(c.data_at, RomImage::kDataSize), Pattern(RomImage::kDataSize, 3));
        }
        if (c.data2_copied) {
            EXPECT_EQ(Bytes(c.data2_at, RomImage::kData2Size),
                      Pattern(RomImage::kData2Size, 4));
        }
        // Only a copy made is part of the image.
        const auto extents = ImageExtents();
        EXPECT_EQ(std::count(extents.begin(), extents.end(),
                             std::make_pair(c.data_at, c.data_at + RomImage::kDataSize)),
                  c.data_copied ? 1 : 0);
    }

    // A 64-bit file's physical address above 4 GiB.
    FreshProcess();
    RomImage wide(64);
    int32_t result = 0;
    EXPECT_EQ(LoadWithStderr(wide.Build(0x100009000ull, 0x9000), &result),
              LeftOut(1, data_range, "0x100009000-0x10000a800",
                      "its 0x1800 file bytes from 0x100009000 do not fit the 32-bit address "
                      "space"));
    EXPECT_EQ(result, 1);

    // File bytes that the file does not hold.
    FreshProcess();
    RomImage rom;
    std::vector<uint8_t> image = WithSegments(
        rom.b, rom.image,
        {{1, rom.offset(1), 0x8000, 0x8000, 0x50, 0x50},
         {1, 0x100000, RomImage::kData, 0x9000, 0x20, 0x20}});
    EXPECT_EQ(LoadWithStderr(image, &result),
              LeftOut(1, "0x20000000-0x20000020", "0x9000-0x9020",
                      "its 0x20 file bytes at offset 0x100000 run past the end of the file, "
                      "which is damaged"));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(FindPageData(0x9000), nullptr);
}

// An image with code that runs from RAM: .text in flash where it runs;
// .data and .ramfunc (code) in RAM, one segment stored in flash at 0x9000
// for the start-up to copy; .ramcode, code in RAM in a segment of its own
// whose load address is its address.
struct RamCodeImage {
    static constexpr uint64_t kData = 0x20000000, kRamfunc = 0x20000100, kRamcode = 0x20002000;
    static constexpr uint64_t kFlash = 0x9000;

    // The segments' physical addresses: .data's and .ramfunc's, .ramcode's
    // and .text's.
    explicit RamCodeImage(uint64_t flash = kFlash, uint64_t ramcode_at = kRamcode,
                          uint64_t text_at = 0x8000)
    {
        b.add(".text", 1, 6, 0x8000, LoaderTest::Pattern(0x40, 1));
        b.add(".data", 1, 3, kData, LoaderTest::Pattern(0x100, 2));
        b.add(".ramfunc", 1, 6, kRamfunc, LoaderTest::Pattern(0x80, 3));
        b.add(".ramcode", 1, 6, kRamcode, LoaderTest::Pattern(0x40, 4));
        const std::vector<uint8_t> built = b.build();
        image = WithSegments(b, built,
                             {{1, b.sections[0].offset, 0x8000, text_at, 0x40, 0x40},
                              {1, b.sections[1].offset, kData, flash, 0x180, 0x180},
                              {1, b.sections[3].offset, kRamcode, ramcode_at, 0x40, 0x40}});
    }

    ElfBuilder b;
    std::vector<uint8_t> image;
};

// Under ROM protection a store may not write code or constants at the
// address they were loaded to (.text; .ramcode, code in RAM whose load
// address is its address), nor the copy a segment has in flash; the code
// the start-up copies into RAM (.ramfunc) is RAM, written as the data
// beside it. Without the protection nothing is refused; where every
// physical address is 0 (no copy is made) .ramfunc is code at its load
// address.
TEST_F(PhysicalLoadTest, CodeCopiedIntoRamIsWritableAndItsCopyInFlashIsNot)
{
    struct Case {
        const char *what;
        bool protection;
        uint64_t flash, ramcode_at, text_at;
        bool text, ramcode, ramfunc, copy;
    };
    const uint64_t flash = RamCodeImage::kFlash, ramcode = RamCodeImage::kRamcode;
    const Case cases[] = {
        {"under ROM protection", true, flash, ramcode, 0x8000, true, true, false, true},
        {"without ROM protection", false, flash, ramcode, 0x8000, false, false, false, false},
        {"every physical address 0", true, 0, 0, 0, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        SetDebugFlag(75, c.protection);
        int32_t result = 0;
        EXPECT_EQ(LoadWithStderr(RamCodeImage(c.flash, c.ramcode_at, c.text_at).image, &result),
                  "");
        ASSERT_EQ(result, 1);
        EXPECT_EQ(IsRomWrite(32, 0x8020, 4), c.text);
        EXPECT_EQ(IsRomWrite(32, RamCodeImage::kRamcode + 0x20, 4), c.ramcode);
        EXPECT_EQ(IsRomWrite(32, RamCodeImage::kRamfunc + 0x40, 4), c.ramfunc);
        EXPECT_FALSE(IsRomWrite(32, RamCodeImage::kData + 0x40, 4));
        if (c.flash != 0) {
            EXPECT_EQ(Bytes(c.flash + 0x100, 0x80), Pattern(0x80, 3));
            // The copies of .data and of .ramfunc, and between them.
            for (const uint64_t at : {c.flash + 0x40, c.flash + 0xFE, c.flash + 0x140})
                EXPECT_EQ(IsRomWrite(32, at, 4), c.copy) << Hex(at);
        }
        // The image's record of .ramfunc: data that the start-up writes,
        // or code.
        const ImageSection *met = ImageSectionMet(RamCodeImage::kRamfunc, 4);
        ASSERT_NE(met, nullptr);
        EXPECT_EQ(met->writable, !c.ramfunc && c.flash != 0);
    }
    // A copy left out (over .data, or past the address space) is no copy
    // the start-up makes: the code keeps its protection where it runs.
    for (const uint64_t text_at : {uint64_t(RamCodeImage::kData), uint64_t(0xFFFFFFF0)}) {
        SCOPED_TRACE(Hex(text_at));
        FreshProcess();
        SetDebugFlag(75, true);
        int32_t result = 0;
        const std::string said = LoadWithStderr(RamCodeImage(flash, ramcode, text_at).image, &result);
        EXPECT_NE(said.find("segment #0 (0x8000-0x8040) is not also written at its physical address"),
                  std::string::npos)
            << said;
        ASSERT_EQ(result, 1);
        EXPECT_TRUE(IsRomWrite(32, 0x8020, 4));
    }
}

// The PIC base moves code and constants, the PID base data: a segment's
// copy lies in flash with the code and moves with it by the PIC base,
// whatever base moves the sections it is copied to (data by the PID base,
// code by the PIC base, or both where a segment holds both), and is
// written, recorded and protected there.
TEST_F(PhysicalLoadTest, CopiesMoveWithTheirSectionsUnderThePicAndPidBases)
{
    sim_loader.pic_base = 0x100000;
    sim_loader.pid_base = 0x200000;
    SetDebugFlag(75, true);
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, Pattern(0x40, 1));
    b.add(".data", 1, 3, RomImage::kData, Pattern(0x100, 2));
    b.add(".ramfunc", 1, 6, 0x20001000, Pattern(0x80, 3));
    b.add(".data2", 1, 3, 0x20002000, Pattern(0x40, 4));
    b.add(".ramfunc2", 1, 6, 0x20002040, Pattern(0x40, 5));
    const std::vector<uint8_t> built = b.build();
    const std::vector<uint8_t> image =
        WithSegments(b, built,
                     {{1, b.sections[0].offset, 0x8000, 0x8000, 0x40, 0x40},
                      {1, b.sections[1].offset, RomImage::kData, 0x9000, 0x100, 0x100},
                      {1, b.sections[2].offset, 0x20001000, 0xA000, 0x80, 0x80},
                      {1, b.sections[3].offset, 0x20002000, 0xB000, 0x80, 0x80}});
    int32_t result = 0;
    EXPECT_EQ(LoadWithStderr(image, &result), "");
    ASSERT_EQ(result, 1);
    EXPECT_EQ(Bytes(0x109000, 0x100), Pattern(0x100, 2));
    EXPECT_EQ(Bytes(0x10A000, 0x80), Pattern(0x80, 3));
    EXPECT_EQ(Bytes(0x10B000, 0x40), Pattern(0x40, 4));
    EXPECT_EQ(Bytes(0x10B040, 0x40), Pattern(0x40, 5));
    EXPECT_EQ(FindPageData(0x9000), nullptr);
    EXPECT_EQ(FindPageData(0xA000), nullptr);
    EXPECT_EQ(FindPageData(0xB000), nullptr);
    EXPECT_EQ(FindPageData(0x209000), nullptr);
    EXPECT_TRUE(IsRomWrite(32, 0x109040, 4));
    EXPECT_TRUE(IsRomWrite(32, 0x10A040, 4));
    EXPECT_TRUE(IsRomWrite(32, 0x10B040, 4));
    // The code the start-up copies, where the PIC base moved it.
    EXPECT_EQ(Bytes(0x20101000, 0x80), Pattern(0x80, 3));
    EXPECT_FALSE(IsRomWrite(32, 0x20101040, 4));
    const auto extents = ImageExtents();
    EXPECT_EQ(std::count(extents.begin(), extents.end(), std::make_pair(uint64_t{0x109000}, uint64_t{0x109100})),
              1);
    EXPECT_EQ(std::count(extents.begin(), extents.end(), std::make_pair(uint64_t{0x10A000}, uint64_t{0x10A080})),
              1);
}

// A segment with no file bytes (all .bss) stores nothing in flash; a
// segment table the file cannot give is said once, and the sections load.
TEST_F(PhysicalLoadTest, EmptySegmentsAndUnreadableTables)
{
    RomImage rom;
    int32_t result = 0;
    EXPECT_EQ(LoadWithStderr(WithSegments(rom.b, rom.image,
                                       {{1, rom.offset(1), 0x8000, 0x8000, 0x50, 0x50},
                                        {1, rom.offset(4), 0x20001800, 0x9000, 0, 0x100}}),
                          &result),
              "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(FindPageData(0x9000), nullptr);

    FreshProcess();
    const std::vector<uint8_t> odd = WithSegments(
        rom.b, rom.image, {{1, rom.offset(3), RomImage::kData, 0x9000, 0x1800, 0x1800}}, 40);
    const std::string err = LoadWithStderr(odd, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(err, "sim:: warning: the program header table (1 entries of 40 bytes at offset " +
                       Hex(rom.image.size() + (8 - rom.image.size() % 8) % 8) +
                       ") cannot be read, so no segment is also written at its physical "
                       "address; the file is damaged\n");
    EXPECT_EQ(FindPageData(0x9000), nullptr);
    EXPECT_EQ(Bytes(RomImage::kData, 0x10), Pattern(0x10, 3));
}

// A thread-local .bss within the thread-local segment takes no memory: the
// linker puts what follows the template of thread-local data (here .data's
// load address in flash) at its address too, and the copy goes there
// without a word, over the zeros its load wrote. The same zero-filled
// section outside a thread-local segment is memory of the image, which
// the copy stays out of.
TEST_F(PhysicalLoadTest, AThreadLocalBssLeavesItsAddressToTheCopy)
{
    constexpr uint64_t kTdata = 0x8040, kTbss = 0x8044, kFlashData = 0x8044;
    for (const bool tls_segment : {true, false}) {
        SCOPED_TRACE(tls_segment ? "in the thread-local segment" : "outside any");
        FreshProcess();
        ElfBuilder b;
        b.add(".text", 1, 6, 0x8000, Pattern(0x40, 1));
        b.add(".tdata", 1, 0x403, kTdata, Pattern(4, 2));
        b.add(".tbss", 8, 0x403, kTbss, {}, 0x100);
        b.add(".data", 1, 3, RomImage::kData, Pattern(0x20, 3));
        const std::vector<uint8_t> built = b.build();
        std::vector<SegmentHeader> segments = {
            {1, b.sections[0].offset, 0x8000, 0x8000, 0x44, 0x44},
            {1, b.sections[3].offset, RomImage::kData, kFlashData, 0x20, 0x20}};
        if (tls_segment)
            segments.push_back({7, b.sections[1].offset, kTdata, kTdata, 4, 0x104});
        int32_t result = 0;
        const std::string err = LoadWithStderr(WithSegments(b, built, segments), &result);
        ASSERT_EQ(result, 1);
        EXPECT_EQ(Bytes(kTdata, 4), Pattern(4, 2));
        EXPECT_EQ(Bytes(RomImage::kData, 0x20), Pattern(0x20, 3));
        if (tls_segment) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(Bytes(kFlashData, 0x20), Pattern(0x20, 3));
        } else {
            EXPECT_EQ(err, LeftOut(1, "0x20000000-0x20000020", "0x8044-0x8064",
                                   "that range overlaps section #3 (.tbss) at 0x8044-0x8144"));
            EXPECT_EQ(Bytes(kFlashData, 0x20), std::vector<uint8_t>(0x20, 0));
        }
    }
}

// Large data loaded on demand (debug flag 161): the copy in flash too has
// its inner pages read from the file when first touched.
TEST_F(PhysicalLoadTest, DemandLoadedDataIsStoredOnDemandToo)
{
    SetDebugFlag(DF_demand_alloc_data, true);
    RomImage rom;
    int32_t result = 0;
    EXPECT_EQ(LoadWithStderr(rom.Build(0xA800, 0x9000), &result), "");
    ASSERT_EQ(result, 1);
    const std::vector<uint8_t> data = Pattern(RomImage::kDataSize, 3);
    EXPECT_EQ(Bytes(0xA800, 0x800), std::vector<uint8_t>(data.begin(), data.begin() + 0x800));
    EXPECT_EQ(FindPageData(0xB000), nullptr);
    DemandPage(0xB010);
    EXPECT_EQ(Bytes(0xB000, 0x1000), std::vector<uint8_t>(data.begin() + 0x800, data.end()));

    // The next program's pages come from its own file, at both addresses,
    // not from the file of the program loaded before it there.
    RomImage next;
    next.b.sections[2].data = Pattern(RomImage::kDataSize, 7);
    next.image = next.b.build();
    FreshProcess();
    EXPECT_EQ(LoadWithStderr(next.Build(0xA800, 0x9000), &result), "");
    ASSERT_EQ(result, 1);
    const std::vector<uint8_t> own = Pattern(RomImage::kDataSize, 7);
    DemandPage(0xB010);
    EXPECT_EQ(Bytes(0xB000, 0x1000), std::vector<uint8_t>(own.begin() + 0x800, own.end()));
    DemandPage(RomImage::kData + 0x1010);
    EXPECT_EQ(Bytes(RomImage::kData + 0x1000, 0x800), std::vector<uint8_t>(own.begin() + 0x1000, own.end()));
}

// The debugger's load gives the same bytes, and so do its reload of the
// program (after the program changed its flash and RAM) and the load of a
// second program laid out otherwise.
TEST_F(PhysicalLoadTest, TheDebuggersLoadAndReloadStoreTheSameBytes)
{
    RomImage rom;
    TempFile first(rom.Build(0x9000, 0xA800));
    RomImage other;
    TempFile second(other.Build(0xC000, 0xD800));
    TargetMessages messages;
    int32_t pid = 0;
    sim_state.current_pid = SIM_PROCESS_ID;
    ASSERT_EQ(LoadUserProgram(first.path.c_str(), "", 0, &pid, 0, 0, 0), 1);
    EXPECT_EQ(Bytes(0x9000, RomImage::kDataSize), Pattern(RomImage::kDataSize, 3));
    EXPECT_EQ(Bytes(0xA800, RomImage::kData2Size), Pattern(RomImage::kData2Size, 4));

    raw(0x9000) ^= 0xFF;
    raw(RomImage::kData) ^= 0xFF;
    ASSERT_EQ(LoadUserProgram("", nullptr, 0, &pid, 0, 0, 0), 1);
    EXPECT_EQ(Bytes(0x9000, RomImage::kDataSize), Pattern(RomImage::kDataSize, 3));
    EXPECT_EQ(Bytes(RomImage::kData, RomImage::kDataSize), Pattern(RomImage::kDataSize, 3));

    ASSERT_EQ(LoadUserProgram(second.path.c_str(), "", 0, &pid, 0, 0, 0), 1);
    EXPECT_EQ(Bytes(0xC000, RomImage::kDataSize), Pattern(RomImage::kDataSize, 3));
    EXPECT_EQ(Bytes(0xD800, RomImage::kData2Size), Pattern(RomImage::kData2Size, 4));

    // A left-out copy is said to the debugger.
    TempFile over(rom.Build(0x8048, 0xA800));
    ASSERT_EQ(LoadUserProgram(over.path.c_str(), "", 0, &pid, 0, 0, 0), 1);
    const std::string said = LeftOut(1, "0x20000000-0x20001900", "0x8048-0x9848",
                                     "that range overlaps section #2 (.rodata) at 0x8040-0x8050");
    EXPECT_EQ(std::count(messages.sim().begin(), messages.sim().end(), said), 1)
        << testing::PrintToString(messages.sim());
}

// A module's copy stays out of the program's sections as well as its own.
TEST_F(PhysicalLoadTest, AModulesCopyStaysOutOfTheProgram)
{
    RomImage rom;
    int32_t result = 0;
    EXPECT_EQ(LoadWithStderr(rom.Build(0x9000, 0xA800), &result), "");
    ASSERT_EQ(result, 1);

    ElfBuilder module;
    module.add(".mdata", 1, 3, 0x30000000, Pattern(0x20, 7));
    std::vector<uint8_t> image = module.build();
    image = WithSegments(module, image,
                         {{1, module.sections[0].offset, 0x30000000, 0x8000, 0x20, 0x20}});
    TempFile file(image);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadProgram(file.path.c_str(), 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              LeftOut(0, "0x30000000-0x30000020", "0x8000-0x8020",
                      "that range overlaps a section of the program at 0x8000-0x8040"));
    EXPECT_EQ(Bytes(0x8000, 0x40), Pattern(0x40, 1));
    EXPECT_EQ(Bytes(0x30000000, 0x20), Pattern(0x20, 7));
}

// What a damaged or hostile segment table may cost is bounded: a table of
// more entries than an executable has is said in one line and copies
// nothing, and of many copies left out the first few are said, then one
// line counts the rest. The sections load either way.
TEST_F(PhysicalLoadTest, AHostileSegmentTableCostsLittleAndSaysLittle)
{
    RomImage rom;
    std::vector<SegmentHeader> many(1025, {1, rom.offset(3), RomImage::kData, 0x9000, 0x10, 0x10});
    int32_t result = 0;
    EXPECT_EQ(LoadWithStderr(WithSegments(rom.b, rom.image, many), &result),
              "sim:: warning: the program header table holds 1025 entries, more than the 1024 "
              "of an executable, so no segment is also written at its physical address; the "
              "file is damaged\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(FindPageData(0x9000), nullptr);
    EXPECT_EQ(Bytes(RomImage::kData, 0x10), Pattern(0x10, 3));

    // Twelve copies over .rodata: eight lines, then the count of the rest.
    FreshProcess();
    std::vector<SegmentHeader> over(12, {1, rom.offset(5), RomImage::kData2, 0x8048, 0x10, 0x10});
    const std::string err = LoadWithStderr(WithSegments(rom.b, rom.image, over), &result);
    EXPECT_EQ(result, 1);
    std::string want;
    for (int i = 0; i < 8; ++i)
        want += LeftOut(i, "0x20010000-0x20010010", "0x8048-0x8058",
                        "that range overlaps section #2 (.rodata) at 0x8040-0x8050");
    want += "sim:: warning: 4 more segments are not also written at their physical addresses\n";
    EXPECT_EQ(err, want);
    EXPECT_EQ(Bytes(0x8040, 0x10), Pattern(0x10, 2));
}

}  // namespace
