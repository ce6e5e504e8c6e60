// Whole ARM programs of tests/programs/ run on the simulator and on
// qemu-arm as the reference: standard output and exit status must agree.
// Each run is bounded by timeout(1), so a program that derails into an
// endless loop fails the case instead of hanging the suite. Skipped while a
// program or a tool is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

constexpr const char *kTimeout = "/usr/bin/timeout";
constexpr const char *kSeconds = "60";

struct ReferenceCase {
    const char *program;                // <name>.elf in the programs directory
    std::vector<std::string> ostrix;    // options before the program
    const char *qemu_cpu;
};

std::string ProgramPath(const char *name)
{
    return std::string(OSTRIX_ARM_PROGRAMS) + "/" + name + ".elf";
}

RunResult RunBounded(const std::vector<std::string> &command)
{
    std::vector<std::string> args = {"-k", "5", kSeconds};
    args.insert(args.end(), command.begin(), command.end());
    return RunOstrix(args, kTimeout);
}

class ProgramReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ProgramReference, OutputAndStatusMatchQemu)
{
    const ReferenceCase &c = GetParam();
    const std::string program = ProgramPath(c.program);
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << c.program << ".elf not built";
    if (!std::filesystem::exists(kTimeout) || std::system("command -v qemu-arm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-arm or timeout not installed";

    const RunResult want = RunBounded({"qemu-arm", "-cpu", c.qemu_cpu, program});
    ASSERT_NE(want.exit_code, 124) << "the reference run timed out";
    std::vector<std::string> command = {OSTRIX_EXE};
    command.insert(command.end(), c.ostrix.begin(), c.ostrix.end());
    command.push_back(program);
    const RunResult got = RunBounded(command);
    EXPECT_EQ(got.out, want.out) << got.err;
    EXPECT_EQ(got.exit_code, want.exit_code) << got.err;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramReference,
    ::testing::Values(ReferenceCase{"exclusive_clrex", {"-semihost", "-cpu=cortexa9"}, "cortex-a9"},
                      ReferenceCase{"setend_data", {"-semihost", "-cpu=cortexa9"}, "cortex-a9"},
                      ReferenceCase{"setend_thumb", {"-semihost", "-cpu=cortexa9"}, "cortex-a9"},
                      ReferenceCase{"fpscr_flags", {"-semihost", "-cpu=cortexa9", "-vfp"},
                                    "cortex-a9"},
                      ReferenceCase{"vfp_exact_flags", {"-semihost", "-cpu=cortexa9", "-vfp"},
                                    "cortex-a9"}),
    [](const ::testing::TestParamInfo<ReferenceCase> &info) { return std::string(info.param.program); });

// Per-mode stacks set with "cps #mode" from Supervisor mode, where the
// simulator starts a program, and "cps" ignored in User mode, where the
// reference starts it; each run says which half it ran.
TEST(ProgramReferenceModes, CpsSetsPerModeStacks)
{
    const std::string program = ProgramPath("bare_cps_modes");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "bare_cps_modes.elf not built";
    const char *user_line = "cps in User mode left the mode and the masks\n";

    const RunResult got = RunBounded({OSTRIX_EXE, "-semihost", "-cpu=cortexa8", program});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, std::string("started in Supervisor mode\n"
                                   "IRQ, Abort and Undefined stacks set and read back\n") +
                           user_line);

    if (std::system("command -v qemu-arm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-arm not installed";
    const RunResult want = RunBounded({"qemu-arm", "-cpu", "cortex-a8", program});
    EXPECT_EQ(want.exit_code, 0);
    EXPECT_EQ(want.out, user_line);
}

// Advanced SIMD is not executed: a program built for it (its start-up
// memset is NEON code already) stops at the first such word with the
// undefined-instruction exception instead of printing a wrong sum or
// looping for ever; the reference, which has NEON, prints the right one.
TEST(ProgramReferenceNeon, StopsAtTheFirstAdvancedSimdWord)
{
    const std::string program = ProgramPath("neon_words");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "neon_words.elf not built";
    const RunResult got = RunBounded({OSTRIX_EXE, "-semihost", "-cpu=cortexa9", "-vfp", program});
    EXPECT_NE(got.exit_code, 124) << "timed out";
    EXPECT_NE(got.exit_code, 0);
    EXPECT_EQ(got.out.find("vaddq_s32"), std::string::npos) << got.out;

    if (std::system("command -v qemu-arm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-arm not installed";
    const RunResult want = RunBounded({"qemu-arm", "-cpu", "cortex-a9", program});
    EXPECT_EQ(want.exit_code, 0);
    EXPECT_EQ(want.out, "vaddq_s32: 11 22 33 44\nmemset: 90 90\n");
}

} // namespace
