// The debugger-facing operations over a scripted processor and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "sim/armcore.h"
#include "sim/capture_link.h"
#include "sim/hwbreak.h"
#include "sim/sim_fixture.h"
#include "sim/simdebug.h"
#include "sim/simexec.h"

namespace {

// Drives the debugger's requests (step, resume, halt, breakpoints, registers, strings,
// disassembly) against a processor that exists only as this struct. SetUp installs free functions
// and captureless lambdas as the core, target and debug hooks; they reach the running test's state
// through the global pointer below, so that pointer must be set before a hook runs. A test scripts
// the maps, makes a request, then checks which addresses were executed, how often the stop, free
// and interrupted-call hooks fired, and what the simulator's global status became. TearDown clears
// breakpoints and debug hooks because those globals outlive the fixture.
struct Fake {
    uint32_t pc = 0x8000;
    std::vector<uint32_t> executed;
    std::map<uint32_t, uint8_t> memory;
    std::map<uint32_t, uint32_t> registers;
    int interrupted_calls = 0;
    int freed = 0;
    int stops = 0;
    std::map<uint32_t, int32_t> sizes;   // decoded instruction sizes
    uint32_t unreadable = 0;             // an address the decoder cannot read
};
Fake *fake;

int32_t GetPc(uint32_t, uint32_t *pc)
{
    *pc = fake->pc;
    return 1;
}
int32_t SetPc(uint32_t, uint32_t pc)
{
    fake->pc = pc;
    return 1;
}
// Records the address it is handed, not the fake's own PC, so a test sees where the caller asked
// to execute. The advance is a fixed 4 whatever the sizes map says, and the new PC goes both to
// the fake and back through the pointer.
int32_t Step(uint32_t *pc)
{
    fake->executed.push_back(*pc);
    fake->pc = *pc + 4;
    *pc = fake->pc;
    return 0;
}
// Serves blocks as well as single bytes. A size other than 1 is all or nothing: the bytes are
// joined lowest address first, so 0x61 0x62 0x63 0x00 read as a block of 4 gives 0x00636261, while
// one missing byte fails the read and leaves the unit's value alone.
int32_t ReadByte(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    if (unit->size != 1) {
        // Whole blocks only when every byte is there.
        uint64_t v = 0;
        for (uint32_t i = 0; i < unit->size; ++i) {
            auto it = fake->memory.find(address + i);
            if (it == fake->memory.end())
                return 0;
            v |= (uint64_t)it->second << (8 * i);
        }
        unit->value = v;
        return 1;
    }
    auto it = fake->memory.find(address);
    if (it == fake->memory.end())
        return 0;
    unit->value = it->second;
    return 1;
}
// A null output asks for the size alone. Addresses without an entry in the sizes map count as 4
// bytes. The unreadable address defaults to 0, so decoding at address 0 fails unless a test moves
// it.
int32_t DecodeAt(uint32_t pc, void *out)
{
    if (pc == fake->unreadable)
        return -100;
    const auto it = fake->sizes.find(pc);
    const int32_t size = it == fake->sizes.end() ? 4 : it->second;
    if (out)
        std::snprintf(static_cast<char *>(out), 64, "insn@%x", pc);
    return size;
}
int32_t LastSize(void)
{
    // Agrees with the fixed advance in Step.
    return 4;
}

class SimDebugTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        fake = &state;
        arm_core.GetPc = GetPc;
        arm_core.SetPc = SetPc;
        arm_core.Step = Step;
        arm_core.CurrentInstructionSize = LastSize;
        sim_state.target.get_pc = GetPc;
        sim_state.target.read_unit32 = ReadByte;
        sim_state.target.decode32 = DecodeAt;
        sim_state.stop_hook = [] { ++fake->stops; };
        sim_debug_ops.ReadDebugRegister = [](uint32_t, uint32_t reg, uint32_t *value) {
            auto it = fake->registers.find(reg);
            if (it == fake->registers.end())
                return false;
            *value = it->second;
            return true;
        };
        sim_debug_ops.CompleteInterruptedSysCall = [](int32_t) { ++fake->interrupted_calls; };
        sim_debug_ops.FreeProcess = [](int32_t) { ++fake->freed; };
        sim_process.status = 12;  // StatExecDone: a program was loaded
        ClearBreakpointList();
    }
    void TearDown() override
    {
        // Breakpoints are emptied here as well as in SetUp, so a break set by one test cannot stop
        // the next.
        ClearBreakpointList();
        RemoveAllHardwareBreaks();
        ResetSimDebugOps();
        SimStateTest::TearDown();
    }

    void PutString(uint32_t address, const std::string &text)
    {
        // The bound is inclusive: the extra round writes the terminating zero. Nothing beyond it
        // enters the map, so a block read that crosses the end of the string fails in ReadByte.
        for (size_t i = 0; i <= text.size(); ++i)
            state.memory[address + (uint32_t)i] = i < text.size() ? (uint8_t)text[i] : 0;
    }

    Fake state;
};

TEST_F(SimDebugTest, SingleStepAndResumeRunOneInstructionAtOnce)
{
    SimStatusDetail detail = {};
    EXPECT_EQ(DoSingleStep(SIM_PROCESS_ID, 0x9000, &detail, 0), (int32_t)StatStepped);
    EXPECT_EQ(state.executed, std::vector<uint32_t>{0x9000});
    EXPECT_EQ(state.stops, 1);
    // Address 1: from where it is.
    EXPECT_EQ(DoSingleStep(SIM_PROCESS_ID, 1, nullptr, 0), (int32_t)StatStepped);
    // The first step left the PC at 0x9000 + 4, and address 1 keeps it there.
    EXPECT_EQ(state.executed.back(), 0x9004u);

    EXPECT_EQ(Resume(SIM_PROCESS_ID, 0xA000, 0, 0), 1);
    // Resume has already executed one instruction when it returns, yet the process stays marked as
    // running rather than stepped.
    EXPECT_EQ(sim_process.status, StatRunning);
    EXPECT_EQ(state.executed.back(), 0xA000u);
    EXPECT_EQ(state.pc, 0xA004u);
}

TEST_F(SimDebugTest, ResumeAtABreakpointStopsAgainAtOnce)
{
    EXPECT_EQ(SetBreakpoint(SIM_PROCESS_ID, 0, 0xB000, 0), 1);
    EXPECT_EQ(SetBreakpoint(SIM_PROCESS_ID, 0, 0xB000, 0), 1);   // already there
    EXPECT_EQ(Resume(SIM_PROCESS_ID, 0xB000, 0, 0), 1);
    // Resume answers 1 even though nothing ran; the stop shows in the status.
    EXPECT_EQ(sim_process.status, StatExecBreak);
    EXPECT_TRUE(state.executed.empty());
    // The debugger removes it, steps, and puts it back.
    EXPECT_EQ(RemoveBreakpoint(SIM_PROCESS_ID, 0, 0xB000, 0), 1);
    EXPECT_EQ(RemoveBreakpoint(SIM_PROCESS_ID, 0, 0xB000, 0), 1);   // already gone
    // Address 1 also shows that the stopped Resume had moved the PC to 0xB000, since the step
    // executes from there.
    EXPECT_EQ(DoSingleStep(SIM_PROCESS_ID, 1, nullptr, 0), (int32_t)StatStepped);
    EXPECT_EQ(state.executed, std::vector<uint32_t>{0xB000});
}

// A program that has ended, or none (none loaded, or the load failed):
// a step, a resume and a halt run nothing and change nothing, while the
// instruction probe executes its instruction and puts the status and the
// exit code back, whatever the instruction did to them.
TEST_F(SimDebugTest, WithoutARunningProgramOnlyTheProbeExecutes)
{
    struct Case {
        uint32_t status;
        int32_t resumed;   // the answer of a resume and of a halt
    };
    const Case cases[] = {{StatExited, 1}, {StatTerminated, 1}, {StatNoProcess, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The previous round's probe left 0x9000 in the list.
        state.executed.clear();
        sim_process.status = c.status;
        sim_state.exit_code = 3;
        EXPECT_EQ(DoSingleStep(SIM_PROCESS_ID, 0x9000, nullptr, 0), (int32_t)c.status);
        EXPECT_EQ(Resume(SIM_PROCESS_ID, 0x9000, 0, 0), c.resumed);
        EXPECT_EQ(HaltProcess(SIM_PROCESS_ID, 0), c.resumed);
        EXPECT_TRUE(state.executed.empty());
        EXPECT_EQ(sim_process.status, c.status);

        // The probed instruction is an exit call with another status.
        arm_core.Step = [](uint32_t *pc) {
            // This step overwrites both values the probe must put back. In the StatExited round
            // the status is the same before and after, so there the exit code, 3 turned into 1, is
            // what shows the restore.
            fake->executed.push_back(*pc);
            // The flag has to be up while the instruction runs and down again once the probe
            // returns.
            EXPECT_TRUE(sim_state.probing_ended_process);
            sim_state.exit_code = 1;
            sim_process.status = StatExited;
            return 0;
        };
        EXPECT_EQ(ProbeSingleStep(SIM_PROCESS_ID, 0x9000), (int32_t)c.status);
        EXPECT_EQ(state.executed, std::vector<uint32_t>{0x9000});
        EXPECT_EQ(sim_process.status, c.status);
        EXPECT_EQ(sim_state.exit_code, 3);
        EXPECT_FALSE(sim_state.probing_ended_process);
        // The live probe after the loop needs an instruction that neither exits nor changes the
        // status.
        arm_core.Step = Step;
    }
    // A live program's probe is its step.
    sim_process.status = StatExecBreak;
    EXPECT_EQ(ProbeSingleStep(SIM_PROCESS_ID, 0xA000), (int32_t)StatStepped);
    EXPECT_EQ(state.executed.back(), 0xA000u);
    EXPECT_FALSE(sim_state.probing_ended_process);
}

TEST_F(SimDebugTest, HaltAbandonsAPendingSystemCall)
{
    sim_process.status = StatSysCall;
    sim_state.syscall_entry_present = true;
    skip_breakpoint_once = 1;
    EXPECT_EQ(HaltProcess(SIM_PROCESS_ID, 0), 1);
    EXPECT_EQ(sim_process.status, StatHalted);
    // Halting in mid-call runs the completion hook once and drops the pending one-time skip, so
    // that a breakpoint at the PC counts again.
    EXPECT_EQ(state.interrupted_calls, 1);
    EXPECT_EQ(skip_breakpoint_once, 0u);
    EXPECT_EQ(state.stops, 1);
    // Without the entry the call is left to its own completion.
    sim_process.status = StatSysCall;
    sim_state.syscall_entry_present = false;
    HaltProcess(SIM_PROCESS_ID, 0);
    // The counter adds up over both halts, so a value still at 1 means the second halt did not
    // call the hook.
    EXPECT_EQ(state.interrupted_calls, 1);
}

TEST_F(SimDebugTest, TheTraceServerLinkRefusesControlAndReads)
{
    sim_state.opts.from_traceserv = true;
    sim_process.status = StatStepped;
    EXPECT_EQ(HaltProcess(SIM_PROCESS_ID, 0), 0);
    EXPECT_EQ(Resume(SIM_PROCESS_ID, 0x8000, 0, 0), 0);
    EXPECT_EQ(sim_process.status, StatStepped);
    EXPECT_TRUE(state.executed.empty());
    MemAccessUnit unit = {0, 0};
    // The register exists in the fake, so the 0 below comes from the refusal and not from a
    // missing register.
    state.registers[3] = 7;
    EXPECT_EQ(ReadRegisterUnit(SIM_PROCESS_ID, 3, &unit), 0);
}

TEST_F(SimDebugTest, CheckStatusFillsTheDetailOfEachStatus)
{
    SimStatusDetail d = {};
    sim_process.status = StatException;
    EXPECT_EQ(CheckStatus(SIM_PROCESS_ID, &d), StatException);
    EXPECT_EQ(d.words.first, 0xFFFFFFFFu);

    sim_process.status = StatExited;
    sim_state.exit_code = 42;
    EXPECT_EQ(CheckStatus(SIM_PROCESS_ID, &d), StatExited);
    EXPECT_EQ(d.words.first, 42u);

    sim_process.status = StatHardBreak;
    sim_state.hwbreak_id = 3;
    sim_state.hwbreak_access = 2;
    EXPECT_EQ(CheckStatus(SIM_PROCESS_ID, &d), StatHardBreak);
    EXPECT_EQ(d.words.first, 3u);
    EXPECT_EQ(d.words.second, 2u);

    uint64_t call[2] = {0x20001, 5};
    sim_process.syscall_args = call;
    sim_process.status = StatSysCall;
    EXPECT_EQ(CheckStatus(SIM_PROCESS_ID, &d), StatSysCall);
    // The detail carries the address of the argument array, not a copy, so the array has to live
    // as long as the detail is used.
    EXPECT_EQ(d.wide, (uint64_t)(uintptr_t)call);
    EXPECT_EQ(d.arg_count, 2);
    // The array is local to the test, so the global must not keep pointing at it.
    sim_process.syscall_args = nullptr;

    sim_process.status = StatHalted;
    EXPECT_EQ(CheckStatus(SIM_PROCESS_ID, nullptr), StatHalted);

    // Debug flag 14 names the status; status 8 has no name.
    SetDebugFlag(14, true);
    testing::internal::CaptureStdout();
    CheckStatus(SIM_PROCESS_ID, nullptr);
    sim_process.status = 8;
    CheckStatus(SIM_PROCESS_ID, nullptr);
    // A status without a name ends the output right after the colon and space, without a line
    // feed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CheckStatus(17): StatHalted\nCheckStatus(17): ");
    SetDebugFlag(14, false);

    // Status 40 is answered as StatException, and this scope catches the message that goes out
    // over the debugger link.
    CaptureLinkScope link;
    sim_process.status = 40;
    EXPECT_EQ(CheckStatus(SIM_PROCESS_ID, nullptr), StatException);
    EXPECT_EQ(link.link.messages, "\nStatus unknown!!!\n");
}

TEST_F(SimDebugTest, TerminateFreesTheProcess)
{
    EXPECT_EQ(SimProcessTerminate(SIM_PROCESS_ID), 1);
    EXPECT_EQ(sim_process.status, StatTerminated);
    EXPECT_EQ(state.freed, 1);
}

TEST_F(SimDebugTest, RegisterUnits)
{
    state.registers[15] = 0x8004;
    // The size starts at 0, so the 4 here and the 8 further down must come from the read itself.
    MemAccessUnit unit = {0, 0};
    EXPECT_EQ(ReadRegisterUnit(SIM_PROCESS_ID, 15, &unit), 1);
    EXPECT_EQ(unit.value, 0x8004u);
    EXPECT_EQ(unit.size, 4);
    // The fake has no register 99, so the debug hook answers false and the unit read fails.
    EXPECT_EQ(ReadRegisterUnit(SIM_PROCESS_ID, 99, &unit), 0);
    // 64-bit mode with the wide register read.
    sim_state.cpu.in64mode = true;
    // The value lies above 32 bits on purpose: register 2 gives 0x100000002, which would come back
    // as 2 if it were cut to 32 bits.
    sim_state.target.read_register64 = [](uint32_t, uint32_t reg, uint64_t *v) -> int32_t {
        *v = 0x100000000ull + reg;
        return 1;
    };
    EXPECT_EQ(ReadRegisterUnit(SIM_PROCESS_ID, 2, &unit), 1);
    EXPECT_EQ(unit.value, 0x100000002ull);
    EXPECT_EQ(unit.size, 8);
}

TEST_F(SimDebugTest, CStringsAreReadInChunks)
{
    const TCS_ID thread = {SIM_PROCESS_ID, TCS_ENTITY_TYPE_THREAD, 0, 0};
    // The lengths cover an empty string, a text of 32 characters whose terminator falls at offset
    // 32, and one of 70, which is two blocks of 32 and 6 more.
    const struct {
        std::string text;
        bool bytewise;
    } cases[] = {
        {"", false},
        {"short", false},
        {std::string(32, 'a'), false},
        {std::string(70, 'b'), false},
        {std::string(32, 'c'), true},
    };
    for (const auto &c : cases) {
        state.memory.clear();
        // Nothing readable after the terminator: a whole-chunk read fails
        // and the bytes are read one by one.
        PutString(0x4000, c.text);
        uint32_t hw_id = 0;
        // The break is set at 0x100, well away from the string at 0x4000, so it may change how the
        // string is read but not what is read.
        if (c.bytewise)
            SetHardwareBreak(SIM_PROCESS_ID, 1, 0x100, 4, 0, 0, &hw_id);
        char *buffer = nullptr;
        // Starts at 99 so that the empty string's length of 0 must have been written by the call.
        uint32_t length = 99;
        EXPECT_EQ(SimReadCString(thread, 0, 0x4000, &buffer, &length), 1);
        EXPECT_EQ(length, c.text.size());
        EXPECT_EQ(std::string(buffer), c.text);
        // The buffer comes from the reader and is the caller's to release.
        gen_free_hook(buffer);
        RemoveAllHardwareBreaks();
    }
    // An unreadable byte before the terminator fails.
    state.memory.clear();
    PutString(0x5000, "abc");
    // Leaves 'a' and 'b' readable and takes away the 'c', so the failure comes in the middle of
    // the text.
    state.memory.erase(0x5002);
    // Starts null so that the release below has a defined value even if the failed read never sets
    // it.
    char *buffer = nullptr;
    EXPECT_EQ(SimReadCString(thread, 0, 0x5000, &buffer, nullptr), 0);
    gen_free_hook(buffer);
}

TEST_F(SimDebugTest, DisassemblyTextOneInstructionAfterTheOther)
{
    // Sizes 4, 2 and 4 take the address from 0x8000 over 0x8004 and 0x8006 to 0x800A.
    state.sizes[0x8004] = 2;
    char text[256];
    uint32_t next = 0;
    EXPECT_EQ(GetDisassem(SIM_PROCESS_ID, 0x8000, 3, &next, text, sizeof text), 1);
    EXPECT_EQ(next, 0x800Au);
    const char *p = text;
    EXPECT_STREQ(p, "insn@8000");
    // The texts lie back to back, each with its own terminator, so the next one starts one past
    // the end of this one.
    p += std::strlen(p) + 1;
    EXPECT_STREQ(p, "insn@8004");
    p += std::strlen(p) + 1;
    EXPECT_STREQ(p, "insn@8006");
}

TEST_F(SimDebugTest, UnreadableOrUnfittingDisassemblyFailsWithoutEndingTheRun)
{
    state.unreadable = 0x8008;
    char text[256];
    uint32_t next = 0;
    EXPECT_EQ(GetDisassem(SIM_PROCESS_ID, 0x8000, 4, &next, text, sizeof text), 0);
    // The instructions at 0x8000 and 0x8004 succeed, then the walk stops: next stays at the
    // address that could not be read, although four instructions were asked for.
    EXPECT_EQ(next, 0x8008u);
    // Room for one text only.
    EXPECT_EQ(GetDisassem(SIM_PROCESS_ID, 0x8000, 2, &next, text, 12), 0);
    EXPECT_EQ(next, 0x8004u);
    EXPECT_STREQ(text, "insn@8000");
}

TEST_F(SimDebugTest, DebugFlag16TracesTheRequests)
{
    SetDebugFlag(16, true);
    testing::internal::CaptureStderr();
    DoSingleStep(SIM_PROCESS_ID, 0x8000, nullptr, 0);
    // The trace shows the raw request: the 1 appears as 0x1, not as the PC it stands for.
    Resume(SIM_PROCESS_ID, 1, 0, 0);
    HaltProcess(SIM_PROCESS_ID, 0);
    SetBreakpoint(SIM_PROCESS_ID, 0, 0xABC, 0);
    RemoveBreakpoint(SIM_PROCESS_ID, 0, 0xABC, 0);
    char text[64];
    uint32_t next;
    GetDisassem(SIM_PROCESS_ID, 0x8000, 1, &next, text, sizeof text);
    // The whole of stderr is compared, so an extra line from an inner call, such as a traced step
    // within Resume, would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DoSingleStep(pid=17, addr=0x8000)\n"
              "Resume(pid=17, addr=0x1)\n"
              "HaltProcess(pid = 17)\n"
              "SetBreakpoint(pid = 17, 0xabc)\n"
              "RemoveBreakpoint(pid = 17, 0xabc)\n"
              "GetDisassem(pid=17, start_adr=0x00008000, count=1, ...)\n");
}

}  // namespace
