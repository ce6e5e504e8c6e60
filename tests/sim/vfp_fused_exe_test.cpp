// A newlib program whose single-precision arithmetic gcc contracts, at -O2,
// into the fused multiply-accumulates (tests/programs/vfp_fused/fused.c):
// built for the Cortex-M4F it runs on the models whose VFP has them as the
// same source built for a VFPv4 Cortex-A15 runs on qemu-arm. Each run is
// bounded by timeout(1), so that a run that does not end fails its case
// (status 124) instead of hanging the suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

class VfpFusedRun : public ::testing::TestWithParam<const char *> {};

TEST_P(VfpFusedRun, PrintsWhatTheCortexA15BuildPrintsOnQemu)
{
    const std::string program = ArmProgramPath("vfp_fused_m4f");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "vfp_fused_m4f.elf not built";
    const RunResult got = RunOstrixBounded({"-semihost", GetParam(), "-vfp", program}, "120");
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    // The product's rounding error, which only one rounding shows, and the
    // special cases of the architecture's order.
    EXPECT_TRUE(Has(got.out, "error 28800000 a8800000\n")) << got.out;
    EXPECT_TRUE(Has(got.out, "tiny flushed 00000000 flags 08\n")) << got.out;
    EXPECT_TRUE(Has(got.out, "inf*0+nan 7fc00000 flags 01\n")) << got.out;
    EXPECT_TRUE(Has(got.out, "nan negated ffc00123 ffc00123 flags 00\n")) << got.out;

    const std::string reference = ArmProgramPath("vfp_fused_a15");
    if (!std::filesystem::exists(reference) ||
        std::system("command -v qemu-arm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-arm or vfp_fused_a15.elf missing: no reference run";
    const RunResult want = RunOstrixBounded({"-cpu", "cortex-a15", reference}, "120", "qemu-arm");
    EXPECT_EQ(want.exit_code, 0) << want.err;
    EXPECT_EQ(got.out, want.out);
}

// The Cortex-M4F's unit, FPv4-SP, is the only one a Cortex-M4 can have:
// -vfp gives it to the cortexm4 model as well.
INSTANTIATE_TEST_SUITE_P(Models, VfpFusedRun, ::testing::Values("-cpu=cortexm4f", "-cpu=cortexm4"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param + 5);
                         });

} // namespace
