// The executable's start-up as a user sees it: exit codes and the texts on
// standard error for tables of command lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> err_has;     // each must appear, in this order
    std::vector<std::string> err_lacks;   // none may appear
};

void Check(const Case &c, const RunResult &r)
{
    std::string line;
    for (const auto &a : c.args)
        line += a + " ";
    SCOPED_TRACE("ostrix " + line);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    size_t at = 0;
    for (const auto &text : c.err_has) {
        size_t found = r.err.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing \"" << text << "\" in:\n" << r.err;
        if (found != std::string::npos)
            at = found + text.size();
    }
    for (const auto &text : c.err_lacks)
        EXPECT_EQ(r.err.find(text), std::string::npos) << "unexpected \"" << text << "\" in:\n" << r.err;
}

const char kPerfRebuild[] =
    "rebuild with \"--no_quit_after_warnings -DIGNORE_CERTAIN_DEBUGFLAGS_FOR_BETTER_PERFORMANCE=0\"";

TEST(StartupExe, CommandLinesGiveTheirTextsAndExitCodes)
{
    const std::vector<Case> cases = {
        {{}, 1, {"ostrix: error: No file name specified.\n"}, {}},
        {{"-smp", "x"}, 1, {"-smp is no longer supported"}, {"No file name"}},
        // No pass looks at the words after the program: they are its own.
        {{"x", "-smp"}, 1, {"sim:: error opening file: x\n"}, {"-smp is no longer supported"}},
        {{"-sysval"}, 1, {"Option '-sysval' requires an argument"}, {}},
        {{"-B", "-L", "x"}, 1, {"Byte sex already fixed!"}, {}},
        {{"-Bwhatever", "-B", "x"}, 1, {"Byte sex already fixed!"}, {}},
        {{"-bogus"}, 1, {"SIM-ARM: Unknown option: <-bogus>", "No file name specified."}, {}},
        {{"-X148"}, 1, {"Invalid Xswitch: -X148", "SIM-ARM: Unknown option: <-X148>"}, {}},
        {{"-X165"}, 1, {"Invalid Xswitch: -X165", "SIM-ARM: Unknown option: <-X165>"}, {}},
        {{"-Xno_such_flag"}, 1, {"Invalid Xswitch: -Xno_such_flag"}, {}},
        {{"-X0x10"},
         1,
         {"warning: Xswitch 16 has been disabled for performance reasons --", kPerfRebuild},
         {"Unknown option"}},
        // Clearing a performance flag gives no warning.
        {{"-Z16"}, 1, {"No file name specified."}, {"performance", "Unknown option"}},
        {{"-Xdremixval", "-Zdremixval"}, 1, {"No file name specified."}, {"Invalid", "Unknown"}},
        {{"-E"}, 1, {"SIM-ARM: Unknown option: <-E>"}, {}},
        {{"-E5", "-rwmwr", "-stackcheck", "-trace_simulate_timestamps"},
         1,
         {"No file name specified."},
         {"Unknown option"}},
        // The time limit is taken without a word; the missing program ends the run.
        {{"-T7"}, 1, {"No file name specified."}, {"-T", "Unknown option"}},
        {{"-T"}, 1, {"SIM-ARM: Unknown option: <-T>"}, {}},
        {{"-inmemtm", "x"}, 1, {"The -inmemtm option has been removed"}, {}},
        {{"-o"}, 1, {"Need file for -o"}, {}},
        {{"-o", ""}, 1, {"Need file for -o"}, {}},
        {{"-o", "/nonexistent/dir/file"}, 1, {"Couldn't open output file"}, {}},
        {{"-flash"}, 1, {"Need options for -flash"}, {}},
        {{"-C", "pic"}, 1, {"Illegal -C option."}, {}},
        {{"-tftp"}, 1, {"SIM-ARM: Unknown option: <-tftp>"}, {}},
        {{"-data"}, 1, {"SIM-ARM: Unknown option: <-data>"}, {}},
        // Option words after the program name belong to the program.
        {{"prog", "-bogus"}, 1, {"prog"}, {"Unknown option"}},
        // "localhost" without a port number is no debugger link.
        {{"localhost", "abc"}, 1, {"localhost"}, {"PANDO"}},
    };
    for (const auto &c : cases)
        Check(c, RunOstrix(c.args));
}

TEST(StartupExe, DebuggerLinksThatCannotBeMadeEndTheRun)
{
    const std::string exe = OSTRIX_EXE;
    const std::vector<Case> cases = {
        // Nothing listens on port 1: the link cannot synchronize.
        {{"localhost", "1", "x"}, 1, {"fatal: Failed to synchronize, exiting."}, {"PANDO"}},
        {{"-connect_servicerouter", "x"}, 1, {exe + ": Could not connect to PANDO"}, {}},
        {{"-sr_connect_servicerouter_port", "7", "x"}, 1, {"Could not connect to PANDO"}, {}},
        // Without its value the option does not ask for the broker.
        {{"-sr_connect_servicerouter_port"}, 1, {"No file name specified."}, {"PANDO"}},
        // The dropped "-from_ivex" leaves the real path in the message.
        {{"-from_ivex", "-connect_servicerouter", "x"}, 1, {exe + ": Could not connect to PANDO"}, {}},
        {{"localhost", "1"}, 1, {"fatal: Failed to synchronize, exiting."}, {}},
    };
    // With a debugger link requested, messages go through the link's
    // message hook, which prints on standard output while no debugger is
    // connected.
    for (const auto &c : cases) {
        RunResult r = RunOstrix(c.args);
        r.err = r.out + r.err;
        Check(c, r);
    }
}

TEST(StartupExe, FromIvexIsDroppedBeforeTheOptionPasses)
{
    RunResult r = RunOstrix({"-from_ivex", "-bogus"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Unknown option: <-bogus>"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("-from_ivex"), std::string::npos) << r.err;
}

TEST(StartupExe, TotalCyclesIsPrintedAtExitOnRequest)
{
    RunResult r = RunOstrix({"-Xshow_total_cycles", "x"});
    EXPECT_NE(r.err.find("Total Cycles: 0\n"), std::string::npos) << r.err;
    r = RunOstrix({"x"});
    EXPECT_EQ(r.err.find("Total Cycles"), std::string::npos) << r.err;
}

TEST(StartupExe, VersionReportGoesToStandardOutput)
{
    RunResult r = RunOstrix({"-V"});
    // The banner: the simulator's name before the notice line, then the release.
    EXPECT_EQ(r.out.rfind("SIM-ARM: Copyright", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nRelease: Version 7.0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("SIM-ARM"), std::string::npos) << r.err;
}

TEST(StartupExe, OutputFileIsCreated)
{
    char dir[] = "/tmp/ostrix_o_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/out.txt";
    RunResult r = RunOstrix({"-o", file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove_all(dir);
}

// The program's own file name selects the family; a "qarn" name other than
// "qarnppc" is refused.
TEST(StartupExe, ProgramNameSelectsTheFamily)
{
    char dir[] = "/tmp/ostrix_name_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    auto link = [&](const std::string &name) {
        std::string p = std::string(dir) + "/" + name;
        std::filesystem::create_symlink(OSTRIX_EXE, p);
        return p;
    };
    RunResult bad = RunOstrix({"x"}, link("qarnxyz"));
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("qarnxyz: error: Unrecognized qarn architecure.\n"), std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.err.find("cannot be loaded"), std::string::npos) << bad.err;

    RunResult good = RunOstrix({}, link("QARNPPC.exe"));
    EXPECT_EQ(good.exit_code, 1);
    EXPECT_NE(good.err.find("QARNPPC: error: No file name specified."), std::string::npos)
        << good.err;
    std::filesystem::remove_all(dir);
}

} // namespace
