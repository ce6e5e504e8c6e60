// The marshalling buffer: growth, alignment, word order, short reads, blocks
// and the line-buffer operations.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/genalloc.h"
#include "stp/stp_buffer.h"

namespace {

// Exercises the buffer on its own, without packets or tags. Writers append at writePos, aligning
// values with zero bytes, and readers advance readPos over the same alignment until they meet
// writePos, where they give what is left, zero or null. The tests compare raw bytes where the
// layout matters and read values back where the round trip does. Variants taking an offset leave
// the cursors alone, and the last tests use the same storage as a text buffer that is appended to
// and read by lines.
std::vector<uint8_t> bytes_of(const STPBuffer &b)
{
    return std::vector<uint8_t>(b.start, b.writePos);
}

// Copies the text and frees the original, so callers can compare in one expression. The "<null>"
// marker keeps a null result distinct from an empty string.
std::string take_string(char *s)
{
    std::string out = s ? s : "<null>";
    gen_free_hook(s);
    return out;
}

// A u32 counts as a need of 7, so an empty buffer grows to 7 + 14 = 21. From 4 bytes, one growth
// gives 2 * 4 + 7 = 15, which holds both values; a second would have given 37.
TEST(StpBuffer, FirstWriteGrowsAnEmptyBufferToNeedPlus14)
{
    STPBuffer b(0);
    EXPECT_EQ(b.start, nullptr);
    b.putU32(0x11223344);
    EXPECT_EQ(b.capacity(), 21);
    EXPECT_EQ(b.writeOffset(), 4);
    // Growth doubles and adds the need: 2 * 21 + 7.
    STPBuffer c(4);
    c.putU32(1);
    c.putU32(2);
    EXPECT_EQ(c.capacity(), 2 * 4 + 7);
    EXPECT_EQ(c.getU32(), 1u);
    EXPECT_EQ(c.getU32(), 2u);
}

TEST(StpBuffer, ValuesAreAlignedWithZeroPadding)
{
    STPBuffer b(0);
    b.putU8(0xAA);
    b.putU16(0xBBCC);
    b.putU8(0xDD);
    b.putU32(0x01020304);
    // The u16 moves from offset 1 to 2 and the u32 from 5 to 8. The reads below must repeat the
    // same order of types, because padding is worked out from the offset and not stored.
    EXPECT_EQ(bytes_of(b),
              (std::vector<uint8_t>{0xAA, 0, 0xCC, 0xBB, 0xDD, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(b.getU8(), 0xAA);
    EXPECT_EQ(b.getU16(), 0xBBCC);
    EXPECT_EQ(b.getU8(), 0xDD);
    EXPECT_EQ(b.getU32(), 0x01020304u);
    EXPECT_EQ(b.readPos, b.writePos);
}

TEST(StpBuffer, SixtyFourBitWordOrderFollowsTheLayoutFlag)
{
    for (uint8_t layout : {0, 1}) {
        STPBuffer b(0);
        b.layout64 = layout;
        b.putU64(0x1111111122222222ull);
        b.putF64(-2.5);
        uint32_t first, second;
        memcpy(&first, b.start, 4);
        memcpy(&second, b.start + 4, 4);
        EXPECT_EQ(first, layout ? 0x22222222u : 0x11111111u);
        EXPECT_EQ(second, layout ? 0x11111111u : 0x22222222u);
        EXPECT_EQ(b.getU64(), 0x1111111122222222ull);
        EXPECT_EQ(b.getF64(), -2.5);
    }
}

TEST(StpBuffer, ShortReadsYieldWhatIsLeftOrZeroAndStopAtTheWriteEnd)
{
    struct Case {
        std::vector<uint8_t> data;
        int which;  // 16 or 32
        uint32_t expect;
    } cases[] = {
        {{0x34, 0x12}, 32, 0x1234},   // two bytes left: a u16
        {{0x7F}, 32, 0x7F},           // one byte: the byte
        {{1, 2, 3}, 32, 0},           // three: nothing
        {{0x55}, 16, 0x55},           // u16 with one byte left
        {{}, 16, 0},
    };
    for (const Case &c : cases) {
        STPBuffer b(c.data.data(), static_cast<int32_t>(c.data.size()));
        uint32_t got = c.which == 32 ? b.getU32() : b.getU16();
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(b.readPos, b.writePos);
    }
    // The u32 after a byte is read at the aligned offset 4, not at 1.
    uint8_t five[5] = {9, 0, 0, 0, 0};
    STPBuffer b(five, 5);
    b.getU8();
    EXPECT_EQ(b.getU32(), 0u);
    EXPECT_EQ(b.readOffset(), 5);
}

TEST(StpBuffer, StringsNullEmptyAndTruncated)
{
    STPBuffer b(0);
    b.putString(nullptr);
    b.putString("");
    b.putString("abc");
    // Null is a bare length 0, while "" has length 1 and its terminator at offset 8. Padding to 12
    // follows, then the length 4, so the text of "abc" starts at 16, where the reference must
    // point.
    EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0,
                                                0, 'a', 'b', 'c', 0}));
    EXPECT_EQ(take_string(b.getString()), "<null>");
    EXPECT_EQ(take_string(b.getString()), "");
    const char *ref = b.getStringRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_STREQ(ref, "abc");
    EXPECT_EQ(ref, reinterpret_cast<const char *>(b.start) + 16);

    // A length that promises more than there is reads as null, whatever it
    // claims (nothing is allocated for it).
    for (uint32_t claimed : {5u, 0xFFFFFFFFu, 0x80000000u}) {
        STPBuffer t(0);
        t.putU32(claimed);
        t.putText("abcd");
        EXPECT_EQ(t.getString(), nullptr) << claimed;
        EXPECT_EQ(t.readPos, t.writePos);
    }
}

TEST(StpBuffer, StringRefRefusesBytesWithoutTerminator)
{
    STPBuffer b(0);
    b.putU32(3);
    b.putText("xyz");
    // This write pads offset 7 with a zero right behind "xyz". That byte is outside the counted
    // three, so it must not be taken for the string's terminator.
    b.putU32(7);
    EXPECT_EQ(b.getStringRef(), nullptr);
    // The counted bytes are consumed all the same.
    EXPECT_EQ(b.getU32(), 7u);
    // getString terminates its copy itself.
    b.setReadOffset(0);
    EXPECT_EQ(take_string(b.getString()), "xyz");
}

TEST(StpBuffer, BlocksInBothLayouts)
{
    uint16_t three[3] = {0x0102, 0x0304, 0x0506};
    STPBuffer wide(0);
    wide.layout64 = 1;
    wide.putBlock(three, 3, 2);
    EXPECT_EQ(bytes_of(wide), (std::vector<uint8_t>{2, 0, 2, 1, 4, 3, 6, 5}));
    uint16_t back[3] = {};
    wide.getBlock(back, 3, 2);
    EXPECT_EQ(back[2], 0x0506);

    uint64_t big[2] = {0xAAAAAAAABBBBBBBBull, 0x1ull};
    for (uint8_t layout : {0, 1}) {
        STPBuffer b(0);
        b.layout64 = layout;
        b.putCountedBlock(big, 2, 8);
        uint32_t count = 0;
        auto *got = static_cast<uint64_t *>(b.getCountedBlock(count, 8));
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(got[0], big[0]);
        EXPECT_EQ(got[1], big[1]);
        gen_free_hook(got);
    }
}

TEST(StpBuffer, BlockWidthsConvertByLowOrderBytes)
{
    // Stored as 8-byte elements under the 64-bit layout, read as 4 and as 2.
    uint64_t src[2] = {0x1122334455667788ull, 0xFFFFFFFF00000001ull};
    // The wide layout records the stored element size, which lets getBlock convert between widths.
    // Narrowing keeps the low bytes, so 0x1122334455667788 read as 4 bytes gives 0x55667788.
    STPBuffer b(0);
    b.layout64 = 1;
    b.putBlock(src, 2, 8);
    uint32_t narrow[2] = {};
    b.getBlock(narrow, 2, 4);
    EXPECT_EQ(narrow[0], 0x55667788u);
    EXPECT_EQ(narrow[1], 0x00000001u);
    // Stored as u16, read into u64: zero-extended.
    uint16_t small[2] = {0xFFFF, 7};
    STPBuffer c(0);
    c.layout64 = 1;
    c.putBlock(small, 2, 2);
    uint64_t widened[2] = {9, 9};
    c.getBlock(widened, 2, 8);
    EXPECT_EQ(widened[0], 0xFFFFull);
    EXPECT_EQ(widened[1], 7ull);
}

TEST(StpBuffer, ShortBlocksFillWhatIsThereAndZeroTheRest)
{
    uint32_t two[2] = {5, 6};
    STPBuffer b(0);
    b.putBlock(two, 2, 4);
    // Filled with ones so that elements the reader failed to zero would show.
    uint32_t five[5] = {1, 1, 1, 1, 1};
    b.getBlock(five, 5, 4);
    EXPECT_EQ(five[0], 5u);
    EXPECT_EQ(five[1], 6u);
    EXPECT_EQ(five[2], 0u);
    EXPECT_EQ(five[4], 0u);
    EXPECT_EQ(b.readPos, b.writePos);
}

TEST(StpBuffer, CountedBlockWithImpossibleCountAllocatesNothing)
{
    for (uint8_t layout : {0, 1}) {
        STPBuffer b(0);
        b.layout64 = layout;
        b.putU32(0xFFFFFFFF);
        // With a stored element size of 0, count times size is 0 bytes, which fits in whatever is
        // left. A check on that product alone would accept 0xFFFFFFFF elements.
        if (layout)
            b.putU8(0);  // element size 0: the count alone must not decide
        b.putU32(1);
        uint32_t count = 99;
        void *got = b.getCountedBlock(count, 8);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(b.readPos, b.writePos);
    }
    // A missing count reads as 0.
    STPBuffer empty(0);
    uint32_t count = 5;
    EXPECT_EQ(empty.getCountedBlock(count, 4), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(StpBuffer, OffsetReadersLeaveTheCursorAlone)
{
    STPBuffer b(0);
    b.putU8(1);
    b.putU32(0xDEADBEEF);
    b.putString("hi");
    // The offset is advanced by reference: 1 after the byte, 8 after the aligned u32, 15 after the
    // length and "hi" with its terminator. The next u32 would start at 16, past the end, so it
    // reads 0 and the offset stops at 15.
    uint32_t off = 0;
    EXPECT_EQ(b.getU8At(off), 1);
    EXPECT_EQ(b.getU32At(off), 0xDEADBEEFu);
    EXPECT_EQ(take_string(b.getStringAt(off)), "hi");
    EXPECT_EQ(b.readOffset(), 0);
    EXPECT_EQ(b.getU32At(off), 0u);
    EXPECT_EQ(off, static_cast<uint32_t>(b.writeOffset()));
    // An offset far beyond the data is a short read, not an over-read.
    uint32_t far = 0x7FFFFFF0;
    EXPECT_EQ(b.getU64At(far), 0u);
    EXPECT_EQ(far, static_cast<uint32_t>(b.writeOffset()));
}

TEST(StpBuffer, CursorOperationsAreClamped)
{
    STPBuffer b(0);
    for (int i = 0; i < 4; ++i)
        b.putU32(static_cast<uint32_t>(i));
    EXPECT_EQ(b.skip(-1000), 0);
    EXPECT_EQ(b.readOffset(), 0);
    b.skip(1000);
    EXPECT_EQ(b.readPos, b.writePos);
    b.setReadOffset(b.capacity() + 50);
    EXPECT_EQ(b.readPos, b.writePos);
    b.setReadOffset(-5);
    EXPECT_EQ(b.readOffset(), 0);
    b.seekFromEnd(8);
    EXPECT_EQ(b.getU32(), 2u);
    b.seekFromEnd(1000);
    EXPECT_EQ(b.readOffset(), 0);
    // limit confines reads to a field.
    b.setReadOffset(4);
    // limit moves writePos to 4 bytes behind the cursor, so the second read finds nothing although
    // two more words were written. A negative limit leaves an empty range.
    b.limit(4);
    EXPECT_EQ(b.getU32(), 1u);
    EXPECT_EQ(b.getU32(), 0u);
    b.limit(-3);
    EXPECT_EQ(b.writePos, b.readPos);
}

TEST(StpBuffer, WritesAtOffsetsPatchWithoutMovingTheEnd)
{
    STPBuffer b(0);
    b.putU32(0);
    b.putU32(0);
    // Offset 1 is aligned up to 4 before writing, so the value fills bytes 4 to 8 and the offset
    // comes back as 8.
    int32_t off = 1;
    b.putU32At(off, 0xCAFEF00D);
    EXPECT_EQ(off, 8);
    EXPECT_EQ(b.writeOffset(), 8);
    uint32_t at4 = 4;
    EXPECT_EQ(b.getU32At(at4), 0xCAFEF00Du);
    uint32_t words[2] = {7, 8};
    int32_t hdr = 0;
    b.putBlockAt(hdr, words, 2, 4);
    EXPECT_EQ(hdr, 8);
    EXPECT_EQ(b.writeOffset(), 8);
    EXPECT_EQ(b.getU32(), 7u);
    // Patching past the storage grows it.
    int32_t past = 100;
    b.putU32At(past, 1);
    EXPECT_GE(b.capacity(), 104);
}

TEST(StpBuffer, LineFoldingAcrossAppends)
{
    // A CR is dropped only if an LF comes right after it, even when that LF arrives in a later
    // append. The CR must therefore stay in the buffer until the next byte is known: "end\r" keeps
    // it. One CR goes per LF, so "x\r\r\ny" becomes "x\r\ny".
    STPBuffer b(0);
    b.initEmpty();
    b.appendText("a\r", 2);
    b.appendText("\nb", 2);
    EXPECT_EQ(std::string(b.start, b.writePos), "a\nb");

    struct Case {
        std::vector<std::string> appends;
        std::string expect;
    } cases[] = {
        {{"a\rb"}, "a\rb"},
        {{"x\r\r\ny"}, "x\r\ny"},
        {{"end\r"}, "end\r"},
        {{"p\r", "\r", "\nq"}, "p\r\nq"},
    };
    for (const Case &c : cases) {
        STPBuffer t(0);
        for (const std::string &s : c.appends)
            t.appendText(s.data(), static_cast<int32_t>(s.size()));
        EXPECT_EQ(std::string(t.start, t.writePos), c.expect);
    }
}

TEST(StpBuffer, ReadLineAndDiscard)
{
    STPBuffer b(0);
    // readLine(false) returns complete lines only, and readLine(true) also gives an unfinished
    // last one. Rewinding to offset 2 and discarding the "x\n" before it leaves "yz\n", 3 bytes,
    // so the two appends now form one line.
    b.appendText("x\ny", 3);
    EXPECT_EQ(take_string(b.readLine(false)), "x");
    EXPECT_EQ(b.readLine(false), nullptr);
    EXPECT_EQ(take_string(b.readLine(true)), "y");
    EXPECT_EQ(b.readLine(true), nullptr);
    b.appendText("z\n", 2);
    b.setReadOffset(2);
    EXPECT_EQ(b.discardRead(), 2);
    EXPECT_EQ(b.writeOffset(), 3);
    EXPECT_EQ(take_string(b.readLine(false)), "yz");
    EXPECT_EQ(b.readLine(true), nullptr);
    STPBuffer e(0);
    e.appendText("a\nb\n", 4);
    EXPECT_EQ(e.expandLf(0), 6);
    EXPECT_EQ(std::string(e.start, e.writePos), "a\r\nb\r\n");
}

}  // namespace
