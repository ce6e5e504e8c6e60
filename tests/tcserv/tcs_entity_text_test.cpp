// The text form of entity ids and entity arrays: writing, reading back, the
// reader's errors, and a reader that never runs past the end of its text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "tcserv/entity_fixture.h"
#include "tcserv/records/tcs_entity_text.h"

namespace {

// The text comes back in a buffer that the caller must release through gen_free_hook, so it is
// copied into s before the release.
std::string ToText(const TcsEntityArray *a)
{
    char *text = TcsEntityArrayToText(a);
    std::string s = text;
    gen_free_hook(text);
    return s;
}

// Reads text into a fresh array and writes that back.
std::string RoundTrip(const std::string &text, bool *ok = nullptr)
{
    // The array is written back even when the read fails, so a caller sees whatever was read up to
    // the error. ok may be null when the result does not matter.
    Array a;
    bool read = TcsEntityArrayFromText(text.c_str(), &a.a);
    if (ok)
        *ok = read;
    return ToText(&a.a);
}

TEST(TcsEntityText, IdTextForms)
{
    // Each row is used in both directions. The number is hex without padding, and a uniquifier of
    // 0 is left out: 0x11 with uniquifier 2 gives "Thr:0x11(0x2)". A negative uniquifier appears
    // as its 32-bit pattern, so -1 becomes 0xffffffff and must read back as -1.
    struct Case {
        TCS_ID id;
        const char *text;
    } cases[] = {
        {Id(0x11, TCS_ENTITY_TYPE_THREAD), "Thr:0x11"},
        {Id(0x11, TCS_ENTITY_TYPE_THREAD, 2), "Thr:0x11(0x2)"},
        {Id(1, TCS_ENTITY_TYPE_REMOTE), "Rmt:0x1"},
        {Id(0, TCS_ENTITY_TYPE_CPU, -1), "CPU:0x0(0xffffffff)"},
        {Id(0xABCDEF0123456789ull, TCS_ENTITY_TYPE_APPLICATION), "App:0xabcdef0123456789"},
        {Id(8, TCS_ENTITY_TYPE_ADDRESS_SPACE), "Adr:0x8"},
        {Id(3, TCS_ENTITY_TYPE_GROUP, 0x7fffffff), "Grp:0x3(0x7fffffff)"},
    };
    MessageCapture messages;
    for (const Case &c : cases) {
        // The leading "x" proves that the writer appends to the string instead of replacing its
        // contents.
        UTString out("x");
        EXPECT_TRUE(TcsIdToText(c.id, &out));
        EXPECT_EQ(std::string(out.c_str()), std::string("x") + c.text);
        // The tail checks that the reader stops right behind the id and leaves end on the first
        // character it did not use, here the comma.
        std::string text = std::string(c.text) + ",rest";
        const char *end = nullptr;
        TCS_ID back;
        // back and end mean nothing after a failed read, so a failure here ends the test.
        ASSERT_TRUE(TcsIdFromText(text.c_str(), &end, &back)) << c.text;
        EXPECT_TRUE(TcsIdEquals(back, c.id)) << c.text;
        EXPECT_STREQ(end, ",rest");
    }
    EXPECT_TRUE(messages.all().empty());

    // These types have no text prefix. The writer must refuse them before it appends anything, so
    // out still holds just "x", and must name the type by its decimal number in one message.
    for (int32_t type : {TCS_ENTITY_TYPE_INVALID, TCS_ENTITY_TYPE_DEBUGGER,
                         TCS_ENTITY_TYPE_CLUSTER, TCS_ENTITY_TYPE_BOARD, TCS_ENTITY_TYPE_MEMORY,
                         TCS_ENTITY_TYPE_MAX}) {
        messages.clear();
        UTString out("x");
        EXPECT_FALSE(TcsIdToText(Id(1, type), &out));
        EXPECT_STREQ(out.c_str(), "x");
        EXPECT_EQ(messages.texts(),
                  std::vector<std::string>{"Unknown group type " + std::to_string(type) + "\n"});
    }
}

TEST(TcsEntityText, IdReaderErrors)
{
    MessageCapture messages;
    // The message tells how far the reader got: type prefix, number, uniquifier, closing
    // parenthesis. "Thr:0x1(0x2" passes the first three and fails on the last. Prefixes are
    // case-sensitive, so "thr" is as unknown as "Dbg".
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"Thr:zz", "Invalid TCS_ENTITY string, number not recognized."},
        {"Thr:", "Invalid TCS_ENTITY string, number not recognized."},
        {"Dbg:0x1", "Invalid TCS_ENTITY string, TCS_ID not readable."},
        {"thr:0x1", "Invalid TCS_ENTITY string, TCS_ID not readable."},
        {"Th", "Invalid TCS_ENTITY string, TCS_ID not readable."},
        {"Thr:0x1(", "Invalid TCS_ENTITY string, uniquifier not recognized."},
        {"Thr:0x1(q)", "Invalid TCS_ENTITY string, uniquifier not recognized."},
        {"Thr:0x1(0x2", "Invalid TCS_ENTITY string, uniquifier termination not seen."},
        {"Thr:0x1(0x2]", "Invalid TCS_ENTITY string, uniquifier termination not seen."},
    };
    for (const Case &c : cases) {
        messages.clear();
        const char *end = nullptr;
        TCS_ID id;
        EXPECT_FALSE(TcsIdFromText(c.text, &end, &id)) << c.text;
        // The size is asserted because the next checks index the first message.
        ASSERT_EQ(messages.all().size(), 1u) << c.text;
        EXPECT_EQ(messages.all()[0].code, 3u);
        EXPECT_EQ(messages.all()[0].text, c.error) << c.text;
    }
}

TEST(TcsEntityText, TextsReadAndWriteBackUnchanged)
{
    // These texts are already in the writer's own form, otherwise they could not come back byte
    // for byte. An entity without a mark is an update, while [full] and [death] are spelled out.
    // Quotes and backslashes inside strings are escaped, but a newline is kept as it is.
    const char *texts[] = {
        "{Thr:0x11 [full] Parent_Adr:0x1 a=true, n=u32:0x10, x=0x100, s=\"hi\", }\n",
        "{Rmt:0x1 [full] }\n",
        "{CPU:0x1 Parent_Rmt:0x1 b=false, }\n",
        "{Thr:0x11(0x2) [death] Parent_Adr:0x1 }\n",
        "{Grp:0x3(0xffffffff) [full] Parent_Rmt:0x1 m=u32:0xffffffff, "
        "big=0xffffffffffffffff, e=\"\", }\n"
        "{App:0x7 Parent_CPU:0x1 q=\"a\\\"b\\\\c\\'d\", nl=\"two\nlines\", }\n",
    };
    MessageCapture messages;
    for (const char *text : texts) {
        bool ok = false;
        EXPECT_EQ(RoundTrip(text, &ok), text);
        EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(messages.all().empty());
}

TEST(TcsEntityText, ReaderGivesKindsIdsAndItems)
{
    MessageCapture messages;
    Array a;
    // This text is looser than what the writer produces: white space of several kinds between
    // entities, an entity closed straight after its id, and a missing parent or mark.
    ASSERT_TRUE(TcsEntityArrayFromText(
        " \t{Thr:0x11(0x2)}\r\n{Adr:0x1 [full]}\f{Thr:0x5 [death] Parent_Adr:0x1 } "
        "{CPU:0x2 Parent_Rmt:0x1 n=u32:0x10, n=u32:0x11, s=\"hi\", x=0x100, b=true, "
        "  spaced name =false, s2=\"\\x41\\n\", }\n\n",
        &a.a));
    ASSERT_EQ(a.a.count, 4u);
    // Without a Parent_ part the parent is the invalid id, and without a mark the entity counts as
    // an update.
    EXPECT_EQ(Describe(&a.a.entities[0]),
              "(0x00000011, Thread, uniquifier: 2) parent (Root node/INVALID ENTITY) update");
    EXPECT_EQ(Describe(&a.a.entities[1]),
              "(0x00000001, Address Space) parent (Root node/INVALID ENTITY)");
    EXPECT_EQ(Describe(&a.a.entities[2]),
              "(0x00000005, Thread) parent (0x00000001, Address Space) death");
    // A repeated name keeps its last value; names keep inner white space.
    EXPECT_EQ(Describe(&a.a.entities[3]),
              "(0x00000002, CPU) parent (0x00000001, Remote) update b:b=1 "
              "b:spaced name =0 u32:n=17 u64:x=256 s:s=\"hi\" s:s2=\"A\n\"");
    EXPECT_TRUE(messages.all().empty());

    // Text without entities is valid input and gives an empty array, not an error.
    for (const char *blank : {"", " \t\r\n\f"}) {
        Array empty;
        EXPECT_TRUE(TcsEntityArrayFromText(blank, &empty.a));
        EXPECT_EQ(empty.a.count, 0u);
    }
    EXPECT_TRUE(messages.all().empty());
}

TEST(TcsEntityText, ReaderErrorsKeepTheEntitiesReadBefore)
{
    MessageCapture messages;
    // This entity is in the writer's own form, so it can be compared directly with the text
    // written back after the failure.
    const std::string good = "{Rmt:0x1 [full] a=true, }\n";
    // The start of a value decides which error is reported: "u64:" fails as a u32, "tru" as a
    // bool, and a bare 1 matches no kind. In the second string case the backslash escapes the
    // quote, so the string never closes.
    struct Case {
        const char *bad;
        const char *error;
    } cases[] = {
        {"Thr:0x1 }", "missing leading '{'."},
        {"{Thr:zz }", "number not recognized."},
        {"{Xyz:0x1 }", "TCS_ID not readable."},
        {"{Thr:0x1 Parent_Foo:1 }", "TCS_ID not readable."},
        {"{Thr:0x1 a }", "no value for name."},
        {"{Thr:0x1 a=", "NULL value."},
        {"{Thr:0x1 a=\"x\" }", "wrong string format."},
        {"{Thr:0x1 a=\"x\\\",}", "wrong string format."},
        {"{Thr:0x1 a=0x, }", "wrong u64 format."},
        {"{Thr:0x1 a=u64:0x1, }", "wrong u32 format."},
        {"{Thr:0x1 a=tru, }", "wrong bool type."},
        {"{Thr:0x1 a=fals, }", "wrong bool type."},
        {"{Thr:0x1 a=1, }", "unknown value type."},
        {"{Thr:0x1 a=true", "no value for name."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bad);
        messages.clear();
        Array a;
        EXPECT_FALSE(TcsEntityArrayFromText((good + c.bad).c_str(), &a.a));
        EXPECT_EQ(messages.texts(),
                  std::vector<std::string>{std::string("Invalid TCS_ENTITY string, ") + c.error});
        // The entity in which the error occurs is not added, so the count stays at 1 and not 2.
        ASSERT_EQ(a.a.count, 1u);
        EXPECT_EQ(ToText(&a.a), good);
    }
}

TEST(TcsEntityText, WriterLeavesOutWhatHasNoTextForm)
{
    MessageCapture messages;
    Array a;
    // The debugger entity has no text form for its own id, and the orphan has none for its
    // parent's id. Either is enough to drop the whole entity.
    Entity debugger(Id(1, TCS_ENTITY_TYPE_DEBUGGER), TCS_ID_INVALID);
    Entity orphan(Id(2, TCS_ENTITY_TYPE_THREAD), Id(1, TCS_ENTITY_TYPE_BOARD));
    Entity thread(Id(3, TCS_ENTITY_TYPE_THREAD), Id(1, TCS_ENTITY_TYPE_ADDRESS_SPACE), true,
                  true);
    // An item holding an id is left out without a message, while a null string is written as an
    // empty one.
    TcsEntitySetTcsId(&thread.e, "THR_RunGroup", Id(1, TCS_ENTITY_TYPE_GROUP));
    TcsEntitySetString(&thread.e, "null", nullptr);
    for (TCS_ENTITY *e : {&debugger.e, &orphan.e, &thread.e})
        TcsEntityArrayAppend(&a.a, e);

    // A death entity reads back as a full one, whatever its update flag.
    const std::string text = ToText(&a.a);
    EXPECT_EQ(text, "{Thr:0x3 [death] Parent_Adr:0x1 null=\"\", }\n");
    // Types 1 and 4 are those of the debugger and of the orphan's parent, reported in array order.
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Unknown group type 1\n", "Unknown group type 4\n"}));
    Array back;
    EXPECT_TRUE(TcsEntityArrayFromText(text.c_str(), &back.a));
    ASSERT_EQ(back.a.count, 1u);
    EXPECT_FALSE(back.a.entities[0].update);
    EXPECT_TRUE(back.a.entities[0].death);
    EXPECT_EQ(back.a.entities[0].num_tcs_id_items, 0u);

    Array empty;
    EXPECT_EQ(ToText(&empty.a), "");
}

// Every prefix of a valid text, each in a buffer of exactly its size, so
// that the sanitizer sees any read past the terminating NUL. A prefix reads
// successfully exactly when it ends between entities.
TEST(TcsEntityText, EveryPrefixStopsAtTheEndOfTheText)
{
    const std::vector<std::string> lines = {
        "{Thr:0x11(0x2) [full] Parent_Adr:0x1 a=true, b=false, n=u32:0x10, x=0x100, "
        "s=\"h\\\"i\\\\\", t=\"\", }\n",
        "{Rmt:0x1 [death] }\n",
        "{CPU:0xffffffffffff Parent_Rmt:0x1 u=u32:0x0, }\n",
    };
    std::string text;
    // Index 0 is the empty text, and each line then adds two valid stopping points, before and
    // after its newline.
    std::vector<size_t> boundaries = {0};
    for (const std::string &line : lines) {
        text += line;
        boundaries.push_back(text.size() - 1);   // before the newline
        boundaries.push_back(text.size());
    }
    // Prefixes cut inside an entity raise errors; they are captured here and not checked.
    MessageCapture quiet;
    for (size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE(n);
        // One byte more than the prefix leaves room for the NUL and nothing else.
        std::unique_ptr<char[]> buffer(new char[n + 1]);
        std::memcpy(buffer.get(), text.data(), n);
        buffer[n] = '\0';
        Array a;
        const bool ok = TcsEntityArrayFromText(buffer.get(), &a.a);
        size_t complete = 0;
        bool at_boundary = false;
        for (size_t i = 0; i < boundaries.size(); ++i) {
            // Boundaries 1 and 2 belong to the first line and 3 and 4 to the second, so (i + 1) /
            // 2 gives 1, 1, 2, 2 complete entities. The last boundary not beyond n decides.
            if (boundaries[i] <= n)
                complete = (i + 1) / 2;
            at_boundary = at_boundary || boundaries[i] == n;
        }
        // A prefix cut inside the second entity must fail, yet still deliver the first.
        EXPECT_EQ(ok, at_boundary);
        EXPECT_EQ(a.a.count, complete);
    }
}

} // namespace
