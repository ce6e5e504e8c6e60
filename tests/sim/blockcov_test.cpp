// Block coverage: executed words of chosen sections, the bmon/.vfy/.nam
// files and the percentage report.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/genoutfile.h"
#include "sim/blockcov.h"
#include "sim/capture_link.h"
#include "sim/dbprofile.h"
#include "testmain/blocked_name.h"

namespace {

class BlockCovTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/blockcov_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ClearCoverageRegions();
        DBPFree();
    }
    void TearDown() override
    {
        ClearCoverageRegions();
        DBPFree();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::vector<uint8_t> Read(const std::string &name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

std::vector<uint32_t> Words(const std::vector<uint8_t> &b, bool big_endian)
{
    std::vector<uint32_t> w;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        w.push_back(big_endian ? (uint32_t)b[i] << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]
                               : (uint32_t)b[i + 3] << 24 | b[i + 2] << 16 | b[i + 1] << 8 | b[i]);
    return w;
}

TEST_F(BlockCovTest, PairsAndPercentages)
{
    struct Case {
        const char *what;
        uint32_t size;
        std::vector<uint32_t> executed;  // word indexes
        std::vector<uint32_t> pairs;
        const char *report;
    } cases[] = {
        {"middle words", 16, {1, 2}, {0, 0, 4, 1, 12, 0, 16, 0}, "Coverage for .text: 50.00%\n"},
        {"every word", 16, {0, 1, 2, 3}, {0, 1, 16, 0}, "Coverage for .text: 100.00%\n"},
        {"partial last word", 10, {0}, {0, 1, 4, 0, 8, 0}, "Coverage for .text: 50.00%\n"},
        {"no bounds", 0, {}, {0, 0, 0, 0}, "Coverage for .text: 0.00%\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearCoverageRegions();
        AddCoverageRegion(".text");
        if (c.size)
            SetCoverageRegionBounds(".text", 0x8000, c.size, nullptr);
        // Reported by the core's per-instruction hook, also outside.
        for (uint32_t word : c.executed)
            SimPcSample(0x8000 + 4 * word + 2, 1);
        SimPcSample(0x7FFC, 1);
        SimPcSample(0x8000 + c.size, 1);
        CaptureLinkScope link;
        const int32_t n = WriteBlockCoverageFiles(dir.c_str(), "/x/prog", false);
        EXPECT_EQ(captured_link->output, c.report);
        EXPECT_EQ(Words(Read("bmon_" + std::to_string(n) + ".out"), false), c.pairs);
    }
}

TEST_F(BlockCovTest, NumberedFilesWithVerificationAndName)
{
    const uint8_t text[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t data[4] = {9, 9, 9, 9};
    AddCoverageRegion(".text");
    AddCoverageRegion(".data");
    SetCoverageRegionBounds(".text", 0x100, 8, text);
    SetCoverageRegionBounds(".data", 0x200, 4, data);
    SetCoverageRegionBounds(".other", 0x300, 4, data);  // no such region
    CaptureLinkScope link;
    EXPECT_EQ(WriteBlockCoverageFiles(dir.c_str(), "/a/b/prog.elf", false), 0);
    EXPECT_EQ(WriteBlockCoverageFiles(dir.c_str(), "/a/b/prog.elf", false), 1);
    for (const char *n : {"0", "1"}) {
        const std::vector<uint8_t> vfy = Read(std::string("prog.elf_") + n + ".vfy");
        EXPECT_EQ(vfy, std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}));
        const std::vector<uint8_t> nam = Read(std::string("prog.elf_") + n + ".nam");
        EXPECT_EQ(std::string(nam.begin(), nam.end()), std::string("/a/b/prog.elf", 14));
        EXPECT_EQ(Read(std::string("bmon_") + n + ".out").size(), 32u);
    }
    EXPECT_EQ(captured_link->output, "Coverage for .text: 0.00%\nCoverage for .data: 0.00%\n"
                                     "Coverage for .text: 0.00%\nCoverage for .data: 0.00%\n");
    // No program loaded: nothing is written.
    EXPECT_EQ(WriteBlockCoverageFiles(dir.c_str(), nullptr, false), -1);
}

TEST_F(BlockCovTest, BigEndianTargetWritesMostSignificantFirst)
{
    AddCoverageRegion(".text");
    SetCoverageRegionBounds(".text", 0x8000, 8, nullptr);
    MarkCoverageWord(0x8004);
    CaptureLinkScope link;
    ASSERT_EQ(WriteBlockCoverageFiles(dir.c_str(), "prog", true), 0);
    const std::vector<uint8_t> f = Read("bmon_0.out");
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 8, f.begin() + 16),
              std::vector<uint8_t>({0, 0, 0, 4, 0, 0, 0, 1}));
}

// The cov command's files and the profile have names of the simulator's
// own: a link, a pipe or a directory in the place of one is refused with a
// line naming it and what it is, never followed (the link's target keeps
// its bytes) or waited on, nothing is claimed written, and the run fails.
// A second link of another file there is not written through: the name
// gets a file of its own, the other name keeps its bytes, and nothing
// fails or is said.
TEST_F(BlockCovTest, AFileInPlaceOfALinkPipeDirectoryOrSecondLinkIsRefusedOrReplaced)
{
    const uint8_t text[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char *name;     // in the directory
        const char *message;  // before the path
        const char *after;    // after the path
        std::vector<uint8_t> written;  // empty: a profile, checked by size
    } writers[] = {
        {"prog_0.vfy", "Unable to open coverage verification file '", "' for output: ",
         std::vector<uint8_t>(text, text + 8)},
        {"prog_0.nam", "Unable to open coverage name file '", "' for output: ",
         {'/', 'x', '/', 'p', 'r', 'o', 'g', 0}},
        {"prog.dbp", "Unable to open ", " for writing: ", {}},
    };
    const std::string target = dir + "/target";
    for (const auto &w : writers) {
        for (const ostrix_test::BlockedName &k : ostrix_test::kNamesInTheWay) {
            SCOPED_TRACE(std::string(w.name) + " " + k.what);
            std::ofstream(target) << "keep";
            const std::string blocked = dir + "/" + w.name;
            ASSERT_TRUE(ostrix_test::Place(k.placed, blocked, target));
            gen_output_failures_reset();
            alarm(30);  // a wait on the pipe would hold the case up
            testing::internal::CaptureStderr();
            if (w.written.empty()) {
                DBPInit("/x/prog.elf", 2, 20000000);
                SetProfileOutputDir(dir.c_str());
                DBPAddRegion(0x8000, 16);
                EXPECT_EQ(WriteDbpFile(nullptr), k.replaced);
                SetProfileOutputDir(nullptr);
                DBPFree();
            } else {
                ClearCoverageRegions();
                AddCoverageRegion(".text");
                SetCoverageRegionBounds(".text", 0x8000, 8, text);
                CaptureLinkScope link;
                EXPECT_EQ(WriteBlockCoverageFiles(dir.c_str(), "/x/prog", false), k.replaced ? 0 : -1);
            }
            const std::string err = testing::internal::GetCapturedStderr();
            alarm(0);
            if (k.replaced) {
                EXPECT_EQ(err, "");
                EXPECT_EQ(gen_output_failures(), 0u);
                if (w.written.empty())
                    EXPECT_GT(Read(w.name).size(), 56u + 28u);
                else
                    EXPECT_EQ(Read(w.name), w.written);
            } else {
                EXPECT_NE(err.find(w.message + blocked + w.after + k.why), std::string::npos) << err;
                EXPECT_EQ(gen_output_failures(), 1u);
            }
            EXPECT_EQ(Read("target"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
            std::filesystem::remove(blocked);
            for (const char *f : {"bmon_0.out", "prog_0.vfy", "prog_0.nam", "prog.dbp"})
                std::filesystem::remove(dir + "/" + f);
        }
    }
    gen_output_failures_reset();
}

// A coverage directory that does not exist yet is made, however deep, as
// a profile's run directory is, and the files written there are no
// failure; one that cannot be made (below a plain file) loses them with one
// line naming it and the system's reason, counted once.
TEST_F(BlockCovTest, AMissingDirectoryIsMadeOrItsFailureToldOnce)
{
    AddCoverageRegion(".text");
    SetCoverageRegionBounds(".text", 0x8000, 8, nullptr);
    CaptureLinkScope link;
    gen_output_failures_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteBlockCoverageFiles((dir + "/cov/deeper").c_str(), "/x/prog", false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gen_output_failures(), 0u);
    for (const char *f : {"bmon_0.out", "prog_0.vfy", "prog_0.nam"})
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/cov/deeper/" + f)) << f;

    std::ofstream(dir + "/plain") << "not a directory";
    const std::string below = dir + "/plain/cov";
    testing::internal::CaptureStderr();
    EXPECT_EQ(WriteBlockCoverageFiles(below.c_str(), "/x/prog", false), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to make coverage directory '" + below + "': " + strerror(ENOTDIR)),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(gen_output_failures(), 1u);
    gen_output_failures_reset();
}

TEST(ParseHexNumber, WithAndWithoutPrefix)
{
    EXPECT_EQ(ParseHexNumber("0x1F"), 0x1Fu);
    EXPECT_EQ(ParseHexNumber("ff00"), 0xFF00u);
    EXPECT_EQ(ParseHexNumber("0"), 0u);
}

} // namespace
