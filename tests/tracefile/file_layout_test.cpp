// Whole trace files byte for byte: the small format-14 file of a context
// switch, three instructions and a read; headers of every header size; the
// trailer and its section markers on a larger file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tracefile/tracefile_fixture.h"

namespace {

class Environment : public ::testing::Environment {
public:
    // Runs once after the last test of the program. The error_code overload keeps a failed removal
    // from throwing during shutdown.
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(tf_private_tmp(), ec);
    }
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so it must not be deleted here.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Environment);

using Layout = TraceFileTest;

TEST_F(Layout, SmallFormat14FileIsByteExact)
{
    // The expected file is built section by section, and the size checks between the sections pin
    // the offsets that the trailer later repeats: 53 for the first packet, 94 for the opcode
    // caches, 4238, 4246 and 4282 for the sections after them.
    TraceFileInfo *info = NewInfo();
    std::vector<SimTracePacket> records = {Context(7, 5), Inst(0x8000, 100), Inst(0x8004),
                                           Data(4096, 7), Inst(0x8008)};
    Bytes file = Save(info, records);

    Bytes want = {0x08, 0x01, 0x19, 0x91, 0x0E, 0x00, 0x00, 0x00};
    Put(want, 5, 8);
    Put(want, ~uint64_t(0), 8);
    // 49 is the offset of the 0xB000000B marker: 28 bytes up to and including this field, 1
    // property byte, 4 for the property word and 16 for the levels.
    Put(want, 49, 4);
    want.push_back(0);  // property byte 3
    Put(want, 0, 4);    // property word
    Bytes levels = {0x00, 0x10, 0x00, 0x00, 0x10};
    levels.resize(16);
    want.insert(want.end(), levels.begin(), levels.end());
    Put(want, 0xB000000B, 4);
    ASSERT_EQ(want.size(), 53u);
    // The context packet takes 10 bytes and holds 5 but not 7, which turns up only in the process
    // index below. The first instruction spells out address 0x8000 and time 0x64 in 18 bytes; the
    // two that follow on at 0x8004 and 0x8008 need one byte each. With 11 bytes for the read the
    // body is 10 + 18 + 1 + 11 + 1 = 41 bytes.
    Bytes body = {0x0A, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x00,
                  0xED, 0x00, 0x80, 0, 0, 0x05, 0, 0, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0x02,
                  0x17,
                  0x02, 0x01, 0x04, 0x00, 0x10, 0, 0, 0x07, 0, 0, 0,
                  0x17};
    want.insert(want.end(), body.begin(), body.end());
    ASSERT_EQ(want.size(), 94u);
    // Opcode caches: space 0 (added at the start of the batch) without
    // pages, space 5 with page 0x80 holding three 4-byte ARM entries.
    Put(want, 0xC000000C, 4);
    Put(want, 2, 4);
    Put(want, 0, 8);
    Put(want, 0, 4);
    Put(want, 5, 8);
    Put(want, 1, 4);
    Put(want, 0x80, 8);
    // A page covers 256 byte addresses with 16 bytes each, so key 0x80 is 0x8000 / 256.
    // Instructions four addresses apart lie 64 bytes apart in the page, and the entries between
    // them stay zero.
    Bytes page(4096);
    for (int i = 0; i < 3; ++i) {
        page[16 * 4 * i + 0] = 0x00;
        page[16 * 4 * i + 1] = 0x00;
        page[16 * 4 * i + 2] = 0xA0;
        page[16 * 4 * i + 3] = 0xE1;
        page[16 * 4 * i + 4] = 4;
    }
    want.insert(want.end(), page.begin(), page.end());
    // The section closes with its own start offset, which lets it be found from its end.
    Put(want, 94, 8);
    ASSERT_EQ(want.size(), 4238u);
    Put(want, 0xD000000D, 4);
    // A section with nothing in it still gets its marker and a zero word, so the trailer offset
    // 4238 leads to a marker.
    Put(want, 0, 4);
    Put(want, 0xE000000E, 4);
    Put(want, 0, 8);  // packet of the context
    Put(want, 5, 8);
    Put(want, 7, 8);
    Put(want, 1, 8);
    ASSERT_EQ(want.size(), 4282u);
    Put(want, 0xF000000F, 4);
    // Index entries count from the first packet, not from the start of the file: 53 + 41 = 94 is
    // where the body ends.
    Put(want, 41, 8);
    for (uint64_t offset : {0, 49, 94, 4238, 4246, 4282})
        Put(want, offset, 8);
    ASSERT_EQ(want.size(), 4342u);

    EXPECT_EQ(file, want);
    EXPECT_EQ(info->packet_count, 5u);
    EXPECT_EQ(info->index_entries, 1u);
    EXPECT_EQ(info->body_end, 41u);
    EXPECT_EQ(info->packet_start, 53u);
}

struct HeaderCase {
    const char *what;
    // Zero asks for the default version, which depends on the two flags that follow.
    uint8_t version;
    bool select14;
    bool timestamps3;
    uint8_t want_version;
    uint32_t header_size;  // bytes before the first packet, markers included
};

TEST_F(Layout, HeaderOfEachVersion)
{
    // Below format 12 no packet can be written yet, so these files hold the
    // header the constructor writes.
    const HeaderCase cases[] = {
        {"default", 0, false, false, 10, 24},
        {"default with TimeStamps3", 0, false, true, 11, 33},
        {"explicit 7", 7, false, false, 7, 16},
        {"explicit 9 with TimeStamps3", 9, false, true, 11, 33},
        {"version-14 default", 0, true, false, 14, 53},
        {"explicit 12", 12, true, false, 12, 53},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        TraceFileInfo *info = NewInfo(std::string("h") + std::to_string(&c - cases));
        info->TimeStamps3 = c.timestamps3;
        info->CycleCounts = 1;
        info->GuessedTids = 1;
        // This is a global that outlives the iteration, so each case sets it, and it must be set
        // before the saver picks a version.
        TraceFileVersion14Default = c.select14;
        {
            // The inner scope ends the saver before the file is read back.
            TraceFileSaver saver(info, true, c.version);
            ASSERT_EQ(saver.error(), nullptr);
        }
        Bytes file = ReadFile(info->file_name);
        ASSERT_EQ(file.size(), c.header_size);
        EXPECT_EQ(Slice(file, 0, 4), (Bytes{0x08, 0x01, 0x19, 0x91}));
        EXPECT_EQ(file[4], c.want_version);
        EXPECT_EQ(file[5], 0);
        EXPECT_EQ(file[6], 0x08);  // CycleCounts
        EXPECT_EQ(file[7], 0x80);  // GuessedTids
        EXPECT_EQ(info->version, c.want_version);
        if (c.want_version < 8) {
            EXPECT_EQ(LE(file, 12, 4), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(LE(file, 16, 8), ~uint64_t(0));
        }
        if (c.want_version >= 11) {
            // The stored size leaves out the marker: format 11 has none and stores its full 33
            // bytes, while formats 12 and up store 49 of 53.
            EXPECT_EQ(LE(file, 24, 4), c.want_version == 11 ? 33u : 49u);
            EXPECT_EQ(file[28], c.timestamps3 ? 1 : 0);
        }
        if (c.want_version >= 12) {
            EXPECT_EQ(LE(file, 49, 4), 0xB000000Bu);
        }
        EXPECT_EQ(info->packet_start, c.header_size);
    }
}

TEST_F(Layout, IncompatiblePropertiesAndUnwritablePathsCreateNothing)
{
    MessageCapture messages;
    TraceFileInfo *info = NewInfo("old.tra");
    info->TimeStamps2 = 1;
    {
        // The refusal comes from the constructor, before a file is created, which the existence
        // check below relies on.
        TraceFileSaver saver(info, true, 5);
        ASSERT_NE(saver.error(), nullptr);
        EXPECT_STREQ(saver.error(),
                     "Trace data properties incompatible with older file formatting version\n");
    }
    EXPECT_FALSE(std::filesystem::exists(info->file_name));

    TraceFileInfo *lost = NewInfo("no/such/dir/t.tra");
    std::string name = lost->file_name;
    std::vector<SimTracePacket> records = {Inst(0x100)};
    EXPECT_FALSE(SaveTraceFile(lost, records.data(), 1, 1, 0, true, 1));
    // The capture spans both attempts, so the two messages are counted over the refused format and
    // the failed open together.
    ASSERT_EQ(messages.all().size(), 2u);
    EXPECT_EQ(messages.all()[0].code, GEN_MSG_RAW);
    EXPECT_EQ(messages.all()[1].text,
              "Can't open file: " + name + "\nNo such file or directory\n");
}

TEST_F(Layout, RequireVersionRaisesOnlyFormat12Files)
{
    TraceFileInfo *info = NewInfo("v12.tra");
    TraceFileSaver saver(info, true, 12);
    ASSERT_EQ(saver.error(), nullptr);
    // Raising the version rewrites byte 4 of the header in place. The write position has to come
    // back afterwards, or the next packets would land on top of the header.
    int64_t pos = gen_ftell64(info->file);
    EXPECT_TRUE(saver.RequireVersion(12));
    EXPECT_TRUE(saver.RequireVersion(13));
    EXPECT_EQ(info->version, 13);
    EXPECT_EQ(gen_ftell64(info->file), pos);
    EXPECT_EQ(ReadFile(info->file_name)[4], 13);
    // The file is at 13 by now, and a request for a version below 12 is turned down.
    EXPECT_FALSE(saver.RequireVersion(11));

    TraceFileInfo *old = NewInfo("v10.tra");
    TraceFileSaver old_saver(old, true, 0);
    EXPECT_FALSE(old_saver.RequireVersion(13));
    EXPECT_EQ(old->version, 10);
}

TEST_F(Layout, FinishingAnEmptyTraceEndsTheProcess)
{
    TraceFileInfo *info = NewInfo();
    // The statement runs in a child process, so the exit ends only the child. The message is
    // matched against what the child wrote to stderr.
    EXPECT_EXIT(
        {
            TraceFileSaver saver(info, true, 14);
            saver.Finish(nullptr, 0, 1);
        },
        ::testing::ExitedWithCode(1), "attempting to save an empty trace file");
}

// The u64 at the given offset of the trailer (0 to 5).
uint64_t TrailerOffset(const Bytes &file, int i)
{
    // The trailer is the last 48 bytes, six offsets of 8 bytes. In a file of 4342 bytes, entry 0
    // is at 4294 and entry 5 at 4334. The file must hold at least these 48 bytes.
    return LE(file, file.size() - 48 + 8 * i, 8);
}

TEST_F(Layout, ProcessIndexWidthFollowsVersionAndAddr64)
{
    struct Case {
        uint8_t version;
        uint8_t addr64;
        // A record is an 8-byte packet number and two ids: 8 + 2 * 4 = 16 or 8 + 2 * 8 = 24.
        // Format 12 widens the ids only with Addr64, format 14 has them wide even without it.
        size_t record;
    } cases[] = {{12, 0, 16}, {12, 1, 24}, {14, 0, 24}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " Addr64 "
                                        << int(c.addr64));
        TraceFileInfo *info = NewInfo("p" + std::to_string(&c - cases));
        info->Addr64 = c.addr64;
        Bytes file = Save(info, {Context(0x11223344AABBCCDDull, 0x0102030405060708ull),
                                 Inst(0x100), Context(3, 0)},
                          c.version);
        uint64_t at = TrailerOffset(file, 4);
        uint64_t end = TrailerOffset(file, 5);
        ASSERT_EQ(end - at, 4 + 2 * c.record + 8);
        EXPECT_EQ(LE(file, at, 4), 0xE000000Eu);
        EXPECT_EQ(LE(file, at + 4, 8), 0u);  // packet number
        // Gives the width of one id, 4 or 8 bytes. Narrow records keep the low 32 bits, so
        // 0x11223344AABBCCDD is stored as 0xAABBCCDD. The space id comes before the thread id, the
        // reverse of the argument order of Context.
        size_t w = (c.record - 8) / 2;
        EXPECT_EQ(LE(file, at + 12, w), w == 8 ? 0x0102030405060708ull : 0x05060708u);
        EXPECT_EQ(LE(file, at + 12 + w, w), w == 8 ? 0x11223344AABBCCDDull : 0xAABBCCDDu);
        // The second context is packet 2 because the instruction between the two counts as packet
        // 1.
        EXPECT_EQ(LE(file, at + 4 + c.record, 8), 2u);
        EXPECT_EQ(LE(file, end - 8, 8), 2u);  // record count
    }
}

std::vector<SimTracePacket> MixedRecords(uint32_t n)
{
    std::vector<SimTracePacket> out;
    uint64_t pc = 0x8000;
    uint64_t time = 1000;
    // Each round appends exactly one record, so i is also the index of the record it makes. The
    // pattern repeats every 11 records, with the contexts alternating between spaces 0 and 9.
    for (uint32_t i = 0; out.size() < n; ++i) {
        switch (i % 11) {
        case 0:
            out.push_back(Context(i % 3 + 1, i % 2 ? 9 : 0));
            break;
        case 4:
            out.push_back(Data(0x20000 + 4 * (i % 64), i, i % 2 + 1, 4));
            break;
        case 7:
            out.push_back(Event(5));
            // Moves the address after an event, so the next instruction does not follow on from
            // the last one.
            pc = 0x8000 + 0x40 * (i % 97);
            break;
        case 9: {
            SimTracePacket c{};
            c.type = SIM_TRACE_CONTINUATION;
            // The address is that of the next instruction, and it is not advanced here: the
            // instruction made in the following round uses the same one.
            c.cont.pc = pc;
            c.cont.count = 4;
            out.push_back(c);
            break;
        }
        default:
            // Only instructions advance the time, by 3 each. The word contains i, so an address
            // that comes round again carries a different instruction word.
            out.push_back(Inst(pc, time += 3, 1, 0, 1, 0xE0800000 | i));
            pc += 4;
        }
    }
    return out;
}

TEST_F(Layout, GeneratorSaveHasTrailerMarkersAndIndex)
{
    TraceFileVersion14Default = 1;
    TraceFileInfo *info = NewInfo("gen.tra");
    info->CycleCounts = 1;
    info->TimeStamps = 1;
    info->ThreadIds = 1;
    std::vector<SimTracePacket> records = MixedRecords(3000);
    ASSERT_TRUE(SaveTraceFile(info, records.data(), 3000, 1, 0, true, 1));
    Bytes file = ReadFile(info->file_name);
    EXPECT_EQ(file[4], 14);
    EXPECT_EQ(LE(file, 8, 8), 3000u);
    EXPECT_EQ(TrailerOffset(file, 0), 0u);
    // Entry 0 is a filler, since section 0 is the start of the file and has no marker; the loop
    // therefore starts at 1.
    const uint32_t markers[] = {0, 0xB000000B, 0xC000000C, 0xD000000D, 0xE000000E, 0xF000000F};
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(LE(file, TrailerOffset(file, i), 4), markers[i]) << "section " << i;
    // Blocks hold 1024 packets and a partly filled last block gets an entry too: 3000 = 1024 +
    // 1024 + 952 gives three.
    EXPECT_EQ(info->index_entries, 3u);
    EXPECT_EQ(info->packet_index, nullptr);  // freed as asked
    // Three index entries between the marker and the trailer; the last is
    // the end of the body, which the opcode caches follow.
    uint64_t index = TrailerOffset(file, 5);
    EXPECT_EQ(file.size() - 48 - index - 4, 3 * 8u);
    // The third entry lies 16 bytes past the first. Adding the 53 header bytes turns it from a
    // body offset into a file offset.
    EXPECT_EQ(53 + LE(file, index + 4 + 16, 8), TrailerOffset(file, 2));
    EXPECT_LT(LE(file, index + 4, 8), LE(file, index + 12, 8));
    // The opcode section ends with its own offset.
    EXPECT_EQ(LE(file, TrailerOffset(file, 3) - 8, 8), TrailerOffset(file, 2));
}

}  // namespace
