// What an executable loads, as its symbol files keep it: the same for the
// same loaded bytes at the same addresses, whatever else the file holds,
// and another text for any change to them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objfile/elf_builder.h"
#include "objfile/elf_digest.h"

namespace {

// An executable with code, read-only data, a .bss and one section that is
// not loaded; changed as the caller asks before it is built.
std::string DigestOfImage(const std::function<void(ElfBuilder &)> &change)
{
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, {0x00, 0x00, 0xA0, 0xE1, 0x1E, 0xFF, 0x2F, 0xE1});
    b.add(".rodata", 1, 2, 0x8100, {'w', 'a', 'l', 'k', 0});
    b.add(".bss", 8, 3, 0x9000, {}, 64);
    b.add(".debug_info", 1, 0, 0, {1, 2, 3, 4});
    b.add_symbols({{"main", 0x8000, 8}});
    change(b);
    TempFile file(b.build(), "ostrix_digest");
    std::string digest;
    EXPECT_TRUE(elf_contents_digest(file.path.c_str(), &digest));
    return digest;
}

TEST(ElfContentsDigest, ChangesWithTheLoadedBytesOnly)
{
    const std::string plain = DigestOfImage([](ElfBuilder &) {});
    EXPECT_EQ(plain.rfind("crc32=", 0), 0u) << plain;
    EXPECT_NE(plain.find(",bytes=13"), std::string::npos) << plain;
    const struct {
        const char *what;
        std::function<void(ElfBuilder &)> change;
        bool same;
    } rows[] = {
        {"debug information changed", [](ElfBuilder &b) { b.sections[3].data = {9, 9}; }, true},
        {"stripped of symbols and debug information",
         [](ElfBuilder &b) { b.sections.resize(3); }, true},
        {"a larger .bss", [](ElfBuilder &b) { b.sections[2].size = 128; }, true},
        {"one byte of code", [](ElfBuilder &b) { b.sections[0].data[0] = 0x01; }, false},
        {"one byte of data", [](ElfBuilder &b) { b.sections[1].data[0] = 'W'; }, false},
        {"the code linked elsewhere", [](ElfBuilder &b) { b.sections[0].addr = 0x10000; }, false},
        {"bytes moved from code to data",
         [](ElfBuilder &b) {
             b.sections[1].data.insert(b.sections[1].data.begin(), b.sections[0].data.back());
             b.sections[0].data.pop_back();
         },
         false},
        // The headers are read in the file's byte order; the bytes are
        // taken as they lie.
        {"the same bytes in a big-endian file", [](ElfBuilder &b) { b.big = true; }, true},
        {"the same bytes in a 64-bit file", [](ElfBuilder &b) { b.bits = 64; }, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string changed = DigestOfImage(row.change);
        EXPECT_EQ(changed == plain, row.same) << changed;
    }
}

// A loaded section whose header puts it past the end of the file, even
// beyond where a seek can go, counts its address and size and no bytes.
TEST(ElfContentsDigest, ASectionPastTheFilesEndCountsNoBytes)
{
    for (const uint64_t offset : {uint64_t(0x10000), uint64_t(0x8000000000000000)}) {
        SCOPED_TRACE(offset);
        ElfBuilder b;
        b.bits = 64;
        b.add(".text", 1, 6, 0x8000, {0x00, 0x00, 0xA0, 0xE1});
        std::vector<uint8_t> image = b.build();
        const uint64_t at = b.section_header_offset(image, 1) + 24;
        for (int k = 0; k < 8; ++k)
            image[at + k] = static_cast<uint8_t>(offset >> (8 * k));
        TempFile file(image, "ostrix_digest");
        std::string digest;
        EXPECT_TRUE(elf_contents_digest(file.path.c_str(), &digest));
        EXPECT_NE(digest.find(",bytes=0"), std::string::npos) << digest;
    }
}

TEST(ElfContentsDigest, NoElfFileGivesNone)
{
    TempFile junk({'n', 'o', 't', ' ', 'e', 'l', 'f'}, "ostrix_digest");
    std::string digest = "left over";
    EXPECT_FALSE(elf_contents_digest(junk.path.c_str(), &digest));
    EXPECT_EQ(digest, "");
    EXPECT_FALSE(elf_contents_digest("/nonexistent/prog.elf", &digest));
    EXPECT_FALSE(elf_contents_digest(nullptr, &digest));
}

}  // namespace
