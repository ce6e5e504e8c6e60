// PC-sample profile: bucketing of samples and the big-endian .dbp file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/genoutfile.h"
#include "sim/blockcov.h"
#include "sim/dbprofile.h"

namespace {

const int32_t kClock = 20000000;

class DbpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/dbp_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ClearCoverageRegions();
        SetProfileOutputDir(dir.c_str());
        SetDbpCountWidth(1);
        DBPSetEnabled(true);
    }
    void TearDown() override
    {
        DBPFree();
        SetProfileOutputDir(nullptr);
        SetDbpCountWidth(1);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    std::vector<uint8_t> Written(const std::string &name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
};

uint32_t Be32(const std::vector<uint8_t> &b, size_t at)
{
    if (at + 4 > b.size())
        return 0xDEADBEEF;
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

uint32_t Be16(const std::vector<uint8_t> &b, size_t at)
{
    return at + 2 > b.size() ? 0xDEAD : (uint32_t)(b[at] << 8 | b[at + 1]);
}

TEST_F(DbpTest, TwoRegionLayoutWithBothCountWidths)
{
    struct Case {
        int32_t wide;
        uint32_t second_offset;
        size_t size;
    } cases[] = {{1, 909, 877 + 12 * 4}, {0, 893, 877 + 12 * 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wide);
        DBPInit("/some/where/prog.elf", 2, kClock);
        SetDbpCountWidth(c.wide);
        DBPAddRegion(0x8000, 16);  // 8 buckets
        DBPAddRegion(0x9000, 7);   // 4 buckets, the last one partly covered
        DBPSample(0x8002, 3);
        DBPSample(0x9006, 0x12345);
        ASSERT_TRUE(WriteDbpFile(nullptr));
        const std::vector<uint8_t> f = Written("prog.dbp");
        ASSERT_EQ(f.size(), c.size);
        EXPECT_EQ(Be32(f, 3 * 4), 2u);     // regions
        EXPECT_EQ(Be32(f, 7 * 4), 2u);     // version
        EXPECT_EQ(Be32(f, 8 * 4), 877u);   // data offset
        EXPECT_EQ(Be32(f, 11 * 4), 0u);    // big-endian target
        // Region records: start, end, count width, bucket bytes, offset.
        EXPECT_EQ(Be32(f, 56), 0x8000u);
        EXPECT_EQ(Be32(f, 60), 0x8010u);
        EXPECT_EQ(Be32(f, 64), c.wide ? 4u : 2u);
        EXPECT_EQ(Be32(f, 68), 2u);
        EXPECT_EQ(Be32(f, 72), 877u);
        EXPECT_EQ(Be32(f, 84), 0x9000u);
        EXPECT_EQ(Be32(f, 88), 0x9007u);
        EXPECT_EQ(Be32(f, 100), c.second_offset);
        // One sample is 1/20 MHz: 0 seconds and 2^32/20e6 fractions.
        EXPECT_EQ(Be32(f, 104), 0u);
        EXPECT_EQ(Be32(f, 108), 214u);
        // The three text fields.
        EXPECT_EQ(std::string((const char *)&f[112]), "/some/where/prog.elf");
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(std::string((const char *)&f[112 + 255]), cwd);
        EXPECT_EQ(f[112 + 3 * 255 - 1], 0);
        if (c.wide) {
            EXPECT_EQ(Be32(f, 877 + 4), 3u);
            EXPECT_EQ(Be32(f, 909 + 12), 0x12345u);
        } else {
            EXPECT_EQ(Be16(f, 877 + 2), 3u);
            EXPECT_EQ(Be16(f, 893 + 6), 0xFFFFu);  // limited to 16 bits
        }
    }
}

TEST_F(DbpTest, TotalTimeAndVersionFourLayout)
{
    DBPInit("prog", -4, kClock);
    Enable64BitProfile();
    DBPAddRegion(0x100000000ull, 8);
    DBPSampleOnePC(0x100000004ull, 30000000);
    ASSERT_TRUE(WriteDbpFile("named.elf"));
    const std::vector<uint8_t> f = Written("named.elf");
    const uint32_t offset = 56 + 4 + 36 + 765 + 8;
    ASSERT_EQ(f.size(), offset + 2 * 4);
    EXPECT_EQ(Be32(f, 7 * 4), 4u);
    EXPECT_EQ(Be32(f, 8 * 4), offset);
    EXPECT_EQ(Be32(f, 11 * 4), 1u);  // little-endian
    EXPECT_EQ(Be32(f, 12 * 4), 1u);
    EXPECT_EQ(Be32(f, 13 * 4), 0x80000000u);
    EXPECT_EQ(Be32(f, 56), 64u);
    EXPECT_EQ(Be32(f, 60), 0u);        // start low
    EXPECT_EQ(Be32(f, 64), 1u);        // start high
    EXPECT_EQ(Be32(f, 68), 8u);        // end low
    EXPECT_EQ(Be32(f, 72), 1u);        // end high
    EXPECT_EQ(Be32(f, 84), offset);
    EXPECT_EQ(std::string((const char *)&f[96]), "prog");
    EXPECT_EQ(Be32(f, offset - 8), 0u);
    EXPECT_EQ(Be32(f, offset - 4), 0u);
    EXPECT_EQ(Be32(f, offset + 4), 30000000u);
}

TEST_F(DbpTest, SamplesLandInTheirBucketsOrNowhere)
{
    DBPInit("prog", 4, kClock);
    DBPAddRegion(0x8000, 10);  // 3 buckets
    DBPSample(0x8009, 5);      // bucket 2
    DBPSample(0x800A, 7);      // past the region
    DBPSample(0x7FFF, 7);      // before it
    DBPSample(0x8000, 0x7FFFFFF0);
    DBPSample(0x8000, 0x20);   // would pass 2^31 - 1
    testing::internal::CaptureStderr();
    DBPSample(0x8000, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DBPSampleOnePC(0x00008000, -1): negative weight\n");
    ASSERT_TRUE(WriteDbpFile(nullptr));
    const std::vector<uint8_t> f = Written("prog.dbp");
    const uint32_t offset = Be32(f, 8 * 4);
    ASSERT_EQ(f.size(), offset + 3 * 4);
    EXPECT_EQ(Be32(f, offset), 0x7FFFFFF0u);
    EXPECT_EQ(Be32(f, offset + 4), 0u);
    EXPECT_EQ(Be32(f, offset + 8), 5u);
    EXPECT_EQ(Be32(f, 12 * 4), (5u + 0x7FFFFFF0u) / kClock);
}

TEST_F(DbpTest, OddBucketSizeMakesNoListUntilSixtyFourBit)
{
    testing::internal::CaptureStderr();
    DBPInit("prog", 3, kClock);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DBPInit: unexpected bytes per bucket: 3\n");
    EXPECT_FALSE(ProfileExists());
    DBPAddRegion(0x8000, 9);
    EXPECT_FALSE(WriteDbpFile(nullptr));
    Enable64BitProfile();
    DBPAddRegion(0x8000, 9);  // 3 buckets of 3 bytes
    DBPSample(0x8007, 2);
    ASSERT_TRUE(WriteDbpFile("odd.dbp"));
    const std::vector<uint8_t> f = Written("odd.dbp");
    const uint32_t offset = Be32(f, 8 * 4);
    EXPECT_EQ(Be32(f, offset + 8), 2u);
}

TEST_F(DbpTest, WriteProfileBuffersClearsAndKeepsSamplesAfterAFailedWrite)
{
    DBPInit("prog", 2, kClock);
    DBPAddRegion(0x8000, 4);
    DBPSample(0x8000, 9);
    // Clear only: no file.
    EXPECT_EQ(SimWriteProfileBuffers(17, 1), 1);
    struct stat st;
    EXPECT_NE(stat((dir + "/prog.dbp").c_str(), &st), 0);

    DBPSample(0x8000, 9);
    // A run directory that cannot hold the file: the answer is 0 and the
    // samples stay, for another try that saves them: no failure is left.
    const std::string blocker = dir + "/file";
    std::ofstream(blocker) << "x";
    SetProfileOutputDir(blocker.c_str());
    gen_output_failures_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SimWriteProfileBuffers(17, 3), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open"), std::string::npos);
    SetProfileOutputDir(dir.c_str());
    EXPECT_EQ(SimWriteProfileBuffers(17, 2), 1);
    std::vector<uint8_t> f = Written("prog.dbp");
    EXPECT_EQ(Be32(f, Be32(f, 8 * 4)), 9u);
    EXPECT_EQ(gen_output_failures(), 0u);

    // Without a clock rate the profile is off.
    DBPInit("prog", 2, 0);
    EXPECT_EQ(SimWriteProfileBuffers(17, 2), 0);
}

// A requested write that failed keeps the samples for another try: the
// failure counts once, when the samples are given up, whether the last try
// fails too or a new profile drops them.
TEST_F(DbpTest, AFailedRequestedWriteCountsOnceWhenTheSamplesAreGivenUp)
{
    const std::string blocker = dir + "/file";
    std::ofstream(blocker) << "x";
    for (bool last_try : {true, false}) {
        SCOPED_TRACE(last_try ? "the last write fails too" : "a new profile drops them");
        DBPInit("prog", 2, kClock);
        DBPAddRegion(0x8000, 4);
        DBPSample(0x8000, 9);
        SetProfileOutputDir(blocker.c_str());
        gen_output_failures_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(SimWriteProfileBuffers(17, 2), 0);
        EXPECT_EQ(SimWriteProfileBuffers(17, 2), 0);
        EXPECT_EQ(gen_output_failures(), 0u);
        if (last_try)
            EXPECT_FALSE(WriteDbpFile(nullptr));
        else
            DBPInit("other", 2, kClock);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gen_output_failures(), 1u) << err;
        // Each try says why, with the file's name.
        const std::string line = "Unable to open " + blocker + "/prog.dbp for writing: Not a directory\n";
        EXPECT_EQ(err, last_try ? line + line + line : line + line);
        SetProfileOutputDir(dir.c_str());
    }
    gen_output_failures_reset();
}

// The run directory of a load request may not exist yet when the profile
// is written: it is made, and the profile kept, with the host's names in
// its header; the first try, before the directory was made, is no failure.
TEST_F(DbpTest, MissingRunDirectoryIsMadeForTheProfile)
{
    DBPInit("prog", 2, kClock);
    DBPAddRegion(0x8000, 4);
    DBPSample(0x8002, 5);
    const std::string run = dir + "/run/deeper";
    SetProfileOutputDir(run.c_str());
    gen_output_failures_reset();
    ASSERT_TRUE(WriteDbpFile(nullptr));
    EXPECT_EQ(gen_output_failures(), 0u);
    std::ifstream in(run + "/prog.dbp", std::ios::binary);
    const std::vector<uint8_t> f(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(f.size(), 56u + 28u + 765u);
    EXPECT_EQ(Be32(f, 3 * 4), 1u) << "one region";
    EXPECT_EQ(Be32(f, Be32(f, 8 * 4) + 4), 5u) << "the sample's bucket";
    // Program, working directory and host name: 255-byte fields after the
    // region table.
    const size_t texts = 56 + 28;
    EXPECT_STREQ(reinterpret_cast<const char *>(&f[texts]), "prog");
    char cwd[1024] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(&f[texts + 255]), cwd);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(&f[texts + 510]), host);
    // A missing program file: its time is the time of writing.
    const uint32_t written = Be32(f, 9 * 4);
    EXPECT_NEAR(static_cast<double>(written), static_cast<double>(time(nullptr)), 60.0);
}

// A run directory that cannot be made (here one in a file system that
// takes no new directory): the line names the file and the system's reason
// for the directory, not the "No such file or directory" of the try before
// it, however deep the directory; the profile fails once.
TEST_F(DbpTest, ARunDirectoryThatCannotBeMadeIsToldWithTheSystemsReason)
{
    const std::string refusing = "/sys/ostrix_no_run_dir";
    errno = 0;
    if (mkdir(refusing.c_str(), 0700) == 0) {
        rmdir(refusing.c_str());
        GTEST_SKIP() << refusing << " could be made";
    }
    const int reason = errno;
    if (reason == ENOENT)
        GTEST_SKIP() << "no file system at hand that refuses a directory";
    for (const std::string &run : {refusing, refusing + "/deeper"}) {
        SCOPED_TRACE(run);
        DBPInit("prog", 2, kClock);
        DBPAddRegion(0x8000, 4);
        SetProfileOutputDir(run.c_str());
        gen_output_failures_reset();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(WriteDbpFile(nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Unable to open " + run + "/prog.dbp for writing: " + strerror(reason) + "\n");
        EXPECT_EQ(gen_output_failures(), 1u);
        SetProfileOutputDir(dir.c_str());
    }
    gen_output_failures_reset();
}

TEST_F(DbpTest, ProfileEnabledAfterALoadGetsTheLoadedCodeRanges)
{
    DBPNoteLoadedRange(0x1000, 4);  // from an earlier load
    DBPForgetLoadedRanges();
    DBPNoteLoadedRange(0x8000, 8);
    DBPNoteLoadedRange(0xA000, 2);
    DBPInit("prog", 2, kClock);
    DBPAddLoadedRanges();
    DBPSample(0xA000, 4);
    ASSERT_TRUE(WriteDbpFile(nullptr));
    const std::vector<uint8_t> f = Written("prog.dbp");
    EXPECT_EQ(Be32(f, 3 * 4), 2u);
    EXPECT_EQ(Be32(f, 56), 0x8000u);
    EXPECT_EQ(Be32(f, 84), 0xA000u);
    EXPECT_EQ(Be32(f, Be32(f, 8 * 4) + 4 * 4), 4u);
    DBPForgetLoadedRanges();
}

TEST_F(DbpTest, SamplingFlagFollowsProfileAndCoverage)
{
    DBPFree();
    EXPECT_FALSE(pc_sampling_on);
    DBPInit("prog", 2, kClock);
    EXPECT_TRUE(pc_sampling_on);
    DBPSetEnabled(false);
    EXPECT_FALSE(pc_sampling_on);
    AddCoverageRegion(".text");
    EXPECT_FALSE(pc_sampling_on);
    SetCoverageRegionBounds(".text", 0x8000, 16, nullptr);
    EXPECT_TRUE(pc_sampling_on);
    ClearCoverageRegions();
    EXPECT_FALSE(pc_sampling_on);
}

} // namespace
