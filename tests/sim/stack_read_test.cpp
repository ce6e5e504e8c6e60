// The stack-read check on whole programs: a read below the stack pointer is
// reported only within the stack the program runs on, and not below every
// stack pointer the program has had there. Memory of a .stack section that
// the stack pointer is not in (an interrupt handler's stack with its
// canary, a heap that grows over the section), the part of a .stack
// section that the heap takes below a stack pointer in it, and a heap that
// an own start-up lets grow into its stack section below its stack are
// data: such clean programs end as on qemu-arm, with the check on. A read
// of a popped frame below the stack pointer in the stack it runs on is
// still reported, in ARM, Thumb and Thumb-2 code, translated or stepped
// alike. Every run is bounded by timeout(1).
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
// status 0 and the same output, with nothing on standard error but, for
// the heap in the section, the line that says what heap it has there,
// where each read of the section below the stack pointer was reported and
// the runs ended with status 1 (the heap's ended after more than 10
// reports, before the program printed anything).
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
        std::string err;
    } cases[] = {
        {"stack_irq_canary", 0, "irq stack canary whole\n", ""},
        {"stack_after_bss", 0, "heap ok, in .stack\n", ""},
        {"stack_heap_over", 0, "scratch 523776, heap ok, over .stack\n", ""},
        {"stack_after_bss", stack.end, "heap ok, in .stack\n",
         "sim:: the initial stack pointer " + HexText(stack.end) +
             " lies in the program's .stack section at " + HexText(stack.start) + "-" +
             HexText(stack.end) + ", which newlib's heap shares with the stack"},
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
        if (c.err.empty()) {
            EXPECT_EQ(got.err, "");
        } else {
            EXPECT_EQ(got.err.rfind(c.err, 0), 0u) << got.err;
            EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
        }
    }
}

// A program with a start-up of its own that sets its stack pointer to the
// top of the .stack section right after .bss, where newlib's malloc starts
// its heap, so that the heap grows up inside the section below the stack:
// 64 rounds of malloc, free and reads of the blocks, and printf, end as on
// qemu-arm, status 0 and nothing on standard error, in each instruction
// set, with translation on and off. Each of the heap's reads below the
// stack pointer was reported, and the run ended after more than 10.
TEST(StackRead, AnOwnStartUpsHeapInItsStackSectionIsNoStackRead)
{
    const struct {
        const char *program;
        const char *cpu;
        const char *qemu_cpu;
    } builds[] = {
        {"stack_own_heap_arm", "-cpu=arm7tm", "arm926"},
        {"stack_own_heap_thumb", "-cpu=arm7tm", "arm926"},
        {"stack_own_heap_thumb2", "-cpu=cortexa8", "cortex-a8"},
    };
    const std::string out = "heap ok, in .stack, sum 20224\n";
    for (const auto &b : builds) {
        const std::string program = ArmProgramPath(b.program);
        const SectionBounds stack = ArmProgramSection(program, ".stack");
        const SectionBounds bss = ArmProgramSection(program, ".bss");
        ASSERT_LE(bss.end, stack.start) << program;
        ASSERT_LT(stack.start - bss.end, 8u) << program;
        ASSERT_EQ(stack.end - stack.start, 0x10000u) << program;
        if (StackReadQemuPresent()) {
            const RunResult want =
                RunOstrixBounded({"-cpu", b.qemu_cpu, program}, "60", "qemu-arm");
            EXPECT_EQ(want.exit_code, 0) << b.program << want.err;
            EXPECT_EQ(want.out, out) << b.program;
        }
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(std::string(b.program) + " " + translation);
            const RunResult r =
                RunOstrixBounded({"-semihost", b.cpu, translation, program}, "60");
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, out);
            EXPECT_EQ(r.err, "");
        }
    }
}

// A program with a start-up of its own, on its .stack section, pushes and
// pops a frame in each round of a loop long enough to be translated, 16
// bytes deeper in its second half (first popped by translated code where
// translation is on), and every 64th round reads the popped frames' words
// below its stack pointer: four reports at 0x20ff8, two at 0x20fe8 once
// the deeper frame was popped (its two reads before that lie below every
// stack pointer the program had: memory that was never its stack), the
// program's line, and status 1, in each instruction set, with translation
// on and off. Its reads of the section, single and in blocks, after it
// moved its stack pointer to a second stack above the section, are no
// stack reads: each was reported too, and the run ended after more than 10
// reports, before its line. qemu-arm runs it to its line and status 0, and
// so does ostrix with "-no_stack_read_checks".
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
    const std::string lower = "Nondeterministic read from stack beyond stack pointer at 0x20fe8\n";
    const auto count = [](const std::string &text, const std::string &line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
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
            EXPECT_EQ(count(r.err, report), 4u) << r.err;
            EXPECT_EQ(count(r.err, lower), 2u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;

            const RunResult off = RunOstrixBounded(
                {"-semihost", b.cpu, translation, "-no_stack_read_checks", program}, "60");
            EXPECT_EQ(off.exit_code, 0) << off.err;
            EXPECT_EQ(off.out, done);
            EXPECT_EQ(off.err, "");
        }
    }
}


// A program with a start-up of its own, on the .stack section right after
// .bss, reads popped frames of three common shapes, each deeper than any
// frame before it: a local array that a leaf callee filled, returned by
// its function; memory taken with alloca and filled by a leaf callee; a
// frame only written, whose address its function kept. No read of such a
// frame at or above its stack pointer took the stack there, its writes
// did: each read is reported (three lines, at the addresses the program
// prints), the program's line as on qemu-arm, and status 1, in each
// instruction set, with translation on and off; with
// "-no_stack_read_checks" status 0 and nothing on standard error.
TEST(StackRead, APoppedFrameThatWasOnlyWrittenIsReported)
{
    const struct {
        const char *program;
        const char *cpu;
        const char *qemu_cpu;
    } builds[] = {
        {"stack_popped_arm", "-cpu=arm7tm", "arm926"},
        {"stack_popped_thumb", "-cpu=arm7tm", "arm926"},
        {"stack_popped_thumb2", "-cpu=cortexa8", "cortex-a8"},
    };
    const std::string said = "popped frames read at ";
    const std::string report = "Nondeterministic read from stack beyond stack pointer at ";
    for (const auto &b : builds) {
        const std::string program = ArmProgramPath(b.program);
        const SectionBounds stack = ArmProgramSection(program, ".stack");
        ASSERT_EQ(stack.end - stack.start, 0x10000u) << program;
        const RunResult off = RunOstrixBounded(
            {"-semihost", b.cpu, "-no_stack_read_checks", program}, "60");
        EXPECT_EQ(off.exit_code, 0) << off.err;
        EXPECT_EQ(off.err, "");
        ASSERT_EQ(off.out.rfind(said, 0), 0u) << off.out;
        if (StackReadQemuPresent()) {
            const RunResult want =
                RunOstrixBounded({"-cpu", b.qemu_cpu, program}, "60", "qemu-arm");
            EXPECT_EQ(want.exit_code, 0) << b.program << want.err;
            EXPECT_EQ(want.out, off.out) << b.program;
        }
        // The three addresses read, each in the stack section, deeper
        // than the one before.
        std::vector<std::string> read;
        for (size_t at = said.size(); at < off.out.size();) {
            const size_t end = off.out.find_first_of(" \n", at);
            read.push_back(off.out.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(read.size(), 3u) << off.out;
        for (size_t i = 0; i < read.size(); i++) {
            const unsigned long address = std::stoul(read[i], nullptr, 16);
            EXPECT_GE(address, stack.start) << read[i];
            EXPECT_LT(address, stack.end) << read[i];
            if (i > 0) {
                EXPECT_LT(address, std::stoul(read[i - 1], nullptr, 16)) << read[i];
            }
        }
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(std::string(b.program) + " " + translation);
            const RunResult r =
                RunOstrixBounded({"-semihost", b.cpu, translation, program}, "60");
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, off.out);
            std::vector<std::string> reported;
            for (size_t at = r.err.find(report); at != std::string::npos;
                 at = r.err.find(report, at + 1)) {
                const size_t from = at + report.size();
                reported.push_back(r.err.substr(from, r.err.find('\n', from) - from));
            }
            EXPECT_EQ(reported, read) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        }
    }
}

// A program with a start-up of its own runs its stack from the top of the
// .stack section right after .bss, pushes and pops a frame there, asks
// SYS_HEAPINFO, and then reads the popped frame below its stack pointer.
// Where the call leaves the watched stack where the load put it (the
// default stack pointer above the image; one at the section's top, which a
// start-up of the program's own keeps whole; the program without a symbol
// table and the default), the frame popped before the call is still one:
// the read is reported, 8 bytes below the section's top, and the status is
// 1, in each instruction set, with translation on and off. The call
// started the lowest stack pointer afresh, and such runs ended with status
// 0 and no report. Where the call moves the bounds (the program without a
// symbol table at the section's top, laid out as newlib's start-up, the
// heap taking the section's lower part), it starts afresh: status 0, and
// the line that says what heap that leaves.
TEST(StackRead, AHeapInfoCallKeepsTheStackReachedWhereItLeavesTheBounds)
{
    const struct {
        const char *program;
        const char *cpu;
    } builds[] = {
        {"stack_heapinfo_arm", "-cpu=arm7tm"},
        {"stack_heapinfo_thumb", "-cpu=arm7tm"},
        {"stack_heapinfo_thumb2", "-cpu=cortexa8"},
        {"stack_heapinfo_stripped", "-cpu=arm7tm"},
    };
    const std::string done = "popped frame read after SYS_HEAPINFO\n";
    for (const auto &b : builds) {
        const std::string program = ArmProgramPath(b.program);
        const SectionBounds stack = ArmProgramSection(program, ".stack");
        ASSERT_EQ(stack.start, ArmProgramSection(program, ".bss").end) << program;
        ASSERT_EQ(stack.end - stack.start, 0x10000u) << program;
        const bool stripped = std::string(b.program).find("stripped") != std::string::npos;
        for (const bool at_top : {false, true}) {
            const bool moved = stripped && at_top;
            for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
                SCOPED_TRACE(std::string(b.program) + (at_top ? " at the section's top " : " ") +
                             translation);
                std::vector<std::string> args = {"-semihost", b.cpu, translation};
                if (at_top)
                    args.insert(args.end(), {"-sp", HexText(stack.end)});
                args.push_back(program);
                const RunResult r = RunOstrixBounded(args, "60");
                EXPECT_EQ(r.out, done);
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                if (moved) {
                    EXPECT_EQ(r.exit_code, 0) << r.err;
                    EXPECT_EQ(r.err.rfind("sim:: the initial stack pointer " + HexText(stack.end) +
                                              " lies in the program's .stack section",
                                          0),
                              0u)
                        << r.err;
                } else {
                    EXPECT_EQ(r.exit_code, 1) << r.err;
                    EXPECT_TRUE(Has(r.err, ", Nondeterministic read from stack beyond stack "
                                           "pointer at " + HexText(stack.end - 8) + "\n"))
                        << r.err;
                }
            }
        }
    }
}

}  // namespace
