// The flash device and its command sets in unit form: an in-memory array (or
// a backing file in a scratch directory), a clock the test moves by hand and
// a fixed random source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "sim/simoptions.h"
#include "sim/simstate.h"
#include "target/indmflash.h"

namespace {

int64_t fake_now = 0;
int32_t fake_random = 0;
int64_t FakeClock(void) { return fake_now; }
int32_t FakeRandom(void) { return fake_random; }

constexpr uint32_t kBase = 0xFF800000u;

class FlashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_order_ = working_byte_order;
        working_byte_order = 0;
        fake_now = 1000;
        fake_random = 0;
        flash_clock_us = FakeClock;
        flash_random = FakeRandom;
        ClearOptions();
    }

    void TearDown() override
    {
        FlashRelease();
        ClearOptions();
        working_byte_order = saved_order_;
    }

    static void ClearOptions(void)
    {
        gen_free_and_clear(&flash_options.file);
        gen_free_and_clear(&flash_options.chip);
        flash_options = {};
    }

    // Configures through the option list, as "-flash" does.
    static void Configure(const char *list) { ParseFlashOptions(list); }

    static uint32_t Read(uint32_t offset, uint8_t size)
    {
        MemAccessUnit u = {0xDEADBEEF, size};
        EXPECT_TRUE(FlashIsFlashAddress(kBase + offset));
        FlashRead(kBase + offset, &u);
        return static_cast<uint32_t>(u.value);
    }

    static void Write(uint32_t offset, uint32_t value, uint8_t size = 2)
    {
        MemAccessUnit u = {value, size};
        EXPECT_TRUE(FlashIsFlashAddress(kBase + offset));
        FlashWrite(kBase + offset, &u);
    }

    static uint32_t Status(uint32_t offset = 0) { return Read(offset, 2) & 0xFF; }

    int32_t saved_order_ = -1;
};

TEST_F(FlashTest, WithoutTheOptionNoAddressIsFlash)
{
    EXPECT_FALSE(FlashIsFlashAddress(kBase));
    EXPECT_EQ(FlashSize(), 0u);
}

TEST_F(FlashTest, AFreshModelReadsErasedEverywhere)
{
    Configure("I28F128J3A");
    EXPECT_EQ(Read(0, 2), 0xFFFFu);
    EXPECT_EQ(FlashSize(), 16u << 20);
    EXPECT_EQ(Read(0x123456, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Read(0x7FFFFF, 1), 0xFFu);  // the top of the address space
    EXPECT_FALSE(FlashIsFlashAddress(0));
    EXPECT_FALSE(FlashIsFlashAddress(kBase - 1));
}

TEST_F(FlashTest, IntelProgramIsBusyForTheProgramTimeThenReadsBack)
{
    Configure("I28F128J3A");
    Write(0x100, 0x40);
    Write(0x100, 0x1234);
    EXPECT_EQ(Status(0x100) & 0x80, 0u);   // busy
    fake_now += 255;                        // 2^8 us program time
    EXPECT_EQ(Status(0x100) & 0x80, 0u);
    fake_now += 1;
    EXPECT_EQ(Status(0x100) & 0x80, 0x80u);
    EXPECT_EQ(Status(0x100) & 0x80, 0x80u); // stays in status mode
    Write(0x100, 0xFF);
    EXPECT_EQ(Read(0x100, 2), 0x1234u);
    // Programming only clears bits.
    Write(0x200, 0x40);
    Write(0x200, 0xFF00);
    fake_now += 1000;
    EXPECT_EQ(Status(0x200) & 0x80, 0x80u);  // a busy chip is freed by a read
    Write(0x200, 0x10);
    Write(0x200, 0x00FF);
    fake_now += 1000;
    Status(0x200);
    Write(0x200, 0xFF);
    EXPECT_EQ(Read(0x200, 2), 0x0000u);
    // The array holds the halfword most significant byte first.
    EXPECT_EQ(flash_device.array[0x100], 0x12);
    EXPECT_EQ(flash_device.array[0x101], 0x34);
}

TEST_F(FlashTest, IntelStatusBitsLocksAndClear)
{
    Configure("I28F640C3B");
    // Every block starts locked: the program fails and changes nothing.
    Write(0x4000, 0x40);
    Write(0x4000, 0x0000);
    EXPECT_EQ(Status(0x4000) & 0x92, 0x92u);
    Write(0x4000, 0xFF);
    EXPECT_EQ(Read(0x4000, 2), 0xFFFFu);
    // 0x50 clears bits 1, 3, 4 and 5 and returns to array reads.
    Write(0x4000, 0x50);
    EXPECT_EQ(Read(0x4000, 2), 0xFFFFu);
    Write(0x4000, 0x70);
    EXPECT_EQ(Status(0x4000) & 0x3A, 0u);
    // Unlock the block, then the program succeeds.
    Write(0x4000, 0x60);
    Write(0x4000, 0xD0);
    Write(0x4000, 0x40);
    Write(0x4000, 0xA5A5);
    fake_now += 1 << 5;
    EXPECT_EQ(Status(0x4000) & 0x92, 0x80u);
    Write(0x4000, 0xFF);
    EXPECT_EQ(Read(0x4000, 2), 0xA5A5u);
    // An unknown lock command sets bits 4 and 5.
    Write(0x4000, 0x60);
    Write(0x4000, 0x33);
    EXPECT_EQ(Status(0x4000) & 0x30, 0x30u);
    // Status bit 0 follows the random source on every status read.
    fake_random = 1;
    EXPECT_EQ(Status(0x4000) & 1, 1u);
    fake_random = 0;
    EXPECT_EQ(Status(0x4000) & 1, 0u);
}

TEST_F(FlashTest, IntelEraseClearsExactlyTheBlock)
{
    Configure("I28F128J3A");
    for (uint32_t at : {0x1FFFEu, 0x20000u, 0x3FFFEu, 0x40000u}) {
        Write(at, 0x40);
        Write(at, 0x0000);
        fake_now += 1000;
        EXPECT_EQ(Status(at) & 0x80, 0x80u);
    }
    Write(0x20010, 0x20);
    Write(0x20010, 0xD0);
    EXPECT_EQ(Status() & 0x80, 0u);
    fake_now += 1 << 20;
    EXPECT_EQ(Status() & 0x80, 0x80u);
    Write(0, 0xFF);
    EXPECT_EQ(Read(0x1FFFE, 2), 0u);
    EXPECT_EQ(Read(0x20000, 2), 0xFFFFu);
    EXPECT_EQ(Read(0x3FFFE, 2), 0xFFFFu);
    EXPECT_EQ(Read(0x40000, 2), 0u);
}

TEST_F(FlashTest, IntelQueryReadsTheQueryDataAndLockBits)
{
    Configure("I28F128J3A");
    Write(0x55 * 2, 0x98);
    EXPECT_EQ(Read(0x10 * 2, 2), 0x0051u);
    EXPECT_EQ(Read(0x11 * 2, 2), 0x0052u);
    EXPECT_EQ(Read(0x12 * 2, 2), 0x0059u);
    EXPECT_EQ(Read(0x27 * 2, 2), 24u);     // 16 MB
    EXPECT_EQ(Read(0, 2), 0x0089u);
    EXPECT_EQ(Read(2, 2), 0x0018u);
    EXPECT_EQ(Read(4, 2), 0u);             // block 0 unlocked
    Write(0, 0xFF);
    Write(0x40000, 0x60);
    Write(0x40000, 0x01);                  // lock block 2
    Write(0, 0x90);                        // J3 parts answer 0x90 with query mode
    EXPECT_EQ(Read(0x40000 + 4, 2), 1u);
    EXPECT_EQ(Read(4, 2), 0u);
    EXPECT_EQ(Read(0x10 * 2, 2), 0x0051u);
    // Past the table's words: erased-looking, never outside it.
    EXPECT_EQ(Read(0x7F * 2, 2), 0xFFFFu);
}

TEST_F(FlashTest, AmdAutoselectNeedsTheUnlockCycles)
{
    Configure("Am29LV160DB");
    Write(0xAAA, 0xAA);
    Write(0x554, 0x55);
    Write(0xAAA, 0x90);
    EXPECT_EQ(Read(0, 2), 0x0001u);
    EXPECT_EQ(Read(2, 2), 0x2249u);
    Write(0, 0xF0);
    EXPECT_EQ(Read(2, 2), 0xFFFFu);
    // The same cycles at wrong addresses leave the chip in array mode.
    Write(0xAA8, 0xAA);
    Write(0x554, 0x55);
    Write(0xAAA, 0x90);
    EXPECT_EQ(Read(2, 2), 0xFFFFu);
    Write(0xAAA, 0xAA);
    Write(0x556, 0x55);
    Write(0xAAA, 0x90);
    EXPECT_EQ(Read(2, 2), 0xFFFFu);
}

TEST_F(FlashTest, AmdProgramAndSectorErase)
{
    Configure("Am29LV160DB");
    auto unlock = [] {
        Write(0xAAA, 0xAA);
        Write(0x554, 0x55);
    };
    // Program a word in the second block (8 KB at 16 KB) and one in the third.
    for (uint32_t at : {0x4000u, 0x6000u}) {
        unlock();
        Write(0xAAA, 0xA0);
        Write(at, 0x1200);
        EXPECT_EQ(Read(at, 2) & 0x80, 0x80u);  // complement of the data's bit 7
        fake_now += 1 << 4;
        EXPECT_EQ(Read(at, 2), 0x1200u);
    }
    unlock();
    Write(0xAAA, 0x80);
    unlock();
    Write(0x4002, 0x30);
    const uint32_t s1 = Read(0, 2), s2 = Read(0, 2);
    EXPECT_EQ((s1 ^ s2) & 0xFF, 0x44u);  // bits 6 and 2 toggle while busy
    EXPECT_EQ(s1 & 0x80, 0u);
    fake_now += 1100 * 1024;
    EXPECT_EQ(Read(0x4000, 2), 0xFFFFu);
    EXPECT_EQ(Read(0x6000, 2), 0x1200u);  // the next block is untouched
}

TEST_F(FlashTest, AmdFlavoursOfF0WhileBusy)
{
    // The AMD write handler refuses 0xF0 while programming; the 0x5555
    // handler accepts it.
    struct Row {
        const char *part;
        uint32_t first, second;
        bool accepted;
    };
    const Row rows[] = {{"Am29LV160DB", 0xAAA, 0x554, false},
                        {"AT49BV162A", 0x5555 * 2, 0x2AAA * 2, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.part);
        Configure(r.part);
        Write(r.first, 0xAA);
        Write(r.second, 0x55);
        Write(r.first, 0xA0);
        Write(0x10, 0x0000);
        Write(0, 0xF0);
        const uint32_t status = Read(0x10, 2);
        EXPECT_EQ(status == 0, r.accepted);  // array data (0) only when accepted
        fake_now += 1 << 20;
        FlashRelease();
        ClearOptions();
    }
}

TEST_F(FlashTest, AmdQueryOfThe8BitWideInterface)
{
    Configure("Am29LV160DB,8x1");
    Write(0xAA, 0x98, 1);
    EXPECT_EQ(Read(0x20, 1), 0x51u);  // ((32/2) - 16) % 64 + 16 = 16
    EXPECT_EQ(Read(0x22, 1), 0x52u);
    EXPECT_EQ(Read(0x10, 1), 0u);
}

// The lanes of the data bus: the array holds 0x10, 0x11, ... and each access
// assembles them as its chips and the target byte order say.
TEST_F(FlashTest, LanesOfEveryBusInBothByteOrders)
{
    struct Row {
        const char *bus;
        int32_t big;
        uint32_t offset;
        uint8_t size;
        uint32_t expected;
    };
    const Row rows[] = {
        {"8x1", 0, 1, 1, 0x11},        {"8x1", 0, 0, 2, 0x1111},     {"8x1", 1, 0, 2, 0x1111},
        {"8x1", 0, 0, 4, 0x13131313},  {"8x2", 0, 0, 2, 0x1110},     {"8x2", 1, 0, 2, 0x1011},
        {"8x2", 0, 1, 2, 0x1211},      {"8x2", 1, 1, 2, 0x1112},     {"8x2", 0, 0, 4, 0x11101312},
        {"8x2", 1, 0, 4, 0x10111213},  {"8x4", 0, 0, 4, 0x13121110}, {"8x4", 1, 0, 4, 0x10111213},
        {"8x4", 0, 0, 2, 0x1110},      {"8x4", 1, 0, 2, 0x1011},     {"8x4", 1, 3, 2, 0x1314},
        {"8x4", 0, 3, 2, 0x1413},      {"16x1", 0, 0, 2, 0x1011},    {"16x1", 1, 0, 2, 0x1011},
        {"16x1", 0, 0, 1, 0x11},       {"16x1", 0, 1, 1, 0x10},      {"16x1", 1, 0, 1, 0x10},
        {"16x1", 1, 1, 1, 0x11},       {"16x1", 0, 0, 4, 0x10111213}, {"16x1", 1, 0, 4, 0x10111213},
        {"16x2", 0, 0, 4, 0x12131011}, {"16x2", 1, 0, 4, 0x10111213}, {"16x2", 0, 2, 2, 0x1213},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.bus) + (r.big ? " big" : " little") + " @" +
                     std::to_string(r.offset) + " size " + std::to_string(r.size));
        working_byte_order = r.big;
        Configure((std::string("LH28F160S5,") + r.bus).c_str());
        ASSERT_TRUE(FlashIsFlashAddress(kBase));
        for (uint32_t i = 0; i < 8; ++i)
            flash_device.array[i] = static_cast<uint8_t>(0x10 + i);
        EXPECT_EQ(Read(r.offset, r.size), r.expected);
        FlashRelease();
        ClearOptions();
    }
}

TEST_F(FlashTest, WritesGoThroughTheLanesToEachChip)
{
    // One bus cycle per chip: a value programmed through the lanes reads
    // back whole.
    struct Row {
        const char *bus;
        uint8_t size;
        uint32_t value;
    };
    const Row rows[] = {{"8x2", 2, 0x1234}, {"8x4", 4, 0x12345678}, {"16x2", 4, 0x12345678}};
    for (int32_t big : {0, 1}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.bus) + (big ? " big" : " little"));
            working_byte_order = big;
            Configure((std::string("LH28F160S5,") + r.bus).c_str());
            Write(4, 0x40404040, r.size);  // program setup on every chip
            Write(4, r.value, r.size);
            fake_now += 1000;
            EXPECT_EQ(Read(4, r.size) & 0x80, 0x80u);  // ready
            Write(4, 0xFFFFFFFF, r.size);
            EXPECT_EQ(Read(4, r.size), r.value);
            EXPECT_EQ(Read(0, r.size), r.size == 2 ? 0xFFFFu : 0xFFFFFFFFu);
            FlashRelease();
            ClearOptions();
        }
    }
}

TEST_F(FlashTest, OneEightBitChipIgnoresWordWrites)
{
    Configure("I28F128J3A,8x1");
    Write(0, 0x40404040, 4);
    Write(0, 0x00, 1);  // would program 0 had the word write taken effect
    fake_now += 1000;
    EXPECT_EQ(Read(0, 1), 0xFFu);
    EXPECT_EQ(flash_device.array[0], 0xFF);
}

TEST_F(FlashTest, UnalignedAndOddSizedAccessesChangeNothing)
{
    Configure("I28F128J3A,align32");
    testing::internal::CaptureStderr();
    Write(2, 0x40);
    Write(2, 0x0000);
    MemAccessUnit u = {0, 3};
    FlashWrite(kBase, &u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unaligned flash memory access."), std::string::npos);
    EXPECT_NE(err.find("Access size not supported by flash simulator."), std::string::npos);
    EXPECT_EQ(Read(2, 2), 0xFFFFu);
}

TEST_F(FlashTest, OptionItems)
{
    // The base item 0x0 leaves the default base.
    Configure("0x0,I28F640J3A");
    EXPECT_TRUE(FlashIsFlashAddress(kBase));
    EXPECT_EQ(FlashSize(), 8u << 20);
    FlashRelease();
    ClearOptions();
    Configure("0x20000000,16x2,i28f640j3a");  // names match without case
    EXPECT_TRUE(FlashIsFlashAddress(0x20000000));
    EXPECT_EQ(FlashSize(), 16u << 20);
    EXPECT_EQ(flash_device.chip_count, 2u);
    FlashRelease();
    ClearOptions();
    // An x8-only part on a 16-bit chip width, an x16-only part on 8-bit
    // chips and an unknown name stay disabled.
    for (const char *list : {"Am29LV652D", "I28F640C3B,8x2", "NoSuchPart"}) {
        SCOPED_TRACE(list);
        Configure(list);
        EXPECT_FALSE(FlashIsFlashAddress(kBase));
        FlashRelease();
        ClearOptions();
    }
    Configure("Am29LV652D,8x1");
    EXPECT_TRUE(FlashIsFlashAddress(kBase));
}

class FlashFileTest : public FlashTest {
protected:
    void SetUp() override
    {
        FlashTest::SetUp();
        char dir[] = "/tmp/ostrix_flash_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        file_ = dir_ + "/f.bin";
    }
    void TearDown() override
    {
        FlashTest::TearDown();
        unlink(file_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, file_;
};

TEST_F(FlashFileTest, ANewBackingFileIsErasedAndKeepsWhatIsProgrammed)
{
    Configure(("file=" + file_).c_str());
    ASSERT_TRUE(FlashIsFlashAddress(kBase));
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 16 << 20);
    Write(6, 0x40);
    Write(6, 0xBEEF);
    FlashRelease();
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 16u << 20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t want = i == 6 ? 0xBE : i == 7 ? 0xEF : 0xFF;
        if (static_cast<uint8_t>(bytes[i]) != want) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
    }
    // A second run keeps the contents.
    ClearOptions();
    Configure(("file=" + file_).c_str());
    EXPECT_EQ(Read(6, 2), 0xBEEFu);
}

TEST_F(FlashFileTest, ABackingFileOfAnotherSizeDisablesTheFlash)
{
    {
        std::ofstream out(file_, std::ios::binary);
        out << "short";
    }
    Configure(("I28F640J3A,file=" + file_).c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FlashIsFlashAddress(kBase));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Flash file is of wrong size."),
              std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);  // left as it was
}

} // namespace
