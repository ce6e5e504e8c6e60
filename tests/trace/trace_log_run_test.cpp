// The "trace" command's log written by ostrix while it runs a bare program
// (bare_trace.s, linked at 0x8000): one line per instruction with its
// counter, pc and disassembly, one line per data access, nothing after
// "trace off". Each run is bounded by timeout(1).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

std::string Program(const char *name)
{
    return std::string(OSTRIX_ARM_PROGRAMS) + "/" + name + ".elf";
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TraceLogRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(Program("bare_trace")))
            GTEST_SKIP() << "bare_trace.elf not built";
        char dir[] = "/tmp/ostrix_tracelog_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        log_ = dir_ + "/t.log";
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    RunResult Run(const std::vector<std::string> &commands)
    {
        std::vector<std::string> args = {"-cpu=arm7tm"};
        for (const std::string &c : commands) {
            args.push_back("-C");
            args.push_back(c);
        }
        args.push_back(Program("bare_trace"));
        return RunOstrixBounded(args, "30");
    }

    std::string dir_;
    std::string log_;
};

const std::regex kInstructionLine(R"( {0,11}(\d+) ([0-9a-f]+) (.{25}))");

TEST_F(TraceLogRun, OneLinePerInstructionAndAccess)
{
    const RunResult r = Run({"trace on " + log_});
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_EQ(r.out, "traced program\n");
    EXPECT_NE(r.err.find("info: tracing enabled to file: " + log_), std::string::npos) << r.err;

    const auto lines = Lines(ReadWholeFile(log_));
    const std::string header = std::string(12, ' ') + " ___PC___     ___Disassembly___    ";
    // The loader's writes of the program's arguments come first; the header
    // precedes the first instruction line.
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("Memory Write: ", 0) == 0)
        at++;
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], header);
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at + 1].substr(0, 17), std::string(11, ' ') + "0 8000");
    EXPECT_EQ(lines[at + 1].size(), 17u + 1 + 25);
    EXPECT_EQ(lines[at + 1].substr(18, 3), "LDR");
    // The literal-pool load, the word and byte stores and the read back.
    EXPECT_TRUE(std::regex_match(lines[at + 2], std::regex("Memory Read: 80[0-9a-f]{2} 12345678")))
        << lines[at + 2];
    const std::string body = ReadWholeFile(log_);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("Memory Write: ([0-9a-f]+) 12345678\n")));
    const uint32_t value = (uint32_t)std::stoul(m[1], nullptr, 16);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Memory Read: %x 12345678\n", value);
    EXPECT_NE(body.find(expected), std::string::npos);
    std::snprintf(expected, sizeof expected, "Memory Write: %x 78\n", value + 4);
    EXPECT_NE(body.find(expected), std::string::npos);

    int expected_counter = 0;
    for (size_t i = at + 1; i < lines.size(); i++) {
        const std::string &line = lines[i];
        std::smatch m;
        if (std::regex_match(line, m, kInstructionLine)) {
            EXPECT_EQ(line.size(), 12u + 1 + m[2].length() + 1 + 25) << line;
            EXPECT_EQ(std::stoi(m[1]), expected_counter) << line;
            expected_counter++;
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(Memory (Read|Write): [0-9a-f]+ ([0-9a-f]{2}|[0-9a-f]{8}))")))
            << "line " << i << ": '" << line << "'";
    }
    // Sixteen instructions up to the exit call, the system-call entry
    // among them.
    EXPECT_EQ(expected_counter, 16);
}

TEST_F(TraceLogRun, DataAccessLimitLeavesLogLinesAlone)
{
    // Debug flag 95 limits the accesses traced per instruction only while a
    // capture runs; the log alone keeps every instruction line.
    const RunResult plain = Run({"trace on " + log_});
    const std::string without = ReadWholeFile(log_);
    std::vector<std::string> args = {"-X95", "-cpu=arm7tm", "-C", "trace on " + log_,
                                     Program("bare_trace")};
    const RunResult limited = RunOstrixBounded(args, "30");
    EXPECT_EQ(limited.exit_code, 42) << limited.err;
    EXPECT_EQ(ReadWholeFile(log_), without);
}

struct CommandCase {
    const char *name;
    std::vector<std::string> commands;  // "@" stands for the log's path
    const char *stderr_has;
    bool log_written;
    bool refused = false;  // the command refused: the run does not start
};

class TraceCommandRun : public TraceLogRun, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TraceCommandRun, MessagesAndLog)
{
    const CommandCase &c = GetParam();
    std::vector<std::string> commands;
    for (std::string command : c.commands) {
        const size_t at = command.find('@');
        if (at != std::string::npos)
            command.replace(at, 1, log_);
        commands.push_back(command);
    }
    const RunResult r = Run(commands);
    EXPECT_EQ(r.exit_code, c.refused ? 1 : 42) << r.err;
    EXPECT_EQ(r.out, c.refused ? "" : "traced program\n");
    if (c.refused) {
        EXPECT_TRUE(r.err.ends_with(": refused, as the line before says; the run does not start "
                                    "without it\n"))
            << r.err;
    }
    std::string expected = c.stderr_has;
    const size_t at = expected.find('@');
    if (at != std::string::npos)
        expected.replace(at, 1, log_);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    const bool exists = std::filesystem::exists(log_);
    if (!c.log_written) {
        // Opened and closed at once: a header is never written.
        EXPECT_TRUE(!exists || ReadWholeFile(log_).empty());
    } else {
        EXPECT_TRUE(exists && !ReadWholeFile(log_).empty());
    }
}

// A log the user names is opened as named: standard output serves. One
// that the disk cannot take is reported once and fails a run whose program
// returned 0; one that cannot be opened keeps the run from starting.
struct UserNamedLogCase {
    const char *name;
    int status;
    const char *stderr_has;
    bool trace_on_stdout;
    bool ran = true;
};

TEST(TraceLogUserNamed, OpenedAsNamedAndAFailureFailsTheRun)
{
    const UserNamedLogCase cases[] = {
        {"/dev/stdout", 0, "info: tracing enabled to file: /dev/stdout", true},
        {"/dev/full", 1, "error: Could not write trace file /dev/full: No space left on device", false},
        {"/nonexistent-dir/t.log", 1,
         "error: Could not open trace file for writing: /nonexistent-dir/t.log: No such file or directory",
         false, false},
    };
    for (const UserNamedLogCase &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunOstrixBounded(
            {"-semihost", "-cpu=arm7tm", "-C", std::string("trace on ") + c.name, Program("hello")}, "60");
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_EQ(r.out.find("Hello from the simulated ARM core") != std::string::npos, c.ran);
        EXPECT_EQ(r.out.find("___PC___") != std::string::npos, c.trace_on_stdout);
        const size_t at = r.err.find(c.stderr_has);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(at, r.err.rfind(c.stderr_has)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TraceCommandRun,
    ::testing::Values(
        CommandCase{"Alone", {"trace"}, "error: Usage: trace <on filename|off>", false, true},
        CommandCase{"UnknownWord", {"trace foo"}, "error: Usage: trace <on filename|off>", false,
                    true},
        CommandCase{"OnWithoutName", {"trace on"}, "error: Usage: trace <on filename|off>", false,
                    true},
        CommandCase{"UpperCaseOn", {"trace ON @"}, "info: tracing enabled to file: @", true},
        CommandCase{"Off", {"trace on @", "trace off"}, "info: tracing disabled", false},
        CommandCase{"MissingDirectory",
                    {"trace on /nonexistent-dir/t.log"},
                    "error: Could not open trace file for writing: /nonexistent-dir/t.log",
                    false, true}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

} // namespace
