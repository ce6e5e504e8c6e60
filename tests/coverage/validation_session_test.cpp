// Coverage validation and MC/DC under a debugger: the test debugger
// (dbgrequests.py) starts ostrix with the validation's option, loads the
// program with LoadUserProgram as a debugger does (no text or data base:
// both fields the invalid address), runs it to its exit serving its calls,
// and quits; the run must end as it does standalone, except that a failed
// check stops the program and leaves the session to the debugger.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/run_ostrix.h"
#include "symtab/dlakit/st_dlakit.h"
#include "tcserv/shell_run.h"

namespace {

class ValidationSession : public SessionDirTest {
protected:
    // The built program copied into the session's directory as name.
    std::string Copy(const std::string &program, const std::string &name)
    {
        const std::string path = dir_ + "/" + name;
        std::filesystem::copy_file(std::string(OSTRIX_ARM_PROGRAMS) + "/" + program, path);
        return path;
    }
    // The built program copied as prog.elf, with prog.dnm and prog.dla
    // from its debug information.
    std::string CoverageProgram(const std::string &program)
    {
        const std::string path = Copy(program, "prog.elf");
        st_kit::Program p;
        std::string error;
        EXPECT_EQ(st_kit::ProgramFromElf(path, &p, &error), 0) << error;
        EXPECT_EQ(st_kit::WriteProgram(p, dir_ + "/prog", &error), 0) << error;
        return path;
    }
    // The load request of path, with the text and data bases given (the
    // client's invalid address when empty).
    static std::string Load(const std::string &path, const std::string &base = "")
    {
        const std::string bases =
            base.empty() ? "" : R"(, "textbase": )" + base + R"(, "database": )" + base;
        return R"(  {"send": "LoadUserProgram", "fields": {"filename": ")" + path +
               R"(", "args": "", "flags": 0)" + bases + R"(}, "expect": {"result": 1}},
)";
    }
    // Loads path, runs it to its exit with the status given and quits;
    // ostrix's standard output must hold output.
    SessionRun Session(const std::string &path, int status, const std::string &args, const std::string &output = "",
                       const std::string &base = "")
    {
        const std::string s = std::to_string(status);
        return RunClient("dbgrequests.py", "[\n" + Load(path, base) + R"(
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": )" + s + R"(}},
  {"quit": true, "expect_exit": )" + s + R"(, "expect_stdout": ")" + output + R"("}
])",
                         args);
    }
};

// The debugger sends no base, as the invalid address of either width: the
// validator takes no offset, so the counters of a correct program agree
// with the simulation.
TEST_F(ValidationSession, CoverageCountersAgreeWhenTheDebuggerGivesNoBases)
{
    const std::string path = CoverageProgram("bare_covval.elf");
    for (const char *none : {"", "4294967295", "18446744073709551615"}) {
        SCOPED_TRACE(none);
        const SessionRun r = Session(path, 0, "-coverageval", "", none);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("coverageval: error"), std::string::npos) << r.output;
    }
}

// A counter that disagrees stops the program at its exit call with the
// validator's message to the debugger; the session goes on (a register
// still reads) until Quit, which is answered, ends ostrix with status 1 and
// closes the connection in order (the client's quit step checks the end
// of the stream).
TEST_F(ValidationSession, ACoverageMismatchStopsTheProgramAndTheSessionGoesOn)
{
    const std::string path = CoverageProgram("bare_covval_twice.elf");
    const SessionRun r = RunClient("dbgrequests.py", "[\n" + Load(path) + R"(
  {"run": {"resume": true}, "expect": {"result": 3}},
  {"expect_message": "coverageval: error: execution count mismatch on block 0x"},
  {"expect_message": ", instrumented=0x4, simulated=0x2"},
  {"send": "ReadRegister", "fields": {"regNum": 0}, "expect": {"result": 1, "value": 2}},
  {"send": "CheckStatus", "fields": {}, "expect": {"result": 3}},
  {"quit": true, "expect_exit": 1}
])",
                                   "-coverageval");
    EXPECT_EQ(r.status, 0) << r.output;
}

// The program a debugger loaded gets its counter files beside it and its
// report, as one named on the command line does.
TEST_F(ValidationSession, McdcWritesTheCounterFilesOfTheLoadedProgram)
{
    const std::string path = Copy("mcdc_demo.elf", "t.elf");
    const SessionRun r = Session(path, 0, "-semihost -mcdc", "Filename: t.c");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadWholeFile(path + ".qvmcdcz"), std::string("\x0B\0\0\0", 4)) << r.output;
    EXPECT_EQ(ReadWholeFile(path + ".qvdcz"), std::string("\x03\0\0\0", 4)) << r.output;
}

}  // namespace
