// The standalone run refuses files it cannot load with a clear message and
// exit status 1, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objfile/elf_builder.h"
#include "run_ostrix.h"

namespace {

// Runs the simulator on damaged executables and looks for a particular message in its output. Most
// cases start from the small valid image built here, then cut it short or overwrite one header
// field. The patched offsets are those of the 32-bit ELF header, so they hold only while the
// builder makes that layout by default.
ElfBuilder ArmProgram()
{
    ElfBuilder b;
    b.add(".text", 1, 6, 0x8000, std::vector<uint8_t>(16, 0));
    b.add(".data", 1, 3, 0x9000, std::vector<uint8_t>(8, 1));
    return b;
}

// Stores the value low byte first, so 0x7FFFFFF0 becomes F0 FF FF 7F. The caller must keep at + 3
// inside the image.
void Put32(std::vector<uint8_t> &image, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        image[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

struct BadInput {
    const char *what;
    std::vector<uint8_t> image;
    const char *expected;  // in standard output or standard error
};

TEST(LoadExe, BadInputsAreRefusedWithStatusOne)
{
    std::vector<uint8_t> good = ArmProgram().build();
    std::vector<BadInput> cases;
    cases.push_back({"not an ELF file", {'#', '!', '/', 'b', 'i', 'n', '\n'},
                     "SIM-ARM: bad magic number in object file"});
    // 30 bytes is less than the 52 of a 32-bit ELF header.
    cases.push_back({"truncated in the header", std::vector<uint8_t>(good.begin(), good.begin() + 30),
                     "read failed, unexpected EOF"});
    cases.push_back({"truncated in the section table",
                     std::vector<uint8_t>(good.begin(), good.end() - 50),
                     "section header table extends past the end of the file"});
    {
        // Built anew rather than patched, because a 64-bit header has a different layout.
        ElfBuilder x86 = ArmProgram();
        x86.bits = 64;
        x86.machine = 62;
        cases.push_back({"x86-64", x86.build(), "ARM CPU family doesn't match AMD x86_64"});
    }
    {
        std::vector<uint8_t> m = good;
        // 0xfff0 entries of 40 bytes need about 2.6 MB, far more than this file holds.
        m[48] = 0xF0;  // e_shnum 0xfff0
        m[49] = 0xFF;
        cases.push_back({"absurd section count", m,
                         "section header table extends past the end of the file"});
    }
    {
        std::vector<uint8_t> m = good;
        // This lies 256 bytes below 4 GiB, where adding a table size in 32 bits can wrap to a
        // small number.
        Put32(m, 32, 0xFFFFFF00);  // e_shoff
        cases.push_back({"absurd section table offset", m,
                         "section header table extends past the end of the file"});
    }
    {
        ElfBuilder b = ArmProgram();
        std::vector<uint8_t> m = b.build();
        // Index 1 is .text because entry 0 of an ELF section table is the null section; sh_offset
        // sits 16 bytes into a 32-bit entry.
        Put32(m, b.section_header_offset(m, 1) + 16, 0x7FFFFFF0);  // .text sh_offset
        cases.push_back({"absurd section offset", m,
                         "section #1 (.text) extends past the end of the file"});
    }
    {
        ElfBuilder b = ArmProgram();
        std::vector<uint8_t> m = b.build();
        Put32(m, 50, 0x7777);  // e_shstrndx
        cases.push_back({"absurd name table index", m, "file has no section name table"});
    }
    // mkdtemp fills in the Xs in place, so this must be a writable array.
    char dir[] = "/tmp/ostrix_load_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int n = 0;
    for (const BadInput &c : cases) {
        std::string path = std::string(dir) + "/case" + std::to_string(n++) + ".elf";
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.image.data(), 1, c.image.size(), f);
        // Closing flushes the bytes, which must be on disk before the simulator opens the file.
        std::fclose(f);
        RunResult r = RunOstrix({path});
        EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out << r.err;
        // The streams are joined because the expected text may be in either one.
        EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos)
            << c.what << "\n" << r.out << r.err;
    }
    RunResult missing = RunOstrix({std::string(dir) + "/no-such-program.elf"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("sim:: error opening file: "), std::string::npos) << missing.err;
    std::filesystem::remove_all(dir);
}

}  // namespace
