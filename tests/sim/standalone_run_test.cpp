// Standalone runs of whole ARM programs: the program's output, its exit
// status, and the reports that debug flags ask for.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

TEST(StandaloneRun, BareProgramPrintsThroughTheSyscallEntryAndExits42)
{
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf";
    const RunResult r = RunOstrix({"-cpu=arm7tm", prog});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_EQ(r.out, "Hello from a bare ARM program\n");
    EXPECT_FALSE(Has(r.err, "syscall to exit()"));
    EXPECT_FALSE(Has(r.err, "instructions executed"));
}

TEST(StandaloneRun, SemihostingReachesTheSameSystemCalls)
{
    const RunResult r = RunOstrix({"-semihost", "-cpu=arm7tm", OSTRIX_ARM_PROGRAMS + "/hello.elf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Hello from the simulated ARM core\n", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "fib(9) = 34\n")) << r.out;
}

TEST(StandaloneRun, Flag18ReportsTheExitCall)
{
    const RunResult r = RunOstrix({"-cpu=arm7tm", "-X18", OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_TRUE(Has(r.err, "syscall to exit()\n")) << r.err;
}

TEST(StandaloneRun, Flag8CountsTheExecutedInstructions)
{
    const RunResult r = RunOstrix({"-cpu=arm7tm", "-X8", OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    // Five instructions to the write call, the entry's return, five more to
    // the exit call, which the entry serves before its instruction runs.
    EXPECT_TRUE(Has(r.err, "11 CPU, 0 FPU, 0 VPU instructions executed")) << r.err;
}

TEST(StandaloneRun, EveryInstructionRunsUnderAFastName)
{
    // A simulator file name containing "fast" sets debug flag 99; the
    // program still runs every instruction and ends the same way.
    char dir[] = "/tmp/ostrix_fast_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ostrixfast";
    std::filesystem::create_symlink(std::filesystem::absolute(OSTRIX_EXE), link);
    for (const RunResult &r :
         {RunOstrix({"-cpu=arm7tm", "-X8", OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"}, link),
          RunOstrix({"-cpu=arm7tm", "-X99", "-X8", OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf"})}) {
        EXPECT_EQ(r.exit_code, 42) << r.err;
        EXPECT_EQ(r.out, "Hello from a bare ARM program\n");
        EXPECT_TRUE(Has(r.err, "11 CPU, 0 FPU, 0 VPU instructions executed")) << r.err;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(StandaloneRun, HostFileIoRoundTripInAScratchDirectory)
{
    char dir[] = "/tmp/ostrix_run_io_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const RunResult r = RunOstrix({"-cpu=arm7tm", OSTRIX_ARM_PROGRAMS + "/bare_hostio.elf", dir});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "mkdir 0\n"
              "creat 1\n"
              "write 5\n"
              "close 0\n"
              "open 1\n"
              "lseek 1\n"
              "read 4\n"
              "data 1\n"
              "close 0\n"
              "rename 0\n"
              "opendir 1\n"
              "getdents 96\n"
              "  dir .\n"
              "  dir ..\n"
              "  file b\n"
              "closedir 0\n"
              "unlink 0\n"
              "rmdir 0\n"
              "missing 2 error\n"
              "badfd 9 error\n");
    // Nothing is left behind: the directory the program made is gone.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A target runs host commands through the system-call entry with the
// user's rights; "-syscalls_off" leaves the entry unrecorded, so nothing of
// the program reaches the host (its own exit call included: it then ends
// on a fault).
TEST(StandaloneRun, SyscallsOffServesNoHostCommand)
{
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/bare_host_command.elf";
    if (!std::filesystem::exists(prog))
        GTEST_SKIP() << "bare_host_command.elf not built";
    char dir[] = "/tmp/ostrix_cmd_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string served = std::string(dir) + "/served";
    const std::string refused = std::string(dir) + "/refused";

    RunResult r = RunOstrixBounded({"-cpu=arm7tm", prog, "touch " + served});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "status 0\n");
    EXPECT_TRUE(std::filesystem::exists(served));

    r = RunOstrixBounded({"-syscalls_off", "-cpu=arm7tm", prog, "touch " + refused});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(refused));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The host's environment with the translation switch set on or off (its
// environment variable: the simulator's own command line does not carry
// run-time switches).
std::vector<std::string> TranslationEnv(bool on)
{
    const char kVar[] = "QVX_GSW_ArmTranslation=";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, kVar, sizeof kVar - 1) != 0)
            env.push_back(*e);
    }
    env.push_back(std::string(kVar) + (on ? "1" : "0"));
    return env;
}

// What flag 153 reports at exit: translated and total instructions and the
// share printed; false when the line is missing or malformed.
bool ParseStats(const std::string &err, uint64_t *translated, uint64_t *total, double *share)
{
    const size_t at = err.find("Translated: ");
    if (at == std::string::npos || (at > 0 && err[at - 1] != '\n'))
        return false;
    char tail[64] = "";
    return std::sscanf(err.c_str() + at, "Translated: %" SCNu64 " of %" SCNu64 " instructions (%lf%%) %63[^\n]",
                       translated, total, share, tail) == 4 &&
           std::strcmp(tail, "ran as host code") == 0;
}

// The sum of the "-X8" report's CPU, FPU and VPU counts; -1 without it.
int64_t Flag8Total(const std::string &err)
{
    static const std::regex kLine("(\\d+) CPU, (\\d+) FPU, (\\d+) VPU instructions executed");
    std::smatch m;
    if (!std::regex_search(err, m, kLine))
        return -1;
    return std::stoll(m[1]) + std::stoll(m[2]) + std::stoll(m[3]);
}

// Flag 153 reports, beside the total cycles, how many of the instructions
// ran as translated host code: of the same total that "-X8" counts, some of
// a looping program's with translation on, none with it off, and the
// program's own output the same either way.
TEST(StandaloneRun, Flag153ReportsTheShareOfTranslatedInstructions)
{
    struct Case {
        const char *program;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"heap_alloc", {"-cpu=arm9e"}},
        {"thumb2_hello", {"-cpu=cortexa8"}},
        {"vfp_check", {"-cpu=cortexa8", "-vfp"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        std::string out_on;
        for (bool on : {true, false}) {
            SCOPED_TRACE(on ? "translation on" : "translation off");
            std::vector<std::string> args = {"-k", "5", "120", OSTRIX_EXE, "-semihost"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            for (const char *word : {"-X8", "-Xshow_total_cycles", "-Xfly_show_stats"})
                args.push_back(word);
            args.push_back(OSTRIX_ARM_PROGRAMS + "/" + c.program + ".elf");
            const RunResult r = RunOstrix(args, "/usr/bin/timeout", TranslationEnv(on));
            EXPECT_EQ(r.exit_code, 0) << r.err;
            uint64_t translated = 0, total = 0;
            double share = -1;
            ASSERT_TRUE(ParseStats(r.err, &translated, &total, &share)) << r.err;
            // Next to the total cycles, after them.
            EXPECT_LT(r.err.find("Total Cycles: "), r.err.find("Translated: ")) << r.err;
            EXPECT_EQ((int64_t)total, Flag8Total(r.err)) << r.err;
            EXPECT_GT(total, 1000u);
            EXPECT_LE(translated, total);
            EXPECT_NEAR(share, 100.0 * (double)translated / (double)total, 0.051);
#if defined(__x86_64__)
            if (on) {
                EXPECT_GT(translated, 0u) << r.err;
            }
#endif
            if (!on) {
                EXPECT_EQ(translated, 0u) << r.err;
                EXPECT_EQ(r.out, out_on);
            }
            out_on = r.out;
        }
    }
}

// Switch words before the program are the simulator's: consumed, and ahead
// of the environment; words after the program are the program's own.
TEST(StandaloneRun, SwitchWordsBeforeTheProgramSetSwitchesAndAfterItReachTheProgram)
{
    const RunResult off = RunOstrix({"-k", "5", "120", OSTRIX_EXE, "-semihost", "-cpu=arm9e",
                                     "-QVXZArmTranslation", "-Xfly_show_stats",
                                     OSTRIX_ARM_PROGRAMS + "/heap_alloc.elf"},
                                    "/usr/bin/timeout", TranslationEnv(true));
    EXPECT_EQ(off.exit_code, 0) << off.err;
    uint64_t translated = 1, total = 0;
    double share = -1;
    ASSERT_TRUE(ParseStats(off.err, &translated, &total, &share)) << off.err;
    EXPECT_GT(total, 1000u);
    EXPECT_EQ(translated, 0u) << off.err;
    EXPECT_FALSE(Has(off.err, "warning")) << off.err;

    const RunResult args = RunOstrixBounded({"-semihost", "-cpu=arm7tm", "-QVXZNoSuchSwitch",
                                             "-QVXArgZNoSuchSwitch", OSTRIX_ARM_PROGRAMS + "/print_args.elf",
                                             "-QVXZArmTranslation", "x"});
    EXPECT_EQ(args.exit_code, 2) << args.err;
    EXPECT_EQ(args.out, "-QVXZArmTranslation\nx\n");
    EXPECT_EQ(args.err, "ostrix: warning: No QVX switch found for NoSuchSwitch, ignoring\n");
}

// Without the flag nothing of the kind is printed.
TEST(StandaloneRun, NoTranslationShareWithoutFlag153)
{
    const RunResult r = RunOstrix({"-semihost", "-cpu=arm9e", "-X8", "-Xshow_total_cycles",
                                   OSTRIX_ARM_PROGRAMS + "/heap_alloc.elf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Total Cycles: ")) << r.err;
    EXPECT_FALSE(Has(r.err, "Translated")) << r.err;
}

// A run under an interrupt timer whose batches go on one into the next (a
// standalone run's) ends at the program's exit call: after an interrupt
// the run loop's count is short of a batch, and a batch that went on from
// it to the exit must not leave the loop to step the store after the call.
// Batched and translated runs count the instructions and cycles of the
// stepped one (-X7 steps every instruction).
TEST(StandaloneRun, ATimedRunEndsAtTheExitCallAsStepped)
{
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/bare_timer_exit.elf";
    for (const char *period : {"443", "996", "1500"}) {
        SCOPED_TRACE(std::string("timer ") + period);
        const std::string timer = std::string("timer ") + period + " irq";
        std::string stepped_err;
        for (const char *how : {"stepped", "batched", "translated"}) {
            SCOPED_TRACE(how);
            std::vector<std::string> args = {"-k", "5", "120", OSTRIX_EXE, "-semihost",
                                             "-X8", "-Xshow_total_cycles", "-C", timer};
            if (std::string(how) == "stepped")
                args.push_back("-X7");
            args.push_back(prog);
            const RunResult r = RunOstrix(args, "/usr/bin/timeout",
                                          TranslationEnv(std::string(how) == "translated"));
            EXPECT_EQ(r.exit_code, 0) << r.err;
            ASSERT_GT(Flag8Total(r.err), 10000) << r.err;
            if (stepped_err.empty())
                stepped_err = r.err;
            else
                EXPECT_EQ(r.err, stepped_err);
        }
    }
}

} // namespace
