// The file form of the application information: the current form written
// and read back, older forms and the other byte order built byte by byte,
// damaged streams, and the block inside trace files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/message_capture.h"
#include "tracefile/trace_app_info.h"
#include "tracefile/trace_file_reader.h"
#include "tracefile/trace_stream.h"
#include "tracefile/tracefile_fixture.h"

namespace {

// Appends a text as a two-byte length followed by its characters, with no terminator. "init"
// becomes the length 4 and four characters, and an empty text is just a zero length. Texts above
// 65535 characters do not fit the length.
void PutText(Bytes &b, const std::string &t)
{
    Put(b, t.size(), 2);
    b.insert(b.end(), t.begin(), t.end());
}

// Reads bytes as a registry.
bool ReadBytes(TraceAppInfo *info, const Bytes &b, bool swap = false, uint32_t default_version = 1)
{
    // The stream is given a pointer to b's own bytes, so it must be closed before b goes away. The
    // result is kept in ok so that the close also happens after a failed read.
    StreamInterface *s = NewDataStream(b.data(), b.size());
    bool ok = TraceAppInfoRead(info, s, swap, default_version);
    s->close();
    return ok;
}

// Fills the lists with at least one entry each and uses mostly distinct, non-zero values, so that
// a field that is dropped or exchanged shows up in ExpectSameInfo. The ids and the stored offset
// need more than 32 bits, which exposes a field cut to four bytes.
TraceAppInfo FullRegistry()
{
    TraceAppInfo info;
    info.header1 = 0x1122334455667788ull;
    info.header2 = 9;
    TraceAddressMapping m;
    m.aid = TcsIdMake64(0x100000005ull, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
    m.size = 0x400;
    m.base = 0x80000000;
    m.start = 0x1000;
    m.stride = 16;
    m.strided = 1;
    info.mappings = {m};
    TraceTaskInfo t;
    TraceTaskInfoSet(&t, 5, 0x1234567890ull, 7, "worker", 1);
    info.tasks = {t};
    TraceAddressSpaceInfo s;
    s.id = TcsIdMake64(0x100000005ull, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false);
    s.index = 3;
    s.user = 1;
    s.name = "app";
    s.file_path = "/img/app.elf";
    s.flags = 2;
    TraceSectionInfo sec;
    sec.start = 0x8000;
    sec.size = 0x200;
    sec.flags = 1;
    sec.stored_file_offset = 0x123456789ull;
    // This is the low 32 bits of stored_file_offset: 0x123456789 without its top digit is
    // 0x23456789. ExpectSameInfo wants this value back from the reader.
    sec.file_offset = 0x23456789u;
    sec.file_path = "/img/app.elf";
    s.sections = {sec};
    s.ranges = {{0x8000, 0x9000}, {0xA000, 0xB000}};
    s.values = {{0xDEAD, 1, 2}};
    s.has_addresses = 1;
    // Gives the pairs {0, 0}, {0x100, 1} up to {0x400, 4}, so a shifted or reordered entry changes
    // the memory comparison.
    for (int i = 0; i < 5; ++i)
        s.addresses[i] = {static_cast<uint32_t>(0x100 * i), static_cast<uint32_t>(i)};
    info.spaces = {s};
    info.values = {{0xABCDEF, 12}};
    info.extra_flag = 1;
    info.text_pairs = {{std::string("key"), std::string("value")}};
    info.number_pairs = {{4, 40}};
    info.extra_value = 77;
    return info;
}

class AppInfoFile : public TraceFileTest {
protected:
    // Writes the registry to the fixed name ai.nfo and returns the bytes that reached the file.
    // Each call replaces the file of the call before, and the last one stays on disk for a test
    // that wants to open it by name.
    Bytes Write(const TraceAppInfo &info, bool *ok = nullptr)
    {
        std::string p = path("ai.nfo");
        FILE *f = fopen(p.c_str(), "wb");
        bool written = TraceAppInfoWrite(&info, f);
        // The close flushes buffered bytes; without it ReadFile could see a file that is still
        // short.
        fclose(f);
        if (ok)
            *ok = written;
        // The file is read back after a failed write too, so a caller can check what such a write
        // left behind.
        return ReadFile(p);
    }
};

// The ASSERT macros return from this helper only, so the calling test goes on after a failed size
// check. Those size checks come before the loops because the loops index both lists by the length
// of the first.
void ExpectSameInfo(const TraceAppInfo &a, const TraceAppInfo &b)
{
    EXPECT_EQ(a.header1, b.header1);
    EXPECT_EQ(a.header2, b.header2);
    ASSERT_EQ(a.mappings.size(), b.mappings.size());
    for (size_t i = 0; i < a.mappings.size(); ++i) {
        EXPECT_TRUE(TcsIdEquals(a.mappings[i].aid, b.mappings[i].aid));
        EXPECT_EQ(a.mappings[i].size, b.mappings[i].size);
        EXPECT_EQ(a.mappings[i].base, b.mappings[i].base);
        EXPECT_EQ(a.mappings[i].start, b.mappings[i].start);
        EXPECT_EQ(a.mappings[i].stride, b.mappings[i].stride);
        EXPECT_EQ(a.mappings[i].strided, b.mappings[i].strided);
    }
    EXPECT_TRUE(TraceAppInfoTasksEqual(&a, &b));
    ASSERT_EQ(a.spaces.size(), b.spaces.size());
    for (size_t i = 0; i < a.spaces.size(); ++i) {
        const TraceAddressSpaceInfo &x = a.spaces[i], &y = b.spaces[i];
        EXPECT_TRUE(TcsIdEquals(x.id, y.id));
        EXPECT_EQ(x.index, y.index);
        EXPECT_EQ(x.user, y.user);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.file_path, y.file_path);
        EXPECT_EQ(x.flags, y.flags);
        ASSERT_EQ(x.sections.size(), y.sections.size());
        for (size_t j = 0; j < x.sections.size(); ++j) {
            EXPECT_EQ(x.sections[j].start, y.sections[j].start);
            EXPECT_EQ(x.sections[j].size, y.sections[j].size);
            EXPECT_EQ(x.sections[j].flags, y.sections[j].flags);
            EXPECT_EQ(x.sections[j].stored_file_offset, y.sections[j].stored_file_offset);
            EXPECT_EQ(x.sections[j].file_offset, y.sections[j].file_offset);
            EXPECT_EQ(x.sections[j].file_path, y.sections[j].file_path);
        }
        ASSERT_EQ(x.ranges.size(), y.ranges.size());
        for (size_t j = 0; j < x.ranges.size(); ++j) {
            EXPECT_EQ(x.ranges[j].start, y.ranges[j].start);
            EXPECT_EQ(x.ranges[j].end, y.ranges[j].end);
        }
        ASSERT_EQ(x.values.size(), y.values.size());
        EXPECT_EQ(x.has_addresses, y.has_addresses);
        EXPECT_EQ(0, memcmp(x.addresses, y.addresses, sizeof x.addresses));
    }
    ASSERT_EQ(a.values.size(), b.values.size());
    EXPECT_EQ(a.extra_flag, b.extra_flag);
    ASSERT_EQ(a.text_pairs.size(), b.text_pairs.size());
    // Only the equality of the sizes is known here, so both registries must hold at least one text
    // pair, as those from FullRegistry do.
    EXPECT_EQ(a.text_pairs[0].first, b.text_pairs[0].first);
    EXPECT_EQ(a.text_pairs[0].second, b.text_pairs[0].second);
    ASSERT_EQ(a.number_pairs.size(), b.number_pairs.size());
    EXPECT_EQ(a.extra_value, b.extra_value);
}

TEST_F(AppInfoFile, CurrentFormWrittenAndReadBack)
{
    TraceAppInfo info = FullRegistry();
    Bytes b = Write(info);
    // The version word lies behind two 8-byte header words and two 4-byte counts: 8 + 8 + 4 + 4 =
    // 24. Its high bit separates it from container 0, where this word is a plain address-space
    // count; the low part is the version, here 6.
    EXPECT_EQ(LE(b, 24, 4), 0x80000006u);
    EXPECT_EQ(LE(b, 32 + 33, 2), 1003u);                // the task record's version
    // The container header takes 32 bytes and the single mapping 33. The task then adds its
    // version, two 8-byte ids, two 4-byte words, the text length and the six letters of "worker",
    // so the space record starts at 99.
    size_t space = 32 + 33 + 2 + 8 + 8 + 4 + 4 + 2 + 6;  // behind the task
    EXPECT_EQ(LE(b, space, 4), 0xAB0CD0EFu);
    EXPECT_EQ(LE(b, space + 4, 2), 1005u);
    TraceAppInfo back;
    ASSERT_TRUE(ReadBytes(&back, b));
    ExpectSameInfo(info, back);
    uint32_t v = 0;
    // ExpectSameInfo compares number pairs by count only, so the content of the pair {4, 40} is
    // checked through the lookup.
    EXPECT_TRUE(TraceAppInfoLookupNumberPair(&back, 4, &v));
    EXPECT_EQ(v, 40u);
}

TEST_F(AppInfoFile, InStreamSectionsTakeTheStreamsFileAndBase)
{
    TraceAppInfo info = FullRegistry();
    // Flag 32 marks a section whose data lies in the stream itself. The reader then puts the
    // stream's file name in place of the stored /img/app.elf.
    info.spaces[0].sections[0].flags = 32;
    info.spaces[0].sections[0].stored_file_offset = 0x40;
    // The call matters for the file it leaves at ai.nfo, which is opened by name below; the
    // returned bytes are not needed.
    Bytes b = Write(info);
    TraceAppInfo back;
    StreamInterface *s = OpenFileStream(path("ai.nfo").c_str(), true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(TraceAppInfoRead(&back, s, false, 1));
    s->close();
    EXPECT_EQ(*back.spaces[0].sections[0].file_path, path("ai.nfo"));
    EXPECT_EQ(back.spaces[0].sections[0].file_offset, 0x40u);
}

TEST_F(AppInfoFile, OverlongTextIsRefusedNotCut)
{
    TraceAppInfo info = FullRegistry();
    // A length of 65536 is the first that does not fit the two-byte text length, and 65535
    // (0xFFFF) further down is the last that does.
    info.spaces[0].name = std::string(65536, 'n');
    MessageCapture capture;
    bool ok = true;
    Bytes b = Write(info, &ok);
    EXPECT_FALSE(ok);
    // A refused write leaves a file of zero length, not a container that stops in the middle.
    EXPECT_TRUE(b.empty());
    info.spaces[0].name = std::string(65535, 'n');
    b = Write(info, &ok);
    EXPECT_TRUE(ok);
    TraceAppInfo back;
    ASSERT_TRUE(ReadBytes(&back, b));
    EXPECT_EQ(back.spaces[0].name->size(), 65535u);
}

// A container 0: tasks without record versions, the fifth word is the
// address-space count, a space record without its magic.
Bytes Container0(bool with_system, uint32_t kernel_aid)
{
    Bytes b;
    Put(b, 1, 8);
    Put(b, 2, 8);
    Put(b, 0, 4);                      // mappings
    Put(b, with_system ? 2 : 1, 4);    // tasks
    Put(b, 1, 4);                      // address spaces
    Put(b, 0x2A, 4);                   // TID
    Put(b, kernel_aid, 4);             // AID
    PutText(b, "init");
    if (with_system) {
        // The number 0xFFFFFFFE is that of the system task. With this record present the reader
        // has no reason to add one of its own.
        Put(b, 0xFFFFFFFE, 4);
        Put(b, kernel_aid, 4);
        PutText(b, "Sys");
    }
    Put(b, kernel_aid, 4);  // AID
    Put(b, 0, 4);           // index
    // A zero byte makes this a kernel space, which is where an added system task gets its
    // address-space id from.
    b.push_back(0);         // kernel
    Put(b, 1, 4);           // sections
    PutText(b, "kernel");
    PutText(b, "");         // no file
    Put(b, 0x100, 8);
    Put(b, 0x10, 8);
    Put(b, 0, 4);
    Put(b, 0x20, 4);
    PutText(b, "k.elf");
    // The count and one range make up the last 20 bytes. They are consumed under default version 1
    // and stay unread under 0.
    Put(b, 1, 4);           // ranges (default version 1)
    Put(b, 0x100, 8);
    Put(b, 0x200, 8);
    return b;
}

TEST_F(AppInfoFile, OldContainerGainsTheSystemTask)
{
    TraceAppInfo info;
    ASSERT_TRUE(ReadBytes(&info, Container0(false, 9)));
    ASSERT_EQ(info.tasks.size(), 2u);
    EXPECT_EQ(*info.tasks[0].name, "init");
    EXPECT_EQ(*info.tasks[1].name, "System");
    EXPECT_TRUE(TcsIdEquals(info.tasks[1].tid, TsSystemTaskId));
    EXPECT_EQ(TcsIdGetNumber(info.tasks[1].aid), 9u);
    EXPECT_FALSE(info.spaces[0].file_path.has_value());  // length 0 reads as none
    EXPECT_EQ(info.spaces[0].sections[0].flags, 4u);       // older than 1003
    EXPECT_EQ(info.spaces[0].ranges.size(), 1u);

    // The same registry is read into again: two tasks, not four, show that a read replaces the old
    // contents. The name "Sys" shows that the stored system task is kept as it is.
    ASSERT_TRUE(ReadBytes(&info, Container0(true, 9)));
    EXPECT_EQ(info.tasks.size(), 2u);
    EXPECT_EQ(*info.tasks[1].name, "Sys");

    // Under default version 0 the record has no ranges: the range bytes
    // are left over and the read still ends well.
    ASSERT_TRUE(ReadBytes(&info, Container0(true, 9), false, 0));
    EXPECT_TRUE(info.spaces[0].ranges.empty());
}

TEST_F(AppInfoFile, OtherByteOrderSwapsNumbersNotTexts)
{
    TraceAppInfo info;
    ASSERT_TRUE(ReadBytes(&info, Container0(true, 9), false, 1));
    // The same bytes, read as the other order: every number byte-reversed.
    Bytes b;
    // Reversed, 0x0100000000000000 is 1. The counts, ids and the text length below are turned
    // round in the same way, while the letters of "init" stay in reading order.
    Put(b, 0x0100000000000000ull, 8);
    Put(b, 0, 8);
    Put(b, 0, 4);
    Put(b, 0x01000000, 4);  // one task
    // Zero is the same in both byte orders, so the high bit is clear after the swap as well and
    // the container is still read as form 0.
    Put(b, 0, 4);           // no spaces
    Put(b, 0x2A000000, 4);
    Put(b, 0x09000000, 4);
    Put(b, 0x0400, 2);
    b.insert(b.end(), {'i', 'n', 'i', 't'});
    MessageCapture capture;
    ASSERT_TRUE(ReadBytes(&info, b, true));
    EXPECT_EQ(capture.texts().size(), 1u);  // no supervisor
    EXPECT_EQ(info.header1, 1u);
    // No supervisor: the system task takes the kernel address space's id.
    ASSERT_EQ(info.tasks.size(), 2u);
    EXPECT_TRUE(TcsIdEquals(info.tasks[1].aid, TsAddressSpaceZeroId));
    EXPECT_EQ(TcsIdGetNumber(info.tasks[0].tid), 0x2Au);
    EXPECT_EQ(TcsIdGetNumber(info.tasks[0].aid), 9u);
    EXPECT_EQ(*info.tasks[0].name, "init");
}

TEST_F(AppInfoFile, RecordVersionsDecideTheFields)
{
    // Version 2 container, one task of each record version and one unknown.
    Bytes b;
    Put(b, 0, 8);
    Put(b, 0, 8);
    Put(b, 0, 4);
    Put(b, 3, 4);
    // High bit plus 2: a versioned container, in which each task and space record starts with its
    // own version.
    Put(b, 0x80000002u, 4);
    Put(b, 1, 4);
    // Record version 1001 ends its numbers with the sequence, here 7, and has no new flag, so the
    // flag must read as 0. Version 1002 below has one more word for the flag.
    Put(b, 1001, 2), Put(b, 5, 4), Put(b, 6, 4), Put(b, 7, 4), PutText(b, "a");
    Put(b, 1002, 2), Put(b, 5, 4), Put(b, 8, 4), Put(b, 9, 4), Put(b, 1, 4), PutText(b, "b");
    // Of an unknown version only these two bytes are present. The reader keeps a task without a
    // name, reports it once and goes on with the next record right behind them.
    Put(b, 999, 2);
    Put(b, 0xAB0CD0EFu, 4), Put(b, 1001, 2);
    Put(b, 5, 4), Put(b, 1, 4), b.push_back(1), Put(b, 0, 4), PutText(b, "app"), PutText(b, "a.elf");
    Put(b, 0, 4);  // ranges
    // One entry: an 8-byte key and two 2-byte numbers. The last of them, 5, is what the check on
    // second expects.
    Put(b, 1, 4), Put(b, 3, 8), Put(b, 4, 2), Put(b, 5, 2);  // value list
    Put(b, 0, 4);  // container value list
    b.push_back(0);
    TraceAppInfo info;
    MessageCapture capture;
    ASSERT_TRUE(ReadBytes(&info, b));
    // Exactly three tasks: unlike container 0, this form does not gain a system task.
    ASSERT_EQ(info.tasks.size(), 3u);
    EXPECT_EQ(info.tasks[0].sequence, 7u);
    EXPECT_EQ(info.tasks[0].new_flag, 0u);
    EXPECT_EQ(info.tasks[1].new_flag, 1u);
    EXPECT_FALSE(info.tasks[2].name.has_value());
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("Bad task info file version"), std::string::npos);
    ASSERT_EQ(info.spaces[0].values.size(), 1u);
    EXPECT_EQ(info.spaces[0].values[0].second, 5u);

    // A record version newer than the reader fails the read.
    Bytes newer;
    Put(newer, 0, 8);
    Put(newer, 0, 8);
    // Eight zero bytes cover both the mapping count and the task count.
    Put(newer, 0, 8);
    Put(newer, 0x80000006u, 4);
    Put(newer, 1, 4);
    Put(newer, 0xAB0CD0EFu, 4), Put(newer, 1006, 2);
    // Forty zero bytes follow the record version, so the stream does not simply end behind it.
    for (int i = 0; i < 5; ++i)
        Put(newer, 0, 8);
    EXPECT_FALSE(ReadBytes(&info, newer));
}

TEST_F(AppInfoFile, DamagedStreamsFailWithoutReadingPastTheEnd)
{
    Bytes whole = Write(FullRegistry());
    TraceAppInfo info;
    // Tries each proper prefix, from no bytes up to one byte short. All must fail, so the current
    // form has no tail that may be missing. The full read afterwards uses the same registry
    // object, which must still be usable after the failures.
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(ReadBytes(&info, Slice(whole, 0, n))) << n;
    ASSERT_TRUE(ReadBytes(&info, whole));

    // Counts far beyond the bytes left are refused before allocating.
    for (size_t at : {16, 20, 28}) {
        Bytes b = whole;
        b[at + 3] = 0x7F;
        EXPECT_FALSE(ReadBytes(&info, b)) << at;
    }
    EXPECT_FALSE(TraceAppInfoRead(&info, nullptr, false, 1));
}

TEST_F(AppInfoFile, MutatedContainersNeverCrash)
{
    // The fixed seed lets the same build repeat the same edits, so a failing round can be
    // reproduced.
    std::mt19937 rng(45);
    std::vector<Bytes> seeds = {Write(FullRegistry()), Container0(false, 3), Container0(true, 0)};
    TraceAppInfo info;
    MessageCapture capture;
    for (int round = 0; round < 3000; ++round) {
        Bytes b = seeds[round % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        // A cut can leave b empty, and the next edit would then compute a remainder by zero; the
        // second condition ends the loop first.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            size_t at = rng() % b.size();
            switch (rng() % 3) {
            case 0: b[at] = static_cast<uint8_t>(rng()); break;
            case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            default: b.resize(at); break;
            }
        }
        // The result is ignored since some edits leave a readable container and others do not.
        // Byte order and default version are drawn as well, so both ways of reading meet the
        // damaged bytes.
        ReadBytes(&info, b, rng() % 2 == 0, rng() % 2);
        // Keeps the captured messages from piling up over 3000 rounds.
        capture.clear();
    }
}

// ---- The block inside trace files --------------------------------------------

class AppInfoBlock : public AppInfoFile {};

TEST_F(AppInfoBlock, Version14PlacesTheBlockBehindTheHeader)
{
    TraceFileInfo *info = NewInfo();
    info->HasAppInfo = 1;
    TraceAppInfo registry = FullRegistry();
    std::vector<SimTracePacket> records = {Inst(0x8000, 1), Inst(0x8004, 2), Data(0x100, 7)};
    {
        TraceFileSaver saver(info, true, 14);
        saver.plugin_context = 1;
        ASSERT_EQ(saver.error(), nullptr);
        ASSERT_TRUE(saver.WriteAppInfo(&registry));
        ASSERT_TRUE(saver.SavePackets(records.data(), 3));
        ASSERT_TRUE(saver.Finish(nullptr, 0, 0));
    }
    Bytes file = ReadFile(info->file_name);
    // Write produces the standalone file form, and the block inside the trace must match it byte
    // for byte.
    Bytes block = Write(registry);
    // The block's four-byte marker sits at 49, so its content starts at 53; another marker follows
    // directly behind the content.
    EXPECT_EQ(Slice(file, 49, 4), (Bytes{0x0A, 0, 0, 0xA0}));
    EXPECT_EQ(Slice(file, 53, block.size()), block);
    EXPECT_EQ(Slice(file, 53 + block.size(), 4), (Bytes{0x0B, 0, 0, 0xB0}));
    // The eight bytes that start 48 before the end of the file hold the block's offset. It points
    // at the marker, 49, not at the content.
    EXPECT_EQ(LE(file, file.size() - 48, 8), 49u);

    TraceFileInfo *in = NewInfo();
    TraceFileReader reader;
    TraceFileReaderOpen(&reader, in);
    ASSERT_TRUE(TraceFileReaderReadHeader(&reader));
    EXPECT_FALSE(TraceFileReaderHasOldAppInfo(&reader));
    TraceAppInfo back;
    ASSERT_TRUE(TraceFileReaderReadAppInfo(&reader, &back));
    ExpectSameInfo(registry, back);
    SimTracePacket got[3] = {};
    ASSERT_TRUE(TraceFileReaderReadPackets(&reader, 0, 3, got));
    EXPECT_EQ(got[1].inst.pc, 0x8004u);
    EXPECT_EQ(got[2].data.value, 7u);
    TraceFileReaderClose(&reader, 0);
}

TEST_F(AppInfoBlock, Version10PacketsFollowTheBlock)
{
    TraceFileInfo *info = NewInfo();
    info->HasAppInfo = 1;
    TraceAppInfo registry = FullRegistry();
    std::vector<SimTracePacket> records = {Inst(0x8000, 1), Data(0x100, 7)};
    {
        TraceFileSaver saver(info, true, 10);
        saver.plugin_context = 1;
        ASSERT_TRUE(saver.WriteAppInfo(&registry));
        ASSERT_TRUE(saver.SavePackets(records.data(), 2));
        ASSERT_TRUE(saver.Finish(nullptr, 0, 0));
    }
    TraceFileInfo *in = NewInfo();
    TraceFileReader reader;
    TraceFileReaderOpen(&reader, in);
    ASSERT_TRUE(TraceFileReaderReadHeader(&reader));
    EXPECT_TRUE(TraceFileReaderHasOldAppInfo(&reader));
    TraceAppInfo back;
    ASSERT_TRUE(TraceFileReaderReadAppInfo(&reader, &back));
    // Version 10 has a 24-byte header and no markers, so the packets start right behind the
    // block's content. The reader's info has this position once the block has been read, which is
    // why the block is read before the packets.
    EXPECT_EQ(in->packet_start, 24 + Write(registry).size());
    SimTracePacket got[2] = {};
    ASSERT_TRUE(TraceFileReaderReadPackets(&reader, 0, 2, got));
    EXPECT_EQ(got[0].inst.pc, 0x8000u);
    EXPECT_EQ(got[1].data.value, 7u);
    TraceFileReaderClose(&reader, 0);
}

TEST_F(AppInfoBlock, WithoutThePropertyNothingIsWrittenOrRead)
{
    TraceFileInfo *info = NewInfo();
    TraceAppInfo registry = FullRegistry();
    TraceFileSaver saver(info, true, 14);
    saver.plugin_context = 1;
    // HasAppInfo was not set on this info, so the call is refused. The packet start stays at 53,
    // that is 49 plus a four-byte marker, with no room made for a block.
    EXPECT_FALSE(saver.WriteAppInfo(&registry));
    EXPECT_EQ(info->packet_start, 53u);
}

TEST_F(AppInfoBlock, ShortWriteOfTheBlockIsAnError)
{
    TraceFileInfo *info = NewInfo();
    info->HasAppInfo = 1;
    TraceAppInfo registry = FullRegistry();
    TraceFileSaver saver(info, true, 14);
    saver.plugin_context = 1;
    ASSERT_EQ(saver.error(), nullptr);
    // A stream that cannot take more bytes stands for a full disk.
    FILE *full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Without buffering the failure appears inside WriteAppInfo; a buffered stream could accept
    // the bytes and fail only at a later flush.
    setvbuf(full, nullptr, _IONBF, 0);
    // The saver's own stream is kept aside and put back before full is closed, so that info does
    // not hold a closed stream when the saver is destroyed.
    FILE *own = info->file;
    info->file = full;
    MessageCapture capture;
    // EXPECT rather than ASSERT: the test must go on to the lines that restore the stream.
    EXPECT_FALSE(saver.WriteAppInfo(&registry));
    EXPECT_STREQ(saver.error(), "Disk filled while writing trace application information.\n");
    info->file = own;
    fclose(full);
}

}  // namespace
