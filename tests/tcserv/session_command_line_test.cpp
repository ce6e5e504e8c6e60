// The command line a debugger's load gives a program: whole, however long,
// on the first load and on a reload with the stored arguments, with the
// line that says newlib's start-up buffer cut it sent to the debugger; and
// a load whose argument block would land in the program's code or data
// refused with the line that says so. The cmdline program in ARM, Thumb-2
// and the Thumb of ARMv5TE, each session bounded by the client's time-outs.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"
#include "tcserv/shell_run.h"

namespace {

// The text as a JSON string.
std::string JsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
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
   "expect_output": {"1": )" + JsonText(CmdlineProgramOutput(line)) + R"(}},)";
        const SessionRun r = RunClient("dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": )" + JsonText(program) +
                                                         R"(, "args": )" + JsonText(words) +
                                                         R"(, "flags": 0},
   "expect": {"result": 1}},)" + run + R"(
  {"expect_message": )" + JsonText("sim:: the program's command line (" +
                                   std::to_string(line.size()) +
                                   " bytes) was cut to 254 bytes, all that its buffer holds") +
                                       R"(},
  {"send": "LoadUserProgram", "fields": {"filename": "", "args": null}, "expect": {"result": 1}},)" +
                                           run + R"(
  {"quit": true, "within": 2.0, "expect_exit": 0}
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
  {"send": "LoadUserProgram", "fields": {"filename": )" + JsonText(program) +
                                 R"(, "args": "a", "flags": 0},)";
        const std::string script =
            c.told.empty()
                ? load + R"(
   "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": )" + JsonText(CmdlineProgramOutput(program + " a ")) + R"(}},
  {"quit": true, "within": 2.0, "expect_exit": 0}
])"
                : load + R"(
   "expect": {"result": 0}},
  {"expect_message": )" + JsonText(c.told) + R"(},
  {"close": true}
])";
        const SessionRun r = RunClient("dbgrequests.py", script, "-semihost -cpu=cortexa8 -sp " + c.sp);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
