// The execution core reporting to the trace in-process: bare_trace.elf's
// loadable segments placed in a flat memory and stepped by the core with
// its target memory entries, a capture running; the core's exceptions as
// events; the simulator's breakpoint words left out under debug flag 67.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arm/arm_target.h"
#include "arm/exec_fixture.h"
#include "core_trace_fixture.h"

namespace {

using armtest::Memory;
using tracetest::LoadSegments;

// Runs real ARM code on the in-process core with a capture active and checks the packets left in
// the trace ring. Two tests step the bare_trace program and skip when its file cannot be loaded;
// the others raise exceptions directly or execute a single word. Debug flags change what gets
// recorded, so the tests that set one clear it again at their end. The capture must start before
// the core runs, or there is nothing to read back.
class CoreTraceTest : public tracetest::CoreTraceFixture {
protected:
    // Runs bare_trace up to and including the call of its system-call
    // entry (thirteen instructions).
    bool RunToFirstCall()
    {
        uint32_t entry = 0;
        if (!LoadSegments(std::string(OSTRIX_ARM_PROGRAMS) + "/bare_trace.elf", &entry))
            return false;
        ArmWritePc(entry);
        Step(13);
        return true;
    }

};

TEST_F(CoreTraceTest, ProgramRecordsEveryInstructionAndAccess)
{
    TraceStateTest::StartCapture(4096);
    if (!RunToFirstCall())
        GTEST_SKIP() << "bare_trace.elf not built";
    const auto ring = Ring();
    std::vector<uint64_t> pcs;
    std::vector<SimTracePacket> data;
    for (const SimTracePacket &r : ring) {
        if (r.type == SIM_TRACE_INSTRUCTION) {
            pcs.push_back(r.inst.pc);
            // Comparing with memory after the run works because the program does not overwrite the
            // instructions it executed.
            EXPECT_EQ(r.inst.opcode, Peek((uint32_t)r.inst.pc)) << std::hex << r.inst.pc;
            EXPECT_EQ(r.inst.exec, 1);
            EXPECT_EQ(r.inst.size, 0);
        } else {
            // Anything but an instruction or data packet, such as an event, ends the test here.
            ASSERT_EQ(r.type, SIM_TRACE_DATA);
            data.push_back(r);
        }
    }
    ASSERT_EQ(pcs.size(), 13u);
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(pcs[i], 0x8000u + 4 * i);
    // Literal load, literal, twelve block reads, literal, store, load back,
    // byte store, three literals.
    ASSERT_EQ(data.size(), 1u + 1 + 12 + 1 + 1 + 1 + 1 + 2);
    EXPECT_EQ(data[0].data.value, 0x12345678u);
    EXPECT_EQ(data[0].data.access, 1);
    for (uint32_t k = 0; k < 12; k++)
        EXPECT_EQ(data[2 + k].data.value, k + 1);
    // Two literal reads, twelve block reads and one more literal come first, 2 + 12 + 1 = 15, so
    // the word store is data[15], its load back data[16] and the byte store data[17].
    const SimTracePacket &store = data[15];
    EXPECT_EQ(store.data.access, 2);
    EXPECT_EQ(store.data.value, 0x12345678u);
    EXPECT_EQ(store.data.value_size, 4);
    EXPECT_EQ(data[16].data.address, store.data.address);
    const SimTracePacket &byte = data[17];
    EXPECT_EQ(byte.data.access, 2);
    // The byte store keeps only the low byte of 0x12345678, and lands directly behind the stored
    // word.
    EXPECT_EQ(byte.data.value, 0x78u);
    EXPECT_EQ(byte.data.value_size, 1);
    EXPECT_EQ(byte.data.address, store.data.address + 4);
}

TEST_F(CoreTraceTest, AccessLimitSuspendsInstructionRecordsOfACapture)
{
    SetDebugFlag(95, true);
    TraceStateTest::StartCapture(4096);
    if (!RunToFirstCall())
        GTEST_SKIP() << "bare_trace.elf not built";
    size_t instructions = 0, limit_events = 0;
    for (const SimTracePacket &r : Ring()) {
        instructions += r.type == SIM_TRACE_INSTRUCTION;
        limit_events += r.type == SIM_TRACE_EVENT && r.event.code == SIM_EVENT_ACCESS_LIMIT;
    }
    // The limit is reported once, not once per suppressed instruction, and the run still executes
    // all thirteen steps.
    EXPECT_EQ(limit_events, 1u);
    EXPECT_LT(instructions, 13u);
    SetDebugFlag(95, false);
}

TEST_F(CoreTraceTest, ExceptionsWriteTheirEvents)
{
    struct Case {
        uint32_t kind;
        uint32_t event;
    };
    const Case cases[] = {{ARM_EXC_UNDEFINED, 5}, {ARM_EXC_SWI, 6},  {ARM_EXC_PREFETCH_ABORT, 7},
                          {ARM_EXC_DATA_ABORT, 8}, {ARM_EXC_IRQ, 10}, {ARM_EXC_FIQ, 11}};
    TraceStateTest::StartCapture();
    for (const Case &c : cases) {
        // Set afresh for each row, since taking an exception switches the processor mode and masks
        // interrupts, which would carry over into the next one.
        SetCpsr(armtest::MODE_SVC);  // interrupts unmasked
        ArmWritePc(0x1000);
        Poke(0x1000, 0xEF000010);    // an SWI word for the software interrupt
        // The write index names the next free slot, so after exactly one new packet the event sits
        // at this index.
        const int32_t before = sim_trace.write_index;
        ArmTakeException(c.kind, -1);
        ASSERT_EQ(sim_trace.write_index, before + 1) << c.kind;
        const SimTracePacket &r = sim_trace.ring[before];
        EXPECT_EQ(r.type, SIM_TRACE_EVENT);
        EXPECT_EQ(r.event.code, c.event) << c.kind;
        EXPECT_EQ(sim_trace.kernel_entry_requested, 1);
    }
}

TEST_F(CoreTraceTest, KernelImagesLeaveTheBreakpointWordOut)
{
    TraceStateTest::StartCapture();
    for (const bool kernel : {false, true}) {
        SetDebugFlag(67, kernel);
        // Rewinding the index makes Ring() return this round's packets alone; otherwise the record
        // from the first round would be counted in the second.
        sim_trace.write_index = 0;
        SetCpsr(armtest::MODE_SVC);
        Exec(0xE7F000F0);
        size_t instructions = 0;
        // Only instruction packets count, so an event raised by the word would not disturb the
        // result.
        for (const SimTracePacket &r : Ring())
            instructions += r.type == SIM_TRACE_INSTRUCTION;
        EXPECT_EQ(instructions, kernel ? 0u : 1u) << kernel;
    }
    SetDebugFlag(67, false);
}

} // namespace
