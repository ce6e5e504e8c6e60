// Type words of old debug files converted to the current encoding and back,
// case by case over the bit layouts of both.
#include <gtest/gtest.h>

#include <vector>

#include "st_messages.h"
#include "st_testdir.h"
#include "symtab/files/sttypeconv.h"
#include "symtab/symbols/stvarcodes.h"

namespace {

using stv::BT_INT;
using stv::TQ_ARRAY;
using stv::TQ_CONST;
using stv::TQ_POINTER;

// CONTINUED is tested in word 1 of both encodings and announces qualifiers in a further word;
// CONTINUED2 does so in new word 2. The last value is an option number, not a mask.
enum : uint32_t {
    CONTINUED = 1u << 1,
    CONTINUED2 = 1u << 17,
    OPT_WARN_FOR_TRUNCATED_TYPE_INFORMATION = 46,
};

// New words with the qualifiers given, slot 0 first.
struct NewWords {
    uint32_t w[3] = {0, 0, 0};
};

// A new qualifier is 4 bits wide. Slots 0-3 start at bit 16 of word 1, 4-7 at bit 0 of word 2,
// 8-10 at bit 20 of word 2 and the rest at bit 0 of word 3; slot 9, for instance, shifts by 20 + 4
// = 24. Word 2 has a gap at bits 16-19 because CONTINUED2 lies there. Nineteen slots fit: one more
// would shift by 32, which is undefined.
NewWords new_words(uint32_t bt, const std::vector<uint32_t> &tqs)
{
    NewWords n;
    n.w[0] = bt << 8;
    for (size_t k = 0; k < tqs.size(); ++k) {
        if (k <= 3)
            n.w[0] |= tqs[k] << (16 + 4 * k);
        else if (k <= 7)
            n.w[1] |= tqs[k] << (4 * (k - 4));
        else if (k <= 10)
            n.w[1] |= tqs[k] << (20 + 4 * (k - 8));
        else
            n.w[2] |= tqs[k] << (4 * (k - 11));
    }
    if (tqs.size() > 4)
        n.w[0] |= CONTINUED;
    if (tqs.size() > 11)
        n.w[1] |= CONTINUED2;
    return n;
}

// Old qualifier k of the two old words.
uint32_t old_tq(uint32_t o1, uint32_t o2, int k)
{
    // Old qualifiers are 3 bits wide. Slot 4 ends word 1 at bit 31, so slot 5 goes below slot 0,
    // at bit 13. k must not exceed 15, as 16 would shift by 32.
    if (k <= 4)
        return (o1 >> (17 + 3 * k)) & 7;
    if (k == 5)
        return (o1 >> 13) & 7;
    if (k <= 10)
        return (o2 >> (1 + 3 * (k - 6))) & 7;
    return (o2 >> (17 + 3 * (k - 11))) & 7;
}

TEST(StTypeConv, OldToNew)
{
    // Int, qualifier 0 Pointer.
    const uint32_t simple = (BT_INT << 6) | (TQ_POINTER << 17);
    uint32_t n1 = 0, n2 = 0, n3 = 0;
    ASSERT_EQ(ST_ConvertTypes(&simple, nullptr, &n1, &n2, &n3), 0);
    EXPECT_EQ((n1 >> 8) & 0x7F, BT_INT);
    EXPECT_EQ(ST_TypeQualifierSlot(n1, n2, n3, 0), TQ_POINTER);
    EXPECT_EQ(n1 & CONTINUED, 0u);

    // Qualifier 4 Array and 5 Pointer (stored out of order).
    const uint32_t fifth = (BT_INT << 6) | (TQ_ARRAY << 29) | (TQ_POINTER << 13);
    ASSERT_EQ(ST_ConvertTypes(&fifth, nullptr, &n1, &n2, &n3), 0);
    EXPECT_NE(n1 & CONTINUED, 0u);
    EXPECT_EQ(ST_TypeQualifierSlot(n1, n2, n3, 4), TQ_ARRAY);
    EXPECT_EQ(ST_TypeQualifierSlot(n1, n2, n3, 5), TQ_POINTER);
    // Qualifiers 4 and 5 belong in new word 2, so a null pointer for it is an error here.
    EXPECT_EQ(ST_ConvertTypes(&fifth, nullptr, &n1, nullptr, nullptr), 1);
    EXPECT_EQ(ST_ConvertTypes(nullptr, nullptr, &n1, &n2, &n3), 0);
    EXPECT_EQ(ST_ConvertTypes(&simple, nullptr, nullptr, &n2, &n3), 1);
}

TEST(StTypeConv, NewToOldByQualifierCount)
{
    // The counts lie around the limits: 6 qualifiers for old word 1 and 16 for both old words, 4
    // and 11 for new words 1 and 2.
    struct Case {
        size_t count;
        bool needsSecond;
    } cases[] = {{0, false}, {1, false}, {4, false}, {5, false}, {6, false}, {7, true}, {11, true},
                 {12, true}, {16, true}};
    for (const Case &c : cases) {
        std::vector<uint32_t> tqs;
        for (size_t k = 0; k < c.count; ++k)
            tqs.push_back(k % 2 ? TQ_ARRAY : TQ_POINTER);
        NewWords n = new_words(BT_INT, tqs);
        // All ones at the start, so a bit left unwritten would show up as a qualifier past the
        // count.
        uint32_t o1 = ~0u, o2 = ~0u;
        int32_t continued = -1;
        EXPECT_EQ(ST_UnconvertTypes(&n.w[0], &n.w[1], &n.w[2], &o1, c.needsSecond ? &o2 : nullptr, &continued), 0)
            << c.count;
        EXPECT_EQ(continued, c.needsSecond ? 1 : 0) << c.count;
        EXPECT_EQ((o1 & CONTINUED) != 0, c.needsSecond) << c.count;
        EXPECT_EQ((o1 >> 6) & 0x7F, BT_INT);
        // When old word 2 was not passed it is still all ones, hence the 0 in its place.
        for (size_t k = 0; k < 16; ++k)
            EXPECT_EQ(old_tq(o1, c.needsSecond ? o2 : 0, static_cast<int>(k)), k < c.count ? tqs[k] : 0u)
                << c.count << " slot " << k;
        // Back again: the same qualifiers.
        uint32_t b1 = 0, b2 = 0, b3 = 0;
        ASSERT_EQ(ST_ConvertTypes(&o1, c.needsSecond ? &o2 : nullptr, &b1, &b2, &b3), 0);
        for (size_t k = 0; k < c.count; ++k)
            EXPECT_EQ(ST_TypeQualifierSlot(b1, b2, b3, static_cast<int32_t>(k)), tqs[k]);
    }
    // Seven qualifiers without an old word 2 to hold them.
    NewWords seven = new_words(BT_INT, std::vector<uint32_t>(7, TQ_POINTER));
    uint32_t o1 = 0;
    int32_t continued = -1;
    EXPECT_EQ(ST_UnconvertTypes(&seven.w[0], &seven.w[1], &seven.w[2], &o1, nullptr, &continued), 1);
}

TEST(StTypeConv, ConstIsLeftOutAndTruncationReported)
{
    // Const takes new slot 0 but no old slot, so Pointer moves from slot 1 to slot 0.
    NewWords n = new_words(BT_INT, {TQ_CONST, TQ_POINTER});
    uint32_t o1 = 0, o2 = 0;
    int32_t continued = -1;
    ASSERT_EQ(ST_UnconvertTypes(&n.w[0], &n.w[1], &n.w[2], &o1, &o2, &continued), 0);
    EXPECT_EQ(old_tq(o1, o2, 0), TQ_POINTER);
    EXPECT_EQ(old_tq(o1, o2, 1), 0u);

    // One qualifier more than the old words hold. Without the option the excess is dropped
    // silently and the call succeeds.
    NewWords seventeen = new_words(BT_INT, std::vector<uint32_t>(17, TQ_POINTER));
    {
        StMessages messages;
        EXPECT_EQ(ST_UnconvertTypes(&seventeen.w[0], &seventeen.w[1], &seventeen.w[2], &o1, &o2, &continued), 0);
        EXPECT_EQ(messages.size(), 0u);
        EXPECT_EQ(old_tq(o1, o2, 15), TQ_POINTER);
    }
    // The option changes the result as well as the message: the same words now return 1.
    StOption warn(OPT_WARN_FOR_TRUNCATED_TYPE_INFORMATION, 1);
    StMessages messages;
    EXPECT_EQ(ST_UnconvertTypes(&seventeen.w[0], &seventeen.w[1], &seventeen.w[2], &o1, &o2, &continued), 1);
    EXPECT_EQ(messages.last(), "<libst>: ST_UnconvertTypes: new types too complex to convert to old format.\n");
    NewWords sixteen = new_words(BT_INT, std::vector<uint32_t>(16, TQ_POINTER));
    EXPECT_EQ(ST_UnconvertTypes(&sixteen.w[0], &sixteen.w[1], &sixteen.w[2], &o1, &o2, &continued), 0);
}

}  // namespace
