// What a standalone run may take and how long it may go on: the heap a
// semihosting program gets, and the time limit of "-T". Every run is bounded
// by timeout(1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <iterator>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

bool HaveQemu(void)
{
    return std::system("command -v qemu-arm >/dev/null 2>&1") == 0;
}

// A newlib program gets the memory between its image and the stack area as
// heap, page by page as it touches it: 64 MB allocated and written give
// qemu-arm's output in memory near what was touched.
TEST(SemihostHeap, SixtyFourMegabytesAllocateAndMatchQemu)
{
    if (!std::filesystem::exists(ArmProgramPath("heap_alloc")))
        GTEST_SKIP() << "heap_alloc.elf not built";
    RunResult r;
    {
        NoLeakCheckAtExit measured;
        r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", ArmProgramPath("heap_alloc")}, "120");
    }
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("checksum ", 0), 0u) << r.out;
    // 64 MB touched; a heap made up front or page records gone astray would
    // show here (the sanitizer build's own overhead included).
    EXPECT_GT(r.max_rss_kb, 64 * 1024);
    EXPECT_LT(r.max_rss_kb, 192 * 1024);
    if (HaveQemu()) {
        const RunResult want = RunOstrixBounded({ArmProgramPath("heap_alloc")}, "120", "qemu-arm");
        EXPECT_EQ(r.out, want.out);
    }
}

// A recursion without end ends where the stack, 8 MB down from its start,
// leaves its area: the run stops with the stack-overflow report and
// status 1, having taken no more than those pages. A recursion 6 MB deep
// runs to its end and prints what qemu-arm's run prints.
TEST(SemihostStack, RunawayRecursionEndsWhereTheStackMeetsTheHeap)
{
    if (!std::filesystem::exists(ArmProgramPath("stack_depth")))
        GTEST_SKIP() << "stack_depth.elf not built";
    RunResult r;
    {
        NoLeakCheckAtExit measured;
        r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", ArmProgramPath("stack_depth")}, "60");
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "recursing\n");
    const size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string line = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_NE(line.find("Memory access violation: "), std::string::npos) << r.err;
    EXPECT_NE(line.find(" (stack overflow: the stack pointer 0x9f81"), std::string::npos) << line;
    EXPECT_NE(line.find(" has run below the stack area's bottom 0x9f820000, towards the "
                        "heap and the program)\n"),
              std::string::npos)
        << line;
    // 8 MB of stack, not the address space (the sanitizer build's own
    // overhead included).
    EXPECT_LT(r.max_rss_kb, 96 * 1024);

    const RunResult deep =
        RunOstrixBounded({"-semihost", "-cpu=arm7tm", ArmProgramPath("stack_depth"), "6000"}, "60");
    EXPECT_EQ(deep.exit_code, 0) << deep.err;
    EXPECT_EQ(deep.out.rfind("recursing\nchecksum ", 0), 0u) << deep.out;
    if (HaveQemu()) {
        const RunResult want = RunOstrixBounded({ArmProgramPath("stack_depth"), "6000"}, "60", "qemu-arm");
        EXPECT_EQ(deep.out, want.out);
    }
}

// The stack-frames program in each instruction set, with a processor model
// that runs it, and each run with translation on and off.
const ArmProgramBuild kStackBuilds[] = {
    {"stack_frames_arm", "-cpu=cortexa8"},
    {"stack_frames_thumb2", "-cpu=cortexa8"},
    {"stack_frames_thumb", "-cpu=arm9e"},
};
const char *const kTranslation[] = {"-QVXXArmTranslation", "-QVXZArmTranslation"};

// The stack area's bottom of a program started at the default stack pointer.
constexpr unsigned long kHeapTop = 0xA0020000u - 0x800000u;

// Frames of any size a compiler makes that take the stack below the heap's
// top end the run at the first page they need there, whether the frames are
// small or large, touched whole or at one byte, many or one: one line that
// reports the stack overflow, status 1, no hint, and no more memory than
// the stack area's.
TEST(SemihostStack, FramesOfAnySizeEndAtTheHeapsTop)
{
    const std::vector<std::vector<std::string>> runs = {
        {"recurse", "2097152"}, {"recurse", "2097152", "fill"}, {"recurse", "524288"},
        {"frame"},              {"small"},
    };
    for (const ArmProgramBuild &b : kStackBuilds) {
        if (!std::filesystem::exists(ArmProgramPath(b.program)))
            continue;
        for (const char *translation : kTranslation) {
            for (const std::vector<std::string> &what : runs) {
                SCOPED_TRACE(std::string(b.program) + " " + translation + " " + what[0] + " " +
                             (what.size() > 1 ? what[1] : ""));
                std::vector<std::string> args = {"-semihost", b.cpu, translation, ArmProgramPath(b.program)};
                args.insert(args.end(), what.begin(), what.end());
                RunResult r;
                {
                    NoLeakCheckAtExit measured;
                    r = RunOstrixBounded(args, "60");
                }
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.out, what[0] + "\n");
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
                EXPECT_EQ(r.err.rfind("around PC=0x", 0), 0u) << r.err;
                EXPECT_TRUE(Has(r.err, ", Memory access violation: ")) << r.err;
                const std::string sp_text = " (stack overflow: the stack pointer 0x";
                const size_t at = r.err.find(sp_text);
                if (at == std::string::npos) {
                    ADD_FAILURE() << "no stack overflow reported: " << r.err;
                    continue;
                }
                // Frames of up to 12 MiB: the stack pointer lies below the
                // area's bottom by no more than one of them.
                const unsigned long sp = std::strtoul(r.err.c_str() + at + sp_text.size(), nullptr, 16);
                EXPECT_LT(sp, kHeapTop) << r.err;
                EXPECT_GE(sp, kHeapTop - (12ul << 20) - 4096) << r.err;
                EXPECT_TRUE(Has(r.err, " has run below the stack area's bottom 0x9f820000, towards "
                                       "the heap and the program)\n"))
                    << r.err;
                EXPECT_LT(r.max_rss_kb, 96 * 1024);
            }
        }
    }
}

// Memory that the program owns serves it as ever: 64 MiB from malloc
// written whole, and a recursion run on a stack from malloc and on one in
// .bss, entered by setting the stack pointer far from its own stack, and
// heap memory written from the stack in .bss. The
// output and status are qemu-arm's. The stack switches run with translation
// on and off; the heap, whose pages come the same way either way, with the
// default only.
TEST(SemihostStack, StacksAndHeapOfTheProgramsOwnRunAsOnQemu)
{
    struct Run {
        std::string what, start;
        size_t translations;
    };
    const Run runs[] = {
        {"heap", "heap\nchecksum ", 1},
        {"switch", "switch\ndeepest 300\nmalloc stack ", std::size(kTranslation)},
        {"task", "task\ntask ", std::size(kTranslation)},
    };
    for (const ArmProgramBuild &b : kStackBuilds) {
        if (!std::filesystem::exists(ArmProgramPath(b.program)))
            continue;
        for (const auto &[what, start, translations] : runs) {
            RunResult want;
            if (HaveQemu())
                want = RunOstrixBounded({ArmProgramPath(b.program), what}, "60", "qemu-arm");
            for (size_t t = 0; t < translations; ++t) {
                const char *translation = kTranslation[t];
                SCOPED_TRACE(std::string(b.program) + " " + translation + " " + what);
                const RunResult r = RunOstrixBounded(
                    {"-semihost", b.cpu, translation, ArmProgramPath(b.program), what}, "120");
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
                if (HaveQemu()) {
                    EXPECT_EQ(r.out, want.out);
                    EXPECT_EQ(r.exit_code, want.exit_code);
                }
            }
        }
    }
}

// A program started with a small stack pointer (-sp 0x800000, 8 MB above
// address 0) shares what lies between its image and the stack pointer: 1
// MiB from malloc is written and summed as with the default, where an 8 MB
// stack area left no heap at all, also by a function that runs on a stack
// in .bss, which lies within reach of frames there; a function run on a
// stack from malloc takes the pages of the program's .noinit section when
// it first writes them (they were refused as the stack's, as if it had
// overflowed); and a runaway recursion still ends where the stack leaves
// its area, half way down.
TEST(SemihostStack, ASmallStackPointerLeavesAHeap)
{
    for (const ArmProgramBuild &b : kStackBuilds) {
        if (!std::filesystem::exists(ArmProgramPath(b.program)))
            continue;
        for (const char *what : {"alloc", "task", "noinit"}) {
            SCOPED_TRACE(std::string(b.program) + " " + what);
            const RunResult want = RunOstrixBounded({"-semihost", b.cpu, ArmProgramPath(b.program), what}, "120");
            const RunResult r =
                RunOstrixBounded({"-semihost", b.cpu, "-sp", "0x800000", ArmProgramPath(b.program), what}, "120");
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string line = what[0] == 'a' ? "checksum " : std::string(what) + " ";
            EXPECT_EQ(r.out.rfind(std::string(what) + "\n" + line, 0), 0u) << r.out;
            EXPECT_EQ(r.out, want.out);
        }

        SCOPED_TRACE(b.program);
        const RunResult small =
            RunOstrixBounded({"-semihost", b.cpu, "-sp", "0x800000", ArmProgramPath(b.program), "small"}, "60");
        EXPECT_EQ(small.exit_code, 1) << small.err;
        const std::string top_text = "has run below the stack area's bottom 0x";
        const size_t at = small.err.find(top_text);
        ASSERT_NE(at, std::string::npos) << small.err;
        const unsigned long top = std::strtoul(small.err.c_str() + at + top_text.size(), nullptr, 16);
        EXPECT_GT(top, 0x400000ul) << small.err;
        EXPECT_LT(top, 0x500000ul) << small.err;
    }
}

// "-T<n>" ends a run that goes on for ever after about n seconds, with a
// message and a non-zero status; a program that ends in time is not
// touched by it.
TEST(RunTimeLimit, EndsAnEndlessRun)
{
    if (!std::filesystem::exists(ArmProgramPath("endless_loop")))
        GTEST_SKIP() << "endless_loop.elf not built";
    const RunResult r =
        RunOstrixBounded({"-T2", "-semihost", "-cpu=cortexa9", ArmProgramPath("endless_loop")}, "60");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "looping\n");
    EXPECT_NE(r.err.find("sim:: Time limit of 2 seconds reached.\n"), std::string::npos) << r.err;

    if (!std::filesystem::exists(ArmProgramPath("hello")))
        return;
    const RunResult quick = RunOstrixBounded({"-T30", "-semihost", "-cpu=arm7tm", ArmProgramPath("hello")});
    EXPECT_EQ(quick.exit_code, 0) << quick.err;
    EXPECT_EQ(quick.err, "");
}

} // namespace
