// The packet body encoder: items and run bytes of single batches as a
// table of cases, block boundaries, batches that continue a block, records
// the file cannot hold, and batches whose writes fall short.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "tracefile/tracefile_fixture.h"

namespace {

using PacketBody = TraceFileTest;

// Properties of the file a case is saved under, copied into the TraceFileInfo by
// ItemsOfSingleBatches. The table fills them by position, so {0, 1} turns on stamps and {0, 0, 1}
// addr64; reordering the fields would silently change the cases.
struct Props {
    uint8_t cycles = 0;
    uint8_t stamps = 0;
    uint8_t addr64 = 0;
    uint8_t tids = 0;
};

// One row of the table: the records go to the writer as a single batch in the given format
// version, and want is the complete packet body, so a stray byte between or after the items fails
// the comparison too.
struct BodyCase {
    const char *what;
    uint8_t version;
    Props props;
    std::vector<SimTracePacket> records;
    Bytes want;
};

// Lets an expected body be spelled item by item: a braced list such as {0x81, 0x04, 0x00} is
// literal bytes, and LEBytes supplies the wider fields. An empty part adds nothing.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The least significant byte comes first, so LEBytes(0x1234, 4) gives 34 12 00 00.
Bytes LEBytes(uint64_t v, size_t n)
{
    Bytes b;
    Put(b, v, n);
    return b;
}

// Builds executed, unmarked instructions 4 bytes apart that share one time. The cycle count rises
// by one per record: Straight(0x8000, 21) goes from 0x8000 with 1 cycle to 0x8050 with 21, which
// shows whose count ended up where.
std::vector<SimTracePacket> Straight(uint64_t pc, int n, uint64_t time = 0, int16_t cycles = 1)
{
    std::vector<SimTracePacket> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Inst(pc + 4 * i, time, 1, 0, static_cast<int16_t>(cycles + i)));
    return out;
}

std::vector<SimTracePacket> Join(std::initializer_list<std::vector<SimTracePacket>> parts)
{
    std::vector<SimTracePacket> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Fills the two-word layout shared by the wall clock and kind 13 records; the other fields stay
// zero.
SimTracePacket Words(uint8_t kind, uint64_t w0, uint64_t w1)
{
    SimTracePacket p{};
    p.type = kind;
    p.words.word0 = w0;
    p.words.word1 = w1;
    return p;
}

// Rows whose records the helpers can build sit in the initializer; those that need single fields
// set are appended after it. Two rows differ in how they treat the second word: the wall clock row
// expects 0xABCDEF moved up by 24 bits, as 0xABCDEF000000, the kind 13 row expects it unchanged.
// In the context rows the closing byte is 1 when the second id is 0, and 0 when it is 5.
std::vector<BodyCase> Cases()
{
    // The first full item of a batch: head, 4 address bytes, space 0,
    // 8-byte time (no property).
    auto first = [](uint64_t pc, uint64_t time = 0, uint8_t tail = 2) {
        // The 18 bytes split into 1 + 4 + 4 + 8 + 1, a length the block test below counts with as
        // well. The tail is 2 for an executed instruction, 0 when its condition failed and 3 when
        // it is executed and marked.
        return Cat({{0xED}, LEBytes(pc, 4), LEBytes(0, 4), LEBytes(time, 8), {tail}});
    };
    // The first of the 21 instructions keeps its count of 1 in the full item, so the run's list
    // holds 2 to 21, two bytes each, behind the run bytes. Those are 0xFF for 15 instructions with
    // more to follow and 0x57 for the other 5.
    Bytes cycles20;
    for (int i = 0; i < 20; ++i)
        Put(cycles20, 2 + i, 2);
    // In the data row the top three bits of the head count the changed address bytes: 0x22 has
    // one, 04, and 0x62 has three, 04 20 01, because the bytes below the highest changed one go
    // along. 0x02 comes with the full address or, for access 0x18, with neither address nor value.
    // In the time stamp rows 13 - 11 = 2 fits a two-byte difference, while 0x10010 - 10 = 0x10006
    // does not, so the whole time is written.
    std::vector<BodyCase> cases = {
        {"first record: full item with space and full time", 14, {}, {Inst(0x1234, 77)},
         first(0x1234, 77)},
        {"64-bit addresses: 8 address bytes and an 8-byte space id", 14, {0, 0, 1},
         {Inst(0x1122334455667788ull, 5)},
         Cat({{0xFD}, LEBytes(0x1122334455667788ull, 8), LEBytes(0, 8), LEBytes(5, 8), {0x02}})},
        {"20 straight-line instructions then an event", 14, {1},
         Join({Straight(0x8000, 21), {Event(0x1C5)}}),
         Cat({{0xED}, LEBytes(0x8000, 4), LEBytes(0, 4), LEBytes(0, 8), LEBytes(1, 2), {0x02},
              {0xFF, 0x57}, cycles20, {0x04, 0xC5}})},
        {"condition failed: full item, tail 0", 14, {},
         {Inst(0x100), Inst(0x104, 0, 0)},
         Cat({first(0x100), {0x81, 0x04, 0x00}})},
        {"marked instruction: full item, tail 3", 14, {},
         {Inst(0x100), Inst(0x104, 0, 1, 1)},
         Cat({first(0x100), {0x81, 0x04, 0x03}})},
        {"a branch breaks the run: changed address bytes only", 14, {},
         {Inst(0x1000), Inst(0x1004), Inst(0x2000)},
         Cat({first(0x1000), {0x17}, {0x85, 0x00, 0x20, 0x02}})},
        {"time stamps 0 and 1 apart run, 2 apart carry a difference", 14, {0, 1},
         {Inst(0x100, 10), Inst(0x104, 10), Inst(0x108, 11), Inst(0x10C, 13)},
         Cat({{0xED}, LEBytes(0x100, 4), LEBytes(0, 4), LEBytes(10, 8), {0x02},
              {0x27}, {0x41, 0x0C, 0x02, 0x00, 0x02}})},
        {"time stamps more than 0xFFFF apart carry the time", 14, {0, 1},
         {Inst(0x100, 10), Inst(0x104, 0x10010)},
         Cat({{0xED}, LEBytes(0x100, 4), LEBytes(0, 4), LEBytes(10, 8), {0x02},
              {0xC1, 0x04}, LEBytes(0x10010, 8), {0x02}})},
        {"data accesses: full address first, then changed low bytes", 14, {},
         {Data(0x2000, 1), Data(0x2004, 2, 2, 2), Data(0x12004, 3, 1, 1),
          Data(0, 0, 0x18, 4)},
         Cat({{0x02, 0x01, 0x04}, LEBytes(0x2000, 4), LEBytes(1, 4),
              {0x22, 0x02, 0x02, 0x04}, LEBytes(2, 2),
              {0x62, 0x01, 0x01, 0x04, 0x20, 0x01, 0x03},
              {0x02, 0x18, 0x04}})},
        {"context ids: 8 bytes in format 14", 14, {0, 0, 0, 1}, {Context(7, 0)},
         Cat({{0x0A}, LEBytes(7, 8), LEBytes(0, 8), {0x01}})},
        {"context ids: 4 bytes in format 12 of 32-bit addresses", 12, {0, 0, 0, 1},
         {Context(7, 5)}, Cat({{0x0A}, LEBytes(7, 4), LEBytes(5, 4), {0x00}})},
        {"kind 12 raises format 12 to 13", 12, {},
         {Words(SIM_TRACE_WALL_CLOCK, 0x1122334455667788ull, 0x0000000000ABCDEFull)},
         Cat({{0x10}, LEBytes(0x1122334455667788ull, 8), LEBytes(0x0000ABCDEF000000ull, 8)})},
        {"kind 13 words as they are", 14, {},
         {Words(SIM_TRACE_KIND13, 1, 2)}, Cat({{0x40}, LEBytes(1, 8), LEBytes(2, 8)})},
    };
    // reg_size decides how much of the value is stored: with 2, 0xAABBCCDD shrinks to DD CC, while
    // the register number 0x0F still takes four bytes.
    SimTracePacket value{};
    value.type = SIM_TRACE_VALUE;
    value.value.reg_value = 0xAABBCCDD;
    value.value.reg = 0x0F;
    value.value.reg_size = 2;
    value.value.reg_flags = 0x40;
    // The count of 3 shows up inside the head 0x3C instead of a byte of its own, and just the
    // three used bytes follow.
    SimTracePacket cont{};
    cont.type = SIM_TRACE_CONTINUATION;
    cont.cont.count = 3;
    cont.cont.bytes[0] = 0xA1;
    cont.cont.bytes[1] = 0xA2;
    cont.cont.bytes[2] = 0xA3;
    SimTracePacket text{};
    text.type = SIM_TRACE_TEXT;
    // The length 16 leaves out the literal's terminating zero; the item carries these 16 bytes
    // unchanged behind its head.
    memcpy(text.text.raw, "0123456789abcdef", 16);
    // The three timed records share one running time: k11 opens with the full 8-byte 9, then k10
    // stores 12 - 9 = 3 and raw stores 20 - 12 = 8 in two bytes each. Their order in the batch
    // therefore matters.
    SimTracePacket k11{};
    k11.type = SIM_TRACE_KIND11;
    k11.k11.address = 0x4000;
    k11.k11.time = 9;
    SimTracePacket k10{};
    k10.type = SIM_TRACE_KIND10;
    k10.k10.address = 0x4004;
    k10.k10.flag = 3;
    k10.k10.time = 12;
    SimTracePacket raw{};
    raw.type = SIM_TRACE_RAW;
    raw.raw.time = 20;
    // With 2 here the item carries two raw bytes, 55 66, ahead of its time difference.
    raw.raw.raw_info = 2;
    raw.raw.raw[0] = 0x55;
    raw.raw.raw[1] = 0x66;
    cases.push_back({"register value, continuation and text items", 14, {},
                     {value, cont, text},
                     Cat({{0x4E, 0x02, 0x0F, 0, 0, 0, 0x40, 0xDD, 0xCC}, {0x3C, 0xA1, 0xA2, 0xA3},
                          {0x08}, Bytes(text.text.raw, text.text.raw + 16)})});
    cases.push_back({"timed kinds: full time first, then differences", 14, {0, 1},
                     {k11, k10, raw},
                     Cat({{0x1E}, LEBytes(0x4000, 4), LEBytes(9, 8), {0xEE}, LEBytes(0x4004, 4),
                          LEBytes(3, 2), {0x8E, 0x02, 0x55, 0x66}, LEBytes(8, 2)})});
    return cases;
}

TEST_F(PacketBody, ItemsOfSingleBatches)
{
    int i = 0;
    for (const BodyCase &c : Cases()) {
        SCOPED_TRACE(c.what);
        TraceFileInfo *info = NewInfo("case" + std::to_string(i++));
        // The properties have to be in place before Save, since they decide which fields the items
        // carry.
        info->CycleCounts = c.props.cycles;
        info->TimeStamps = c.props.stamps;
        info->Addr64 = c.props.addr64;
        info->ThreadIds = c.props.tids;
        Bytes file = Save(info, c.records, c.version);
        EXPECT_EQ(Body(info, file), c.want);
        // The count is of records, not of items: the row with the long run has 22 records in far
        // fewer items.
        EXPECT_EQ(info->packet_count, c.records.size());
    }
}

// The caller asks for format 12, but the record raises it to 13, and the byte at offset 4 of the
// file has to agree with the descriptor afterwards.
TEST_F(PacketBody, KindTwelveRaisesTheVersionByte)
{
    TraceFileInfo *info = NewInfo();
    Bytes file = Save(info, {Words(SIM_TRACE_WALL_CLOCK, 1, 2)}, 12);
    EXPECT_EQ(file[4], 13);
    EXPECT_EQ(info->version, 13);
}

TEST_F(PacketBody, BlockOf1024PacketsEndsAndTheNextStartsAfresh)
{
    TraceFileInfo *info = NewInfo();
    std::vector<SimTracePacket> records = Straight(0x10000, 1026);
    // The replacements put one data access in each block: records 0 to 1023 form block 0, records
    // 1024 and 1025 block 1. The first interrupts an instruction run; the second shows that the
    // address remembered from the first does not carry over.
    records[1000] = Data(0x3000, 1);
    records[1025] = Data(0x3004, 2);
    Bytes file = Save(info, records);
    ASSERT_EQ(info->index_entries, 2u);
    // Block 0: a full item, then 1023 sequential instructions in run bytes
    // (68 of 15 and one of 3).
    // Block 0: a full item; 999 sequential instructions in run bytes (66 of
    // 15, one of 9); the data access with its full address; the
    // instruction after it, not the successor of the last one, as a full
    // item of one address byte; 22 sequential ones (15 and 7).
    Bytes body = Body(info, file);
    // The two 8-byte index entries stand directly ahead of the 48-byte trailer, and the first
    // gives the body offset at which block 0 ends.
    uint64_t block0 = LE(file, file.size() - 48 - 16, 8);
    ASSERT_EQ(block0, 18 + 67 + 11 + 3 + 2u);
    EXPECT_EQ(body[18 + 65], 0xFF);
    EXPECT_EQ(body[18 + 66], 0x97);
    EXPECT_EQ(Slice(body, 18 + 67, 7), (Bytes{0x02, 0x01, 0x04, 0x00, 0x30, 0, 0}));
    // Record 1001 is at 0x10000 + 4004 = 0x10FA4 and the last instruction before it was at
    // 0x10F9C, so the low byte A4 is enough. Records 1002 to 1023 follow it in sequence, 22 of
    // them.
    EXPECT_EQ(Slice(body, 18 + 67 + 11, 5), (Bytes{0x81, 0xA4, 0x02, 0xFF, 0x77}));
    // Block 1 starts with a full item again: full address, space, time;
    // its data access carries its full address although only its low byte
    // changed.
    EXPECT_EQ(body[block0], 0xED);
    EXPECT_EQ(LE(body, block0 + 1, 4), 0x10000u + 4 * 1024);
    EXPECT_EQ(Slice(body, block0 + 18, 11),
              (Bytes{0x02, 0x01, 0x04, 0x04, 0x30, 0, 0, 0x02, 0, 0, 0}));
    EXPECT_EQ(body.size(), block0 + 18 + 11);
}

// The first 1500 records fill block 0 and put 476 into block 1; 100 more make that 576, still
// below 1024, so no third entry appears. An entry holds the end of its block, so the last one has
// to move along with body_end.
TEST_F(PacketBody, SecondBatchRewritesThePartialBlockEntry)
{
    TraceFileInfo *info = NewInfo();
    TraceFileSaver saver(info, true, 14);
    saver.plugin_context = 1;
    std::vector<SimTracePacket> first = Straight(0x8000, 1500, 500);
    ASSERT_TRUE(saver.SavePackets(first.data(), 1500));
    EXPECT_EQ(info->index_entries, 2u);
    uint64_t entry1 = info->packet_index[1];
    EXPECT_EQ(entry1, info->body_end);
    // Taken before the second call, which moves body_end: this is where the first item of the
    // second batch will start.
    uint64_t end1 = info->body_end;

    std::vector<SimTracePacket> second = Straight(0x8000 + 4 * 1500, 100, 900);
    ASSERT_TRUE(saver.SavePackets(second.data(), 100));
    EXPECT_EQ(info->index_entries, 2u);
    EXPECT_EQ(info->packet_count, 1600u);
    EXPECT_GT(info->packet_index[1], entry1);
    EXPECT_EQ(info->packet_index[1], info->body_end);
    ASSERT_TRUE(saver.Finish(nullptr, 0, 0));

    // The second batch starts with fresh state: full address, space id and
    // an 8-byte time.
    Bytes file = ReadFile(info->file_name);
    EXPECT_EQ(file[info->packet_start + end1], 0xED);
    EXPECT_EQ(LE(file, info->packet_start + end1 + 1, 4), 0x8000u + 4 * 1500);
    // Offset 9 is head 1 + address 4 + space 4. The time is just 400 past that of the first batch,
    // yet it is written in full.
    EXPECT_EQ(LE(file, info->packet_start + end1 + 9, 8), 900u);
}

// A batch is taken or refused as a unit: its record 0 is valid, but because record 1 is not,
// nothing of the batch reaches the file or the counters, and the earlier good batch stays intact.
TEST_F(PacketBody, BatchesWithRecordsTheFileCannotHoldAreRefusedWhole)
{
    MessageCapture messages;
    // Two of the bad records have types the writer refuses; the other three have lengths one past
    // the largest the round trip test sends, 13 continuation bytes against 12 and 9 value bytes
    // against 8.
    SimTracePacket kind7{};
    kind7.type = 7;
    SimTracePacket kind14{};
    kind14.type = 14;
    SimTracePacket longcont{};
    longcont.type = SIM_TRACE_CONTINUATION;
    longcont.cont.count = 13;
    SimTracePacket bigvalue = Data(0, 0, 1, 9);
    SimTracePacket bigreg{};
    bigreg.type = SIM_TRACE_VALUE;
    bigreg.value.reg_size = 9;
    for (const SimTracePacket &bad : {kind7, kind14, longcont, bigvalue, bigreg}) {
        SCOPED_TRACE(int(bad.type));
        TraceFileInfo *info = NewInfo("bad" + std::to_string(bad.type));
        TraceFileSaver saver(info, true, 14);
        saver.plugin_context = 1;
        std::vector<SimTracePacket> good = {Inst(0x100), Inst(0x104)};
        ASSERT_TRUE(saver.SavePackets(good.data(), 2));
        uint64_t end = info->body_end;
        std::vector<SimTracePacket> batch = {Inst(0x108), bad, Inst(0x10C)};
        // Emptied after the good batch, so the single message expected below belongs to the
        // refused one.
        messages.clear();
        EXPECT_FALSE(saver.SavePackets(batch.data(), 3));
        ASSERT_NE(saver.error(), nullptr);
        // The message counts records from zero, so the bad one, second of three, is number 1.
        EXPECT_NE(std::string(saver.error()).find("Trace record 1 of the batch"),
                  std::string::npos);
        ASSERT_EQ(messages.all().size(), 1u);
        EXPECT_EQ(messages.all()[0].code, GEN_MSG_RAW);
        EXPECT_EQ(info->packet_count, 2u);
        EXPECT_EQ(info->body_end, end);
        // The file has 53 bytes ahead of the body. An equal size means that not even part of the
        // refused batch was appended.
        EXPECT_EQ(ReadFile(info->file_name).size(), 53 + end);
    }
}

// The same refusal through the one-call route, with no earlier batch to fall back on. The failure
// has to come back as a return value, since an exit would take the whole test run with it.
TEST_F(PacketBody, RefusedOnlyBatchReportsFailureWithoutEndingTheProcess)
{
    MessageCapture messages;
    TraceFileInfo *info = NewInfo();
    SimTracePacket bad{};
    bad.type = 7;
    EXPECT_FALSE(SaveTraceFile(info, &bad, 1, 1, 14, true, 1));
    EXPECT_EQ(info->packet_count, 0u);
}

// A null plugin costs a warning, not the save: the second instruction is still stored as a plain
// run byte, 0x17.
TEST_F(PacketBody, WithoutPluginEntriesHaveNoFixedTarget)
{
    MessageCapture messages;
    TraceFileSetPacketPlugin(nullptr);
    TraceFileInfo *info = NewInfo();
    Bytes file = Save(info, {Inst(0x100), Inst(0x104)});
    EXPECT_EQ(messages.all().at(0).text, "Could not find plugin function");
    EXPECT_EQ(messages.all().at(0).code, GEN_MSG_WARNING);
    EXPECT_EQ(Body(info, file).back(), 0x17);
}

// Tells the writer which instructions have a fixed target: 0x200 for the one branch opcode, none
// otherwise, in which case *target stays untouched. The check on context shows that the last
// argument of SaveTraceFile arrives here unchanged.
bool BranchPlugin(uint64_t context, const SimTracePacket *r, uint64_t *target)
{
    EXPECT_EQ(context, 0x77u);
    if (r->inst.opcode != 0xEA000000)
        return false;
    *target = 0x200;
    return true;
}

TEST_F(PacketBody, FixedTargetBranchesBecomeGroupRunBytes)
{
    TraceFileSetPacketPlugin(BranchPlugin);
    TraceFileInfo *info = NewInfo();
    const uint32_t B = 0xEA000000;
    // A branch to a loop 0x200..0x208 whose last instruction branches back,
    // taken once, then falling through to 0x20C and 0x210.
    std::vector<SimTracePacket> records = {
        Inst(0x100, 0, 1, 0, 1, B), Inst(0x200), Inst(0x204), Inst(0x208, 0, 1, 0, 1, B),
        Inst(0x200),                Inst(0x204), Inst(0x208, 0, 1, 0, 1, B),
        Inst(0x20C),                Inst(0x210)};
    ASSERT_TRUE(SaveTraceFile(info, records.data(), static_cast<uint32_t>(records.size()), 0, 14,
                              true, 0x77));
    Bytes file = ReadFile(info->file_name);
    Bytes body = Body(info, file);
    // The full item for 0x100 takes 18 bytes, and the other eight instructions fit into two run
    // bytes, 20 bytes for nine records. The branch targets are not in the body; they are found in
    // the cache section checked below.
    Bytes want = {0xED, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    Put(want, 0, 8);
    want.push_back(0x02);
    // Two taken units (each standing for the sequential instructions up to
    // the branch), closed by the fall-through unit; then one sequential.
    want.push_back(0x53);
    want.push_back(0x17);
    EXPECT_EQ(body, want);
    // Space 0 holds pages 1 and 2; entry 8 of page 2 is the loop's branch.
    uint64_t section = info->sections[TRACE_SECTION_OPCACHE];
    EXPECT_EQ(LE(file, section + 8, 8), 0u);
    ASSERT_EQ(LE(file, section + 16, 4), 2u);
    // The first page starts 20 bytes into the section. A page is an 8-byte number and 4096 bytes
    // of entries, that is 256 entries of 16 bytes picked by the low address byte: 0x208 is page 2,
    // entry 8.
    uint64_t page2 = section + 20 + 8 + 4096;
    EXPECT_EQ(LE(file, page2, 8), 2u);
    uint64_t branch = page2 + 8 + 16 * 8;
    EXPECT_EQ(LE(file, branch, 4), B);
    EXPECT_EQ(file[branch + 4], 4);  // size
    EXPECT_EQ(file[branch + 5], 1);  // fixed target
    EXPECT_EQ(LE(file, branch + 8, 8), 0x200u);
    EXPECT_EQ(file[page2 + 8 + 16 * 4 + 5], 0);  // 0x204 has none
}

// In a child with a file-size limit (SIGXFSZ ignored), saves records and
// answers whether SaveTraceFile failed with the expected error text.
int SaveUnderLimit(TraceFileInfo *info, const std::vector<SimTracePacket> &records, rlim_t limit,
                   const char *want)
{
    // The limit cannot be allowed to hit the test process itself, so a child takes it. Changes
    // SaveTraceFile makes to info stay in the child's copy.
    pid_t pid = fork();
    if (pid == 0) {
        // By default this signal kills the process at the limit; ignored, the write returns an
        // error that SaveTraceFile can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        MessageCapture messages;
        bool ok = SaveTraceFile(info, records.data(), static_cast<uint32_t>(records.size()), 1, 14,
                                true, 1);
        bool said = false;
        for (const CapturedMessage &m : messages.all())
            said = said || m.text == want;
        // Leaves without the exit handlers and buffered output inherited from the test runner, and
        // keeps the child from going on into other tests.
        _exit(!ok && said ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 99 stands for a child that did not exit by itself, apart from 0 for the expected failure and
    // 1 for any other outcome.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(PacketBody, ShortWritesOfTheTrailerAndThePacketsAreReported)
{
    std::vector<SimTracePacket> records = {Context(7, 5), Inst(0x8000, 100), Inst(0x8004),
                                           Data(4096, 7), Inst(0x8008)};
    // The whole file is 4342 bytes, its trailer the last 48.
    TraceFileInfo *trailer = NewInfo("trailer.tra");
    // The trailer starts at 4342 - 48 = 4294, so a limit of 4322 lets everything before it through
    // and cuts it after 28 bytes.
    EXPECT_EQ(SaveUnderLimit(trailer, records, 4342 - 20,
                             "Disk filled while writing trace file trailer.\n"),
              0);
    // Without instructions no cache page is appended, whose failure would
    // end the process.
    std::vector<SimTracePacket> data = {Context(7, 5)};
    for (int i = 0; i < 10; ++i)
        data.push_back(Data(4096 + 0x1000 * i, i));
    TraceFileInfo *packets = NewInfo("packets.tra");
    // After the 53 bytes ahead of the body, 60 leaves 7 for packets, less than the 11 bytes of a
    // first data access.
    EXPECT_EQ(SaveUnderLimit(packets, data, 60, "Disk filled while writing trace packets.\n"), 0);
}

}  // namespace
