// A debugger's load of a program whose .stack section lies right after
// .bss, where newlib's heap starts, with the stack pointer at the
// section's top: the load sends the line that says what heap the section
// leaves beside the stack area and names -sp, as the command line prints
// it, and the run ends as there. Each session bounded by the client's
// time-outs.
#include <gtest/gtest.h>

#include <string>

#include "sim/run_ostrix.h"
#include "tcserv/shell_run.h"

namespace {

class StackSectionSession : public SessionDirTest {};

// The line comes at the load, where the room is measured for a program
// whose symbol table shows newlib's start-up, and the program gets the
// heap it names: its output and status 2 as on the command line, where it
// had 9 blocks and no line named -sp. With the stack pointer the line
// suggests it gets all 40 blocks, and no line.
TEST_F(StackSectionSession, ALoadTellsWhatHeapTheSectionLeaves)
{
    const std::string program = OSTRIX_ARM_PROGRAMS + "/sp_section_heap_arm.elf";
    const std::string sp = HexText(ArmProgramSection(program, ".stack").end);
    const RunResult alone = RunOstrixBounded({"-semihost", "-cpu=cortexa8", "-sp", sp, program});
    ASSERT_EQ(alone.exit_code, 2) << alone.err;
    const std::string told = "sim:: the initial stack pointer " + sp +
                             " lies in the program's .stack section at ";
    ASSERT_EQ(alone.err.rfind(told, 0), 0u) << alone.err;
    const size_t such = alone.err.find("such as 0x");
    ASSERT_NE(such, std::string::npos) << alone.err;
    const std::string works = alone.err.substr(such + 8, alone.err.find(',', such) - such - 8);
    const std::string load = R"(
  {"send": "LoadUserProgram", "fields": {"filename": )" + SessionJsonText(program) +
                             R"(, "args": "", "flags": 0}, "expect": {"result": 1}},)";
    const struct {
        std::string sp, steps;
    } sessions[] = {
        {sp, load + R"(
  {"expect_message": )" + SessionJsonText(alone.err.substr(0, alone.err.size() - 1)) + R"(},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 2},
   "expect_output": {"1": )" + SessionJsonText(alone.out) + R"(}},
  {"quit": true, "expect_exit": 2})"},
        {works, load + R"(
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 0},
   "expect_output": {"1": "40 of 40 blocks, whole\n"}},
  {"quit": true, "expect_exit": 0})"},
    };
    for (const auto &s : sessions) {
        SCOPED_TRACE("-sp " + s.sp);
        const SessionRun r = RunClient("dbgrequests.py", "[" + s.steps + "\n]",
                                       "-semihost -cpu=cortexa8 -sp " + s.sp);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
