// Core memory access, the target interface and its address ranges, cycle
// counting and the system-call register access.
#include "arm_fixture.h"

#include <cstdlib>

#include "disasm/disarm.h"
#include "tcserv/records/tcs_entity.h"
#include "sim/tracehooks.h"

namespace {

// Exercises the simulator's memory path at several depths: the xmemread and xmemwrite helpers,
// ArmTargetReadMemory under them, and the memory port that the flat test memory answers. The tests
// steer it through globals such as ArmInInstruction, FetchInProgress, working_byte_order and
// numbered debug flags, then judge it by return values, captured output and what replacement
// callbacks saw. Several tests put such globals back by hand before they end, so an early return
// added to one of them would leave its setting behind. The later tests cover the target interface,
// entity items, cycle counters and the registers used for system calls.
class MemoryTest : public ArmCoreTest {};

TEST_F(MemoryTest, SizedReadsAndWrites)
{
    // The word lies in memory as the bytes 44 33 22 11 from 0x1000 up. A halfword read at the odd
    // address 0x1001 therefore takes 33 and 22 and gives 0x2233, and the byte at 0x1003 is 0x11.
    memory().PutWords(0x1000, {0x11223344});
    uint32_t v = 0;
    EXPECT_TRUE(xmemread(0x1000, 4, &v));
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_TRUE(xmemread(0x1001, 2, &v));
    EXPECT_EQ(v, 0x2233u);
    EXPECT_TRUE(xmemread(0x1003, 1, &v));
    EXPECT_EQ(v, 0x11u);
    EXPECT_TRUE(xmemwrite(0x1000, 0xFF, 1));
    EXPECT_TRUE(xmemwrite(0x1002, 0xABCD, 2));
    // The byte write replaces 44 by FF and the halfword write puts CD at 0x1002 and AB at 0x1003.
    // The 33 at 0x1001 must survive, which shows that a narrow write touches only its own bytes.
    EXPECT_EQ(memory().Get32(0x1000), 0xABCD33FFu);
}

TEST_F(MemoryTest, ReadFailuresReportOnlyInsideAnInstruction)
{
    memory().PutWords(0x1000, {1});
    // The 7 is a marker: all three reads below fail, and a failed read must leave the caller's
    // variable as it was.
    uint32_t v = 7;
    ArmInInstruction = 1;
    StdoutCapture out;
    // The address holds data, so this read fails for its size alone: 3 is not an access size. It
    // is still reported as a read violation.
    EXPECT_FALSE(xmemread(0x1000, 3, &v));
    EXPECT_FALSE(xmemread(0x9000, 4, &v));
    ArmInInstruction = 0;
    EXPECT_FALSE(xmemread(0x9000, 4, &v));
    const std::string text = out.Take();
    EXPECT_EQ(v, 7u);
    EXPECT_NE(text.find("Memory access violation: read at address 0x1000"), std::string::npos);
    EXPECT_NE(text.find("Memory access violation: read at address 0x9000"), std::string::npos);
    // The first and the last place of the text being equal means it was printed just once, so the
    // second read at 0x9000, made with ArmInInstruction 0, added no line.
    EXPECT_EQ(text.find("0x9000"), text.rfind("0x9000")) << "silent outside an instruction";
}

TEST_F(MemoryTest, WriteFailuresNameReadOnlyMemory)
{
    memory().MakeReadOnly(0x2000);
    // Static because the port takes a plain function pointer: a lambda converts to one only when
    // it captures nothing, and it can still reach a static local.
    static bool read_only = false;
    arm_memory_port.write_failed_read_only = []() { return read_only; };
    StdoutCapture out;
    // The port's answer, not the address, picks the wording. All three writes fail on memory made
    // read-only, but only the first is made while the callback says so and gets the "read only"
    // text.
    read_only = true;
    EXPECT_FALSE(xmemwrite(0x2000, 1, 4));
    read_only = false;
    EXPECT_FALSE(xmemwrite(0x2004, 1, 4));
    // With debug flag 2 set the failure also prints a line that starts with the function's name,
    // which the last check looks for.
    SetDebugFlag(2, true);
    EXPECT_FALSE(xmemwrite(0x2008, 1, 4));
    const std::string text = out.Take();
    EXPECT_NE(text.find("Memory access violation: write to read only address 0x2000"),
              std::string::npos);
    EXPECT_NE(text.find("Memory access violation: write to address 0x2004"), std::string::npos);
    EXPECT_NE(text.find("xmemwrite() "), std::string::npos);
}

// A failed access below the stack area's bottom, while frames have taken
// the stack pointer below it too, is a stack overflow: the run ends with that line and
// status 1. Above the top, or with the stack pointer on a stack of the
// program's own far below, the access fails with the plain line and the run
// goes on.
TEST_F(MemoryTest, AStackOverflowEndsTheRun)
{
    // One failed access: the stack pointer and address going in, then the exit status and a
    // regular expression for the output. The expression is why the literal parentheses in the
    // lines are escaped.
    struct Case {
        uint32_t sp, address;
        bool write;
        int status;
        const char *line;
    };
    // The bottom is 0x1800000. A stack pointer of 0x17FF000 is 0x1000 below it, so a failure at
    // 0x17FEFFC, or even far down at 0x10000, counts as overflow. The same stack pointer with
    // address 0x1900000 does not, as the address is above the bottom. Nor does 0x8000 with the
    // stack pointer at 0x10000, which is too far down to have been reached by growing frames.
    const Case cases[] = {
        {0x17FF000, 0x17FEFFC, true, 1,
         "Memory access violation: write to address 0x17feffc \\(stack overflow: the stack "
         "pointer 0x17ff000 has run below the stack area's bottom 0x1800000, towards the "
         "heap and the program\\)"},
        {0x17FF000, 0x10000, false, 1, "read at address 0x10000 \\(stack overflow: "},
        {0x17FF000, 0x1900000, true, 0, "Memory access violation: write to address 0x1900000"},
        {0x10000, 0x8000, true, 0, "Memory access violation: write to address 0x8000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The block runs in a child process, so the stack limits and registers it sets never reach
        // the next case. Its final exit with 0 is reached only if the access returns, which is how
        // a run that goes on is told from one that ended with status 1.
        EXPECT_EXIT(
            {
                sim_state.debugger_connected = false;
                sim_state.stack_area_bottom = 0x1800000;
                sim_state.stack_floor = 0x2000000;
                ArmSetReg(ARM_REG_SP, c.sp);
                ArmInInstruction = 1;
                memory().MakeReadOnly(c.address);  // the flat memory's writes fail only there
                uint32_t v = 0;
                if (c.write)
                    xmemwrite(c.address, 1, 4);
                else
                    xmemread(c.address, 4, &v);
                std::exit(0);
            },
            ::testing::ExitedWithCode(c.status), c.line);
    }
}

TEST_F(MemoryTest, AlignmentCheck)
{
    StdoutCapture out;
    // 0x1002 is a multiple of 2 and 0x1000 of 8, so both pass in silence. The same 0x1002 with
    // size 4 leaves a remainder of 2 and is reported.
    ArmCheckAlignment(0x1002, 2);
    ArmCheckAlignment(0x1000, 8);
    EXPECT_EQ(out.Take(), "");
    StdoutCapture bad;
    ArmCheckAlignment(0x1002, 4);
    EXPECT_NE(bad.Take().find("Memory alignment violation at address 0x1002"), std::string::npos);
}

TEST_F(MemoryTest, TargetStrings)
{
    memory().PutString(0x3000, "name");
    EXPECT_STREQ(ArmReadTargetString(0x3000), "name");
    // A string without an end is cut off at 254 characters, so a bad pointer in the target cannot
    // make the read run on without limit.
    memory().Put(0x4000, std::string(300, 'x').c_str(), 300);  // no NUL in reach
    EXPECT_EQ(std::string(ArmReadTargetString(0x4000)).size(), 254u);

    // Filling with FF first makes the terminator visible: the string can only end after "pro" if
    // the write itself stored the NUL.
    memory().PutWords(0x5000, {0xFFFFFFFF, 0xFFFFFFFF});
    // The limit counts the NUL, so 4 bytes hold "pro" and its end, and the result is the address
    // just after the NUL. With room to spare, "ab" takes 3 bytes and gives 0x5003.
    EXPECT_EQ(ArmWriteTargetString("prog", 0x5000, 4), 0x5004u);
    EXPECT_EQ(memory().GetString(0x5000), "pro");
    EXPECT_EQ(ArmWriteTargetString("ab", 0x5000, 100), 0x5003u);
}

TEST_F(MemoryTest, TextRangesMergeAdjacentSections)
{
    ArmResetTextRanges();
    ArmNoteSection(".text", 1, 1, 0x8000, 0x9000);
    ArmNoteSection(".text2", 1, 1, 0x9000, 0x9100);
    uint32_t count = 0;
    const ArmTextRange *r = ArmTextRanges(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(r[0].start, 0x8000u);
    EXPECT_EQ(r[0].end, 0x9100u);
    EXPECT_EQ(r[0].kind, 1u);

    // C is noted before B, so for a moment there are two separate ranges with a hole from 0x2000
    // to 0x3000. B touches both, and all three must become one range from 0x1000 to 0x4000.
    ArmResetTextRanges();
    ArmNoteSection("A", 1, 1, 0x1000, 0x2000);
    ArmNoteSection("C", 1, 1, 0x3000, 0x4000);
    ArmNoteSection("B", 1, 1, 0x2000, 0x3000);
    r = ArmTextRanges(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(r[0].start, 0x1000u);
    EXPECT_EQ(r[0].end, 0x4000u);

    // This section starts right where the merged range ends, so if it were wrongly accepted the
    // end would move to 0x5000 and the check below would see it.
    ArmNoteSection(".data", 0, 1, 0x4000, 0x5000);      // not executable
    ArmNoteSection(".secinfo", 1, 1, 0x6000, 0x6100);   // never listed
    ArmNoteSection(".syscall", 1, 1, 0x7000, 0x7010);
    EXPECT_EQ(ArmTextRanges(&count)[0].end, 0x4000u);
    EXPECT_EQ(count, 1u);
    uint32_t start = 0;
    uint32_t end = 0;
    // The .syscall section is kept apart: it does not appear in the text ranges, whose count is
    // still 1, but its bounds can be asked for here.
    ASSERT_TRUE(ArmSyscallSectionRange(&start, &end));
    EXPECT_EQ(start, 0x7000u);
    EXPECT_EQ(end, 0x7010u);
}

TEST_F(MemoryTest, DataReadsOfVectorsAreReportedButFetchesAreNot)
{
    ArmResetTextRanges();
    ArmNoteSection(".vector", 1, 1, 0x0, 0x40);
    memory().PutWords(0x0, {0xE320F000});
    SetDebugFlag(86, true);
    MemAccessUnit unit = {0, 4};
    StdoutCapture fetch;
    // FetchInProgress is what tells an instruction fetch from a data read of the same address.
    // While it is set the read prints nothing; once cleared, the same call is reported, yet it
    // still succeeds and delivers the word.
    FetchInProgress = 1;
    ArmTargetReadMemory(17, 0, &unit);
    FetchInProgress = 0;
    EXPECT_EQ(fetch.Take(), "");
    StdoutCapture data;
    EXPECT_EQ(ArmTargetReadMemory(17, 0, &unit), 1);
    EXPECT_NE(data.Take().find("accessing data in text section"), std::string::npos);
    EXPECT_EQ(unit.value, 0xE320F000u);
}

TEST_F(MemoryTest, DataAccessesAreTraced)
{
    static uint64_t read_at, written_at;
    static uint64_t written_value;
    // The callbacks are replaced in a global table, so the old table is saved here and put back
    // before the checks, along with the capture switches.
    const SimTraceOps saved = sim_trace_ops;
    sim_trace_ops.TraceMemoryRead = [](uint64_t a, const MemAccessUnit *) { read_at = a; };
    sim_trace_ops.TraceMemoryWrite = [](uint64_t a, const MemAccessUnit *u) {
        written_at = a;
        written_value = u->value;
    };
    SimTraceCaptureState = {true, true};
    memory().PutWords(0x1000, {5});
    uint32_t v = 0;
    xmemread(0x1000, 4, &v);
    xmemwrite(0x1004, 9, 4);
    SimTraceCaptureState = {false, false};
    sim_trace_ops = saved;
    EXPECT_EQ(read_at, 0x1000u);
    EXPECT_EQ(written_at, 0x1004u);
    EXPECT_EQ(written_value, 9u);
}

// After SETEND the fetches keep the order they had (ArmFetchByteOrder):
// the step's and the debugger's decodes alike, while data reads follow the
// new order.
TEST_F(MemoryTest, PinnedFetchOrderServesEveryDecode)
{
    static int32_t order_seen;
    arm_memory_port.read = [](uint32_t pid, uint32_t a, MemAccessUnit *u) {
        order_seen = working_byte_order;
        return FlatMemory::ReadUnit(pid, a, u);
    };
    const int32_t saved = working_byte_order;
    working_byte_order = 1;
    ArmFetchByteOrder = 0;
    // No byte order has the value -5, so finding 0 afterwards proves that the decode really went
    // through the port and did so in the pinned order, although working_byte_order is 1.
    order_seen = -5;
    memory().PutWords(0x8000, {0xE3A00001});  // MOV r0, #1
    EXPECT_EQ(sim_state.target.decode32(0x8000, nullptr), 4);
    EXPECT_EQ(order_seen, 0);
    EXPECT_EQ(FetchInProgress, 0u);
    MemAccessUnit unit = {0, 4};
    ArmTargetReadMemory(17, 0x8000, &unit);
    EXPECT_EQ(order_seen, 1);
    // The pin is released with -1, not 0, since 0 is itself a byte order and would keep later
    // fetches pinned.
    ArmFetchByteOrder = -1;
    working_byte_order = saved;
}

// Code where nothing was loaded decodes to nothing, in ARM and in Thumb
// state alike (a 32-bit Thumb instruction whose second halfword, on the
// next page, is missing too): the fetch then reports it as such, and a
// debugger's disassembly gets no text and leaves the run as it was.
TEST_F(MemoryTest, MissingCodeDecodesToNothingInEveryState)
{
    const struct {
        const char *what;
        uint32_t model;
        bool thumb;
        uint16_t first;  // the last halfword of the page at 0x9000, 0 for none
    } cases[] = {
        {"ARM", 44, false, 0},
        {"Thumb", 37, true, 0},
        {"Thumb-2 pair", 37, true, 0xF000},
        {"Thumb VFP pair", 68, true, 0xEEE6},
        {"Thumb on cortexa8", 44, true, 0},
        {"ARMv4T Thumb BL pair", 2, true, 0xF000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Select(c.model);
        ArmWriteCpsr(c.thumb ? 0x13u | ARM_CPSR_T : 0x13u);
        // 0x9FFE is the last halfword of its page, so storing one there leaves only the second
        // half, at 0xA000, missing. Where first is 0 nothing is stored and the very first read
        // fails.
        if (c.first)
            memory().Put16(0x9FFE, c.first);
        sim_state.exception_status = 0;
        // The buffer starts with text so that an empty string afterwards shows the decoder cleared
        // it.
        char text[DISASM_TEXT_CAPACITY] = "untouched";
        EXPECT_EQ(sim_state.target.decode32(0x9FFE, text), DISASM_READ_FAILED);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(sim_state.exception_status, 0);
        // Without this the halfword of a pair case would still be there for the later "Thumb on
        // cortexa8" case, which needs an empty page.
        memory().Clear();
    }
}

TEST_F(MemoryTest, Be8FetchesReadInTheOtherByteOrder)
{
    static int32_t order_seen;
    arm_memory_port.read = [](uint32_t pid, uint32_t a, MemAccessUnit *u) {
        order_seen = working_byte_order;
        return FlatMemory::ReadUnit(pid, a, u);
    };
    const int32_t saved = working_byte_order;
    working_byte_order = 1;
    ArmFeatBe8 = 1;
    MemAccessUnit unit = {0, 4};
    // With ArmFeatBe8 set, a fetch reaches the port with the order switched from 1 to 0, while the
    // data read after it sees 1 again. The switch must last only for the one fetch, as the final
    // check of working_byte_order confirms.
    FetchInProgress = 1;
    ArmTargetReadMemory(17, 0x1000, &unit);
    FetchInProgress = 0;
    EXPECT_EQ(order_seen, 0);
    ArmTargetReadMemory(17, 0x1000, &unit);
    EXPECT_EQ(order_seen, 1);
    EXPECT_EQ(working_byte_order, 1);
    ArmFeatBe8 = 0;
    working_byte_order = saved;
}

TEST_F(MemoryTest, TargetIdentification)
{
    ArmProcessorModel = 0x25;
    ArmFpuType = 2;
    // The FPU type goes in from bit 16 up and the model into the low byte, around a constant
    // 0x1800: type 2 and model 0x25 give 0x21825.
    EXPECT_EQ(ArmGetTargetId(), 0x21825u);
    ArmProcessorModel = 2;
    ArmFpuType = 0;
    EXPECT_EQ(ArmGetTargetId(), 0x1802u);
    EXPECT_TRUE(ArmIsValidCoffMagic(0x69));
    EXPECT_FALSE(ArmIsValidCoffMagic(0x6A));
}

TEST_F(MemoryTest, ByteSexFollowsTheByteOrderAtSetUp)
{
    const int32_t saved = working_byte_order;
    // Order 0 gives -2, and both 1 and -1 give 2. The value is worked out in InitializeTarget, so
    // changing the order alone has no effect until that is called; hence the second call after the
    // loop, once the order is restored.
    for (const auto &[order, sex] : {std::pair{0, -2}, {1, 2}, {-1, 2}}) {
        working_byte_order = order;
        InitializeTarget();
        EXPECT_EQ(sim_state.byte_sex, sex) << "byte order " << order;
    }
    working_byte_order = saved;
    InitializeTarget();
}

TEST_F(MemoryTest, TargetInterfaceAndDecodeCacheGeometry)
{
    EXPECT_EQ(sim_state.target.read_unit32, ArmTargetReadMemory);
    EXPECT_EQ(sim_state.target.write_unit32, ArmTargetWriteMemory);
    EXPECT_EQ(sim_state.clock_hz, 20000000u);
    EXPECT_STREQ(sim_state.target_name, "ARM");
    EXPECT_STREQ(sim_state.cpu_variant, "#00");
    DecodeCacheGeometry g = {};
    sim_state.target.setup_decode_cache(&g);
    // The granularity and the shift must agree: 1 shifted left by 1 is 2, one slot for each
    // halfword address, which Thumb code needs.
    EXPECT_EQ(g.granularity, 2);
    EXPECT_EQ(g.shift, 1);
    EXPECT_EQ(g.record_size, 48);
    EXPECT_EQ(g.entry_count, 20480);
    EXPECT_EQ(g.scratch, &ArmCurrentInstruction);
    EXPECT_EQ(g.instruction_size, &ArmCurrentInstruction.length);
    memory().PutWords(0x8000, {0xE7F000F0});
    EXPECT_EQ(sim_state.target.decode32(0x8000, nullptr), 4);
    // The decode leaves its result in ArmCurrentInstruction, the same record the geometry names as
    // scratch, so the id can be read from there.
    EXPECT_EQ(ArmCurrentInstruction.id, 423u);
}

TEST_F(MemoryTest, EntityItems)
{
    TCS_ENTITY remote, cpu;
    TcsEntityInit(&remote, {1, TCS_ENTITY_TYPE_REMOTE, 0, 0}, TCS_ID_INVALID, false, false);
    TcsEntityInit(&cpu, {2, TCS_ENTITY_TYPE_CPU, 0, 0}, TCS_ID_INVALID, false, false);
    EXPECT_TRUE(ArmSetRemoteEntityItems(&remote));
    const char *prompt = nullptr;
    EXPECT_TRUE(TcsEntityFindString(&remote, "RMT_TargetWindowPrompt", &prompt, nullptr, nullptr));
    EXPECT_STREQ(prompt, "ostrix% ");
    EXPECT_TRUE(ArmSetCpuEntityItems(&cpu));
    bool trace = false;
    uint32_t arch = 0;
    EXPECT_TRUE(TcsEntityFindBool(&cpu, "CPU_SupportsTrace", &trace, false, false));
    EXPECT_TRUE(trace);
    EXPECT_TRUE(TcsEntityFindU32(&cpu, "CPU_TraceArch", &arch, 0, 0));
    EXPECT_EQ(arch, 3u);
    TcsEntityDestroy(&remote);
    TcsEntityDestroy(&cpu);
}

TEST_F(MemoryTest, CycleQueries)
{
    // The values are chosen around 32 bits: query 1 must return its counter in full, while the
    // total, 0x200000007, keeps only its low word, 7.
    ArmCycleCounters[0] = 0x100000001ull;
    ArmCycleCounters[1] = 0xFFFFFFFFull;
    ArmCycleCounters[2] = 3;
    ArmCycleCounters[3] = 4;
    EXPECT_EQ(armcycle(1), 0x100000001ull);
    EXPECT_EQ(armcycle(4), 4u);
    EXPECT_EQ(ArmTotalCycles(), 7u);  // 32-bit sum wraps
    StdoutCapture out;
    EXPECT_EQ(armcycle(5), 0u);
    EXPECT_NE(out.Take().find("armcycle(): Invalid query 5"), std::string::npos);
    // Queries 1 to 4 name counters 0 to 3. Query 0 reads nothing: it clears the counters, which
    // the loop and the total then confirm.
    EXPECT_EQ(armcycle(0), 0u);
    for (int q = 1; q <= 4; q++)
        EXPECT_EQ(armcycle(q), 0u);
    EXPECT_EQ(ArmTotalCycles(), 0u);
}

TEST_F(MemoryTest, SystemCallRegisters)
{
    ArmWriteCpsr(0x10);
    ArmSetReg(2, 0x77);
    // Arguments are counted from 1, so the third one is in r2.
    EXPECT_EQ(ArmGetSyscallArg(3), 0x77);
    // A 64-bit result is split, low word in r0 and high word in r1, and the second argument goes
    // to the carry flag, which the next call must clear again.
    ArmSetSyscallResult(0x100000002ll, true);
    EXPECT_EQ(ArmGetReg(0), 2u);
    EXPECT_EQ(ArmGetReg(1), 1u);
    EXPECT_EQ(ArmCarryFlag(), 1u);
    ArmSetSyscallResult(5, false);
    EXPECT_EQ(ArmCarryFlag(), 0u);
    ArmSetArgRegisters(1, 2, 3);
    EXPECT_EQ(ArmGetReg(2), 3u);
    uint32_t pc = 0;
    ArmWriteCpsr(0x30);
    // The T bit is set, so only bit 0 of the address is dropped and 0x8003 becomes 0x8002.
    ArmSetPc(17, 0x8003);
    ArmGetPc(17, &pc);
    EXPECT_EQ(pc, 0x8002u);
}

} // namespace
