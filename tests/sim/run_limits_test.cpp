// What a standalone run may take and how long it may go on: the heap a
// semihosting program gets, and the time limit of "-T". Every run is bounded
// by timeout(1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

std::string Program(const char *name)
{
    return OSTRIX_ARM_PROGRAMS + "/" + name + ".elf";
}

bool HaveQemu(void)
{
    return std::system("command -v qemu-arm >/dev/null 2>&1") == 0;
}

// A newlib program gets the memory between its image and the stack area as
// heap, page by page as it touches it: 64 MB allocated and written give
// qemu-arm's output in memory near what was touched.
TEST(SemihostHeap, SixtyFourMegabytesAllocateAndMatchQemu)
{
    if (!std::filesystem::exists(Program("heap_alloc")))
        GTEST_SKIP() << "heap_alloc.elf not built";
    RunResult r;
    {
        NoLeakCheckAtExit measured;
        r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", Program("heap_alloc")}, "120");
    }
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("checksum ", 0), 0u) << r.out;
    // 64 MB touched; a heap made up front or page records gone astray would
    // show here (the sanitizer build's own overhead included).
    EXPECT_GT(r.max_rss_kb, 64 * 1024);
    EXPECT_LT(r.max_rss_kb, 192 * 1024);
    if (HaveQemu()) {
        const RunResult want = RunOstrixBounded({Program("heap_alloc")}, "120", "qemu-arm");
        EXPECT_EQ(r.out, want.out);
    }
}

// A recursion without end ends where the stack, 8 MB down from its start,
// meets the heap's top: the run stops with the stack-overflow report and
// status 1, having taken no more than those pages. A recursion 6 MB deep
// runs to its end and prints what qemu-arm's run prints.
TEST(SemihostStack, RunawayRecursionEndsWhereTheStackMeetsTheHeap)
{
    if (!std::filesystem::exists(Program("stack_depth")))
        GTEST_SKIP() << "stack_depth.elf not built";
    RunResult r;
    {
        NoLeakCheckAtExit measured;
        r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", Program("stack_depth")}, "60");
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "recursing\n");
    const size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string line = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_NE(line.find("Memory access violation: "), std::string::npos) << r.err;
    EXPECT_NE(line.find(" (stack overflow: the stack pointer 0x9f81"), std::string::npos) << line;
    EXPECT_NE(line.find(" has run below the heap's top 0x9f820000 into the heap or the "
                        "program)\n"),
              std::string::npos)
        << line;
    // 8 MB of stack, not the address space (the sanitizer build's own
    // overhead included).
    EXPECT_LT(r.max_rss_kb, 96 * 1024);

    const RunResult deep =
        RunOstrixBounded({"-semihost", "-cpu=arm7tm", Program("stack_depth"), "6000"}, "60");
    EXPECT_EQ(deep.exit_code, 0) << deep.err;
    EXPECT_EQ(deep.out.rfind("recursing\nchecksum ", 0), 0u) << deep.out;
    if (HaveQemu()) {
        const RunResult want = RunOstrixBounded({Program("stack_depth"), "6000"}, "60", "qemu-arm");
        EXPECT_EQ(deep.out, want.out);
    }
}

// "-T<n>" ends a run that goes on for ever after about n seconds, with a
// message and a non-zero status; a program that ends in time is not
// touched by it.
TEST(RunTimeLimit, EndsAnEndlessRun)
{
    if (!std::filesystem::exists(Program("endless_loop")))
        GTEST_SKIP() << "endless_loop.elf not built";
    const RunResult r =
        RunOstrixBounded({"-T2", "-semihost", "-cpu=cortexa9", Program("endless_loop")}, "60");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "looping\n");
    EXPECT_NE(r.err.find("sim:: Time limit of 2 seconds reached.\n"), std::string::npos) << r.err;

    if (!std::filesystem::exists(Program("hello")))
        return;
    const RunResult quick = RunOstrixBounded({"-T30", "-semihost", "-cpu=arm7tm", Program("hello")});
    EXPECT_EQ(quick.exit_code, 0) << quick.err;
    EXPECT_EQ(quick.err, "");
}

} // namespace
