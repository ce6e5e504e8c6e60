// Fault reports, error reports, support routines and the local forms of the
// debugger-link calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/message_capture.h"
#include "sim/hostlink.h"
#include "sim/simerror.h"
#include "sim/simfaults.h"
#include "sim/simmain.h"
#include "sim/simsupport.h"
#include "sim/sim_fixture.h"

namespace {

using SupportTest = SimStateTest;

// Stands in for the target's get_pc, so the reports below can be checked against a fixed
// "PC=0x1234". The 1 it returns means the read succeeded.
int32_t PcIs1234(uint32_t, uint32_t *pc)
{
    *pc = 0x1234;
    return 1;
}

TEST(RunTime, TimeTextAt20MHz)
{
    // The clock counts are divided by 20e6 to give seconds: 10 clocks are 0.5 us and print as
    // whole nanoseconds, while 20 clocks are exactly 1 us and already print in the larger unit
    // with two decimals.
    struct {
        int32_t clocks;
        const char *text;
    } cases[] = {{10, "500ns"}, {1000, "50.00us"}, {100000, "5.00ms"}, {0, "0ns"}, {20, "1.00us"}};
    for (const auto &c : cases) {
        char buffer[64];
        FormatRunTime(buffer, sizeof buffer, c.clocks / 20e6);
        EXPECT_STREQ(buffer, c.text) << c.clocks;
    }
}

// The first argument of PrintRunTime is the total that the time is worked out from (1000 clocks /
// 20 MHz = 50 us); the second is only shown after "clocks=".
TEST_F(SupportTest, RunTimeLineGoesToStandardErrorStandalone)
{
    sim_state.clock_hz = 20000000;
    sim_state.target.get_pc = PcIs1234;
    testing::internal::CaptureStderr();
    PrintRunTime(1000, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PC=0x1234: clocks=3, total time=(50.00us, 1000 clocks) at 20.0MHz\n");
    // Before the clock is known the line still comes, with no time.
    sim_state.clock_hz = 0;
    // Reading a capture also ends it, so the second line needs a capture of its own.
    testing::internal::CaptureStderr();
    PrintRunTime(1000, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PC=0x1234: clocks=3, total time=(0ns, 1000 clocks) at 0.0MHz\n");
}

TEST(Guards, RestoreTheSavedWordAndTolerateANullSlot)
{
    uint32_t slot = 3;
    {
        // The guard stores 4 at once and keeps the old 3, which its destructor writes back when
        // the inner scope closes.
        ScopedAccessKindRestore guard(&slot, 4);
        EXPECT_EQ(slot, 4u);
    }
    EXPECT_EQ(slot, 3u);
    { ScopedWordRestore guard(nullptr, 9); }
}

TEST_F(SupportTest, PanicStandaloneEndsWithStatusThreeAfterTheText)
{
    sim_state.target.get_pc = PcIs1234;
    // EXPECT_EXIT runs the statement in a child process and searches the child's standard error,
    // so the panic ends the child and the test goes on.
    EXPECT_EXIT(SysPanic("bad thing"), ::testing::ExitedWithCode(3),
                "\nsim:: panic: bad thing\n\tError at PC# 0x1234\nAborting program.");
}

TEST_F(SupportTest, FatalReportAndAllocationFailure)
{
    EXPECT_EXIT(SimFatal("stop here"), ::testing::ExitedWithCode(1), "around PC=0x0, stop here");
    // C allows malloc(0) to answer null, which must not be taken for running out of memory here: a
    // request for zero bytes has to give a block, from SimRealloc as well.
    void *block = SimMalloc(0, "test");
    ASSERT_NE(block, nullptr);
    block = SimRealloc(block, 0, "test");
    ASSERT_NE(block, nullptr);
    free(block);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator aborts on such a request instead of
    // answering null.
    EXPECT_EXIT(SimMalloc(~(size_t)0 >> 1, "test"), ::testing::ExitedWithCode(1),
                "Out of memory \\(0x7fffffffffffffff bytes requested\\)");
#endif
}

// The whole loop sits in one EXPECT_EXIT because the error count has to build up within one child
// process. Errors 0 to 9 return to the caller, the eleventh ends the run, and the closing "$"
// proves that "eleven survived" was not printed.
TEST_F(SupportTest, TheEleventhErrorEndsTheRun)
{
    sim_state.last_pc = 0x8000;
    EXPECT_EXIT(
        {
            for (int i = 0; i < 10; ++i)
                SimError(false, "error %d", i);
            std::fputs("ten survived\n", stderr);
            SimError(false, "error %d", 10);
            std::fputs("eleven survived\n", stderr);
        },
        ::testing::ExitedWithCode(1),
        "around PC=0x8000, error 9\nten survived\naround PC=0x8000, error 10\n"
        "sim:: Run ended: more than 10 faults were reported.\n$");
    // The count in the parent is untouched by the child above, so it is the true argument, not the
    // limit, that ends this run at the first error.
    EXPECT_EXIT(SimError(true, "fatal"), ::testing::ExitedWithCode(1), "around PC=0x8000, fatal");
    // The bounded form cuts 2000 characters to 999, adds a newline and prints no PC in front.
    EXPECT_EXIT(SimErrorBounded(true, "%s", std::string(2000, 'x').c_str()),
                ::testing::ExitedWithCode(1), "^x{999}\n$");
}

TEST_F(SupportTest, WithADebuggerAnErrorStopsTheProcess)
{
    sim_state.debugger_connected = true;
    testing::internal::CaptureStdout();
    // Even a fatal error returns to the caller when a debugger is connected; the process is marked
    // as stopped by an exception, and the text goes to standard output without the PC.
    SimError(true, "lost %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lost 5\n");
    EXPECT_EQ(sim_process.status, (uint32_t)StatException);
}

TEST_F(SupportTest, InternalErrorNamesTheTarget)
{
    EXPECT_EXIT(ReadFailed("header"), ::testing::ExitedWithCode(1),
                "error: SIM-ARM:\n.*error: read failed: header");
    // A null text is allowed and gives the general message.
    EXPECT_EXIT(SimInternalError(nullptr), ::testing::ExitedWithCode(1), "error: Internal error");
}

TEST_F(SupportTest, ExceptionReport)
{
    EXPECT_EXIT(ArmPrintException(0x40), ::testing::ExitedWithCode(1),
                "0x00000040: In printexception.  Ichiji-gomai alert.");

    // With a debugger the same call returns, so it can run in the test process itself.
    sim_state.debugger_connected = true;
    testing::internal::CaptureStdout();
    ArmPrintException(0x40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "In printexception.  Ichiji-gomai alert.\n");
    EXPECT_EQ(sim_process.status, (uint32_t)StatException);

    // ROM boot with instruction printing: only the message.
    sim_state.debugger_connected = false;
    // The debugger case left StatException behind; without this reset the last check could not
    // show that the status stays as it was.
    sim_process.status = StatRunning;
    sim_state.opts.romboot_mode = true;
    SetDebugFlag(0, true);
    testing::internal::CaptureStdout();
    ArmPrintException(0x40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "In printexception.  Ichiji-gomai alert.\n");
    EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
}

TEST_F(SupportTest, LocalFormsOfTheDebuggerLink)
{
    // A newline is added only where the text lacks one, the process id 17 is printed in hex as
    // 0x11, and an empty text with id 0 prints nothing.
    testing::internal::CaptureStdout();
    DbservMessage("abc");
    DbservMessage("def\n");
    DbservLocalPrint(17, "abc", true);
    DbservLocalPrint(0, "", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc\ndef\n[PID=0x11] abc\n");

    testing::internal::CaptureStderr();
    SendTargetOutput("a\rb\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a\nb\n");

    testing::internal::CaptureStdout();
    // The return value is the length of the formatted text ("n=42\n" is 5), though nothing reaches
    // standard output.
    EXPECT_EQ(DbservPrintf("n=%d\n", 42), 5);
    EXPECT_EQ(DbservPrintf("%s", ""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EXIT(DbservExit(), ::testing::ExitedWithCode(1), "");
}

// DbservLog takes a va_list, which a test cannot write out directly, so this wrapper builds one
// from ordinary arguments.
void CallLog(uint32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    DbservLog(level, format, ap);
    va_end(ap);
}

TEST_F(SupportTest, DebuggerLogFormatsWithTheLevelWord)
{
    testing::internal::CaptureStdout();
    CallLog(4, "disk %d full", 3);
    CallLog(0, "disk %d full", 3);
    CallLog(102, "disk %d full\n", 3);
    // A text that ends its own line gets no second line end.
    CallLog(4, "%s", "disk full\n");
    CallLog(1, "%s", std::string(5000, 'y').c_str());
    std::string out = testing::internal::GetCapturedStdout();
    std::string expected =
        "warning: disk 3 full\ndisk 3 full\ndisk 3 full\nwarning: disk full\n";
    // Stops the test before the unsigned subtraction below could wrap round on a short output.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // Cut to 4095 characters, then the local newline.
    EXPECT_EQ(out.size() - expected.size(), 4096u);
}

TEST_F(SupportTest, VolatileHooksIgnoreDebuggerAccesses)
{
    // Nothing is present: no checks run and nothing needs byte-wise reads.
    EXPECT_FALSE(ByteWiseReadNeeded());
    // Both fields must be set before byte-wise reads are asked for; the first alone is not enough.
    SimTraceCaptureState = {true, true};
    EXPECT_TRUE(ByteWiseReadNeeded());
    SimTraceCaptureState = {true, false};
    EXPECT_FALSE(ByteWiseReadNeeded());
    EXPECT_EQ(IsFlaggedCodeAddress(0x1000), 0u);
}

TEST_F(SupportTest, ExitPathPrintsTheTotalCyclesAndUsesTheExitCode)
{
    // SimInit has to come first, since the next line writes through sim_state.simulator.
    SimInit();
    // The value is 2^33 - 2, so a total cut to 32 bits would print 4294967294 and fail the match.
    sim_state.simulator->cycles = 0x1FFFFFFFEULL;
    sim_state.exit_code = 7;
    SetDebugFlag(DF_show_total_cycles, true);
    EXPECT_EXIT(SimExit(), ::testing::ExitedWithCode(7), "^Total Cycles: 8589934590\n$");
    SetDebugFlag(DF_show_total_cycles, false);
    EXPECT_EXIT(SimExit(), ::testing::ExitedWithCode(7), "^$");
    // SimExit ran in child processes only, so the parent still holds the large count and clears it
    // here.
    sim_state.simulator->cycles = 0;
}

} // namespace
