// Programs that go astray end with a message and exit status 1 instead of
// running on through memory that holds no program. Each run is bounded by
// timeout(1): a run that did not end by itself fails its case (status 124)
// instead of hanging the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

RunResult RunBounded(const std::vector<std::string> &options, const std::string &program,
                     const std::vector<std::string> &program_args = {},
                     const char *seconds = "30")
{
    std::vector<std::string> args = options;
    args.push_back(OSTRIX_ARM_PROGRAMS + "/" + program + ".elf");
    args.insert(args.end(), program_args.begin(), program_args.end());
    return RunOstrixBounded(args, seconds);
}

struct AstrayCase {
    const char *name;
    std::vector<std::string> options;
    const char *program;
    std::vector<std::string> program_args;
    std::string fetch_report;  // the line naming the failed fetch
};

class AstrayRun : public ::testing::TestWithParam<AstrayCase> {};

TEST_P(AstrayRun, EndsWithAFailedFetchAndStatus1)
{
    const AstrayCase &c = GetParam();
    if (!std::filesystem::exists(OSTRIX_ARM_PROGRAMS + "/" + c.program + ".elf"))
        GTEST_SKIP() << c.program << ".elf not built";
    const RunResult r = RunBounded(c.options, c.program, c.program_args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, c.fetch_report)) << r.err;
    EXPECT_TRUE(Has(r.err, "sim:: Segmentation violation.\n")) << r.err;
    // Nothing after the fault ran.
    EXPECT_FALSE(Has(r.out, "returned")) << r.out;
    EXPECT_FALSE(Has(r.out, "after")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AstrayRun,
    ::testing::Values(
        AstrayCase{"CallToUnloadedMemory", {"-semihost", "-cpu=arm7tm"}, "astray_call", {"30000000"},
                   "sim:: no instruction at 0x30000000: nothing was loaded or written there\n"},
        AstrayCase{"CallNearTheTopOfMemory", {"-semihost", "-cpu=arm7tm"}, "astray_call",
                   {"fffffff0"}, "sim:: no instruction at 0xfffffff0"},
        AstrayCase{"UndefinedWordWithoutVectors", {"-semihost", "-cpu=arm7tm"}, "astray_undef", {},
                   "sim:: no instruction at 0x4: nothing was loaded or written there; reached "
                   "through the undefined-instruction exception raised by the word 0xe7f000f0 "
                   "at 0x"},
        AstrayCase{"SemihostingProgramWithoutSemihost", {"-cpu=arm7tm"}, "hello", {},
                   "sim:: no instruction at 0x8: nothing was loaded or written there; reached "
                   "through the software-interrupt exception raised by the word 0xef123456 at "
                   "0x"},
        AstrayCase{"Thumb2OnAThumb1Processor", {"-semihost", "-cpu=arm7tm"}, "thumb2_hello", {},
                   "reached through the undefined-instruction exception raised by the Thumb "
                   "instruction"},
        AstrayCase{"HardFloatWithoutTheVfp", {"-semihost", "-cpu=cortexa8"}, "vfp_check", {},
                   "reached through the undefined-instruction exception raised by the word"},
        // BKPT 0xAB calls the host only on processors that run Thumb code
        // only; elsewhere it stays a breakpoint.
        AstrayCase{"MicrocontrollerProgramOnAnArmProcessor", {"-semihost", "-cpu=cortexa8"},
                   "m3_hello", {},
                   "sim:: no instruction at 0x4: nothing was loaded or written there; reached "
                   "through the undefined-instruction exception raised by the Thumb instruction "
                   "0xbeab at 0x"},
        AstrayCase{"AdvancedSimdProgram", {"-semihost", "-cpu=cortexa8", "-vfp"}, "neon_words", {},
                   "reached through the undefined-instruction exception raised by the "}),
    [](const ::testing::TestParamInfo<AstrayCase> &info) { return std::string(info.param.name); });

// The same programs on the processors they were built for run to the end:
// only memory that holds no program fails a fetch.
TEST(AstrayRunControls, ProgramsRunWhereTheyBelong)
{
    struct Control {
        std::vector<std::string> options;
        const char *program;
        std::vector<std::string> program_args;
        int exit_code;
        const char *output;
    };
    const Control controls[] = {
        {{"-semihost", "-cpu=cortexa8"}, "thumb2_hello", {}, 0, "thumb2 81234567\n"},
        // A program's own vector table is loaded memory like any other.
        {{"-cpu=arm7tm"}, "bare_vectors", {}, 42, ""},
        {{"-semihost", "-cpu=arm7tm"}, "bare_vectors", {}, 42, ""},
        {{"-semihost", "-cpu=cortexm3"}, "m3_hello", {}, 0, "m-profile\n"},
    };
    for (const Control &c : controls) {
        SCOPED_TRACE(c.program);
        if (!std::filesystem::exists(OSTRIX_ARM_PROGRAMS + "/" + c.program + ".elf"))
            continue;
        const RunResult r = RunBounded(c.options, c.program, c.program_args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, c.output);
    }
}

// A small executable whose .bss claims 0xff000000 bytes loads at once and
// runs in little memory: the section's pages come into being when touched.
// Its .bss holds the default stack pointer, where the argument block would
// land in it: the stack goes above it.
TEST(LazyZeroSections, HugeBssCostsOnlyTheTouchedPages)
{
    if (!std::filesystem::exists(OSTRIX_ARM_PROGRAMS + "/bare_big_bss.elf"))
        GTEST_SKIP() << "bare_big_bss.elf not built";
    NoLeakCheckAtExit measured;
    const RunResult r =
        RunBounded({"-cpu=arm7tm", "-sp", "0xFFFF0000"}, "bare_big_bss", {}, "60");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(r.max_rss_kb, 100 * 1024);
}

} // namespace
