// What a program is given to start with: its whole command line, however
// long, as much of it as each buffer it offers holds, with one line on
// standard error for each size a buffer cut an argument to; and the
// argument block the start-up places below the initial stack pointer, or
// the one line that says why it could not, and the line that says an odd
// stack pointer was rounded. The cmdline program in ARM, Thumb-2 and the
// Thumb of ARMv5TE; every run is bounded by timeout(1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

const ArmProgramBuild kCommandLineBuilds[] = {
    {"cmdline_arm", "-cpu=cortexa8"},
    {"cmdline_thumb2", "-cpu=cortexa8"},
    {"cmdline_thumb", "-cpu=arm9e"},
};

// newlib's start-up reads the line into a buffer of 255 bytes.
const size_t kNewlibLine = 254;
// The program's own request offers 64 KiB.
const size_t kOwnLine = 65535;

// What the cmdline program prints for the line it is given: the words
// newlib's start-up makes of what its buffer holds, then the line as far
// as its own buffer holds it.
std::string CmdlineOutput(const std::string &line)
{
    std::istringstream words(line.substr(0, kNewlibLine));
    std::vector<std::string> seen;
    for (std::string w; words >> w;)
        seen.push_back(w);
    const std::string own = line.substr(0, kOwnLine);
    return "crt " + std::to_string(seen.size()) + " " + (seen.size() > 1 ? seen.back() : "-") +
           "\nown " + std::to_string(own.size()) + " 0\n" + own + "\n";
}

std::string CutLine(size_t whole, size_t kept)
{
    return "sim:: the program's command line (" + std::to_string(whole) + " bytes) was cut to " +
           std::to_string(kept) + " bytes, all that its buffer holds\n";
}

// What standard error says of a line of this length: a line for each
// buffer that cut a byte of an argument, newlib's start-up's then the
// program's own. A buffer that lost only the blank after the last word cut
// nothing.
std::string CutLines(size_t whole)
{
    std::string lines;
    for (size_t kept : {kNewlibLine, kOwnLine}) {
        if (whole > kept + 1)
            lines += CutLine(whole, kept);
    }
    return lines;
}

// A program with 200 arguments gets all of them from its own request, and
// newlib's start-up the 254 bytes its buffer holds, told in one line; a
// line longer than the program's own 64 KiB buffer as well is told once
// more, with what that buffer kept. A short line is given whole and nothing
// is told; nor is a line of 255 bytes, of which newlib's buffer holds all
// but the trailing blank, where one of 256 bytes is cut.
TEST(ProgramCommandLine, AProgramGetsItsWholeLineOrALineSaysWhatEachBufferKept)
{
    std::vector<std::string> many;
    for (int i = 1; i <= 200; i++)
        many.push_back("w" + std::to_string(i));
    for (const ArmProgramBuild &b : kCommandLineBuilds) {
        const std::string program = ArmProgramPath(b.program);
        // One word after the program's name that makes the line this long.
        auto line_of = [&](size_t length) {
            return std::vector<std::string>{std::string(length - program.size() - 2, 'y')};
        };
        const std::vector<std::vector<std::string>> tails = {
            {"a", "bc"},
            line_of(kNewlibLine + 1),
            line_of(kNewlibLine + 2),
            many,
            std::vector<std::string>(70, std::string(1000, 'x')),
        };
        for (const std::vector<std::string> &tail : tails) {
            std::string line = program + " ";
            for (const std::string &w : tail)
                line += w + " ";
            SCOPED_TRACE(std::string(b.program) + " with " + std::to_string(tail.size()) +
                         " arguments, " + std::to_string(line.size()) + " bytes");
            std::vector<std::string> args = {"-semihost", b.cpu, program};
            args.insert(args.end(), tail.begin(), tail.end());
            const RunResult r = RunOstrixBounded(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, CmdlineOutput(line));
            EXPECT_EQ(r.err, CutLines(line.size()));
        }
    }
}

// A program that asks again with buffers of other sizes is told of each
// size that cut a byte of an argument once, whatever the order and however
// often it asks; a buffer one byte short of the line holds all but the
// trailing blank and cut nothing. The buffers are sized by the line's
// length L: an argument of -3 asks with L - 3 bytes.
TEST(ProgramCommandLine, EachBufferSizeThatCutAnArgumentIsToldOnce)
{
    struct Case {
        std::vector<std::string> offsets;
        std::vector<int> kept_told;  // L minus these, in this order
    };
    const Case cases[] = {
        {{"0"}, {}},
        {{"1", "0", "200"}, {}},
        {{"-1"}, {2}},
        {{"-1", "-1", "0", "-1"}, {2}},
        {{"-1", "-3", "-1", "0", "-3"}, {2, 4}},
        {{"-30", "-1", "-29"}, {31, 2, 30}},
    };
    const std::string program = ArmProgramPath("cmdline_cuts");
    for (const Case &c : cases) {
        std::string line = program + " ";
        std::string out;
        for (const std::string &o : c.offsets)
            line += o + " ";
        const int whole = static_cast<int>(line.size());
        for (const std::string &o : c.offsets) {
            const int size = whole + std::stoi(o);
            out += std::to_string(size) + " " + std::to_string(std::min(size - 1, whole)) + "\n";
        }
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"-semihost", "-cpu=arm7tm", program};
        args.insert(args.end(), c.offsets.begin(), c.offsets.end());
        const RunResult r = RunOstrixBounded(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, out);
        std::string told;
        for (int k : c.kept_told)
            told += CutLine(line.size(), line.size() - k);
        EXPECT_EQ(r.err, told);
    }
}

// An initial stack pointer that leaves no room for the argument block ends
// the start-up with one line naming the cause and -sp, and status 1; one
// beyond 32 bits is refused as a bad value before the usage list.
TEST(ProgramCommandLine, StackPointersWithoutRoomForTheArgumentsAreNamed)
{
    struct Case {
        const char *sp;
        int exit_code;
        std::vector<std::string> err_has;  // in this order, on the first line
    };
    const Case cases[] = {
        // Inside the program's code, which starts at 0x8000.
        {"0x8100", 1,
         {"The program's arguments cannot be written at 0x80",
          ": below the initial stack pointer 0x8100 they reach into the program's read-only "
          "image; -sp <address> sets a stack pointer outside it"}},
        {"0x8010", 1, {"initial stack pointer 0x8010 they reach into the program's read-only"}},
        {"0x10", 1,
         {"Arguments to program overran allowed limit! The initial stack pointer 0x10 is too low "
          "for the program's ",
          " bytes of arguments and environment; -sp <address> sets a higher one"}},
        {"0", 1, {"The initial stack pointer 0x0 is too low", "-sp <address>"}},
        {"0x100000000", 1, {"ostrix: error: -sp 0x100000000: a stack address is 0 to 0xFFFFFFFF"}},
        {"0x1ffff0000", 1, {"ostrix: error: -sp 0x1ffff0000: a stack address is 0 to 0xFFFFFFFF"}},
        {"-1", 1, {"ostrix: error: -sp -1: a stack address is 0 to 0xFFFFFFFF"}},
        {"0x400000", 0, {}},
    };
    const std::string program = ArmProgramPath("cmdline_arm");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("-sp ") + c.sp);
        const RunResult r = RunOstrixBounded({"-semihost", "-cpu=cortexa8", "-sp", c.sp, program, "a"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const std::string first = r.err.substr(0, r.err.find('\n'));
        size_t at = 0;
        for (const std::string &part : c.err_has) {
            const size_t found = first.find(part, at);
            EXPECT_NE(found, std::string::npos) << "no \"" << part << "\" in:\n" << r.err;
            at = found == std::string::npos ? at : found + part.size();
        }
        if (c.exit_code == 0) {
            EXPECT_EQ(r.out, CmdlineOutput(program + " a "));
            EXPECT_EQ(r.err, "");
        } else if (Has(first, "ostrix: error: -sp")) {
            EXPECT_TRUE(Has(r.err, "\nUsage: ostrix [options] file\n")) << r.err;
        } else {
            // The start-up's line is all: the program never ran.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

// An initial stack pointer inside the program's writable data, .data or
// .bss, or at the end of .bss with the block below it, is refused before
// the run with one line that names -sp, where the block was once written
// over the data and the program's start-up then ran its stack through
// them. One that is no multiple of 8 is rounded down, told in one line, and
// the program runs as with the rounded value given, where newlib's
// start-up once faulted on every unaligned access of its stack.
TEST(ProgramCommandLine, AStackPointerInTheDataIsRefusedAndAnOddOneRoundedDown)
{
    for (const ArmProgramBuild &b : kCommandLineBuilds) {
        const std::string program = ArmProgramPath(b.program);
        const SectionBounds data = ArmProgramSection(program, ".data");
        const SectionBounds bss = ArmProgramSection(program, ".bss");
        ASSERT_LT(data.start, data.end) << program;
        ASSERT_LT(bss.start + 0x100, bss.end) << program;
        struct Case {
            uint32_t sp;
            const char *rounded_to;  // null: refused
        };
        const Case cases[] = {
            {(data.start + data.end) / 2 & ~7u, nullptr},
            {(bss.start + bss.end) / 2 & ~7u, nullptr},
            {bss.end, nullptr},
            {0xFFFFFFFF, "0xfffffff8"},
            {0xA0020002, "0xa0020000"},
        };
        for (const Case &c : cases) {
            char sp[16];
            std::snprintf(sp, sizeof sp, "0x%x", c.sp);
            SCOPED_TRACE(std::string(b.program) + " -sp " + sp);
            const RunResult r = RunOstrixBounded({"-semihost", b.cpu, "-sp", sp, program, "a"});
            if (c.rounded_to) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out, CmdlineOutput(program + " a "));
                EXPECT_EQ(r.err, "ostrix: warning: -sp " + std::string(sp) + ": rounded down to " +
                                     c.rounded_to +
                                     ", as the stack pointer must be a multiple of 8 at each "
                                     "call; -sp <address> with a multiple of 8 starts the stack "
                                     "where given\n");
                continue;
            }
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(Has(r.err, ": below the initial stack pointer " + std::string(sp) +
                                       " they reach into the program's writable data; -sp "
                                       "<address> sets a stack pointer outside it\n"))
                << r.err;
        }
    }
}

}  // namespace
