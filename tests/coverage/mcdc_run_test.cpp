// "-mcdc" end to end: an ARM program carrying the four MC/DC sections runs
// on the simulator, which dumps its counters at the exit call and prints
// the report after the program's own output.
#include <gtest/gtest.h>

#include <filesystem>

#include "coverage/mcdc_files.h"
#include "sim/run_ostrix.h"

namespace {

const std::string kPrograms = OSTRIX_ARM_PROGRAMS;

// The simulator ends without releasing what it holds for the run; in the
// sanitizer build its leak report at exit would say nothing about MC/DC.
class McdcRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); }
};

// The program copied into a scratch directory (dumps land beside it).
struct ProgramCopy {
    ScratchDir dir;
    std::string path;
    explicit ProgramCopy(const std::string &program, const std::string &sub = "")
    {
        std::filesystem::create_directories(dir.path + "/" + sub);
        path = dir.path + "/" + (sub.empty() ? "" : sub + "/") + "t.elf";
        std::filesystem::copy_file(kPrograms + "/" + program, path);
    }
    std::string Dump(const char *section) const { return ReadWholeFile(path + section); }
    bool Has(const char *section) const { return std::filesystem::exists(path + section); }
};

std::string Rule(char c)
{
    return std::string(80, c) + "\n";
}

const std::string kReport = Rule('=') + "Filename: t.c\n" + Rule('=') +
                            "\n"
                            "Start position:   line 12, column 9\n"
                            "End position:     line 12, column 20\n"
                            "Expression type:  (C0 && C1)\n"
                            "Conditions:\n"
                            "\t C0: \t( L:12, C:9 ) -> ( L:12, C:10 )\tTrue\tFalse\n"
                            "\t C1: \t( L:12, C:15 ) -> ( L:12, C:20 )\tTrue\tFalse\n"
                            "\n"
                            "Truth Table:\n"
                            "\tC0\tC1\tD\tCovered?\n"
                            "\tT\tT\tT\tYES\n"
                            "\tT\tF\tF\tYES\n"
                            "\tF\t*\tF\tYES\n"
                            "\n" +
                            Rule('-') +
                            "\n"
                            "Start position:   line 20, column 5\n"
                            "End position:     line 20, column 12\n"
                            "Expression type:  C0\n"
                            "Conditions:\n"
                            "\t C0: \t( L:20, C:5 ) -> ( L:20, C:12 )\tTrue\tFalse\n"
                            "\n"
                            "Truth Table:\n"
                            "\tC0\tD\tCovered?\n"
                            "\tT\tT\tYES\n"
                            "\tF\tF\tYES\n"
                            "\n";

TEST_F(McdcRun, ReportFollowsTheProgramOutputAndDumpsLandBesideIt)
{
    ProgramCopy program("mcdc_demo.elf", "dir");
    // A first run that evaluates each decision once, then the full run: the
    // second overwrites both dumps and reports its own counters only.
    RunResult first = RunOstrixBounded({"-semihost", "-mcdc", program.path, "once"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(program.Dump(".qvmcdcz"), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(program.Dump(".qvdcz"), std::string("\x02\0\0\0", 4));

    RunResult run = RunOstrixBounded({"-semihost", "-mcdc", program.path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "decisions taken true: 2\n" + kReport);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(program.Dump(".qvmcdcz"), std::string("\x0B\0\0\0", 4));
    EXPECT_EQ(program.Dump(".qvdcz"), std::string("\x03\0\0\0", 4));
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

} // namespace
