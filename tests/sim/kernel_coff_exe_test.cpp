// The simulator run on the two other kinds of executable: a kernel image
// under the name "ivexarm", and an ARM COFF file made from an assembled
// program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_ostrix.h"
#include "target/coff_image.h"

namespace {

// A scratch directory that holds the ivexarm link and the files of a test.
class Scratch {
public:
    Scratch()
    {
        char dir[] = "/tmp/ostrix_kernel_XXXXXX";
        if (mkdtemp(dir))
            path_ = dir;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Ivexarm() const
    {
        const std::string link = path_ + "/ivexarm";
        std::error_code ec;
        std::filesystem::create_symlink(std::filesystem::absolute(OSTRIX_EXE), link, ec);
        return link;
    }
    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        const std::string p = path_ + "/" + name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(KernelImageExe, KernelImageRunsFromItsResetVector)
{
    // The vector in RAM jumps to the code in ROM, which adds data words
    // from RAM and a constant from ROM, checks that its .bss starts
    // cleared, and exits with the sum (42) through semihosting.
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    const RunResult r =
        RunOstrixBounded({"-semihost", "-X8", OSTRIX_ARM_PROGRAMS + "/kernel_image.elf"}, "30", dir.Ivexarm());
    EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "18 CPU, 0 FPU, 0 VPU instructions executed")) << r.err;
}

TEST(KernelImageExe, AnImageWithoutRamMarkersIsNoKernel)
{
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    const RunResult r = RunOstrixBounded({OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"}, "30", dir.Ivexarm());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.err, "Executable is not an VARKOTHEN kernel")) << r.err;
}

CoffImage CoffProgram()
{
    return CoffImage::FromElf(ReadFile(OSTRIX_ARM_PROGRAMS + "/bare_coff.elf"),
                              {{".text", 0x20}, {".bss", 0x80}, {".syscall", 0x20}});
}

TEST(CoffExe, CoffProgramRunsToItsExitCall)
{
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    CoffImage image = CoffProgram();
    ASSERT_EQ(image.sections.size(), 3u);
    const std::string file = dir.Write("prog.coff", image.build());
    const RunResult r = RunOstrixBounded({"-L", "-X11", file});
    EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
    EXPECT_EQ(r.out, "Hello from a COFF program\n");
    EXPECT_TRUE(Has(r.err, "File header information:\n\tf_magic  : 0x0069\n\tf_nscns  : 3\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "section #1\n\tsection  name:     .bss\n")) << r.err;
}

TEST(CoffExe, TheOtherByteOrderIsABadMagicNumber)
{
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    CoffImage image = CoffProgram();
    image.big = true;
    const std::string file = dir.Write("prog.coff", image.build());
    const RunResult r = RunOstrixBounded({"-L", file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "SIM-ARM: bad magic number in object file\n");
}

} // namespace
