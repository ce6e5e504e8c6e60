// Semihosting programs that ask for what the service cannot give: calls
// it does not serve, an exit whose block cannot be read, data it cannot
// write where the program asked. Every run is bounded by timeout(1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "sim/run_ostrix.h"

namespace {

size_t CountOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// 200000 calls the service does not serve: each answered -1 (the program
// checks), the first ten said, the rest counted in one line at the exit,
// and the program's own status.
TEST(SemihostExe, AFloodOfUnsupportedCallsIsSaidUpToABoundThenCounted)
{
    const RunResult r =
        RunOstrixBounded({"-semihost", "-cpu=arm9e", ArmProgramPath("bare_semihost_flood")}, "120");
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, "");
    std::string want;
    for (int i = 0; i < 10; i++)
        want += "ostrix::do_semihost(), unsupported SYS_SYSTEM\n";
    want += "ostrix::do_semihost(), 199990 more unsupported calls were not shown (after the "
            "first 10), each answered -1\n";
    EXPECT_EQ(r.err, want) << r.err.substr(0, 2000);
}

// Unsupported calls, then faults until their limit ends the run: the
// calls not shown are counted in a line all the same, as the run ends.
TEST(SemihostExe, CallsNotShownAreCountedWhenFaultsEndTheRun)
{
    const RunResult r =
        RunOstrixBounded({"-semihost", "-cpu=arm9e", ArmProgramPath("bare_semihost_flood_faults")}, "120");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(CountOf(r.err, "ostrix::do_semihost(), unsupported SYS_SYSTEM\n"), 10u) << r.err;
    EXPECT_EQ(CountOf(r.err, "sim:: Run ended: more than 10 faults were reported.\n"), 1u) << r.err;
    EXPECT_EQ(CountOf(r.err, "ostrix::do_semihost(), 10 more unsupported calls were not shown (after the "
                             "first 10), each answered -1\n"),
              1u)
        << r.err;
}

// An exit whose block lies where nothing was loaded (-noallocmem): one
// line names the call and the address, and the run ends there, failed.
TEST(SemihostExe, ExitExtendedWithABlockThatCannotBeReadEndsTheRunFailed)
{
    const RunResult r = RunOstrixBounded({"-semihost", "-noallocmem", "-cpu=arm9e",
                                          ArmProgramPath("bare_semihost_exit_unreadable")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "") << "the program went on after its exit call";
    EXPECT_EQ(CountOf(r.err, "sim:: SYS_EXIT_EXTENDED: its parameter block at 0xf00000 (the "
                             "stop reason and the status) cannot be read; the run ends with "
                             "status 1\n"),
              1u)
        << r.err;
}

// Each call that writes host data into the program's memory, asked to
// write over the program's code and where nothing was loaded: -1 where the
// memory refuses the write (the code always, the other place under
// -noallocmem), the code as it was, and no line about a buffer's size.
// SYS_ELAPSED is not served: -1 everywhere.
TEST(SemihostExe, ACallWhoseDataCannotBeWrittenAnswersMinusOne)
{
    const struct {
        const char *call;
        const char *code;
        const char *unloaded;            // with allocate-on-access
        const char *unloaded_refused;    // -noallocmem
    } calls[] = {
        {"SYS_GET_CMDLINE", "-1", "answered", "-1"},
        {"SYS_HEAPINFO", "-1", "answered", "-1"},
        {"SYS_READ /dev/zero", "-1", "answered", "-1"},
        {"SYS_READ :semihosting-features", "-1", "answered", "-1"},
        {"SYS_ELAPSED", "-1", "-1", "-1"},
    };
    for (const bool refused : {false, true}) {
        std::vector<std::string> args = {"-semihost", "-cpu=arm9e"};
        if (refused)
            args.push_back("-noallocmem");
        args.push_back(ArmProgramPath("bare_semihost_writers"));
        const RunResult r = RunOstrixBounded(args);
        SCOPED_TRACE(refused ? "-noallocmem" : "allocate-on-access");
        std::string want;
        for (const auto &c : calls)
            want += std::string(c.call) + " code " + c.code + "\n";
        for (const auto &c : calls)
            want += std::string(c.call) + " unloaded " +
                    (refused ? c.unloaded_refused : c.unloaded) + "\n";
        want += "code intact\n";
        EXPECT_EQ(r.out, want) << r.err;
        EXPECT_EQ(r.err.find("cut"), std::string::npos) << r.err;
        // The stores into the code were refused and reported: the run failed.
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Memory access violation: write to read only address"),
                  std::string::npos)
            << r.err;
    }
}

// Calls that name more memory than the program has, or a buffer or block
// that runs past the top of the address space (bare_semihost_lengths.s says
// each). A write goes out up to the end of the memory the program has (its
// .data page and its .bss, which it never touched, up to 0xc000) and
// answers the rest as not written, or -1 where it has none of it; nothing
// that wraps round is read or written at address 0 (the markers there and
// at the top stay). No page is made for what a call reads: 2 GiB asked
// cost neither the host file nor the host's memory more than the program
// has.
TEST(SemihostExe, CallsTakeOnlyTheMemoryTheProgramHasAndNeverWrapRound)
{
    const std::string program = ArmProgramPath("bare_semihost_lengths");
    RunResult r;
    {
        NoLeakCheckAtExit measured;
        r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", program}, "120");
    }
    const uint32_t buffer = ArmProgramSection(program, ".data").start;
    const uint32_t end = ArmProgramSection(program, ".bss").end;
    ASSERT_EQ(end % 4096, 0u);
    const uint32_t had = end - buffer;
    auto line = [](const char *name, uint32_t answer, uint32_t file) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %08x %08x\n", name, answer, file);
        return std::string(text);
    };
    const uint32_t refused = 0xFFFFFFFF;
    const uint32_t file = had + 16 + 8192;
    const std::string want = line("big write", 0x80000000u - had, had) +
                             line("unmade write", refused, had) +
                             line("straddling write", 48, had + 16) +
                             line("bss write", 0, file) +
                             line("wrapping buffer", refused, file) +
                             line("wrapping block", refused, file) +
                             line("wrapping read", refused, file) +
                             line("wrapping cmdline", refused, file) +
                             line("wrapping heapinfo", refused, file) +
                             "write0 []\nmarkers intact\n";
    EXPECT_EQ(r.out, want) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.max_rss_kb, 128 * 1024);
}

// Buffers of the program's own memory that it touched only in part (a
// block from malloc, a local array, memory an alloc command made) go out
// whole through fwrite, write and SYS_WRITE, the untouched part as zeros,
// whatever the page size, as on qemu-arm; a write from 16 bytes below the
// heap's top that SYS_HEAPINFO gives writes those 16 and answers the 48
// past the top as not written (semihost_untouched.c says each).
class SemihostUntouchedExe : public ScratchDir {};

TEST_F(SemihostUntouchedExe, ABufferTheProgramTouchedInPartGoesOutWhole)
{
    const std::string program = ArmProgramPath("semihost_untouched");
    const std::string stack = std::string("S") + std::string((200 << 10) - (16 << 10) - 1, '\0') +
                              std::string(16 << 10, '\xA5');
    const std::string heap = "first 16 bytes.." + std::string((256 << 10) - 32, '\0') +
                             "..last 16 bytes!";
    const std::string alloc = "A" + std::string(0x30000 - 1, '\0');
    const std::string whole = "stack 204800 of 204800\nheap 262144 of 262144\n";
    auto check_files = [&](bool all) {
        EXPECT_TRUE(read(path("stack.out")) == stack) << read(path("stack.out")).size();
        EXPECT_TRUE(read(path("heap.out")) == heap) << read(path("heap.out")).size();
        if (all) {
            EXPECT_TRUE(read(path("alloc.out")) == alloc) << read(path("alloc.out")).size();
            EXPECT_EQ(read(path("top.out")), std::string(16, '\0'));
        }
    };
    if (std::system("command -v qemu-arm >/dev/null 2>&1") == 0) {
        SCOPED_TRACE("qemu-arm");
        const RunResult want = RunOstrixBounded({program, root_}, "60", "qemu-arm");
        EXPECT_EQ(want.out, whole) << want.err;
        EXPECT_EQ(want.exit_code, 0) << want.err;
        check_files(false);
    }
    for (const char *page : {"1024", "4096", "65536"}) {
        SCOPED_TRACE(std::string("-page ") + page);
        for (const char *name : {"stack.out", "heap.out", "alloc.out", "top.out"})
            std::remove(path(name).c_str());
        const RunResult r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", "-page", page, "-C",
                                              "alloc 0x40000000 0x30000", program, root_,
                                              "alloc", "0x40000000", "0x30000", "top"},
                                             "60");
        EXPECT_EQ(r.out, whole + "alloc 196608 of 196608\ntop 16 of 64\n") << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        check_files(true);
    }
}

// A read of a host file into the program's own code answers -1 and takes
// nothing from the file: the bytes it could not take come with the next
// read, into memory that takes them.
class SemihostReadExe : public ScratchDir {};

TEST_F(SemihostReadExe, AReadRefusedByTheProgramsMemoryLosesNoBytes)
{
    const std::string file = write("data.txt", "0123456789abcdef");
    const RunResult r =
        RunOstrixBounded({"-semihost", "-cpu=arm9e", ArmProgramPath("semihost_read_code"), file}, "120");
    EXPECT_EQ(r.out, "into code -1, then 0 left: 0123456789abcdef\n") << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
