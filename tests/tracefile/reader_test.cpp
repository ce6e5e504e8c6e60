// The trace file reader on files of the writer and on files built here by
// hand (big-endian ones, the old magic, damaged ones): header checks,
// packet index, block mapping, time and address reconstruction, the
// warnings of the decoder, and the bodies before format 12.
#include <gtest/gtest.h>

#include "tracefile/trace_file_reader.h"
#include "tracefile/tracefile_fixture.h"

namespace {

// A trace file laid out by hand, in either byte order.
struct Crafted {
    uint8_t version = 14;
    bool big_endian = false;
    uint32_t magic = TRACE_FILE_MAGIC;
    uint8_t prop1 = 0;
    uint8_t prop2 = 0;
    uint64_t count = 0;
    Bytes body;
    // Offsets count from the first body byte, not from the start of the file.
    std::vector<uint64_t> index;  // end of each block; empty: the body's end
    // One byte for each extended kind, written from format 12 on. The head byte's high nibble
    // picks the entry, so an item 0x20 looks at levels[2], which gives the number of bytes after
    // the head.
    uint8_t levels[16] = {0, 16, 0, 0, 16};
    // Address spaces of the opcode caches: id and pages {key, entries by
    // address low byte: opcode, size}.
    struct Page {
        // The address divided by 256: the page of 0x8004 has key 0x80, and its entry sits at low
        // byte 4.
        uint64_t key;
        std::vector<std::pair<uint8_t, std::pair<uint32_t, uint8_t>>> entries;
    };
    std::vector<std::pair<uint64_t, std::vector<Page>>> spaces = {{0, {}}};
    std::vector<TracePidRecord> pids;
    bool bad_packet_marker = false;

    // Appends the low n bytes of v in the file's byte order. 0x8000 in four bytes becomes 00 80 00
    // 00, or 00 00 80 00 when big_endian is set. The body bypasses this, so tests must lay out its
    // bytes in the right order themselves.
    void Field(Bytes &b, uint64_t v, size_t n) const
    {
        for (size_t i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * (big_endian ? n - 1 - i : i))));
    }

    Bytes Build() const
    {
        Bytes f;
        // The magic goes out high byte first in both byte orders, because the flag that tells the
        // order only comes at byte 5.
        for (int i = 3; i >= 0; --i)
            f.push_back(static_cast<uint8_t>(magic >> (8 * i)));
        f.push_back(version);
        f.push_back(big_endian ? 1 : 0);
        f.push_back(prop1);
        f.push_back(prop2);
        // Counts, and the index entries further down, are 4 bytes wide before format 8 and 8 bytes
        // from then on.
        const size_t cw = version < 8 ? 4 : 8;
        Field(f, count, cw);
        Field(f, ~uint64_t(0), cw);
        if (version >= 11) {
            // This value is the header's own length: 8 bytes of magic, version and flags, 16 of
            // counts and 9 here make 33. Format 12 adds the 16 level bytes, which gives 49, the
            // offset where the packet marker starts.
            Field(f, version == 11 ? 33 : 49, 4);
            f.push_back(0);
            Field(f, 0, 4);
        }
        uint64_t marks[6] = {};
        if (version >= 12) {
            f.insert(f.end(), levels, levels + 16);
            marks[1] = f.size();
            // The trailer still points here when bad_packet_marker is set, so the offset is right
            // and only the marker found there is wrong.
            Field(f, bad_packet_marker ? 0xB000000C : TRACE_MARK_PACKETS, 4);
        }
        const uint64_t start = f.size();
        f.insert(f.end(), body.begin(), body.end());
        if (version >= 12) {
            marks[2] = f.size();
            Field(f, TRACE_MARK_OPCACHE, 4);
            Field(f, spaces.size(), 4);
            for (const auto &space : spaces) {
                Field(f, space.first, 8);
                Field(f, space.second.size(), 4);
                for (const Page &page : space.second) {
                    Field(f, page.key, 8);
                    // A page is 256 slots of 16 bytes, one for each address low byte. Slots that
                    // are not listed stay zero, and a size of 0 marks an empty one.
                    Bytes entries(4096);
                    for (const auto &e : page.entries) {
                        Bytes op;
                        Field(op, e.second.first, 4);
                        // The opcode fills the first four bytes of the slot in file order and the
                        // size is the fifth byte. For low byte 4 that is bytes 64 to 67, then 68.
                        std::copy(op.begin(), op.end(), entries.begin() + 16 * e.first);
                        entries[16 * e.first + 4] = e.second.second;
                    }
                    f.insert(f.end(), entries.begin(), entries.end());
                }
            }
            // The cache section closes with its own start offset, after the last page.
            Field(f, marks[2], 8);
            marks[3] = f.size();
            Field(f, TRACE_MARK_BOOKMARKS, 4);
        }
        Field(f, 0, 4);  // no bookmarks
        marks[4] = f.size();
        if (version >= 12)
            Field(f, TRACE_MARK_PIDS, 4);
        // Ids are 8 bytes in format 14 or with bit 0x20 set, otherwise 4. The packet number before
        // them takes 8 bytes in either case.
        const size_t idw = version >= 14 || (prop1 & 0x20) ? 8 : 4;
        for (const TracePidRecord &r : pids) {
            Field(f, r.packet, 8);
            Field(f, r.aid, idw);
            Field(f, r.tid, idw);
        }
        // The count stands after the records, so the section cannot be read front to back without
        // knowing where it ends.
        Field(f, pids.size(), 8);
        marks[5] = f.size();
        if (version >= 12)
            Field(f, TRACE_MARK_INDEX, 4);
        // With no index given, the whole body is one block that ends at body.size(). Tests with
        // more than one block must fill index themselves.
        std::vector<uint64_t> entries = index.empty() ? std::vector<uint64_t>{body.size()} : index;
        for (uint64_t e : entries)
            Field(f, e, version < 8 ? 4 : 8);
        // The trailer is six 8-byte offsets, 48 bytes at the very end of the file. The first stays
        // 0; the others lead to the packets, caches, bookmarks, process index and block index, in
        // that order.
        if (version >= 12)
            for (uint64_t m : marks)
                Field(f, m, 8);
        (void)start;
        return f;
    }
};

class Reader : public TraceFileTest {
protected:
    void TearDown() override
    {
        // Readers are closed before the base teardown, since each one works on a description that
        // came from the base fixture's NewInfo.
        for (TraceFileReader *r : readers_)
            TraceFileReaderClose(r, 1);
        TraceFileTest::TearDown();
    }

    // A description for reading name, and a reader opened on it.
    TraceFileReader *Open(const std::string &name)
    {
        TraceFileInfo *info = NewInfo(name);
        TraceFileInfoInit(info);
        auto *reader = new TraceFileReader;
        TraceFileReaderOpen(reader, info);
        // Kept even when opening failed, so TearDown closes that reader too.
        readers_.push_back(reader);
        return reader;
    }

    TraceFileReader *OpenBytes(const std::string &name, const Bytes &bytes)
    {
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before Open reads it.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Open(name);
    }

    // Reads the file in one call from packet 0. The header must have been read first, because
    // packet_count sizes the buffer. The buffer is returned whether or not the call gave the
    // expected result.
    std::vector<SimTracePacket> ReadAll(TraceFileReader *r, bool expect_ok = true)
    {
        std::vector<SimTracePacket> got(r->info->packet_count);
        EXPECT_EQ(TraceFileReaderReadPackets(r, 0, static_cast<uint32_t>(got.size()), got.data()),
                  expect_ok);
        return got;
    }

    std::vector<TraceFileReader *> readers_;
};

TEST_F(Reader, SmallFormat14FileReadsBack)
{
    TraceFileInfo *info = NewInfo("w.tra");
    std::vector<SimTracePacket> records = {Context(7, 5), Inst(0x8000, 100), Inst(0x8004),
                                           Data(4096, 7), Inst(0x8008)};
    // The sum is 53 bytes up to the packets, 41 of body, 4144 of caches, 8 of bookmarks, 36 of
    // process index, 12 of block index and 48 of trailer. The caches hold one page, 4104 bytes
    // with its key.
    ASSERT_EQ(Save(info, records).size(), 4342u);
    TraceFileReader *r = Open("w.tra");
    ASSERT_EQ(r->error, nullptr);
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    EXPECT_EQ(r->info->packet_count, 5u);
    EXPECT_EQ(r->info->trigger_packet, ~uint64_t(0));
    // 49 header bytes and the 4-byte packet marker.
    EXPECT_EQ(r->info->packet_start, 53u);
    EXPECT_EQ(r->info->index_entries, 1u);
    EXPECT_EQ(r->info->packet_index[0], 41u);
    std::vector<SimTracePacket> got = ReadAll(r);
    EXPECT_EQ(got[0].type, SIM_TRACE_CONTEXT);
    EXPECT_EQ(got[0].context.aid, 5u);
    EXPECT_EQ(got[0].context.tid, 0xFFFFFFFFu);  // no thread ids in the file
    for (int i : {1, 2, 4}) {
        EXPECT_EQ(got[i].type, SIM_TRACE_INSTRUCTION);
        // Format 14 bodies carry no opcodes, so these words can only come from the cache section.
        EXPECT_EQ(got[i].inst.opcode, 0xE1A00000u);
        EXPECT_EQ(got[i].inst.exec, 1);
    }
    EXPECT_EQ(got[1].inst.pc, 0x8000u);
    EXPECT_EQ(got[1].inst.time, 100u);
    EXPECT_EQ(got[2].inst.pc, 0x8004u);
    EXPECT_EQ(got[4].inst.pc, 0x8008u);
    EXPECT_EQ(got[3].type, SIM_TRACE_DATA);
    EXPECT_EQ(got[3].data.address, 4096u);
    EXPECT_EQ(got[3].data.value, 7u);
    // A second header read on the same description is refused.
    MessageCapture messages;
    // The first header read left an index in the description, and a second read must not replace
    // it.
    EXPECT_FALSE(TraceFileReaderReadHeader(r));
    EXPECT_STREQ(r->error, "Index is already initialized!\n");
}

TEST_F(Reader, RangesMapWholeBlocks)
{
    TraceFileInfo *info = NewInfo("m.tra");
    std::vector<SimTracePacket> records;
    // 2100 packets make three blocks of at most 1024, ending at packets 1024, 2048 and 2100.
    for (uint32_t i = 0; i < 2100; ++i)
        records.push_back(i % 7 == 3 ? Data(0x1000 + i, i) : Inst(0x8000 + 4 * (i % 500), i));
    Save(info, records);
    TraceFileReader *r = Open("m.tra");
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    gen_mapping *m = nullptr;
    uint64_t length = 0;
    // Packets 1020 to 1030 lie on both sides of the limit at 1024, so the first two blocks are
    // mapped whole. The length is therefore the end offset of block 1.
    const uint8_t *p = TraceFileMapPacketBlocks(r->info, 1020, 11, r->stream, &m, &length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(length, r->info->packet_index[1]);
    Bytes file = ReadFile(path("m.tra"));
    // The pointer returned is that of the first packet byte, while the mapping to release is the
    // separate handle m.
    EXPECT_EQ(memcmp(p, file.data() + r->info->packet_start, length), 0);
    r->stream->unmap(m);
    // Outside the file: nothing mapped.
    EXPECT_EQ(TraceFileMapPacketBlocks(r->info, 2100, 1, r->stream, &m, nullptr), nullptr);
    // 2000 + 101 is one packet past the end; a range that fits only in part is refused as a whole.
    EXPECT_EQ(TraceFileMapPacketBlocks(r->info, 2000, 101, r->stream, &m, nullptr), nullptr);

    std::vector<SimTracePacket> got(50);
    // The range starts inside block 0 and ends in block 1. The decoder has to begin at the block's
    // start and drop the first 1000 packets, then go on across the limit.
    ASSERT_TRUE(TraceFileReaderReadPackets(r, 1000, 50, got.data()));
    for (uint32_t i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i].type, records[1000 + i].type);
        if (got[i].type == SIM_TRACE_INSTRUCTION) {
            EXPECT_EQ(got[i].inst.pc, records[1000 + i].inst.pc);
        }
    }
    MessageCapture messages;
    EXPECT_FALSE(TraceFileReaderReadPackets(r, 2090, 20, got.data()));
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(std::string(r->error).rfind("Can't memory map file: ", 0), 0u);
}

TEST_F(Reader, RunBytesExpandThroughTheCaches)
{
    TraceFileInfo *info = NewInfo("run.tra");
    info->CycleCounts = 1;
    std::vector<SimTracePacket> records;
    // Only the first instruction has a time. Cycles are 3, then 0, then 1, so the first two steps
    // of the clock differ.
    for (uint32_t i = 0; i < 21; ++i)
        records.push_back(Inst(0x8000 + 4 * i, i == 0 ? 0x1205 : 0, 1, 0, i == 0 ? 3 : i == 1 ? 0 : 1,
                               0xE2800000 + i));
    // Across a page: 0x80FC and then 0x8100 run on.
    records.push_back(Inst(0x80F8, 0, 0));
    records.push_back(Inst(0x80FC));
    records.push_back(Inst(0x8100));
    Bytes body = Body(info, Save(info, records));
    ASSERT_GE(body.size(), 3u);
    // The full item, then 15 and 5 sequential instructions.
    EXPECT_EQ(body[0] & 3, 1);
    // The sum is 20, the offset of the first run byte.
    size_t tail = 1 + 4 + 4 + 8 + 2 + 1;  // head, address, space, time, cycles, tail
    // In 0xFF the low bits 3 mark a run byte, 4 says sequential, 8 says another run byte follows,
    // and the high nibble counts 15. In 0x57 bit 8 is clear and the count is 5, which completes
    // the 20 instructions after the first.
    EXPECT_EQ(body[tail], 0xFF);
    EXPECT_EQ(body[tail + 1], 0x57);

    TraceFileReader *r = Open("run.tra");
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    std::vector<SimTracePacket> got = ReadAll(r);
    for (uint32_t i = 1; i < 21; ++i) {
        EXPECT_EQ(got[i].inst.pc, 0x8000u + 4 * i);
        EXPECT_EQ(got[i].inst.exec, 1);
        EXPECT_EQ(got[i].mark, 0);
        EXPECT_EQ(got[i].inst.opcode, 0xE2800000 + i);
    }
    // Cycles 3 at 0x1205 move the time to 0x1500; cycles 0 then by one.
    EXPECT_EQ(got[0].inst.time, 0x1205u);
    // The low byte of 0x1205 is dropped and each cycle adds 0x100: 0x1200 + 0x300.
    EXPECT_EQ(got[1].inst.time, 0x1500u);
    EXPECT_EQ(got[2].inst.time, 0x1501u);
    EXPECT_EQ(got[23].inst.pc, 0x8100u);
}

// The body of a time-stamped format-14 file: a full item at 0x8000 with
// space 0 and time 100, then instructions at 0x8004 and 0x8008.
Crafted StampedFile(uint16_t difference)
{
    Crafted c;
    c.prop1 = 0x10;  // TimeStamps
    c.count = 3;
    // Head 0xED announces four address bytes, a space and a full 8-byte time. Head 0x41 has one
    // address byte, which replaces the low byte of 0x8000, and a 2-byte time difference, since
    // 0x80 is clear. Head 0x01 has one address byte and no time. Each item ends in 0x02: executed,
    // not marked.
    c.body = {0xED, 0x00, 0x80, 0x00, 0x00, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0x02,
              0x41, 0x04, static_cast<uint8_t>(difference), static_cast<uint8_t>(difference >> 8), 0x02,
              0x01, 0x08, 0x02};
    // Page 0x80 covers 0x8000 to 0x80FF, so the slots 0, 4 and 8 are the three instructions of the
    // body.
    c.spaces = {{0, {{0x80, {{0, {0xE1A00000, 4}}, {4, {0xE1A00001, 4}}, {8, {0xE1A00002, 4}}}}}}};
    return c;
}

TEST_F(Reader, TimeDifferences)
{
    struct Case {
        uint16_t difference;
        // A difference of 0 still moves the clock by one, to 101, so two instructions in a row do
        // not share a time.
        uint64_t second;
    } cases[] = {{5, 105}, {0, 101}, {2, 102}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.difference);
        TraceFileReader *r = OpenBytes("d" + std::to_string(c.difference), StampedFile(c.difference).Build());
        ASSERT_TRUE(TraceFileReaderReadHeader(r));
        std::vector<SimTracePacket> got = ReadAll(r);
        EXPECT_EQ(got[0].inst.time, 100u);
        EXPECT_EQ(got[1].inst.time, c.second);
        // The third item has no time field and comes one after the second.
        EXPECT_EQ(got[2].inst.time, c.second + 1);
        EXPECT_EQ(got[2].inst.opcode, 0xE1A00002u);
    }
}

TEST_F(Reader, BigEndianFormat14)
{
    Crafted c = StampedFile(5);
    // Build then reverses the header, the cache opcodes and the trailing sections. The body is
    // replaced below, because Build copies it as it is.
    c.big_endian = true;
    // The address bytes in file order 00 00 80 00 are 0x8000.
    c.body = {0xED, 0x00, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0x02,
              0x41, 0x04, 0x00, 0x05, 0x02, 0x01, 0x08, 0x02};
    TraceFileReader *r = OpenBytes("be.tra", c.Build());
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    EXPECT_TRUE(r->info->byte_swapped);
    EXPECT_EQ(r->info->packet_count, 3u);
    std::vector<SimTracePacket> got = ReadAll(r);
    EXPECT_EQ(got[0].inst.pc, 0x8000u);
    EXPECT_EQ(got[0].inst.opcode, 0xE1A00000u);
    EXPECT_EQ(got[1].inst.time, 105u);
    EXPECT_EQ(got[2].inst.pc, 0x8008u);
}

TEST_F(Reader, ExtendedKindsAndUnknownSpaces)
{
    MessageCapture messages;
    // An extended-B kind the header gives 16 bytes is passed over as a
    // kind-0 record; the next item still decodes.
    Crafted skip;
    skip.levels[2] = 16;
    skip.count = 2;
    skip.body = {0x20};
    // 0x20 and the 16 bytes it announces. Filler that was decoded by mistake would not give the
    // event 0x33 that follows.
    skip.body.resize(17, 0xAA);
    skip.body.insert(skip.body.end(), {0x04, 0x33});
    TraceFileReader *r = OpenBytes("skip.tra", skip.Build());
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    std::vector<SimTracePacket> got(2);
    // Values set beforehand show what the reader writes for a skipped item: the type is cleared
    // and the address is left alone.
    got[0].inst.pc = 0x1234;  // kept
    got[0].type = 9;
    ASSERT_TRUE(TraceFileReaderReadPackets(r, 0, 2, got.data()));
    EXPECT_EQ(got[0].type, 0);
    EXPECT_EQ(got[0].inst.pc, 0x1234u);
    EXPECT_EQ(got[1].type, SIM_TRACE_EVENT);
    EXPECT_EQ(got[1].event.code, 0x33u);
    EXPECT_TRUE(messages.all().empty());

    // Without a size, the rest of the block cannot be found: the call ends.
    Crafted unknown = skip;
    // Size 0 means that the length is not known, so the reader cannot tell where the event starts.
    unknown.levels[2] = 0;
    r = OpenBytes("unknown.tra", unknown.Build());
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    EXPECT_FALSE(TraceFileReaderReadPackets(r, 0, 2, got.data()));
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], "Unrecognized extended packet type.\n");

    // A context for a space the caches do not hold.
    messages.clear();
    Crafted context;
    context.count = 1;
    // 0x0A is a context item. The space, 9, takes 8 bytes in format 14, no thread id is present,
    // and one closing byte follows. The caches here hold only space 0.
    context.body = {0x0A, 9, 0, 0, 0, 0, 0, 0, 0, 0};
    r = OpenBytes("ctx.tra", context.Build());
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    EXPECT_FALSE(TraceFileReaderReadPackets(r, 0, 1, got.data()));
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], "Did not find a cache for this address space");
    EXPECT_EQ(messages.all()[0].code, GEN_MSG_WARNING);
}

TEST_F(Reader, DamagedBodiesEndTheRead)
{
    MessageCapture messages;
    struct Case {
        const char *what;
        Bytes body;
        uint64_t count;
    } cases[] = {
        {"item cut short", {0xED, 0x00, 0x80}, 1},
        {"run bytes before any instruction", {0x17}, 1},
        {"a full item in an unknown space", {0xED, 0x00, 0x80, 0, 0, 7, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 2}, 1},
        {"fewer items than packets", {0x04, 0x01}, 2},
        {"a data value of 9 bytes", {0x02, 0x01, 0x09, 0, 0, 0, 0}, 1},
    };
    // The cases in order: 3 of the 18 bytes of a full item; 0x17, one sequential step with no
    // address to start from; space 7 when the caches hold only 0; a single event where two packets
    // are promised; and a size beyond the 8 bytes of a value.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // The header and caches come from a good file, so the header read passes and the failure
        // has to come from the body.
        Crafted f = StampedFile(1);
        f.body = c.body;
        f.count = c.count;
        TraceFileReader *r = OpenBytes(c.what, f.Build());
        ASSERT_TRUE(TraceFileReaderReadHeader(r));
        std::vector<SimTracePacket> got(c.count);
        EXPECT_FALSE(TraceFileReaderReadPackets(r, 0, static_cast<uint32_t>(c.count), got.data()));
        // This must stop the test on null, because the next line builds a std::string from the
        // pointer.
        ASSERT_NE(r->error, nullptr);
        EXPECT_EQ(std::string(r->error).rfind("Trace file is damaged near packet ", 0), 0u) << r->error;
    }
}

TEST_F(Reader, HeaderChecks)
{
    MessageCapture messages;
    struct Case {
        const char *what;
        Crafted file;
        bool ok;
        const char *message;  // the reader's error, none when NULL
    };
    Crafted good = StampedFile(3);
    Crafted old_magic = good;
    old_magic.magic = TRACE_FILE_OLD_MAGIC;
    Crafted bad_magic = good;
    // 0x12345678 is the 305419896 printed in the expected message.
    bad_magic.magic = 0x12345678;
    Crafted v15 = good;
    v15.version = 15;
    Crafted bad_marker = good;
    bad_marker.bad_packet_marker = true;
    Crafted no_packets = good;
    no_packets.count = 0;
    Crafted newer = good;
    // A nonzero level 0 is accepted with a warning, unlike a version above 14, which is refused.
    newer.levels[0] = 1;
    const Case cases[] = {
        {"good", good, true, nullptr},
        {"old magic", old_magic, true, nullptr},
        {"bad magic", bad_magic, false, "Bad magic number. 305419896 != 0x04151977 or 0x08011991\n"},
        {"version 15", v15, false,
         "Trace file version 15 is greater than the highest version supported by these tools\n"},
        {"trailer not at the packet marker", bad_marker, false, nullptr},
        {"no packets", no_packets, false, nullptr},
        {"newer level", newer, true, nullptr},
    };
    // The messages are cleared for each case, so those checked after the loop belong to the last
    // one. "newer level" must stay at the end of the list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // The case's text is also its file name, so the texts must differ.
        TraceFileReader *r = OpenBytes(c.what, c.file.Build());
        EXPECT_EQ(TraceFileReaderReadHeader(r), c.ok);
        if (c.message) {
            EXPECT_STREQ(r->error, c.message);
        } else {
            // A refused file can leave the error null too, as with the bad marker and the empty
            // file. Callers have to look at the result, not only at the error.
            EXPECT_EQ(r->error, nullptr);
        }
    }
    EXPECT_EQ(messages.all().back().code, GEN_MSG_WARNING);
    EXPECT_EQ(messages.all().back().text.rfind("The tools you are using are an earlier version", 0), 0u);

    TraceFileReader *missing = Open("missing.tra");
    // Opening already sets the error; the header read after it just fails.
    EXPECT_EQ(std::string(missing->error), "Can't open: " + path("missing.tra") + "\n");
    EXPECT_FALSE(TraceFileReaderReadHeader(missing));
}

TEST_F(Reader, IndexEntriesPerBlock)
{
    // 1024 packets fill one block exactly and must not start an empty second one; one more packet
    // does start it.
    for (uint32_t n : {1024u, 1025u}) {
        TraceFileInfo *info = NewInfo("i" + std::to_string(n));
        std::vector<SimTracePacket> records(n, Event(1));
        Save(info, records, 10);
        TraceFileReader *r = Open("i" + std::to_string(n));
        ASSERT_TRUE(TraceFileReaderReadHeader(r));
        EXPECT_EQ(r->info->index_entries, n == 1024 ? 1u : 2u);
        // Format 10 has only the first 8 bytes and two 8-byte counts before its packets, with no
        // marker.
        EXPECT_EQ(r->info->packet_start, 24u);
    }
}

// A big-endian format-10 file: every count, index entry, record and field
// is reversed.
TEST_F(Reader, BigEndianFormat10)
{
    Crafted c;
    c.version = 10;
    c.big_endian = true;
    c.prop1 = 0x80;  // ThreadIds
    c.count = 3;
    // The items take 10, 17 and 9 bytes. In this format the ids are 4 bytes wide and the
    // instruction carries its opcode in the body, after the 8-byte time, so no caches are needed.
    c.body = {0x05, 0, 0, 0, 7, 0, 0, 0, 5, 0,                          // context tid 7 aid 5
              0xE0, 0x00, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0x00, // instruction
              0xE1, 0xA0, 0x00, 0x00,
              0x01, 0x01, 0x02, 0x00, 0x00, 0x10, 0x00, 0x12, 0x34}; // read of 2 bytes at 0x1000
    // The members are aid, tid and packet, though Build writes the packet first. Here the ids take
    // 4 bytes each.
    c.pids = {{5, 7, 0}};
    TraceFileReader *r = OpenBytes("be10.tra", c.Build());
    ASSERT_TRUE(TraceFileReaderReadHeader(r));
    EXPECT_EQ(r->info->packet_count, 3u);
    EXPECT_EQ(r->info->packet_index[0], c.body.size());
    std::vector<SimTracePacket> got = ReadAll(r);
    EXPECT_EQ(got[0].context.tid, 7u);
    EXPECT_EQ(got[0].context.aid, 5u);
    EXPECT_EQ(got[1].inst.pc, 0x8000u);
    EXPECT_EQ(got[1].inst.time, 0x100u);
    EXPECT_EQ(got[1].inst.opcode, 0xE1A00000u);
    EXPECT_EQ(got[2].data.address, 0x1000u);
    EXPECT_EQ(got[2].data.value, 0x1234u);
    TracePidRecord *pids = nullptr;
    uint64_t count = 0;
    ASSERT_TRUE(TraceFileReaderReadPidIndex(r, &pids, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(pids[0].aid, 5u);
    EXPECT_EQ(pids[0].tid, 7u);
    // The record array belongs to the caller once the read succeeds.
    gen_free_hook(pids);
}

TEST_F(Reader, BookmarksOfEachWidth)
{
    char first[] = "start";
    char second[] = "a longer bookmark name";
    // The second position needs more than 32 bits and 0xFFFF fills its 16-bit field, so a narrowed
    // or signed read would show.
    TraceBookmark marks[2] = {{first, 0x1234, 1, 2, 3}, {second, 0x9876543210ull, 0xFFFF, 0, 7}};
    TraceBookmarkList list{2, 2, marks};
    for (uint8_t version : {7, 10, 14}) {
        SCOPED_TRACE(int(version));
        std::string name = "b" + std::to_string(version);
        TraceFileInfo *info = NewInfo(name);
        SimTracePacket p = Inst(0x100);
        {
            // The inner scope ends the saver before a reader opens the same file.
            TraceFileSaver saver(info, true, version);
            saver.plugin_context = 1;
            ASSERT_TRUE(saver.SavePackets(&p, 1));
            ASSERT_TRUE(saver.Finish(&list, 0, 0));
        }
        TraceFileReader *r = Open(name);
        ASSERT_TRUE(TraceFileReaderReadHeader(r));
        TraceBookmarkList got{};
        ASSERT_TRUE(TraceFileReaderReadBookmarks(r, &got));
        ASSERT_EQ(got.count, 2);
        EXPECT_EQ(got.capacity, 2);
        EXPECT_STREQ(got.records[1].name, second);
        EXPECT_EQ(got.records[0].position, 0x1234u);
        // Files before format 8 hold 32-bit positions.
        EXPECT_EQ(got.records[1].position, version < 8 ? 0x76543210ull : 0x9876543210ull);
        EXPECT_EQ(got.records[1].first, 0xFFFF);
        // The file stores the third value ahead of the second, so these two checks catch a swap.
        EXPECT_EQ(got.records[0].second, 2);
        EXPECT_EQ(got.records[1].third, 7);
        TraceBookmarkListFree(&got);
    }
}

}  // namespace
