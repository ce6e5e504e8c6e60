// The broker interface's records: text forms, their binary forms read back,
// defaults, and lists whose counts lie about what they carry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/genstr.h"
#include "sr_fixture.h"

namespace {

// Builds records by hand and compares what the print functions write, or what a get function
// recovers from a packet, with literal expectations. Texts placed in a record come from S, a heap
// copy that the test gives back through gen_free_hook, while the arrays around them are locals and
// must not be freed. Records filled by a get go to the matching Free function instead. RoundTrip
// carries a record through a packet written by its put; the lying-count test assembles the fields
// with Msg, so that each count can be set apart from the elements.
char *S(const char *s)
{
    return gen_strdup(s);
}

}  // namespace

TEST(SrRecords, TextForms)
{
    // The null entry is counted like the other, so it must print as an empty quoted text and not
    // be skipped.
    char *entries[] = {S("a"), nullptr};
    CountedStringList list = {};
    list.count = 2;
    list.data = entries;
    uint32_t rns[] = {5, 6};
    CountedU32Array arr = {};
    arr.count = 2;
    arr.data = rns;
    ConnectedPluginInfo info;
    ConnectedPluginInfoInit(&info);
    info._persistent = true;
    info._exec = S("a");
    info._pid = 0x10;
    info._pluginID = 3;
    ConnectedPluginInfoList infos = {};
    infos.count = 1;
    infos.data = &info;
    CountedStringList empty = {};

    // Each text is captured while the table is built, so the records must be complete by here.
    // Numbers print in hex, and a list writes a comma and a space after its last element too.
    const struct {
        std::string got;
        const char *want;
    } cases[] = {
        {printed([&](STPLog *l) { SrCountedStringListPrint(&list, l); }),
         "{count:0x2 data:\"a\", \"\", }"},
        {printed([&](STPLog *l) { SrCountedU32ArrayPrint(&arr, l); }), "{count:0x2 data:0x5, 0x6, }"},
        {printed([&](STPLog *l) { ConnectedPluginInfoPrint(&info, l); }),
         "{_persistent:0x1 _exec:\"a\" _pid:0x10 _pluginID:0x3 _onSameHostAsCaller:0x0}"},
        {printed([&](STPLog *l) { ConnectedPluginInfoListPrint(&infos, l); }),
         "{count:0x1 data:{_persistent:0x1 _exec:\"a\" _pid:0x10 _pluginID:0x3 "
         "_onSameHostAsCaller:0x0}, }"},
        {printed([&](STPLog *l) { SrCountedStringListPrint(&empty, l); }), "{count:0x0 data:}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
    gen_free_hook(entries[0]);
    gen_free_hook(info._exec);
}

TEST(SrRecords, EmptyPluginInfoHasNoIds)
{
    ConnectedPluginInfo info;
    ConnectedPluginInfoInit(&info);
    // The cast makes the comparison with -1 signed, whatever the type of the field.
    EXPECT_EQ(static_cast<int32_t>(info._pid), -1);
    EXPECT_EQ(static_cast<int32_t>(info._pluginID), -1);
    EXPECT_FALSE(info._persistent);
    EXPECT_EQ(info._exec, nullptr);
    // Construction alone, without the Init call, must already give the unset pid.
    ConnectedPluginInfo fresh;
    EXPECT_EQ(static_cast<int32_t>(fresh._pid), -1);
}

// What a record's put writes, read back by its get.
template <class R>
void RoundTrip(const R &in, R *out, void (*put)(const R *, STPPacket *),
               void (*get)(R *, STPPacket *, const int32_t *))
{
    std::unique_ptr<STPPacket> m(new STPPacket(1, 2, STP_CLASS_BINARY, 0, 0, 0, 0, 1));
    // Put and get must name the same field tag, here 3, or the get would not find the record.
    DbsPutRecord(m.get(), 3, &in, put);
    std::unique_ptr<STPPacket> r = reread(m.get());
    DbsGetRecord(r.get(), 3, out, sr_identity_map(), get);
}

TEST(SrRecords, ListsRoundTrip)
{
    char *entries[] = {S("x"), nullptr, S("")};
    CountedStringList list = {};
    list.count = 3;
    list.data = entries;
    CountedStringList back = {};
    RoundTrip(list, &back, SrCountedStringListPut, SrCountedStringListGet);
    ASSERT_EQ(back.count, 3u);
    EXPECT_STREQ(back.data[0], "x");
    // A null text and an empty one both come back as null.
    EXPECT_EQ(back.data[1], nullptr);
    EXPECT_EQ(back.data[2], nullptr);
    // Released before back becomes the target of the next get.
    SrCountedStringListFree(&back);
    gen_free_hook(entries[0]);
    gen_free_hook(entries[2]);

    // An empty list comes back with null data, so no Free follows it.
    CountedStringList empty = {};
    RoundTrip(empty, &back, SrCountedStringListPut, SrCountedStringListGet);
    EXPECT_EQ(back.count, 0u);
    EXPECT_EQ(back.data, nullptr);

    uint32_t rns[] = {40, 41, 42};
    CountedU32Array arr = {};
    arr.count = 3;
    arr.data = rns;
    CountedU32Array arrBack = {};
    RoundTrip(arr, &arrBack, SrCountedU32ArrayPut, SrCountedU32ArrayGet);
    ASSERT_EQ(arrBack.count, 3u);
    EXPECT_EQ(arrBack.data[2], 42u);
    SrCountedU32ArrayFree(&arrBack);

    ConnectedPluginInfo infos[2];
    for (auto &i : infos)
        ConnectedPluginInfoInit(&i);
    infos[0]._exec = S("broker");
    infos[0]._persistent = true;
    // Only the pid is set here, so the second element also shows that an unset plugin id is still
    // -1 after the trip.
    infos[1]._pid = 77;
    ConnectedPluginInfoList list2 = {};
    list2.count = 2;
    list2.data = infos;
    ConnectedPluginInfoList back2 = {};
    RoundTrip(list2, &back2, ConnectedPluginInfoListPut, ConnectedPluginInfoListGet);
    ASSERT_EQ(back2.count, 2u);
    EXPECT_STREQ(back2.data[0]._exec, "broker");
    EXPECT_TRUE(back2.data[0]._persistent);
    EXPECT_EQ(back2.data[1]._pid, 77u);
    EXPECT_EQ(static_cast<int32_t>(back2.data[1]._pluginID), -1);
    ConnectedPluginInfoListFree(&back2);
    gen_free_hook(infos[0]._exec);
}

// A peer's list whose count field, tag-22 count and elements disagree: the
// record holds what actually arrived, so nothing reads or frees past it.
TEST(SrRecords, LyingCountsKeepWhatArrived)
{
    // In {5, 2, 2, 2} the count field is too high, and in {1, 3, 3, 3} it is too low yet must not
    // cut the list. {3, 3, 1, 1} promises more than it sends, and 0x7FFFFFFF announced must still
    // give the two elements sent.
    const struct {
        uint32_t countField;
        uint32_t announced;
        uint32_t sent;
        uint32_t want;
    } cases[] = {{5, 2, 2, 2}, {1, 3, 3, 3}, {3, 3, 1, 1}, {2, 0x7FFFFFFF, 2, 2}, {0, 0, 0, 0}};
    for (const auto &c : cases) {
        Msg m;
        m.begin(3).u32(sr_field("count"), c.countField).u32(22, c.announced);
        for (uint32_t i = 0; i < c.sent; ++i)
            m.str(23, "e");
        m.end();
        std::vector<uint8_t> bytes = m.bytes();
        put_le32(bytes, 0);
        std::unique_ptr<STPPacket> p = received(bytes);
        CountedStringList back = {};
        DbsGetRecord(p.get(), 3, &back, sr_identity_map(), SrCountedStringListGet);
        EXPECT_EQ(back.count, c.want) << c.countField << "/" << c.announced << "/" << c.sent;
        for (uint32_t i = 0; i < back.count; ++i)
            EXPECT_STREQ(back.data[i], "e");
        // Runs for the {0, 0, 0, 0} case as well, so Free has to accept an empty list.
        SrCountedStringListFree(&back);
    }
    // An array block shorter than its count field.
    Msg m;
    m.begin(3).u32(sr_field("count"), 4);
    // Written word by word: the size 4 + 4 covers just the two words after it, 9 and 40. Only 40
    // can be an element, although the count field says 4.
    m.b.tag(sr_field("data"), 0x50).word(4 + 4).word(9).word(40);
    m.end();
    std::vector<uint8_t> bytes = m.bytes();
    put_le32(bytes, 0);
    std::unique_ptr<STPPacket> p = received(bytes);
    CountedU32Array arr = {};
    DbsGetRecord(p.get(), 3, &arr, sr_identity_map(), SrCountedU32ArrayGet);
    // Either outcome passes, the block dropped or its one value kept, so data is read only once
    // the count is known to be 1.
    EXPECT_LE(arr.count, 1u);
    if (arr.count == 1) {
        EXPECT_EQ(arr.data[0], 40u);
    }
    SrCountedU32ArrayFree(&arr);
}
