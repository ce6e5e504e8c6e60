// A whole hard-float program (tests/programs/vfp_check.c) run on the
// simulator and on qemu-arm as the reference: every VFP result it prints
// must agree. Skipped while the program, the reference or the integer
// handlers a C program needs are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "arm/arm_handlers.h"
#include "disasm/arm_ids.h"
#include "sim/run_ostrix.h"

namespace {

// Takes the PATH entries in order and returns the first one holding a regular file of that name.
// It returns an empty string when PATH is unset or nothing matches, which the test reads as "not
// installed".
std::string FindOnPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return "";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        std::error_code ec;
        // The error_code overload reports a missing or unreadable directory as false instead of
        // throwing, so a stale PATH entry is just passed over.
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return "";
}

// Looks up each listed id in instattrs and gives up at the first one still on the default handler.
bool IntegerHandlersWritten()
{
    for (uint32_t id : {ARM_ID_B, ARM_ID_BL, ARM_ID_ADD, ARM_ID_SUB, ARM_ID_MOV, ARM_ID_CMP,
                        ARM_ID_LDR, ARM_ID_STR, ARM_ID_LDM, ARM_ID_STM, ARM_ID_SWI, ARM_ID_MUL,
                        ARM_ID_BX, ARM_ID_MRS}) {
        if (ArmHandlerIsDefault(instattrs[id].handler))
            return false;
    }
    return true;
}

TEST(VfpProgram, OutputMatchesTheReference)
{
    const std::string program = std::string(OSTRIX_ARM_PROGRAMS) + "/vfp_check.elf";
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "vfp_check.elf not built";
    const std::string qemu = FindOnPath("qemu-arm");
    if (qemu.empty())
        GTEST_SKIP() << "qemu-arm not installed";
    if (!IntegerHandlersWritten())
        GTEST_SKIP() << "integer handlers not written yet";

    const RunResult reference = RunOstrix({"-cpu", "cortex-a9", program}, qemu);
    // The reference must have succeeded before its output can serve as the expectation, so this
    // stops the test. The simulator's exit code is only an EXPECT, so the lines are still compared
    // and show where the runs part.
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const RunResult ours = RunOstrix({"-semihost", "-cpu=cortexa9", "-vfp", program});
    EXPECT_EQ(ours.exit_code, 0) << ours.err;

    std::stringstream want(reference.out), got(ours.out);
    std::string want_line, got_line;
    int line = 0;
    int differences = 0;
    while (std::getline(want, want_line) && differences < 10) {
        line++;
        if (!std::getline(got, got_line)) {
            ADD_FAILURE() << "output ends before line " << line << ": " << want_line;
            return;
        }
        if (got_line != want_line) {
            ADD_FAILURE() << "line " << line << "\n  got:  " << got_line << "\n  want: " << want_line;
            differences++;
        }
    }
    // After any difference the loop may have stopped early with lines of got still unread, so
    // extra output is reported only when every line matched.
    if (differences == 0 && std::getline(got, got_line))
        ADD_FAILURE() << "extra output: " << got_line;
}

} // namespace
