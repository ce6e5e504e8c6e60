// Devices as a user reaches them through the ostrix executable: the flash
// with its backing file, co-simulation and extension libraries, and
// external peripherals over SIMIO. Every run is bounded in time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

const std::string kPrograms = OSTRIX_ARM_PROGRAMS;

// A scratch directory removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        char t[] = "/tmp/ostrix_dev_XXXXXX";
        if (mkdtemp(t))
            path_ = t;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST(FlashExe, AProgramProgramsTheFlashAndASecondRunReadsItBack)
{
    ScratchDir dir;
    const std::string file = dir.path() + "/f.bin";
    const std::string prog = kPrograms + "/bare_flash.elf";
    RunResult r = RunOstrixBounded({"-flash", "I28F128J3A,file=" + file, prog});
    EXPECT_EQ(r.exit_code, 5) << r.err;
    const std::string bytes = ReadWholeFile(file);
    ASSERT_EQ(bytes.size(), 16u << 20);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x12);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x34);
    EXPECT_EQ(bytes.find_first_not_of('\xFF', 2), std::string::npos);
    r = RunOstrixBounded({"-flash", "file=" + file, prog});
    EXPECT_EQ(r.exit_code, 7) << r.err;
}

TEST(FlashExe, OptionErrorsAndAWrongSizedFile)
{
    RunResult r = RunOstrixBounded({"-flash"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Need options for -flash"), std::string::npos) << r.err;

    ScratchDir dir;
    const std::string file = dir.path() + "/small.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out << "not 16 MB";
    }
    r = RunOstrixBounded({"-flash", "file=" + file, kPrograms + "/bare_flash.elf"});
    EXPECT_NE(r.err.find("Flash file is of wrong size."), std::string::npos) << r.err;
    EXPECT_NE(r.exit_code, 5);
    EXPECT_NE(r.exit_code, 7);
    EXPECT_EQ(ReadWholeFile(file), "not 16 MB");
}

} // namespace
