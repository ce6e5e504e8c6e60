// Execution control over a scripted processor: a fake core whose PC advances
// by 4 per step and whose "instructions" act at chosen addresses.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "sim/armcore.h"
#include "sim/sim_fixture.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

namespace {

// Runs the execution loops, the breakpoint list and the stack helpers on a core that has no real
// instructions, only addresses. A step records its address, advances the PC and runs the callback
// attached to that address, if there is one; this is how a test raises an exit, a status change or
// a stack read at an exact instruction. The fixture points the global at its own core and installs
// hooks that go through it. The loops also communicate through shared globals such as the process
// status, the exception status and the one-time breakpoint skip, so SetUp brings several of them
// into a known state.
struct FakeCore {
    uint32_t pc = 0x8000;
    uint32_t sp = 0x10000;
    std::vector<uint32_t> executed;
    std::map<uint32_t, std::function<void()>> actions;  // run when stepped
    std::map<uint32_t, int32_t> units;                  // 1 FPU, 2 vector
    int32_t last_unit = 0;
    int syscalls = 0;
    std::set<uint32_t> pages;
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    std::vector<std::pair<uint64_t, bool>> stack_reports;
};

FakeCore *core;

int32_t FakeGetPc(uint32_t, uint32_t *pc)
{
    *pc = core->pc;
    return 1;
}
int32_t FakeSetPc(uint32_t, uint32_t pc)
{
    core->pc = pc;
    return 1;
}
int32_t FakeGetSp(uint32_t, uint32_t *sp)
{
    *sp = core->sp;
    return 1;
}
// The order matters to the callbacks. The unit and the new PC are set before the action runs, so
// an action at 0x8000 finds the PC at 0x8004 and may overwrite it; the PC is handed back
// afterwards, so the caller would see such a jump.
int32_t FakeStep(uint32_t *pc)
{
    const uint32_t at = *pc;
    core->executed.push_back(at);
    auto u = core->units.find(at);
    core->last_unit = u == core->units.end() ? 0 : u->second;
    core->pc = at + 4;
    auto a = core->actions.find(at);
    if (a != core->actions.end())
        a->second();
    *pc = core->pc;
    return 0;
}
// Answers for the instruction stepped last. An address without an entry in the units map gives 0,
// which is counted as a CPU instruction.
int32_t FakeUnit(void) { return core->last_unit; }
uint64_t FakeInitialSp(void) { return 0xA0020000u; }
int32_t FakeSyscall(void)
{
    ++core->syscalls;
    return 1;
}
// Hands out the same static page for any address, so its contents mean nothing; what counts is the
// recorded page base. 0x80200004 is noted as 0x80200000, and the set keeps a page once however
// often it is requested.
uint8_t *FakePage(uint32_t address)
{
    static uint8_t page[4096];
    core->pages.insert(address & ~0xFFFu);
    return page;
}
// Records the writes in call order without storing them anywhere, so a test can compare their
// sequence as well as their addresses.
int32_t FakeWrite32(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    core->writes.emplace_back(address, unit->value);
    return 1;
}
bool FakeStackCheck(uint64_t address, bool defer)
{
    core->stack_reports.emplace_back(address, defer);
    return true;
}

class ExecTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        core = &fake;
        arm_core.GetPc = FakeGetPc;
        arm_core.SetPc = FakeSetPc;
        arm_core.GetStackPointer = FakeGetSp;
        arm_core.Step = FakeStep;
        arm_core.LastInstructionUnit = FakeUnit;
        arm_core.InitialStackPointer = FakeInitialSp;
        sim_state.target.get_pc = FakeGetPc;
        sim_state.target.syscall_entry32 = SyscallEntryAtPc32;
        sim_state.target.syscall_entry64 = SyscallEntryAtPc64;
        sim_state.target.write_unit32 = FakeWrite32;
        sim_exec_target_ops.SoftwareInterruptSyscall = FakeSyscall;
        sim_exec_target_ops.GetOrAllocatePage = FakePage;
        sim_check_stack_read_hook = FakeStackCheck;
        // RunSlice executes nothing unless the process is running.
        sim_process.status = StatRunning;
        // These four globals are set here and again in TearDown, so that an armed skip or a parked
        // stack read does not leak from one test into another.
        skip_breakpoint_once = 0;
        stop_on_status = false;
        StackReadMark = 0;
        StackReadPending = 0;
    }
    void TearDown() override
    {
        ClearBreakpointList();
        ResetSimExecTargetOps();
        sim_check_stack_read_hook = nullptr;
        skip_breakpoint_once = 0;
        stop_on_status = false;
        StackReadMark = 0;
        StackReadPending = 0;
        SimStateTest::TearDown();
    }

    // The program exits when it reaches the address.
    void ExitAt(uint32_t address, int32_t code = 3)
    {
        // Writes the exception status directly instead of calling SetExceptionStatus, so the code
        // is stored as given and nothing is reported. It is captured by value because the action
        // runs after this function has returned.
        fake.actions[address] = [code] { sim_state.exception_status = code; };
    }

    FakeCore fake;
};

TEST_F(ExecTest, BreakpointListKeepsEachAddressOnceInOrder)
{
    EXPECT_EQ(addbreakpoint(0x100), 1);
    EXPECT_EQ(addbreakpoint(0x200), 1);
    // A duplicate is refused with 0 and leaves the list at two entries.
    EXPECT_EQ(addbreakpoint(0x100), 0);
    ASSERT_NE(sim_state.swbp_list, nullptr);
    EXPECT_EQ(sim_state.swbp_list->address, 0x100u);
    ASSERT_NE(sim_state.swbp_list->next, nullptr);
    EXPECT_EQ(sim_state.swbp_list->next->address, 0x200u);
    EXPECT_EQ(sim_state.swbp_list->next->next, nullptr);
    EXPECT_TRUE(IsBreakpointAt32(0x200));
    EXPECT_TRUE(IsBreakpointAt64(0x100));
    // The low 32 bits are 0x100, so a lookup that cut the address to 32 bits would match here.
    EXPECT_FALSE(IsBreakpointAt64(0x1000000100ull));
    EXPECT_EQ(DeleteBreakpoint(0x100), 1);
    EXPECT_EQ(DeleteBreakpoint(0x100), 0);
    EXPECT_FALSE(IsBreakpointAt32(0x100));
    EXPECT_TRUE(IsBreakpointAt32(0x200));
}

TEST_F(ExecTest, ResetBreakpointListAddsThePresentSystemCallEntries)
{
    addbreakpoint(0x40);
    sim_state.syscall_entry = 0x9000;
    sim_state.syscall_entry_present = true;
    sim_state.rom_syscall_entry = 0x100;
    sim_state.rom_syscall_entry_present = false;
    // The list is emptied before the entries go in, so the 0x40 added by hand disappears. An entry
    // whose present flag is false is left out even though its address is set.
    ResetBreakpointList();
    EXPECT_FALSE(IsBreakpointAt32(0x40));
    EXPECT_TRUE(IsBreakpointAt32(0x9000));
    EXPECT_FALSE(IsBreakpointAt32(0x100));
    sim_state.rom_syscall_entry_present = true;
    ResetBreakpointList();
    EXPECT_TRUE(IsBreakpointAt32(0x100));
}

TEST_F(ExecTest, BreakpointAtThePcStopsBeforeExecuting)
{
    int stops = 0;
    // A lambda without captures can name a static, but not the local counter.
    static int *stop_count;
    stop_count = &stops;
    sim_state.stop_hook = [] { ++*stop_count; };
    addbreakpoint(0x8008);
    // The result is the unused part of the budget. Two instructions ran, and the pass that met the
    // breakpoint counts too: 1000 - 3 = 997.
    EXPECT_EQ(StepInstructions32(17, 1000), 997);
    EXPECT_EQ(sim_process.status, (uint32_t)StatExecBreak);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(fake.executed, (std::vector<uint32_t>{0x8000, 0x8004}));
    // This is the last instruction executed, not the address where the PC has stopped.
    EXPECT_EQ(sim_state.last_pc, 0x8004u);
    // At once a second time: the breakpoint is still there.
    EXPECT_EQ(StepInstructions32(17, 1000), 999);
    EXPECT_EQ(fake.executed.size(), 2u);
}

TEST_F(ExecTest, SystemCallEntryPerformsTheCallThenRunsTheEntryInstruction)
{
    sim_state.syscall_entry = 0x8004;
    sim_state.syscall_entry_present = true;
    // Turns the entry into a breakpoint address, which lets the loop stop there and make the call.
    ResetBreakpointList();
    ExitAt(0x8008);
    for (auto loop : {StepInstructions32, StepInstructions64}) {
        SCOPED_TRACE(loop == StepInstructions32 ? "32-bit loop" : "64-bit loop");
        fake.pc = 0x8000;
        fake.executed.clear();
        fake.syscalls = 0;
        // The first loop ended on exception status 3, which must not carry over into the second.
        sim_state.exception_status = 0;
        loop(17, 1000);
        EXPECT_EQ(fake.syscalls, 1);
        EXPECT_EQ(fake.executed, (std::vector<uint32_t>{0x8000, 0x8004, 0x8008}));
        EXPECT_EQ(sim_process.status, (uint32_t)StatRunning);
        // The entry instruction has used up the one-time skip, so the next arrival at the entry
        // makes a call again.
        EXPECT_EQ(skip_breakpoint_once, 0u);
    }
}

TEST_F(ExecTest, SystemCallThatLeavesTheProcessStoppedEndsTheBatch)
{
    sim_state.syscall_entry = 0x8000;
    sim_state.syscall_entry_present = true;
    ResetBreakpointList();
    static FakeCore *c;
    c = &fake;
    sim_exec_target_ops.SoftwareInterruptSyscall = [] {
        ++c->syscalls;
        sim_process.status = StatSysCall;
        return 1;
    };
    // The call uses one pass of the ten. The entry instruction has not run yet and the skip stays
    // armed, so that a later batch can go past the breakpoint instead of making the same call
    // twice.
    EXPECT_EQ(StepInstructions32(17, 10), 9);
    EXPECT_EQ(fake.syscalls, 1);
    EXPECT_TRUE(fake.executed.empty());
    EXPECT_EQ(skip_breakpoint_once, 1u);
}

TEST_F(ExecTest, StandaloneRunEndsOnTheExceptionStatusWithAnExitCodeForCrashes)
{
    struct Case {
        int32_t status;
        int32_t program_exit_code;
        int32_t exit_code;
    };
    // A crash must not look like success, so 5, 10 and 11 turn an exit code of 0 into 1, while 3
    // leaves the code as it was.
    const Case cases[] = {
        {3, 0, 0},   // the program's own exit keeps its code
        {3, 42, 42},
        {5, 0, 1},   // breakpoint exception, bus error, segmentation violation
        {10, 0, 1},
        {11, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        fake.executed.clear();
        fake.actions.clear();
        sim_state.exit_code = c.program_exit_code;
        // Past the first batch, so that the loop has to go round.
        ExitAt(0x8000 + 4 * 1500, c.status);
        EXPECT_EQ(RunStandalone(0x8000), 0);
        // 1500 instructions come before the exit address 0x9770, and the exiting one runs as well.
        // The exception status left by the previous case must not end this run early.
        EXPECT_EQ(fake.executed.size(), 1501u);
        EXPECT_EQ(sim_state.exit_code, c.exit_code);
    }
}

TEST_F(ExecTest, StandaloneRunStartsAtTheGivenPcUnlessOneOrMinusOne)
{
    ExitAt(0x9000);
    ExitAt(0x8000);
    fake.pc = 0x9000;
    RunStandalone(-1);
    fake.pc = 0x9000;
    RunStandalone(1);
    // The PC stands at 0x9004 by now, so the 0x8000 in the list can only come from the argument.
    RunStandalone(0x8000);
    EXPECT_EQ(fake.executed, (std::vector<uint32_t>{0x9000, 0x9000, 0x8000}));
}

TEST_F(ExecTest, EveryInstructionRunsAlsoWithDebugFlag99)
{
    SetDebugFlag(99, true);
    EXPECT_EQ(StepInstructions32(17, 1000), 0);
    EXPECT_EQ(fake.executed.size(), 1000u);
    // The thousandth instruction sits at 0x8000 + 3996 = 0x8F9C; together with the count this
    // shows a run without gaps.
    EXPECT_EQ(fake.executed.back(), 0x8000u + 4 * 999);
}

TEST_F(ExecTest, ExecutedInstructionsAreCountedByUnit)
{
    fake.units[0x8004] = 1;
    fake.units[0x8008] = 2;
    fake.units[0x800c] = 1;
    // 0x8000 and 0x8010 have no unit and count as CPU, 0x8004 and 0x800c as FPU, 0x8008 as vector.
    EXPECT_EQ(StepInstructions32(17, 5), 0);
    EXPECT_EQ(sim_state.insts_cpu, 2);
    EXPECT_EQ(sim_state.insts_fpu, 2);
    EXPECT_EQ(sim_state.insts_vpu, 1);
    // Past 2^31, as a run of a few seconds gets.
    sim_state.insts_cpu = INT32_MAX;
    EXPECT_EQ(StepInstructions32(17, 2), 0);
    // The sum is 2147483649, which needs a 64-bit counter; the cast keeps the expected value
    // itself from overflowing.
    EXPECT_EQ(sim_state.insts_cpu, (int64_t)INT32_MAX + 2);
}

TEST_F(ExecTest, SliceRunsFiftyOrOneWithCosimAndStopsOnStatus)
{
    EXPECT_EQ(RunSlice(), 1);
    EXPECT_EQ(fake.executed.size(), 50u);
    // The flag is shared with the other loops, so a slice must not leave it raised.
    EXPECT_FALSE(stop_on_status);

    sim_state.opts.cosim_requested = true;
    EXPECT_EQ(RunSlice(), 1);
    EXPECT_EQ(fake.executed.size(), 51u);
    sim_state.opts.cosim_requested = false;

    // A status change inside the slice ends it after that instruction.
    fake.actions[fake.pc + 8] = [] { sim_process.status = StatSysCall; };
    EXPECT_EQ(RunSlice(), 0);
    EXPECT_EQ(fake.executed.size(), 54u);

    // Not running: nothing executes.
    EXPECT_EQ(RunSlice(), 0);
    EXPECT_EQ(fake.executed.size(), 54u);
}

TEST_F(ExecTest, StepOneExecutesOneInstruction)
{
    // No address is passed; the second call goes on from the PC the first one left.
    StepOne(17);
    StepOne(17);
    EXPECT_EQ(fake.executed, (std::vector<uint32_t>{0x8000, 0x8004}));
}

TEST_F(ExecTest, ExceptionStatusStoresOneAsFiveAndReportsFaults)
{
    struct Case {
        int32_t code;
        int32_t stored;
        const char *text;
    };
    // Codes 1 and 5 are stored alike and give the same report, while 3 and 0 are stored silently.
    const Case cases[] = {
        {1, 5, "Breakpoint exception.\n"},
        {5, 5, "Breakpoint exception.\n"},
        {10, 10, "sim:: Bus error.\n"},
        {11, 11, "sim:: Segmentation violation.\n"},
        {3, 3, ""},
        {0, 0, ""},
    };
    // As under a debugger, so that the reports do not count towards the
    // error limit of the standalone run (the counters live for the process).
    sim_state.debugger_connected = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        testing::internal::CaptureStdout();
        SetExceptionStatus(c.code);
        const std::string err = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sim_state.exception_status, c.stored);
        if (*c.text)
            EXPECT_NE(err.find(c.text), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
    EXPECT_TRUE(IsMemoryFaultStatus(10));
    EXPECT_TRUE(IsMemoryFaultStatus(11));
    EXPECT_FALSE(IsMemoryFaultStatus(5));
}

TEST_F(ExecTest, StackExtensionAllocatesUpToTwoMegabytes)
{
    sim_state.lowest_stack = 0x80400000;
    // The answer is 1 whether or not pages are allocated, so the page set and the mark tell the
    // cases apart. This address is 4 bytes beyond the limit.
    EXPECT_EQ(ExtendStackPages(0x80400000 - 0x200000 - 4), 1);
    EXPECT_TRUE(fake.pages.empty());
    EXPECT_EQ(sim_state.lowest_stack, 0x80400000u);

    // Above the mark counts as too far as well.
    EXPECT_EQ(ExtendStackPages(0x80400004), 1);
    EXPECT_TRUE(fake.pages.empty());

    // Exactly 2 MB is still allowed: 0x200000 / 0x1000 = 512 pages, from the requested address up
    // to the page just under the old mark. The mark then moves down to the new address.
    EXPECT_EQ(ExtendStackPages(0x80400000 - 0x200000), 1);
    EXPECT_EQ(fake.pages.size(), 512u);
    EXPECT_EQ(*fake.pages.begin(), 0x80200000u);
    EXPECT_EQ(*fake.pages.rbegin(), 0x803FF000u);
    EXPECT_EQ(sim_state.lowest_stack, 0x80200000u);

    fake.pages.clear();
    SetDebugFlag(79, true);
    // This is 1 MB below the new mark and so within the limit; it is flag 79 that holds the
    // allocation back.
    EXPECT_EQ(ExtendStackPages(0x80100000), 1);
    EXPECT_TRUE(fake.pages.empty());
    EXPECT_EQ(sim_state.lowest_stack, 0x80200000u);

    // The mark returns to the initial stack pointer that the core reports.
    ResetStackLowWater();
    EXPECT_EQ(sim_state.lowest_stack, 0xA0020000u);
}

TEST_F(ExecTest, StackReadCheckReportsTheParkedReadAfterTheInstruction)
{
    SetDebugFlag(90, true);
    fake.actions[0x8000] = [] {
        StackReadMark = 0x7000;
        StackReadPending = 0x6ff0;
    };
    // The check clears both marks after its report, so the second instruction has nothing parked
    // and two steps give one report.
    StepInstructions32(17, 2);
    ASSERT_EQ(fake.stack_reports.size(), 1u);
    EXPECT_EQ(fake.stack_reports[0], (std::pair<uint64_t, bool>{0x6ff0, false}));
    EXPECT_EQ(StackReadMark, 0u);
    EXPECT_EQ(StackReadPending, 0u);

    // Without flag 90 nothing is checked.
    SetDebugFlag(90, false);
    // Back at 0x8000 the same action parks the read again, and with the check off it stays parked.
    fake.pc = 0x8000;
    StepInstructions32(17, 1);
    EXPECT_EQ(fake.stack_reports.size(), 1u);
    EXPECT_EQ(StackReadPending, 0x6ff0u);
}

TEST_F(ExecTest, StackPoisonWritesFourWordsBelowTheStackPointer)
{
    fake.sp = 0x10000;
    sim_state.stack_low = 0;
    // The words run downward from the one just under the stack pointer, 0x10000 - 4 = 0xfffc, to
    // 0xfff0.
    StackPoisonStep();
    const std::vector<std::pair<uint64_t, uint64_t>> all = {
        {0xfffc, 0xdeadbeef}, {0xfff8, 0xdeadbeef}, {0xfff4, 0xdeadbeef}, {0xfff0, 0xdeadbeef}};
    EXPECT_EQ(fake.writes, all);
    // Whatever the writes do to the depth, it must be back at 0 afterwards.
    EXPECT_EQ(DebuggerAccessDepth, 0);

    // Not below the stack's low bound.
    fake.writes.clear();
    sim_state.stack_low = 0xfff8;
    StackPoisonStep();
    // The bound is inclusive: 0xfffc and 0xfff8 are written, while 0xfff4 and 0xfff0 lie below it.
    EXPECT_EQ(fake.writes.size(), 2u);

    // Flags 90 and 91 run it after every instruction.
    fake.writes.clear();
    SetDebugFlag(90, true);
    SetDebugFlag(91, true);
    StepInstructions32(17, 3);
    // The bound of 0xfff8 still holds and no step moves the stack pointer, so three instructions
    // write two words each.
    EXPECT_EQ(fake.writes.size(), 6u);
}

TEST_F(ExecTest, BareLoopSkipsEveryCheck)
{
    addbreakpoint(0x8000);
    ExitAt(0x8008);
    // The breakpoint at 0x8000 is ignored, but the exception status still ends the loop after
    // 0x8000, 0x8004 and 0x8008. The 0 is therefore not an unused budget like the one
    // StepInstructions32 returns.
    EXPECT_EQ(StepInstructionsBare(17, 100), 0);
    EXPECT_EQ(fake.executed.size(), 3u);
}

} // namespace
