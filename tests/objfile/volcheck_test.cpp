// Volatile tags, volatile regions and barrier tests: the section formats as
// the target carries them and the three checkers' reports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "base/genformat.h"
#include "base/genout.h"
#include "objfile/volcheck.h"

namespace {

// Collects what the checkers print through gen_eprintf and report through
// the message hook.
class VolTest : public ::testing::Test {
protected:
    // The hooks are plain function pointers, so the lambdas can capture nothing and find the
    // running fixture through current(), which must be set before they are installed. The tags,
    // regions and barrier sections live in global tables, so they are cleared before and after
    // each test to keep one test's entries out of the next.
    void SetUp() override
    {
        current() = this;
        saved_out_ = gen_eprintf_hook;
        saved_msg_ = gen_message_hook;
        gen_eprintf_hook = [](const char *format, va_list ap) {
            // Text beyond the buffer is cut, not lost as a whole, so a test of long output can
            // only compare its beginning.
            char buf[2048];
            gen_vsnprintf(buf, sizeof buf, format, ap);
            current()->out += buf;
        };
        gen_message_hook = [](uint32_t, const char *format, va_list ap) {
            char buf[1024];
            gen_vsnprintf(buf, sizeof buf, format, ap);
            current()->messages.push_back(buf);
        };
        voltag_clear();
        volregion_clear();
        barriertest_clear();
    }
    void TearDown() override
    {
        gen_eprintf_hook = saved_out_;
        gen_message_hook = saved_msg_;
        voltag_clear();
        volregion_clear();
        barriertest_clear();
    }
    static VolTest *&current()
    {
        static VolTest *t = nullptr;
        return t;
    }

    // Words in the target's byte order.
    static std::vector<uint8_t> Words(const std::vector<uint32_t> &words, bool big)
    {
        // With big unset 0x1001 becomes 01 10 00 00, otherwise 00 00 10 01.
        std::vector<uint8_t> out;
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(w >> (big ? 24 - 8 * i : 8 * i)));
        }
        return out;
    }
    // Text bytes packed into words as a little-endian producer lays them out.
    static std::vector<uint32_t> TextWords(const std::string &text)
    {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // The NUL is added before the padding, so a text whose length is a multiple of 4 takes a
        // whole extra word, while "abc" fits in one, 0x00636261.
        bytes.push_back(0);
        while (bytes.size() % 4)
            bytes.push_back(0);
        std::vector<uint32_t> out;
        for (size_t i = 0; i < bytes.size(); i += 4)
            out.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24);
        return out;
    }

    std::string out;
    std::vector<std::string> messages;

private:
    gen_eprintf_fn saved_out_;
    gen_message_fn saved_msg_;
};

TEST_F(VolTest, TagSectionWithUnitsOfBothAddressSizes)
{
    // A unit opens with two words of all ones and its address size in bits, followed by pairs of
    // address and padded text. Another pair of all ones either opens the next unit, as before the
    // 64-bit one, or ends the section.
    std::vector<uint32_t> w = {0xFFFFFFFF, 0xFFFFFFFF, 32, 0x1001};
    for (uint32_t t : TextWords("first"))
        w.push_back(t);
    w.push_back(0x2000);
    for (uint32_t t : TextWords("abc"))  // exactly one word with its NUL
        w.push_back(t);
    // A 64-bit address is two words, low word first on a little-endian target: 0x3000 and 0x1 make
    // 0x100003000.
    w.insert(w.end(), {0xFFFFFFFF, 0xFFFFFFFF, 64, 0x3000, 0x1});
    for (uint32_t t : TextWords("wide 100%"))
        w.push_back(t);
    w.insert(w.end(), {0xFFFFFFFF, 0xFFFFFFFF});
    std::vector<uint8_t> data = Words(w, false);
    ASSERT_EQ(voltag_read_section(data.data(), data.size(), false, 0x100, false), nullptr);
    // The PIC base is added and bit 0 cleared.
    EXPECT_STREQ(voltag_find(0x1100), "first");
    EXPECT_STREQ(voltag_find(0x2100), "abc");
    EXPECT_STREQ(voltag_find(0x100003100ull), "wide 100%");
    // The text ends in a percent sign, so this comparison fails if the tag is ever passed as a
    // format string.
    voltag_print(0x100003100ull);
    EXPECT_EQ(out, "wide 100%");
}

TEST_F(VolTest, TagSectionOfABigEndianTarget)
{
    // A big-endian producer puts a 64-bit address high word first.
    std::vector<uint32_t> w = {0xFFFFFFFF, 0xFFFFFFFF, 64, 0x1, 0x3000};
    for (uint32_t t : TextWords("x"))
        w.push_back(t);
    std::vector<uint8_t> data = Words(w, true);
    ASSERT_EQ(voltag_read_section(data.data(), data.size(), true, 0, false), nullptr);
    // Only the entry's presence is checked. TextWords packs low byte first, so "x" is the word
    // 0x78, which a big-endian section holds as 00 00 00 78.
    EXPECT_NE(voltag_find(0x100003000ull), nullptr);
}

TEST_F(VolTest, TagSectionFailures)
{
    // Success is a null result and failure a message text. The cut field is the number of bytes
    // taken off the end: the first row keeps 6 of its 8, which breaks the word alignment.
    struct Case {
        std::vector<uint32_t> words;
        size_t cut;
        const char *message;
    } cases[] = {
        {{0xFFFFFFFF, 0xFFFFFFFF}, 2, "Expected .qvxvoltag section to be properly aligned."},
        {{0, 0xFFFFFFFF, 32}, 0, "Expected -1 at the start of the .qvxvoltag section.\n"},
        {{0xFFFFFFFF, 0xFFFFFFFF, 16, 0}, 0, "Unexpected address size in .qvxvoltag section."},
        // An entry whose text runs to the end of the section.
        {{0xFFFFFFFF, 0xFFFFFFFF, 32, 0x1000, 0x41414141}, 0,
         "Short read from .qvxvoltag section."},
        // An address with no room for a text.
        {{0xFFFFFFFF, 0xFFFFFFFF, 64, 0x1000}, 0, "Short read from .qvxvoltag section."},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> data = Words(c.words, false);
        data.resize(data.size() - c.cut);
        const char *r = voltag_read_section(data.data(), data.size(), false, 0, false);
        ASSERT_NE(r, nullptr) << c.message;
        EXPECT_STREQ(r, c.message);
    }
    // 511 characters fit, 512 do not.
    for (size_t n : {511u, 512u}) {
        // With its NUL, the 511-character text fills exactly 512 bytes, so the limit counts the
        // terminator.
        std::vector<uint32_t> w = {0xFFFFFFFF, 0xFFFFFFFF, 32, 0x1000};
        for (uint32_t t : TextWords(std::string(n, 'q')))
            w.push_back(t);
        std::vector<uint8_t> data = Words(w, false);
        const char *r = voltag_read_section(data.data(), data.size(), false, 0, false);
        if (n == 511)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_STREQ(r, "Volatile tag exceeded maximum expected length.");
    }
}

TEST_F(VolTest, TagTableKeepsTheNewestAndRefusesLongTexts)
{
    // A thousand entries at even addresses make the table hold many tags at once. Lookups are
    // exact: 11, between two stored addresses, must find nothing.
    for (uint64_t a = 0; a < 1000; ++a)
        ASSERT_EQ(voltag_insert(a * 2, "t", 0), 0);
    // A second insert at the same address succeeds, and lookups then return the newer text.
    EXPECT_EQ(voltag_insert(10, "newer", 0), 0);
    EXPECT_STREQ(voltag_find(10), "newer");
    EXPECT_STREQ(voltag_find(12), "t");
    EXPECT_EQ(voltag_find(11), nullptr);
    EXPECT_EQ(voltag_insert(5, std::string(512, 'z').c_str(), 0), -1);
    // Position 0 means that the output begins with the error, which also shows that the inserts
    // before it, with a last argument of 0, printed nothing.
    EXPECT_EQ(out.find("Error: volatile tag exceeds maximum expected length\n\ttag: zzz"), 0u);
    out.clear();
    // A last argument of 1 makes the insert echo the address and the tag.
    voltag_insert(0x44, "v", 1);
    EXPECT_EQ(out, "0x44:\tv");
    voltag_clear();
    EXPECT_EQ(voltag_find(10), nullptr);
}

TEST_F(VolTest, InfoSectionRecords)
{
    // A record starts with its tag. Tag 1 carries an address size in bytes and the start address,
    // tags 2 and 3 a region's address and size.
    std::vector<uint8_t> data = Words({1, 4, 0x8000,      // start at 0x8000
                                       2, 0x100, 8,       // relocatable region
                                       3, 0x200, 16},     // absolute region
                                      false);
    // The two last arguments are separate bases. 0x10 moves the start address, 0x8000 to 0x8010,
    // and 0x1000 moves the relocatable region, 0x100 to 0x1100. The absolute region stays at
    // 0x200.
    ASSERT_EQ(volinfo_read_section(data.data(), data.size(), false, 0x10, 0x1000), nullptr);
    ASSERT_EQ(volregion_count(), 2);
    uint64_t a = 0, s = 0;
    volregion_get(0, &a, &s);
    EXPECT_EQ(a, 0x1100u);
    EXPECT_EQ(s, 8u);
    volregion_get(1, &a, &s);
    EXPECT_EQ(a, 0x200u);
    EXPECT_FALSE(volregion_armed());
    // The address as written in the section must not arm the checker, only the moved one.
    volregion_check_pc(0x8000);
    EXPECT_FALSE(volregion_armed());
    volregion_check_pc(0x8010);
    EXPECT_TRUE(volregion_armed());

    // An empty section changes nothing.
    EXPECT_EQ(volinfo_read_section(nullptr, 0, false, 0, 0), nullptr);
    EXPECT_EQ(volregion_count(), 2);

    // A 64-bit start address of a big-endian target is high word first.
    std::vector<uint8_t> wide = Words({1, 8, 0x1, 0x2000}, true);
    ASSERT_EQ(volinfo_read_section(wide.data(), wide.size(), true, 0, 0), nullptr);
    volregion_check_pc(0x100002000ull);
    EXPECT_TRUE(volregion_armed());
}

TEST_F(VolTest, InfoSectionFailures)
{
    // The rows cover the rules of the record stream: the address size is 4 or 8, stays the same
    // within a section and is set before any region, and each record must be complete. In {1, 8,
    // 0} an 8-byte address has only its first word.
    struct Case {
        std::vector<uint32_t> words;
        const char *message;
    } cases[] = {
        {{1, 6, 0}, "Invalid address size in .qvxvolinfo section"},
        {{1, 4, 0, 1, 8, 0, 0}, "Change in address size in .qvxvolinfo section"},
        {{2, 0x100, 8}, "Address size not initialized in .qvxvolinfo section"},
        {{1, 4, 0, 9}, "Unknown tag in .qvxvolinfo section"},
        {{1, 4, 0, 2, 0x100}, "Incomplete or corrupted .qvxvolinfo section"},
        {{1, 8, 0}, "Incomplete or corrupted .qvxvolinfo section"},
        {{1}, "Incomplete or corrupted .qvxvolinfo section"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> data = Words(c.words, false);
        const char *r = volinfo_read_section(data.data(), data.size(), false, 0, 0);
        ASSERT_NE(r, nullptr) << c.message;
        EXPECT_STREQ(r, c.message);
    }
    // Six zero bytes would also hold a bad tag, but the length is tested first, so the size
    // message is the one expected.
    uint8_t odd[6] = {};
    EXPECT_STREQ(volinfo_read_section(odd, 6, false, 0, 0),
                 "Size of .qvxvolinfo section should be a multiple of 4 bytes.");
}

TEST_F(VolTest, RegionOverlapsAndPartialAccesses)
{
    volregion_add(0x100, 8);
    volregion_add(0x100, 8);  // equal: silent, not stored twice
    EXPECT_EQ(volregion_count(), 1);
    EXPECT_TRUE(messages.empty());
    // The stored region covers 0x100 up to, not including, 0x108. One starting at 0x107 shares a
    // byte, so it is reported and not stored, while one starting at 0x108 only touches the end and
    // is accepted.
    volregion_add(0x107, 4);  // one byte of overlap
    EXPECT_EQ(volregion_count(), 1);
    EXPECT_EQ(messages, (std::vector<std::string>{"Non-equal overlapping volatile memory regions"}));
    volregion_add(0x108, 4);
    EXPECT_EQ(volregion_count(), 2);

    // Nothing is checked before the start PC.
    volregion_check_access(0x100, 4, 0, 1, nullptr);
    EXPECT_EQ(out, "");
    volregion_set_start(0x40, 0);
    volregion_check_pc(0x40);
    // Four of the region's eight bytes are touched, which is the partial access to be reported.
    volregion_check_access(0x100, 4, 0, 1, nullptr);
    EXPECT_EQ(out, "Partial access of volatile memory region\naccess adr=0x100, access size=4\n"
                   "region adr=0x100, region size=8\n");
    out.clear();
    // None of these is partial: the first matches the region exactly, the second runs from 0xF8 to
    // 0x108 and covers all of it, and the third touches no region.
    volregion_check_access(0x100, 8, 0, 0, nullptr);
    volregion_check_access(0xF8, 16, 0, 0, nullptr);
    volregion_check_access(0x200, 4, 0, 0, nullptr);
    EXPECT_EQ(out, "");
    // A callback that claims the access ends the check.
    volregion_check_access(0x100, 2, 0, 0, [](uint64_t, uint32_t, int32_t) { return 1; });
    EXPECT_EQ(out, "");
}

TEST_F(VolTest, BarrierTestsListAccessesSectionBySection)
{
    // Ranges are start and end, with the end outside, so equal values make an empty section, which
    // is not stored. B goes in before A, although A lies lower, so lookups must not rely on the
    // order of adding.
    barriertest_add(0x2000, 0x2010, ".qvxbarriertestB");
    barriertest_add(0x1000, 0x1000, ".qvxbarriertestEmpty");
    barriertest_add(0x1FF0, 0x2000, ".qvxbarriertestA");
    EXPECT_EQ(barriertest_count(), 2);
    barriertest_record_access(0x1FF0, 4, 1);
    EXPECT_EQ(out, "");  // not armed yet
    barriertest_set_start(0x8000, 0);
    barriertest_check_pc(0x8000);
    barriertest_record_access(0x1FF0, 4, 1);
    barriertest_record_access(0x1FF4, 2, 0);
    EXPECT_EQ(out, "");  // accumulated while the accesses stay in A
    // Spanning A and B: a piece in A, then A's list, then the rest in B.
    barriertest_record_access(0x1FFC, 8, 0);
    EXPECT_EQ(out, "4 byte write to section .qvxbarriertestA\n"
                   "2 byte read from section .qvxbarriertestA\n"
                   "4 byte read from section .qvxbarriertestA\n");
    out.clear();
    barriertest_record_access(0x3000, 4, 0);  // outside every section
    // Prints the list still pending, which would otherwise wait for a change of section. The
    // access at 0x3000 is in no section and must leave no line.
    barriertest_flush();
    EXPECT_EQ(out, "4 byte read from section .qvxbarriertestB\n");
}

TEST(VolDeath, TwoBarrierSectionsWithOneStart)
{
    // The block runs in a child process, so its sections never reach this process's tables. Adding
    // two sections with one start is accepted; the fatal report must have come by the end of the
    // first recorded access. If it does not, the exit with 0 fails the expected code 1.
    EXPECT_EXIT(
        {
            barriertest_add(0x10, 0x20, ".qvxbarriertest1");
            barriertest_add(0x10, 0x30, ".qvxbarriertest2");
            barriertest_set_start(1, 0);
            barriertest_check_pc(1);
            barriertest_record_access(0x10, 4, 0);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "found two .qvxbarriertest sections with same start addr");
}

}  // namespace
