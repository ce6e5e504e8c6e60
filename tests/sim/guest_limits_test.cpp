// What a guest program may do to the run it is in: a memory access
// violation never ends in status 0, the words after the program's name are
// all the program's, and the memory a program takes has a ceiling. The
// guest_limits program in ARM, Thumb-2 and the Thumb of ARMv5TE and ARMv4T.
// Every run is bounded by timeout(1).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

const ArmProgramBuild kGuestBuilds[] = {
    {"guest_limits_arm", "-cpu=cortexa8"},
    {"guest_limits_thumb2", "-cpu=cortexa8"},
    {"guest_limits_thumb", "-cpu=arm9e"},
    {"guest_limits_v4t", "-cpu=arm7tm"},
};

// A program that stores into its own code, once or three times, or pushes
// a word there with its stack pointer moved into it, goes on and returns
// 0: the run reports each violation and ends with status 1, with
// translation on and off. The eleventh violation ends it at once, as ever.
TEST(GuestViolations, ARunWithAViolationEndsWithStatusOne)
{
    const std::vector<std::vector<std::string>> runs = {{"code", "1"}, {"code", "3"}, {"spcode"}};
    for (const ArmProgramBuild &b : kGuestBuilds) {
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            for (const std::vector<std::string> &what : runs) {
                SCOPED_TRACE(std::string(b.program) + " " + translation + " " + what[0] +
                             (what.size() > 1 ? " " + what[1] : ""));
                std::vector<std::string> args = {"-semihost", b.cpu, translation, ArmProgramPath(b.program)};
                args.insert(args.end(), what.begin(), what.end());
                const RunResult r = RunOstrixBounded(args);
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.out, what[0] + "\n");
                const size_t lines = (size_t)std::count(r.err.begin(), r.err.end(), '\n');
                EXPECT_EQ(lines, what.size() > 1 ? (size_t)std::stoi(what[1]) : 1u) << r.err;
                EXPECT_TRUE(Has(r.err, "Memory access violation: write to read only address 0x")) << r.err;
            }
        }
    }
    // The eleventh report ends the run, and a line after it says why.
    const std::string ended = "sim:: Run ended: more than 10 faults were reported.\n";
    for (const ArmProgramBuild &b : kGuestBuilds) {
        SCOPED_TRACE(b.program);
        const RunResult many = RunOstrixBounded({"-semihost", b.cpu, ArmProgramPath(b.program), "code", "20"});
        EXPECT_EQ(many.exit_code, 1) << many.err;
        EXPECT_EQ(std::count(many.err.begin(), many.err.end(), '\n'), 12) << many.err;
        EXPECT_TRUE(many.err.size() > ended.size() &&
                    many.err.compare(many.err.size() - ended.size(), ended.size(), ended) == 0)
            << many.err;
    }
}

// One access at an address its instruction may not take, in a program that
// then returns 0: one "Memory alignment violation" line and status 1, with
// translation on and off. The exclusives need their own size's alignment on
// every processor that has them; a doubleword load at a word boundary is
// aligned enough and the run stays clean.
TEST(GuestViolations, AnUnalignedAccessEndsWithStatusOne)
{
    const std::vector<std::string> everywhere = {"ldm", "stm", "push"};
    const std::vector<std::string> v7 = {"ldm",   "stm",   "push",   "ldrd",  "strd",
                                         "ldrex", "strex", "ldrexh", "ldrexd"};
    for (const ArmProgramBuild &b : kGuestBuilds) {
        const bool is_v7 = std::string(b.cpu) == "-cpu=cortexa8";
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            for (const std::string &kind : is_v7 ? v7 : everywhere) {
                SCOPED_TRACE(std::string(b.program) + " " + translation + " " + kind);
                const RunResult r = RunOstrixBounded(
                    {"-semihost", b.cpu, translation, ArmProgramPath(b.program), "unaligned", kind});
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.out, "unaligned\n");
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_TRUE(Has(r.err, "Memory alignment violation at address 0x")) << r.err;
            }
            if (is_v7) {
                SCOPED_TRACE(std::string(b.program) + " " + translation + " ldrd4");
                const RunResult clean = RunOstrixBounded(
                    {"-semihost", b.cpu, translation, ArmProgramPath(b.program), "unaligned", "ldrd4"});
                EXPECT_EQ(clean.exit_code, 0) << clean.err;
                EXPECT_EQ(clean.err, "");
            }
        }
    }
}

// Every word after the program's file name reaches the program as it was
// given, whatever option it looks like; the words before it are the
// simulator's, values of options that look like file names among them.
TEST(GuestArguments, WordsAfterTheProgramAreAllItsOwn)
{
    const std::string program = ArmProgramPath("print_args");
    const std::vector<std::vector<std::string>> tails = {
        {"a", "-vfp", "b"},
        {"-h"},
        {"-help"},
        {"x", "-Xdremixval"},
        {"72", "100000", "-sp", "0x400000"},
        {"-sysval", "calls.txt"},
        {"-C", "help"},
        {"-semihost", "-cpu=nosuch", "-nofpu"},
        {"-cov", "x", "y", "-covpath", "d"},
        {"-T1", "-QVXZArmTranslation", "-o", "out"},
        {"-heap_ceiling", "1", "-memory_ceiling", "1", "-page", "16"},
    };
    for (const std::vector<std::string> &tail : tails) {
        std::string want;
        for (const std::string &w : tail)
            want += w + "\n";
        SCOPED_TRACE(want);
        std::vector<std::string> args = {"-semihost", "-cpu=arm7tm", program};
        args.insert(args.end(), tail.begin(), tail.end());
        const RunResult r = RunOstrixBounded(args);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.exit_code, (int)tail.size()) << r.err;
        EXPECT_EQ(r.err, "");
    }

    const RunResult before =
        RunOstrixBounded({"-C", "alloc 0x40000000 0x1000", "-sp", "0x800000", "-sysval", "calls.txt",
                          "-heap_ceiling", "64", "-semihost", "-cpu=arm7tm", program, "a"});
    EXPECT_EQ(before.out, "a\n");
    EXPECT_EQ(before.exit_code, 1) << before.err;
    EXPECT_EQ(before.err, "");
}

// A program that takes 1 MiB blocks from malloc until it fails gets NULL
// at the heap's ceiling, 512 MiB above its base or as "-heap_ceiling"
// sets it, and runs on to its own end with status 0, having taken about
// that much of the host's memory.
TEST(GuestMemory, MallocFailsAtTheHeapsCeiling)
{
    for (const ArmProgramBuild &b : kGuestBuilds) {
        SCOPED_TRACE(b.program);
        RunResult r;
        {
            NoLeakCheckAtExit measured;
            r = RunOstrixBounded({"-semihost", b.cpu, "-heap_ceiling", "48", ArmProgramPath(b.program), "oom"}, "120");
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "oom\nblocks 47\n");
        EXPECT_EQ(r.err, "");
        EXPECT_LT(r.max_rss_kb, 128 * 1024);
    }

    RunResult r;
    {
        NoLeakCheckAtExit measured;
        r = RunOstrixBounded({"-semihost", "-cpu=cortexa8", ArmProgramPath("guest_limits_thumb2"), "oom"}, "300");
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "oom\nblocks 511\n");
    EXPECT_EQ(r.err, "");
    // 512 MiB of heap pages (the sanitizer build's own overhead included),
    // not the gigabytes up to the stack.
    EXPECT_GT(r.max_rss_kb, 512 * 1024);
    EXPECT_LT(r.max_rss_kb, 900 * 1024);
}

// Whatever else creates guest memory stops at the ceiling, 1 GiB or as
// "-memory_ceiling" sets it: a command that allocates the address space,
// and frames of 17 MiB written whole, which the stack guard takes for
// switches of stacks, in every instruction set. One line names the ceiling
// and the option that raises it; status 1; no more of the host's memory
// than the ceiling.
TEST(GuestMemory, PagesStopAtTheMemoryCeiling)
{
    const std::string raise = " MiB: no page at 0x";
    const std::string how = "; -memory_ceiling <MiB> before the program's name raises it\n";
    {
        RunResult r;
        {
            NoLeakCheckAtExit measured;
            r = RunOstrixBounded({"-C", "alloc 0 0xFFFFFFFF", "-semihost", ArmProgramPath("hello")}, "300");
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("sim:: simulated memory has reached its ceiling of 1024" + raise, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.size() > how.size() && r.err.compare(r.err.size() - how.size(), how.size(), how) == 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // 1 GiB of pages and their records; the sanitizer build's
        // allocator takes half as much again.
        EXPECT_LT(r.max_rss_kb, 1800 * 1024);
    }
    const RunResult small =
        RunOstrixBounded({"-memory_ceiling", "16", "-C", "alloc 0x40000000 0x2000000", "-semihost", ArmProgramPath("hello")});
    EXPECT_EQ(small.exit_code, 1) << small.err;
    EXPECT_EQ(small.err.rfind("sim:: simulated memory has reached its ceiling of 16" + raise, 0), 0u) << small.err;

    const ArmProgramBuild frames[] = {
        {"stack_frames_arm", "-cpu=cortexa8"},
        {"stack_frames_thumb2", "-cpu=cortexa8"},
        {"stack_frames_thumb", "-cpu=arm9e"},
    };
    for (const auto &f : frames) {
        SCOPED_TRACE(f.program);
        RunResult r;
        {
            NoLeakCheckAtExit measured;
            r = RunOstrixBounded({"-semihost", f.cpu, "-memory_ceiling", "96", ArmProgramPath(f.program),
                                  "recurse", "17825792", "fill"},
                                 "120");
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "recurse\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("around PC=0x", 0), 0u) << r.err;
        EXPECT_TRUE(Has(r.err, ", sim:: simulated memory has reached its ceiling of 96" + raise)) << r.err;
        EXPECT_LT(r.max_rss_kb, 192 * 1024);
    }
}

// However small the pages, the ceiling bounds what they cost the host with
// their records: a program that writes its heap every 16 bytes reaches it
// with about as much of the host's memory as with pages of 4 KiB, and its
// run ends with the ceiling's line. 64 MiB of pages and records, the
// simulator's own and the sanitizer build's red zones stay well below
// 256 MiB; with only the pages' data counted, pages of 16 bytes took 480.
TEST(GuestMemory, SmallPagesStopAtTheCeilingWithTheirRecords)
{
    for (const char *page : {"16", "32", "4096"}) {
        SCOPED_TRACE(page);
        RunResult r;
        {
            NoLeakCheckAtExit measured;
            r = RunOstrixBounded({"-semihost", "-cpu=cortexa8", "-page", page, "-memory_ceiling", "64",
                                  ArmProgramPath("guest_limits_thumb2"), "oom", "16"},
                                 "300");
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "oom\n");
        EXPECT_TRUE(Has(r.err, "sim:: simulated memory has reached its ceiling of 64 MiB: no page at 0x")) << r.err;
        EXPECT_LT(r.max_rss_kb, 256 * 1024);
    }
}

} // namespace
