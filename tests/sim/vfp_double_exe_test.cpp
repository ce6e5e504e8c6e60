// A hard-float program for the Cortex-M4F whose inline assembly adds two
// doubles (tests/programs/vfp_double_m4f.c): the D-register transfers of
// its calls run on the models whose VFP is FPv4-SP, single precision only;
// the VADD.F64 ends the run through the undefined-instruction exception,
// with status 1 and a hint that names the unit's precision, interpreted
// and translated alike. Each run is bounded by timeout(1), so that a run
// that does not end fails its case (status 124) instead of hanging the
// suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

class VfpDoubleRun : public ::testing::TestWithParam<const char *> {};

TEST_P(VfpDoubleRun, EndsAtTheDoublePrecisionAddition)
{
    const std::string program = ArmProgramPath("vfp_double_m4f");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "vfp_double_m4f.elf not built";
    for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
        SCOPED_TRACE(translation);
        const RunResult got =
            RunOstrixBounded({"-semihost", GetParam(), "-vfp", translation, program}, "120");
        EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
        EXPECT_EQ(got.out, "transfers 3875\n");
        EXPECT_TRUE(Has(got.err, "reached through the undefined-instruction exception raised by "
                                 "the Thumb instruction 0xee310b02 at 0x"))
            << got.err;
        EXPECT_TRUE(Has(got.err, "hint: 0xee310b02 computes in double precision, which the "
                                 "single-precision VFP of the "))
            << got.err;
        EXPECT_TRUE(Has(got.err, "-mfpu=fpv4-sp-d16")) << got.err;
    }
}

// FPv4-SP is the Cortex-M4F's unit, and the one -vfp gives the cortexm4
// model.
INSTANTIATE_TEST_SUITE_P(Models, VfpDoubleRun,
                         ::testing::Values("-cpu=cortexm4f", "-cpu=cortexm4"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param + 5);
                         });

} // namespace
