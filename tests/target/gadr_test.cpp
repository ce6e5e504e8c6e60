/*
 * Exercises the functions on gadr, an address held as two 32-bit words, lo and hi, whose meaning
 * depends on one mode shared by the whole process: 16 bit, 16 bit with a 16-bit segment, 32 bit or
 * 64 bit. A test picks a mode through the fixture, calls a function and compares both result words
 * with Is, so an unwanted change to hi shows up as well. Because the mode outlives a test, the
 * fixture puts it back to 32 bit afterwards. Where reports matter, a TargetMessages object is
 * created before the calls and its collected texts are checked after them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "target/records/gadr.h"
#include "target/target_messages.h"

namespace {

// In the segmented mode the segment sits in the upper half of lo, not in hi: G(0x0003FFF0) is
// segment 3, offset 0xFFF0.
gadr G(uint32_t lo, uint32_t hi = 0) { return gadr{lo, hi}; }

// Every test runs in a chosen mode and leaves the start-up mode behind.
class GadrTest : public ::testing::Test {
protected:
    // This also runs after a failed ASSERT, so a test that stops early cannot pass its mode on to
    // the next one. The start-up mode test relies on it whenever it is not the first to run.
    void TearDown() override { gadr_set_mode(GADR_MODE_32BIT); }
    static void mode(uint32_t m) { gadr_set_mode(m); }
};

::testing::AssertionResult Is(const gadr &a, uint32_t lo, uint32_t hi)
{
    // The words are compared directly because gadr_equal follows the mode: in 32-bit mode it
    // ignores hi and would hide a wrong value there.
    if (a.lo == lo && a.hi == hi)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << std::hex << "got {lo 0x" << a.lo << ", hi 0x" << a.hi << "}, want {lo 0x" << lo
           << ", hi 0x" << hi << "}";
}

// No mode is set before the first check, which reads what process start or the last TearDown left.
// Each later set call must return the mode set by the one before it, so the order of these lines
// matters.
TEST_F(GadrTest, ModeStartsAt32BitAndSetReturnsThePrevious)
{
    EXPECT_EQ(gadr_get_mode(), GADR_MODE_32BIT);
    EXPECT_TRUE(gadr_is_mode_32bit());
    EXPECT_EQ(gadr_set_mode(GADR_MODE_64BIT), GADR_MODE_32BIT);
    EXPECT_TRUE(gadr_is_mode_64bit());
    EXPECT_FALSE(gadr_is_mode_32bit());
    EXPECT_EQ(gadr_set_mode(GADR_MODE_16BIT_16SEG), GADR_MODE_64BIT);
    EXPECT_TRUE(gadr_is_mode_16bit_16seg());
    EXPECT_EQ(gadr_set_mode(GADR_MODE_16BIT), GADR_MODE_16BIT_16SEG);
    EXPECT_TRUE(gadr_is_mode_16bit());
}

TEST_F(GadrTest, ModeTableNamesEncodingsAndSizes)
{
    // The mode is written as a plain number so that the numeric values are pinned as well as the
    // names. An address size of 2 fits both mode 0 and mode 1, and only the segment size seg tells
    // them apart.
    struct Row {
        uint32_t mode;
        const char *name;
        uint8_t encoding;
        uint32_t size, seg;
    };
    const Row rows[] = {
        {0, "16bit", 2, 2, 0},
        {1, "16bit-16seg", 66, 2, 2},
        {2, "32bit", 4, 4, 0},
        {3, "64bit", 8, 8, 0},
    };
    TargetMessages msgs;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(adr_name_from_mode(r.mode), r.name);
        EXPECT_EQ(gadr_encoding_from_mode(r.mode), r.encoding);
        EXPECT_EQ(gadr_mode_from_encoding(r.encoding), r.mode);
        EXPECT_EQ(gadr_get_mode_for_adr_byte_size(r.size, r.seg), r.mode);
    }
    // The collector was created before the loop, so this covers the lookups of all rows: a known
    // mode, encoding or size reports nothing.
    EXPECT_TRUE(msgs.library().empty());
}

TEST_F(GadrTest, UnknownModesAndSizesReportAndFallBack)
{
    // The expected texts below are in call order, so a call added or moved here needs the same
    // change in that list. The numeric fallbacks are those of 32-bit mode: encoding 4 and mode 2.
    TargetMessages msgs;
    EXPECT_STREQ(adr_name_from_mode(4), "unknown");
    EXPECT_EQ(gadr_encoding_from_mode(7), 4);
    EXPECT_EQ(gadr_mode_from_encoding(3), 2u);
    // Size 4 is known on its own, but not together with a segment size of 2, so the pair is
    // refused just like the unknown size 3.
    EXPECT_EQ(gadr_get_mode_for_adr_byte_size(4, 2), 2u);
    EXPECT_EQ(gadr_get_mode_for_adr_byte_size(3, 0), 2u);
    const std::vector<std::string> want = {
        "[adr_name_from_mode]: unknown mode!",
        "[gadr_encoding_from_mode]: unknown mode!",
        "[gadr_mode_from_encoding]: unknown mode!",
        "[gadr_get_mode_for_adr_byte_size]: bad adr parameters",
        "[gadr_get_mode_for_adr_byte_size]: bad adr parameters",
    };
    EXPECT_EQ(msgs.library_texts(), want);
    for (const auto &m : msgs.library())
        EXPECT_EQ(m.level, GEN_MSG_ERROR);
}

TEST_F(GadrTest, ConstructionIgnoresTheMode)
{
    // The narrowest mode is chosen on purpose: a function that cut its input to the mode would
    // turn 0x12345678 into 0x5678.
    mode(GADR_MODE_16BIT);
    gadr a;
    EXPECT_TRUE(Is(gadr_from_u32(a, 0x12345678), 0x12345678, 0));
    EXPECT_TRUE(Is(gadr_from_u64(a, 0x0123456789ABCDEFull), 0x89ABCDEF, 0x01234567));
    EXPECT_EQ(gadr_to_u64(a), 0x0123456789ABCDEFull);
    EXPECT_TRUE(Is(gadr_set_invalid(a), 0xFFFFFFFF, 0xFFFFFFFF));
    gadr_clear(a);
    EXPECT_TRUE(Is(a, 0, 0));
    gadr b = G(5, 6);
    // Comparing addresses proves that the call returns its destination itself and not a copy,
    // which lets calls be nested.
    EXPECT_EQ(&gadr_copy(a, b), &a);
    EXPECT_TRUE(Is(a, 5, 6));
}

TEST_F(GadrTest, SignExtendOnlyIn64BitModeAndOnlyWhenHiIsZero)
{
    // Bit 31 of lo decides: 0x80000000 fills hi with ones and 0x7FFFFFFF leaves it 0. A hi that is
    // already nonzero counts as a full 64-bit address and is kept.
    mode(GADR_MODE_64BIT);
    gadr a = G(0x80000000);
    EXPECT_TRUE(Is(gadr_sign_extend(a), 0x80000000, 0xFFFFFFFF));
    a = G(0x7FFFFFFF);
    EXPECT_TRUE(Is(gadr_sign_extend(a), 0x7FFFFFFF, 0));
    a = G(0x80000000, 1);
    EXPECT_TRUE(Is(gadr_sign_extend(a), 0x80000000, 1));
    mode(GADR_MODE_32BIT);
    a = G(0x80000000);
    EXPECT_TRUE(Is(gadr_sign_extend(a), 0x80000000, 0));
}

TEST_F(GadrTest, CheckFormatWarnsAndClearsHi)
{
    struct Row {
        uint32_t mode;
        gadr a;
        bool ok;
        const char *warning;
    };
    // In 16-bit mode a nonzero upper half of lo is refused, except in the all-ones invalid value,
    // which passes with hi either 0 or all ones. In mode 1 the same upper half is the segment, so
    // 0x00011234 is well formed there.
    const Row rows[] = {
        {0, G(0x1234), true, nullptr},
        {0, G(0xFFFFFFFF), true, nullptr},
        {0, G(0xFFFFFFFF, 0xFFFFFFFF), true, nullptr},
        {0, G(0x00011234), false, "gadr: invalid 16bit address format"},
        {1, G(0x00011234), true, nullptr},
        {1, G(0x1234, 1), false, "gadr: invalid 16bit_16seg address format"},
        {2, G(0x1234, 1), false, "gadr: invalid 32bit address format"},
        {3, G(0x1234, 1), true, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " lo " << r.a.lo);
        mode(r.mode);
        TargetMessages msgs;
        // The check may write to its argument, so it gets a copy and the row keeps the original
        // for the second call.
        gadr a = r.a;
        EXPECT_EQ(gadr_check_format(a, true), r.ok);
        if (r.ok) {
            EXPECT_TRUE(Is(a, r.a.lo, r.a.hi));
            EXPECT_TRUE(msgs.library().empty());
        } else {
            EXPECT_EQ(a.hi, 0u);
            ASSERT_EQ(msgs.library().size(), 1u);
            EXPECT_EQ(msgs.library()[0].text, r.warning);
            EXPECT_EQ(msgs.library()[0].level, GEN_MSG_WARNING);
            msgs.clear();
            // The first call cleared hi, so the original must be loaded again: in 32-bit mode
            // {0x1234, 0} is well formed and the second call would then return true. With false as
            // the second argument the verdict is the same but no warning is sent.
            a = r.a;
            EXPECT_FALSE(gadr_check_format(a, false));
            EXPECT_TRUE(msgs.library().empty());
        }
    }
}

// zero, invalid, null-or-invalid, usable for each mode.
TEST_F(GadrTest, PredicatesFollowEachModesSignificantPart)
{
    struct Row {
        uint32_t mode;
        gadr a;
        bool zero, invalid, null_or_invalid, usable;
    };
    // The predicates do not look at the same bits. In 32-bit mode {0, 5} is not zero, since hi
    // counts there, yet it is null-or-invalid, which goes by lo. In segmented mode 0x00050000 has
    // a zero offset but is not null because of its segment, and it is still not usable.
    // {0xFFFFFFFF, 0} is invalid in 32-bit mode and an ordinary address in 64-bit mode.
    const Row rows[] = {
        {2, G(0xFFFFFFFF, 0xFFFFFFFF), false, true, true, false},
        {2, G(0xFFFFFFFF, 0), false, true, true, false},
        {2, G(0, 0), true, false, true, false},
        {2, G(0, 5), false, false, true, false},
        {2, G(0x1000, 0), false, false, false, true},
        {3, G(0xFFFFFFFF, 0), false, false, false, true},
        {3, G(0xFFFFFFFF, 0xFFFFFFFF), false, true, true, false},
        {3, G(0, 1), false, false, false, true},
        {3, G(0, 0), true, false, true, false},
        {1, G(0x00050000), true, false, false, false},  // zero offset, segment 5
        {1, G(0x0005FFFF), false, true, true, false},
        {1, G(0x00050010), false, false, false, true},
        {0, G(0x0000FFFF), false, true, true, false},
        {0, G(0x00000000), true, false, true, false},
        {0, G(0x00000010), false, false, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " lo 0x" << std::hex << r.a.lo
                                        << " hi 0x" << r.a.hi);
        mode(r.mode);
        EXPECT_EQ(gadr_is_zero(r.a), r.zero);
        EXPECT_EQ(gadr_is_nonzero(r.a), !r.zero);
        EXPECT_EQ(gadr_is_invalid(r.a), r.invalid);
        EXPECT_EQ(gadr_is_valid(r.a), !r.invalid);
        EXPECT_EQ(gadr_is_null_or_invalid(r.a), r.null_or_invalid);
        // Usable is not simply the opposite of null-or-invalid: the row with segment 5 and offset
        // 0 is false for both.
        EXPECT_EQ(gadr_is_usable(r.a), r.usable);
    }
}

TEST_F(GadrTest, ComparisonsUseTheSignificantPart)
{
    mode(GADR_MODE_16BIT);
    // Offset 1 is below offset 2, although the whole lo words compare the other way round; the
    // segmented mode below gets the same operands and gives 1.
    EXPECT_EQ(gadr_compare(G(0x00020001), G(0x00010002)), -1);  // offsets only
    EXPECT_EQ(gadr_compare_u64(G(0x00020001), 1), 0);
    mode(GADR_MODE_16BIT_16SEG);
    EXPECT_EQ(gadr_compare(G(0x00020001), G(0x00010002)), 1);  // segment counts
    mode(GADR_MODE_32BIT);
    EXPECT_EQ(gadr_compare(G(5, 9), G(5, 1)), 0);  // hi ignored
    EXPECT_TRUE(gadr_equal(G(5, 9), G(5, 1)));
    EXPECT_TRUE(gadr_less(G(4), G(5)));
    EXPECT_TRUE(gadr_less_equal(G(5), G(5)));
    EXPECT_TRUE(gadr_not_equal(G(4), G(5)));
    // The comparison is unsigned: read as signed, 0xFFFFFFFF would be -1 and come out below 1.
    EXPECT_EQ(gadr_compare_u32(G(0xFFFFFFFF), 1), 1);
    mode(GADR_MODE_64BIT);
    EXPECT_EQ(gadr_compare(G(0, 1), G(0xFFFFFFFF, 0)), 1);
    EXPECT_EQ(gadr_compare(G(5, 1), G(5, 1)), 0);
    EXPECT_EQ(gadr_compare_u64(G(0, 1), 0x100000000ull), 0);
    // {0, 1} is 0x100000000, one above the largest 32-bit value. A comparison of lo alone would
    // see 0 and answer -1.
    EXPECT_EQ(gadr_compare_u32(G(0, 1), 0xFFFFFFFF), 1);
    EXPECT_EQ(gadr_compare_u32(G(3, 0), 4), -1);
    EXPECT_FALSE(gadr_less_u32(G(0, 1), 0xFFFFFFFF));
    EXPECT_FALSE(gadr_less_equal_u32(G(0, 1), 0xFFFFFFFF));
    EXPECT_TRUE(gadr_less_equal_u32(G(4, 0), 4));
}

TEST_F(GadrTest, WrapLessEqualAllowsAWrapOfLessThanHalfTheSpace)
{
    mode(GADR_MODE_32BIT);
    EXPECT_TRUE(gadr_wrap_le(G(0x10), G(0x20)));
    // Going forward from 0xFFFFF000 to 0x1000 takes 0x2000 bytes, so this counts as a short wrap.
    // From 0x2000 to 0x1000 it would take 0xFFFFF000, more than half the space, so the next check
    // is false.
    EXPECT_TRUE(gadr_wrap_le(G(0xFFFFF000), G(0x1000)));
    EXPECT_FALSE(gadr_wrap_le(G(0x2000), G(0x1000)));
    EXPECT_TRUE(gadr_wrap_gt(G(0x2000), G(0x1000)));
    mode(GADR_MODE_16BIT);
    EXPECT_TRUE(gadr_wrap_le(G(0xF000), G(0x0100)));
    // The forward distance is 0x8100, just over half of the 16-bit space; from 0xF000 it is only
    // 0x1100.
    EXPECT_FALSE(gadr_wrap_le(G(0x8000), G(0x0100)));
    mode(GADR_MODE_64BIT);
    EXPECT_TRUE(gadr_wrap_le(G(0, 0xFFFFFFFF), G(0x10, 0)));
    EXPECT_TRUE(gadr_wrap_le(G(9, 1), G(1, 2)));
    EXPECT_FALSE(gadr_wrap_le(G(9, 2), G(1, 1)));
}

TEST_F(GadrTest, MinAndMax)
{
    mode(GADR_MODE_32BIT);
    gadr r;
    // In 32-bit mode 7 is less than 9 whatever hi holds, and the result comes back with hi
    // cleared. In 64-bit mode below, the same operands change places because {7, 1} is
    // 0x100000007.
    EXPECT_TRUE(Is(gadr_min(r, G(7, 1), G(9, 0)), 7, 0));
    EXPECT_TRUE(Is(gadr_max(r, G(7, 1), G(9, 0)), 9, 0));
    gadr a = G(7), b = G(9);
    EXPECT_EQ(&gadr_min_ref(a, b), &a);
    EXPECT_EQ(&gadr_max_ref(a, b), &b);
    mode(GADR_MODE_64BIT);
    EXPECT_TRUE(Is(gadr_min(r, G(7, 1), G(9, 0)), 9, 0));
    EXPECT_TRUE(Is(gadr_max(r, G(7, 1), G(9, 0)), 7, 1));
    mode(GADR_MODE_16BIT);
    TargetMessages msgs;
    // The 16-bit results are still correct, but each of the two calls adds one report, hence the
    // two equal texts expected below.
    EXPECT_TRUE(Is(gadr_min(r, G(7), G(9)), 7, 0));
    EXPECT_EQ(&gadr_max_ref(a, b), &b);
    EXPECT_EQ(msgs.library_texts(),
              (std::vector<std::string>{"gadr: unimplemented 16bit case",
                                        "gadr: unimplemented 16bit case"}));
}

TEST_F(GadrTest, AddKeepsSegmentAndHiWhileSubAndSumReachThem)
{
    mode(GADR_MODE_16BIT_16SEG);
    gadr a = G(0x0003FFF0, 7);
    // Offset 0xFFF0 + 0x20 gives 0x10010, of which 0x0010 is kept. Segment 3 and hi 7 stay, and
    // the segment 5 of the addend is ignored.
    EXPECT_TRUE(Is(gadr_add(a, G(0x00050020)), 0x00030010, 7));  // offset wraps, no carry
    gadr r;
    // Here the segments are added too, 3 + 5 = 8, but the carry out of the offset is dropped,
    // otherwise the segment would be 9. Unlike gadr_add, hi is cleared.
    EXPECT_TRUE(Is(gadr_sum(r, G(0x0003FFF0, 7), G(0x00050020)), 0x00080010, 0));
    a = G(0x00050010, 7);
    // Offset and segment are subtracted separately: 0x10 - 0x20 wraps to 0xFFF0 and 5 - 2 gives 3.
    // A borrow into the segment would have left 2.
    EXPECT_TRUE(Is(gadr_sub(a, G(0x00020020)), 0x0003FFF0, 0));
    EXPECT_TRUE(Is(gadr_difference(r, G(0x00050010, 7), G(0x00020020)), 0x0003FFF0, 0));
    EXPECT_TRUE(Is(gadr_offset(r, G(0x00050010, 7), -0x20), 0x0005FFF0, 0));

    mode(GADR_MODE_16BIT);
    a = G(0x10, 0);
    EXPECT_TRUE(Is(gadr_sub(a, G(0x20)), 0xFFF0, 0));
    EXPECT_TRUE(Is(gadr_sum(r, G(0x0001FFFF), G(2)), 0x0001, 0));

    mode(GADR_MODE_32BIT);
    a = G(0xFFFFFFF0, 3);
    EXPECT_TRUE(Is(gadr_add(a, G(0x20)), 0x10, 3));
    // This continues from the 0x10 left by the add above. Subtraction clears hi, while addition
    // kept its 3.
    EXPECT_TRUE(Is(gadr_sub(a, G(0x20)), 0xFFFFFFF0, 0));
    EXPECT_EQ(gadr_add_if_valid(a, G(1)), &a);
    gadr_set_invalid(a);
    // The null result is the only sign that nothing was added. A plain add would turn 0xFFFFFFFF
    // into 0 and so make an invalid address look like a null one.
    EXPECT_EQ(gadr_add_if_valid(a, G(1)), nullptr);
    EXPECT_EQ(gadr_add_u32_if_valid(a, 1), nullptr);
    EXPECT_TRUE(Is(a, 0xFFFFFFFF, 0xFFFFFFFF));
}

TEST_F(GadrTest, SignedOperandsWrapAndCarryByMode)
{
    mode(GADR_MODE_64BIT);
    // The next four checks form a chain, each working on the value the one before left in a. The
    // -1 is taken as signed: 0x100000000 - 1 = 0xFFFFFFFF, where adding an unsigned 0xFFFFFFFF
    // would give 0x1FFFFFFFF.
    gadr a = G(0, 1);
    EXPECT_TRUE(Is(gadr_add_u32(a, -1), 0xFFFFFFFF, 0));  // 0xFFFFFFFF decreases by one
    EXPECT_TRUE(Is(gadr_add_u64(a, 1), 0, 1));
    EXPECT_TRUE(Is(gadr_sub_i32(a, 1), 0xFFFFFFFF, 0));
    // 0xFFFFFFFF - 0x100000000 is -1, which wraps to all ones in both words.
    EXPECT_TRUE(Is(gadr_sub_u64(a, 0x100000000ull), 0xFFFFFFFF, 0xFFFFFFFF));
    gadr r;
    EXPECT_TRUE(Is(gadr_offset(r, G(0xFFFFFFFF), 1), 0, 1));
    EXPECT_TRUE(Is(gadr_offset_neg(r, G(0, 1), 1), 0xFFFFFFFF, 0));
    EXPECT_TRUE(Is(gadr_offset_u64(r, G(1), 0x200000000ull), 1, 2));
    EXPECT_TRUE(Is(gadr_offset_neg_u64(r, G(1, 2), 0x200000000ull), 1, 0));

    mode(GADR_MODE_32BIT);
    a = G(5, 9);
    EXPECT_TRUE(Is(gadr_add_u32(a, -1), 4, 9));
    EXPECT_TRUE(Is(gadr_add_u64(a, 0x1FFFFFFFCull), 0, 9));  // low 32 bits only
    // The forms that write to a separate result clear hi here, while the in-place adds above kept
    // the 9.
    EXPECT_TRUE(Is(gadr_offset(r, G(0xFFFFFFFF, 9), 1), 0, 0));

    mode(GADR_MODE_16BIT);
    a = G(0x0000FFFF);
    EXPECT_TRUE(Is(gadr_add_u32(a, 0x10001), 0, 0));  // low 16 bits of n
}

TEST_F(GadrTest, DistanceAndDifference)
{
    mode(GADR_MODE_32BIT);
    EXPECT_EQ(gadr_distance(G(0x10), G(0x20)), -0x10);
    // The 32-bit difference is widened with zeros, whereas in 16-bit mode below the same operands
    // give a negative number widened to all 64 bits.
    EXPECT_EQ(gadr_difference_u64(G(0x10), G(0x20)), 0xFFFFFFF0ull);
    mode(GADR_MODE_16BIT);
    EXPECT_EQ(gadr_distance(G(0x10), G(0x20)), -0x10);
    EXPECT_EQ(gadr_difference_u64(G(0x10), G(0x20)), 0xFFFFFFFFFFFFFFF0ull);
    mode(GADR_MODE_64BIT);
    EXPECT_EQ(gadr_distance(G(0, 1), G(0x10, 0)), -0x10);  // low 32 bits of the difference
    EXPECT_EQ(gadr_difference_u64(G(0, 1), G(0x10, 0)), 0xFFFFFFF0ull);
}

TEST_F(GadrTest, ValueFormsLeaveTheirArgumentAlone)
{
    mode(GADR_MODE_32BIT);
    const gadr a = G(0xFFFFFFFF, 0);
    // An all-ones address is not refused here: 0xFFFFFFFF + 2 simply wraps to 1.
    EXPECT_TRUE(Is(gadr_plus(a, G(2)), 1, 0));
    EXPECT_TRUE(Is(gadr_plus_i32(a, -1), 0xFFFFFFFE, 0));
    EXPECT_TRUE(Is(gadr_plus_u32(a, 1), 0, 0));
    EXPECT_TRUE(Is(gadr_minus(a, G(1)), 0xFFFFFFFE, 0));
    EXPECT_TRUE(Is(gadr_minus_i32(a, -1), 0, 0));
    EXPECT_TRUE(Is(gadr_minus_u32(a, 1), 0xFFFFFFFE, 0));
    EXPECT_TRUE(Is(gadr_plus_raw64(a, 1), 0, 1));  // carry reaches hi in any mode
    EXPECT_TRUE(Is(gadr_minus_raw64(G(0, 1), 1), 0xFFFFFFFF, 0));
    EXPECT_TRUE(Is(gadr_masked(G(0x1234, 7), 0xF0), 0x30, 7));
    EXPECT_TRUE(Is(gadr_shifted_left(G(0x10), 4), 0x100, 0));
    EXPECT_TRUE(Is(gadr_shifted_right(G(0x100), 4), 0x10, 0));
    EXPECT_TRUE(Is(a, 0xFFFFFFFF, 0));
    gadr b = G(0xFFFFFFFF);
    // The old value is returned and b itself moves on, so both have to be checked.
    EXPECT_TRUE(Is(gadr_post_increment(b), 0xFFFFFFFF, 0));
    EXPECT_TRUE(Is(b, 0, 0));
    EXPECT_TRUE(Is(gadr_post_decrement(b), 0, 0));
    EXPECT_TRUE(Is(b, 0xFFFFFFFF, 0));
    mode(GADR_MODE_64BIT);
    b = G(0xFFFFFFFF);
    gadr_post_increment(b);
    EXPECT_TRUE(Is(b, 0, 1));
}

TEST_F(GadrTest, BitOperations)
{
    // No mode is set, so this runs in 32-bit mode, and hi still takes part in the two-word forms.
    // The u32 forms leave hi alone: masking with 0xFF keeps 0x0F0F0002 there. Each line works on
    // the result of the one before.
    gadr a = G(0xFF00FF00, 0x0F0F0F0F);
    EXPECT_TRUE(Is(gadr_and(a, G(0x0FF00FF0, 0xFFFF0000)), 0x0F000F00, 0x0F0F0000));
    EXPECT_TRUE(Is(gadr_or(a, G(1, 2)), 0x0F000F01, 0x0F0F0002));
    EXPECT_TRUE(Is(gadr_and_u32(a, 0xFF), 0x01, 0x0F0F0002));
    EXPECT_TRUE(Is(gadr_or_u32(a, 0x10), 0x11, 0x0F0F0002));
}

TEST_F(GadrTest, ScalingByMode)
{
    mode(GADR_MODE_32BIT);
    gadr a = G(0x10, 5);
    // A real multiplication or division clears hi, which is why the 5 disappears here but survives
    // factor 1 and divisor 0 below.
    EXPECT_TRUE(Is(gadr_mul(a, 3), 0x30, 0));
    EXPECT_TRUE(Is(gadr_div(a, 3), 0x10, 0));
    a = G(0xFFFFFFFF);
    EXPECT_TRUE(Is(gadr_mul(a, 4), 0xFFFFFFFF, 0));  // invalid stays invalid
    a = G(7, 5);
    EXPECT_TRUE(Is(gadr_mul(a, 1), 7, 5));  // factor 1 does nothing
    EXPECT_TRUE(Is(gadr_div(a, 0), 7, 5));  // divisor 0 is refused quietly
    mode(GADR_MODE_64BIT);
    a = G(0x80000001, 0);
    // 0x80000001 * 4 is 0x200000004, so 2 is carried into hi; a true multiplication by 6 would
    // give 0x300000006. Dividing by 4 therefore restores the start value.
    EXPECT_TRUE(Is(gadr_mul(a, 6), 0x00000004, 2));  // acts as 4
    EXPECT_TRUE(Is(gadr_div(a, 4), 0x80000001, 0));
    a = G(1);
    // Bit 0 moves to bit 40, which is bit 8 of hi, hence 0x100.
    EXPECT_TRUE(Is(gadr_shift_left(a, 40), 0, 0x100));  // in steps of at most 30
    EXPECT_TRUE(Is(gadr_shift_right(a, 40), 1, 0));
    mode(GADR_MODE_16BIT_16SEG);
    a = G(0x00038001);
    // 0x8001 * 2 is 0x10002; the bit above the offset is dropped and does not reach segment 3.
    EXPECT_TRUE(Is(gadr_mul(a, 2), 0x00030002, 0));  // offset wraps, segment kept
    a = G(0x0003FFFF);
    EXPECT_TRUE(Is(gadr_mul(a, 2), 0x0003FFFF, 0));  // invalid offset untouched
}

TEST_F(GadrTest, Alignment)
{
    mode(GADR_MODE_32BIT);
    gadr a = G(0x1234);
    EXPECT_TRUE(Is(gadr_align_down(a, 0x100), 0x1200, 0));
    a = G(0x1234);
    EXPECT_TRUE(Is(gadr_align_up(a, 0x100), 0x1300, 0));
    a = G(0x1200);
    // An address that is already aligned must stay where it is and not move on to 0x1300.
    EXPECT_TRUE(Is(gadr_align_up(a, 0x100), 0x1200, 0));
    a = G(0x1234);
    EXPECT_TRUE(Is(gadr_align_down(a, 0), 0x1234, 0));
    a = G(0xFFFFFFFF);
    // The invalid address is left alone; masked like any other it would become 0xFFFFFF00 and pass
    // for a valid one.
    EXPECT_TRUE(Is(gadr_align_down(a, 0x100), 0xFFFFFFFF, 0));
    mode(GADR_MODE_64BIT);
    a = G(0xFFFFFFF1, 0);
    EXPECT_TRUE(Is(gadr_align_up(a, 0x10), 0, 1));  // carry into hi
    a = G(0x1234, 7);
    EXPECT_TRUE(Is(gadr_align_down(a, 0x10), 0x1230, 7));
    {
        // The block gives this call a collector of its own. Only the report for the alignment 12
        // is checked, not the address that results.
        TargetMessages msgs;
        a = G(0x1234);
        gadr_align_up(a, 12);
        EXPECT_EQ(msgs.library_texts(),
                  std::vector<std::string>{"gadr_align_up: expected alignment to be power of 2"});
    }
    mode(GADR_MODE_16BIT);
    a = G(0xFFF1);
    EXPECT_TRUE(Is(gadr_align_up(a, 0x10), 0, 0));  // offset wraps
}

TEST_F(GadrTest, RangesIncludingWrappedOnes)
{
    struct Row {
        uint32_t x, low, high;
        int32_t want;
        bool warns;
    };
    // The result is 0 inside [low, high), -1 below and 1 above. With low above high the range
    // wraps: 0xFFFFF000 to 0x1000 spans 0x2000 bytes and holds both 0xFFFFF800 and 0x800. From
    // 0x2000 to 0x1000 the wrap would span more than half the space, so it is an invalid range;
    // 0x1800, in the gap between the bounds, gets its -1 without a warning, while 0x800 and 0x3000
    // warn.
    const Row rows[] = {
        {0x1000, 0x1000, 0x2000, 0, false},
        {0x1FFF, 0x1000, 0x2000, 0, false},
        {0x2000, 0x1000, 0x2000, 1, false},
        {0x0FFF, 0x1000, 0x2000, -1, false},
        {0x1000, 0x1000, 0x1000, 1, false},  // empty
        {0x0FFF, 0x1000, 0x1000, -1, false},
        {0xFFFFF800, 0xFFFFF000, 0x00001000, 0, false},
        {0x00000800, 0xFFFFF000, 0x00001000, 0, false},
        {0x00002000, 0xFFFFF000, 0x00001000, -1, false},
        {0x1800, 0x2000, 0x1000, -1, false},
        {0x0800, 0x2000, 0x1000, -1, true},
        {0x3000, 0x2000, 0x1000, 1, true},
    };
    mode(GADR_MODE_32BIT);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "x " << r.x << " [" << r.low << ", "
                                        << r.high << ")");
        TargetMessages msgs;
        EXPECT_EQ(gadr_in_range(G(r.x), G(r.low), G(r.high)), r.want);
        EXPECT_EQ(gadr_range_contains(G(r.x), G(r.low), G(r.high)), r.want == 0);
        EXPECT_EQ(gadr_range_below(G(r.x), G(r.low), G(r.high)), r.want == -1);
        EXPECT_EQ(gadr_range_above(G(r.x), G(r.low), G(r.high)), r.want == 1);
        if (r.warns) {
            // Four calls share this collector and each may warn, so the count is left open and
            // only the first message is examined.
            ASSERT_FALSE(msgs.library().empty());
            EXPECT_EQ(msgs.library()[0].text, "gadr: invalid range");
            EXPECT_EQ(msgs.library()[0].level, GEN_MSG_WARNING);
        } else {
            EXPECT_TRUE(msgs.library().empty());
        }
    }
}

TEST_F(GadrTest, RangeVariantsByMode)
{
    mode(GADR_MODE_32BIT);
    EXPECT_EQ(gadr_in_range_len(G(0x1FFF), G(0x1000), 0x1000), 0);
    // 0xFFFFF000 + 0x2000 wraps to an end of 0x1000, so 0x800 is inside.
    EXPECT_EQ(gadr_in_range_len(G(0x800), G(0xFFFFF000), 0x2000), 0);  // wraps
    EXPECT_EQ(gadr_in_range_len64(G(0x2000), G(0x1000), 0x1000), 1);
    EXPECT_EQ(gadr_in_range_u32(G(0x1500, 9), 0x1000, 0x2000), 0);  // hi ignored
    EXPECT_EQ(gadr_in_range_u32_len(G(0x0FFF), 0x1000, 0x10), -1);

    mode(GADR_MODE_16BIT);
    EXPECT_EQ(gadr_in_range(G(0x00051500), G(0x1000), G(0x2000)), 0);  // offsets only
    EXPECT_EQ(gadr_in_range_len(G(0x0010), G(0xFFF0), 0x40), 0);
    // Both bounds are cut to their offsets, 0x1000 and 0x2000, before the comparison.
    EXPECT_EQ(gadr_in_range_u32(G(0x1500), 0x31000, 0x42000), 0);

    mode(GADR_MODE_16BIT_16SEG);  // segment and offset together
    EXPECT_EQ(gadr_in_range(G(0x00051500), G(0x1000), G(0x2000)), 1);
    EXPECT_EQ(gadr_in_range(G(0x00051500), G(0x00051000), G(0x00052000)), 0);

    mode(GADR_MODE_64BIT);
    EXPECT_EQ(gadr_in_range(G(0x10, 1), G(0, 1), G(0x20, 1)), 0);
    EXPECT_EQ(gadr_in_range(G(0x10, 2), G(0, 1), G(0x20, 1)), 1);
    // From the top 4 GiB into the bottom 4 GiB is a well-formed wrap.
    EXPECT_EQ(gadr_in_range(G(0x10, 0), G(0, 0xFFFFFFFF), G(0x20, 0)), 0);
    // The end is {0, 1}. Added in 32 bits it would be 0, which would turn this into a wrapped
    // range.
    EXPECT_EQ(gadr_in_range_len(G(0xFFFFFFF8, 0), G(0xFFFFFFF0, 0), 0x10), 0);  // no 32-bit wrap
    EXPECT_EQ(gadr_in_range_len64(G(0x10, 1), G(0xFFFFFFF0, 0), 0x100), 0);
    EXPECT_EQ(gadr_in_range_u32(G(0x1500, 1), 0x1000, 0x2000), 1);
    EXPECT_EQ(gadr_in_range_u32(G(0x1500, 0), 0x1000, 0x2000), 0);
    EXPECT_EQ(gadr_in_range_u32_len(G(0x1500, 0), 0x1000, 0x1000), 0);
    EXPECT_EQ(gadr_in_range_u32_len(G(0x1500, 1), 0x1000, 0x1000), 1);
}

TEST_F(GadrTest, TextFormsInEveryMode)
{
    struct Row {
        uint32_t mode;
        gadr a;
        const char *full, *short_form;
    };
    // The full form pads to the width of the mode, and a segment is shown only when it is nonzero.
    // The short form drops leading zeros and a zero hi, but after a nonzero hi the low word keeps
    // its eight digits, as in 0x1_00000000. In 32-bit mode hi is never printed.
    const Row rows[] = {
        {0, G(0x0000001A), "0x001a", "0x1a"},
        {1, G(0x0003001A), "0x0003001a", "0x3001a"},
        {1, G(0x0000001A), "0x001a", "0x1a"},
        {2, G(0x00001000, 5), "0x00001000", "0x1000"},
        {3, G(0, 1), "0x00000001_00000000", "0x1_00000000"},
        {3, G(0x1000, 0), "0x00000000_00001000", "0x1000"},
    };
    for (const Row &r : rows) {
        mode(r.mode);
        EXPECT_STREQ(gadr_to_string(r.a), r.full);
        EXPECT_STREQ(gadr_to_short_string(r.a), r.short_form);
    }
}

TEST_F(GadrTest, TextBuffersSurviveSevenFurtherCalls)
{
    mode(GADR_MODE_32BIT);
    const char *first = gadr_to_string(G(0x11111111));
    // The result points into storage that later calls use again, and the short form is used here
    // to show that mixed calls do not overwrite it too early. Eight results, the first included,
    // must be able to exist side by side, for instance in one message.
    for (uint32_t i = 0; i < 7; ++i)
        gadr_to_short_string(G(i));
    EXPECT_STREQ(first, "0x11111111");
}

TEST_F(GadrTest, ScanHexGroups)
{
    struct Row {
        const char *text;
        uint32_t lo, hi;
        size_t consumed;
    };
    // Without a '_' the digits form one number, so ten digits leave 0x12 in hi and the last eight
    // in lo. Leading blanks, tabs and backspaces are skipped and count as consumed, as does the 0x
    // prefix.
    const Row rows[] = {
        {"12345678_9abcdef0", 0x9ABCDEF0, 0x12345678, 17},
        {"123456789a", 0x3456789A, 0x12, 10},
        {"0x1234", 0x1234, 0, 6},
        {"0X00000001ffffffff", 0xFFFFFFFF, 1, 18},
        {"12345678 9", 0x12345678, 0, 8},
        {" \t\b0xAbC,", 0xABC, 0, 8},
        {"12345678_zz", 0x12345678, 0, 9},  // '_' taken, no second group
        {"zz", 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // The start value 7 shows that both words are written even when no digit is found, as for
        // "zz".
        uint32_t lo = 7, hi = 7;
        const char *end = gadr_scan_hex(r.text, &lo, &hi);
        EXPECT_EQ(lo, r.lo);
        EXPECT_EQ(hi, r.hi);
        EXPECT_EQ(static_cast<size_t>(end - r.text), r.consumed);
    }
}

TEST_F(GadrTest, ScanStoresByModeWithScale)
{
    gadr a = G(9, 9);
    mode(GADR_MODE_32BIT);
    gadr_scan("12345678_9abcdef0", 1, a);
    EXPECT_TRUE(Is(a, 0x9ABCDEF0, 0));
    gadr_scan("0x100", 4, a);
    // The scale divides: 0x100 / 4 = 0x40.
    EXPECT_TRUE(Is(a, 0x40, 0));
    mode(GADR_MODE_16BIT_16SEG);
    gadr_scan("12345", 1, a);
    EXPECT_TRUE(Is(a, 0x2345, 0));
    mode(GADR_MODE_16BIT);
    gadr_scan("0x13579", 2, a);
    // The division comes before the cut to 16 bits: 0x13579 / 2 = 0x9ABC. Cutting first would give
    // 0x3579 / 2 = 0x1ABC.
    EXPECT_TRUE(Is(a, 0x9ABC, 0));
    mode(GADR_MODE_64BIT);
    gadr_scan("12345678_9abcdef0", 1, a);
    EXPECT_TRUE(Is(a, 0x9ABCDEF0, 0x12345678));
    TargetMessages msgs;
    gadr_scan("0x100", 4, a);
    // In 64-bit mode the scale 4 is reported and the value is stored undivided.
    EXPECT_TRUE(Is(a, 0x100, 0));
    EXPECT_EQ(msgs.library_texts(), std::vector<std::string>{"[gadr_scan]: illegal scale factor"});
}

TEST_F(GadrTest, ScanAdvanceMovesTheCursor)
{
    gadr a;
    const char *text = "0x10 0x20";
    EXPECT_TRUE(gadr_scan_advance(&text, 1, a));
    EXPECT_TRUE(Is(a, 0x10, 0));
    // The cursor stops right behind the last digit and leaves the blank, which the next call skips
    // by itself.
    EXPECT_STREQ(text, " 0x20");
    EXPECT_TRUE(gadr_scan_advance(&text, 1, a));
    EXPECT_TRUE(Is(a, 0x20, 0));
    // With no digits left the call returns false and the cursor stays at the end of the text, so a
    // loop over a list of addresses can stop on the result.
    EXPECT_FALSE(gadr_scan_advance(&text, 1, a));
    EXPECT_STREQ(text, "");
}

}  // namespace
