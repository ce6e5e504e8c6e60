// Tagged binary fields: the wire layout the writers produce, the finder and
// readers over payloads the test writes byte by byte, and what hostile
// payloads can and cannot do to the reader.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "base/genalloc.h"
#include "base/message_capture.h"
#include "spec_fixture.h"
#include "stp/stp_bmsg.h"

namespace {

// Tests the tagged-field functions from both ends: writers fill a packet whose payload is compared
// with hand-built bytes, and readers run over packets made by received or reread. A field starts
// with a tag word, id times 256 plus a kind and width byte, so 0x524 is id 5, kind 2, width 4;
// strings, structures and arrays add a length word. Reading is stateful: a search depends on the
// cursor and field scope left by earlier calls, and opening a structure narrows that scope until
// its end call restores it. The last group sends malformed and randomly damaged payloads through
// the same readers and the validator.
STPPacket outgoing(uint32_t flags = STP_FLAG_REPLY_WANTED)
{
    return STPPacket(1, 2, STP_CLASS_BINARY, 0, 0, flags, 0, 1);
}

// ---- Writers ------------------------------------------------------------------------

TEST(BMsgWriteTest, FieldsAreTagLengthValueOnFourByteBoundaries)
{
    STPPacket p = outgoing();
    BMsgPutU32(&p, 5, 0xAABBCCDD);
    BMsgPutString(&p, 7, "ab");
    BMsgPutU8(&p, 9, 0x5A);
    Bytes want;
    want.word(0x524).word(0xAABBCCDD);
    // The length 3 counts the two letters and the terminator. The padding byte after them is
    // outside the length and brings the next tag to a multiple of four.
    want.word(0x710).word(3).text("ab", true).pad();
    want.word(0x921).bytes({0x5A}).pad();
    want.word(0);  // the zero word every sent payload ends with
    EXPECT_EQ(sent_payload(&p), want.v);
}

struct LayoutCase {
    const char *what;
    bool layout64;
    std::function<void(STPPacket *)> write;
    std::function<void(Bytes &)> expect;
};

// Each row gets a packet of its own, so no row sees another's cursor. The layouts differ in two
// ways here: a 64-bit value has its high word first by default and its low word first under
// STP_FLAG_LAYOUT64, and that flag also puts an element size ahead of array elements.
TEST(BMsgWriteTest, EachTypeInBothLayouts)
{
    const uint16_t u16s[3] = {0x1111, 0x2222, 0x3333};
    const uint32_t u32s[3] = {7, 8, 9};
    const LayoutCase cases[] = {
        {"u16", false, [](STPPacket *p) { BMsgPutU16(p, 1, 0x1234); },
         [](Bytes &b) { b.word(0x122).bytes({0x34, 0x12}).pad(); }},
        {"u64", false, [](STPPacket *p) { BMsgPutU64(p, 2, 0x1122334455667788ull); },
         [](Bytes &b) { b.word(0x228).word(0x11223344).word(0x55667788); }},
        {"u64 layout64", true, [](STPPacket *p) { BMsgPutU64(p, 2, 0x1122334455667788ull); },
         [](Bytes &b) { b.word(0x228).word(0x55667788).word(0x11223344); }},
        {"f32", false, [](STPPacket *p) { BMsgPutF32(p, 3, 1.5f); },
         [](Bytes &b) { b.word(0x334).word(0x3FC00000); }},
        {"f64 layout64", true, [](STPPacket *p) { BMsgPutF64(p, 4, -2.0); },
         [](Bytes &b) { b.word(0x438).word(0).word(0xC0000000); }},
        {"null string", false, [](STPPacket *p) { BMsgPutString(p, 6, nullptr); },
         [](Bytes &b) { b.word(0x610).word(0); }},
        {"empty string", false, [](STPPacket *p) { BMsgPutString(p, 6, ""); },
         [](Bytes &b) { b.word(0x610).word(1).bytes({0}).pad(); }},
        {"negative id", false, [](STPPacket *p) { BMsgPutU32(p, -2, 1); },
         [](Bytes &b) { b.word(0xFFFFFE24).word(1); }},
        {"structure",
         false,
         [](STPPacket *p) {
             // A slot ties a begin to its end. The length word precedes the members but is known
             // only once they are written, so it has to be completed by the end call, innermost
             // first because the outer length includes the inner structure.
             int32_t outer, inner;
             BMsgPutStructBegin(p, &outer, 8);
             BMsgPutU8(p, 1, 0xEE);
             BMsgPutAnonStructBegin(p, &inner);
             BMsgPutString(p, 2, "x");
             BMsgPutStructEnd(p, &inner);
             BMsgPutStructEnd(p, &outer);
         },
         [](Bytes &b) {
             // The length counts the members' bytes exactly, the last
             // member's padding not included.
             b.word(0x840).word(8 + 8 + 10).word(0x121).bytes({0xEE}).pad();
             // Tag 4, length 4 and two bytes of text make the inner 10. The outer 26 adds 8 for
             // the padded u8 member and 8 for the inner tag and length.
             b.word(0x040).word(10).word(0x210).word(2).text("x", true);
             b.pad();
         }},
        {"u16 array", false, [u16s](STPPacket *p) { BMsgPutArray(p, 3, u16s, 3, 2); },
         [](Bytes &b) {
             b.word(0x350).word(6).bytes({0x11, 0x11, 0x22, 0x22, 0x33, 0x33}).pad();
         }},
        {"u16 array layout64", true, [u16s](STPPacket *p) { BMsgPutArray(p, 3, u16s, 3, 2); },
         [](Bytes &b) {
             // The element size 2 is stored as a u16 and counted in the length: 2 + 3 * 2 = 8, so
             // no padding is needed.
             b.word(0x350).word(8).bytes({2, 0, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33});
         }},
        {"counted u32 array layout64", true,
         [u32s](STPPacket *p) { BMsgPutCountedArray(p, 4, u32s, 3, 4); },
         [](Bytes &b) { b.word(0x450).word(20).word(3).bytes({4, 0, 0, 0}).word(7).word(8).word(9); }},
        {"array of structures",
         false,
         [](STPPacket *p) {
             int32_t array, element;
             BMsgPutArrayBegin(p, &array, 5);
             for (uint32_t v : {1u, 2u}) {
                 BMsgPutAnonStructBegin(p, &element);
                 BMsgPutU32(p, 0, v);
                 BMsgPutStructEnd(p, &element);
             }
             BMsgPutArrayEnd(p, &array);
         },
         [](Bytes &b) {
             b.word(0x550).word(32);
             b.word(0x40).word(8).word(0x24).word(1);
             b.word(0x40).word(8).word(0x24).word(2);
         }},
    };
    for (const LayoutCase &c : cases) {
        STPPacket p = outgoing(c.layout64 ? STP_FLAG_LAYOUT64 | 1 : 1);
        c.write(&p);
        Bytes want;
        c.expect(want);
        want.word(0);
        EXPECT_EQ(sent_payload(&p), want.v) << c.what;
    }
}

// ---- Reading what was written ------------------------------------------------------------

TEST(BMsgReadTest, EveryTypeRoundTripsInBothLayouts)
{
    for (uint32_t flags : {1u, STP_FLAG_LAYOUT64 | 1u}) {
        STPPacket out = outgoing(flags);
        const uint32_t block[4] = {0xDEADBEEF, 1, 2, 0x80000000};
        const uint64_t wide[2] = {0x0102030405060708ull, 0xFFFFFFFF00000001ull};
        int32_t s1, s2;
        BMsgPutU8(&out, 1, 0xAB);
        BMsgPutU16(&out, 2, 0xBEEF);
        BMsgPutU32(&out, 3, 0xCAFEBABE);
        BMsgPutU64(&out, 4, 0x8877665544332211ull);
        BMsgPutF32(&out, 5, -0.375f);
        BMsgPutF64(&out, 6, 1e300);
        BMsgPutString(&out, 7, "quote\" and \\ and \n");
        BMsgPutString(&out, 8, nullptr);
        BMsgPutStructBegin(&out, &s1, 9);
        BMsgPutU32(&out, 1, 11);
        BMsgPutStructBegin(&out, &s2, 2);
        BMsgPutString(&out, 1, "deep");
        BMsgPutStructEnd(&out, &s2);
        BMsgPutU32(&out, 3, 33);
        BMsgPutStructEnd(&out, &s1);
        BMsgPutArray(&out, 10, block, 4, 4);
        BMsgPutCountedArray(&out, 11, wide, 2, 8);
        // A null source with zero elements is accepted. It reads back as null with count 0, the
        // same result an absent field gives, so a caller cannot tell the two apart.
        BMsgPutCountedArray(&out, 12, nullptr, 0, 4);
        BMsgPutU32(&out, 13, 0x13);

        std::unique_ptr<STPPacket> in = reread(&out);
        EXPECT_EQ(BMsgGetU8(in.get(), 1), 0xAB);
        EXPECT_EQ(BMsgGetU16(in.get(), 2), 0xBEEF);
        EXPECT_EQ(BMsgGetU32(in.get(), 3), 0xCAFEBABEu);
        EXPECT_EQ(BMsgGetU64(in.get(), 4), 0x8877665544332211ull);
        EXPECT_EQ(BMsgGetF32(in.get(), 5), -0.375f);
        EXPECT_EQ(BMsgGetF64(in.get(), 6), 1e300);
        char *s = BMsgGetString(in.get(), 7);
        EXPECT_STREQ(s, "quote\" and \\ and \n");
        // BMsgGetString hands over an allocated copy that the caller releases; BMsgGetStringRef,
        // used below for "deep", points into the packet and must not be freed.
        gen_free_hook(s);
        EXPECT_EQ(BMsgGetString(in.get(), 8), nullptr);
        uint64_t saved1, saved2;
        BMsgGetStructBegin(in.get(), &saved1, 9);
        EXPECT_EQ(BMsgGetU32(in.get(), 1), 11u);
        BMsgGetStructBegin(in.get(), &saved2, 2);
        EXPECT_STREQ(BMsgGetStringRef(in.get(), 1), "deep");
        BMsgGetStructEnd(in.get(), &saved2);
        EXPECT_EQ(BMsgGetU32(in.get(), 3), 33u);
        EXPECT_EQ(BMsgGetU32(in.get(), 13), 0u) << "outer fields are outside the structure";
        BMsgGetStructEnd(in.get(), &saved1);
        uint32_t got[4] = {};
        BMsgGetArray(in.get(), 10, got, 4, 4);
        EXPECT_EQ(0, memcmp(got, block, sizeof got));
        uint32_t count = 0;
        auto *array = static_cast<uint64_t *>(BMsgGetCountedArray(in.get(), 11, &count, 8));
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(array[0], wide[0]);
        EXPECT_EQ(array[1], wide[1]);
        gen_free_hook(array);
        EXPECT_EQ(BMsgGetCountedArray(in.get(), 12, &count, 4), nullptr);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(BMsgGetU32(in.get(), 13), 0x13u);
        EXPECT_TRUE(BMsgValidate(in.get()));
    }
}

// The wide layout stores the element size 2 with the array, so a reader asking for 8-byte elements
// gets each u16 widened. Sign extension would turn 0xFFFF into 0xFFFFFFFFFFFFFFFF.
TEST(BMsgReadTest, CountedArraysConvertWidthsUnderTheWideLayout)
{
    const uint16_t narrow[3] = {0xFFFF, 2, 0x8000};
    STPPacket out = outgoing(STP_FLAG_LAYOUT64 | 1);
    BMsgPutCountedArray(&out, 1, narrow, 3, 2);
    std::unique_ptr<STPPacket> in = reread(&out);
    uint32_t count = 0;
    auto *wide = static_cast<uint64_t *>(BMsgGetCountedArray(in.get(), 1, &count, 8));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(wide[0], 0xFFFFu) << "widened without sign extension";
    EXPECT_EQ(wide[2], 0x8000u);
    gen_free_hook(wide);
}

// The three fields of the layout edge case, as the peer writes them.
std::vector<uint8_t> three_fields()
{
    Bytes b;
    b.word(0x524).word(0x55);
    b.word(0x710).word(3).text("ab", true).pad();
    b.word(0x921).bytes({0x99}).pad();
    b.word(0);
    return b.v;
}

// Reading the field at the scope start moves the start past it. From 44, tag and value give 52;
// tag, length and three text bytes give 63. The next tag sits at the aligned 64 and its one byte
// at 68, giving 69. So padding is skipped when the next tag is looked up, not when a value is
// read.
TEST(BMsgReadTest, InOrderReadsAdvanceTheScopeField_By_Field)
{
    std::unique_ptr<STPPacket> p = received(three_fields());
    EXPECT_EQ(p->fieldScopeStart, 44u);
    EXPECT_EQ(BMsgGetU32(p.get(), 5), 0x55u);
    EXPECT_EQ(p->fieldScopeStart, 52u);
    EXPECT_STREQ(BMsgGetStringRef(p.get(), 7), "ab");
    EXPECT_EQ(p->fieldScopeStart, 63u);
    EXPECT_EQ(BMsgGetU8(p.get(), 9), 0x99);
    EXPECT_EQ(p->fieldScopeStart, 69u);
}

// A hit further along must not move the scope start, or fields 5 and 7 would fall out of reach.
// Field 5 does sit at 44, yet reading it after field 9 leaves the start alone too.
TEST(BMsgReadTest, OutOfOrderReadsFindEveryFieldAndLeaveTheScopeStart)
{
    std::unique_ptr<STPPacket> p = received(three_fields());
    EXPECT_EQ(BMsgGetU8(p.get(), 9), 0x99);
    EXPECT_EQ(p->fieldScopeStart, 44u);
    EXPECT_EQ(BMsgGetU32(p.get(), 5), 0x55u);
    EXPECT_EQ(p->fieldScopeStart, 44u) << "the second search started out of order too";
    EXPECT_STREQ(BMsgGetStringRef(p.get(), 7), "ab");
}

// Id 2 occurs twice, with 20 and 21. With the setting on, a repeated search goes on behind the
// last hit, gives 0 once both are used, and still reaches id 1 in front of them. With it off, the
// out-of-order search finds 20 again. Reading from the front works with either setting, since
// consumed fields drop out of the scope.
TEST(BMsgReadTest, RepeatedIdsYieldTheirOccurrencesInTurn)
{
    Bytes b;
    b.word(0x124).word(10).word(0x224).word(20).word(0x224).word(21).word(0);
    {
        SwitchSetting fix("FixOutOfOrderSTPTagFinding", 1);
        std::unique_ptr<STPPacket> p = received(b.v);
        EXPECT_EQ(BMsgGetU32(p.get(), 2), 20u);
        EXPECT_EQ(BMsgGetU32(p.get(), 2), 21u);
        EXPECT_EQ(BMsgGetU32(p.get(), 2), 0u);
        EXPECT_EQ(BMsgGetU32(p.get(), 1), 10u);
    }
    {
        SwitchSetting fix("FixOutOfOrderSTPTagFinding", 0);
        std::unique_ptr<STPPacket> p = received(b.v);
        EXPECT_EQ(BMsgGetU32(p.get(), 2), 20u);
        EXPECT_EQ(BMsgGetU32(p.get(), 2), 20u) << "without the fix the first is found again";
    }
    for (uint8_t fixOn : {0, 1}) {
        SwitchSetting fix("FixOutOfOrderSTPTagFinding", fixOn);
        std::unique_ptr<STPPacket> p = received(b.v);
        EXPECT_EQ(BMsgGetU32(p.get(), 1), 10u);
        EXPECT_EQ(BMsgGetU32(p.get(), 2), 20u);
        EXPECT_EQ(BMsgGetU32(p.get(), 2), 21u) << "in order either way";
    }
}

TEST(BMsgReadTest, FieldsOfANewerPeerArePassedOver)
{
    // The peer added a u64, a string and a structure before and between the
    // fields this side knows, and a member inside a known structure.
    Bytes b;
    // Ids 0x30 to 0x33 are the unknown ones. The search passes them by the width or length in
    // their headers: the u64 by its width 8, the string by its 5 bytes rounded up to 8.
    b.word(0x3028).word(1).word(2);
    b.word(0x124).word(0x1111);
    b.word(0x3110).word(5).text("newf", true).pad();
    // Three members of 8 bytes make 24. The last member's padding is counted here, so readers must
    // accept this as well as the exact 21 that the writers would store.
    b.word(0x240).word(24).word(0x3224).word(9).word(0x124).word(0x77).word(0x3321).bytes({1}).pad();
    b.word(0x3340).word(0);
    b.word(0x324).word(0x3333);
    b.word(0);
    MessageCapture capture;  // the empty structure's warning
    std::unique_ptr<STPPacket> p = received(b.v);
    EXPECT_EQ(BMsgGetU32(p.get(), 1), 0x1111u);
    uint64_t saved;
    BMsgGetStructBegin(p.get(), &saved, 2);
    EXPECT_EQ(BMsgGetU32(p.get(), 1), 0x77u);
    BMsgGetStructEnd(p.get(), &saved);
    EXPECT_EQ(BMsgGetU32(p.get(), 3), 0x3333u);
    EXPECT_TRUE(BMsgValidate(p.get()));
}

// Absence is no error: numbers read 0, pointers null, and count and the fixed array are zeroed.
// Those variables start out non-zero so that a reader leaving them untouched would fail.
TEST(BMsgReadTest, AbsentFieldsReadAsNothing)
{
    std::unique_ptr<STPPacket> p = received(three_fields());
    EXPECT_EQ(findTag(p.get(), -1), 0u);
    EXPECT_EQ(p->getU32(), 0u) << "nothing is readable after a search for -1";
    EXPECT_EQ(BMsgGetU32(p.get(), -1), 0u);
    EXPECT_EQ(BMsgGetU64(p.get(), 6), 0u);
    EXPECT_EQ(BMsgGetString(p.get(), 6), nullptr);
    EXPECT_EQ(BMsgGetStringRef(p.get(), 6), nullptr);
    uint32_t count = 99;
    EXPECT_EQ(BMsgGetCountedArray(p.get(), 6, &count, 4), nullptr);
    EXPECT_EQ(count, 0u);
    uint32_t block[3] = {1, 2, 3};
    BMsgGetArray(p.get(), 6, block, 3, 4);
    EXPECT_EQ(block[0] | block[1] | block[2], 0u);
    uint64_t saved;
    // Opening a missing structure still saves the scope and puts an empty one in force, so begin
    // and end stay paired and outer field 5 is not taken for a member.
    BMsgGetStructBegin(p.get(), &saved, 6);
    EXPECT_EQ(BMsgGetU32(p.get(), 5), 0u) << "members of an absent structure are absent";
    BMsgGetStructEnd(p.get(), &saved);
    EXPECT_EQ(BMsgGetU32(p.get(), 5), 0x55u) << "the outer scope is back";
}

// The read takes as many bytes as its own type needs, within the field. A u16 from 0xAAAABBBB gets
// the low half, which little-endian order stores first. A u32 from the two-byte field follows the
// buffer's short-read rule and gives 0x1234.
TEST(BMsgReadTest, TheTypeByteIsNotCheckedAgainstTheRead)
{
    Bytes b;
    b.word(0x124).word(0xAAAABBBB).word(0x222).bytes({0x34, 0x12}).pad().word(0);
    std::unique_ptr<STPPacket> p = received(b.v);
    EXPECT_EQ(BMsgGetU16(p.get(), 1), 0xBBBB);
    EXPECT_EQ(BMsgGetU32(p.get(), 2), 0x1234u) << "a short read of two bytes";
}

// A begin and end with nothing between them write a length of 0. Opening that structure logs one
// warning, and searching its empty scope for id 0 must not add a second, or the count of 1 fails.
TEST(BMsgReadTest, AZeroLengthValueIsReportedAndReadsEmpty)
{
    STPPacket out = outgoing();
    int32_t slot;
    BMsgPutStructBegin(&out, &slot, 4);
    BMsgPutStructEnd(&out, &slot);
    std::unique_ptr<STPPacket> in = reread(&out);
    MessageCapture capture;
    uint64_t saved;
    BMsgGetStructBegin(in.get(), &saved, 4);
    EXPECT_EQ(BMsgGetU32(in.get(), 0), 0u);
    BMsgGetStructEnd(in.get(), &saved);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "findTag: Length is 0\n");
}

// ---- Hostile payloads -----------------------------------------------------------------------

struct Hostile {
    // This text is also a key: the validation check below exempts two rows by comparing it, so
    // renaming a row means changing that condition too.
    const char *what;
    std::vector<uint8_t> payload;
};

std::vector<Hostile> hostile_payloads()
{
    std::vector<Hostile> out;
    auto add = [&](const char *what, Bytes b) { out.push_back({what, b.v}); };
    add("length past the payload", Bytes().word(0x124).word(1).word(0x210).word(1000).text("x", true).pad());
    // As a signed length 0xFFFFFFF0 is -16. Added to the body at payload offset 16 it leads back
    // to offset 0, where a search would meet the same tags again without end.
    add("negative length", Bytes().word(0x124).word(1).word(0x240).word(0xFFFFFFF0).word(0x224).word(2));
    add("string length -4", Bytes().word(0x124).word(1).word(0x210).word(0xFFFFFFFC).word(0));
    add("length word missing", Bytes().word(0x124).word(1).word(0x250));
    add("value cut short", Bytes().word(0x124).word(1).word(0x228).word(5));
    // The structure's 8 bytes hold just the member's tag and its length 40. The ten zero words
    // behind it make those 40 bytes exist in the payload, so a check against the payload's end
    // alone would accept the member.
    add("member longer than its structure",
        Bytes().word(0x124).word(1).word(0x240).word(8).word(0x110).word(40).word(0).word(0).word(0).word(0).word(0).word(0).word(0).word(0).word(0).word(0));
    // The body starts at payload offset 16, and 16 + 0x7FFFFFF0 is 0x80000000, which no longer
    // fits a signed 32-bit end position.
    add("structure longer than the payload", Bytes().word(0x124).word(1).word(0x240).word(0x7FFFFFF0).word(0x124));
    // The length 4 is true and covers just the count. But 0x40000000 elements of 8 bytes are 2^33
    // bytes, which wraps to 0 in 32 bits, so the size check must not multiply in that width.
    add("huge counted array", Bytes().word(0x124).word(1).word(0x250).word(4).word(0x40000000));
    return out;
}

// Field 2 is read as array, string and structure in turn, whatever its tag says. A bad length must
// not spoil the packet for the next call, so the reads follow one another on the same packet.
TEST(BMsgHostileTest, LyingLengthsReadAsAbsentAndFailValidation)
{
    for (const Hostile &h : hostile_payloads()) {
        std::unique_ptr<STPPacket> p = received(h.payload);
        EXPECT_EQ(BMsgGetU32(p.get(), 1), 1u) << h.what << ": fields before the lie are there";
        uint32_t count = 0;
        void *array = BMsgGetCountedArray(p.get(), 2, &count, 8);
        EXPECT_LE(static_cast<int64_t>(count) * 8, static_cast<int64_t>(h.payload.size())) << h.what;
        gen_free_hook(array);
        char *s = BMsgGetString(p.get(), 2);
        gen_free_hook(s);
        uint64_t saved;
        BMsgGetStructBegin(p.get(), &saved, 2);
        EXPECT_EQ(BMsgGetU32(p.get(), 1), 0u) << h.what;
        BMsgGetStructEnd(p.get(), &saved);
        EXPECT_EQ(BMsgGetU32(p.get(), 3), 0u) << h.what;
        EXPECT_LE(p->writePos, p->capacityEnd) << h.what;
        // The counted array's count fits its field: that one is not a lie
        // about the payload's structure; nor is a structure whose body does
        // not read as fields (it may hold raw words).
        if (std::string(h.what) != "huge counted array" &&
            std::string(h.what) != "member longer than its structure") {
            EXPECT_FALSE(BMsgValidate(p.get())) << h.what;
        }
    }
}

TEST(BMsgHostileTest, DeepNestingIsValidatedWithoutRecursion)
{
    // 200000 structures, each the only member of the one around it.
    const uint32_t depth = 200000;
    std::vector<uint8_t> payload;
    payload.reserve(depth * 8 + 8);
    for (uint32_t i = 0; i < depth; ++i) {
        put_le32(payload, 0x140);
        // Structure i holds the headers of those inside it plus the 8-byte u32 field. The first
        // length is 199999 * 8 + 8 = 1600000 and the last is 8, so each body ends at the payload's
        // end.
        put_le32(payload, (depth - 1 - i) * 8 + 8);
    }
    put_le32(payload, 0x124);
    put_le32(payload, 42);
    std::unique_ptr<STPPacket> p = received(payload);
    EXPECT_TRUE(BMsgValidate(p.get()));
    // This is the top byte of the first length word: 1600000 is 0x00186A00 and becomes 0x7F186A00.
    // The inner lengths stay correct, so the outermost one alone must cause the failure.
    payload[7] = 0x7F;  // the outermost structure now overruns the payload
    std::unique_ptr<STPPacket> bad = received(payload);
    EXPECT_FALSE(BMsgValidate(bad.get()));
}

TEST(BMsgHostileTest, StructuresMayHoldRawWords)
{
    // An entity id as an interface sends it: number 0x11, type 6 (the word 6
    // would be a field claiming 6 bytes where only 4 are left).
    Bytes b;
    b.word(0x124).word(1).word(0x240).word(16).word(0x11).word(0).word(6).word(0).word(0x324).word(3);
    std::unique_ptr<STPPacket> p = received(b.v);
    EXPECT_TRUE(BMsgValidate(p.get()));
    uint64_t saved;
    BMsgGetStructBegin(p.get(), &saved, 2);
    // The body is read as plain words straight after the begin call, without a tag search. The end
    // call restores the outer scope, and field 3 is then reached through the length 16, whatever
    // the body holds.
    EXPECT_EQ(p->getU32(), 0x11u);
    BMsgGetStructEnd(p.get(), &saved);
    EXPECT_EQ(BMsgGetU32(p.get(), 3), 3u);
}

// A reader that asks for everything a generated dispatcher could ask for,
// in an order chosen by the generator.
void probe(STPPacket *p, std::mt19937 &r)
{
    std::vector<uint64_t> scopes;
    for (int step = 0; step < 40; ++step) {
        int32_t id = static_cast<int32_t>(r() % 12) - 1;
        switch (r() % 11) {
        case 0: BMsgGetU8(p, id); break;
        case 1: BMsgGetU16(p, id); break;
        case 2: BMsgGetU32(p, id); break;
        case 3: BMsgGetU64(p, id); break;
        case 4: BMsgGetF64(p, id); break;
        case 5: gen_free_hook(BMsgGetString(p, id)); break;
        case 6: {
            const char *s = BMsgGetStringRef(p, id);
            if (s) {
                EXPECT_LT(reinterpret_cast<const uint8_t *>(s + strlen(s)), p->capacityEnd);
            }
            break;
        }
        case 7: {
            uint32_t count = 0;
            static const int32_t sizes[] = {1, 2, 4, 8, 3};
            int32_t size = sizes[r() % 5];
            void *array = BMsgGetCountedArray(p, id, &count, size);
            EXPECT_LE(static_cast<int64_t>(count), static_cast<int64_t>(p->capacity()));
            gen_free_hook(array);
            break;
        }
        case 8: {
            // The request below is for 0 to 5 elements of 8 bytes, which is what dst can hold.
            uint64_t dst[5];
            BMsgGetArray(p, id, dst, static_cast<int32_t>(r() % 6), 8);
            break;
        }
        case 9: {
            uint64_t saved;
            // The saved scope is pushed even if nothing was found, and may be closed by either end
            // call, so structure and array scopes must be interchangeable here.
            if (r() % 2)
                BMsgGetStructBegin(p, &saved, id);
            else
                BMsgGetAnonArrayBegin(p, &saved);
            scopes.push_back(saved);
            break;
        }
        default:
            if (!scopes.empty()) {
                BMsgGetStructEnd(p, &scopes.back());
                scopes.pop_back();
            }
            break;
        }
        EXPECT_LE(p->writePos, p->capacityEnd);
        EXPECT_LE(p->fieldScopeStart, p->fieldScopeEnd + 4);
    }
    while (!scopes.empty()) {
        BMsgGetArrayEnd(p, &scopes.back());
        scopes.pop_back();
    }
}

// Builds a well-formed payload in 2 to 9 random steps, so that mutate starts from something the
// readers can follow. A step may add no field: it can close a structure or find none open.
std::vector<uint8_t> seed_payload(std::mt19937 &r, uint32_t flags)
{
    STPPacket out = outgoing(flags);
    const uint32_t block[3] = {1, 2, 3};
    int32_t fields = 2 + static_cast<int32_t>(r() % 8);
    std::vector<int32_t> open;
    for (int32_t i = 0; i < fields; ++i) {
        int32_t id = static_cast<int32_t>(r() % 10);
        switch (r() % 8) {
        case 0: BMsgPutU8(&out, id, static_cast<uint8_t>(r())); break;
        case 1: BMsgPutU16(&out, id, static_cast<uint16_t>(r())); break;
        case 2: BMsgPutU32(&out, id, r()); break;
        case 3: BMsgPutU64(&out, id, (static_cast<uint64_t>(r()) << 32) | r()); break;
        case 4: BMsgPutString(&out, id, (r() % 4) ? "some text" : nullptr); break;
        case 5: BMsgPutCountedArray(&out, id, block, static_cast<int32_t>(r() % 4), 4); break;
        case 6: {
            int32_t slot;
            BMsgPutStructBegin(&out, &slot, id);
            open.push_back(slot);
            break;
        }
        default:
            if (!open.empty()) {
                BMsgPutStructEnd(&out, &open.back());
                open.pop_back();
            }
            break;
        }
    }
    while (!open.empty()) {
        BMsgPutStructEnd(&out, &open.back());
        open.pop_back();
    }
    return sent_payload(&out);
}

// Makes 1 to 4 edits. Inserting or erasing a byte shifts what follows off its four-byte boundary,
// and truncation can empty the vector, which ends the loop because r() % s.size() needs a non-zero
// size.
void mutate(std::vector<uint8_t> &s, std::mt19937 &r)
{
    static const uint32_t words[] = {0, 1, 3, 4, 0x10, 0x40, 0x50, 0x7FFFFFFF, 0x80000000,
                                     0xFFFFFFFF, 0xFFFFFFFC, 0xFFFFFF40, 0x140, 0x150};
    int edits = 1 + static_cast<int>(r() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = r() % s.size();
        switch (r() % 5) {
        case 0: s[at] ^= static_cast<uint8_t>(1u << (r() % 8)); break;
        case 1: {
            uint32_t w = words[r() % (sizeof words / sizeof words[0])];
            // Rounding down, such as 10 to 8, puts the word where a tag or length would start. The
            // loop bound cuts it short in an incomplete last word.
            size_t base = at & ~static_cast<size_t>(3);
            for (size_t i = 0; i < 4 && base + i < s.size(); ++i)
                s[base + i] = static_cast<uint8_t>(w >> (8 * i));
            break;
        }
        case 2: s.insert(s.begin() + static_cast<long>(at), static_cast<uint8_t>(r())); break;
        case 3: s.erase(s.begin() + static_cast<long>(at)); break;
        default: s.resize(at); break;
        }
    }
}

TEST(BMsgHostileTest, MutatedPayloadsNeverBreakTheReaders)
{
    // A fixed seed makes a failing iteration repeatable. Payloads, edits and probes share this
    // generator, so an added draw changes what comes after it.
    std::mt19937 r(1108);
    MessageCapture quiet;  // zero-length warnings
    int valid = 0;
    int invalid = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        uint32_t flags = (r() % 2) ? STP_FLAG_LAYOUT64 | 1 : 1;
        std::vector<uint8_t> payload = seed_payload(r, flags);
        mutate(payload, r);
        std::unique_ptr<STPPacket> p = received(payload, flags);
        if (BMsgValidate(p.get()))
            ++valid;
        else
            ++invalid;
        // The probe runs whatever the validator answered, so the readers must keep to their bounds
        // without a prior check.
        probe(p.get(), r);
        quiet.clear();
    }
    // Both outcomes must pass 1000 of the 20000 iterations, so a change that makes nearly all
    // payloads valid, or nearly all invalid, is noticed.
    EXPECT_GT(valid, 1000);
    EXPECT_GT(invalid, 1000);
}

}  // namespace
