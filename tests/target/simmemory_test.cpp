#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "target/memory_fixture.h"
#include "target/target_messages.h"

namespace {

class SimMemoryTest : public MemoryFixture {
protected:
    void SetUp() override
    {
        MemoryFixture::SetUp();
        sim_state.debugflags[75] = 1;  // ROM protection, on by default
    }
    static int32_t write(uint32_t address, uint32_t value, uint8_t size)
    {
        MemAccessUnit u = {value, size};
        return SimWriteMemory(SIM_PROCESS_ID, address, &u);
    }
    static int32_t read(uint32_t address, uint8_t size, uint64_t *value)
    {
        MemAccessUnit u = {0, size};
        int32_t r = SimReadMemory(SIM_PROCESS_ID, address, &u);
        *value = u.value;
        return r;
    }
};

// For a protected section [s, s + n), n >= 6, a write [x, x + k) is refused
// exactly when s + 3 < x + k and x < s + n - 3.
TEST_F(SimMemoryTest, RomSectionsKeepAThreeByteMarginAtEachEnd)
{
    const uint32_t s = 0x1000, n = 0x10;
    fill_page(0, 0);
    fill_page(s, 0);
    AddRomRegion(32, s, n);
    struct Row {
        uint32_t x;
        uint8_t k;
    };
    const Row rows[] = {
        {s - 4, 4}, {s - 1, 4}, {s, 1},         {s + 2, 1},     {s + 3, 1}, {s, 4},
        {s + 2, 2}, {s + 1, 2}, {s + n - 4, 1}, {s + n - 3, 1}, {s + n - 1, 1},
        {s + n - 4, 4}, {s + n - 3, 4}, {s + n, 4},
    };
    for (const Row &r : rows) {
        const bool refused = s + 3 < r.x + r.k && r.x < s + n - 3;
        SCOPED_TRACE(testing::Message() << std::hex << "x 0x" << r.x << " k " << int(r.k));
        EXPECT_EQ(IsRomWrite(32, r.x, r.k), refused);
        raw(r.x) = 0xEE;
        EXPECT_EQ(write(r.x, 0, r.k), refused ? 0 : 1);
        EXPECT_EQ(raw(r.x), refused ? 0xEE : 0x00);
        EXPECT_EQ(RomViolationIndicator(), refused);
    }
}

TEST_F(SimMemoryTest, SmallSectionsAreNotProtectedAndTouchingOnesMerge)
{
    fill_page(0x1000, 0);
    AddRomRegion(32, 0x1100, 5);
    AddRomRegion(32, 0x1010, 0x10);
    AddRomRegion(32, 0x1000, 0x10);  // touches the one above
    AddRomRegion(32, 0x1200, 0);
    EXPECT_EQ(write(0x1100, 0, 4), 1);
    EXPECT_EQ(write(0x1102, 0, 1), 1);
    // Unmerged, each section's margin would leave [0x100D, 0x1013) open.
    EXPECT_EQ(write(0x100E, 0, 4), 0);
    EXPECT_EQ(write(0x1010, 0, 1), 0);
    EXPECT_EQ(write(0x1002, 0, 1), 1);
    EXPECT_EQ(write(0x101D, 0, 1), 1);
    EXPECT_EQ(write(0x101C, 0, 1), 0);
}

TEST_F(SimMemoryTest, RomRegionRunningRoundTheTopOfThe32BitSpace)
{
    AddRomRegion(32, 0xFFFFFFF0u, 0x20);  // [0xFFFFFFF3, 0x0D) after the margin
    EXPECT_TRUE(IsRomWrite(32, 0, 4));
    EXPECT_TRUE(IsRomWrite(32, 0xFFFFFFFFu, 1));
    EXPECT_TRUE(IsRomWrite(32, 0xFFFFFFFEu, 4));
    EXPECT_TRUE(IsRomWrite(32, 0xFFFFFFF3u, 1));
    EXPECT_FALSE(IsRomWrite(32, 0xFFFFFFF2u, 1));
    EXPECT_TRUE(IsRomWrite(32, 0x0C, 1));
    EXPECT_FALSE(IsRomWrite(32, 0x0D, 4));
    EXPECT_FALSE(IsRomWrite(32, 0x1000, 4));
}

TEST_F(SimMemoryTest, RomRefusalIsBypassedForTheDebuggerAndWithItsFlagOff)
{
    fill_page(0x1000, 0);
    AddRomRegion(64, 0x1000, 0x100);
    EXPECT_EQ(write(0x1080, 0x12345678, 4), 0);
    DebuggerAccessDepth = 1;
    EXPECT_EQ(write(0x1080, 0x12345678, 4), 1);
    DebuggerAccessDepth = 0;
    EXPECT_EQ(raw_bytes(0x1080, 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    sim_state.debugflags[75] = 0;
    EXPECT_EQ(write(0x1084, 1, 4), 1);
    EXPECT_FALSE(RomViolationIndicator());
    sim_state.debugflags[75] = 1;
    sim_state.debugflags[114] = 1;  // the 32-bit path refuses the same way
    EXPECT_EQ(write(0x1088, 1, 4), 0);
    EXPECT_TRUE(RomViolationIndicator());
}

TEST_F(SimMemoryTest, EachLoadsRegionsGetTheirMarginAgain)
{
    fill_page(0x1000, 0);
    AddRomRegion(32, 0x1000, 0x10);
    EXPECT_EQ(write(0x1000, 0, 1), 1);
    ClearRomRegions();
    EXPECT_EQ(write(0x1000, 0, 4), 1);  // nothing protected any more
    AddRomRegion(32, 0x1000, 0x10);
    EXPECT_EQ(write(0x1000, 0, 1), 1);
    EXPECT_EQ(write(0x1000, 0, 4), 0);
}

TEST_F(SimMemoryTest, MemwriteReportsRefusedAndFailedWrites)
{
    fill_page(0x1000, 0);
    AddRomRegion(32, 0x1100, 0x100);
    TargetMessages msgs;
    EXPECT_EQ(memwrite(0x1004, 0xAABBCCDD, 2), 1);
    EXPECT_EQ(raw_bytes(0x1004, 2), (std::vector<uint8_t>{0xCC, 0xDD}));
    EXPECT_EQ(memwrite(0x1000, 0x11, 3), 0);
    EXPECT_EQ(memwrite(0x1180, 0x11, 4), 0);
    EXPECT_EQ(memwrite(0x900000, 0x11, 1), 0);
    EXPECT_EQ(memwrite_select(0x1180, 0x11, 4), 0);
    sim_state.debugflags[114] = 1;
    EXPECT_EQ(memwrite_select(0x1008, 0x11, 1), 1);
    EXPECT_EQ(raw(0x1008), 0x11);
    const std::vector<std::string> want = {
        "Memory access violation: write to address 0x1000",
        "Memory access violation: write to read only address 0x1180",
        "Memory access violation: write to address 0x900000",
        "Memory access violation: write to read only address 0x1180",
    };
    EXPECT_EQ(msgs.sim(), want);
    msgs.clear();
    sim_state.debugflags[67] = 1;  // ivex mode: failures are not reported
    sim_state.target.write_unit32 = [](uint32_t, uint32_t, MemAccessUnit *) { return 0; };
    EXPECT_EQ(memwrite(0x1000, 0x11, 1), 0);
    EXPECT_TRUE(msgs.sim().empty());
}

TEST_F(SimMemoryTest, StackReadsBelowTheStackPointerAreReportedAfterTheInstruction)
{
    arm_core.GetStackPointer = StackPointerSlot;
    sp = 0x7800;
    sim_state.stack_read_low = 0x7000;
    sim_state.stack_read_high = 0x8000;
    sim_state.debugflags[90] = 1;
    fill_page(0x7000, 0);
    fill_page(0x6000, 0);
    TargetMessages msgs;
    uint64_t v;
    EXPECT_EQ(read(0x7900, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0u);
    EXPECT_EQ(read(0x6F00, 4, &v), 1);  // below the stack section: not checked
    EXPECT_EQ(StackReadPending, 0u);
    EXPECT_EQ(read(0x7700, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0x7700u);
    EXPECT_TRUE(msgs.sim().empty());  // deferred to the end of the instruction
    EXPECT_TRUE(CheckStackRead(StackReadPending, false));
    EXPECT_EQ(msgs.sim(), std::vector<std::string>{
                              "Nondeterministic read from stack beyond stack pointer at 0x7700"});

    // The mark taken at the start of the instruction wins over the live SP.
    StackReadPending = 0;
    StackReadMark = 0x7600;
    EXPECT_EQ(read(0x7700, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0u);
    StackReadMark = 0;

    DebuggerAccessDepth = 1;
    EXPECT_EQ(read(0x7700, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0u);
    DebuggerAccessDepth = 0;

    // Only while the stack pointer lies in the watched stack, its top
    // included: with one above it the program runs on another stack, and
    // the section is data to it. Below the watched stack's bottom (where
    // the heap takes a .stack section's lower part) nothing is checked.
    msgs.clear();
    const struct {
        uint64_t sp, low, address;
        bool reported;
    } where[] = {
        {0x8000, 0x7000, 0x7FFC, true},
        {0x8008, 0x7000, 0x7700, false},
        {0xA0020000, 0x7000, 0x7000, false},
        {0x7C00, 0x7800, 0x7900, true},
        {0x7C00, 0x7800, 0x77FC, false},
    };
    for (const auto &w : where) {
        SCOPED_TRACE(w.address);
        sp = w.sp;
        sim_state.stack_read_low = w.low;
        EXPECT_EQ(read(w.address, 4, &v), 1);
        EXPECT_EQ(StackReadPending, w.reported ? w.address : 0u);
        StackReadPending = 0;
        EXPECT_TRUE(CheckStackRead(w.address, false));
        EXPECT_EQ(msgs.sim().size(), w.reported ? 1u : 0u);
        msgs.clear();
    }
    sim_state.stack_read_low = 0x7000;
    sp = 0x7800;

    sim_state.debugflags[90] = 0;
    EXPECT_EQ(read(0x7700, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0u);
}

// Memory below every stack pointer the program has had in the watched stack
// was never its stack (a heap that grows up into the .stack section lies
// there): a read below the stack pointer is reported only from the lowest
// stack pointer reached up, which the reads at or above a stack pointer in
// the watched stack lower, and new bounds or a load start afresh.
TEST_F(SimMemoryTest, AReadBelowEveryStackPointerReachedIsData)
{
    arm_core.GetStackPointer = StackPointerSlot;
    sim_state.debugflags[90] = 1;
    fill_page(0x7000, 0);
    fill_page(0x8000, 0);
    SetStackReadBounds(0x7000, 0x8000);
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);
    TargetMessages msgs;
    uint64_t v;
    // In order: where the stack pointer is, what is read, and whether it
    // is reported; the lowest stack pointer reached after the read.
    const struct {
        uint64_t sp, address;
        bool reported;
        uint64_t lowest;
    } steps[] = {
        {0x8000, 0x7FF8, false, kNoStackPointerReached},  // nothing reached yet
        {0x7F00, 0x7F00, false, 0x7F00},                  // a read at the stack pointer
        {0x7F80, 0x7F7C, true, 0x7F00},                   // a popped frame
        {0x7F80, 0x7F00, true, 0x7F00},
        {0x7F80, 0x7EFC, false, 0x7F00},                  // below it: data
        {0x7F80, 0x7100, false, 0x7F00},
        {0x7E00, 0x7F00, false, 0x7E00},                  // a pop lower down
        {0x7F80, 0x7EFC, true, 0x7E00},
        {0x8008, 0x7100, false, 0x7E00},  // another stack above: not reached
        {0x6000, 0x7100, false, 0x7E00},  // nor one below the watched stack
        {0x7F80, 0x7100, false, 0x7E00},
        {0x7F80, 0x8000, false, 0x7E00},  // above the watched stack
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.address);
        sp = s.sp;
        EXPECT_EQ(read(s.address, 4, &v), 1);
        EXPECT_EQ(StackReadPending, s.reported ? s.address : 0u);
        EXPECT_EQ(sim_state.stack_read_lowest_sp, s.lowest);
        if (StackReadPending != 0) {
            // The report at the instruction's end finds the same.
            EXPECT_TRUE(CheckStackRead(StackReadPending, false));
            EXPECT_EQ(msgs.sim().size(), 1u);
        }
        StackReadPending = 0;
        msgs.clear();
    }
    // A parked read checked again at the end of its instruction, with the
    // stack pointer moved down past it, is no read of the stack in use.
    sp = 0x7D00;
    EXPECT_TRUE(CheckStackRead(0x7E00, false));
    EXPECT_EQ(sim_state.stack_read_lowest_sp, 0x7E00u);
    EXPECT_TRUE(msgs.sim().empty());
    // Debugger reads reach nothing.
    DebuggerAccessDepth = 1;
    EXPECT_EQ(read(0x7D00, 4, &v), 1);
    DebuggerAccessDepth = 0;
    EXPECT_EQ(sim_state.stack_read_lowest_sp, 0x7E00u);

    // New bounds start afresh.
    SetStackReadBounds(0x7000, 0x8000);
    EXPECT_EQ(sim_state.stack_read_lowest_sp, kNoStackPointerReached);
    sp = 0x7F80;
    EXPECT_EQ(read(0x7EFC, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0u);
}

// A write of the program's own, wherever it goes, takes the stack to the
// stack pointer its instruction started with (StackReadMark), where that lies
// in the watched stack: a frame that only writes use (a callee filling its
// caller's array, memory of alloca) is a frame once popped. A write of the
// debugger's, one outside an instruction (whose mark may be an earlier
// instruction's) and one without a mark take it nowhere.
TEST_F(SimMemoryTest, AWriteTakesTheStackToItsStackPointer)
{
    arm_core.GetStackPointer = StackPointerSlot;
    sim_state.debugflags[90] = 1;
    fill_page(0x7000, 0);
    fill_page(0x9000, 0);
    SetStackReadBounds(0x7000, 0x8000);
    instruction_executing = true;
    // In order: the instruction's mark, whether it runs as the debugger's,
    // whether inside an instruction; the lowest stack pointer reached after
    // a write at 0x9000 (outside the stack) and one at 0x7010 (below it).
    const struct {
        const char *what;
        uint64_t mark;
        bool debugger, executing;
        uint64_t lowest;
    } steps[] = {
        {"the debugger's", 0x7F00, true, true, kNoStackPointerReached},
        {"outside an instruction", 0x7F00, false, false, kNoStackPointerReached},
        {"no mark", 0, false, true, kNoStackPointerReached},
        {"a mark above the stack", 0x8000, false, true, kNoStackPointerReached},
        {"a mark below the stack", 0x6F00, false, true, kNoStackPointerReached},
        {"the program's", 0x7F00, false, true, 0x7F00},
        {"higher up", 0x7F80, false, true, 0x7F00},
        {"lower down", 0x7E00, false, true, 0x7E00},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        StackReadMark = s.mark;
        DebuggerAccessDepth = s.debugger ? 1 : 0;
        instruction_executing = s.executing;
        EXPECT_EQ(write(0x9000, 1, 4), 1);
        EXPECT_EQ(write(0x7010, 1, 4), 1);
        EXPECT_EQ(sim_state.stack_read_lowest_sp, s.lowest);
    }
    DebuggerAccessDepth = 0;
    // The written frame's words are a popped frame's once the stack pointer
    // is back above them.
    sp = 0x7F80;
    StackReadMark = 0;
    uint64_t v;
    EXPECT_EQ(read(0x7E00, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0x7E00u);
    StackReadPending = 0;
    EXPECT_EQ(read(0x7DFC, 4, &v), 1);
    EXPECT_EQ(StackReadPending, 0u);
}

namespace alt {
int32_t answer = 0;
uint32_t calls = 0;
int32_t fn(uint32_t, uint32_t, MemAccessUnit *u)
{
    ++calls;
    if (answer == 1)
        u->value = 0xA1;
    return answer;
}
}  // namespace alt

TEST_F(SimMemoryTest, AlternateFunctionsAnswerContinueOrFail)
{
    fill_page(0x1000, 0x33);
    sim_process.alt_read = alt::fn;
    sim_process.alt_write = alt::fn;
    uint64_t v = 0;
    for (bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "32-bit paths" : "64-bit paths");
        sim_state.debugflags[114] = narrow;
        alt::answer = 1;
        EXPECT_EQ(read(0x1000, 1, &v), 1);
        EXPECT_EQ(v, 0xA1u);
        EXPECT_EQ(write(0x1000, 0x44, 1), 1);
        EXPECT_EQ(raw(0x1000), 0x33);  // handled: the page store is not reached
        alt::answer = -1;
        EXPECT_EQ(read(0x1000, 1, &v), 0);
        EXPECT_EQ(write(0x1000, 0x44, 1), 0);
        alt::answer = 0;
        EXPECT_EQ(read(0x1001, 1, &v), 1);
        EXPECT_EQ(v, 0x33u);
        EXPECT_EQ(write(0x1000, 0x44, 1), 1);
        EXPECT_EQ(raw(0x1000), 0x44);
        raw(0x1000) = 0x33;
    }
    alt::answer = 2;
    sim_state.debugflags[114] = 0;
    EXPECT_EXIT(read(0x1000, 1, &v), ::testing::ExitedWithCode(3),
                "Unknown return value from alternate memory function!");
}

namespace trace {
std::vector<std::string> log;
void on_read(uint64_t a, const MemAccessUnit *u)
{
    log.push_back("R " + std::to_string(a) + " " + std::to_string(u->value));
}
void on_write(uint64_t a, const MemAccessUnit *u)
{
    log.push_back("W " + std::to_string(a) + " " + std::to_string(u->value));
}
}  // namespace trace

TEST_F(SimMemoryTest, DataAccessesReachTheTraceOnlyWhenTheyShould)
{
    trace::log.clear();
    sim_trace_ops.TraceMemoryRead = trace::on_read;
    sim_trace_ops.TraceMemoryWrite = trace::on_write;
    SimTraceCaptureState = {true, true};
    fill_page(0x1000, 0);
    AddRomRegion(32, 0x1100, 0x100);
    uint64_t v;
    write(0x1000, 7, 1);  // flag 130 off
    sim_state.debugflags[130] = 1;
    write(0x1000, 5, 1);
    read(0x1000, 1, &v);
    write(0x1180, 9, 4);     // refused by ROM, traced all the same
    read(0x900000, 1, &v);   // failed read
    instruction_executing = true;
    read(0x1000, 1, &v);     // the processor model traces its own reads
    instruction_executing = false;
    DebuggerAccessDepth = 1;
    read(0x1000, 1, &v);
    write(0x1000, 6, 1);
    DebuggerAccessDepth = 0;
    SimTraceCaptureState = {true, false};
    read(0x1000, 1, &v);
    SimTraceCaptureState = {true, true};
    sim_state.debugflags[114] = 1;
    read(0x1000, 1, &v);
    write(0x1000, 8, 1);
    const std::vector<std::string> want = {"W 4096 5", "R 4096 5", "W 4480 9"};
    EXPECT_EQ(trace::log, want);
}

namespace slot {
uint32_t reads = 0, writes = 0;
int32_t read(uint32_t pid, uint32_t a, MemAccessUnit *u)
{
    ++reads;
    return SimReadMemory(pid, a, u);
}
int32_t write(uint32_t pid, uint32_t a, MemAccessUnit *u)
{
    ++writes;
    return SimWriteMemory(pid, a, u);
}
}  // namespace slot

TEST_F(SimMemoryTest, UnitAccessorsGoThroughTheTargetInterface)
{
    sim_state.target.read_unit32 = slot::read;
    sim_state.target.write_unit32 = slot::write;
    fill_page(0x1000, 0);
    MemAccessUnit u = {0x1234, 2};
    EXPECT_EQ(WriteMemoryUnitByMode(SIM_PROCESS_ID, 0x100001010ull, &u), 1);  // cut to 32 bits
    EXPECT_EQ(raw_bytes(0x1010, 2), (std::vector<uint8_t>{0x12, 0x34}));
    u = {0, 2};
    EXPECT_EQ(ReadMemoryUnitByMode(SIM_PROCESS_ID, 0x100001010ull, &u), 1);
    EXPECT_EQ(u.value, 0x1234u);
    EXPECT_EQ(ReadMemoryUnit32(SIM_PROCESS_ID, 0x1010, &u), 1);
    EXPECT_EQ(WriteMemoryUnitSmp(SIM_PROCESS_ID, 0x1010, &u), 1);
    EXPECT_EQ(slot::reads, 2u);
    EXPECT_EQ(slot::writes, 2u);
}

TEST_F(SimMemoryTest, SimGetPidIsTheHostProcessId)
{
    EXPECT_GT(SimGetPid(), 0);
    EXPECT_EQ(SimGetPid(), SimGetPid());
}

}  // namespace
