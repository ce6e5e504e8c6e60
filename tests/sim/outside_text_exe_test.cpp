// Texts from outside (an option, a value, a switch name, a file name, a
// switch file beside the program) that a message repeats reach standard
// error cut short and escaped: no control byte of them, and a line of a few
// hundred characters however long they were. The rest of each message is
// as it always was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

// Standard error holds none of the raw bytes a run was given, and no line
// longer than a repeated text can make it.
void ExpectTamedError(const std::string &err)
{
    for (char c : err)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f))
            << "byte 0x" << std::hex << (static_cast<unsigned>(c) & 0xff) << " in:\n" << err;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        EXPECT_LT(end - start, 600u) << err.substr(start, 200);
        start = end + 1;
    }
}

TEST(OutsideTextExe, CommandLineWordsAreRepeatedCutAndEscaped)
{
    const std::string program = OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf";
    const std::string longOption = "-" + std::string(100000, 'o');
    const std::string longSwitch = std::string(100000, 'Q');
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string err_has;
    } cases[] = {
        {{"-bogus\x1b[2J"}, 1, "SIM-ARM: Unknown option: <-bogus\\x1b[2J>"},
        {{longOption}, 1,
         "SIM-ARM: Unknown option: <-" + std::string(99, 'o') + "...(100001 bytes)..." +
             std::string(100, 'o') + ">"},
        {{"-X\x07zz"}, 1, "Invalid Xswitch: -X\\x07zz"},
        {{"-cpu=\x07x"}, 1, "-cpu=\\x07x: no such processor model"},
        {{"-page", std::string(500, '9')}, 1,
         "-page " + std::string(100, '9') + "...(500 bytes)..." + std::string(100, '9') +
             ": a page size is a power of two from 16 to 0x40000000"},
        {{"-sp", "\x01"}, 1, "-sp \\x01: not a number"},
        {{"-timer", "\xc3\xa9"}, 1, "-timer \\xc3\\xa9: not a number"},
        {{"-cpu=arm7tm", "-QVXX" + longSwitch, program}, 42,
         "No QVX switch found for " + std::string(100, 'Q') + "...(100000 bytes)..." +
             std::string(100, 'Q') + ", ignoring"},
        {{"-semihost", "no\x1b[2Jfile"}, 1,
         "sim:: error opening file: no\\x1b[2Jfile\nhint: there is no file no\\x1b[2Jfile in "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0].substr(0, 20));
        RunResult r = RunOstrixBounded(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err.substr(0, 2000);
        ExpectTamedError(r.err);
    }
}

// The switch file is the program's own name with ".gsw": the runs use a
// copy of the simulator in a directory of its own. A file of binary bytes
// draws a few warnings and a count; a directory, a named pipe or a device
// in its place is named and not read, and the run goes on at once.
TEST(OutsideTextExe, SwitchFilesOfAnyContentOrKind)
{
    namespace fs = std::filesystem;
    const fs::path dir = OstrixCopyInOwnDirectory();
    ASSERT_FALSE(dir.empty());
    const fs::path exe = dir / "ostrix";
    const std::string gsw = (dir / "ostrix.gsw").string();
    std::error_code ec;
    const std::string program = OSTRIX_ARM_PROGRAMS + "/bare_syscall.elf";

    std::string binary;
    for (int i = 0; i < 600; i++)
        binary += std::string("\x7f\x1b\x9b\x07") + static_cast<char>(i) + "\n";
    const struct {
        const char *what;
        std::function<void()> make;
        std::vector<std::string> err_has;
    } cases[] = {
        {"binary bytes", [&] { std::ofstream(gsw, std::ios::binary) << binary; },
         // A warning shows a line up to its first NUL.
         {"Invalid switch format on line 1: \\x7f\\x1b\\x9b\\x07\n",
          "Invalid switch format on line 10: \\x7f\\x1b\\x9b\\x07\\t\n",
          "590 more invalid lines of " + gsw + " dropped without a warning each\n"}},
        {"a 1 MB name", [&] { std::ofstream(gsw) << std::string(1 << 20, 'N') << " 1\n"; },
         {"Unknown switch specified in .gsw file: " + std::string(100, 'N') + "...(1048576 bytes)..."}},
        {"a directory", [&] { fs::create_directory(gsw); },
         {"The switch file " + gsw + " is not a regular file: no switch is read from it\n"}},
        {"a named pipe", [&] { mkfifo(gsw.c_str(), 0600); },
         {"The switch file " + gsw + " is not a regular file: no switch is read from it\n"}},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", gsw); },
         {"The switch file " + gsw + " is not a regular file: no switch is read from it\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(gsw, ec);
        c.make();
        RunResult r = RunOstrixBounded({"-cpu=arm7tm", program}, "20", exe.string());
        EXPECT_EQ(r.exit_code, 42) << r.err.substr(0, 2000);
        size_t at = 0;
        for (const std::string &text : c.err_has) {
            const size_t found = r.err.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\nin:\n" << r.err.substr(0, 3000);
            if (found != std::string::npos)
                at = found + text.size();
        }
        ExpectTamedError(r.err);
    }
    fs::remove_all(dir, ec);
}

}  // namespace
