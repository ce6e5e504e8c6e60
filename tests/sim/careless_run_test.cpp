// Runs that fail for a likely cause (an option forgotten or mistyped, a
// wrong path) keep their own report and add a line saying what to try; a
// failure without such a cause gets no hint. Each run is bounded by
// timeout(1).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

const std::string kPrograms = OSTRIX_ARM_PROGRAMS;

struct CarelessCase {
    const char *name;
    std::vector<std::string> args;  // "@" starts a path in the programs folder
    std::string report;             // the failure's own words, on standard error
    std::string hint;               // what "hint: " says ("*" stands for any text,
                                    // such as an instruction word), or empty: no
                                    // hint line
    int status;
};

// The whole line against a pattern in which "*" stands for any text.
bool Matches(const std::string &line, const std::string &pattern)
{
    const size_t star = pattern.find('*');
    if (star == std::string::npos)
        return line == pattern;
    if (line.compare(0, star, pattern, 0, star) != 0)
        return false;
    const std::string rest = pattern.substr(star + 1);
    for (size_t at = star; at <= line.size(); ++at) {
        if (Matches(line.substr(at), rest))
            return true;
    }
    return false;
}

class CarelessRun : public ::testing::TestWithParam<CarelessCase> {};

TEST_P(CarelessRun, KeepsItsReportAndSaysWhatToTry)
{
    const CarelessCase &c = GetParam();
    std::vector<std::string> args;
    for (const std::string &a : c.args) {
        if (a[0] != '@') {
            args.push_back(a);
            continue;
        }
        args.push_back(kPrograms + "/" + a.substr(1));
        if (!std::filesystem::exists(args.back()))
            GTEST_SKIP() << args.back() << " not built";
    }
    const RunResult r = RunOstrixBounded(args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    const size_t report = r.err.find(c.report);
    EXPECT_NE(report, std::string::npos) << r.err;
    const size_t hint = r.err.find("hint: ");
    if (c.hint.empty()) {
        EXPECT_EQ(hint, std::string::npos) << r.err;
        return;
    }
    ASSERT_NE(hint, std::string::npos) << r.err;
    EXPECT_GT(hint, report) << r.err;
    EXPECT_TRUE(Matches(r.err.substr(hint + 6, r.err.find('\n', hint) - hint - 6), c.hint))
        << r.err;
    EXPECT_EQ(r.err.find("hint: ", hint + 1), std::string::npos) << "one hint line: " << r.err;
}

const char kFetchAt4[] = "sim:: no instruction at 0x4: nothing was loaded or written there";

INSTANTIATE_TEST_SUITE_P(
    Runs, CarelessRun,
    ::testing::Values(
        CarelessCase{"SemihostingWithoutSemihost", {"-cpu=arm7tm", "@hello.elf"},
                     "sim:: no instruction at 0x8",
                     "0xef123456 is a semihosting call (programs linked with rdimon.specs make "
                     "them): run the program with -semihost",
                     1},
        CarelessCase{"Thumb2OnArm7tm", {"-semihost", "-cpu=arm7tm", "@thumb2_hello.elf"},
                     kFetchAt4,
                     "the arm7tm model (-cpu=arm7tm) does not execute 0x*: give -cpu= the "
                     "processor the program was built for (ostrix -help lists them), and -vfp if "
                     "it uses the VFP",
                     1},
        CarelessCase{"Thumb2WithoutCpu", {"-semihost", "@thumb2_hello.elf"}, kFetchAt4,
                     "the arm7tm model (the default without -cpu=) does not execute 0x*", 1},
        CarelessCase{"VfpWithoutVfp", {"-semihost", "-cpu=cortexa8", "@vfp_check.elf"}, kFetchAt4,
                     "0x* is a VFP instruction and the processor has no VFP: add -vfp", 1},
        CarelessCase{"AdvancedSimd", {"-semihost", "-cpu=cortexa8", "-vfp", "@neon_words.elf"},
                     kFetchAt4,
                     "0x* is an Advanced SIMD (NEON) instruction, which no processor model of "
                     "the simulator executes: build the program without it*",
                     1},
        // newlib built for the microcontroller profile calls the host with
        // BKPT 0xAB, which is a semihosting call only on the processors
        // that run Thumb code only.
        CarelessCase{"MicrocontrollerProgramOnAnArmProcessor",
                     {"-semihost", "-cpu=cortexa8", "@m3_hello.elf"}, kFetchAt4,
                     "0xbeab is the semihosting call of processors that run Thumb code only, "
                     "which the cortexa8 model (-cpu=cortexa8) is not: give -cpu= the processor "
                     "the program was built for (cortexm3, cortexm4, or cortexm4f with -vfp for "
                     "hard float)",
                     1},
        CarelessCase{"MicrocontrollerProgramWithoutOptions", {"@m3_hello.elf"}, kFetchAt4,
                     "0xbeab is the semihosting call of processors that run Thumb code only, "
                     "which the arm7tm model (the default without -cpu=) is not: give -cpu= *, "
                     "and run the program with -semihost",
                     1},
        // No processor model that runs ARM code has VFPv4's fused
        // multiply-adds, which gcc makes of a * b + c for -mfpu=vfpv4.
        CarelessCase{"FusedMultiplyAddOnVfpv3",
                     {"-semihost", "-cpu=cortexa8", "-vfp", "@vfp_fused_a15.elf"}, kFetchAt4,
                     "0xeea01a20 is a fused multiply-add of VFPv4 (VFMA, VFMS, VFNMA or VFNMS), "
                     "which the VFP of the cortexa8 model (-cpu=cortexa8) lacks: give -cpu= a "
                     "processor whose VFP has them (cortexm4f with -vfp for "
                     "-mfpu=fpv4-sp-d16), or build the program with -ffp-contract=off",
                     1},
        // The permanently undefined word is the program's own doing.
        CarelessCase{"UndefinedEverywhere", {"-semihost", "-cpu=arm7tm", "@astray_undef.elf"},
                     kFetchAt4, "", 1},
        // An instruction the model lacks is its fault only in the program's
        // own code, and only while nothing else went wrong before it.
        CarelessCase{"ModelLacksAnInstructionOfTheCode",
                     {"-semihost", "-cpu=arm7tm", "@astray_model.elf", "code"}, kFetchAt4,
                     "the arm7tm model (-cpu=arm7tm) does not execute 0xe16f0f11: give -cpu= *",
                     1},
        CarelessCase{"InstructionRunFromData",
                     {"-semihost", "-cpu=arm7tm", "@astray_model.elf", "data"}, kFetchAt4, "", 1},
        CarelessCase{"InstructionAfterAMemoryViolation",
                     {"-semihost", "-cpu=arm7tm", "@astray_model.elf", "violation"},
                     "Memory access violation: write to read only address 0x", "", 1},
        CarelessCase{"MissingFile", {"-semihost", "/nonexistent/prog.elf"},
                     "sim:: error opening file: /nonexistent/prog.elf\n",
                     "there is no file /nonexistent/prog.elf: give the path of the program's ELF "
                     "file",
                     1},
        CarelessCase{"MissingRelativeFile", {"-semihost", "prog.elf"},
                     "sim:: error opening file: prog.elf\n", "there is no file prog.elf in /tmp/*: give the path of the program's ELF file",
                     1},
        CarelessCase{"Directory", {"-semihost", "/tmp"}, "sim:: error opening file: /tmp\n",
                     "/tmp is a directory: give the path of the program's ELF file in it", 1},
        CarelessCase{"CoverageWithoutSymbolFiles", {"-coverageval", "@bare_covval.elf"},
                     "ostrix: fatal: coverageval: error: could not load debug info for ",
                     "there is no " + kPrograms + "/bare_covval.dnm: write " + kPrograms +
                         "/bare_covval.dnm and " + kPrograms +
                         "/bare_covval.dla from the program with the test kit's st_mkdla*: st_mkdla " +
                         kPrograms + "/bare_covval.elf " + kPrograms + "/bare_covval",
                     1}),
    [](const ::testing::TestParamInfo<CarelessCase> &info) { return std::string(info.param.name); });

// A mistyped processor option names itself on the line before the usage
// list, which ends the run with status 1.
TEST(CarelessOptions, TheBadWordIsNamedBeforeTheUsageList)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-page", "1000", "x.elf"},
         "ostrix: error: -page 1000: a page size is a power of two from 16 to 0x40000000\n"},
        {{"-page", "x.elf"}, "ostrix: error: -page x.elf: not a number\n"},
        {{"-sp"}, "ostrix: error: -sp needs a number after it\n"},
        {{"-memory_ceiling", "0", "x.elf"},
         "ostrix: error: -memory_ceiling 0: a size in MiB from 1 to 4096\n"},
        {{"-heap_ceiling", "4097", "x.elf"},
         "ostrix: error: -heap_ceiling 4097: a size in MiB from 1 to 4096\n"},
        {{"-heap_ceiling", "x.elf"}, "ostrix: error: -heap_ceiling x.elf: not a number\n"},
        {{"-memory_ceiling"}, "ostrix: error: -memory_ceiling needs a number after it\n"},
        {{"-timer", "0", "x.elf"},
         "ostrix: error: -timer 0: the interrupt period is 1 to 2147483647 cycles\n"},
        {{"-cpu=arm7tdmi", "x.elf"},
         "ostrix: error: -cpu=arm7tdmi: no such processor model; the list below names them "
         "(-cpu=arm7tm for ARMv4T, -cpu=arm9e for ARMv5TE, -cpu=cortexa8 for ARMv7-A)\n"},
        {{"-A9", "x.elf"}, "ostrix: error: -A9: no such processor option"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult r = RunOstrixBounded(c.args);
        EXPECT_EQ(r.exit_code, 1);
        const size_t error = r.err.find(c.error);
        EXPECT_NE(error, std::string::npos) << r.err;
        EXPECT_LT(error, r.err.find("Usage: ostrix [options] file\n")) << r.err;
    }
}

} // namespace
