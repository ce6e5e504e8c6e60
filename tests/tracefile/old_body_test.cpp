// Packet bodies before format 12 (one item per packet, instruction words
// included) as written and read back, and packets copied between files.
#include <gtest/gtest.h>

#include "tracefile/trace_file_reader.h"
#include "tracefile/tracefile_fixture.h"

namespace {

class OldBody : public TraceFileTest {
protected:
    // Reads the whole file of info back through a fresh description.
    std::vector<SimTracePacket> ReadBack(const TraceFileInfo *info, TraceFileInfo **out = nullptr)
    {
        TraceFileInfo *back = NewInfo(std::filesystem::path(info->file_name).filename());
        TraceFileInfoInit(back);
        TraceFileReader reader;
        TraceFileReaderOpen(&reader, back);
        std::vector<SimTracePacket> got;
        if (!reader.error && TraceFileReaderReadHeader(&reader)) {
            got.resize(back->packet_count);
            EXPECT_TRUE(TraceFileReaderReadPackets(&reader, 0, static_cast<uint32_t>(got.size()), got.data()));
        }
        TraceFileReaderClose(&reader, 0);
        if (out)
            *out = back;
        return got;
    }
};

TEST_F(OldBody, DefaultVersionIsTenWithItsLayout)
{
    TraceFileInfo *info = NewInfo();
    std::vector<SimTracePacket> records = {Inst(0x8000, 500), Inst(0x8004, 501), Inst(0x8010, 502)};
    SimTracePacket extra = Inst(0x9000);
    for (int i = 0; i < 1024; ++i)
        records.push_back(extra);
    Bytes file = Save(info, records, 0);
    EXPECT_EQ(info->version, 10);
    EXPECT_EQ(info->packet_start, 24u);
    // The first instruction carries its full address and an 8-byte time,
    // the next ones their low address byte and the instruction word.
    Bytes body = Body(info, file);
    EXPECT_EQ(body[0], 0xE0);
    EXPECT_EQ(LE(body, 1, 4), 0x8000u);
    EXPECT_EQ(LE(body, 5, 8), 500u);
    EXPECT_EQ(LE(body, 13, 4), 0xE1A00000u);
    EXPECT_EQ(body[17], 0x20);
    EXPECT_EQ(body[18], 0x04);
    EXPECT_EQ(LE(body, 19, 4), 0xE1A00000u);
    // The first instruction of block 1 carries its time again.
    EXPECT_EQ(body[info->packet_index[0]], 0xE0);
    // After the body: no bookmarks, no process index, the packet index.
    size_t end = info->packet_start + info->body_end;
    EXPECT_EQ(LE(file, end, 4), 0u);
    EXPECT_EQ(LE(file, end + 4, 8), 0u);
    EXPECT_EQ(file.size(), end + 12 + 16);

    std::vector<SimTracePacket> got = ReadBack(info);
    ASSERT_EQ(got.size(), records.size());
    // Without time stamps the reader counts the times up by one.
    EXPECT_EQ(got[0].inst.time, 500u);
    EXPECT_EQ(got[1].inst.time, 501u);
    EXPECT_EQ(got[2].inst.pc, 0x8010u);
    EXPECT_EQ(got[2].inst.time, 502u);
}

TEST_F(OldBody, VersionDifferences)
{
    MessageCapture messages;
    SimTracePacket value{};
    value.type = SIM_TRACE_VALUE;
    value.value.reg = 3;
    value.value.reg_size = 2;
    value.value.reg_flags = 0x55;
    value.value.reg_value = 0x1234;

    // Format 7: 32-bit packet index entries.
    TraceFileInfo *v7 = NewInfo("v7");
    Bytes f7 = Save(v7, {Inst(0x100), Event(2)}, 7);
    EXPECT_EQ(LE(f7, f7.size() - 4, 4), v7->body_end);
    EXPECT_EQ(ReadBack(v7).size(), 2u);

    // Format 6 with cycle counts and no time stamps: the stored time counts
    // cycles above its low byte.
    TraceFileInfo *v6 = NewInfo("v6");
    v6->CycleCounts = 1;
    Save(v6, {Inst(0x100, 0x12, 1, 0, 2), Inst(0x104)}, 6);
    std::vector<SimTracePacket> got = ReadBack(v6);
    EXPECT_EQ(got[0].inst.time, 0x1200u);
    EXPECT_EQ(got[1].inst.time, 0x1400u);

    // Format 5: thread id 1 reads as the unknown thread.
    TraceFileInfo *v5 = NewInfo("v5");
    v5->ThreadIds = 1;
    Save(v5, {Context(1, 3), Context(9, 3)}, 5);
    got = ReadBack(v5);
    EXPECT_EQ(got[0].context.tid, 0xFFFFFFFEu);
    EXPECT_EQ(got[1].context.tid, 9u);

    // A register value: flags byte from format 10 only.
    for (uint8_t version : {9, 10}) {
        TraceFileInfo *info = NewInfo("r" + std::to_string(version));
        Bytes body = Body(info, Save(info, {value}, version));
        EXPECT_EQ(body.size(), version == 10 ? 9u : 8u);
        got = ReadBack(info);
        EXPECT_EQ(got[0].value.reg_value, 0x1234u);
        EXPECT_EQ(got[0].value.reg_flags, version == 10 ? 0x55 : 0);
    }
    // Below format 6 the batch fails.
    TraceFileInfo *v4 = NewInfo("v4");
    {
        TraceFileSaver saver(v4, true, 4);
        EXPECT_FALSE(saver.SavePackets(&value, 1));
        EXPECT_STREQ(saver.error(),
                     "Trace register value data is not compatible with the older file formatting version\n");
    }
}

TEST_F(OldBody, KindsWithoutAnItemAreRefusedWhole)
{
    MessageCapture messages;
    for (uint8_t kind : {7, 12, 13, 14}) {
        SCOPED_TRACE(int(kind));
        TraceFileInfo *info = NewInfo("k" + std::to_string(kind));
        TraceFileSaver saver(info, true, 10);
        SimTracePacket batch[2] = {Inst(0x100), {}};
        batch[1].type = kind;
        EXPECT_FALSE(saver.SavePackets(batch, 2));
        EXPECT_NE(saver.error(), nullptr);
        EXPECT_EQ(info->packet_count, 0u);
        EXPECT_EQ(info->body_end, 0u);
    }
}

TEST_F(OldBody, TimeStamps3GivesEveryInstructionItsTime)
{
    TraceFileInfo *info = NewInfo();
    info->TimeStamps3 = 1;
    Save(info, {Inst(0x100, 7), Inst(0x104, 70), Inst(0x108, 700)}, 0);
    EXPECT_EQ(info->version, 11);
    std::vector<SimTracePacket> got = ReadBack(info);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].inst.time, 70u);
    EXPECT_EQ(got[2].inst.time, 700u);
}

class Progress : public TraceCopyListener {
public:
    bool progress(double fraction) override
    {
        fractions.push_back(fraction);
        return true;
    }
    std::vector<double> fractions;
};

TEST_F(OldBody, CopiedPacketsReadBackEqual)
{
    std::vector<SimTracePacket> records;
    for (uint32_t i = 0; i < 3000; ++i) {
        if (i % 11 == 5)
            records.push_back(Data(0x4000 + 8 * i, i, 2));
        else if (i % 97 == 0)
            records.push_back(Context(i, 1 + i % 3));
        else
            records.push_back(Inst(0x8000 + 4 * (i % 700), i));
    }
    for (uint8_t version : {10, 14}) {
        SCOPED_TRACE(int(version));
        TraceFileInfo *source = NewInfo("src" + std::to_string(version));
        Save(source, records, version);
        TraceFileInfo *src = NewInfo("src" + std::to_string(version));
        TraceFileInfoInit(src);
        {
            TraceFileReader reader;
            TraceFileReaderOpen(&reader, src);
            ASSERT_TRUE(TraceFileReaderReadHeader(&reader));
            TraceFileReaderClose(&reader, 0);
        }
        TraceFileInfo *copy = NewInfo("copy" + std::to_string(version));
        Progress progress;
        {
            TraceFileSaver saver(copy, true, version);
            saver.plugin_context = 1;
            ASSERT_TRUE(CopyTracePackets(&saver, src, &progress, 0, 3000));
            ASSERT_TRUE(saver.Finish(nullptr, 0, 0));
        }
        ASSERT_FALSE(progress.fractions.empty());
        EXPECT_EQ(progress.fractions.back(), 1.0);
        std::vector<SimTracePacket> a = ReadBack(source);
        std::vector<SimTracePacket> b = ReadBack(copy);
        ASSERT_EQ(a.size(), 3000u);
        ASSERT_EQ(b.size(), 3000u);
        EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(SimTracePacket)), 0);
    }
}

}  // namespace
