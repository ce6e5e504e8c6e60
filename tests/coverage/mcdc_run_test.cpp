// "-mcdc" end to end: an ARM program carrying the four MC/DC sections runs
// on the simulator, which dumps its counters at the exit call and prints
// the report after the program's own output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "coverage/mcdc_files.h"
#include "coverage/mcdc_fixture.h"
#include "sim/run_ostrix.h"
#include "testmain/blocked_name.h"

namespace {

class McdcRun : public ::testing::Test {
};

// The program copied into a scratch directory (dumps land beside it).
struct ProgramCopy {
    ScratchDir dir;
    std::string path;
    explicit ProgramCopy(const std::string &program, const std::string &sub = "")
    {
        std::filesystem::create_directories(dir.path + "/" + sub);
        path = dir.path + "/" + (sub.empty() ? "" : sub + "/") + "t.elf";
        std::filesystem::copy_file(OSTRIX_ARM_PROGRAMS + "/" + program, path);
    }
    std::string Dump(const char *section) const { return ReadWholeFile(path + section); }
    bool Has(const char *section) const { return std::filesystem::exists(path + section); }
};

TEST_F(McdcRun, ReportFollowsTheProgramOutputAndDumpsLandBesideIt)
{
    ProgramCopy program("mcdc_demo.elf", "dir");
    // A first run that evaluates each decision once, then the full run: the
    // second overwrites both dumps and reports its own counters only.
    RunResult first = RunOstrixBounded({"-semihost", "-mcdc", program.path, "once"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(program.Dump(".qvmcdcz"), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(program.Dump(".qvdcz"), std::string("\x02\0\0\0", 4));

    // Named relative to the run's directory (a fresh one under /tmp, as the
    // copy is), the dumps still land beside the program.
    ASSERT_EQ(program.path.rfind("/tmp/", 0), 0u);
    const std::string relative = "../" + program.path.substr(5);
    RunResult run = RunOstrixBounded({"-semihost", "-mcdc", relative});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "decisions taken true: 2\n" + TwoDecisionReport());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(program.Dump(".qvmcdcz"), std::string("\x0B\0\0\0", 4));
    EXPECT_EQ(program.Dump(".qvdcz"), std::string("\x03\0\0\0", 4));
}

TEST_F(McdcRun, BigEndianTargetDumpsItsWordsAsStoredAndReadsThemBack)
{
    ProgramCopy program("mcdc_bare_be.elf");
    RunResult run = RunOstrixBounded({"-semihost", "-mcdc", program.path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, TwoDecisionReport());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(program.Dump(".qvmcdcz"), std::string("\0\0\0\x0B", 4));
    EXPECT_EQ(program.Dump(".qvdcz"), std::string("\0\0\0\x03", 4));
}

TEST_F(McdcRun, MalformedExpressionCodeStopsTheRunWithStatusOne)
{
    ProgramCopy program("mcdc_demo.elf");
    std::string image = ReadWholeFile(program.path);
    const size_t at = image.find("A(X)(X)\nt.c\n");
    ASSERT_NE(at, std::string::npos);
    image[at] = 'Q';
    WriteCase(program.path, std::vector<uint8_t>(image.begin(), image.end()));
    RunResult run = RunOstrixBounded({"-semihost", "-mcdc", program.path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "decisions taken true: 2\n");
    EXPECT_NE(run.err.find("fatal: Unrecognized expression code in .qvmcdcsa"), std::string::npos)
        << run.err;
}

TEST_F(McdcRun, WithoutTheOptionOrTheSectionsNothingIsWritten)
{
    ProgramCopy plain("hello.elf");
    RunResult run = RunOstrixBounded({"-semihost", "-mcdc", plain.path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("Filename:"), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(plain.Has(".qvdcz") || plain.Has(".qvmcdcz"));

    ProgramCopy program("mcdc_demo.elf");
    run = RunOstrixBounded({"-semihost", program.path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "decisions taken true: 2\n");
    EXPECT_FALSE(program.Has(".qvdcz") || program.Has(".qvmcdcz"));
}

// A link, a pipe or a directory where a counter file goes is refused with
// a line that names it and why: the link's target keeps its bytes, the run
// ends (no wait for a reader of the pipe), no report is made from what
// stands there, and the status is 1 although the program returned 0. The
// other counter file is still written. A second link of another file there
// is not written through: the name gets this run's counters in a file of
// its own, the other name keeps its bytes, the report is made from them,
// and the run ends as the program did, with nothing on standard error.
struct McdcBlockedDump {
    const char *section;  // whose file is blocked
    const char *other;
};

const McdcBlockedDump kMcdcBlockedDumps[] = {
    {".qvdcz", ".qvmcdcz"},
    {".qvmcdcz", ".qvdcz"},
};

TEST_F(McdcRun, ACounterFileThatIsNoRegularFileIsRefusedAndASecondLinkReplaced)
{
    for (const ostrix_test::BlockedName &k : ostrix_test::kNamesInTheWay) {
        for (const McdcBlockedDump &c : kMcdcBlockedDumps) {
            SCOPED_TRACE(std::string(k.what) + " at " + c.section);
            ProgramCopy program("mcdc_demo.elf");
            const std::string blocked = program.path + c.section;
            const std::string target = program.dir.path + "/target";
            WriteCase(target, std::vector<uint8_t>{'k', 'e', 'e', 'p'});
            ASSERT_TRUE(ostrix_test::Place(k.placed, blocked, target));
            const RunResult run = RunOstrixBounded({"-semihost", "-mcdc", program.path}, "30");
            if (k.replaced) {
                EXPECT_EQ(run.exit_code, 0) << run.err;
                EXPECT_EQ(run.out, "decisions taken true: 2\n" + TwoDecisionReport());
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(program.Dump(".qvmcdcz"), std::string("\x0B\0\0\0", 4));
                EXPECT_EQ(program.Dump(".qvdcz"), std::string("\x03\0\0\0", 4));
            } else {
                EXPECT_EQ(run.exit_code, 1) << run.err;
                EXPECT_EQ(run.out, "decisions taken true: 2\n");
                EXPECT_NE(run.err.find("error: opening " + blocked + " for writing: " + k.why), std::string::npos)
                    << run.err;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                EXPECT_EQ(program.Dump(c.other).size(), 4u);
            }
            EXPECT_EQ(ReadWholeFile(target), "keep");
        }
    }
}

// The line repeats the program's path cut and escaped as any outside text;
// an earlier run's regular files are still replaced.
TEST_F(McdcRun, TheRefusalNamesTheFileEscaped)
{
    ProgramCopy program("mcdc_demo.elf", "odd\nname\x1b");
    std::filesystem::create_directory(program.path + ".qvmcdcz");
    WriteCase(program.path + ".qvdcz", std::vector<uint8_t>(9, 0xEE));
    const RunResult run = RunOstrixBounded({"-semihost", "-mcdc", program.path}, "30");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("error: opening " + program.dir.path +
                           "/odd\\nname\\x1b/t.elf.qvmcdcz for writing: Is a directory\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(program.Dump(".qvdcz"), std::string("\x03\0\0\0", 4));
}

} // namespace
