// Whole runs with the per-instruction sampling on: block coverage of a
// section and the count-width options leave the program's behaviour and
// its instruction count unchanged.
#include <gtest/gtest.h>

#include <string>

#include "sim/run_ostrix.h"

namespace {

// Finds the line by the text " CPU, " and cuts it out between the newlines around it, or from the
// start when it is the first line. Without such a line the result is empty.
std::string CountLine(const std::string &err)
{
    const size_t at = err.find(" CPU, ");
    if (at == std::string::npos)
        return "";
    const size_t start = err.rfind('\n', at);
    return err.substr(start == std::string::npos ? 0 : start + 1,
                      err.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}

TEST(ProfileRun, SamplingKeepsOutputAndInstructionCount)
{
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/hello.elf";
    const RunResult plain = RunOstrix({"-semihost", "-cpu=arm7tm", "-X8", prog});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Without this check, two runs that both lack the line would compare equal and the test would
    // prove nothing.
    ASSERT_NE(CountLine(plain.err), "");
    const std::vector<std::vector<std::string>> variants = {
        {"-semihost", "-cpu=arm7tm", "-X8", "-cov", ".text", prog},
        {"-semihost", "-cpu=arm7tm", "-X8", "-dbp16", "-cov", ".text", "-cov", ".data", prog},
        {"-semihost", "-cpu=arm7tm", "-X8", "-dbp32", "-X113", prog},
    };
    for (const auto &args : variants) {
        // The word at index 3 is the first one that differs from the plain run, so it tells the
        // variants apart in a failure.
        SCOPED_TRACE(args[3]);
        const RunResult r = RunOstrix(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(CountLine(r.err), CountLine(plain.err));
    }
}

} // namespace
