// Standalone runs of whole ARM programs: the program's output, its exit
// status, and the reports that debug flags ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/run_ostrix.h"

namespace {

const std::string kPrograms = OSTRIX_ARM_PROGRAMS;

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(StandaloneRun, BareProgramPrintsThroughTheSyscallEntryAndExits42)
{
    const std::string prog = kPrograms + "/bare_syscall.elf";
    const RunResult r = RunOstrix({"-cpu=arm7tm", prog});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_EQ(r.out, "Hello from a bare ARM program\n");
    EXPECT_FALSE(Has(r.err, "syscall to exit()"));
    EXPECT_FALSE(Has(r.err, "instructions executed"));
}

TEST(StandaloneRun, SemihostingReachesTheSameSystemCalls)
{
    const RunResult r = RunOstrix({"-semihost", "-cpu=arm7tm", kPrograms + "/hello.elf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Hello from the simulated ARM core\n", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "fib(9) = 34\n")) << r.out;
}

TEST(StandaloneRun, Flag18ReportsTheExitCall)
{
    const RunResult r = RunOstrix({"-cpu=arm7tm", "-X18", kPrograms + "/bare_syscall.elf"});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_TRUE(Has(r.err, "syscall to exit()\n")) << r.err;
}

TEST(StandaloneRun, Flag8CountsTheExecutedInstructions)
{
    const RunResult r = RunOstrix({"-cpu=arm7tm", "-X8", kPrograms + "/bare_syscall.elf"});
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
         {RunOstrix({"-cpu=arm7tm", "-X8", kPrograms + "/bare_syscall.elf"}, link),
          RunOstrix({"-cpu=arm7tm", "-X99", "-X8", kPrograms + "/bare_syscall.elf"})}) {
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
    const RunResult r = RunOstrix({"-cpu=arm7tm", kPrograms + "/bare_hostio.elf", dir});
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
    const std::string prog = kPrograms + "/bare_host_command.elf";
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

} // namespace
