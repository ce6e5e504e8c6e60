// The stack-read check on whole programs: a read below the stack pointer is
// reported only within the stack the program runs on. Memory of a .stack
// section that the stack pointer is not in (an interrupt handler's stack
// with its canary, a heap that grows over the section) and the part of a
// .stack section that the heap takes below a stack pointer in it are data:
// such clean programs end as on qemu-arm, with the check on. A read below
// the stack pointer in the stack it runs on is still reported, in ARM,
// Thumb and Thumb-2 code, translated or stepped alike. Every run is bounded
// by timeout(1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

// Whether qemu-arm is there to run the reference.
bool StackReadQemuPresent(void)
{
    return std::system("command -v qemu-arm >/dev/null 2>&1") == 0;
}

// Three clean programs whose .stack section holds data of theirs while
// their stack runs elsewhere, and one whose heap takes the lower part of
// the .stack section its stack pointer lies in: each ends as on qemu-arm,
// status 0 and the same output, with nothing on standard error, where each
// read of the section below the stack pointer was reported and the runs
// ended with status 1 (the heap's ended after more than 10 reports, before
// the program printed anything).
TEST(StackRead, DataInAStackSectionIsNoStackRead)
{
    const bool qemu = StackReadQemuPresent();
    const std::string after_bss = ArmProgramPath("stack_after_bss");
    const SectionBounds stack = ArmProgramSection(after_bss, ".stack");
    const SectionBounds bss = ArmProgramSection(after_bss, ".bss");
    // The section lies right after .bss, where newlib's heap starts: with
    // the stack pointer at its top, the heap takes its lower part.
    ASSERT_EQ(stack.start, (bss.end + 7) & ~7u);
    ASSERT_EQ(stack.end - stack.start, 0x10000u);
    ASSERT_EQ(ArmProgramSection(ArmProgramPath("stack_irq_canary"), ".stack").start, 0x80000u);
    const SectionBounds filler_end = ArmProgramSection(ArmProgramPath("stack_heap_over"), ".bss");
    ASSERT_GT(filler_end.end, 0x7f000u);
    ASSERT_LT(filler_end.end, 0x80000u);
    const struct {
        const char *program;
        uint32_t sp;  // 0: the default
        const char *out;
    } cases[] = {
        {"stack_irq_canary", 0, "irq stack canary whole\n"},
        {"stack_after_bss", 0, "heap ok, in .stack\n"},
        {"stack_heap_over", 0, "scratch 523776, heap ok, over .stack\n"},
        {"stack_after_bss", stack.end, "heap ok, in .stack\n"},
    };
    for (const auto &c : cases) {
        const std::string program = ArmProgramPath(c.program);
        SCOPED_TRACE(std::string(c.program) + ", -sp " + (c.sp ? HexText(c.sp) : "default"));
        if (qemu) {
            const RunResult want = RunOstrixBounded({program}, "60", "qemu-arm");
            EXPECT_EQ(want.exit_code, 0) << want.err;
            EXPECT_EQ(want.out, c.out);
        }
        std::vector<std::string> args = {"-semihost", "-cpu=arm7tm"};
        if (c.sp != 0)
            args.insert(args.end(), {"-sp", HexText(c.sp)});
        args.push_back(program);
        const RunResult got = RunOstrixBounded(args, "60");
        EXPECT_EQ(got.exit_code, 0) << got.err;
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, "");
    }
}

// A program with a start-up of its own, on its .stack section, reads the
// word 8 bytes below its stack pointer four times in a loop long enough to
// be translated: four reports at 0x20ff8, the program's line, and status
// 1, in each instruction set, with translation on and off. Its reads of the
// section, single and in blocks, after it moved its stack pointer to a
// second stack above the section, are no stack reads: each was reported
// too, and the run ended after more than 10 reports, before its line.
// qemu-arm runs it to its line and status 0, and so does ostrix with
// "-no_stack_read_checks".
TEST(StackRead, AReadBelowTheStackPointerOfTheStackItRunsOnIsReported)
{
    const struct {
        const char *program;
        const char *cpu;
        const char *qemu_cpu;
    } builds[] = {
        {"stack_read_arm", "-cpu=arm7tm", "arm926"},
        {"stack_read_thumb", "-cpu=arm7tm", "arm926"},
        {"stack_read_thumb2", "-cpu=cortexa8", "cortex-a8"},
    };
    const std::string done = "stack reads done\n";
    const std::string report = "Nondeterministic read from stack beyond stack pointer at 0x20ff8\n";
    for (const auto &b : builds) {
        const std::string program = ArmProgramPath(b.program);
        ASSERT_EQ(ArmProgramSection(program, ".stack").start, 0x20000u) << program;
        ASSERT_EQ(ArmProgramSection(program, ".other_stack").start, 0x30000u) << program;
        if (StackReadQemuPresent()) {
            const RunResult want =
                RunOstrixBounded({"-cpu", b.qemu_cpu, program}, "60", "qemu-arm");
            // qemu-arm writes SYS_WRITE0's text to standard error.
            EXPECT_EQ(want.exit_code, 0) << b.program << want.err;
            EXPECT_EQ(want.out + want.err, done) << b.program;
        }
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(std::string(b.program) + " " + translation);
            const RunResult r =
                RunOstrixBounded({"-semihost", b.cpu, translation, program}, "60");
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, done);
            size_t reports = 0;
            for (size_t at = r.err.find(report); at != std::string::npos;
                 at = r.err.find(report, at + 1))
                ++reports;
            EXPECT_EQ(reports, 4u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;

            const RunResult off = RunOstrixBounded(
                {"-semihost", b.cpu, translation, "-no_stack_read_checks", program}, "60");
            EXPECT_EQ(off.exit_code, 0) << off.err;
            EXPECT_EQ(off.out, done);
            EXPECT_EQ(off.err, "");
        }
    }
}

}  // namespace
