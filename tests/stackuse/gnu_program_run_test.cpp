// Stack-usage validation of programs built as the README tells users to:
// arm-none-eabi-gcc with newlib's start-up (rdimon.specs), symbol files
// made by the kit's command "st_mkdla prog.elf prog", then
// "ostrix -semihost -Xdremixval prog.elf".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/scratch.h"
#include "sim/run_ostrix.h"

namespace {

class GnuProgram : public ScratchDir {
protected:
    // The built program copied as prog.elf; st_mkdla's exit status, its
    // output in *said.
    int Convert(const std::string &program, std::string *said)
    {
        elf_ = root_ + "/prog.elf";
        std::filesystem::copy_file(std::string(OSTRIX_ARM_PROGRAMS) + "/" + program, elf_);
        const std::string log = root_ + "/st_mkdla.log";
        const std::string command = "'" + OSTRIX_KIT_COMMAND + "' '" + elf_ + "' '" + root_ + "/prog' >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        *said = ReadWholeFile(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string elf_;
};

// The start-up's entry symbol has no size nor type, the -O0 frames live
// below a frame pointer (80 and 56 bytes where the CFA rules alone show 8
// and 4), two file-local functions share the name "twin", and main calls
// through a pointer variable and a table of pointers: validated, the run
// reports nothing of the program's own. The one report is newlib's
// start-up setting the stack pointer to the stack base, above where the
// program started.
TEST_F(GnuProgram, NewlibProgramValidatesClean)
{
    std::string said;
    ASSERT_EQ(Convert("su_newlib.elf", &said), 0) << said;
    EXPECT_NE(said.find(" address-taken\n"), std::string::npos) << said;
    const RunResult run = RunOstrixBounded({"-semihost", "-Xdremixval", elf_}, "120");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "done\n");
    const std::string startUp = "dremixval: error: stack deallocated past initial sp val for _mainCRTStartup at 0x";
    EXPECT_EQ(run.err.substr(0, startUp.size()), startUp) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A frame the converter cannot follow is refused, naming the function,
// rather than written too small.
TEST_F(GnuProgram, AFrameLoweredByARegisterIsRefused)
{
    std::string said;
    EXPECT_EQ(Convert("su_alloca.elf", &said), 1);
    EXPECT_NE(said.find("st_mkdla: " + elf_ + ": cannot follow the stack frame of fill at 0x"), std::string::npos)
        << said;
    EXPECT_NE(said.find(": it lowers the stack pointer by a register amount\n"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/prog.dnm"));
}

// Without symbol files each message has its own line.
TEST_F(GnuProgram, MissingSymbolFilesAreSaidLineByLine)
{
    elf_ = root_ + "/prog.elf";
    std::filesystem::copy_file(std::string(OSTRIX_ARM_PROGRAMS) + "/su_newlib.elf", elf_);
    const RunResult run = RunOstrixBounded({"-semihost", "-Xdremixval", elf_}, "120");
    EXPECT_EQ(run.exit_code, 1);
    const std::string base = root_ + "/prog";
    EXPECT_EQ(run.err, "dremixval: error: unable to open \"" + base + ".dnm\"\n"
                       "dremixval: error: reading symbol table for " + elf_ + " failed, exiting...\n");
}

}  // namespace
