// Checked packet numbers, the path map, event names and the small text
// helpers of the trace-server link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/message_capture.h"
#include "traceserv/ts_types.h"

namespace {

// Copies a text that a helper hands over and releases it through gen_free_hook, so one call both
// compares and frees. Null becomes "<null>", which lets a row expect a missing result. Not for
// borrowed texts such as the TsMemoryAccessName results, which are compared in place.
std::string take(char *text)
{
    std::string s = text ? text : "<null>";
    gen_free_hook(text);
    return s;
}

TEST(PacketNumbers, RangeChecksWarnAndGiveTheListedValue)
{
    // Must exist before the table: the calls run while the rows are initialised, top to bottom,
    // and their warnings land here in that order.
    MessageCapture capture;
    struct {
        const char *what;
        int64_t got;
        int64_t want;
        const char *warning;
    } cases[] = {
        {"toU32 0xFFFFFFFF", PacketNumber::toU32(PacketNumber(0xFFFFFFFFll)), 0xFFFFFFFFll, ""},
        {"toU32 2^32", PacketNumber::toU32(PacketNumber(1ll << 32)), 0, "PacketNumber: Overflow!"},
        {"subU32 5 5", PacketNumber::subU32(PacketNumber(5), 5).value, 0, ""},
        {"subU32 5 6", PacketNumber::subU32(PacketNumber(5), 6).value, -1,
         "PacketNumber (-): Underflow!"},
        {"add 5 -5", PacketNumber::add(PacketNumber(5), -5).value, -1,
         "PacketNumber (+): Underflow!"},
        {"add 5 -4", PacketNumber::add(PacketNumber(5), -4).value, 1, ""},
        {"addU32 invalid 1", PacketNumber::addU32(kPacketNumberInvalid, 1).value, -1,
         "PacketNumber (+): Overflow!"},
        {"addU32 7 1", PacketNumber::addU32(PacketNumber(7), 1).value, 8, ""},
        {"diffU32 3 5", PacketNumber::diffU32(PacketNumber(3), PacketNumber(5)), 0xFFFFFFFFll,
         "PacketNumber (diff): Underflow!"},
        {"diffU32 5 3", PacketNumber::diffU32(PacketNumber(5), PacketNumber(3)), 2, ""},
        {"add min", PacketNumber::add(PacketNumber(5), INT64_MIN).value, -1,
         "PacketNumber (+): Underflow!"},
    };
    std::vector<std::string> texts = capture.texts();
    size_t at = 0;
    // at moves only on rows that name a warning, so a warning from a silent row upsets a later
    // comparison or leaves at short of the size. In add a sum of exactly 0 counts as underflow (5
    // and -5 give -1), while subU32 accepts 5 - 5 = 0.
    for (const auto &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        if (*c.warning) {
            ASSERT_LT(at, texts.size()) << c.what;
            EXPECT_EQ(texts[at++], c.warning) << c.what;
        }
    }
    EXPECT_EQ(at, texts.size());
    EXPECT_FALSE(PacketNumber().isValid());
    // The first argument is the high half: (1 << 32) + 2.
    EXPECT_EQ(PacketNumber::fromHalves(1, 2).value, 0x100000002ll);
    EXPECT_EQ(TsSystemTaskId.type, TCS_ENTITY_TYPE_THREAD);
}

TEST(PathMap, PrefixesFollowedByASeparator)
{
    TsStringPairList map;
    TsStringPairListAdd(&map, "C:\\src", "/home/src");
    TsStringPairListAdd(&map, "/build/", "D:\\work");
    for (int i = 0; i < 6; ++i)
        TsStringPairListAdd(&map, "unused", "x");
    EXPECT_EQ(map.capacity, 10);
    // A prefix matches case-sensitively and only up to a separator, so C:\src does not claim
    // C:\srcx. The rest of the path takes the separator style of the replacement, and a prefix
    // that already ends in a separator still gives just one at the joint.
    const char *cases[][2] = {{"C:\\src\\a\\b.c", "/home/src/a/b.c"},
                              {"C:\\srcx\\a.c", "<null>"},
                              {"/build/x/y.c", "D:\\work\\x\\y.c"},
                              {"c:\\src\\a.c", "<null>"}};
    for (const auto &c : cases) {
        char *out = nullptr;
        int32_t hit = TracePathMapApply(&map, c[0], &out);
        EXPECT_EQ(hit, std::string(c[1]) != "<null>") << c[0];
        EXPECT_EQ(take(out), c[1]) << c[0];
    }
    TsStringPairListFree(&map);
}

TEST(EventNames, BuiltInTableAndJsonExtension)
{
    TsEventTable t;
    initTSPEInfo(&t, nullptr);
    EXPECT_EQ(take(TsEventName(&t, 0)), "Trigger");
    EXPECT_EQ(take(TsEventName(&t, 72)), "Marker");
    EXPECT_EQ(take(TsEventName(&t, 100)), "Invalid event");
    EXPECT_EQ(take(TsEventName(&t, 300)), "Invalid event number: 300 (0x12c)");
    EXPECT_EQ(TsEventDiscontinuity(&t, 300), 2u);
    EXPECT_EQ(TsEventDiscontinuity(&t, 1), 2u);
    EXPECT_TRUE(t.entries[54].exception);

    initTSPEInfo(&t, "{\"128\": {\"string\": \"Mine\", \"error\": true}, "
                     "\"130\": {\"string\": \"Skipped\"}}");
    EXPECT_EQ(take(TsEventName(&t, 128)), "Mine");
    EXPECT_TRUE(t.entries[128].error);
    EXPECT_FALSE(t.entries[128].protocol_error);
    EXPECT_EQ(take(TsEventName(&t, 130)), "Invalid event");  // stops at the missing 129
    {
        MessageCapture capture;
        initTSPEInfo(&t, "{\"128\": ");
        ASSERT_EQ(capture.texts().size(), 1u);
        EXPECT_EQ(capture.texts()[0].rfind("initTSPEInfo JsParse error: ", 0), 0u);
    }
    // The failed parse still reset the table: "Mine" from the call before is gone.
    EXPECT_EQ(take(TsEventName(&t, 128)), "Invalid event");
    TsEventTableFree(&t);
}

TEST(TraceHelpers, SmallTexts)
{
    EXPECT_STREQ(TsMemoryAccessName(1, false), "R");
    EXPECT_STREQ(TsMemoryAccessName(0x81, true), "R, Miss");
    EXPECT_STREQ(TsMemoryAccessName(1, true), "R, Hit");
    EXPECT_STREQ(TsMemoryAccessName(6, false), "Failed Write");
    EXPECT_STREQ(TsMemoryAccessName(3, false), "Invalid Memory Access Type");

    EXPECT_EQ(get_trace_inst_len(3, 0, 2), 2u);
    // This word and the next differ only in bit 31: clear gives 4 bytes, set gives 2.
    EXPECT_EQ(get_trace_inst_len(16, 0x10000000, 2), 4u);
    EXPECT_EQ(get_trace_inst_len(16, 0x90000000, 2), 2u);
    EXPECT_EQ(get_trace_inst_len(10, 0x1234, 1), 2u);
    EXPECT_EQ(get_trace_inst_len(10, 0x12340000, 1), 4u);
    {
        MessageCapture capture;
        EXPECT_EQ(get_trace_inst_len(99, 0, 2), 4u);
        EXPECT_EQ(capture.texts().size(), 1u);
    }

    std::string tagged = take(TsTriggerPosWrite("start", 0.25));
    EXPECT_EQ(tagged, "start\n%trigger_pos=0.250000");
    std::string again = take(TsTriggerPosWrite(tagged.c_str(), 0.5));
    EXPECT_EQ(again, "start\n%trigger_pos=0.500000");
    double pos = 0;
    // The read cuts the tag off in place, so it must follow the second write, which needs the
    // tagged text. The string keeps its old size; the check below therefore uses c_str(), which
    // ends at the new terminator.
    EXPECT_EQ(TsTriggerPosRead(tagged.data(), &pos), 1);
    EXPECT_DOUBLE_EQ(pos, 0.25);
    EXPECT_STREQ(tagged.c_str(), "start");

    // A comment runs from % to the end of its line. Without the flag, inner spaces and the later
    // line break stay; with it, they go too.
    EXPECT_EQ(take(TsStripComments("% head\n  a b % tail\nc", false)), "a b \nc");
    EXPECT_EQ(take(TsStripComments("% head\n  a b % tail\nc", true)), "abc");
    EXPECT_TRUE(TsHasWord("x main$1", "main"));
    EXPECT_TRUE(TsHasWord("main", "main"));
    EXPECT_FALSE(TsHasWord("mainly", "main"));
    char path[] = "a/b\\c";
    TsConvertSeparators(path, true);
    EXPECT_STREQ(path, "a\\b\\c");
}

TEST(TraceHelpers, PacketRecordLayouts)
{
    struct {
        uint32_t s[7];
        uint32_t l[8];
        uint32_t back[7];  // the 28-byte form the 32-byte one gives again
    } cases[] = {
        {{0x201, 2, 3, 4, 5, 6, 7}, {0x201, 0, 2, 3, 4, 5, 6, 7}, {0x201, 2, 3, 4, 5, 6, 7}},
        {{0x30A, 2, 3, 4, 5, 6, 7}, {0x30A, 0, 2, 3, 4, 0, 5, 6}, {0x30A, 2, 3, 4, 5, 6, 0}},
    };
    for (const auto &c : cases) {
        uint32_t l[8];
        // Widening puts a 0 after the first word. The 0x30A record gets a second 0 at word 5,
        // which pushes its last word, 7, out of the eight; narrowing in place therefore gives back
        // 6 and then 0, not the original.
        TsPacket28To32(c.s, l);
        EXPECT_EQ(std::vector<uint32_t>(l, l + 8), std::vector<uint32_t>(c.l, c.l + 8));
        TsPacket32To28(l);
        EXPECT_EQ(std::vector<uint32_t>(l, l + 7), std::vector<uint32_t>(c.back, c.back + 7));
    }
    uint32_t two[14] = {0x201, 2, 3, 4, 5, 6, 7, 0x30A, 2, 3, 4, 5, 6, 7};
    uint32_t *wide = TsPacketsTo32(two, 2);
    // Records are 8 words apart once widened, so the second starts at 8; 13 is its inserted word 5
    // and 15 its last.
    EXPECT_EQ(wide[8], 0x30Au);
    EXPECT_EQ(wide[13], 0u);
    EXPECT_EQ(wide[15], 6u);
    gen_free_hook(wide);
}

}  // namespace
