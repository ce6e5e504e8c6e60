// The system-call dispatcher: simple calls, pending calls and their
// completion, the debugger's share, ivex mode and the LynxOS numbering.
#include <gtest/gtest.h>

#include "base/genstr.h"
#include "base/gensys.h"
#include "sim/loaderops.h"
#include "syscall_fixture.h"
#include "target/loader.h"

namespace {

// Drives the system-call dispatcher through its software-interrupt entry and checks what it leaves
// in the scripted registers, sim_state and sim_process. Most steps go through Call, which loads
// the code and arguments, runs the trap and joins r0 and r1 into one 64-bit value. With a debugger
// connected a call can instead stay pending in StatSysCall, until SimHostDidSysCall or
// CompleteInterruptedSysCall ends it. Flags and simulator state set in one step still hold in the
// next, so the order of steps within a test matters.
class SyscallTest : public SyscallFixture {};

TEST_F(SyscallTest, ExitStoresTheStatusAndEndsTheRun)
{
    Regs().r[0] = 2;
    Regs().r[1] = 42;
    Regs().pc = kTrapPc;
    // Starts out non-null, so that the null check below proves the exit path cleared it.
    sim_process.runmode_partner_info = gen_strdup("partner");
    testing::internal::CaptureStderr();
    SoftwareInterruptSyscall();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sim_state.exit_code, 42);
    EXPECT_EQ(sim_state.exception_status, 3);
    EXPECT_EQ(sim_process.status, (uint32_t)StatExited);
    EXPECT_EQ(sim_process.runmode_partner_info, nullptr);
    // No result is written: r0 still holds the code.
    EXPECT_EQ(Regs().r[0], 2u);
    EXPECT_EQ(Regs().pc, kTrapPc);

    // Flag 18 adds the trace line on stderr; the first exit, without the flag, had to print
    // nothing.
    SetDebugFlag(18, true);
    testing::internal::CaptureStderr();
    Call(2, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "syscall to exit()\n");
    EXPECT_EQ(sim_state.exit_code, 7);
}

TEST_F(SyscallTest, SimpleCallsAnswerAtOnce)
{
    struct Case {
        uint32_t code;
        int64_t value;
        bool error;
    };
    // The value covers r0 and r1 together, so -1 also requires r1 to be all ones.
    const Case cases[] = {
        {13, -1, false},
        {16, 1, false},
        {20, 0, false},
        // An unknown call fails with an error number, not with error 0.
        {99, 22, true},
        {0xFFFF, 22, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const CallResult r = Call(c.code);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
    }
    // The clock may advance between the two reads, so any answer from before up to before + 5 is
    // accepted.
    const int64_t before = gen_time(nullptr);
    const CallResult t = Call(14);
    EXPECT_FALSE(t.error);
    EXPECT_GE(t.value, before);
    EXPECT_LE(t.value, before + 5);

    // The 0x1234 above bit 31 must be dropped: 0xFFFFFFFE remains, and it reads as -2 only if r1
    // is filled with ones.
    Regs().cycles = 0x1234FFFFFFFEull;
    const CallResult cycles = Call(30);
    EXPECT_EQ(cycles.value, -2);  // the low 32 bits, sign-extended
}

TEST_F(SyscallTest, BrkAllocatesThePagesUpToTheBreak)
{
    sim_state.data_address = 0x50000;
    EXPECT_FALSE(IsPageAllocated(0x50000));
    // The break lies 0x10 bytes into the page at 0x52000, so that page is allocated as well, but
    // not the one after it.
    const CallResult r = Call(15, 0x52010);
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(IsPageAllocated(0x50000));
    EXPECT_TRUE(IsPageAllocated(0x51000));
    EXPECT_TRUE(IsPageAllocated(0x52000));
    EXPECT_FALSE(IsPageAllocated(0x53000));

    // Without a data address the end of the loaded image starts the range.
    sim_state.data_address = 0;
    // Start and break are equal here, and the page that holds them is still allocated.
    sim_loader.image_end = 0x60000;
    Call(15, 0x60000);
    EXPECT_TRUE(IsPageAllocated(0x60000));
    sim_loader.image_end = 0;

    // ROM mode allocates nothing.
    sim_state.reset_start = true;
    Call(15, 0x71000);
    EXPECT_FALSE(IsPageAllocated(0x71000));
}

TEST_F(SyscallTest, StackValidationQueryReadsItsText)
{
    EXPECT_EQ(Call(31, Str("anything")).value, -1);
    const CallResult bad = Call(31, 0x7FFF0000);
    EXPECT_TRUE(bad.error);
    EXPECT_EQ(bad.value, 14);
}

TEST_F(SyscallTest, WithADebuggerACallWaitsForItsCompletion)
{
    sim_state.debugger_connected = true;
    // The upper half of the code is the word count and the lower half the call number, so 0x50001
    // is call 1 with five words and is recorded as 0x40001.
    Regs().r[0] = 0x50001;  // five words: taken as four
    Regs().r[1] = 1;
    Regs().r[2] = 0x80001000;
    Regs().r[3] = 12;
    Regs().pc = kTrapPc;
    SoftwareInterruptSyscall();
    EXPECT_EQ(sim_process.status, (uint32_t)StatSysCall);
    ASSERT_NE(sim_process.syscall_args, nullptr);
    EXPECT_EQ(sim_process.syscall_args[0], 0x40001u);
    EXPECT_EQ(sim_process.syscall_args[1], 1u);
    EXPECT_EQ(sim_process.syscall_args[2], 0xFFFFFFFF80001000ull);  // sign-extended
    EXPECT_EQ(sim_process.syscall_args[3], 12u);
    // While the call is pending the PC points back at the trapping instruction, 0x8004 - 4 =
    // 0x8000, and syscall_return_pc keeps the address to resume at.
    EXPECT_EQ(Regs().pc, kTrapPc - 4);
    EXPECT_EQ(syscall_return_pc, kTrapPc);
    EXPECT_EQ(status_before_syscall, (uint32_t)StatRunning);

    TCS_ID thread = TcsIdFromPid(17);
    // Completion puts the value in r0 and the error flag in the carry, then restores the saved PC
    // and status.
    SimHostDidSysCall(thread, 12, false);
    EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
    EXPECT_EQ(Regs().pc, kTrapPc);
    EXPECT_EQ(Regs().r[0], 12u);
    EXPECT_FALSE(Regs().carry);
    EXPECT_EQ(resumed_process_marker, 17);

    // A second completion finds nothing pending.
    testing::internal::CaptureStdout();
    // Value and error flag both differ from the first completion, so a result written by mistake
    // would show in r0.
    SimHostDidSysCall(thread, 5, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(ignored completion of an interrupted system call)\n");
    EXPECT_EQ(Regs().r[0], 12u);
}

TEST_F(SyscallTest, AOneWordCallIsNeverSimple)
{
    sim_state.debugger_connected = true;
    Call(0x10000);
    EXPECT_EQ(sim_process.status, (uint32_t)StatSysCall);
    EXPECT_EQ(sim_process.syscall_args[0], 0x10000u);
}

TEST_F(SyscallTest, TimeAndRunModeAreServedLocallyUnlessFlag36)
{
    sim_state.debugger_connected = true;
    // 0x1000e is call 14, the time call, with a word count of one.
    const CallResult t = Call(0x1000e);
    EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
    EXPECT_GT(t.value, 1000000000);
    EXPECT_EQ(Regs().pc, kTrapPc);

    SetDebugFlag(36, true);
    Call(0x1000e);
    EXPECT_EQ(sim_process.status, (uint32_t)StatSysCall);
}

TEST_F(SyscallTest, HaltingAbandonsThePendingCall)
{
    sim_state.debugger_connected = true;
    // The status before the call is StatHalted rather than StatRunning, which shows that the saved
    // status is restored and not a fixed one.
    sim_process.status = StatHalted;
    Call(0x40001, 1, 2, 3);
    ASSERT_EQ(sim_process.status, (uint32_t)StatSysCall);
    // Abandoning a call moves the PC past the trap but delivers no result, so r0 and r3 keep the
    // code and the argument.
    CompleteInterruptedSysCall(17);
    EXPECT_EQ(sim_process.status, (uint32_t)StatHalted);
    EXPECT_EQ(Regs().pc, kTrapPc);
    EXPECT_EQ(Regs().r[0], 0x40001u);
    EXPECT_EQ(Regs().r[3], 3u);

    testing::internal::CaptureStdout();
    CompleteInterruptedSysCall(17);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(ignored completion of an interrupted system call)\n");
}

TEST_F(SyscallTest, IvexModeServesCallsOnlyWhenAsked)
{
    SetDebugFlag(67, true);
    // With flag 67 alone even exit is skipped: no exception status is set and r0 keeps the code.
    Call(2, 5);
    EXPECT_EQ(sim_state.exception_status, 0);
    EXPECT_EQ(Regs().r[0], 2u);

    SetDebugFlag(83, true);
    // Flag 83 does not open up every call: this one still leaves r0 alone, while the exit after it
    // is carried out.
    Call(0x40016, 1, 2, 3);
    EXPECT_EQ(Regs().r[0], 0x40016u);
    EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
    Call(2, 5);
    EXPECT_EQ(sim_state.exception_status, 3);
    EXPECT_EQ(sim_state.exit_code, 5);
}

TEST_F(SyscallTest, LynxNumbers)
{
    sim_state.opts.lynxos = true;
    EXPECT_EQ(Call(144).value, 17);
    EXPECT_EQ(Call(73, 24).value, 4);
    EXPECT_EQ(Call(73, 26).value, 64);
    EXPECT_EQ(Call(195).value, 0);

    EXPECT_EQ(Call(24, 1, 0x5401, kBuffer).value, 0);
    EXPECT_EQ(Get(kBuffer, 4), std::string("\x05\x06\x00\x05", 4));
    EXPECT_EQ((uint8_t)Get(kBuffer + 19, 1)[0], 0x4D);

    testing::internal::CaptureStderr();
    const CallResult r = Call(24, 1, 0x5402, kBuffer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sim:: unimplemented LynxOS system call: 0x18, 0x1\n");
    // Call joins r1 = 0 with r0 = 0xFFFFFFFF, so the failure reads as a positive 64-bit number
    // here and not as -1.
    EXPECT_EQ(r.value, 0xFFFFFFFFll);
    EXPECT_FALSE(r.error);

    // The answer is the cycle count shifted right by 16: 0xABCDEF12 gives 0xABCD, which is also
    // stored at the given address, low byte first.
    Regs().cycles = 0x00ABCDEF12ull;
    const CallResult c = Call(208, kBuffer + 0x100);
    EXPECT_EQ(c.value, 0xABCD);
    EXPECT_EQ(Get(kBuffer + 0x100, 4), std::string("\xCD\xAB\x00\x00", 4));

    // A block that runs past the top of the address space is written
    // nowhere, at address 0 least of all, and the call answers -1; so is
    // one that memory refuses.
    fill_page(0xFFFFF000u, 'T');
    fill_page(0, 'Z');
    // Only 8 bytes remain between 0xFFFFFFF8 and the top, and the filler letters reveal a partial
    // write there or one that wraps to address 0.
    EXPECT_EQ(Call(24, 1, 0x5401, 0xFFFFFFF8u).value, 0xFFFFFFFFll);
    EXPECT_EQ(Call(208, 0xFFFFFFF8u).value, 0xFFFFFFFFll);
    EXPECT_EQ(Call(208, 0x7FFF0000u).value, 0xFFFFFFFFll);
    EXPECT_EQ(Get(0xFFFFFFF8u, 8), std::string(8, 'T'));
    EXPECT_EQ(Get(0, 16), std::string(16, 'Z'));

    object_summary.lynx_break[0] = object_summary.lynx_break[1] = 0;
    sim_loader.break_start = 0x90000;
    // The argument is an increment and the answer is the old break: 0x2000 returns 0x90000 and
    // moves the break to 0x92000, which the next call returns.
    EXPECT_EQ(Call(4, 0x2000).value, 0x90000);
    EXPECT_TRUE(IsPageAllocated(0x91000));
    EXPECT_EQ(Call(4, 0x10).value, 0x92000);
    sim_loader.break_start = 0;
    object_summary.lynx_break[0] = object_summary.lynx_break[1] = 0;

    // write goes through the host I/O call.
    Put(kBuffer, "lynx\n");
    testing::internal::CaptureStdout();
    const CallResult w = Call(26, 1, kBuffer, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lynx\n");
    EXPECT_EQ(w.value, 5);

    Call(9, 3);
    EXPECT_EQ(sim_state.exit_code, 3);
}

} // namespace
