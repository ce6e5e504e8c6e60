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
    ::testing::Values(ReferenceCase{"exclusive_clrex", {"-semihost", "-cpu=cortexa9"}, "cortex-a9"}),
    [](const ::testing::TestParamInfo<ReferenceCase> &info) { return std::string(info.param.program); });

} // namespace
