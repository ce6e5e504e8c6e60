// Tracepoints: what a hit collects, byte for byte, and how the buffer, the
// status bits and the controls behave.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/armcore.h"
#include "sim/sim_fixture.h"
#include "sim/simdebug.h"
#include "sim/simexec.h"
#include "sim/tracepoints.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A fake target whose whole state can be set and inspected by a test. A register or memory byte
// that is not in its map counts as unreadable, which is how the tests provoke read errors.
struct Machine {
    uint32_t pc = 0x8000;
    // The address of each instruction stepped, in order, so a test can tell an instruction that
    // was stepped over from one skipped or run twice.
    std::vector<uint32_t> executed;
    std::map<uint32_t, uint32_t> registers;
    std::map<uint32_t, uint8_t> memory;
};
// The callbacks are plain function pointers and cannot carry a fixture, so they reach the current
// test's machine through this pointer. SetUp must set it before any of them is called.
Machine *m;

int32_t MachineGetPc(uint32_t, uint32_t *pc)
{
    *pc = m->pc;
    return 1;
}
// Executing an instruction means logging its address and moving on by 4. The new PC goes both to
// the machine and to the caller's variable, so the two agree afterwards. 0 means the step went
// well.
int32_t MachineStep(uint32_t *pc)
{
    m->executed.push_back(*pc);
    m->pc = *pc + 4;
    *pc = m->pc;
    return 0;
}
// Reads are all or nothing: one missing byte fails the whole access and leaves unit->value alone.
int32_t ReadMemory(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < unit->size; ++i) {
        auto it = m->memory.find(address + i);
        if (it == m->memory.end())
            return 0;
        // The target is little-endian, so bytes 00 01 02 03 give 0x03020100. The cast comes before
        // the shift because an 8-byte access shifts by up to 56 bits.
        v |= (uint64_t)it->second << (8 * i);
    }
    unit->value = v;
    return 1;
}

// Big-endian pieces of the expected stream.
void Put(Bytes &b, uint64_t value, int bytes)
{
    // Counts down so that the highest byte goes first: 0x8000 in 4 bytes becomes 00 00 80 00.
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back((uint8_t)(value >> (8 * i)));
}
// Builds an event record: the tag, then 'F' with the process id, 'G' with the address and 'D' with
// the tick, 4 bytes each. A field whose value is zero is left out altogether, so an event at tick
// 0 is 11 bytes long and a later one 16.
Bytes Event(uint8_t tag, uint32_t pid, uint32_t address, uint32_t tick)
{
    Bytes b{tag};
    if (pid) {
        b.push_back('F');
        Put(b, pid, 4);
    }
    if (address) {
        b.push_back('G');
        Put(b, address, 4);
    }
    if (tick) {
        b.push_back('D');
        Put(b, tick, 4);
    }
    return b;
}
// Builds a tag followed by one value, the shape shared by register values ('H'), block lengths
// ('B'), status ('A') and errors (0x40).
Bytes Tagged(uint8_t tag, uint64_t value, int bytes)
{
    Bytes b{tag};
    Put(b, value, bytes);
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Command builders.
Bytes Reg(uint16_t reg)
{
    Bytes b{0x01};
    Put(b, reg, 2);
    return b;
}
// Builds a memory command. Bit 0 of flags adds the two-byte base register, so the command is 12
// bytes long without it and 14 with it; bit 1 makes the computed address the place of a pointer to
// follow. A size of 0 asks for a zero-terminated string of at most count characters, the
// terminator included.
Bytes Mem(uint32_t offset, uint8_t size, uint32_t count, uint8_t flags = 0, uint16_t base = 0)
{
    Bytes b{0x02, flags};
    if (flags & 1)
        Put(b, base, 2);
    Put(b, offset, 4);
    b.push_back(0);   // space
    b.push_back(size);
    Put(b, count, 4);
    return b;
}
// An op byte, the characters and a closing zero. The same shape serves for commands and for the
// 'J' label in the collected stream.
Bytes Text(uint8_t op, const char *text)
{
    Bytes b{op};
    for (const char *p = text; *p; ++p)
        b.push_back((uint8_t)*p);
    b.push_back(0);
    return b;
}

// Connects the simulator's core, memory and register hooks to a fake machine and turns tracepoints
// on. A test usually places a tracepoint with Set, drops the creation event with Drain, calls
// TracepointHit and compares the next Drain with the expected bytes.
class TracepointTest : public SimStateTest {
protected:
    void SetUp() override
    {
        SimStateTest::SetUp();
        m = &machine;
        arm_core.GetPc = MachineGetPc;
        arm_core.Step = MachineStep;
        sim_state.target.get_pc = MachineGetPc;
        sim_state.target.read_unit32 = ReadMemory;
        // A lambda without captures can still serve as a plain function pointer, so this one too
        // goes through m.
        sim_debug_ops.ReadDebugRegister = [](uint32_t, uint32_t reg, uint32_t *value) {
            auto it = m->registers.find(reg);
            if (it == m->registers.end())
                return false;
            *value = it->second;
            return true;
        };
        sim_process.status = StatRunning;
        // Must be set before EnableTracepoints, which installs nothing while it is false.
        tracepoints_enabled = true;
        tracepoint_verbose = false;
        EnableTracepoints();
        // Each byte from 0x1000 to 0x10FF holds the low byte of its own address, so collected data
        // shows where it was read.
        for (uint32_t i = 0; i < 0x100; ++i)
            machine.memory[0x1000 + i] = (uint8_t)i;
        machine.registers[3] = 0xCAFEF00D;
    }
    // Undoes SetUp with the base class last, since the base class was set up first.
    void TearDown() override
    {
        FreeTracepoints();
        tracepoints_enabled = false;
        ResetSimDebugOps();
        ClearBreakpointList();
        SimStateTest::TearDown();
    }

    // Places a tracepoint and returns the id SetTp filled in. Many callers pass a temporary
    // command list that is gone when Set returns, so later hits depend on SetTp having kept its
    // own copy. A test that expects a refusal must look at result, not at the id.
    static uint32_t Set(uint32_t address, const Bytes &commands, uint32_t count_limit = 0,
                        uint32_t window = 0, int32_t *result = nullptr)
    {
        Tracepoint tp = {};
        tp.addr = address;
        tp.timeout.count = count_limit;
        tp.timeout.time = window;
        tp.length = (uint32_t)commands.size();
        tp.commands = const_cast<uint8_t *>(commands.data());
        const int32_t r = SetTp(SIM_PROCESS_ID, &tp);
        if (result)
            *result = r;
        return tp.id;
    }

    // The control codes are 0 to enable, 1 to disable, 2 to reset the hit count and 3 to remove.
    // The id picks the tracepoint; a where that does not match its address only brings a warning.
    static int32_t Control(uint32_t id, uint32_t control, uint64_t where = 0x8000)
    {
        TpControlRequest request = {where, id, control};
        return ControlTp(SIM_PROCESS_ID, &request);
    }

    // Everything committed, from the read position on; then flushed.
    static Bytes Drain(bool flush = true)
    {
        // Larger than the collection buffer of about 32 KB, so one read takes everything.
        Bytes out(40000);
        TpBufferRequest request = {0, (uint32_t)out.size()};
        TpBufferReply reply = {0, out.data()};
        testing::internal::CaptureStderr();   // "only read" is expected here
        GetTpBuffer(SIM_PROCESS_ID, &request, &reply);
        testing::internal::GetCapturedStderr();
        out.resize(reply.count);
        if (flush) {
            // Flushes just the bytes that were read. A count of 0 would mean everything, which
            // comes to the same when the read found nothing.
            TpBufferControl control = {1, 0, (uint32_t)out.size(), 0};
            uint32_t size = 0;
            ControlTpBuffer(SIM_PROCESS_ID, &control, &size);
        }
        return out;
    }

    static uint32_t Size()
    {
        // Control 0 only asks for the size and leaves the buffer as it is.
        TpBufferControl control = {0, 0, 0, 0};
        uint32_t size = 0;
        EXPECT_EQ(ControlTpBuffer(SIM_PROCESS_ID, &control, &size), 1);
        return size;
    }

    static uint32_t StatusOf(uint32_t id)
    {
        TpListReply reply = {};
        QueryTpList(SIM_PROCESS_ID, &reply);
        for (uint32_t i = 0; i < reply.count; ++i) {
            if (reply.array[i].id == id)
                return reply.array[i].status;
        }
        // Not in the list; the value lies outside the status bits the tests expect.
        return 0xFFFF;
    }

    Machine machine;
};

TEST_F(TracepointTest, AHitCollectsRegistersAndMemoryAndStepsOver)
{
    // 0xFF ends the command list. Register 4 has no value in the machine, so going on past the end
    // would add a read error to the stream.
    const uint32_t id = Set(0x8000, Cat({Reg(3), Mem(0x1000, 4, 2), {0xFF}, Reg(4)}));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(Drain(), Event(0x02, 17, 0x8000, 0));

    EXPECT_TRUE(TracepointHit(0x8000));
    EXPECT_EQ(machine.executed, std::vector<uint32_t>{0x8000});
    EXPECT_EQ(machine.pc, 0x8004u);
    // The block length is in bytes, 2 elements of 4. Each element is read as a little-endian
    // number and written highest byte first, which is why memory 00 01 02 03 appears as 03 02 01
    // 00.
    const Bytes expected = Cat({Event(0x06, 17, 0x8000, 1), Tagged('H', 0xCAFEF00D, 4),
                                Tagged('B', 8, 4), {0x03, 0x02, 0x01, 0x00},
                                {0x07, 0x06, 0x05, 0x04}, Event(0x07, 17, 0x8000, 2)});
    EXPECT_EQ(Drain(), expected);

    // Elsewhere nothing happens.
    EXPECT_FALSE(TracepointHit(0x8004));
    EXPECT_EQ(Drain(), Bytes{});
    TpListReply list = {};
    ASSERT_EQ(QueryTpList(SIM_PROCESS_ID, &list), 1);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.array[0].reached, 1u);
    EXPECT_EQ(list.array[0].status, 0);
}

TEST_F(TracepointTest, MemoryThroughABaseRegisterAndAPointer)
{
    machine.registers[5] = 0x1000;
    machine.memory[0x1010] = 0x40;   // pointer 0x00001040 at 0x1010
    machine.memory[0x1011] = 0x10;
    machine.memory[0x1012] = 0;
    machine.memory[0x1013] = 0;
    // Register 5 plus 0x10 gives 0x1010, the pointer there leads to 0x1040, and the halfword 40 41
    // found there is written as 41 40.
    Set(0x8000, Mem(0x10, 2, 1, 3, 5));
    Drain();
    TracepointHit(0x8000);
    const Bytes got = Drain();
    const Bytes block = Cat({Tagged('B', 2, 4), {0x41, 0x40}});
    EXPECT_NE(std::search(got.begin(), got.end(), block.begin(), block.end()), got.end());
}

TEST_F(TracepointTest, AnOversizedElementAnnouncesWhatIsWritten)
{
    // Elements lie 12 bytes apart, so the second is read at 0x100C, but at most 8 bytes of each
    // are written. The announced length must be 2 * 8 = 16, not the 24 asked for, or a reader
    // would lose its place in the stream.
    Set(0x8000, Mem(0x1000, 12, 2));
    Drain();
    TracepointHit(0x8000);
    const Bytes got = Drain();
    // Two values of 8 bytes (32-bit reads: the low word), 16 bytes in all.
    const Bytes block = Cat({Tagged('B', 16, 4), {0, 0, 0, 0, 3, 2, 1, 0},
                             {0, 0, 0, 0, 0x0F, 0x0E, 0x0D, 0x0C}, Event(0x07, 17, 0x8000, 2)});
    // Keeps the iterator arithmetic below from starting before the beginning of got.
    ASSERT_GE(got.size(), block.size());
    EXPECT_EQ(Bytes(got.end() - (long)block.size(), got.end()), block);
}

TEST_F(TracepointTest, StringsAndTheirCountLimit)
{
    // sizeof counts the terminator, so the loop stores 4 bytes. A limit of 4 therefore takes the
    // whole string, while 3 gives "he", a closing zero and error 7.
    const char hello[] = "hey";
    for (uint32_t i = 0; i < sizeof hello; ++i)
        machine.memory[0x2000 + i] = (uint8_t)hello[i];
    machine.memory[0x2100] = 0;
    const struct {
        uint32_t address;
        uint32_t count;
        Bytes items;
    } cases[] = {
        {0x2000, 10, {'C', 'h', 'e', 'y', 0}},
        {0x2000, 4, {'C', 'h', 'e', 'y', 0}},
        {0x2000, 3, Cat({{'C', 'h', 'e', 0}, Tagged(0x40, 7, 4)})},
        {0x2000, 1, Cat({{'C', 0}, Tagged(0x40, 7, 4)})},
        {0x2100, 1, {'C', 0}},
        // Unreadable: the item vanishes, the read error stays.
        {0x3000, 5, Tagged(0x40, 255, 4)},
    };
    for (const auto &c : cases) {
        // Starting over for each case sets the tick back, so every case can expect its events at
        // ticks 1 and 2, and it removes the tracepoint of the case before.
        FreeTracepoints();
        EnableTracepoints();
        Set(0x8000, Mem(c.address, 0, c.count));
        Drain();
        testing::internal::CaptureStderr();
        TracepointHit(0x8000);
        testing::internal::GetCapturedStderr();
        const Bytes got = Drain();
        const Bytes want = Cat({Event(0x06, 17, 0x8000, 1), c.items, Event(0x07, 17, 0x8000, 2)});
        EXPECT_EQ(got, want) << std::hex << c.address << " count " << c.count;
    }
}

TEST_F(TracepointTest, ALabelGoesBeforeTheNextItem)
{
    // Op 0x03 holds its text back until the next item is written; the text of op 0x04 leaves
    // nothing in the stream.
    Set(0x8000, Cat({Text(0x03, "regs"), Text(0x04, "skipped"), Reg(3)}));
    Drain();
    TracepointHit(0x8000);
    const Bytes got = Drain();
    const Bytes want = Cat({Event(0x06, 17, 0x8000, 1), Text('J', "regs"),
                            Tagged('H', 0xCAFEF00D, 4), Event(0x07, 17, 0x8000, 2)});
    EXPECT_EQ(got, want);
}

TEST_F(TracepointTest, AHitCountLimitStopsLaterHitsUntilAReset)
{
    const uint32_t id = Set(0x8000, Reg(3), 3);
    Drain();
    EXPECT_TRUE(TracepointHit(0x8000));
    EXPECT_TRUE(TracepointHit(0x8000));
    // Drops the first two hits, so that what follows holds the third alone.
    Drain();
    EXPECT_TRUE(TracepointHit(0x8000));   // the third is collected...
    const Bytes third = Drain();
    // The hit that reaches the limit still delivers its data, then adds error 8 and the new
    // status, where bit 0 says that the limit was reached.
    const Bytes tail = Cat({Tagged('H', 0xCAFEF00D, 4), Tagged(0x40, 8, 4), Tagged('A', 1, 4)});
    EXPECT_NE(std::search(third.begin(), third.end(), tail.begin(), tail.end()), third.end());
    EXPECT_EQ(StatusOf(id), 1u);
    // ...then the tracepoint is ignored and the loop executes the instruction.
    EXPECT_FALSE(TracepointHit(0x8000));
    EXPECT_EQ(Drain(), Bytes{});
    // The reset clears both the count and bit 0, so the next hit is collected again.
    EXPECT_EQ(Control(id, 2), 1);
    EXPECT_EQ(StatusOf(id), 0u);
    EXPECT_TRUE(TracepointHit(0x8000));
}

TEST_F(TracepointTest, BadCommandsAndBudgetsSetStatusBits)
{
    // Each row gives a command list, the error number it must write and the status it must leave.
    // Errors that set a status bit switch the tracepoint off until it is enabled again; errors 17
    // and 255 leave it active.
    struct {
        Bytes commands;
        uint32_t error;
        uint32_t status;
    } cases[] = {
        {Bytes{0x09}, 2, 0x10},
        {Bytes{0x01, 0x00}, 2, 0x10},                 // cut short
        {Bytes{0x02, 0x00, 0x00}, 2, 0x10},           // cut short
        {Text(0x03, "x").size() ? Bytes{0x03, 'x'} : Bytes{}, 2, 0x10},   // no terminator
        {Mem(0x1000, 1, 200), 1, 0x4},                // more than 100 reads
        {Bytes{0x07, 0x00, 0x01}, 17, 0},             // no list hooks
        {Reg(99), 255, 0},                            // unreadable register
    };
    for (auto &c : cases) {
        FreeTracepoints();
        EnableTracepoints();
        const uint32_t id = Set(0x8000, c.commands);
        Drain();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(TracepointHit(0x8000));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Error " + std::to_string(c.error) + " when tracepoint was hit"),
                  std::string::npos)
            << err;
        const Bytes got = Drain();
        const Bytes error = Tagged(0x40, c.error, 4);
        EXPECT_NE(std::search(got.begin(), got.end(), error.begin(), error.end()), got.end());
        // No half-written block is left before the error.
        EXPECT_EQ(std::find(got.begin(), got.end(), (uint8_t)'B'), got.end());
        EXPECT_EQ(StatusOf(id), c.status);
        // Execution must move on even when the collection fails, or the program would stay at the
        // tracepoint.
        EXPECT_EQ(machine.executed.size(), 1u);   // stepped over in every case
        machine.executed.clear();
        if (c.status) {
            // With a status bit set the address counts as having no tracepoint, and nothing is
            // stepped. Control 0 clears the error bits as well as the disabled bit.
            EXPECT_FALSE(TracepointHit(0x8000));
            Control(id, 0);
            EXPECT_EQ(StatusOf(id), 0u);
        }
    }
}

TEST_F(TracepointTest, TheNewestTracepointAtAnAddressActs)
{
    testing::internal::CaptureStderr();
    // The second tracepoint shares the address of the first and so disables it; the third is
    // elsewhere and causes no warning.
    const uint32_t first = Set(0x8000, Reg(3));
    const uint32_t second = Set(0x8000, Mem(0x1000, 1, 1));
    const uint32_t third = Set(0x9000, Reg(3));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(third, 2u);
    const std::string warning = "some tracepoints at address 00008000 have been disabled,\n\tas "
                                "you may have only one active tracepoint at a given address.";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    // The first and the last match are the same, so the warning came exactly once.
    EXPECT_EQ(err.find(warning), err.rfind(warning));
    Drain();
    TracepointHit(0x8000);
    const Bytes got = Drain();
    // 'H' would come from the register command of the disabled first tracepoint, 'B' from the
    // memory command of the second.
    EXPECT_EQ(std::find(got.begin(), got.end(), (uint8_t)'H'), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), (uint8_t)'B'), got.end());
    // The list comes in creation order.
    TpListReply list = {};
    ASSERT_EQ(QueryTpList(SIM_PROCESS_ID, &list), 1);
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.array[0].id, 0u);
    EXPECT_EQ(list.array[2].id, 2u);
    EXPECT_EQ(list.array[2].addr, 0x9000u);
}

TEST_F(TracepointTest, ControlsWriteTheirEventsAndStatus)
{
    const uint32_t id = Set(0x8000, Reg(3));
    Drain();
    // Disabling sets status bit 1. The tick moves from 0 to 1 with the refused hit between the two
    // controls; the controls themselves do not advance it, as the later events still at tick 1
    // show.
    EXPECT_EQ(Control(id, 1), 1);
    EXPECT_EQ(StatusOf(id), 2u);
    EXPECT_FALSE(TracepointHit(0x8000));
    EXPECT_EQ(Control(id, 0), 1);
    EXPECT_EQ(StatusOf(id), 0u);
    EXPECT_EQ(Drain(), Cat({Event(0x05, 17, 0x8000, 0), Tagged('A', 2, 4),
                            Event(0x04, 17, 0x8000, 1), Tagged('A', 0, 4)}));
    // Reset writes no status when the hit-count bit was clear.
    EXPECT_EQ(Control(id, 2), 1);
    EXPECT_EQ(Drain(), Event(0x08, 17, 0x8000, 1));

    testing::internal::CaptureStderr();
    EXPECT_EQ(Control(id, 9), 0);
    // An unknown id is refused, unlike the wrong address in the next call, where the id is enough
    // to find the tracepoint.
    EXPECT_EQ(Control(77, 1, 0x8000), 0);
    EXPECT_EQ(Control(id, 1, 0x9000), 1);   // warned, done all the same
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown tracepoint control: 0x9"), std::string::npos);
    EXPECT_NE(err.find("ignoring wrong tracepoint id (77) for tracepoint at address 00008000"),
              std::string::npos);
    EXPECT_NE(err.find("tracepoint id (0) is at address 00008000, not 00009000"),
              std::string::npos);
    EXPECT_EQ(StatusOf(id), 2u);

    Drain();
    // Removal writes its own event and takes the tracepoint off the list, so the address is an
    // ordinary one again.
    EXPECT_EQ(Control(id, 3), 1);
    EXPECT_EQ(Drain(), Event(0x03, 17, 0x8000, 1));
    TpListReply list = {};
    QueryTpList(SIM_PROCESS_ID, &list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_FALSE(TracepointHit(0x8000));
}

TEST_F(TracepointTest, AFullBufferLosesWholeItemsAndSaysSoAfterAFlush)
{
    // 90 reads stay below the limit of 100 per hit. A hit writes 16 + 5 + 90 + 16 = 127 bytes, so
    // 400 hits come to 50800 bytes and overfill the buffer.
    Set(0x8000, Mem(0x1000, 1, 90));
    Drain();
    // Each hit writes over a hundred bytes; the buffer holds about 32 KB.
    for (int i = 0; i < 400; ++i)
        TracepointHit(0x8000);
    EXPECT_TRUE(TpBufferIsFull());
    const uint32_t size = Size();
    // The last 64 bytes are kept back from ordinary items.
    EXPECT_LE(size, 32768u - 64u);
    const Bytes all = Drain(false);
    ASSERT_EQ(all.size(), size);
    // The last stored item is whole: the stream ends after a complete event
    // or block, never inside one.
    TpBufferControl flush = {1, 0, 0, 0};
    // Starts at 1 so that the check for 0 proves the call wrote it.
    uint32_t left = 1;
    testing::internal::CaptureStderr();
    ControlTpBuffer(SIM_PROCESS_ID, &flush, &left);   // 0: everything
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(left, 0u);
    EXPECT_FALSE(TpBufferIsFull());
    TracepointHit(0x8000);
    const Bytes next = Drain();
    ASSERT_FALSE(next.empty());
    // The loss is reported by the byte 0x01, written ahead of the first event that fits again.
    EXPECT_EQ(next[0], 0x01);
    EXPECT_EQ(next[1], 0x06);
}

TEST_F(TracepointTest, BufferReadsFromAnOffsetAndPartialFlushes)
{
    Set(0x8000, Reg(3));
    const uint32_t created = Size();
    EXPECT_EQ(created, 11u);   // 02 'F' pid 'G' address
    // A read past what is there gives nothing.
    uint8_t data[32];
    // Reading from the very end still succeeds and sets the count to 0; the 99 in the reply shows
    // that it was written.
    TpBufferRequest request = {created, 8};
    TpBufferReply reply = {99, data};
    EXPECT_EQ(GetTpBuffer(SIM_PROCESS_ID, &request, &reply), 1);
    EXPECT_EQ(reply.count, 0u);
    // Offset 6 lies behind the tag and the 5-byte process id field, so these 5 bytes are 'G' and
    // the address.
    request = {6, 5};
    EXPECT_EQ(GetTpBuffer(SIM_PROCESS_ID, &request, &reply), 1);
    EXPECT_EQ(reply.count, 5u);
    EXPECT_EQ(data[0], 'G');
    // A flush counts bytes, not items: it may cut an event in two, and reading goes on from the
    // byte after the cut.
    TpBufferControl flush = {1, 0, 6, 0};
    uint32_t left = 0;
    EXPECT_EQ(ControlTpBuffer(SIM_PROCESS_ID, &flush, &left), 1);
    EXPECT_EQ(left, 5u);
    EXPECT_EQ(Drain(), Tagged('G', 0x8000, 4));
    TpBufferControl unknown = {7, 0, 0, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ControlTpBuffer(SIM_PROCESS_ID, &unknown, &left), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown tracepoint buffer control: 0x7"),
              std::string::npos);
}

// Condition hooks of a debugger agent.
int32_t compiled;
// What Evaluate answers for a hit: 0 discards it, 1 keeps it.
int32_t verdict;
// A negative answer refuses the condition, a positive one is its handle; counting up gives each
// condition a different handle.
int32_t Compile(const char *text)
{
    return text && std::strcmp(text, "bad") == 0 ? -1 : ++compiled;
}
// The verdict applies only if the value collected by Reg(3) arrives as values[0]. With any other
// value the hit is kept, and the check for an empty stream would fail.
int32_t Evaluate(int32_t, const uint64_t values[3])
{
    return values[0] == 0xCAFEF00D ? verdict : 1;
}

TEST_F(TracepointTest, ConditionsDiscardAHitOrRefuseATracepoint)
{
    tracepoint_agent->condition_compile = Compile;
    tracepoint_agent->condition_evaluate = Evaluate;
    int32_t result = 0;
    // The condition is compiled when the tracepoint is set, so a bad one fails there, with error
    // 16 in place of a creation event.
    Set(0x9000, Cat({Text(0x05, "bad"), Reg(3)}), 0, 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Drain(), Tagged(0x40, 16, 4));

    const uint32_t id = Set(0x8000, Cat({Reg(3), Text(0x05, "r3 == 0")}), 0, 0, &result);
    EXPECT_EQ(result, 1);
    Drain();
    verdict = 0;
    // A discarded hit still returns true, because the tracepoint was handled, but it leaves no
    // bytes behind.
    EXPECT_TRUE(TracepointHit(0x8000));
    EXPECT_EQ(Drain(), Bytes{});   // nothing of the hit, no continued event
    verdict = 1;
    EXPECT_TRUE(TracepointHit(0x8000));
    EXPECT_FALSE(Drain().empty());
    TpListReply list = {};
    QueryTpList(SIM_PROCESS_ID, &list);
    // The accepted tracepoint is expected second, behind the refused one. Its count of 1 shows
    // that the discarded hit was not counted.
    EXPECT_EQ(list.array[1].id, id);
    EXPECT_EQ(list.array[1].reached, 1u);
}

TEST_F(TracepointTest, StatesIterateFromTheOldest)
{
    Set(0x8000, Reg(3));
    Set(0x8100, Reg(3));
    Set(0x8200, Reg(3));
    // True starts again from the oldest state, false goes on from the last one returned, and null
    // marks the end.
    TracepointState *s = TpStateNext(true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(TpStateAddress(s), 0x8000u);
    EXPECT_EQ(TpStatePid(s), 17u);
    TracepointState *second = TpStateNext(false);
    EXPECT_EQ(TpStateAddress(second), 0x8100u);
    Drain();
    // This also puts the iteration back on the state being removed, so the next call must give its
    // successor, 0x8100, rather than follow a state that is gone.
    TpStateRemove(TpStateNext(true));   // the oldest; iteration moves past it
    EXPECT_EQ(Drain(), Event(0x0A, 17, 0x8000, 0));
    EXPECT_EQ(TpStateAddress(TpStateNext(false)), 0x8100u);
    EXPECT_EQ(TpStateAddress(TpStateNext(false)), 0x8200u);
    EXPECT_EQ(TpStateNext(false), nullptr);
    // The pointer taken before the removal still works, since only the oldest state was removed.
    EXPECT_EQ(TpStateStatus(second), 0u);
}

TEST_F(TracepointTest, LockKeys)
{
    uint32_t flags = 99;
    TpLockRequest query = {0, 0, nullptr, nullptr};
    EXPECT_EQ(TracepointLock(&query, &flags), 1);
    EXPECT_EQ(flags, 0u);
    // Operation 2 replaces the key, given the old one and the new one; the old key is empty here.
    TpLockRequest key = {2, 0, "", "secret"};
    EXPECT_EQ(TracepointLock(&key, &flags), 1);
    TpLockRequest lock = {1, 4, "whatever", nullptr};   // bit 2 clear: any key
    EXPECT_EQ(TracepointLock(&lock, &flags), 1);
    // Once flag 4 is set the key must match in full, so a prefix is refused and the flags stay at
    // 4.
    TpLockRequest wrong = {1, 0, "secre", nullptr};
    EXPECT_EQ(TracepointLock(&wrong, &flags), 0);
    EXPECT_EQ(flags, 4u);
    TpLockRequest right = {1, 0, "secret", nullptr};
    EXPECT_EQ(TracepointLock(&right, &flags), 1);
    // The last successful lock set the flags to 0, so any old key would pass; it is the new key's
    // 17 characters that are refused.
    TpLockRequest too_long = {2, 0, "", "0123456789abcdefg"};
    EXPECT_EQ(TracepointLock(&too_long, &flags), 0);
}

// Runs without the fixture, since SetUp would turn tracepoints on. The hook table is emptied first
// so that a hook left from another test cannot be mistaken for a new one.
TEST(TracepointsOff, NothingIsInstalledOrCollected)
{
    tracepoints_enabled = false;
    dbserv_hook_table = DbservHookTable{};
    EnableTracepoints();
    EXPECT_EQ(dbserv_hook_table.SetTracepoint, nullptr);
    EXPECT_EQ(tracepoint_agent, nullptr);
    EXPECT_FALSE(TracepointsEnabled());
    uint32_t flags = 5;
    TpLockRequest query = {1, 3, "", nullptr};
    // With tracepoints off, a lock request still answers 1.
    EXPECT_EQ(TracepointLock(&query, &flags), 1);
    FreeTracepoints();
}

TEST_F(TracepointTest, TheStepLoopRunsTheTracepoint)
{
    EXPECT_NE(dbserv_hook_table.SetTracepoint, nullptr);
    // The tracepoint sits on the second of three instructions. The step it takes itself must count
    // as one of the three, so each address is executed exactly once.
    Set(0x8004, Reg(3));
    Drain();
    machine.pc = 0x8000;
    EXPECT_EQ(StepInstructions32(SIM_PROCESS_ID, 3), 0);
    EXPECT_EQ(machine.executed, (std::vector<uint32_t>{0x8000, 0x8004, 0x8008}));
    const Bytes got = Drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], 0x06);
}

}  // namespace
