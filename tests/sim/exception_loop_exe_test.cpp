// A program whose exception vector raises the exception again
// (tests/programs/vector_loop/): an undefined instruction at the
// undefined-instruction vector, an SVC at the software-interrupt vector.
// The run ends at the vector's second entry with one line that names the
// vector and the instruction that first raised the exception, a hint that
// says which state the vector's instruction must be of, and status 1, on a
// model that takes exceptions in ARM state and on one that runs Thumb code
// only, translated or not. Each run is bounded by timeout(1), so that a run
// that spins at the vector fails its case (status 124) instead of hanging
// the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

struct VectorLoopCase {
    const char *name;
    const char *cpu;
    const char *program;
    const char *way;
    // The line and the hint, with @ for the address the program printed.
    const char *report;
};

class VectorLoopRun : public ::testing::TestWithParam<VectorLoopCase> {};

TEST_P(VectorLoopRun, EndsWithOneLineNamingTheVectorAndTheFirstRaise)
{
    const VectorLoopCase &c = GetParam();
    if (!std::filesystem::exists(ArmProgramPath(c.program)))
        GTEST_SKIP() << c.program << ".elf not built";
    for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
        SCOPED_TRACE(translation);
        const RunResult r = RunOstrixBounded(
            {"-semihost", c.cpu, translation, ArmProgramPath(c.program), c.way}, "120");
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        const std::string said = "raised first at ";
        ASSERT_EQ(r.out.rfind(said, 0), 0u) << r.out << r.err;
        const std::string address = r.out.substr(said.size(), r.out.find('\n') - said.size());
        EXPECT_EQ(r.out, said + address + "\n");
        std::string report = c.report;
        report.replace(report.find('@'), 1, address);
        EXPECT_EQ(r.err, report);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, VectorLoopRun,
    ::testing::Values(
        VectorLoopCase{
            "UndefinedInArmState", "-cpu=cortexa9", "vector_loop_arm", "udf",
            "sim:: exception loop at the undefined-instruction vector 0x4: the word 0xe7f000f0 "
            "there raises the undefined-instruction exception again, for ever; first raised by "
            "the word 0xe7f000f1 at @\n"
            "hint: the cortexa9 model (-cpu=cortexa9) takes exceptions in ARM state at the "
            "vectors from address 0: the undefined-instruction vector at 0x4 needs an ARM "
            "instruction that leads to the exception's handler (a branch, or a load of the PC)\n"},
        VectorLoopCase{
            "SvcInArmStateOnArmv4t", "-cpu=arm7tm", "vector_loop_arm", "svc",
            "sim:: exception loop at the software-interrupt vector 0x8: the word 0xef000002 there "
            "raises the software-interrupt exception again, for ever; first raised by the word "
            "0xef000001 at @\n"
            "hint: the arm7tm model (-cpu=arm7tm) takes exceptions in ARM state at the vectors "
            "from address 0: the software-interrupt vector at 0x8 needs an ARM instruction that "
            "leads to the exception's handler (a branch, or a load of the PC)\n"},
        VectorLoopCase{
            "UndefinedInThumbState", "-cpu=cortexm3", "vector_loop_m3", "udf",
            "sim:: exception loop at the undefined-instruction vector 0x4: the Thumb instruction "
            "0xde00 there raises the undefined-instruction exception again, for ever; first "
            "raised by the Thumb instruction 0xde01 at @\n"
            "hint: the cortexm3 model (-cpu=cortexm3) takes exceptions in Thumb state at the "
            "vectors from address 0: the undefined-instruction vector at 0x4 needs a Thumb "
            "instruction that leads to the exception's handler (a branch, or a load of the PC)\n"},
        VectorLoopCase{
            "SvcInThumbState", "-cpu=cortexm4", "vector_loop_m3", "svc",
            "sim:: exception loop at the software-interrupt vector 0x8: the Thumb instruction "
            "0xdf02 there raises the software-interrupt exception again, for ever; first raised "
            "by the Thumb instruction 0xdf01 at @\n"
            "hint: the cortexm4 model (-cpu=cortexm4) takes exceptions in Thumb state at the "
            "vectors from address 0: the software-interrupt vector at 0x8 needs a Thumb "
            "instruction that leads to the exception's handler (a branch, or a load of the PC)\n"}),
    [](const ::testing::TestParamInfo<VectorLoopCase> &info) { return info.param.name; });

} // namespace
