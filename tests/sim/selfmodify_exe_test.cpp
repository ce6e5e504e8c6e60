// Programs that write their own code, run through the executable with the
// decode cache on and off: both runs must give the instruction as last
// written, and the same output.
#include <gtest/gtest.h>

#include <string>

#include "sim/run_ostrix.h"

namespace {

TEST(SelfModifyingCode, NewInstructionsRunWithAndWithoutTheDecodeCache)
{
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/smc_arm.elf";
    const RunResult fast = RunOstrix({"-fast", "-semihost", "-cpu=arm7tm", prog});
    const RunResult slow = RunOstrix({"-nofast", "-semihost", "-cpu=arm7tm", prog});
    EXPECT_EQ(fast.exit_code, 0) << fast.out << fast.err;
    EXPECT_NE(fast.out.find("PASSED\n"), std::string::npos) << fast.out;
    EXPECT_NE(fast.out.find("thumb at the same address: 0x00000007\n"), std::string::npos);
    EXPECT_NE(fast.out.find("second halfword store: 0xfffffff6\n"), std::string::npos);
    EXPECT_EQ(slow.exit_code, fast.exit_code);
    EXPECT_EQ(slow.out, fast.out);
    EXPECT_EQ(slow.err, fast.err);
}

TEST(SelfModifyingCode, AnOrdinaryProgramIsTheSameWithAndWithoutTheCache)
{
    const std::string prog = OSTRIX_ARM_PROGRAMS + "/hello.elf";
    const RunResult fast = RunOstrix({"-fast", "-semihost", "-cpu=arm7tm", prog});
    const RunResult slow = RunOstrix({"-nofast", "-semihost", "-cpu=arm7tm", prog});
    EXPECT_EQ(fast.exit_code, 0);
    EXPECT_FALSE(fast.out.empty());
    EXPECT_EQ(slow.exit_code, fast.exit_code);
    EXPECT_EQ(slow.out, fast.out);
}

}  // namespace
