// The command line a debugger's load gives a program: whole, however long,
// on the first load and on a reload with the stored arguments, with the
// line that says newlib's start-up buffer cut it sent to the debugger; and
// a load whose argument block would land in the program's code or data
// refused with the line that says so. The cmdline program in ARM, Thumb-2
// and the Thumb of ARMv5TE, each session bounded by the client's time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"
#include "tcserv/shell_run.h"

namespace {

// The highest end of a program's sections.
uint32_t ImageEnd(const std::vector<SectionBounds> &image)
{
    uint32_t high = 0;
    for (const SectionBounds &s : image)
        high = std::max(high, s.end);
    return high;
}

// What the cmdline program prints for its line: the words newlib's
// start-up makes of the 254 bytes its buffer holds, then the whole line
// from its own 64 KiB request.
std::string CmdlineProgramOutput(const std::string &line)
{
    std::istringstream words(line.substr(0, 254));
    std::vector<std::string> seen;
    for (std::string w; words >> w;)
        seen.push_back(w);
    return "crt " + std::to_string(seen.size()) + " " + (seen.size() > 1 ? seen.back() : "-") +
           "\nown " + std::to_string(line.size()) + " 0\n" + line + "\n";
}

class CommandLineSession : public SessionDirTest {};

TEST_F(CommandLineSession, ALoadGivesTheWholeLine)
{
    struct Build {
        const char *program, *args;
    };
    const Build builds[] = {
        {"cmdline_arm", "-semihost -cpu=cortexa8"},
        {"cmdline_thumb2", "-semihost -cpu=cortexa8"},
        {"cmdline_thumb", "-semihost -cpu=arm9e"},
    };
    std::string words;
    for (int i = 1; i <= 200; i++)
        words += (i > 1 ? " w" : "w") + std::to_string(i);
    for (const Build &b : builds) {
        SCOPED_TRACE(b.program);
        const std::string program = OSTRIX_ARM_PROGRAMS + "/" + b.program + ".elf";
        const std::string line = program + " " + words + " ";
        const std::string run = R"(
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": )" + SessionJsonText(CmdlineProgramOutput(line)) + R"(}},)";
        const SessionRun r = RunClient("dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": )" + SessionJsonText(program) +
                                                         R"(, "args": )" + SessionJsonText(words) +
                                                         R"(, "flags": 0},
   "expect": {"result": 1}},)" + run + R"(
  {"expect_message": )" + SessionJsonText("sim:: the program's command line (" +
                                   std::to_string(line.size()) +
                                   " bytes) was cut to 254 bytes, all that its buffer holds") +
                                       R"(},
  {"send": "LoadUserProgram", "fields": {"filename": "", "args": null}, "expect": {"result": 1}},)" +
                                           run + R"(
  {"quit": true, "expect_exit": 0}
])",
                                       b.args);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// The debugger's own writes may go into the program's code, but the
// argument block of its load is the program's: an initial stack pointer
// inside the code, or inside the program's data or .bss, fails the load
// with the line that names -sp, where the block once overwrote the code or
// was overwritten by the program's start-up, and the program then ran
// astray. An odd one is rounded down as on the command line, and the
// program loads and runs to its end with the rounded stack.
TEST_F(CommandLineSession, ALoadWithTheStackInTheImageFailsWithItsReason)
{
    const std::string program = OSTRIX_ARM_PROGRAMS + "/cmdline_arm.elf";
    const SectionBounds bss = ArmProgramSection(program, ".bss");
    ASSERT_LT(bss.start + 0x100, bss.end);
    char in_bss[16];
    std::snprintf(in_bss, sizeof in_bss, "0x%x", (bss.start + bss.end) / 2 & ~7u);
    struct Case {
        std::string sp;
        std::string told;  // empty: the load succeeds
    };
    const Case cases[] = {
        {"0x8100", "below the initial stack pointer 0x8100 they reach into the program's "
                   "read-only image; -sp <address> sets a stack pointer outside it"},
        {in_bss, "below the initial stack pointer " + std::string(in_bss) +
                     " they reach into the program's writable data; -sp <address> sets a stack "
                     "pointer outside it"},
        {"0xA0020002", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("-sp " + c.sp);
        const std::string load = R"([
  {"send": "LoadUserProgram", "fields": {"filename": )" + SessionJsonText(program) +
                                 R"(, "args": "a", "flags": 0},)";
        const std::string script =
            c.told.empty()
                ? load + R"(
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": )" + SessionJsonText(CmdlineProgramOutput(program + " a ")) + R"(}},
  {"quit": true, "expect_exit": 0}
])"
                : load + R"(
   "expect": {"result": 0}},
  {"expect_message": )" + SessionJsonText(c.told) + R"(},
  {"close": true}
])";
        const SessionRun r = RunClient("dbgrequests.py", script, "-semihost -cpu=cortexa8 -sp " + c.sp);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// A debugger's load of a semihosting program whose stack pointer leaves
// newlib's start-up too little room, above the image or below it, fails
// with the line that names -sp, as on the command line. One with room
// enough loads and runs to its end, also after the failed load of a larger
// program, whose end the heap's base once kept: the program's recursion
// from its initial stack then ran on through the heap into the program's
// own data; it stops at the stack area's bottom, short of them, with the
// stack overflow's message.
TEST_F(CommandLineSession, ALoadWhoseStackPointerLeavesTooLittleRoomFails)
{
    const std::string program = OSTRIX_ARM_PROGRAMS + "/sp_room_arm.elf";
    const std::string larger = OSTRIX_ARM_PROGRAMS + "/stack_frames_arm.elf";
    const std::vector<SectionBounds> image = ArmProgramImage(program);
    ASSERT_FALSE(image.empty());
    const uint32_t low = image.front().start, high = ImageEnd(image), base = (high + 7) & ~7u;
    const std::string extent = HexText(low) + "-" + HexText(high);
    const std::string works = HexText(base + 0xB000);
    const uint32_t roomy = base + 0xF000;
    ASSERT_LT(roomy, ArmProgramSection(larger, ".bss").end);
    auto load = [](const std::string &file, const std::string &args, int result) {
        return R"(
  {"send": "LoadUserProgram", "fields": {"filename": )" + SessionJsonText(file) + R"(, "args": )" +
               SessionJsonText(args) + R"(, "flags": 0}, "expect": {"result": )" +
               std::to_string(result) + "}},";
    };
    struct Case {
        uint32_t sp;
        std::string steps;
    };
    const Case cases[] = {
        {base + 0x9000, load(program, "", 0) + R"(
  {"expect_message": )" + SessionJsonText("The initial stack pointer " + HexText(base + 0x9000) +
                                   " leaves 36864 bytes above the program's image at " + extent +
                                   ", less than the 45056 that newlib's start-up needs for its "
                                   "stacks, the program's own and a heap; -sp <address> sets one "
                                   "with room enough, such as " + works) + R"(},
  {"close": true})"},
        {low - 0x1000, load(program, "", 0) + R"(
  {"expect_message": )" + SessionJsonText("The initial stack pointer " + HexText(low - 0x1000) + " leaves " +
                                   std::to_string(low - 0x1000) +
                                   " bytes down to address 0, below the program's image at " +
                                   extent + ", less than the 32768 that newlib's start-up needs "
                                   "for its stacks and the program's own; -sp <address> sets one "
                                   "with room enough, such as 0x8000") + R"(},
  {"close": true})"},
        {roomy, load(larger, "", 0) + load(program, "", 1) + R"(
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": "table whole\nheap ok\n"}},)" + load(program, "deep", 1) + R"(
  {"run": {"resume": true}, "expect": {"result": 3}},
  {"expect_message": )" + SessionJsonText(" has run below the stack area's bottom ") + R"(},
  {"expect_message": )" + SessionJsonText(", towards the heap and the program's image at " + extent +
                                   "; -sp <address> sets an initial stack pointer with more room "
                                   "above the image)") + R"(},
  {"quit": true, "expect_exit": 1})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("-sp " + HexText(c.sp));
        const SessionRun r =
            RunClient("dbgrequests.py", "[" + c.steps + "\n]", "-semihost -cpu=cortexa8 -sp " + HexText(c.sp));
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// Under a debugger's load as on the command line, only a program whose
// symbol table shows newlib's start-up has its room measured at the load.
// One without a symbol table, whose start-up may be its own, loads, and its
// start-up's SYS_HEAPINFO call with too little room sends the debugger the
// warning that names -sp and lets the run go on: it ends with status 0
// (without a heap, which the start-up's stacks took), where it stopped there
// and the simulator quit with status 1. With room enough it runs to its end
// without a word. A program without newlib's start-up, which never asks for
// SYS_HEAPINFO, loads and runs to its end with a stack pointer between its
// sections, where its load was refused.
TEST_F(CommandLineSession, OnlyNewlibsStartUpHasItsRoomMeasured)
{
    const std::string stripped = OSTRIX_ARM_PROGRAMS + "/sp_room_stripped.elf";
    const std::vector<SectionBounds> image = ArmProgramImage(stripped);
    ASSERT_FALSE(image.empty());
    const uint32_t high = ImageEnd(image), base = (high + 7) & ~7u;
    auto load = [](const std::string &file) {
        return R"(
  {"send": "LoadUserProgram", "fields": {"filename": )" + SessionJsonText(file) +
               R"(, "args": "", "flags": 0}, "expect": {"result": 1}},)";
    };
    auto runs = [](const std::string &output) {
        return R"(
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": )" + SessionJsonText(output) + R"(}},
  {"quit": true, "expect_exit": 0})";
    };
    struct Case {
        std::string what, sp, steps;
    };
    const Case cases[] = {
        {"without symbols, too little room", HexText(base + 0x9000), load(stripped) + R"(
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": "table whole\nheap none\n"}},
  {"expect_message": )" + SessionJsonText("sim:: warning: the initial stack pointer " + HexText(base + 0x9000) +
                                   " leaves 36864 bytes above the program's image at " +
                                   HexText(image.front().start) + "-" + HexText(high) +
                                   ", less than the 45056 that newlib's start-up needs for its "
                                   "stacks, the program's own and a heap; -sp <address> sets one "
                                   "with room enough, such as " + HexText(base + 0xB000) +
                                   "; the program has no symbol table to show its start-up, which "
                                   "may be its own: the run goes on") + R"(},
  {"quit": true, "expect_exit": 0})"},
        {"without symbols, room enough", HexText(base + 0xB000),
         load(stripped) + runs("table whole\nheap ok\n")},
        {"bare", "0x8000",
         load(OSTRIX_ARM_PROGRAMS + "/bare_semihost_sp.elf") + runs("bare semihosting program ran\n")},
        {"bare without symbols", "0x8000",
         load(OSTRIX_ARM_PROGRAMS + "/bare_semihost_sp_stripped.elf") +
             runs("bare semihosting program ran\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what + ", -sp " + c.sp);
        const SessionRun r =
            RunClient("dbgrequests.py", "[" + c.steps + "\n]", "-semihost -cpu=arm7tm -sp " + c.sp);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
