// The trace ring driven through its own writers with a capture switched on
// by the test: record layouts, time tags, staging per instruction, the wrap
// and the trigger's end of capture, and the event codes that mark a kernel
// entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "trace_fixture.h"

namespace {

using RingTest = TraceStateTest;

// Reads the record as raw bytes, so the tests pin the layout itself: a member moved within the
// struct would still pass a check by name but fails here.
uint8_t Byte(const SimTracePacket &r, size_t offset)
{
    return reinterpret_cast<const uint8_t *>(&r)[offset];
}

// Copying with memcpy puts no alignment or aliasing demands on the offset. The value is read in
// the host's byte order.
template <typename T> T At(const SimTracePacket &r, size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t *>(&r) + offset, sizeof value);
    return value;
}

TEST_F(RingTest, InstructionRecordsCarryTheirBytesAtFixedOffsets)
{
    StartCapture();
    SimTraceInstruction(0x8004, 0xE3A0102A, nullptr, 4, 0, 1, 1);
    uint8_t more[16];
    for (int i = 0; i < 16; i++)
        more[i] = (uint8_t)(0x50 + i);
    // Of 20 bytes, four are the opcode word and 16 come from the extra array. A continuation
    // record takes up to 12, so these split into 12 + 4, and with the two instruction records the
    // ring holds four.
    SimTraceInstruction(0x9000, 0x11223344, more, 20, 1, 0, 1);

    const auto r = Records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(Byte(r[0], 0), 0);
    EXPECT_EQ(Byte(r[0], 1), 0);
    EXPECT_EQ(At<uint64_t>(r[0], 8), 0x8004u);
    EXPECT_EQ(At<uint32_t>(r[0], 24), 0xE3A0102Au);
    EXPECT_EQ(Byte(r[0], 28), 1);  // Thumb
    EXPECT_EQ(Byte(r[0], 29), 0);  // condition failed
    EXPECT_EQ(At<uint16_t>(r[0], 30), 1);

    EXPECT_EQ(Byte(r[1], 0), 0);
    EXPECT_EQ(Byte(r[1], 29), 1);
    for (int k = 0; k < 2; k++) {
        const SimTracePacket &c = r[2 + k];
        EXPECT_EQ(Byte(c, 0), 6);
        // Each continuation repeats the address of its instruction.
        EXPECT_EQ(At<uint64_t>(c, 8), 0x9000u);
        const uint32_t n = k == 0 ? 12 : 4;
        EXPECT_EQ(At<uint32_t>(c, 16), n);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(Byte(c, 20 + i), more[12 * k + i]) << k << ":" << i;
    }
    EXPECT_EQ(sim_trace.valid_count, 4u);
}

TEST_F(RingTest, DataAccessFillsItsSlotZeroExtendedBySize)
{
    struct Case {
        uint8_t size;
        uint64_t stored;
    };
    const uint64_t value = 0x1122334455667788ull;
    // Sizes 1, 2, 4 and 8 keep that many low bytes. Size 3 is stored like 4, and sizes without a
    // slot form, 5 and 0, store zero while the record itself is still written.
    const Case cases[] = {{1, 0x88}, {2, 0x7788}, {3, 0x55667788}, {4, 0x55667788},
                          {8, value}, {5, 0}, {0, 0}};
    StartCapture();
    // A slot a previous lap left dirty is overwritten whole.
    std::memset(sim_trace.ring, 0xA5, sizeof(SimTracePacket) * 8);
    uint8_t access = 1;
    for (const Case &c : cases) {
        SimTraceDataAccess(0x20000 + c.size, value, c.size, access);
        const SimTracePacket &r = sim_trace.ring[sim_trace.write_index - 1];
        SCOPED_TRACE(c.size);
        EXPECT_EQ(Byte(r, 0), 1);
        EXPECT_EQ(Byte(r, 1), 0);
        EXPECT_EQ(At<uint64_t>(r, 8), 0x20000u + c.size);
        EXPECT_EQ(At<uint64_t>(r, 16), c.stored);
        EXPECT_EQ(Byte(r, 24), access);
        EXPECT_EQ(Byte(r, 25), c.size);
        EXPECT_EQ(Byte(r, 26), 0);
        // Alternating between 1 and 2 shows that the access byte follows the argument and is not a
        // constant.
        access = access == 1 ? 2 : 1;
    }
    EXPECT_EQ(sim_trace.valid_count, 7u);
}

TEST_F(RingTest, TimeTagAdvancesPerInstruction)
{
    for (const bool cycle_counts : {true, false}) {
        SCOPED_TRACE(cycle_counts);
        // Both modes run in one test, so the second must not continue from the tags and records of
        // the first.
        Reset();
        StartCapture();
        sim_trace.cycle_counts = cycle_counts;
        for (uint64_t pc = 0x8000; pc < 0x8000 + 4 * 5; pc += 4)
            Instruction(pc);
        const auto r = Records();
        ASSERT_EQ(r.size(), 5u);
        // With cycle counts the five tags are 0, 256, 512, 768, 1024, the low byte staying clear;
        // without them they are 1, 2, 3, 4, 5.
        EXPECT_EQ(At<uint64_t>(r[0], 16), cycle_counts ? 0u : 1u);
        for (size_t i = 1; i < r.size(); i++) {
            const uint64_t step = At<uint64_t>(r[i], 16) - At<uint64_t>(r[i - 1], 16);
            EXPECT_EQ(step, cycle_counts ? 256u : 1u) << i;
            if (cycle_counts) {
                EXPECT_EQ(At<uint64_t>(r[i], 16) & 0xFF, 0u) << i;
            }
        }
    }
}

// One instruction with its data read and write and the trigger-language
// events it caused, staged and then flushed by the next instruction.
struct StagingCase {
    const char *name;
    uint8_t trace_state;
    uint8_t data_state;
    std::string expected;  // record kinds (and event codes) in ring order
};

// Turns the records into a short string: an event as e and its code, an instruction as i and the
// low byte of its address in decimal (0x8010 gives i16), a data access as d, and other kinds as a
// question mark.
std::string Describe(const std::vector<SimTracePacket> &records)
{
    std::string s;
    for (const SimTracePacket &r : records) {
        if (!s.empty())
            s += " ";
        if (r.type == SIM_TRACE_EVENT)
            s += "e" + std::to_string(r.event.code);
        else if (r.type == SIM_TRACE_INSTRUCTION)
            s += "i" + std::to_string(r.inst.pc & 0xFF);
        else
            s += r.type == SIM_TRACE_DATA ? "d" : "?";
    }
    return s;
}

class StagingTest : public TraceStateTest, public ::testing::WithParamInterface<StagingCase> {};

TEST_P(StagingTest, RecordsOfOneInstructionFlushInOrder)
{
    const StagingCase &c = GetParam();
    StartCapture();
    // This makes the writers stage an instruction's records until the next instruction. The tests
    // that leave it alone find their records in the ring at once.
    UtdlConditionsActive = 1;
    sim_trace.trace_state = c.trace_state;
    sim_trace.data_state = c.data_state;
    Instruction(0x8010);
    SimTraceDataAccess(0x20000, 1, 4, 1);
    SimTraceEmitEvent(SIM_EVENT_TRIGGER);
    SimTraceDataAccess(0x20004, 2, 4, 2);
    SimTraceEmitEvent(SIM_EVENT_TRACE_OFF);
    EXPECT_EQ(sim_trace.write_index, 0) << "staged records stay out of the ring";
    // The second instruction flushes the first one's records and is then staged itself, so it does
    // not show up in the expected string.
    Instruction(0x8014);
    EXPECT_EQ(Describe(Records()), c.expected);
}

// Events come out ahead of the instruction although they were emitted after it, and they survive
// both switches. Trace state 0 drops the instruction together with its data; data state 0 drops
// only the data.
INSTANTIATE_TEST_SUITE_P(
    States, StagingTest,
    ::testing::Values(StagingCase{"AllOn", 1, 1, "e0 e1 i16 d d"},
                      StagingCase{"TraceOff", 0, 1, "e0 e1"},
                      StagingCase{"DataOff", 1, 0, "e0 e1 i16"}),
    [](const ::testing::TestParamInfo<StagingCase> &info) { return std::string(info.param.name); });

TEST_F(RingTest, WrapAtTheBufferSizeKeepsTheOverwrittenContext)
{
    StartCapture(8);
    EXPECT_EQ(sim_trace.ring_capacity, 8u);
    SimTraceEmitContext(7, 3, 0, 0, 0, 0, 0);  // slot 0
    // The context and seven instructions make eight records, so the index is back at 0 with the
    // ring full. Nothing has been overwritten yet, which is why the saved context is still empty.
    for (uint64_t pc = 0; pc < 7; pc++)
        Instruction(0x8000 + 4 * pc);
    EXPECT_EQ(sim_trace.write_index, 0);
    EXPECT_EQ(sim_trace.ring_wrapped, 1);
    EXPECT_EQ(sim_trace.valid_count, 8u);
    EXPECT_EQ(sim_trace.saved_context.type, 0);

    Instruction(0x9000);  // overwrites the context in slot 0
    EXPECT_EQ(sim_trace.valid_count, 8u);
    EXPECT_EQ(sim_trace.ring[0].inst.pc, 0x9000u);
    // A reader starting at the oldest record left could no longer find the context in the ring, so
    // it is copied out before its slot is reused.
    EXPECT_EQ(sim_trace.saved_context.type, SIM_TRACE_CONTEXT);
    EXPECT_EQ(sim_trace.saved_context.context.tid, 7u);
    EXPECT_EQ(sim_trace.saved_context.context.aid, 3u);

    // Data accesses wrap at the end of the ring too.
    for (int i = 0; i < 7; i++)
        SimTraceDataAccess(0x100, 0, 4, 1);
    EXPECT_EQ(sim_trace.write_index, 0);
}

TEST_F(RingTest, ABufferSizeGrownPastTheRingDropsRecords)
{
    StartCapture(4);
    // The index wraps at buffer_size, not at the ring's own capacity, so a larger value here would
    // let it run past the allocation unless the writers also check the capacity.
    sim_trace.buffer_size = 64;  // changed without a new ring
    for (int n = 0; n < 8; n++) {
        Instruction(0x8000 + 4 * n);
        SimTraceDataAccess(0x100, 1, 4, 1);
    }
    // Sixteen records were offered and four fit. The index stays at the capacity and does not
    // wrap, because 64 was never reached.
    EXPECT_EQ(sim_trace.write_index, 4);
    // Without a ring nothing is written at all (freeing it empties the
    // trace).
    SimTraceFreeBuffer();
    Instruction(0x9000);
    SimTraceDataAccess(0x100, 1, 4, 1);
    EXPECT_EQ(sim_trace.write_index, 0);
    EXPECT_EQ(sim_trace.valid_count, 0u);
}

TEST_F(RingTest, CaptureEndsAtThePostTriggerLimitOnceTheBufferIsFull)
{
    StartCapture(16);
    sim_trace.triggered = 1;
    sim_trace.post_trigger_limit = 8;
    EXPECT_TRUE(SimTraceCapturing());
    // Fifteen records are well past the limit of 8, yet the capture goes on because one slot is
    // still free. The sixteenth fills the buffer, and only then does the limit take effect.
    for (uint64_t n = 0; n < 15; n++)
        Instruction(0x8000 + 4 * n);
    EXPECT_EQ(sim_trace.session_active, 1) << "the buffer is not full yet";
    Instruction(0x9000);
    EXPECT_EQ(sim_trace.session_active, 0);
    EXPECT_EQ(sim_trace.tracing, 0);
    EXPECT_FALSE(SimTraceCapturing());
    EXPECT_FALSE(SimTraceCaptureRunning());
}

TEST_F(RingTest, TheLogKeepsTheGateOnWhenCaptureEnds)
{
    StartCapture(4);
    // Setting the flag is enough: the gate looks at it, and no file is needed for the ring writers
    // used here.
    sim_trace.trace_log_open = 1;
    sim_trace.triggered = 1;
    sim_trace.post_trigger_limit = 1;
    for (int n = 0; n < 4; n++)
        Instruction(0x8000);
    EXPECT_EQ(sim_trace.session_active, 0);
    EXPECT_TRUE(SimTraceCapturing()) << "instrumentation stays on for the log";
    EXPECT_FALSE(SimTraceCaptureRunning());
}

TEST_F(RingTest, EventCodesOtherThanTheTraceOnesMarkAKernelEntry)
{
    StartCapture();
    const int32_t codes[] = {0, 1, 2, 3, 65, 5, 6, 7, 8, 10, 11, 30, 72};
    for (const int32_t code : codes) {
        // Cleared in each round, or the mark left by one code, such as 5, would be taken for that
        // of the next.
        sim_trace.kernel_entry_requested = 0;
        SimTraceEmitEvent(code);
        const bool quiet = code <= 3 || code == 65;
        EXPECT_EQ(sim_trace.kernel_entry_requested, quiet ? 0 : 1) << code;
        // Quiet or not, each code is recorded; the codes differ only in whether they ask for a
        // kernel entry.
        EXPECT_EQ(sim_trace.ring[sim_trace.write_index - 1].event.code, (uint32_t)code);
    }
    // Outside a capture nothing is written.
    SimTraceSetSessionActive(0);
    const int32_t before = sim_trace.write_index;
    SimTraceEmitEvent(5);
    EXPECT_EQ(sim_trace.write_index, before);
}

TEST_F(RingTest, TheEnableSwitchGatesRecordsNotInstrumentation)
{
    StartCapture();
    SimTraceSetEnabled(0);
    EXPECT_EQ(sim_trace.tracing, 0);
    // The session is still active, and that alone keeps the gate open.
    EXPECT_TRUE(SimTraceCapturing());
    // Switching trace data off is itself recorded.
    ASSERT_EQ(sim_trace.write_index, 1);
    EXPECT_EQ(sim_trace.ring[0].event.code, 30u);
    SimTraceEnable();
    EXPECT_EQ(sim_trace.tracing, 1);
}

TEST_F(RingTest, TextAndValueRecords)
{
    StartCapture();
    SimTraceEmitText("%s", "a text of twenty-one");
    SimTraceEmitValue(9, 0xABCD, 0x0102030405060708ull);
    const auto r = Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].type, SIM_TRACE_TEXT);
    // The first record is filled to its 16 bytes without a terminator, so the length is given
    // here. The remaining "-one" is shorter than a record and can be read as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r[0].text.raw), 16), "a text of twenty");
    EXPECT_EQ(r[1].type, SIM_TRACE_TEXT_MORE);
    EXPECT_STREQ(reinterpret_cast<const char *>(r[1].text.raw), "-one");
    // The arguments are laid out in reverse: the 64-bit one at 16, the 32-bit one at 24 and the
    // leading 9 at 28.
    EXPECT_EQ(At<uint64_t>(r[2], 16), 0x0102030405060708ull);
    EXPECT_EQ(At<uint32_t>(r[2], 24), 0xABCDu);
    EXPECT_EQ(Byte(r[2], 28), 9);
}

TEST_F(RingTest, ContextRecordsOnlyOnChange)
{
    StartCapture();
    // The hook is a plain function pointer, so its lambda cannot capture a local. A static also
    // outlives the test body, hence the reset when the test is repeated in one process.
    static int switches = 0;
    switches = 0;
    sim_trace_hooks.stack_usage_switch = [](int32_t, int32_t, uint64_t, uint32_t, uint64_t,
                                            uint64_t) { switches++; };
    SimTraceEmitContext(5, 9, 0, 0, 0, 0, 0);
    SimTraceEmitContext(5, 9, 0, 0, 0, 0, 0);
    // The thread is the same, but the recorded address space goes from 9 to 0, which counts as a
    // change. The identical second call gave neither a record nor a hook call, so both counts are
    // 2 for three calls.
    SimTraceEmitContext(5, 9, 1, 0, 0, 0, 0);  // the kernel: address space 0
    const auto r = Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].context.tid, 5u);
    EXPECT_EQ(r[1].context.aid, 0u);
    EXPECT_EQ(switches, 2);
}

} // namespace
