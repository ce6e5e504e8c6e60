// newlib programs built for the microcontroller profile (Cortex-M3, Cortex-M4
// and Cortex-M4F with hard float) run with -semihost on the processor models
// of their builds, whose start-up and C library call the host with BKPT 0xAB,
// as the same source built for Cortex-A runs on qemu-arm: the same output
// and exit status. Each run is bounded by timeout(1), so that a run that
// does not end fails its case (status 124) instead of hanging the suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"
#include "tcserv/shell_run.h"

namespace {

// The programs write their file in a scratch directory of the case's own.
using McuNewlibDirTest = ScratchDir;

struct McuBuild {
    const char *name;
    const char *program;
    std::vector<std::string> options;
};

class McuNewlibRun : public McuNewlibDirTest, public ::testing::WithParamInterface<McuBuild> {};

// The program writes, reads back and removes a file, fails to open a file
// that is not there, takes memory from the heap and exits with 3.
TEST_P(McuNewlibRun, RunsAsTheCortexABuildOnQemu)
{
    const McuBuild &b = GetParam();
    const std::string program = ArmProgramPath(b.program);
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << b.program << ".elf not built";
    const std::string file = path("round_trip.txt");
    std::vector<std::string> args = b.options;
    args.push_back(program);
    args.push_back(file);
    const RunResult got = RunOstrixBounded(args, "120");
    EXPECT_EQ(got.exit_code, 3) << got.out << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(Has(got.out, "hello from 1 argument\nfloat 18.333334 0.048 ")) << got.out;
    EXPECT_TRUE(Has(got.out, "read back: line 2 0.50\nlength 36\nround trip ok\n")) << got.out;
    EXPECT_TRUE(Has(got.out, "missing file: ENOENT\nheap gave 512 KiB\n")) << got.out;
    EXPECT_FALSE(std::filesystem::exists(file));

    const std::string reference = ArmProgramPath("mcu_newlib_a9");
    if (!std::filesystem::exists(reference) ||
        std::system("command -v qemu-arm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-arm or mcu_newlib_a9.elf missing: no reference run";
    const RunResult want = RunOstrixBounded({"-cpu", "cortex-a9", reference, file}, "120", "qemu-arm");
    EXPECT_EQ(want.exit_code, 3) << want.err;
    EXPECT_EQ(got.out, want.out);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, McuNewlibRun,
    ::testing::Values(McuBuild{"CortexM3", "mcu_newlib_m3", {"-semihost", "-cpu=cortexm3"}},
                      McuBuild{"CortexM4", "mcu_newlib_m4", {"-semihost", "-cpu=cortexm4"}},
                      McuBuild{"CortexM4FHardFloat", "mcu_newlib_m4f",
                               {"-semihost", "-cpu=cortexm4f", "-vfp"}}),
    [](const ::testing::TestParamInfo<McuBuild> &info) { return std::string(info.param.name); });

// The hard-float build on a processor without the VFP stops at the first
// VFP instruction, which lies in the C library's printf, with the hint to
// add -vfp, and status 1.
TEST(McuNewlibWithoutTheVfp, StopsWithTheHintToAddIt)
{
    const std::string program = ArmProgramPath("mcu_newlib_m4f");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "mcu_newlib_m4f.elf not built";
    for (const char *cpu : {"-cpu=cortexm4f", "-cpu=cortexm4"}) {
        SCOPED_TRACE(cpu);
        const RunResult r = RunOstrixBounded({"-semihost", cpu, program, "round_trip.txt"}, "120");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "sim:: no instruction at 0x4: nothing was loaded or written there; "
                               "reached through the undefined-instruction exception raised by "
                               "the Thumb instruction 0x"))
            << r.err;
        EXPECT_TRUE(Has(r.err, " is a VFP instruction and the processor has no VFP: add -vfp\n"))
            << r.err;
    }
}

// BKPT runs in a slot of an IT block whose condition fails: the call
// writes its line, and the run goes on to main's own.
TEST(McuNewlibBreakpointInItBlock, CallsTheHost)
{
    const std::string program = ArmProgramPath("m3_bkpt_it");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "m3_bkpt_it.elf not built";
    const RunResult r = RunOstrixBounded({"-semihost", "-cpu=cortexm3", program}, "120");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "written by the BKPT in the IT block's failing slot\n"
                     "the IT block's first slot ran: 1\n");
}

// MSR and MRS of PRIMASK, BASEPRI and FAULTMASK, as a critical section and
// a priority mask use them, keep their values on every model of the
// microcontroller profile and leave the program status alone: stepped and
// translated alike. Each keeps the bits the processor has (CONTROL's FPCA
// with the floating-point unit only), BASEPRI_MAX only raises the mask, and
// MSP is the stack pointer the program runs on.
TEST(McuSpecialRegisters, HoldWhatTheProgramWrote)
{
    const std::string program = ArmProgramPath("m3_special_regs");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "m3_special_regs.elf not built";
    const std::vector<std::vector<std::string>> models = {
        {"-cpu=cortexm3"}, {"-cpu=cortexm4"}, {"-cpu=cortexm4f"}, {"-cpu=cortexm4f", "-vfp"}};
    for (const std::vector<std::string> &model : models) {
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(model.back() + " " + translation);
            std::vector<std::string> args = {"-semihost", translation};
            args.insert(args.end(), model.begin(), model.end());
            args.push_back(program);
            const RunResult r = RunOstrixBounded(args, "120");
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string control = model.back() == "-vfp" ? "0x4" : "0x0";
            EXPECT_EQ(r.out, "primask 1 basepri 0x40 faultmask 1 flags 0x8\n"
                             "primask 0 basepri 0x0 faultmask 0\n"
                             "widths: primask 1 faultmask 1 basepri 0x45 control " + control + "\n"
                             "basepri_max: 0x40 0x40 0x20 0x80\n"
                             "msp is sp: yes, msr msp moves it: yes, psp 0x20001000\nPASS\n");
        }
    }
}

// On the processors with the DSP instructions the application status holds
// the GE flags: MRS reads them, MSR writes what its mask names.
TEST(McuSpecialRegisters, TheStatusHoldsTheGeFlagsWhereTheDspInstructionsAre)
{
    const std::string program = ArmProgramPath("m4_apsr_ge");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "m4_apsr_ge.elf not built";
    for (const char *cpu : {"-cpu=cortexm4", "-cpu=cortexm4f"}) {
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(std::string(cpu) + " " + translation);
            const RunResult r = RunOstrixBounded({"-semihost", cpu, translation, program}, "120");
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "apsr GE 0xf xpsr GE 0xf\n"
                             "after apsr_g: flags 0x8 sel 0x00000000\n"
                             "after apsr_nzcvq: flags 0x6 sel 0xffffffff\n"
                             "after apsr_nzcvqg: flags 0x0 sel 0x00ff00ff\nPASS\n");
        }
    }
}

// Without -semihost the first BKPT 0xAB stays a breakpoint and the run ends
// with status 1 at the fetch from its vector, where nothing was loaded:
// the line says so and the hint names -semihost as for an SVC call,
// whether memory there is refused or created on first touch (-allocmem).
TEST(McuNewlibWithoutSemihost, TheFirstCallEndsTheRun)
{
    const std::string program = ArmProgramPath("m3_hello");
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "m3_hello.elf not built";
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-cpu=cortexm3"}, {"-allocmem", "-cpu=cortexm3"}}) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = options;
        args.push_back(program);
        const RunResult r = RunOstrixBounded(args, "120");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "sim:: no instruction at 0x4: nothing was loaded or written there; "
                               "reached through the undefined-instruction exception raised by "
                               "the Thumb instruction 0xbeab at 0x"))
            << r.err;
        EXPECT_TRUE(Has(r.err, "hint: 0xbeab is a semihosting call (programs linked with "
                               "rdimon.specs make them): run the program with -semihost\n"))
            << r.err;
        EXPECT_FALSE(Has(r.err, "Memory access violation")) << r.err;
    }
}

// Under a debugger the calls take the debugger's road and the program goes
// on after each, for a second and a third program loaded in the same
// session as well (the third calls from an IT block's failing slot). The
// test debugger serves writes and reads only (an open fails there), so the
// first program's output is not looked at, only its exit status.
TEST_F(McuNewlibDirTest, ADebuggersLoadsRunToTheirExits)
{
    const std::string io = ArmProgramPath("mcu_newlib_m3");
    const std::string hello = ArmProgramPath("m3_hello");
    const std::string bkpt_it = ArmProgramPath("m3_bkpt_it");
    if (!std::filesystem::exists(io) || !std::filesystem::exists(hello) ||
        !std::filesystem::exists(bkpt_it))
        GTEST_SKIP() << "mcu_newlib_m3.elf, m3_hello.elf or m3_bkpt_it.elf not built";
    const SessionRun r = RunSessionClient(root_, "dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")" + io + R"(", "args": "f.txt", "flags": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 3}},
  {"send": "LoadUserProgram", "fields": {"filename": ")" + hello + R"(", "args": "", "flags": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": "m-profile\n"}},
  {"send": "LoadUserProgram", "fields": {"filename": ")" + bkpt_it + R"(", "args": "", "flags": 0},
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": "written by the BKPT in the IT block's failing slot\nthe IT block's first slot ran: 1\n"}},
  {"quit": true, "expect_exit": 0}
])",
                                          "-semihost -cpu=cortexm3");
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
