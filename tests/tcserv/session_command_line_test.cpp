// The command line a debugger's load gives a program: whole, however long,
// on the first load and on a reload with the stored arguments, with the
// line that says newlib's start-up buffer cut it sent to the debugger; and
// a load whose argument block would land in the program's code refused
// with the line that says so. The cmdline program in ARM, Thumb-2 and the
// Thumb of ARMv5TE, each session bounded by the client's time-outs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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
// inside the code fails the load with the line that names it, where the
// block once overwrote the code and the program then ran astray.
TEST_F(CommandLineSession, ALoadWithTheStackInTheCodeFailsWithItsReason)
{
    const SessionRun r = RunClient("dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": )" +
                                                         JsonText(OSTRIX_ARM_PROGRAMS + "/cmdline_arm.elf") +
                                                         R"(, "args": "a", "flags": 0},
   "expect": {"result": 0}},
  {"expect_message": "below the initial stack pointer 0x8100 they reach into the program's read-only image; -sp <address> sets a stack pointer outside it"},
  {"close": true}
])",
                                   "-semihost -cpu=cortexa8 -sp 0x8100");
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
